// Drives the built `ostrel` program as a user would: arguments in, exit
// status, stdout, stderr and files out. The files are made here, so the
// tests run on any clone; only the corpus conformance needs the corpus.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"
#include "streams/test_stream_builders.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Holds what one run left behind. The -1 is a value no finished run can give, since Ostrel()
// stores either an exit status from 0 to 255 or 128 plus a signal number.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

using ostrel_test::CorpusDir;
using ostrel_test::Quote;
using ostrel_test::TempDir;

// Binary mode keeps PDF bytes as they are. A file that can't be opened gives an empty string and
// no error, so callers that need the file to exist test for its contents, such as a leading %PDF-.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so it is flushed and closed at the end of that statement, before any
// tool run can open the file. Returning the path lets a call stand right inside an argument list.
// A failed write is not reported here.
std::string Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Runs the tool through the shell; `prefix` goes before it (ulimit ...).
ToolRun Ostrel(const std::vector<std::string>& args, const std::string& stdinText = "",
               const std::string& prefix = "") {
  // The capture files get a directory of their own, apart from the test's, so tests that list
  // their directory for leftovers don't find them there.
  TempDir io;
  std::string cmd = Quote(OSTREL_TOOL_PATH);
  for (const auto& a : args) cmd += " " + Quote(a);
  fs::path in = io.File("in"), out = io.File("out"), err = io.File("err");
  // Standard input is redirected even when there is no text for it: a tool that reads it then
  // meets end of file at once and does not wait on the terminal of whoever runs the tests.
  std::ofstream(in) << stdinText;
  cmd += " <" + Quote(in.string()) + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
  // The parentheses make a subshell, so a limit set by `prefix` covers the tool and not the tests.
  // With exec the tool takes the subshell's place, and its status is the one that comes back.
  if (!prefix.empty()) cmd = "(" + prefix + "; exec " + cmd + ")";
  ToolRun r;
  int raw = std::system(cmd.c_str());
  // A tool killed by a signal may show up as a signal on the shell, or as the shell's own exit
  // status of 128 plus the signal. Both end as one number here: a segmentation fault, signal 11,
  // is 139 either way, which matches no status the tests expect.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A document of `pages` pages, each with a Flate content stream showing
// its number; the catalog is 1, the page tree 2, the font 3.
pdftest::PdfBuilder PagesBuilder(int pages) {
  // Page i, counted from 0, is object 4 + 2i and its content 5 + 2i, so three pages take 4 to 9
  // and the highest number is 3 + 2 * pages. The builder is returned without a table, so callers
  // can add objects above that number before they close the file with Table().
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  b.Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  b.Obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    uint32_t page = 4 + 2 * i;
    b.Obj(page,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
          "3 0 R >> >> /Contents " +
              std::to_string(page + 1) + " 0 R >>");
    std::string text = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    b.Stream(page + 1, "/Filter /FlateDecode", teststream::Deflate(text));
  }
  return b;
}

