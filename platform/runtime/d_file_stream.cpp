#include "d_file_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dsio_internal.h"

using dsio_internal::Fail;
using dsio_internal::IOStatus;
using ostrel_limits::kMaxStreamSize;

namespace {

enum Mode { kClosed = 0, kReading = 1, kWriting = 2 };

}  // namespace

struct DFileStream::Impl {
  int mode;
  int fd;
  uint32_t preferred;
  // Reading: the whole file, mapped (or read into memory when it cannot be).
  const uint8_t* bytes;
  size_t length;
  bool mapped;
  uint32_t reads;  // since the pages were last given back
  // Writing: the buffer holds the file's bytes [bufStart, bufStart + bufLen).
  uint8_t* buf;
  size_t bufCap;
  int64_t bufStart;
  size_t bufLen;
  int64_t fileSize;  // bytes that have reached the file
  bool seekable;     // false: a pipe or device, written strictly in order
  bool readable;     // the output was opened read-write (windows can read back)
  DResult error;     // first write failure; every later flush reports it
  int errorErrno;
};

namespace {

// Every window and copy of a mapped input counts; after enough of them the
// resident pages go back. The mapping is private and never written, so
// what a caller still holds reads the same bytes from the page cache.
void NoteRead(const uint8_t* bytes, size_t length, bool mapped, uint32_t& reads) {
  if (!mapped || ++reads < ostrel_limits::kMappedReadsPerRelease) return;
  reads = 0;
  madvise((void*)bytes, length, MADV_DONTNEED);
}

// Reads a stream that cannot be mapped (a pipe, a device) into memory.
int ReadAll(int fd, uint8_t** out, size_t* length) {
  size_t cap = 1 << 16, n = 0;
  uint8_t* p = (uint8_t*)MKallocI(cap, 255);
  if (!p) return ENOMEM;
  for (;;) {
    if (n == cap) {
      if ((int64_t)cap >= ostrel_limits::kMaxUnmappedInput) {
        MKfree(p);
        return EFBIG;
      }
      uint8_t* q = (uint8_t*)MKreallocI(p, cap * 2, 255);
      if (!q) {
        MKfree(p);
        return ENOMEM;
      }
      p = q;
      cap *= 2;
    }
    ssize_t r = read(fd, p + n, cap - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      MKfree(p);
      return err;
    }
    if (r == 0) break;
    n += (size_t)r;
  }
  *out = p;
  *length = n;
  return 0;
}

}  // namespace

// Puts n bytes at file offset `at`; a pipe or device only takes them in
// order. Returns 0 or the errno.
int DFileStream::WriteOut(Impl* s, const void* p, size_t n, int64_t at) {
  int err = 0;
  if (s->seekable) {
    err = dsio_internal::PwriteAll(s->fd, p, n, at);
  } else if (at != s->fileSize) {
    err = ESPIPE;  // a pipe cannot go back or skip ahead
  } else {
    const uint8_t* b = (const uint8_t*)p;
    for (size_t done = 0; done < n && !err;) {
      ssize_t w = write(s->fd, b + done, n - done);
      if (w > 0) done += (size_t)w;
      else if (w == 0) err = EIO;
      else if (errno != EINTR) err = errno;
    }
  }
  if (err) {
    s->error = IOStatus(err);
    s->errorErrno = err;
  } else if (at + (int64_t)n > s->fileSize) {
    s->fileSize = at + (int64_t)n;
  }
  return err;
}

DFileStream::DFileStream() = default;

// Derived streams are gone by now: this stream's own Close is meant.
DFileStream::~DFileStream() { DFileStream::Close(); }

