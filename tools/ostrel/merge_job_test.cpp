// `ostrel merge` and `ostrel split`: page ranges and part names, documents
// assembled by the tests (inherited look made explicit, forms merged, links
// and outlines to pages left behind), and on the shared corpus: every pair
// of form files merged and every readable file merged into one and split
// again, checked with qpdf --check, qpdf --json and pdftoppm.
#include "tools/ostrel/merge_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/dobj_helper_acro_form.h"
#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"

namespace {

using nlohmann::json;
using ostrel_test::Quote;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

struct JobRun {
  int status = -1;
  std::string err;
};

JobRun Merge(const std::string& out, const std::vector<std::string>& inputs,
             const std::string& password = "") {
  std::ostringstream o, e;
  ostrel_tool::MergeOptions opt;
  opt.out = out;
  opt.inputs = inputs;
  opt.password = password;
  JobRun r;
  r.status = ostrel_tool::RunMerge(opt, {o, e});
  r.err = e.str();
  return r;
}

JobRun Split(const std::string& in, const std::string& pattern, uint32_t perFile) {
  std::ostringstream o, e;
  ostrel_tool::SplitOptions opt;
  opt.in = in;
  opt.pattern = pattern;
  opt.pagesPerFile = perFile;
  JobRun r;
  r.status = ostrel_tool::RunSplit(opt, {o, e});
  r.err = e.str();
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(MergeJob, PageRanges) {
  const struct {
    const char* text;
    uint32_t count;
    std::vector<uint32_t> pages;  // from 1; empty: refused
  } cases[] = {
      {"1-3,5,8-", 9, {1, 2, 3, 5, 8, 9}},
      {"z", 4, {4}},
      {"-1", 4, {4}},
      {"2-z", 4, {2, 3, 4}},
      {"3--1", 4, {3, 4}},
      {"z-1", 3, {3, 2, 1}},
      {"2,2", 3, {2, 2}},
      {"0", 3, {}},
      {"4", 3, {}},
      {"1-4", 3, {}},
      {"", 3, {}},
      {"1,,2", 3, {}},
      {"a", 3, {}},
      {"-2", 3, {}},
      {"99999999999", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint32_t> got;
    std::string why;
    bool ok = ostrel_tool::ParsePageRange(c.text, c.count, got, why);
    ASSERT_EQ(ok, !c.pages.empty()) << why;
    if (!ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    for (uint32_t& p : got) ++p;
    EXPECT_EQ(got, c.pages);
  }
}

TEST(MergeJob, InputSpecsAndPartNames) {
  TempDir dir("ostrel-merge-spec");
  std::string colonFile = dir.File("a:1");
  std::ofstream(colonFile) << "x";
  const struct {
    std::string spec, file, range;
  } specs[] = {
      {"in.pdf:1-3,z", "in.pdf", "1-3,z"}, {"in.pdf", "in.pdf", ""}, {"c:/x.pdf", "c:/x.pdf", ""},
      {colonFile, colonFile, ""},  // an existing file is taken whole
      {"in.pdf:", "in.pdf:", ""},
  };
  for (const auto& c : specs) {
    SCOPED_TRACE(c.spec);
    std::string file, range;
    ostrel_tool::SplitInputSpec(c.spec, file, range);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(range, c.range);
  }
  const struct {
    const char* pattern;
    uint32_t n;
    const char* name;  // null: refused
  } names[] = {
      {"part-%d.pdf", 7, "part-7.pdf"},
      {"part-%03d.pdf", 7, "part-007.pdf"},
      {"%-3d|", 7, "7  |"},
      {"100%%-%d", 2, "100%-2"},
      {"part.pdf", 1, nullptr},
      {"%d-%d", 1, nullptr},
      {"%s%d", 1, nullptr},
      {"%n%d", 1, nullptr},
      {"%d%", 1, nullptr},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.pattern);
    std::string name, why;
    bool ok = ostrel_tool::FormatPartName(c.pattern, c.n, name, why);
    ASSERT_EQ(ok, c.name != nullptr) << why;
    if (ok) {
      EXPECT_EQ(name, c.name);
    }
  }
}

// Three pages under node 2, which gives them MediaBox and Resources; page 4
// has a link to page 5 and a widget of field 10 (kid 11); page 5 a widget of
// field 12; an outline with an item for each page and a named destination.
std::string FormPages(const std::string& fieldNames) {
  pdftest::PdfBuilder b;
  b.Obj(
      1,
      "<</Type /Catalog /Pages 2 0 R /AcroForm 7 0 R /Outlines 20 0 R /Names <</Dests 24 0 R>>>>");
  b.Obj(2,
        "<</Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 100] /Resources 3 0 "
        "R>>");
  b.Obj(3, "<</Font <</F1 8 0 R>>>>");
  b.Obj(4, "<</Type /Page /Parent 2 0 R /Annots [9 0 R 11 0 R] /Contents 30 0 R>>");
  b.Obj(5, "<</Type /Page /Parent 2 0 R /Annots [13 0 R] /Rotate 90>>");
  b.Obj(6, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 50 50]>>");
  b.Obj(7, "<</Fields [10 0 R 12 0 R] /DR <</Font <</F1 8 0 R>>>> /NeedAppearances true>>");
  b.Obj(8, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  b.Obj(9, "<</Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [5 0 R /Fit]>>");
  b.Obj(10, "<</FT /Tx /T (" + fieldNames + "a) /Kids [11 0 R] /DA (/F1 9 Tf 0 g)>>");
  b.Obj(11, "<</Type /Annot /Subtype /Widget /Parent 10 0 R /P 4 0 R /Rect [0 0 9 9]>>");
  b.Obj(12, "<</FT /Tx /T (" + fieldNames + "b) /Kids [13 0 R]>>");
  b.Obj(13, "<</Type /Annot /Subtype /Widget /Parent 12 0 R /P 5 0 R /Rect [0 0 9 9]>>");
  b.Obj(20, "<</Type /Outlines /First 21 0 R /Last 23 0 R /Count 3>>");
  b.Obj(21, "<</Title (one) /Parent 20 0 R /Next 22 0 R /Dest [4 0 R /Fit]>>");
  b.Obj(22, "<</Title (two) /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /Dest [5 0 R /Fit]>>");
  b.Obj(23, "<</Title (named) /Parent 20 0 R /Prev 22 0 R /Dest (first)>>");
  b.Obj(24, "<</Names [(first) [4 0 R /XYZ 0 0 0]]>>");
  b.Stream(30, "", "0 0 m 10 10 l S");
  b.Table("/Root 1 0 R");
  return b.text;
}

struct Output {
  explicit Output(const std::string& path) : pdf(ReadAll(path)) {}
  DPDFDictionary* Page(uint32_t i) {
    DPDFObject* p = pdf.doc.GetPage(i);
    return p ? p->GetDict() : nullptr;
  }
  std::vector<std::string> FieldNames() {
    std::vector<std::string> out;
    DPDFVariant* af = pdf.doc.root->GetDict()->Get("AcroForm");
    DResult r = 0;
    DObjHelper_AcroForm form(af ? af->GetObjectA(1, r) : nullptr);
    if (form.ParseAllFormFields() < 0) return out;
    for (const auto* info : form.fieldsInfo) out.push_back(pdftest::Bytes(&info->name));
    return out;
  }
  pdftest::Opened pdf;
};

class MergeFiles : public ::testing::Test {
 protected:
  TempDir dir{"ostrel-merge"};
  std::string Write(const std::string& name, const std::string& pdf) {
    std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
  }
};

TEST_F(MergeFiles, PagesKeepTheirLookAndFormsSurvive) {
  std::string a = Write("a.pdf", FormPages("")), b = Write("b.pdf", FormPages(""));
  std::string out = dir.File("out.pdf");
  ASSERT_EQ(Merge(out, {a + ":1,3", b}).status, 0);
  Output o(out);
  ASSERT_EQ(o.pdf.result, 0);
  ASSERT_EQ(o.pdf.doc.GetPagesCount(), 5);
  // Inherited entries are the copy's own now.
  DPDFDictionary* first = o.Page(0);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->Get("MediaBox"), nullptr);
  EXPECT_NE(first->Get("Resources"), nullptr);
  EXPECT_EQ(o.Page(1)->Get("MediaBox")->arrayValue->Get(2)->intValue, 50);  // its own box wins
  EXPECT_EQ(o.Page(3)->Get("Rotate")->intValue, 90);
  // The first input's link to a page left behind now goes nowhere; the
  // second input's link reaches the copy of its page.
  DResult r = 0;
  auto linkDest = [&](uint32_t page) {
    DPDFObject* link = o.Page(page)->Get("Annots")->arrayValue->Get(0)->GetObjectA(1, r);
    DPDFVariant* target = link->GetDict()->Get("Dest")->arrayValue->Get(0);
    return target->type == vtReference ? target->GetObjectA(1, r) : nullptr;
  };
  DPDFObject* nowhere = linkDest(0);
  EXPECT_TRUE(!nowhere || nowhere->value.type == vtNull);
  EXPECT_EQ(linkDest(2), o.pdf.doc.GetPage(3));
  // b of the first input lay on the page left behind; the second input's
  // fields come under Merged-0.
  EXPECT_EQ(o.FieldNames(),
            (std::vector<std::string>{"a", "Merged-0", "Merged-0.a", "Merged-0.b"}));
  DPDFVariant* af = o.pdf.doc.root->GetDict()->Get("AcroForm");
  DPDFDictionary* form = af->GetObjectA(1, r)->GetDict();
  ASSERT_NE(form->Get("NeedAppearances"), nullptr);
  EXPECT_TRUE(form->Get("NeedAppearances")->boolValue);
  // Outline: "two" led to the page left behind; the named destination is
  // written out as an explicit one.
  DPDFObject* outlines = o.pdf.doc.root->GetDict()->Get("Outlines")->GetObjectA(1, r);
  ASSERT_NE(outlines, nullptr);
  std::vector<std::string> titles;
  for (DPDFObject* item = outlines->GetDict()->Get("First")->GetObjectA(1, r); item;) {
    titles.push_back(pdftest::Bytes(item->GetDict()->Get("Title")->GetString()));
    DPDFVariant* dest = item->GetDict()->Get("Dest");
    ASSERT_EQ(dest->type, vtArray);
    EXPECT_EQ(dest->arrayValue->Get(0)->GetObjectA(1, r), o.pdf.doc.GetPage(0));
    DPDFVariant* next = item->GetDict()->Get("Next");
    item = next ? next->GetObjectA(1, r) : nullptr;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"one", "named"}));
  EXPECT_EQ(outlines->GetDict()->Get("Count")->intValue, 2);
  // The first input's named destination of its first page is carried; the
  // second input's name of the same spelling is not.
  static const DPDFString kDests((const uint8_t*)"Dests", 5);
  DAssArray<DPDFVariant*> names;
  ASSERT_EQ(o.pdf.doc.ResolveAllNames(&kDests, names), 0);
  ASSERT_EQ(names.GetCount(), 1u);
  DPDFVariant* named = nullptr;
  ASSERT_TRUE(names.Get("first", 5, &named));
  ASSERT_EQ(named->type, vtArray);
  EXPECT_EQ(named->arrayValue->Get(0)->GetObjectA(1, r), o.pdf.doc.GetPage(0));
  if (ostrel_test::HaveTool("qpdf")) {
    EXPECT_EQ(RunShell("qpdf --check " + Quote(out) + " >/dev/null 2>&1").status, 0);
  }
}

TEST_F(MergeFiles, SplitMakesOnePartPerPageGroup) {
  std::string a = Write("a.pdf", FormPages(""));
  ASSERT_EQ(Split(a, dir.File("part-%02d.pdf"), 2).status, 0);
  Output p1(dir.File("part-01.pdf")), p2(dir.File("part-02.pdf"));
  EXPECT_EQ(p1.pdf.doc.GetPagesCount(), 2);
  EXPECT_EQ(p2.pdf.doc.GetPagesCount(), 1);
  EXPECT_EQ(p1.FieldNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(p2.FieldNames().empty());  // page 3 has no widgets: no form
  EXPECT_FALSE(std::ifstream(dir.File("part-03.pdf")).good());
}

TEST_F(MergeFiles, ManyCopiedStreamsNeedNoFileEach) {
  // 300 pages with a content stream of 3000 bytes each, merged twice under a
  // limit of 64 open files.
  pdftest::PdfBuilder b;
  std::string kids;
  for (uint32_t i = 0; i < 300; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [" + kids + "] /Count 300 /MediaBox [0 0 10 10]>>");
  for (uint32_t i = 0; i < 300; ++i) {
    b.Obj(10 + 2 * i,
          "<</Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * i) + " 0 R>>");
    b.Stream(11 + 2 * i, "", std::string(3000, ' ') + std::to_string(i) + " 0 0 10 10 re f");
  }
  b.Table("/Root 1 0 R");
  std::string in = Write("many.pdf", b.text), out = dir.File("out.pdf");
  std::string tool = OSTREL_TOOL_PATH;
  ostrel_test::ShellRun r = RunShell("ulimit -n 64 && " + tool + " merge " + Quote(out) + " " +
                                     Quote(in) + " " + Quote(in) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  Output o(out);
  EXPECT_EQ(o.pdf.doc.GetPagesCount(), 600);
}

TEST_F(MergeFiles, FailuresLeaveNoOutput) {
  std::string a = Write("a.pdf", FormPages(""));
  std::string out = dir.File("out.pdf");
  const struct {
    const char* what;
    std::vector<std::string> inputs;
    int status;
  } cases[] = {
      {"a page beyond the input", {a + ":4"}, 2},
      {"a missing input", {a, dir.File("missing.pdf")}, 1},
      {"not a PDF", {Write("junk.pdf", "junk")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobRun r = Merge(out, c.inputs);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("ostrel: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
  }
  EXPECT_EQ(Split(a, dir.File("part.pdf"), 1).status, 2);
  std::string tool = OSTREL_TOOL_PATH;
  for (const char* cmd : {"merge", "split"}) {
    EXPECT_EQ(RunShell(tool + " " + cmd + " --help >/dev/null").status, 0);
    EXPECT_EQ(RunShell(tool + " " + cmd + " 2>/dev/null").status, 2);
  }
  EXPECT_EQ(RunShell(tool + " merge " + Quote(out) + " " + Quote(a + ":z") + " 2>&1").status, 0);
  EXPECT_EQ(
      RunShell(tool + " split --pages-per-file 0 " + Quote(a) + " x%d.pdf 2>/dev/null").status, 2);
}

// ---- Conformance on the shared corpus ----

bool HaveOracles() { return ostrel_test::HaveTool("qpdf") && ostrel_test::HaveTool("pdftoppm"); }

// Page `page` (from 1) of a file rendered at a small resolution.
// With `annotations` false, without the annotations and widgets.
std::string Render(const std::string& pdf, int page, const std::string& password, TempDir& scratch,
                   bool annotations = true) {
  std::string base = scratch.File("r");
  std::remove((base + ".ppm").c_str());
  std::string pw = password.empty() ? "" : " -upw " + Quote(password);
  std::string hide = annotations ? "" : " -hide-annotations";
  RunShell("pdftoppm -r 36 -singlefile" + hide + " -f " + std::to_string(page) + " -l " +
           std::to_string(page) + pw + " " + Quote(pdf) + " " + Quote(base) + " 2>/dev/null");
  return ReadAll(base + ".ppm");
}

int QpdfPages(const std::string& pdf, const std::string& password = "") {
  std::string pw = password.empty() ? "" : " --password=" + Quote(password);
  ostrel_test::ShellRun r = RunShell("qpdf" + pw + " --show-npages " + Quote(pdf) + " 2>/dev/null");
  return r.output.empty() ? -1 : std::atoi(r.output.c_str());
}

bool QpdfCheckClean(const std::string& pdf) {
  return RunShell("qpdf --check " + Quote(pdf) + " >/dev/null 2>&1").status == 0;
}

// Fully qualified field names with their pages, from qpdf --json.
std::vector<std::pair<std::string, int>> QpdfFields(const std::string& pdf,
                                                    const std::string& password = "") {
  std::string pw = password.empty() ? "" : " --password=" + Quote(password);
  ostrel_test::ShellRun r =
      RunShell("qpdf" + pw + " --json --json-key=acroform " + Quote(pdf) + " 2>/dev/null");
  std::vector<std::pair<std::string, int>> out;
  json j = json::parse(r.output, nullptr, false);
  if (j.is_discarded()) return out;
  for (const json& f : j["acroform"]["fields"])
    out.push_back({f["fullname"].get<std::string>(), f["pageposfrom1"].get<int>()});
  return out;
}

// The getField names of the JavaScript given as strings in a file (in
// qpdf's QDF form a string script is one "/JS (...)" line; scripts in
// streams are left out, as the merge leaves them alone).
std::vector<std::string> GetFieldNames(const std::string& pdf) {
  ostrel_test::ShellRun r =
      RunShell("qpdf --qdf --object-streams=disable " + Quote(pdf) + " - 2>/dev/null");
  std::vector<std::string> names;
  std::istringstream lines(r.output);
  for (std::string t; std::getline(lines, t);) {
    if (t.find("/JS (") == std::string::npos) continue;
    for (size_t at = t.find("getField"); at != std::string::npos; at = t.find("getField", at + 8)) {
      size_t q = t.find_first_of("\"'", at + 8);
      if (q == std::string::npos) break;
      size_t end = t.find_first_of("\"'\\", q + 1);
      if (end == std::string::npos) break;
      names.push_back(t.substr(q + 1, end - q - 1));
      at = end;
    }
  }
  return names;
}

bool HasTopName(const std::vector<std::pair<std::string, int>>& fields, const std::string& top) {
  for (const auto& [name, page] : fields)
    if (name.substr(0, name.find('.')) == top) return true;
  return false;
}

bool NeedAppearances(const std::string& pdf) {
  ostrel_test::ShellRun r =
      RunShell("qpdf --json --json-key=acroform " + Quote(pdf) + " 2>/dev/null");
  json j = json::parse(r.output, nullptr, false);
  return !j.is_discarded() && j["acroform"].value("needappearances", false);
}

struct FormFile {
  std::string path, password;
};

std::vector<FormFile> FormFiles(const std::string& dir) {
  std::vector<FormFile> out;
  for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(dir)) {
    if (row["category"] == "damaged" || row["features"].find("acroform") == std::string::npos)
      continue;
    if (row["encryption"].rfind("aes", 0) == 0) continue;  // AES data is not decrypted here
    out.push_back({dir + "/" + row["file"],
                   row["password"].empty() ? row["owner_password"] : row["password"]});
  }
  return out;
}

TEST(MergeConformance, EveryPairOfFormFiles) {
  std::string dir = ostrel_test::CorpusDir();
  if (!ostrel_test::HaveManifest(dir))
    GTEST_SKIP() << "no corpus at " << dir << " (set OSTREL_CORPUS to its folder)";
  if (!HaveOracles()) GTEST_SKIP() << "qpdf and pdftoppm are needed as references";
  TempDir scratch("ostrel-merge-pairs");
  std::vector<FormFile> forms = FormFiles(dir);
  int pairs = 0, pages = 0, regenerated = 0, fields = 0, scripts = 0;
  std::string out = scratch.File("out.pdf");
  for (const FormFile& a : forms) {
    for (const FormFile& b : forms) {
      SCOPED_TRACE(a.path + " + " + b.path);
      // One password for both inputs: pairs whose passwords differ are not made.
      if (!a.password.empty() && !b.password.empty() && a.password != b.password) continue;
      std::string password = a.password.empty() ? b.password : a.password;
      JobRun run = Merge(out, {a.path, b.path}, password);
      ASSERT_EQ(run.status, 0) << run.err;
      ++pairs;
      EXPECT_TRUE(QpdfCheckClean(out));
      int na = QpdfPages(a.path, a.password), nb = QpdfPages(b.path, b.password);
      ASSERT_EQ(QpdfPages(out), na + nb);
      for (int p = 1; p <= na + nb; ++p) {
        bool first = p <= na;
        const FormFile& src = first ? a : b;
        int sp = first ? p : p - na;
        // The page itself must render as its source. Its widgets too, unless
        // the form asks viewers to make appearances anew (NeedAppearances):
        // the renderer then draws the DA with the resources of the widget's
        // old appearance, which do not know the renamed DR fonts.
        EXPECT_TRUE(Render(out, p, "", scratch, false) ==
                    Render(src.path, sp, src.password, scratch, false))
            << "page " << p;
        if (Render(out, p, "", scratch) == Render(src.path, sp, src.password, scratch)) {
          ++pages;
        } else {
          EXPECT_TRUE(NeedAppearances(out)) << "widgets of page " << p;
          ++regenerated;
        }
      }
      // Every source field under its new name, on the page it came with: the
      // widgets of the output are those of a, then those of b prefixed.
      auto fa = QpdfFields(a.path, a.password), fb = QpdfFields(b.path, b.password);
      std::set<std::string> aTop;
      for (const auto& [name, page] : fa) aTop.insert(name.substr(0, name.find('.')));
      std::string prefix = "Merged-0";
      for (int n = 0; aTop.count(prefix) || HasTopName(fb, prefix);
           prefix = "Merged-" + std::to_string(++n)) {
      }
      std::multiset<std::pair<std::string, int>> expect(fa.begin(), fa.end()), merged;
      for (const auto& [name, page] : fb)
        expect.insert({name.empty() ? prefix : prefix + "." + name, page + na});
      for (const auto& f : QpdfFields(out)) merged.insert(f);
      EXPECT_TRUE(merged == expect) << "fields differ from the sources' under " << prefix;
      fields += (int)fb.size();
      // getField names of the second input gain the prefix.
      std::vector<std::string> before = GetFieldNames(b.path), after = GetFieldNames(out);
      std::multiset<std::string> afterSet(after.begin(), after.end());
      if (b.password.empty()) {
        for (const std::string& n : before) {
          EXPECT_TRUE(afterSet.count(prefix + "." + n)) << "getField " << n;
          ++scripts;
        }
      }
    }
  }
  std::printf(
      "merge conformance: %zu form files, %d pairs merged (qpdf --check clean, page counts "
      "summed), %d pages "
      "render as their sources with widgets, %d without widgets only (NeedAppearances forms), %d "
      "widgets of "
      "merged-in forms under Merged-N on their pages, %d getField names prefixed\n",
      forms.size(), pairs, pages, regenerated, fields, scripts);
  EXPECT_GT(pairs, 0);
}

TEST(MergeConformance, WholeCorpusMergedAndSplitBack) {
  std::string dir = ostrel_test::CorpusDir();
  if (!ostrel_test::HaveManifest(dir))
    GTEST_SKIP() << "no corpus at " << dir << " (set OSTREL_CORPUS to its folder)";
  if (!HaveOracles()) GTEST_SKIP() << "qpdf and pdftoppm are needed as references";
  TempDir scratch("ostrel-merge-all");
  struct Source {
    std::string path, password;
    int pages;
    bool compare;  // false where qpdf repairs the file: readers may see another revision
  };
  std::vector<Source> sources;
  std::vector<std::string> inputs;
  for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(dir)) {
    if (row["category"] == "damaged" || row["encryption"].rfind("aes", 0) == 0) continue;
    if (!row["password"].empty() || !row["owner_password"].empty())
      continue;  // one password for all inputs
    std::string path = dir + "/" + row["file"];
    int pages = QpdfPages(path);
    if (pages <= 0) continue;
    sources.push_back({path, "", pages, row["qpdf_check"] == "ok"});
    inputs.push_back(path);
  }
  std::string out = scratch.File("all.pdf");
  JobRun run = Merge(out, inputs);
  ASSERT_EQ(run.status, 0) << run.err;
  int total = 0;
  for (const Source& s : sources) total += s.pages;
  ASSERT_EQ(QpdfPages(out), total);
  EXPECT_TRUE(QpdfCheckClean(out));
  ASSERT_EQ(Split(out, scratch.File("page-%05d.pdf"), 1).status, 0);
  int page = 0, checked = 0;
  for (const Source& s : sources) {
    for (int p = 1; p <= s.pages; ++p) {
      ++page;
      char name[32];
      std::snprintf(name, sizeof name, "page-%05d.pdf", page);
      std::string part = scratch.File(name);
      SCOPED_TRACE(s.path + " page " + std::to_string(p));
      ASSERT_EQ(QpdfPages(part), 1);
      // Every part is checked on small files; on long ones a sample.
      if (s.compare && (s.pages <= 5 || p == 1 || p == s.pages)) {
        EXPECT_TRUE(QpdfCheckClean(part));
        EXPECT_TRUE(Render(part, 1, "", scratch, false) == Render(s.path, p, "", scratch, false));
        ++checked;
      }
      std::remove(part.c_str());
    }
  }
  std::printf(
      "merge and split conformance: %zu files, %d pages merged into one file and split into %d "
      "parts, "
      "%d parts checked with qpdf and rendered as their source pages (files qpdf repairs only "
      "counted)\n",
      sources.size(), total, page, checked);
}

}  // namespace
