// `ostrel pages` through RunPages: the page helper's answers as JSON keys
// and text on files the tests assemble, and, on the shared corpus, page by
// page the same object, boxes and rotation as qpdf (through pikepdf).
#include "tools/ostrel/pages_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"

namespace {

using nlohmann::json;
using ostrel_test::TempDir;

// The status starts at -1, which is none of the documented exit statuses, until RunPages sets it.
struct JobRun {
  int status = -1;
  std::string out, err;
};

// Runs the job in process with string streams in place of the standard ones, so a test can check
// output and warnings apart. noRepair keeps its default, so repair is allowed.
JobRun Pages(const std::string& path, bool asJson, const std::string& password = "") {
  std::ostringstream o, e;
  ostrel_tool::PagesOptions opt;
  opt.file = path;
  opt.password = password;
  opt.json = asJson;
  JobRun r;
  r.status = ostrel_tool::RunPages(opt, {o, e});
  r.out = o.str();
  r.err = e.str();
  return r;
}

// Two pages under node 2 (with `node` entries): page 3 with `page`
// entries, page 4 plain; streams 20 to 22, resources 30.
std::string PagesFile(const std::string& page, const std::string& node) {
  // The MediaBox sits on node 2, so both pages inherit it unless `page` overrides it. The fonts
  // and the image point at object 1, the catalog, which is enough because the job reads only the
  // keys. XObject is itself a reference, to object 31, so its names are found only if the
  // reference is followed.
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] " + node + ">>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R " + page + ">>");
  b.Obj(4, "<</Type /Page /Parent 2 0 R /Contents 22 0 R>>");
  for (uint32_t n : {20u, 21u, 22u}) b.Stream(n, "", "q Q");
  b.Obj(30, "<</Font <</F1 1 0 R /F2 1 0 R>> /XObject 31 0 R /ProcSet [/PDF]>>");
  b.Obj(31, "<</Im1 1 0 R>>");
  b.Table("/Root 1 0 R");
  return b.text;
}

// Each Write replaces the same in.pdf, so a test must finish with one file before it writes the
// next.
class PagesJob : public ::testing::Test {
 protected:
  TempDir dir{"ostrel-pages"};
  std::string Write(const std::string& pdf) {
    std::string path = dir.File("in.pdf");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
  }
};

TEST_F(PagesJob, RecordsAsTheHelperGivesThem) {
  const struct {
    const char* page;
    const char* node;
    // Only the keys listed here are compared, so a case names just what it is about. A malformed
    // MediaBox is expected to make the CropBox null as well, since the CropBox falls back to it.
    json expected;        // keys of page 1 to check
    const char* warning;  // in stderr, or ""
  } cases[] = {
      {"/Contents 20 0 R",
       "/Rotate 270",
       {{"page", 1},
        {"object", 3},
        {"rotate", 270},
        {"contents", {20}},
        {"mediabox", {0, 0, 612, 792}},
        {"cropbox", {0, 0, 612, 792}}},
       ""},
      {"/Rotate 45",
       "",
       {{"rotate", 0}, {"rotate_code", 0x420F271B}, {"contents", json::array()}},
       "rotate: 0x420F271B Invalid property value"},
      {"/MediaBox [612 792 0 0] /CropBox [10 20 5 1]",
       "",
       {{"mediabox", {0, 0, 612, 792}}, {"cropbox", {5, 1, 10, 20}}},
       ""},
      {"/MediaBox [0 0 612]",
       "",
       {{"mediabox", nullptr}, {"cropbox", nullptr}},
       "mediabox: 0x820F2717 Invalid property type"},
      {"/CropBox (a4)",
       "",
       {{"mediabox", {0, 0, 612, 792}}, {"cropbox", nullptr}},
       "cropbox: 0x820F2717"},
      {"/Contents [20 0 R 21 0 R]", "", {{"contents", {20, 21}}}, ""},
      {"/Contents [20 0 R 5]",
       "",
       {{"contents", {20}}},
       "contents: 0x820F2717 Invalid property type"},
      {"/Resources 30 0 R", "", {{"fonts", {"F1", "F2"}}, {"xobjects", {"Im1"}}}, ""},
      {"", "/Resources 30 0 R", {{"fonts", {"F1", "F2"}}, {"xobjects", {"Im1"}}}, ""},  // inherited
      {"", "", {{"fonts", json::array()}, {"xobjects", json::array()}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " | " + c.node);
    JobRun r = Pages(Write(PagesFile(c.page, c.node)), true);
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["format"], 1);
    ASSERT_EQ(j["pages"].size(), 2u);
    const json& p = j["pages"][0];
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(p[key], value) << key;
    // rotate_code must be missing, not null or 0, when the rotation was read without complaint.
    if (!c.expected.contains("rotate_code")) {
      EXPECT_FALSE(p.contains("rotate_code"));
    }
    if (*c.warning) {
      EXPECT_NE(r.err.find(std::string("page 1: ") + c.warning), std::string::npos) << r.err;
    } else {
      // A case without a warning demands an empty stderr, so an unexpected message fails it too.
      EXPECT_EQ(r.err, "");
    }
    // Page 2 has its own /Contents and must keep it whatever entries page 1 was given.
    EXPECT_EQ(j["pages"][1]["page"], 2);
    EXPECT_EQ(j["pages"][1]["contents"], json({22}));
  }
}