DResult DFileStream::OpenRead(const char* path) {
  Close();
  if (!path || !*path) return ostrel_code::kRtInvalidArg;
  Impl* s = (Impl*)MKallocI(sizeof(Impl), 255);
  if (!s) return ostrel_code::kRtOutOfMemory;
  *s = Impl{};
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  int err = 0;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    err = errno;
    if (err == 0) err = EIO;  // a failure even where errno was left 0
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (S_ISREG(st.st_mode)) {
    if (st.st_size > kMaxStreamSize) {
      err = EFBIG;
    } else if (st.st_size > 0) {
      void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        err = errno;
      } else {
        s->bytes = (const uint8_t*)p;
        s->length = (size_t)st.st_size;
        s->mapped = true;
      }
    }
  } else {
    uint8_t* p = nullptr;
    err = ReadAll(fd, &p, &s->length);
    s->bytes = p;
  }
  // The mapping outlives the descriptor; no need to hold one per input.
  if (fd >= 0) close(fd);
  if (err) {
    MKfree(s);
    return IOStatus(err);
  }
  s->mode = kReading;
  s->fd = -1;
  int64_t w = (int64_t)s->length < ostrel_limits::kMinWindow ? ostrel_limits::kMinWindow
                                                             : (int64_t)s->length;
  s->preferred = w > ostrel_limits::kFileReadWindow ? ostrel_limits::kFileReadWindow : (uint32_t)w;
  impl_ = s;
  position = 0;
  dataEnd = totalSize = (int64_t)s->length;
  return 0;
}

DResult DFileStream::OpenWrite(const char* path) {
  Close();
  if (!path || !*path) return ostrel_code::kRtInvalidArg;
  Impl* s = (Impl*)MKallocI(sizeof(Impl), 255);
  if (!s) return ostrel_code::kRtOutOfMemory;
  *s = Impl{};
  s->bufCap = ostrel_limits::kFileWriteBuffer;
  s->buf = (uint8_t*)MKallocI(s->bufCap, 255);
  if (!s->buf) {
    MKfree(s);
    return ostrel_code::kRtOutOfMemory;
  }
  // Read-write so that a write window over bytes already flushed can show
  // them; a file we may only write is still written.
  s->readable = true;
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) {
    s->readable = false;
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  struct stat st;
  int err = 0;
  if (fd < 0 || fstat(fd, &st) != 0) {
    err = errno;
    if (err == 0) err = EIO;  // a failure even where errno was left 0
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  }
  if (err) {
    if (fd >= 0) close(fd);
    MKfree(s->buf);
    MKfree(s);
    return IOStatus(err);
  }
  s->mode = kWriting;
  s->fd = fd;
  s->seekable = S_ISREG(st.st_mode);
  s->preferred = (uint32_t)s->bufCap;
  impl_ = s;
  position = dataEnd = totalSize = 0;
  return 0;
}

namespace {

// Status for an operation the stream's mode does not allow.
inline int64_t WrongMode(const void* impl) {
  return Fail(impl ? ostrel_code::kRtAccessDenied : ostrel_code::kRtNotOpen);
}

}  // namespace

// Writes the buffer to the file. A failure is kept: the file is incomplete
// and every later Flush and Close says so.
DResult DFileStream::Flush() {
  Impl* s = impl_;
  if (!s || s->mode != kWriting) return s ? 0 : ostrel_code::kRtNotOpen;
  if (s->bufLen && !s->error) WriteOut(s, s->buf, s->bufLen, s->bufStart);
  s->bufStart += (int64_t)s->bufLen;
  s->bufLen = 0;
  if (s->error) errno = s->errorErrno;
  return s->error;
}

int64_t DFileStream::Seek(int32_t origin, int64_t offset) {
  if (!impl_) return Fail(ostrel_code::kRtNotOpen);
  int64_t p;
  if (!dsio_internal::Resolve(*this, origin, offset, &p)) return Fail(ostrel_code::kRtInvalidArg);
  position = p;
  return p;
}

int64_t DFileStream::RandomRead(int64_t offset, void* buffer, uint32_t count) {
  Impl* s = impl_;
  if (!s || s->mode != kReading) return WrongMode(s);
  if (offset < 0) return Fail(ostrel_code::kRtInvalidArg);
  int64_t avail = dataEnd > offset ? dataEnd - offset : 0;
  if ((int64_t)count > avail) return DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
  if (count) {
    NoteRead(s->bytes, s->length, s->mapped, s->reads);
    std::memcpy(buffer, s->bytes + offset, count);
  }
  return DSIOResult(0, count);
}

int64_t DFileStream::Read(void* buffer, uint32_t count) {
  int64_t r = RandomRead(position, buffer, count);
  if (r >= 0) position += count;
  return r;
}

