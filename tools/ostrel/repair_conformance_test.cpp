// Damaged files of the shared corpora, read with repair on against qpdf's
// repaired reading: the `damaged` files of the corpus and the files of the
// wild corpus whose cross-reference data qpdf reconstructs. Each opens with
// qpdf's page count, its rewrite passes `qpdf --check`, and renders like
// the damaged input where mutool renders that. Prints a summary line and
// every file where this reader recovers less than qpdf, with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_jobs.h"

namespace {

using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::HaveTool;
using ostrel_test::Quote;
using ostrel_test::ReadManifest;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

// The wild corpus lies beside the corpus unless OSTREL_CORPUS_WILD names it.
std::string WildDir() {
  const char* env = std::getenv("OSTREL_CORPUS_WILD");
  return env && *env ? env : CorpusDir() + "-wild";
}

// qpdf's page count after its repairs; -1 when it cannot read the file.
int QpdfPages(const std::string& path) {
  ostrel_test::ShellRun r = RunShell("qpdf --show-npages " + Quote(path) + " 2>/dev/null");
  if ((r.status != 0 && r.status != 3) || r.output.empty()) return -1;
  return std::atoi(r.output.c_str());
}

bool QpdfReconstructs(const std::string& path) {
  return RunShell("qpdf --check " + Quote(path) + " 2>&1").output.find("reconstruct") !=
         std::string::npos;
}

std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every page drawn by mutool at a low resolution, in order; empty when
// mutool renders nothing.
std::vector<std::string> Render(const std::string& pdf, const std::string& dir,
                                const std::string& tag) {
  std::string pattern = dir + "/" + tag + "-%d.pgm";
  RunShell("mutool draw -q -r 24 -c gray -o " + Quote(pattern) + " " + Quote(pdf) +
           " >/dev/null 2>&1");
  std::vector<std::string> pages;
  for (int i = 1;; ++i) {
    std::string f = dir + "/" + tag + "-" + std::to_string(i) + ".pgm";
    if (!std::filesystem::exists(f)) break;
    pages.push_back(Slurp(f));
  }
  return pages;
}

// The lines of `qpdf --check` that are about the data in the file rather
// than its structure: content that does not parse, stream data that does
// not decode, a page-tree node of the wrong /Type. A rewrite keeps these.
int DataProblems(const std::string& checkOutput) {
  int n = 0;
  std::istringstream lines(checkOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("WARNING", 0) != 0 && line.rfind("ERROR", 0) != 0) continue;
    bool data = line.find("(content, offset") != std::string::npos ||
                line.find("content stream") != std::string::npos ||
                line.find("error decoding stream data") != std::string::npos ||
                line.find("input stream is complete") != std::string::npos ||
                line.find("/Type key should be") != std::string::npos;
    if (!data) return -1;
    ++n;
  }
  return n;
}

// Where this reader and qpdf see a damaged file differently, and why.
const std::map<std::string, std::string> kDiffering = {
    {"openpreserve__f1f29367__T02-02_007_page-tree-wrong-count.pdf",
     "qpdf reports the tree's /Count 9; the tree holds one page, which is what is counted here"},
    {"mozilla__e2ec919e__poppler-395-0-fuzzed.pdf",
     "the page tree's root (object 2) is nowhere in the file: qpdf counts 0 pages, the page "
     "walk here reports the missing object"},
};

struct Totals {
  int files = 0, damaged = 0, wild = 0, opened = 0, pagesEqual = 0, beyondQpdf = 0;
  int rewrites = 0, checked = 0, checkedWithDataProblems = 0, rendered = 0, renderedSame = 0;
  std::vector<std::string> less;
};