// Table() comes after the last object because a cross-reference table lists where the objects lie.
// Tests that need more objects or other trailer keys start from PagesBuilder() instead.
std::string PagesPdf(int pages) {
  pdftest::PdfBuilder b = PagesBuilder(pages);
  b.Table(
      "/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return b.text;
}

// One page whose content is `content` (Flate), objects 1 to 4.
std::string ContentPdf(const std::string& content) {
  // The page has no /Resources, so `content` should use only operators that need none, such as
  // paths or q and Q.
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  b.Stream(4, "/Filter /FlateDecode", teststream::Deflate(content));
  b.Table("/Root 1 0 R");
  return b.text;
}

// A standard-handler file (V 4, R 4, user "user", owner "owner") whose
// crypt filter has method `cfm`; RC4 data is really encrypted, AES data
// is left as bytes nobody decrypts here.
std::string V4Pdf(const std::string& cfm, const std::string& filter = "Standard") {
  // One handler must supply the encrypted stream, the dictionary and the /ID: the standard handler
  // mixes the first /ID string into the key, so an /ID from elsewhere would make the right
  // passwords fail.
  pdftest::Rc4Handler h("user", "owner", 4, 16, -4);
  pdftest::PdfBuilder b("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  std::string content = "0 0 m 100 100 l S";
  // The 4 and 0 are the object and generation number, which go into the RC4 key of each object, so
  // they must match the number given to Stream(). The filler for other methods is 32 bytes, the
  // length of an AES initialization vector and one block of 16.
  b.Stream(4, "", cfm == "V2" ? h.Crypt(4, 0, content) : std::string(32, 'a'));
  // The handler's name is swapped in the finished dictionary, so with another `filter` the keys
  // and data stay those of the standard handler and only the name differs.
  std::string dict = pdftest::Edit(
      h.Dict(" /CF << /StdCF << /CFM /" + cfm + " /Length 16 >> >> /StmF /StdCF /StrF /StdCF"),
      "/Filter /Standard", "/Filter /" + filter);
  // The encryption dictionary is written unencrypted, as PDF requires: a reader needs its strings
  // before it has a key.
  b.Obj(5, dict);
  b.Table("/Root 1 0 R /Encrypt 5 0 R" + h.IdEntry());
  return b.text;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body, as a
// statement of its own. In a helper it would leave only the helper and the test would run on.
#define REQUIRE_CORPUS() \
  if (!ostrel_test::HaveManifest(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir()

// A second opinion on the output from another reader. Where qpdf is not installed the answer is
// true, so a pass there says nothing about the file. Status 3 is qpdf's way to say warnings but no
// errors, and counts as good.
bool QpdfChecks(const std::string& file, const std::string& password = "") {
  if (!ostrel_test::HaveTool("qpdf")) return true;
  std::string cmd =
      "qpdf --check --password=" + Quote(password) + " " + Quote(file) + " >/dev/null 2>&1";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 3);
}

}  // namespace

// Status 2 stands for a wrong command line. The files named in the bad cases are not made here,
// and a missing file gives 1 (see ToolErrors), so a 2 shows that the arguments were refused before
// the file was opened.
TEST(ToolUsage, VersionHelpAndBadArguments) {
  ToolRun v = Ostrel({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("ostrel"), std::string::npos);
  for (const char* cmd : {"info", "check", "show", "rewrite", "content", "images"}) {
    SCOPED_TRACE(cmd);
    ToolRun h = Ostrel({cmd, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("--password"), std::string::npos);
  }
  // The help of --compress-streams says what it does.
  EXPECT_TRUE(Has(Ostrel({"rewrite", "--help"}).out, "Flate"));
  // The first entry is a run with no arguments at all. The password entries are refused because
  // they set new passwords without asking for encryption, and 56 because it is not a key length
  // the tool takes, unlike the 40 and 128 used further down.
  struct {
    std::vector<std::string> args;
  } bad[] = {{{}},
             {{"frobnicate"}},
             {{"info"}},
             {{"check", "--jobs", "0", "x.pdf"}},
             {{"show", "x.pdf"}},
             {{"show", "x.pdf", "-3"}},
             {{"rewrite", "a.pdf"}},
             {{"rewrite", "--encrypt-rc4", "56", "a.pdf", "b.pdf"}},
             {{"rewrite", "--user-password", "u", "a.pdf", "b.pdf"}},
             {{"rewrite", "--user-password-file", "f", "a.pdf", "b.pdf"}},
             {{"show", "--raw", "--decoded", "x.pdf", "1"}},
             {{"check", "--max-decoded", "0", "x.pdf"}}};
  for (auto& b : bad) {
    std::string joined;
    for (auto& a : b.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Ostrel(b.args).status, 2);
  }
}

TEST(ToolUsage, NumberArgumentsGetShortRangeMessages) {
  TempDir dir;
  const std::string f = Put(dir.File("a.pdf"), PagesPdf(2));
  // 309 nines exceed even the largest double, about 1.8e308, so the number overflows whatever type
  // it is parsed into. It has to be reported as out of range, not wrapped or cut to a valid
  // number.
  const std::string huge(309, '9');
  // `says` is a part of the message, not the whole. The last case differs from the others: 3 is a
  // fine page number in itself and is refused only once the file is open and known to have 2
  // pages, yet the status is still 2.
  struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"show", f, huge}, "OBJ (or \"trailer\") must be a number from 1 to 2147483647"},
      {{"show", f, "0"}, "must be a number from 1"},
      {{"show", f, "trailr"}, "must be a number from 1"},
      {{"content", f, huge}, "PAGE must be a number from 1 to 4294967295"},
      {{"content", f, "-1"}, "PAGE must be"},
      {{"content", f, "3"}, "no page 3 (the file has 2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    ToolRun r = Ostrel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    // The bound keeps the message from repeating the argument: the 309 digits alone would go past
    // 160 bytes.
    EXPECT_LT(r.err.size(), 160u) << r.err;
  }
}

TEST(ToolInfo, ReportsVersionPagesObjectsAndEncryptionAsJson) {
  TempDir dir;
  const std::string f = Put(dir.File("a.pdf"), PagesPdf(3));
  ToolRun r = Ostrel({"info", "--json", f});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["version"], "1.4");
  EXPECT_EQ(j["pages"], 3);
  // Catalog, page tree and font make 3, and three pages with a content stream each make 6 more.
  EXPECT_EQ(j["objects"], 9);
  EXPECT_TRUE(j["encryption"].is_null());
  // The keys must be there even when they have nothing to tell, as with a null encryption, so that
  // a script can read them without testing for each.
  for (const char* key :
       {"file", "version", "pages", "objects", "root", "info", "encryption", "errors", "notes"})
    EXPECT_TRUE(j.contains(key)) << key;
}

// A page count that the library fails to make is an error, never a count.
TEST(ToolInfo, AFailedPageCountIsAFailureNotACount) {
  TempDir dir;
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // /Count claims 5 pages while the walk through /Kids comes back to object 2 itself. A tool that
  // believed /Count would print 5.
  b.Obj(2, "<< /Type /Pages /Kids [2 0 R] /Count 5 >>");  // a loop
  b.Table("/Root 1 0 R");
  const std::string f = Put(dir.File("a.pdf"), b.text);
  ToolRun text = Ostrel({"info", f});
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_TRUE(Has(text.out, "pages:      unknown")) << text.out;
  // In text mode the report still goes to stdout, with the count as unknown, and the reason goes
  // to stderr after the file's name. With --json the reason is in the errors array instead.
  EXPECT_TRUE(Has(text.err, "ostrel: " + f + ": 0x")) << text.err;
  ToolRun js = Ostrel({"info", "--json", f});
  EXPECT_EQ(js.status, 1);
  EXPECT_EQ(js.err, "");  // printed once: in the JSON
  json j = json::parse(js.out);
  EXPECT_TRUE(j["pages"].is_null());
  ASSERT_EQ(j["errors"].size(), 1u);
  EXPECT_EQ(j["errors"][0]["what"], "pages");
  EXPECT_EQ(j["errors"][0]["code"].get<std::string>().substr(0, 2), "0x");
}

TEST(ToolPasswords, NeededRefusedUnsupportedAndFromFiles) {
  TempDir dir;
  const std::string plain = Put(dir.File("plain.pdf"), PagesPdf(2));
  const std::string enc = dir.File("enc.pdf");
  // One file ends in LF and the other in CR LF. The passwords are later given as plain `user` and
  // `owner`, so the rewrite must have dropped both kinds of line end, or neither would open the
  // file.
  const std::string upw = Put(dir.File("user.txt"), "user\n");
  const std::string opw = Put(dir.File("owner.txt"), "owner\r\n");
  // New passwords from files, so that they are not in the process list.
  ToolRun w = Ostrel({"rewrite", "--encrypt-rc4", "128", "--user-password-file", upw,
                      "--owner-password-file", opw, plain, enc});
  ASSERT_EQ(w.status, 0) << w.err;
  // A missing and a wrong password share status 3 but not the message, nor the code: 0x820F27AD
  // when one is needed, 0x820F27AA when one was refused, as the check run below shows.
  ToolRun none = Ostrel({"info", enc});
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(Has(none.err, "0x820F27AD Document is encrypted (a password is needed)")) << none.err;
  ToolRun wrong = Ostrel({"info", "--password", "not-it", enc});
  EXPECT_EQ(wrong.status, 3);
  EXPECT_TRUE(Has(wrong.err, "the password was refused")) << wrong.err;
  EXPECT_FALSE(Has(wrong.err, "not-it")) << "password echoed";
  for (const char* pw : {"user", "owner"}) {
    SCOPED_TRACE(pw);
    ToolRun ok = Ostrel({"info", "--json", "--password", pw, enc});
    ASSERT_EQ(ok.status, 0) << ok.err;
    json j = json::parse(ok.out);
    EXPECT_EQ(j["pages"], 2);
    EXPECT_EQ(j["encryption"]["streams"], "rc4");
    EXPECT_EQ(j["encryption"]["length"], 128);
  }
  // `-` takes the password from standard input, which Ostrel() fills from its second argument. The
  // next run opens the file with the CR LF password file, this time for reading.
  EXPECT_EQ(Ostrel({"info", "--password-file", "-", enc}, "user\n").status, 0);
  EXPECT_EQ(Ostrel({"info", "--password-file", opw, enc}).status, 0);
  // A password file is read only so far.
  ToolRun zero = Ostrel({"info", "--password-file", "/dev/zero", enc});
  EXPECT_EQ(zero.status, 2);
  EXPECT_TRUE(Has(zero.err, "longer than 4096 bytes")) << zero.err;
  ToolRun missing = Ostrel({"info", "--password-file", dir.File("nope"), enc});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Has(missing.err, "No such file or directory")) << missing.err;
  // check reports a refused password with its own status.
  ToolRun check = Ostrel({"check", "--json", "--password", "bad", enc, plain});
  EXPECT_EQ(check.status, 3);
  json c = json::parse(check.out);
  EXPECT_EQ(c[0]["status"], "password");
  EXPECT_EQ(c[0]["code"], "0x820F27AA");
  EXPECT_EQ(c[1]["status"], "ok");
  // A handler that is not the standard one: no password helps.
  const std::string foreign = Put(dir.File("foreign.pdf"), V4Pdf("V2", "FooSecurity"));
  // The password is the right one for the data and only the handler's name is foreign. The tool
  // must say that it can't handle the file, status 5, and not send the user looking for another
  // password.
  ToolRun f = Ostrel({"info", "--password", "user", foreign});
  EXPECT_EQ(f.status, 5) << f.err;
  EXPECT_TRUE(Has(f.err, "not supported")) << f.err;
  EXPECT_FALSE(Has(f.err, "refused")) << f.err;
  ToolRun cf = Ostrel({"info", "--password", "user", Put(dir.File("cf.pdf"), V4Pdf("Foo"))});
  EXPECT_EQ(cf.status, 5) << cf.err;
  EXPECT_TRUE(Has(cf.err, "crypt filter not supported")) << cf.err;
}

// Until AES is decrypted, AES files say so, and nothing rewrites cipher
// text as if it were plain.
TEST(ToolPasswords, AesFilesAreDecryptedByTheTool) {
  TempDir dir;
  const std::string f = Put(dir.File("aes.pdf"), V4Pdf("AESV2"));
  ToolRun info = Ostrel({"info", "--password", "user", f});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_FALSE(Has(info.out, "not decrypted")) << info.out;
  EXPECT_TRUE(Has(info.out, "AESV2")) << info.out;
  // Stream 4 is filler and not text encrypted under this key, so status 0 and the empty notes must
  // hold whatever bytes come out of the decryption.
  ToolRun check = Ostrel({"check", "--json", "--password", "user", f});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(json::parse(check.out)[0]["notes"].empty()) << check.out;
  for (const char* mode : {"--decrypt", "--object-streams"}) {
    SCOPED_TRACE(mode);
    ToolRun w = Ostrel({"rewrite", "--password", "user", mode, f, dir.File("out.pdf")});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_TRUE(fs::exists(dir.File("out.pdf")));
  }
}

TEST(ToolErrors, SayWhyAndAboutWhat) {
  TempDir dir;
  const std::string notPdf = Put(dir.File("notes.txt"), "just some text\n");
  const std::string sub = dir.File("sub");
  fs::create_directory(sub);
  struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {dir.File("missing.pdf"), "(No such file or directory)"},
      {sub, "(Is a directory)"},
      {notPdf, "(not a PDF file: no %PDF- header)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const char* cmd : {"info", "show", "content"}) {
      std::vector<std::string> args = {cmd, c.file};
      // show and content need an object or page number as well. Without it they would end with
      // status 2 for bad usage before they looked at the file.
      if (std::string(cmd) != "info") args.push_back("1");
      ToolRun r = Ostrel(args);
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_TRUE(Has(r.err, "ostrel: " + c.file + ": 0x")) << r.err;
      EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
    }
    // check lists the file once, on stdout.
    ToolRun r = Ostrel({"check", c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, c.file + ": 0x")) << r.out;
    EXPECT_TRUE(Has(r.out, c.reason)) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // A failure while reading IN names IN, even though OUT is being written.
  pdftest::PdfBuilder b;
  // /Extra makes the broken object 3 reachable from the catalog, so a rewrite has to read it. The
  // array in object 3 is not closed before the dictionary ends, which makes the read fail.
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Obj(3, "<< /Broken [1 2 >>");
  b.Table("/Root 1 0 R");
  const std::string in = Put(dir.File("in.pdf"), b.text);
  ToolRun w = Ostrel({"rewrite", in, dir.File("out.pdf")});
  EXPECT_EQ(w.status, 1);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with IN. The same form is used below for %PDF- and other prefixes.
  EXPECT_EQ(w.err.rfind("ostrel: " + in + ": 0x", 0), 0u) << w.err;
}

TEST(ToolCheck, DamagedFileFailsWithItsMessage) {
  TempDir dir;
  // The misspelt keyword has the same length, so no offset moves and the damage is just that the
  // table can't be found from the end of the file.
  const std::string f =
      Put(dir.File("bad.pdf"), pdftest::Edit(PagesPdf(1), "startxref", "startxerf"));
  ToolRun r = Ostrel({"check", "--no-repair", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, f + ": 0x820F")) << r.out;
}

// Only objects the cross-reference data declares in use are checked; a
// reference to a free or never-defined object reads as null; a broken
// object nothing reaches is a warning, one that is reached a failure.
TEST(ToolCheck, InUseObjectsOnlyAndUnreachableFailuresAreWarnings) {
  TempDir dir;
  // Builds two files that differ in one reference. Objects 1 to 4 are sound, 5 and 6 are free, 7
  // is broken, and 40 lies beyond even the raised /Size. With an empty `extraRef` nothing points
  // to 7.
  auto make = [&](const std::string& extraRef) {
    pdftest::PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Free 5 0 R /Never 40 0 R" + extraRef + " >>");
    b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
    b.Stream(4, "", "0 0 m 5 5 l S");
    b.Free(5).Free(6);
    b.Obj(7, "<< /Broken [1 2 >>");
    b.Table("/Root 1 0 R");
    // Slots up to 30 that no section fills.
    return pdftest::Edit(b.text, "/Size 8 ", "/Size 30 ");
  };
  const std::string quiet = Put(dir.File("quiet.pdf"), make(""));
  const std::string loud = Put(dir.File("loud.pdf"), make(" /Extra 7 0 R"));
  ToolRun r = Ostrel({"check", "--json", quiet, loud});
  // One failing file sets the status of the whole run, while the entry of the other stays ok.
  EXPECT_EQ(r.status, 1) << r.out;
  json j = json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["status"], "ok") << j[0].dump();
  // These are 1, 2, 3, 4 and 7: the broken object counts because the table declares it in use. The
  // free slots 5 and 6 and the unfilled ones from 8 on do not.
  EXPECT_EQ(j[0]["objects"], 5);
  EXPECT_EQ(j[0]["streams"], 1);
  EXPECT_EQ(j[0]["failures"].size(), 0u);
  ASSERT_EQ(j[0]["warnings"].size(), 1u);
  EXPECT_EQ(j[0]["warnings"][0]["object"], 7);
  EXPECT_EQ(j[0]["warnings"][0]["reachable"], false);
  EXPECT_EQ(j[1]["status"], "error");
  ASSERT_EQ(j[1]["failures"].size(), 1u);
  EXPECT_EQ(j[1]["failures"][0]["object"], 7);
  // A file's own code is the one of its failure, so a script can read it without going through the
  // list.
  EXPECT_EQ(j[1]["code"], j[1]["failures"][0]["code"]);
  ToolRun text = Ostrel({"check", quiet});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(Has(text.out, "quiet.pdf: ok, 5 objects, 1 streams; unreachable, warning: 0x"))
      << text.out;
  EXPECT_TRUE(Has(text.out, ": 1 (objects 7)")) << text.out;
}