const uint8_t* DFileStream::GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                                          int64_t* status) {
  Impl* s = impl_;
  int64_t st, at;
  const uint8_t* p = nullptr;
  if (!s || s->mode != kReading) {
    st = WrongMode(s);
  } else if (!dsio_internal::Resolve(*this, origin, offset, &at)) {
    st = Fail(ostrel_code::kRtInvalidArg);
  } else if (int64_t avail = dataEnd > at ? dataEnd - at : 0; (int64_t)count > avail) {
    st = DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
  } else {
    st = DSIOResult(0, count);
    p = s->bytes ? s->bytes + at : reinterpret_cast<const uint8_t*>("");
    NoteRead(s->bytes, s->length, s->mapped, s->reads);
  }
  if (status) *status = st;
  return p;
}

int64_t DFileStream::Write(const void* buffer, uint32_t count) {
  Impl* s = impl_;
  if (!s || s->mode != kWriting) return WrongMode(s);
  if (s->error) return Fail(s->error);
  if (count == 0) return DSIOResult(0, 0);
  int64_t end = position + count;
  if (end > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  bool joins = position >= s->bufStart && position <= s->bufStart + (int64_t)s->bufLen &&
               end <= s->bufStart + (int64_t)s->bufCap;
  if (!joins) {
    if (DResult r = Flush(); r < 0) return Fail(r);
    if (count >= s->bufCap) {
      // Too big to buffer: straight to the file.
      if (WriteOut(s, buffer, count, position)) return Fail(s->error);
      s->bufStart = end;
      position = end;
      if (end > totalSize) totalSize = dataEnd = end;
      return DSIOResult(0, count);
    }
    s->bufStart = position;
  }
  std::memcpy(s->buf + (position - s->bufStart), buffer, count);
  if ((size_t)(end - s->bufStart) > s->bufLen) s->bufLen = (size_t)(end - s->bufStart);
  position = end;
  if (end > totalSize) totalSize = dataEnd = end;
  return DSIOResult(0, count);
}

uint8_t* DFileStream::GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                     int64_t* status) {
  Impl* s = impl_;
  int64_t at = 0;
  int64_t st = 0;
  uint8_t* p = nullptr;
  if (!s || s->mode != kWriting) {
    st = WrongMode(s);
  } else if (s->error) {
    st = Fail(s->error);
  } else if (!dsio_internal::Resolve(*this, origin, offset, &at) ||
             count > ostrel_limits::kMaxWindow || at + count > kMaxStreamSize) {
    st = Fail(ostrel_code::kRtInvalidArg);
  } else {
    int64_t end = at + count;
    bool inside = at >= s->bufStart && at <= s->bufStart + (int64_t)s->bufLen &&
                  end <= s->bufStart + (int64_t)s->bufCap;
    if (!inside) {
      if (DResult r = Flush(); r < 0) st = Fail(r);
      s->bufStart = at;
    }
    if (st >= 0 && count > s->bufCap) {
      // A window is contiguous, so the buffer grows to hold it.
      uint8_t* q = (uint8_t*)MKreallocI(s->buf, count, 255);
      if (!q) st = Fail(ostrel_code::kRtOutOfMemory);
      else s->buf = q, s->bufCap = count;
    }
    if (st >= 0) {
      // Bytes of the window beyond the buffered ones are the file's (if it
      // has them yet) or zero.
      int64_t from = s->bufStart + (int64_t)s->bufLen;
      if (end > from) {
        uint8_t* fill = s->buf + s->bufLen;
        int64_t onDisk = s->fileSize > from ? (s->fileSize < end ? s->fileSize : end) - from : 0;
        int err = 0;
        if (onDisk > 0)
          err = s->seekable && s->readable
                    ? dsio_internal::PreadAll(s->fd, fill, (size_t)onDisk, from)
                    : EBADF;
        if (err) {
          st = Fail(err == EBADF ? ostrel_code::kRtAccessDenied : IOStatus(err));
        } else {
          std::memset(fill + onDisk, 0, (size_t)(end - from - onDisk));
          s->bufLen = (size_t)(end - s->bufStart);
        }
      }
    }
    if (st >= 0) {
      st = DSIOResult(0, count);
      p = s->buf + (at - s->bufStart);
      if (end > totalSize) totalSize = dataEnd = end;
    }
  }
  if (status) *status = st;
  return p;
}

