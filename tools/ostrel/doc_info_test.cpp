// The docinfo section of `ostrel info`: decoding of the information
// dictionary's strings, its two printed forms, and a comparison with what
// pikepdf decodes over the corpus.
#include "tools/ostrel/doc_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"
#include "tools/ostrel/tool_jobs.h"

namespace {

using nlohmann::json;
using ostrel_test::Quote;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

// A one-page file whose trailer has /Info `info` (empty: no /Info).
std::string WithInfo(const std::string& info, const std::string& extra = "") {
  // The information dictionary is object 4 and extra is object 5, so a test that passes extra
  // refers to it as "5 0 R".
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  if (!info.empty()) b.Obj(4, info);
  if (!extra.empty()) b.Obj(5, extra);
  // Without info the trailer has no /Info key at all, which is a different case from an empty
  // dictionary.
  b.Table(info.empty() ? "/Root 1 0 R" : "/Root 1 0 R /Info 4 0 R");
  return b.text;
}

// The results of two runs over one file: status and j come from the JSON run, text from the plain
// one.
struct Info {
  int status;
  json j;
  std::string text;
};

Info RunInfo(const std::string& bytes) {
  TempDir dir;
  std::string path = dir.File("in.pdf");
  std::ofstream(path, std::ios::binary) << bytes;
  std::ostringstream out, err, text, err2;
  Info r;
  r.status = ostrel_tool::RunInfo({path, "", true}, {out, err});
  // With exceptions off, output that is not JSON gives a discarded value, so the failure shows up
  // in the test's own checks.
  r.j = json::parse(out.str(), nullptr, false);
  ostrel_tool::RunInfo({path, "", false}, {text, err2});
  r.text = text.str();
  return r;
}

}  // namespace

TEST(ToolDocInfo, DecodesEachStringAsPdfText) {
  // Each entry takes another path through the decoder. In PDFDocEncoding the octal escapes 351,
  // 200 and 240 are e acute, the bullet and the euro sign. Author is big-endian UTF-16 whose pair
  // D83D DE00 makes the single character U+1F600, Subject starts with the UTF-8 mark, and Custom
  // is little-endian UTF-16.
  Info r = RunInfo(WithInfo(
      "<< /Title (Caf\\351 \\200 \\240) /Author <FEFF0041D83DDE00> /Subject <EFBBBF6AC3A9> "
      "/Keywords (a\\nb) /Trapped /True /CreationDate (D:20200102030405+01'00') "
      "/Producer 5 0 R /Custom <FFFE4100> /Count 3 >>",
      "(indirect)"));
  ASSERT_EQ(r.status, 0);
  const json& d = r.j["docinfo"];
  EXPECT_EQ(d["Title"], "Caf\u00E9 \u2022 \u20AC");
  EXPECT_EQ(d["Author"], "A\U0001F600");
  EXPECT_EQ(d["Subject"], "j\u00E9");
  EXPECT_EQ(d["Keywords"], "a\nb");
  EXPECT_EQ(d["CreationDate"], "D:20200102030405+01'00'");
  EXPECT_EQ(d["Producer"], "indirect");
  EXPECT_EQ(d["Custom"], "A");
  // Values that are not text are left out.
  EXPECT_FALSE(d.contains("Trapped"));
  EXPECT_FALSE(d.contains("Count"));
  // This is the object number of the information dictionary, which WithInfo sets to 4.
  EXPECT_EQ(r.j["info"], 4);
  // The usual keys first, in their order, then the others.
  size_t title = r.text.find("  Title:"), author = r.text.find("  Author:"),
         date = r.text.find("  CreationDate: D:2020"), custom = r.text.find("  Custom:");
  EXPECT_NE(r.text.find("docinfo:\n"), std::string::npos) << r.text;
  EXPECT_LT(title, author);
  EXPECT_LT(author, date);
  EXPECT_LT(date, custom);
  // A missing key gives npos, the largest value. The comparisons above catch that for the first
  // three keys, but a missing Custom would pass as greater than date, so it needs its own check.
  EXPECT_NE(custom, std::string::npos) << r.text;
}

