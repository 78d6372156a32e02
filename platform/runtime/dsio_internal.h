// Helpers shared by the runtime's DSIO classes; not installed.
#pragma once

#include <cerrno>

#include "dsio.h"
#include "runtime_limits.h"

namespace dsio_internal {

inline int64_t Fail(DResult status) { return DSIOResult(status, 0); }

// Turns (origin, offset) into an absolute offset of s in [0, max stream
// size]; false for an unknown origin or a result out of range.
inline bool Resolve(const DSIO& s, int32_t origin, int64_t offset, int64_t* at) {
  int64_t base;
  switch (origin) {
    case dsioFromStart:
      base = 0;
      break;
    case dsioFromCurrent:
      base = s.position;
      break;
    case dsioFromEnd:
      base = s.dataEnd;
      break;
    default:
      return false;
  }
  int64_t r;
  if (__builtin_add_overflow(base, offset, &r)) return false;
  if (r < 0 || r > ostrel_limits::kMaxStreamSize) return false;
  *at = r;
  return true;
}

// The status of a failed system call, with errno kept for MKGetLastError.
inline DResult IOStatus(int err) {
  errno = err;
  return err == ENOSPC || err == EDQUOT ? ostrel_code::kRtDiskFull : ostrel_code::kRtIOError;
}

// Writes length bytes of src from offset into dst at its position, in
// windows of src's preferred size. src must not be dst.
int64_t CopyThroughWindows(DSIO* dst, DSIO* src, int64_t offset, int64_t length);

// Whole-range pread/pwrite, retried on EINTR and short transfers. Return 0
// or the errno of the failure (EIO for an unexpected end of file).
int PreadAll(int fd, void* buffer, size_t count, int64_t offset);
int PwriteAll(int fd, const void* buffer, size_t count, int64_t offset);
// ftruncate retried on EINTR; 0 or the errno.
int TruncateFile(int fd, int64_t size);
// The system page size.
size_t PageSize();

}  // namespace dsio_internal