// JSON output never aborts on bytes that are not UTF-8: a Latin-1 file
// name comes out escaped, one \udcXX per byte, and the other files too.
TEST(ToolCheck, JsonKeepsFileNamesThatAreNotUtf8) {
  TempDir dir;
  const std::string latin1 = Put(dir.File("caf\xe9.pdf"), PagesPdf(1));
  const std::string other = Put(dir.File("b.pdf"), PagesPdf(1));
  ToolRun r = Ostrel({"check", "--json", latin1, other});
  EXPECT_EQ(r.status, 0) << r.err;
  // The byte 0xE9 becomes 0xDC00 + 0xE9 = 0xDCE9. The output is searched as text and not parsed,
  // since that is half of a surrogate pair and the JSON parser used here rejects one that stands
  // alone.
  EXPECT_TRUE(Has(r.out, "caf\\udce9.pdf\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "b.pdf\"")) << r.out;
  ToolRun info = Ostrel({"info", "--json", latin1});
  EXPECT_EQ(info.status, 0);
  EXPECT_TRUE(Has(info.out, "caf\\udce9.pdf\"")) << info.out;
  // Text output keeps the name as given.
  EXPECT_TRUE(Has(Ostrel({"check", latin1}).out, "caf\xe9.pdf: ok"));
}

