// What the test programs and benchmarks share: where the corpus is and
// its manifest, private temporary folders, and shell commands run as
// oracles. Standard library and POSIX only, so that any folder's tests
// can use it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel_test {

// OSTREL_CORPUS overrides the folder the build was configured with.
inline std::string CorpusDir() {
  const char* env = std::getenv("OSTREL_CORPUS");
  return env && *env ? env : OSTREL_DEFAULT_CORPUS;
}

inline bool HaveManifest(const std::string& dir) {
  return access((dir + "/manifest.tsv").c_str(), R_OK) == 0;
}

// A manifest row by column name. A const lookup of a column the manifest
// does not have gives "" rather than throwing or inserting.
struct ManifestRow : std::map<std::string, std::string> {
  const std::string& operator[](const std::string& column) const {
    static const std::string none;
    auto it = find(column);
    return it == end() ? none : it->second;
  }
};

// The rows of dir/manifest.tsv, named by its header line; each row has
// every column, cells past its last tab being "". Empty when the file is
// missing.
inline std::vector<ManifestRow> ReadManifest(const std::string& dir) {
  // Splits on every tab, so that an empty last cell is kept.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
      size_t tab = s.find('\t', start);
      out.push_back(s.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) return out;
      start = tab + 1;
    }
  };
  std::vector<ManifestRow> rows;
  std::ifstream in(dir + "/manifest.tsv");
  std::string line;
  if (!std::getline(in, line)) return rows;
  const std::vector<std::string> header = split(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells = split(line);
    ManifestRow row;
    for (size_t i = 0; i < header.size(); ++i)
      row.insert_or_assign(header[i], i < cells.size() ? cells[i] : std::string());
    rows.push_back(std::move(row));
  }
  return rows;
}

// A fresh folder in $TMPDIR (or /tmp), removed with everything in it at
// the end of the scope. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ostrel-test") {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Single-quoted for the shell, quotes inside included.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ShellRun {
  int status = -1;  // the exit code; -1 when it did not run or did not exit
  std::string output;
};

// Runs a command line through the shell and collects what it writes to
// standard output; redirections are the caller's.
inline ShellRun RunShell(const std::string& command) {
  ShellRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  int s = pclose(p);
  r.status = s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace ostrel_test
