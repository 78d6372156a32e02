// Drives the built `ostrel` program as a user would: arguments in, exit
// status, stdout, stderr and files out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/test_corpus.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

using ostrel_test::CorpusDir;
using ostrel_test::Quote;
using ostrel_test::TempDir;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ToolRun Ostrel(const std::vector<std::string>& args, const std::string& stdinText = "") {
  TempDir io;
  std::string cmd = Quote(OSTREL_TOOL_PATH);
  for (const auto& a : args) cmd += " " + Quote(a);
  fs::path in = io.File("in"), out = io.File("out"), err = io.File("err");
  std::ofstream(in) << stdinText;
  cmd += " <" + Quote(in.string()) + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
  ToolRun r;
  int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

#define REQUIRE_CORPUS()                                                       \
  if (!ostrel_test::HaveManifest(CorpusDir())) GTEST_SKIP() << "no corpus at " << CorpusDir()

std::string C(const char* name) { return CorpusDir() + "/" + name; }

}  // namespace

TEST(ToolUsage, VersionHelpAndBadArguments) {
  ToolRun v = Ostrel({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("ostrel"), std::string::npos);
  for (const char* cmd : {"info", "check", "show", "rewrite"}) {
    SCOPED_TRACE(cmd);
    ToolRun h = Ostrel({cmd, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("--password"), std::string::npos);
  }
  struct {
    std::vector<std::string> args;
  } bad[] = {{{}}, {{"frobnicate"}}, {{"info"}}, {{"check", "--jobs", "0", "x.pdf"}},
             {{"show", "x.pdf"}}, {{"show", "x.pdf", "-3"}}, {{"rewrite", "a.pdf"}},
             {{"rewrite", "--encrypt-rc4", "56", "a.pdf", "b.pdf"}},
             {{"rewrite", "--user-password", "u", "a.pdf", "b.pdf"}},
             {{"show", "--raw", "--decoded", "x.pdf", "1"}}};
  for (auto& b : bad) {
    std::string joined;
    for (auto& a : b.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Ostrel(b.args).status, 2);
  }
}

TEST(ToolInfo, ReportsVersionPagesObjectsAndEncryptionAsJson) {
  REQUIRE_CORPUS();
  ToolRun r = Ostrel({"info", "--json", C("classic-minimal.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["version"], "1.3");
  EXPECT_EQ(j["pages"], 1);
  EXPECT_EQ(j["objects"], 6);
  EXPECT_TRUE(j["encryption"].is_null());
  for (const char* key : {"file", "version", "pages", "objects", "encryption"})
    EXPECT_TRUE(j.contains(key)) << key;
}

TEST(ToolInfo, EncryptedFilesNeedTheirPassword) {
  REQUIRE_CORPUS();
  const std::string f = C("rc4-128-user-owner-20-pages.pdf");
  if (!fs::exists(f)) GTEST_SKIP() << "corpus lacks " << f;
  ToolRun none = Ostrel({"info", f});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("0x820F27AD Document is encrypted"), std::string::npos) << none.err;
  ToolRun wrong = Ostrel({"info", "--password", "not-it", f});
  EXPECT_EQ(wrong.status, 3);
  EXPECT_EQ(wrong.err.find("not-it"), std::string::npos) << "password echoed";
  for (const char* pw : {"user", "owner"}) {
    SCOPED_TRACE(pw);
    ToolRun ok = Ostrel({"info", "--json", "--password", pw, f});
    ASSERT_EQ(ok.status, 0) << ok.err;
    json j = json::parse(ok.out);
    EXPECT_EQ(j["pages"], 20);
    EXPECT_EQ(j["encryption"]["streams"], "rc4");
    EXPECT_EQ(j["encryption"]["length"], 128);
  }
  ToolRun fromStdin = Ostrel({"info", "--password-file", "-", f}, "user\n");
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
}

TEST(ToolCheck, DamagedFileFailsWithItsMessage) {
  REQUIRE_CORPUS();
  ToolRun r = Ostrel({"check", "--no-repair", C("damaged-startxref-missing.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ostrel: "), std::string::npos);
  EXPECT_NE(r.err.find(" 0x820F"), std::string::npos) << r.err;
}

TEST(ToolCheck, MissingFileIsReported) {
  ToolRun r = Ostrel({"check", "/nonexistent/dir/file.pdf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/nonexistent/dir/file.pdf"), std::string::npos);
}

TEST(ToolCheck, ParallelJobsGiveTheSameAnswers) {
  REQUIRE_CORPUS();
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(CorpusDir()))
    if (e.path().extension() == ".pdf") files.push_back(e.path().string());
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
  ASSERT_EQ(a.size(), files.size());
  EXPECT_EQ(a, b);
  size_t ok = 0;
  for (auto& f : a) ok += f["status"] == "ok";
  std::printf("check over %zu corpus files: %zu ok; --jobs 1 %.2f s, --jobs 8 %.2f s\n",
              files.size(), ok, std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count());
}

TEST(ToolShow, PrintsObjectsAndStreamData) {
  REQUIRE_CORPUS();
  const std::string f = C("classic-minimal.pdf");
  ToolRun obj = Ostrel({"show", f, "1"});
  ASSERT_EQ(obj.status, 0) << obj.err;
  EXPECT_NE(obj.out.find("/Type /Catalog"), std::string::npos) << obj.out;
  EXPECT_NE(obj.out.find("/Pages 2 0 R"), std::string::npos) << obj.out;
  ToolRun decoded = Ostrel({"show", "--decoded", f, "4"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_NE(decoded.out.find("Tj"), std::string::npos);
  EXPECT_EQ(Ostrel({"show", "--raw", f, "1"}).status, 1);   // no stream data
  EXPECT_EQ(Ostrel({"show", f, "999"}).status, 1);          // no such object
}

TEST(ToolRewrite, EveryLayoutReadsBackWithTheSamePages) {
  REQUIRE_CORPUS();
  TempDir dir;
  const std::string in = C("real-117-pages-linearized-optimised.pdf");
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
       {"--object-streams", "--encrypt-rc4", "128", "--user-password", "u", "--owner-password", "o"},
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
    std::vector<std::string> info = {"info", "--json"};
    if (*c.password) info.insert(info.end(), {"--password", c.password});
    info.push_back(out);
    ToolRun r = Ostrel(info);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["pages"], 117);
    ToolRun check = Ostrel({"check", "--password", c.password, out});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    if (ostrel_test::HaveTool("qpdf")) {
      std::string cmd = "qpdf --check --password=" + Quote(c.password) + " " + Quote(out) +
                        " >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << "qpdf --check failed on " << out;
    }
  }
}

TEST(ToolRewrite, EncryptedInputKeepsItsEncryptionUnlessDecrypted) {
  REQUIRE_CORPUS();
  TempDir dir;
  const std::string in = C("rc4-128-user-owner-20-pages.pdf");
  std::string kept = dir.File("kept.pdf"), plain = dir.File("plain.pdf");
  EXPECT_EQ(Ostrel({"rewrite", in, kept}).status, 3);  // password needed
  ASSERT_EQ(Ostrel({"rewrite", "--password", "user", in, kept}).status, 0);
  EXPECT_EQ(Ostrel({"info", kept}).status, 3);
  EXPECT_EQ(Ostrel({"info", "--password", "user", kept}).status, 0);
  ASSERT_EQ(Ostrel({"rewrite", "--password", "owner", "--decrypt", in, plain}).status, 0);
  ToolRun r = Ostrel({"info", "--json", plain});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(json::parse(r.out)["encryption"].is_null());
}

TEST(ToolRewrite, OutputIsAllOrNothingAndInputUntouched) {
  REQUIRE_CORPUS();
  TempDir dir;
  fs::path in = dir.File("in.pdf");
  fs::copy_file(C("classic-minimal.pdf"), in);
  // OUT naming IN: the input is replaced only by a complete new file.
  ToolRun same = Ostrel({"rewrite", in.string(), in.string()});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(Ostrel({"check", in.string()}).status, 0);
  // A folder that does not exist: an error, and nothing left behind.
  fs::path missing = dir.File("no-such-dir/out.pdf");
  ToolRun bad = Ostrel({"rewrite", in.string(), missing.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("out.pdf"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  // A damaged input leaves no output at all.
  fs::path out = dir.File("out.pdf");
  EXPECT_EQ(Ostrel({"rewrite", "--no-repair", C("damaged-startxref-missing.pdf"), out.string()}).status, 1);
  std::vector<fs::path> left;
  for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"in.pdf"});
}

TEST(ToolRewrite, CompressStreamsSaysItIsNotAvailable) {
  ToolRun r = Ostrel({"rewrite", "--compress-streams", "a.pdf", "b.pdf"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--compress-streams"), std::string::npos);
}