TEST(ToolDocInfo, NoneEmptyOrNotADictionary) {
  // A missing /Info and one of the wrong type both give null and "none", while an empty dictionary
  // gives an empty object. None of these is an error, so the status stays 0.
  struct Case {
    const char* name;
    std::string file;
    bool null;
    const char* line;
  } cases[] = {
      {"no /Info", WithInfo(""), true, "docinfo:    none\n"},
      {"/Info not a dictionary", WithInfo("[(Title)]"), true, "docinfo:    none\n"},
      {"empty dictionary", WithInfo("<< >>"), false, "docinfo:    (empty)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info r = RunInfo(c.file);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.j["docinfo"].is_null(), c.null);
    EXPECT_NE(r.text.find(c.line), std::string::npos) << r.text;
  }
}

TEST(ToolDocInfoCorpus, MatchesPikepdf) {
  const std::string corpus = ostrel_test::CorpusDir();
  // The comparison needs both the corpus and pikepdf, and a machine without either skips the test.
  if (!ostrel_test::HaveManifest(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (std::system("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") != 0)
    GTEST_SKIP() << "pikepdf is not installed for /usr/bin/python3";
  // One line per file: the string entries of /Info as pikepdf decodes
  // them, null without /Info, "error" when it cannot open the file.
  const char* oracle = R"(
import sys, json, pikepdf
args = sys.argv[1:]
for path, pw in zip(args[::2], args[1::2]):
    try:
        with pikepdf.open(path, password=pw) as pdf:
            info = pdf.trailer.get('/Info')
            if not isinstance(info, pikepdf.Dictionary):
                print('null')
                continue
            print(json.dumps({k[1:]: str(v) for k, v in info.items() if isinstance(v, pikepdf.String)}))
    except Exception:
        print('"error"')
)";
  std::vector<ostrel_test::ManifestRow> rows;
  // One Python process handles the whole corpus. Its arguments are pairs of path and password,
  // which the script takes apart by even and odd position.
  std::string cmd = "/usr/bin/python3 -c " + Quote(oracle);
  for (const ostrel_test::ManifestRow& entry : ostrel_test::ReadManifest(corpus)) {
    rows.push_back(entry);
    cmd += " " + Quote(corpus + "/" + entry["file"]) + " " + Quote(entry["password"]);
  }
  std::istringstream lines(RunShell(cmd + " 2>/dev/null").output);
  int files = 0, withInfo = 0, entries = 0, differ = 0;
  for (const ostrel_test::ManifestRow& entry : rows) {
    std::string line;
    // Lines are matched to files by order alone. The script prints exactly one per file, even on
    // an error, and a missing line must stop the test because later files would be compared with
    // the wrong answers.
    ASSERT_TRUE(std::getline(lines, line)) << "the oracle stopped before " << entry["file"];
    json theirs = json::parse(line, nullptr, false);
    // Files that either side cannot open are left out of the counts, since only decoding is
    // compared here.
    if (theirs == "error") continue;
    ostrel_tool::PdfSession pdf;
    if (pdf.Open(corpus + "/" + entry["file"], entry["password"]) < 0) continue;
    SCOPED_TRACE(entry["file"]);
    json ours = ostrel_tool::DocInfoJson(pdf);
    ++files;
    withInfo += !ours.is_null();
    entries += ours.is_object() ? (int)ours.size() : 0;
    // Whole values are compared, so an extra or missing key counts as a difference just as a wrong
    // string does. Two nulls, for a file without /Info, are equal.
    if (ours != theirs) {
      ++differ;
      // Keys are raw bytes from the file and may not be UTF-8. The replace handler keeps dump from
      // throwing while the failure is being reported.
      ADD_FAILURE() << "ours " << ours.dump(-1, ' ', true, json::error_handler_t::replace)
                    << "\npikepdf " << theirs.dump(-1, ' ', true);
    }
  }
  // The totals show how much was really compared, since skipped files do not fail the test.
  std::printf("docinfo vs pikepdf: %d files (%d with /Info, %d entries), %d differ\n", files,
              withInfo, entries, differ);
}
