// Small helpers of the runtime tests: private directories, whole files,
// and a guard that switches the allocation fault injector off again.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/test_corpus.h"

namespace rt_test {

// A private directory that also counts the files left in it.
class ScratchDir : public ostrel_test::TempDir {
 public:
  ScratchDir() : TempDir("ostrel-rt") {}
  size_t Count() const {
    size_t n = 0;
    if (DIR* d = opendir(path().c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }
};

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = bytes.empty() || write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
  return close(fd) == 0 && ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  uint8_t buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  close(fd);
  return out;
}

// Bytes that differ from their neighbours and from any shifted copy.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = (uint8_t)x;
  }
  return v;
}

// Makes the n-th allocation from now fail (and all later ones when
// sticky); switched off at the end of the scope.
struct FailAllocation {
  FailAllocation(uint64_t n, bool sticky) { MKFailAllocationAt(n, sticky); }
  ~FailAllocation() { MKFailAllocationAt(0); }
};

}  // namespace rt_test
