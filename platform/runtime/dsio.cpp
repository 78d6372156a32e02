/*
 * Copies data between any two streams and wraps the positioned file system calls. The CopyFrom
 * overload taking an origin resolves it to an absolute source offset, then hands over to the
 * virtual CopyFrom. CopyThroughWindows needs no buffer of its own: it borrows windows from the
 * source and passes them to the target's Write, which moves the target's position. The file
 * helpers return plain errno values, not 64-bit results.
 */
#include "dsio.h"

#include <unistd.h>

#include "dsio_internal.h"

// Out of line so the vtable has one home.
DSIO::~DSIO() = default;

int64_t DSIO::CopyFrom(DSIO* src, int32_t origin, int64_t offset, int64_t length) {
  int64_t at;
  if (!src || !dsio_internal::Resolve(*src, origin, offset, &at))
    return dsio_internal::Fail(ostrel_code::kRtInvalidArg);
  return CopyFrom(src, at, length);
}

namespace dsio_internal {

int64_t CopyThroughWindows(DSIO* dst, DSIO* src, int64_t offset, int64_t length) {
  if (!src || offset < 0 || length < 0 || length > ostrel_limits::kMaxStreamSize)
    return Fail(ostrel_code::kRtInvalidArg);
  uint32_t window = src->GetAvaibleSize();
  if (window == 0) window = ostrel_limits::kMinWindow;
  int64_t done = 0;
  while (done < length) {
    uint32_t piece = (int64_t)window < length - done ? window : (uint32_t)(length - done);
    int64_t st = 0;
    const uint8_t* p = src->GetReadBuffer(dsioFromStart, offset + done, piece, &st);
    // A count of 0 is not retried, so a source that has run out ends the copy below with its own
    // kNotEnoughData status; pieces already written stay in dst.
    if (!p && DSIOStatus(st) == ostrel_code::kNotEnoughData && DSIOCount(st) > 0) {
      // Take what the source has now; the next round reports the rest.
      piece = DSIOCount(st);
      p = src->GetReadBuffer(dsioFromStart, offset + done, piece, &st);
    }
    if (!p) return st < 0 ? st : Fail(ostrel_code::kRtIOError);
    int64_t w = dst->Write(p, piece);
    if (w < 0) return w;
    done += piece;
  }
  // The count half has 32 bits, so a longer copy reports UINT32_MAX.
  return DSIOResult(0, length > UINT32_MAX ? UINT32_MAX : (uint32_t)length);
}

}  // namespace dsio_internal

namespace dsio_internal {

int PreadAll(int fd, void* buffer, size_t count, int64_t offset) {
  uint8_t* p = (uint8_t*)buffer;
  while (count) {
    ssize_t n = pread(fd, p, count, (off_t)offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file before count bytes; without this exit the loop would never end.
    if (n == 0) return EIO;
    p += n;
    count -= (size_t)n;
    offset += n;
  }
  return 0;
}

int PwriteAll(int fd, const void* buffer, size_t count, int64_t offset) {
  const uint8_t* p = (const uint8_t*)buffer;
  while (count) {
    ssize_t n = pwrite(fd, p, count, (off_t)offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    count -= (size_t)n;
    offset += n;
  }
  return 0;
}

int TruncateFile(int fd, int64_t size) {
  while (ftruncate(fd, (off_t)size) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

size_t PageSize() {
  static const size_t page = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? (size_t)n : (size_t)4096;
  }();
  return page;
}

}  // namespace dsio_internal
