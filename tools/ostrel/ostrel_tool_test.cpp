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

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-tool-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

ToolRun Ostrel(const std::vector<std::string>& args, const std::string& stdinText = "") {
  TempDir io;
  std::string cmd = Quote(OSTREL_TOOL_PATH);
  for (const auto& a : args) cmd += " " + Quote(a);
  fs::path in = io.path() / "in", out = io.path() / "out", err = io.path() / "err";
  std::ofstream(in) << stdinText;
  cmd += " <" + Quote(in.string()) + " >" + Quote(out.string()) + " 2>" + Quote(err.string());
  ToolRun r;
  int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

fs::path Corpus() {
  const char* env = std::getenv("OSTREL_CORPUS");
  return env && *env ? fs::path(env) : fs::path(OSTREL_DEFAULT_CORPUS);
}

#define REQUIRE_CORPUS()                                                       \
  if (!fs::exists(Corpus() / "manifest.tsv")) GTEST_SKIP() << "no corpus at " << Corpus()

std::string C(const char* name) { return (Corpus() / name).string(); }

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
  EXPECT_EQ(j["objects"], 7);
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
  ToolRun r = Ostrel({"check", C("damaged-startxref-missing.pdf")});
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
  for (auto& e : fs::directory_iterator(Corpus()))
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