TEST(ToolCheck, ParallelJobsGiveTheSameAnswers) {
  TempDir dir;
  std::vector<std::string> files;
  // The files grow from 1 to 12 pages, so parallel jobs need not finish in the order they began.
  for (int i = 1; i <= 12; ++i)
    files.push_back(Put(dir.File(std::to_string(i) + ".pdf"), PagesPdf(i)));
  files.push_back(Put(dir.File("bad.pdf"), "%PDF-1.4\nnothing\n"));
  std::vector<std::string> args1 = {"check", "--json", "--jobs", "1"}, args8 = args1;
  // Index 3 is the value after --jobs. The files are appended to both lists afterwards, so the two
  // runs differ in nothing else.
  args8[3] = "8";
  args1.insert(args1.end(), files.begin(), files.end());
  args8.insert(args8.end(), files.begin(), files.end());
  ToolRun one = Ostrel(args1), eight = Ostrel(args8);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.status, eight.status);
  // Arrays compare element by element, so the order of the files has to agree too, not just the
  // set of results.
  EXPECT_EQ(json::parse(one.out), json::parse(eight.out));
}

// A small file whose streams decode to much more: a named failure at the
// limit, not "ok", and without the data kept anywhere.
TEST(ToolCheck, DecodedBytesAreBoundedPerStreamAndPerFile) {
  TempDir dir;
  pdftest::PdfBuilder b = PagesBuilder(1);
  // Each stream decodes to 32 MiB of zeros, 64 MiB for the two, from a file under 200000 bytes.
  // The array in object 22, named in the trailer, makes both reachable, so that a failure is
  // counted as one and not as a warning.
  const std::string bomb = teststream::Deflate(std::string(32u << 20, '\0'));
  b.Stream(20, "/Filter /FlateDecode", bomb);
  b.Stream(21, "/Filter /FlateDecode", bomb);
  b.Obj(22, "[20 0 R 21 0 R]");
  b.Table("/Root 1 0 R /Bombs 22 0 R");
  const std::string f = Put(dir.File("bomb.pdf"), b.text);
  ASSERT_LT(b.text.size(), 200000u);
  // With no options both streams pass. At 1 MiB, 1048576 bytes, each of the two is over the limit
  // for one stream, which makes 2 failures. At 48 MiB in total, 50331648 bytes, the first 32 MiB
  // fit and the second stream goes over, which makes 1.
  struct {
    std::vector<std::string> limits;
    int status;
    size_t failures;
    const char* detail;
  } cases[] = {
      {{}, 0, 0, ""},
      {{"--max-decoded", "1MiB"}, 1, 2, "over --max-decoded 1048576"},
      {{"--max-decoded-total", "48MiB"}, 1, 1, "over --max-decoded-total 50331648"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.detail);
    std::vector<std::string> args = {"check", "--json"};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    args.push_back(f);
    ToolRun r = Ostrel(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    json j = json::parse(r.out)[0];
    ASSERT_EQ(j["failures"].size(), c.failures) << j.dump();
    if (c.failures) {
      EXPECT_EQ(j["failures"][0]["code"], "0x82030002");
      EXPECT_EQ(j["failures"][0]["detail"], c.detail);
    }
  }
  // show --decoded stops at the same limit.
  ToolRun show = Ostrel({"show", "--decoded", "--max-decoded", "1MiB", f, "20"});
  EXPECT_EQ(show.status, 1);
  EXPECT_TRUE(Has(show.err, "0x82030002")) << show.err;
}

TEST(ToolShow, PrintsObjectsTheTrailerAndStreamData) {
  TempDir dir;
  const std::string f = Put(dir.File("a.pdf"), PagesPdf(1));
  ToolRun obj = Ostrel({"show", f, "1"});
  ASSERT_EQ(obj.status, 0) << obj.err;
  EXPECT_TRUE(Has(obj.out, "/Type /Catalog")) << obj.out;
  EXPECT_TRUE(Has(obj.out, "/Pages 2 0 R")) << obj.out;
  ToolRun trailer = Ostrel({"show", f, "trailer"});
  ASSERT_EQ(trailer.status, 0) << trailer.err;
  EXPECT_EQ(trailer.out.rfind("trailer\n<<", 0), 0u) << trailer.out;
  EXPECT_TRUE(Has(trailer.out, "/Root 1 0 R")) << trailer.out;
  ToolRun decoded = Ostrel({"show", "--decoded", f, "5"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // The comparison is exact: stream data comes out with no line break or heading added, so it can
  // be piped on.
  EXPECT_EQ(decoded.out, "BT /F1 24 Tf 72 700 Td (Page 1) Tj ET");
  ToolRun raw = Ostrel({"show", "--raw", f, "5"});
  // Raw data is the stored Flate bytes. The test packs the same text again and relies on Deflate()
  // giving the same bytes for the same input.
  EXPECT_EQ(raw.out, teststream::Deflate("BT /F1 24 Tf 72 700 Td (Page 1) Tj ET"));
  EXPECT_EQ(Ostrel({"show", "--raw", f, "1"}).status, 1);  // no stream data
  // check reads a reference to an undefined object as null, but asking for one by number is an
  // error.
  ToolRun none = Ostrel({"show", f, "999"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.err, "object 999 is free or not defined")) << none.err;
}

TEST(ToolRewrite, EveryLayoutReadsBackWithTheSamePages) {
  TempDir dir;
  const std::string in = Put(dir.File("in.pdf"), PagesPdf(30));
  // `password` is the one used to read the result back. One encrypted case uses the user password
  // and the other the owner password, so both are tried.
  struct {
    const char* name;
    std::vector<std::string> options;
    const char* password;
  } cases[] = {
      {"classic", {}, ""},
      {"object streams", {"--object-streams"}, ""},
      {"decoded streams", {"--decode-streams"}, ""},
      {"rc4 40", {"--encrypt-rc4", "40", "--user-password", "u", "--owner-password", "o"}, "u"},
      {"rc4 128 objstm",
       {"--object-streams", "--encrypt-rc4", "128", "--user-password", "u", "--owner-password",
        "o"},
       "o"},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.File("out" + std::to_string(n++) + ".pdf");
    std::vector<std::string> args = {"rewrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    args.push_back(out);
    ToolRun w = Ostrel(args);
    ASSERT_EQ(w.status, 0) << w.err;
    // The plain layouts are read with an empty --password, which must do no harm on a file that
    // needs none.
    ToolRun r = Ostrel({"info", "--json", "--password", c.password, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["pages"], 30);
    ToolRun check = Ostrel({"check", "--password", c.password, out});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(QpdfChecks(out, c.password)) << "qpdf --check failed on " << out;
  }
}

TEST(ToolRewrite, EncryptedInputKeepsItsEncryptionUnlessDecrypted) {
  TempDir dir;
  const std::string plainIn = Put(dir.File("p.pdf"), PagesPdf(20));
  const std::string in = dir.File("enc.pdf");
  ASSERT_EQ(Ostrel({"rewrite", "--encrypt-rc4", "128", "--user-password", "user",
                    "--owner-password", "owner", plainIn, in})
                .status,
            0);
  std::string kept = dir.File("kept.pdf"), plain = dir.File("plain.pdf");
  // The refused run and the next one name the same output, so the second shows that the first left
  // nothing in its way.
  EXPECT_EQ(Ostrel({"rewrite", in, kept}).status, 3);  // password needed
  ASSERT_EQ(Ostrel({"rewrite", "--password", "user", in, kept}).status, 0);
  // The rewrite was given a password but no encryption options, so a status of 3 here means that
  // the encryption was carried over from the input.
  EXPECT_EQ(Ostrel({"info", kept}).status, 3);
  EXPECT_EQ(Ostrel({"info", "--password", "user", kept}).status, 0);
  ASSERT_EQ(Ostrel({"rewrite", "--password", "owner", "--decrypt", in, plain}).status, 0);
  ToolRun r = Ostrel({"info", "--json", plain});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(json::parse(r.out)["encryption"].is_null());
}

// A V 4 RC4 file keeps its encryption in both layouts: crypt filters with
// object streams, the equivalent V 2 R 3 handler in the classic layout
// (same passwords), and the tool says so.
TEST(ToolRewrite, V4Rc4KeepsItsEncryptionInBothLayouts) {
  TempDir dir;
  const std::string in = Put(dir.File("v4.pdf"), V4Pdf("V2"));
  ASSERT_EQ(Ostrel({"show", "--decoded", "--password", "user", in, "4"}).out, "0 0 m 100 100 l S");
  // The input's own listing is the yardstick: the content of each output must give the same lines,
  // which shows that the data was decrypted and encrypted again under the right keys.
  const std::string lines = Ostrel({"content", "--password", "user", in, "1"}).out;
  ASSERT_TRUE(Has(lines, "100 100 l")) << lines;
  struct {
    const char* name;
    std::vector<std::string> options;
    int V;
    bool note;
  } cases[] = {{"classic", {}, 2, true}, {"object streams", {"--object-streams"}, 4, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(std::string(c.name) + ".pdf");
    std::vector<std::string> args = {"rewrite", "--password", "user"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, out});
    ToolRun w = Ostrel(args);
    ASSERT_EQ(w.status, 0) << w.err;
    // Compared with `note` in both directions: the message must appear when the handler changes
    // and stay away when it doesn't.
    EXPECT_EQ(Has(w.err, "written as V 2 R 3 RC4"), c.note) << w.err;
    EXPECT_EQ(Ostrel({"info", out}).status, 3);
    // The rewrite knew only the user password, yet the owner password must open the result as
    // well.
    for (const char* pw : {"user", "owner"}) {
      ToolRun info = Ostrel({"info", "--json", "--password", pw, out});
      ASSERT_EQ(info.status, 0) << info.err;
      EXPECT_EQ(json::parse(info.out)["encryption"]["V"], c.V);
    }
    EXPECT_EQ(Ostrel({"content", "--password", "owner", out, "1"}).out, lines);
    EXPECT_TRUE(QpdfChecks(out, "user"));
  }
}

TEST(ToolRewrite, OutputIsAllOrNothingAndInputUntouched) {
  TempDir dir;
  const std::string in = Put(dir.File("in.pdf"), PagesPdf(2));
  // OUT naming IN: the input is replaced only by a complete new file.
  ToolRun same = Ostrel({"rewrite", in, in});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(Ostrel({"check", in}).status, 0);
  // A folder that does not exist: an error, and nothing left behind.
  fs::path missing = dir.File("no-such-dir/out.pdf");
  ToolRun bad = Ostrel({"rewrite", in, missing.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(Has(bad.err, "out.pdf")) << bad.err;
  // The tool must not create the missing folder on its own.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  // A damaged input leaves no output at all.
  const std::string damaged =
      Put(dir.File("damaged.pdf"), pdftest::Edit(PagesPdf(1), "startxref", "x"));
  EXPECT_EQ(Ostrel({"rewrite", "--no-repair", damaged, dir.File("out.pdf")}).status, 1);
  // The listing covers all the runs above: neither an out.pdf nor a temporary file may remain. It
  // is sorted because a directory is read in no fixed order.
  std::vector<fs::path> left;
  for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{"damaged.pdf", "in.pdf"}));
}

// What OUT is decides what happens: regular files and new names are
// replaced whole (keeping an existing file's mode), a symlink's target is
// replaced and the link kept, "-" is standard output, and devices, FIFOs
// and directories are refused with nothing changed.
TEST(ToolRewrite, OutputFilePolicy) {
  TempDir dir;
  const std::string in = Put(dir.File("in.pdf"), PagesPdf(2));
  // An existing file keeps its mode.
  const std::string existing = Put(dir.File("existing.pdf"), "old");
  // 0640 is unlike the 0644 that a new file gets under the common umask of 022, so a file made
  // afresh without copying the mode would show. The 07777 below masks off the file type bits.
  chmod(existing.c_str(), 0640);
  ASSERT_EQ(Ostrel({"rewrite", in, existing}).status, 0);
  struct stat sb;
  ASSERT_EQ(stat(existing.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(existing).rfind("%PDF-", 0), 0u);
  // A symlink: the target is replaced, the link stays a link.
  const std::string target = Put(dir.File("target.pdf"), "old");
  const std::string link = dir.File("link.pdf");
  // The link's text is relative, so it counts from the link's own directory and not from the one
  // the tool runs in. A tool that used it as it stands would miss target.pdf.
  fs::create_symlink("target.pdf", link);
  ASSERT_EQ(Ostrel({"rewrite", in, link}).status, 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(target).rfind("%PDF-", 0), 0u);
  // "-": the file on standard output.
  ToolRun toStdout = Ostrel({"rewrite", in, "-"});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out.rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(Has(toStdout.out, "%%EOF"));
  // Refused: a FIFO, a directory and (where the test may make one) a
  // character device.
  std::vector<std::string> refused;
  const std::string fifo = dir.File("fifo");
  // Opening a FIFO for writing blocks until someone reads, so the tool has to look at the type
  // before it opens OUT. If it did not, this test would hang and not fail.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  refused.push_back(fifo);
  fs::create_directory(dir.File("adir"));
  refused.push_back(dir.File("adir"));
  const std::string dev = dir.File("null-device");
  // Making a device takes privileges, so without them this case is left out. The node is the
  // test's own, so a tool that did replace it would not touch the system's /dev/null.
  if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back(dev);
  const std::string linkToFifo = dir.File("link-to-fifo");
  fs::create_symlink("fifo", linkToFifo);
  refused.push_back(linkToFifo);
  for (const std::string& out : refused) {
    SCOPED_TRACE(out);
    struct stat before;
    // lstat describes the link and not what it points to. For the link to the FIFO, the unchanged
    // inode below shows that the link itself was not replaced. For the others it shows that no new
    // file was renamed over them.
    ASSERT_EQ(lstat(out.c_str(), &before), 0);
    ToolRun r = Ostrel({"rewrite", in, out});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "only a regular file is replaced; nothing was written")) << r.err;
    struct stat after;
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(Has(e.path().filename().string(), ".ostrel-")) << e.path();
}

// SIGINT and SIGTERM during a rewrite remove the temporary file.
TEST(ToolRewrite, SignalsRemoveTheTemporaryFile) {
  TempDir dir;
  // Large enough that the write takes a while.
  pdftest::PdfBuilder b = PagesBuilder(1);
  std::string arr;
  // Adds 400000 small objects, numbers 100 to 400099. Object 99 lists them and the trailer names
  // it, so that the rewrite has to write them all.
  for (uint32_t n = 100; n < 400100; ++n) {
    b.Obj(n, "<< /N " + std::to_string(n) + " /A [1 2 3 (text)] >>");
    arr += std::to_string(n) + " 0 R ";
  }
  b.Obj(99, "[" + arr + "]");
  b.Table("/Root 1 0 R /All 99 0 R");
  const std::string in = Put(dir.File("in.pdf"), b.text);
  // OUT has a directory to itself, so whatever turns up there comes from the tool.
  fs::create_directory(dir.File("out"));
  const std::string out = dir.File("out/out.pdf");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Ostrel() waits for the end and has a shell in between. Here the test needs the tool's own
    // process number while the tool runs.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // As from a terminal: whoever runs the tests may ignore these.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      execl(OSTREL_TOOL_PATH, "ostrel", "rewrite", in.c_str(), out.c_str(), (char*)nullptr);
      // Reached only if execl failed. _exit leaves without the exit handlers and buffered output
      // that the child copied from the test program.
      _exit(127);
    }
    // Wait for the temporary file, then signal.
    bool seen = false;
    // Up to 50000 looks with 100 microseconds between them, so about 5 seconds at the least before
    // it gives up.
    for (int i = 0; i < 50000 && !seen; ++i) {
      for (auto& e : fs::directory_iterator(dir.File("out")))
        seen |= Has(e.path().filename().string(), ".ostrel-");
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // If the tool has already ended, its process number stays taken until waitpid below, so the
    // signal can't reach another process.
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!seen || (WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
      GTEST_SKIP() << "the rewrite ended before it could be interrupted";
    }
    // The tool must die of the signal and not exit with a status, so that a calling shell sees an
    // interrupted program. The empty directory shows that it cleaned up first, and lets the next
    // round start afresh.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
    EXPECT_TRUE(fs::is_empty(dir.File("out")));
  }
}

// On a terminal the progress bar is shown and taken down while the
// document still lives (a bar freed first was reported into).
TEST(ToolProgress, BarOnATerminalOutlivesNothing) {
  TempDir dir;
  const std::string in = Put(dir.File("in.pdf"), PagesPdf(200));
  const std::string out = dir.File("out.pdf");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"check", in}, std::vector<std::string>{"rewrite", in, out}}) {
    SCOPED_TRACE(args[0]);
    int master = -1;
    // forkpty gives the child a terminal as its stdin, stdout and stderr. Ostrel() sends output to
    // files, where this test would have no terminal to look at.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> argv = {(char*)"ostrel"};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(OSTREL_TOOL_PATH, argv.data());
      _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      // On Linux the read fails with EIO once the child has closed its side, so a negative result
      // is the usual end here. Reading comes before waitpid because a child that fills the
      // terminal's buffer would block and not exit.
      if (n <= 0) break;
      seen.append(buf, (size_t)n);
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << seen;
    const std::string label = args[0] == "check" ? "checking " + in : "writing " + out;
    EXPECT_TRUE(Has(seen, "\r" + label + " [")) << seen;
    // Every redraw starts with the label: nothing reported into freed memory.
    for (size_t at = seen.find('\r'); at != std::string::npos; at = seen.find('\r', at + 1)) {
      std::string rest = seen.substr(at + 1, label.size());
      // A carriage return may also come before a line feed, which the terminal adds to each new
      // line, before an escape sequence, or before another carriage return. Those are not redraws.
      // At the very end `rest` may be empty or cut short, so it is compared with only as much of
      // the label.
      if (rest[0] == '\n' || rest[0] == '\033' || seen.compare(at + 1, 1, "\r") == 0) continue;
      EXPECT_EQ(rest, label.substr(0, rest.size()));
    }
  }
}

// content prints as it parses: two million operators from a small file
// run in a memory limit far below what holding them would take.
TEST(ToolContent, ManyOperatorsRunInConstantMemory) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  if (kSanitized)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
  TempDir dir;
  std::string content;
  // Each round adds two operators in 4 bytes, so 4 MB of content that packs to under 100000 bytes.
  for (int i = 0; i < 1000000; ++i) content += "q Q\n";
  const std::string f = Put(dir.File("many.pdf"), ContentPdf(content));
  ASSERT_LT(fs::file_size(f), 100000u);
  for (const char* mode : {"--json", ""}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"content"};
    if (*mode) args.push_back(mode);
    args.insert(args.end(), {f, "1"});
    // 400 MB of address space: 2 million operators held in memory took
    // more than three times that.
    ToolRun r = Ostrel(args, "", "ulimit -v 400000");
    EXPECT_EQ(r.status, 0) << r.err;
    // At least one line for each operator. The output is gathered by the test, which is outside
    // the limit.
    EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 2000000) << r.err;
    if (*mode) {
      // The listing must be closed properly with a null error. Since lines are printed while
      // parsing goes on, a run that broke off would still have printed many of them.
      EXPECT_TRUE(Has(r.out, "\"error\": null\n}\n")) << r.out.substr(r.out.size() - 200);
    }
  }
}