TEST_F(PagesJob, TextOutputAndFailures) {
  JobRun r =
      Pages(Write(PagesFile("/Rotate 100 /Contents [20 0 R 21 0 R] /Resources 30 0 R", "")), false);
  ASSERT_EQ(r.status, 0);
  // /Rotate 100 is brought down to 90, the multiple of 90 below it, and the code in parentheses
  // says that the value was not valid as written.
  EXPECT_EQ(r.out,
            "page 1: object 3, mediabox [0 0 612 792], cropbox [0 0 612 792], rotate 90 "
            "(0x420F271B Invalid "
            "property value), contents 20 21, fonts F1 F2, xobjects Im1\n"
            "page 2: object 4, mediabox [0 0 612 792], cropbox [0 0 612 792], rotate 0, contents "
            "22, fonts "
            "none, xobjects none\n");

  // A page tree that loops cannot be walked; a file that is not a PDF cannot be read.
  pdftest::PdfBuilder b;
  // Node 2 has node 3 as its kid and node 3 has node 2, so a walk without a loop check would not
  // end.
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
  b.Obj(3, "<</Type /Pages /Kids [2 0 R]>>");
  b.Table("/Root 1 0 R");
  r = Pages(Write(b.text), true);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("0x820F27AB"), std::string::npos) << r.err;
  r = Pages(Write("not a pdf"), true);
  EXPECT_EQ(r.status, 1);
  // Open fails before anything is printed, so even with JSON asked for, stdout stays empty rather
  // than holding an empty document.
  EXPECT_EQ(r.out, "");
}