int64_t DFileStream::CopyFrom(DSIO* src, int64_t offset, int64_t length) {
  Impl* s = impl_;
  if (!s || s->mode != kWriting) return WrongMode(s);
  return dsio_internal::CopyThroughWindows(this, src, offset, length);
}

int64_t DFileStream::SetNewSize(int64_t size) {
  Impl* s = impl_;
  if (!s || s->mode != kWriting) return WrongMode(s);
  if (size < 0 || size > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  if (s->error) return Fail(s->error);
  if (size < totalSize) {
    if (s->bufStart >= size) s->bufLen = 0;
    else if (s->bufStart + (int64_t)s->bufLen > size) s->bufLen = (size_t)(size - s->bufStart);
    if (s->fileSize > size) {
      int err = s->seekable ? dsio_internal::TruncateFile(s->fd, size) : ESPIPE;
      if (err) return Fail(IOStatus(err));
      s->fileSize = size;
    }
    if (position > size) position = size;
  }
  // Growth is only recorded: Close extends the file to the size.
  totalSize = dataEnd = size;
  return DSIOResult(0, 0);
}

int64_t DFileStream::Collapse() { return impl_ ? DSIOResult(0, 0) : Fail(ostrel_code::kRtNotOpen); }

void DFileStream::Release(int64_t offset, int64_t length) {
  const Impl* s = impl_;
  if (!s || !s->mapped || offset < 0 || length <= 0 || (uint64_t)offset >= s->length) return;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uint64_t end = (uint64_t)length < s->length - (uint64_t)offset ? (uint64_t)(offset + length)
                                                                       : (uint64_t)s->length;
  const uintptr_t from = ((uintptr_t)(s->bytes + offset) + page - 1) & ~(page - 1);
  const uintptr_t to = (uintptr_t)(s->bytes + end) & ~(page - 1);
  if (to > from) madvise((void*)from, to - from, MADV_DONTNEED);
}

int64_t DFileStream::FreeTempBuffers() {
  if (!impl_) return Fail(ostrel_code::kRtNotOpen);
  DResult r = Flush();
  return r < 0 ? Fail(r) : DSIOResult(0, 0);
}

int64_t DFileStream::SetAvaibleSize(uint32_t size) {
  if (!impl_) return Fail(ostrel_code::kRtNotOpen);
  if (size < ostrel_limits::kMinWindow) size = ostrel_limits::kMinWindow;
  if (size > ostrel_limits::kMaxWindow) size = ostrel_limits::kMaxWindow;
  impl_->preferred = size;
  return DSIOResult(0, 0);
}

uint32_t DFileStream::GetAvaibleSize() {
  return impl_ ? impl_->preferred : ostrel_limits::kMinWindow;
}

int64_t DFileStream::Close() {
  Impl* s = impl_;
  if (!s) return DSIOResult(0, 0);
  DResult r = 0;
  int err = 0;
  if (s->mode == kWriting) {
    r = Flush();
    err = s->errorErrno;
    // The size may have been set past the last byte written.
    if (r >= 0 && s->fileSize < totalSize) {
      if (s->seekable) {
        err = dsio_internal::TruncateFile(s->fd, totalSize);
      } else {
        std::memset(s->buf, 0, s->bufCap);
        while (!err && s->fileSize < totalSize) {
          int64_t n = totalSize - s->fileSize;
          s->bufStart = s->fileSize;
          s->bufLen = n < (int64_t)s->bufCap ? (size_t)n : s->bufCap;
          if (Flush() < 0) err = s->errorErrno;
        }
      }
      if (err) r = IOStatus(err);
    }
    // Some file systems report a failed write only here.
    if (close(s->fd) != 0 && errno != EINTR && r >= 0) {
      err = errno;
      r = IOStatus(err);
    }
    MKfree(s->buf);
  } else if (s->mapped) {
    munmap((void*)s->bytes, s->length);
  } else if (s->bytes) {
    MKfree((void*)s->bytes);
  }
  MKfree(s);
  impl_ = nullptr;
  position = dataEnd = totalSize = 0;
  if (r < 0) errno = err;
  return r < 0 ? Fail(r) : DSIOResult(0, 0);
}

int32_t DFileStream::GetType() { return dsioFile; }