// The shared corpus: every file, one job and eight, the same answers.
TEST(ToolCorpus, ParallelJobsGiveTheSameAnswers) {
  REQUIRE_CORPUS();
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(CorpusDir()))
    if (e.path().extension() == ".pdf") files.push_back(e.path().string());
  // The directory gives its files in no fixed order. Sorting makes the order the same from run to
  // run.
  std::sort(files.begin(), files.end());
  std::vector<std::string> args1 = {"check", "--json", "--jobs", "1"}, args8 = args1;
  args8[3] = "8";
  args1.insert(args1.end(), files.begin(), files.end());
  args8.insert(args8.end(), files.begin(), files.end());
  auto t0 = std::chrono::steady_clock::now();
  ToolRun one = Ostrel(args1);
  auto t1 = std::chrono::steady_clock::now();
  ToolRun eight = Ostrel(args8);
  auto t2 = std::chrono::steady_clock::now();
  EXPECT_EQ(one.status, eight.status);
  json a = json::parse(one.out), b = json::parse(eight.out);
  // A file that can't be read still gets its entry. How many are ok is only printed, and so are
  // the times, which depend on the machine.
  ASSERT_EQ(a.size(), files.size());
  EXPECT_EQ(a, b);
  size_t ok = 0;
  for (auto& f : a) ok += f["status"] == "ok";
  std::printf("check over %zu corpus files: %zu ok; --jobs 1 %.2f s, --jobs 8 %.2f s\n",
              files.size(), ok, std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count());
}

TEST(ToolRewrite, CompressFlagsAreCheckedAsUsage) {
  // Two cases ask to pack and unpack streams at once, and two give a level just outside 1 to 9. As
  // in ToolUsage the files don't exist, so status 2 means that the options were refused before any
  // file was opened.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--compress-streams", "--decode-streams"},
        {"--recompress-flate", "--decode-streams"},
        {"--compress-streams", "--compression-level", "0"},
        {"--recompress-flate", "--compression-level", "10"}}) {
    // The command goes in front and the files at the end, so args[1] and args[2] in the message
    // below are the first two options of the case.
    args.insert(args.begin(), "rewrite");
    args.insert(args.end(), {"a.pdf", "b.pdf"});
    ToolRun r = Ostrel(args);
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
  }
}