TEST_F(PagesJob, CommandLineReachesBothCommands) {
  // main's wiring: the subcommands, --json, --password-file, usage errors.
  std::string path = Write(PagesFile("/Rotate 90", ""));
  // The PDF is not encrypted, so the password changes nothing; the run shows that the option is
  // accepted and the file still opens.
  std::string pw = dir.File("pw");
  std::ofstream(pw) << "unused\n";
  std::string tool = ostrel_test::Quote(OSTREL_TOOL_PATH);
  ostrel_test::ShellRun pages =
      ostrel_test::RunShell(tool + " pages --json --password-file " + ostrel_test::Quote(pw) + " " +
                            ostrel_test::Quote(path) + " 2>/dev/null");
  ASSERT_EQ(pages.status, 0);
  EXPECT_EQ(json::parse(pages.output)["pages"][0]["rotate"], 90);
  ostrel_test::ShellRun fields =
      ostrel_test::RunShell(tool + " fields --json " + ostrel_test::Quote(path));
  ASSERT_EQ(fields.status, 0);
  // A document without form fields is a success with an empty list, not an error.
  EXPECT_EQ(json::parse(fields.output), json({{"format", 1}, {"fields", json::array()}}));
  for (const char* cmd : {"pages", "fields"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(ostrel_test::RunShell(tool + " " + cmd + " --help").status, 0);
    EXPECT_EQ(ostrel_test::RunShell(tool + " " + cmd + " 2>/dev/null").status, 2);  // no FILE
  }
}

// ---- Conformance with qpdf, through pikepdf ----

// Runs the oracle script; null when it could not read the file.
json Oracle(const std::string& path, const std::string& password, const TempDir& scratch) {
  // The password reaches the script on standard input from a file written without a newline, so it
  // needs no shell quoting and is not part of the command line.
  std::string pw = scratch.File("pw");
  std::ofstream(pw) << password;
  std::string script = std::string(OSTREL_SOURCE_DIR) + "/tools/ostrel/pages_oracle.py";
  ostrel_test::ShellRun run = ostrel_test::RunShell(
      "/usr/bin/python3 " + ostrel_test::Quote(script) + " " + ostrel_test::Quote(path) + " <" +
      ostrel_test::Quote(pw) + " 2>/dev/null");
  if (run.status != 0) return nullptr;
  // With exceptions turned off, output that is not JSON gives a discarded value instead of a
  // throw. The caller has to test for that as well as for null.
  return json::parse(run.output, nullptr, false);
}

// A null box matches only another null. Numbers may differ by up to 1e-6, since the two sides
// parse and print reals on their own.
bool SameBox(const json& ours, const json& theirs) {
  if (ours.is_null() || theirs.is_null()) return ours.is_null() && theirs.is_null();
  for (size_t i = 0; i < 4; ++i)
    if (std::fabs(ours[i].get<double>() - theirs[i].get<double>()) > 1e-6) return false;
  return true;
}

// Compares the job with pikepdf over the whole corpus, and is skipped when the corpus or the
// Python module is not there. Each file counted in `files` ends up in compared, aesSkipped or
// noReference, unless an ASSERT ends the test first.
TEST(PagesConformance, EveryPageAsPikepdfSeesIt) {
  std::string dir = ostrel_test::CorpusDir();
  if (!ostrel_test::HaveManifest(dir))
    GTEST_SKIP() << "no corpus at " << dir << " (set OSTREL_CORPUS to its folder)";
  if (std::system("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with pikepdf for the reference";
  TempDir scratch("ostrel-pages-oracle");
  ASSERT_TRUE(scratch.ok());
  int files = 0, compared = 0, pages = 0, aesSkipped = 0, noReference = 0;
  for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(dir)) {
    if (row["category"] == "damaged") continue;  // rejected by the reader
    const std::string& name = row["file"];
    SCOPED_TRACE(name);
    ++files;
    std::string path = dir + "/" + name;
    // The user password is preferred; the owner password is used only when the manifest has no
    // user password. If both are empty, the file is opened with an empty one.
    std::string password = row["password"].empty() ? row["owner_password"] : row["password"];
    JobRun ours = Pages(path, true, password);
    // rfind with position 0 is a prefix test, so any encryption value that begins with "aes"
    // counts. Such a file is skipped only when our run failed; one that opens is compared like the
    // rest.
    if (ours.status != 0 && row["encryption"].rfind("aes", 0) == 0) {
      ++aesSkipped;  // objects inside AES-encrypted object streams are not decrypted here
      continue;
    }
    ASSERT_EQ(ours.status, 0) << ours.err;
    json theirs = Oracle(path, password, scratch);
    if (theirs.is_null() || theirs.is_discarded()) {
      ++noReference;
      continue;
    }
    json parsed = json::parse(ours.out);
    const json& list = parsed["pages"];
    // This must be an ASSERT: the loop below indexes both lists with the same i, and a shorter
    // reference would be read past its end.
    ASSERT_EQ(list.size(), theirs.size()) << "pages";
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const json& a = list[i];
      const json& b = theirs[i];
      EXPECT_EQ(a["object"], b["object"]);
      EXPECT_TRUE(SameBox(a["mediabox"], b["mediabox"]))
          << a["mediabox"] << " vs " << b["mediabox"];
      EXPECT_TRUE(SameBox(a["cropbox"], b["cropbox"])) << a["cropbox"] << " vs " << b["cropbox"];
      if (b["rotate"].is_number_integer()) {
        // The reference is rounded toward zero to a multiple of 90, as the helper does: 100 / 90 *
        // 90 is 90, and 45 gives 0. A reference that is not an integer is left out of the
        // comparison.
        EXPECT_EQ(a["rotate"].get<int64_t>(), b["rotate"].get<int64_t>() / 90 * 90);
      }
      ++pages;
    }
    ++compared;
  }
  std::printf(
      "pages conformance: %d files, %d compared with pikepdf, %d pages equal, %d AES files not "
      "readable here, %d without a reference\n",
      files, compared, pages, aesSkipped, noReference);
  // Without this the test would pass when every file was skipped and nothing had been compared.
  EXPECT_GT(compared, 0);
}

}  // namespace
