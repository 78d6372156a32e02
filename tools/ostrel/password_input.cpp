/*
 * Takes a password from the first line of a file or of standard input. It reads in blocks of up to
 * 512 bytes until a line end, the end of input or one byte past the limit, and sets out only once
 * the line is known to fit.
 */
#include "tools/ostrel/password_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/ostrel/tool_limits.h"

namespace ostrel_tool {

bool ReadPasswordFile(const std::string& path, std::string& out, std::string& why) {
  using ostrel_tool_limit::kMaxPasswordFileBytes;
  int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[512];
  bool ended = false;
  while (!ended && text.size() <= kMaxPasswordFileBytes) {
    // One byte past the limit tells a line that is too long from one that
    // just fits.
    size_t room = kMaxPasswordFileBytes + 1 - text.size();
    ssize_t n = read(fd, buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      if (fd != STDIN_FILENO) close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, (size_t)n);
    // Bytes after the line end may arrive in the same block; the resize below drops them, and on
    // standard input they are already consumed.
    if (std::memchr(buf, '\n', (size_t)n)) ended = true;
  }
  if (fd != STDIN_FILENO) close(fd);
  size_t eol = text.find('\n');
  // Measured before a trailing \r is dropped, so the \r of a CRLF line end counts towards the
  // limit.
  if ((eol == std::string::npos ? text.size() : eol) > kMaxPasswordFileBytes) {
    why = "the first line is longer than " + std::to_string(kMaxPasswordFileBytes) + " bytes";
    return false;
  }
  if (eol != std::string::npos) text.resize(eol);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  out = text;
  return true;
}

}  // namespace ostrel_tool