void CheckFile(const std::string& path, const std::string& name, Totals& t) {
  SCOPED_TRACE(name);
  ++t.files;
  int qpdf = QpdfPages(path);
  auto known = kDiffering.find(name);

  ostrel_tool::PdfSession pdf;
  DResult r = pdf.Open(path, "", true);
  int32_t pages = r < 0 ? r : pdf.doc.GetPagesCount();
  if (r >= 0) ++t.opened;
  if (known != kDiffering.end()) {
    EXPECT_NE(qpdf, pages) << "no longer differs: " << known->second;
    if (qpdf >= 0 && pages < qpdf) t.less.push_back(name + ": " + known->second);
  } else if (qpdf < 0) {
    if (pages >= 0) ++t.beyondQpdf;
  } else {
    EXPECT_EQ(qpdf, pages) << "qpdf recovers " << qpdf << " pages";
    if (qpdf == pages) ++t.pagesEqual;
    if (pages < qpdf)
      t.less.push_back(name + ": " + std::to_string(pages) + " pages, qpdf " +
                       std::to_string(qpdf));
  }
  if (r < 0 || pages <= 0) return;

  TempDir dir("ostrel-repair-conf");
  ostrel_tool::RewriteOptions rw;
  rw.in = path;
  rw.out = dir.File("out.pdf");
  std::ostringstream out, err;
  int st = ostrel_tool::RunRewrite(rw, ostrel_tool::Streams{out, err});
  EXPECT_EQ(0, st) << err.str();
  if (st != 0) return;
  ++t.rewrites;
  // Clean, or with no more than the problems of the data the input holds.
  ostrel_test::ShellRun check = RunShell("qpdf --check " + Quote(rw.out) + " 2>&1");
  int problems = check.status == 0 ? 0 : DataProblems(check.output);
  EXPECT_GE(problems, 0) << check.output.substr(0, 600);
  if (problems > 0) {
    int inInput = DataProblems(RunShell("qpdf --check " + Quote(path) + " 2>&1").output);
    EXPECT_NE(0, inInput) << "only the rewrite has them: " << check.output.substr(0, 600);
    if (inInput != 0) ++t.checkedWithDataProblems;
  }
  if (problems == 0) ++t.checked;

  std::vector<std::string> theirs = Render(path, dir.path(), "in");
  if (theirs.empty()) return;
  ++t.rendered;
  std::vector<std::string> ours = Render(rw.out, dir.path(), "out");
  EXPECT_EQ(theirs.size(), ours.size()) << "pages drawn";
  bool same = theirs == ours;
  EXPECT_TRUE(same) << "the rewrite renders differently from the damaged input";
  if (same) ++t.renderedSame;
}

TEST(RepairConformance, DamagedFilesReadAsQpdfRepairsThem) {
  std::string dir = CorpusDir(), wild = WildDir();
  if (!HaveManifest(dir) && !HaveManifest(wild)) {
    GTEST_SKIP() << "no corpus at " << dir << " or " << wild
                 << " (set OSTREL_CORPUS, OSTREL_CORPUS_WILD)";
  }
  if (!HaveTool("qpdf") || !HaveTool("mutool")) GTEST_SKIP() << "qpdf and mutool are the oracles";
  Totals t;
  for (const auto& row : ReadManifest(dir)) {
    if (row["category"] != "damaged") continue;
    ++t.damaged;
    CheckFile(dir + "/" + row["file"], row["file"], t);
  }
  for (const auto& row : ReadManifest(wild)) {
    const std::string path = wild + "/" + row["file"];
    // The manifest's first warning, else qpdf's own run, says whether the
    // table was rebuilt.
    if (row["qpdf"] == "clean" || row["qpdf"] == "password") continue;
    if (row["qpdf_first_warning"].find("file is damaged") == std::string::npos &&
        !QpdfReconstructs(path)) {
      continue;
    }
    ++t.wild;
    CheckFile(path, row["file"], t);
  }
  std::printf(
      "repair: %d files (%d damaged, %d wild), opened %d, pages equal to qpdf %d, read where qpdf "
      "cannot %d, rewrites %d passing qpdf --check %d (and %d more with only the input's own data "
      "problems), rendered by mutool %d identical %d, less than qpdf %zu\n",
      t.files, t.damaged, t.wild, t.opened, t.pagesEqual, t.beyondQpdf, t.rewrites, t.checked,
      t.checkedWithDataProblems, t.rendered, t.renderedSame, t.less.size());
  for (const std::string& l : t.less) std::printf("  less than qpdf: %s\n", l.c_str());
}

}  // namespace
