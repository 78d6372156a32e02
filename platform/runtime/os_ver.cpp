/*
 * Asks uname once, copies its texts into fixed arrays and parses the numbers from the copied
 * release.
 */
#include "os_ver.h"

#include <sys/utsname.h>

#include <cstring>

namespace {

void CopyText(char* out, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

// Reads up to three dot-separated numbers ("6.1.0-13" gives 6, 1, 0).
void ParseRelease(const char* s, os_ver* v) {
  uint32_t* parts[3] = {&v->major, &v->minor, &v->patch};
  for (uint32_t* part : parts) {
    if (*s < '0' || *s > '9') return;
    uint64_t n = 0;
    while (*s >= '0' && *s <= '9') {
      // Stops growing once n reaches UINT32_MAX, so a long run of digits cannot overflow 64 bits:
      // n stays below 10 * 2^32 and is clamped afterwards.
      if (n < UINT32_MAX) n = n * 10 + (uint64_t)(*s - '0');
      ++s;
    }
    *part = n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
    if (*s != '.') return;
    ++s;
  }
}

os_ver Read() {
  os_ver v{};
  struct utsname u;
  if (uname(&u) != 0) return v;
  CopyText(v.sysname, sizeof v.sysname, u.sysname);
  CopyText(v.release, sizeof v.release, u.release);
  CopyText(v.machine, sizeof v.machine, u.machine);
  ParseRelease(v.release, &v);
  return v;
}

}  // namespace

const os_ver& GetOsVersion() {
  // C++ runs this initializer once even when several threads make the first call together.
  static const os_ver v = Read();
  return v;
}
