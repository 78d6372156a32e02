#include "d_temp_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dsio_internal.h"
#include "utf8.h"

using dsio_internal::Fail;
using dsio_internal::IOStatus;
using ostrel_limits::kMaxStreamSize;

// The one mapped view, and the file's real size.
struct DTempFile::Window {
  uint8_t* base;
  int64_t offset;  // file offset of base, page-aligned
  size_t length;
  int64_t capacity;  // the file's size; bytes past totalSize are zero
};

namespace {

// Requests up to this size go through the view; larger ones through
// pread/pwrite, which beat faulting the pages in one by one.
constexpr uint32_t kDirectIO = 1u << 16;

// Bounce buffer of copies within one file.
constexpr size_t kCopyPiece = 1u << 16;

int64_t RoundUp(int64_t v, int64_t to) { return (v + to - 1) / to * to; }

// Where temporary files go: $TMPDIR when it is a writable directory.
const char* TempDirectory() {
  const char* d = std::getenv("TMPDIR");
  struct stat st;
  if (d && *d && stat(d, &st) == 0 && S_ISDIR(st.st_mode) && access(d, W_OK | X_OK) == 0) return d;
  return "/tmp";
}

// Builds "<dir>/<prefix>XXXXXX" into path (PATH_MAX bytes); false when too long.
bool BuildTemplate(const char16_t* prefix, const char16_t* dir, char* path) {
  char base[PATH_MAX];
  size_t n;
  if (dir && *dir) {
    uint32_t units = 0;
    while (dir[units] && units < PATH_MAX) ++units;
    n = Unicode2UTF8(dir, units, base, PATH_MAX - 1);
    if (n == 0 || n >= PATH_MAX - 1) return false;
    base[n] = 0;
  } else {
    const char* d = TempDirectory();
    n = std::strlen(d);
    if (n >= PATH_MAX) return false;
    std::memcpy(base, d, n + 1);
  }
  while (n > 1 && base[n - 1] == '/') base[--n] = 0;

  char pre[ostrel_limits::kTempPrefixUnits + 1];
  size_t p = 0;
  if (!prefix) prefix = u"qdt";
  for (; p < ostrel_limits::kTempPrefixUnits && prefix[p]; ++p) {
    char16_t c = prefix[p];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    pre[p] = letter ? (char)c : 'x';
  }
  pre[p] = 0;

  const char* slash = base[n - 1] == '/' ? "" : "/";
  size_t need = n + std::strlen(slash) + p + 6 + 1;
  if (need > PATH_MAX) return false;
  std::strcpy(path, base);
  std::strcat(path, slash);
  std::strcat(path, pre);
  std::strcat(path, "XXXXXX");
  return true;
}

}  // namespace

DTempFile::DTempFile() = default;

// Derived streams are gone by now: this stream's own Close is meant.
DTempFile::~DTempFile() { DTempFile::Close(); }

DResult DTempFile::Create(const char16_t* prefix, const char16_t* dir) {
  Close();
  char path[PATH_MAX];
  if (!BuildTemplate(prefix, dir, path)) return ostrel_code::kRtInvalidArg;
  Window* w = (Window*)MKallocI(sizeof(Window), 255);
  if (!w) return ostrel_code::kRtOutOfMemory;
  int f = mkostemp(path, O_CLOEXEC);
  if (f < 0) {
    int err = errno;
    MKfree(w);
    return IOStatus(err);
  }
  // Private before anything is written, and nameless at once: nobody else
  // can open it and it cannot outlive the process.
  if (fchmod(f, 0600) != 0 || unlink(path) != 0) {
    int err = errno;
    unlink(path);
    close(f);
    MKfree(w);
    return IOStatus(err);
  }
  *w = Window{nullptr, 0, 0, 0};
  window_ = w;
  fd = f;
  return 0;
}

void DTempFile::Unmap() {
  if (window_ && window_->base) {
    munmap(window_->base, window_->length);
    window_->base = nullptr;
    window_->offset = 0;
    window_->length = 0;
  }
}

// Makes the file at least need bytes long; exact: no spare room.
int64_t DTempFile::Reserve(int64_t need, bool exact) {
  if (need > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  if (need <= window_->capacity) return 0;
  int64_t cap = need;
  if (!exact) {
    int64_t grown = window_->capacity + window_->capacity / 2;
    if (grown < preferred_) grown = preferred_;
    if (cap < grown) cap = grown < kMaxStreamSize ? grown : kMaxStreamSize;
  }
  if (int err = dsio_internal::TruncateFile(fd, cap)) return Fail(IOStatus(err));
  window_->capacity = cap;
  return 0;
}

// A pointer to count bytes at `at`, which must lie within the file.
uint8_t* DTempFile::Map(int64_t at, uint32_t count, int64_t* status) {
  Window& w = *window_;
  if (w.base && at >= w.offset && at + count <= w.offset + (int64_t)w.length)
    return w.base + (at - w.offset);
  Unmap();
  int64_t page = (int64_t)dsio_internal::PageSize();
  int64_t start = at / page * page;
  int64_t want = at + count - start;
  if (want < (int64_t)preferred_) want = preferred_;
  // Never past the file: pages beyond its end fault on access.
  int64_t end = start + want < w.capacity ? start + want : w.capacity;
  size_t length = (size_t)RoundUp(end - start, page);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)start);
  if (p == MAP_FAILED) {
    *status = Fail(IOStatus(errno));
    return nullptr;
  }
  w.base = (uint8_t*)p;
  w.offset = start;
  w.length = length;
  return w.base + (at - start);
}

int64_t DTempFile::Seek(int32_t origin, int64_t offset) {
  if (fd < 0) return Fail(ostrel_code::kRtNotOpen);
  int64_t p;
  if (!dsio_internal::Resolve(*this, origin, offset, &p)) return Fail(ostrel_code::kRtInvalidArg);
  position = p;
  return p;
}

int64_t DTempFile::RandomRead(int64_t offset, void* buffer, uint32_t count) {
  if (fd < 0) return Fail(ostrel_code::kRtNotOpen);
  if (offset < 0 || offset > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  int64_t avail = dataEnd > offset ? dataEnd - offset : 0;
  if ((int64_t)count > avail) return DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
  if (count == 0) return DSIOResult(0, 0);
  if (count <= kDirectIO) {
    int64_t st = 0;
    const uint8_t* p = Map(offset, count, &st);
    if (!p) return st;
    std::memcpy(buffer, p, count);
  } else if (int err = dsio_internal::PreadAll(fd, buffer, count, offset)) {
    return Fail(IOStatus(err));
  }
  return DSIOResult(0, count);
}

int64_t DTempFile::Read(void* buffer, uint32_t count) {
  int64_t r = RandomRead(position, buffer, count);
  if (r >= 0) position += count;
  return r;
}

int64_t DTempFile::Write(const void* buffer, uint32_t count) {
  if (fd < 0) return Fail(ostrel_code::kRtNotOpen);
  if (count == 0) return DSIOResult(0, 0);
  int64_t end = position + count;
  if (int64_t r = Reserve(end, false); r < 0) return r;
  const Window& w = *window_;
  const uint8_t* src = (const uint8_t*)buffer;
  bool fromView = w.base && src >= w.base && src < w.base + w.length;
  bool toView = w.base && position >= w.offset && end <= w.offset + (int64_t)w.length;
  if (fromView && toView) {
    // A window of this file written back into it: move within the view.
    std::memmove(w.base + (position - w.offset), src, count);
  } else if (count <= kDirectIO && !fromView) {
    int64_t st = 0;
    uint8_t* p = Map(position, count, &st);
    if (!p) return st;
    std::memcpy(p, src, count);
  } else if (int err = dsio_internal::PwriteAll(fd, src, count, position)) {
    return Fail(IOStatus(err));
  }
  position = end;
  if (end > totalSize) totalSize = dataEnd = end;
  return DSIOResult(0, count);
}

const uint8_t* DTempFile::GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                                        int64_t* status) {
  int64_t st, at;
  const uint8_t* p = nullptr;
  if (fd < 0) {
    st = Fail(ostrel_code::kRtNotOpen);
  } else if (!dsio_internal::Resolve(*this, origin, offset, &at)) {
    st = Fail(ostrel_code::kRtInvalidArg);
  } else if (int64_t avail = dataEnd > at ? dataEnd - at : 0; (int64_t)count > avail) {
    st = DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
  } else {
    st = DSIOResult(0, count);
    p = count ? Map(at, count, &st) : reinterpret_cast<const uint8_t*>("");
  }
  if (status) *status = st;
  return p;
}

uint8_t* DTempFile::GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                   int64_t* status) {
  static uint8_t nothing;  // zero-byte windows: a pointer nobody writes through
  int64_t st, at;
  uint8_t* p = nullptr;
  if (fd < 0) {
    st = Fail(ostrel_code::kRtNotOpen);
  } else if (!dsio_internal::Resolve(*this, origin, offset, &at)) {
    st = Fail(ostrel_code::kRtInvalidArg);
  } else if ((st = Reserve(at + count, false)) >= 0) {
    st = DSIOResult(0, count);
    p = count ? Map(at, count, &st) : &nothing;
    if (p && at + count > totalSize) totalSize = dataEnd = at + count;
  }
  if (status) *status = st;
  return p;
}

// Copies [offset, offset + length) of this file to the position, in
// pieces ordered so that an overlapping range is read before it is written.
int64_t DTempFile::CopyWithin(int64_t offset, int64_t length) {
  if (length > dataEnd - offset)
    return DSIOResult(ostrel_code::kNotEnoughData,
                      (uint32_t)(dataEnd > offset ? dataEnd - offset : 0));
  int64_t dest = position;
  if (int64_t r = Reserve(dest + length, false); r < 0) return r;
  uint8_t* piece = (uint8_t*)MKallocI(kCopyPiece, 255);
  if (!piece) return Fail(ostrel_code::kRtOutOfMemory);
  bool backward = dest > offset && dest < offset + length;
  int64_t done = 0;
  int err = 0;
  while (done < length && !err) {
    int64_t n = length - done < (int64_t)kCopyPiece ? length - done : (int64_t)kCopyPiece;
    int64_t from = backward ? offset + length - done - n : offset + done;
    int64_t to = backward ? dest + length - done - n : dest + done;
    err = dsio_internal::PreadAll(fd, piece, (size_t)n, from);
    if (!err) err = dsio_internal::PwriteAll(fd, piece, (size_t)n, to);
    done += n;
  }
  MKfree(piece);
  if (err) return Fail(IOStatus(err));
  position = dest + length;
  if (position > totalSize) totalSize = dataEnd = position;
  return DSIOResult(0, length > UINT32_MAX ? UINT32_MAX : (uint32_t)length);
}

int64_t DTempFile::CopyFrom(DSIO* src, int64_t offset, int64_t length) {
  if (fd < 0) return Fail(ostrel_code::kRtNotOpen);
  if (src != this) return dsio_internal::CopyThroughWindows(this, src, offset, length);
  if (offset < 0 || length < 0 || length > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  return CopyWithin(offset, length);
}

int64_t DTempFile::SetNewSize(int64_t size) {
  if (fd < 0) return Fail(ostrel_code::kRtNotOpen);
  if (size < 0 || size > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  if (size < totalSize) {
    // Cutting the file keeps the rule that bytes past the size are zero,
    // and no view may reach past the end of the file.
    Unmap();
    if (int err = dsio_internal::TruncateFile(fd, size)) return Fail(IOStatus(err));
    window_->capacity = size;
  } else if (int64_t r = Reserve(size, true); r < 0) {
    return r;
  }
  totalSize = dataEnd = size;
  if (position > size) position = size;
  return DSIOResult(0, 0);
}

int64_t DTempFile::Collapse() {
  if (fd < 0) return Fail(ostrel_code::kRtNotOpen);
  if (window_->capacity > totalSize) {
    Unmap();
    if (int err = dsio_internal::TruncateFile(fd, totalSize)) return Fail(IOStatus(err));
    window_->capacity = totalSize;
  }
  return DSIOResult(0, 0);
}

int64_t DTempFile::FreeTempBuffers() {
  // Views are shared mappings: their bytes are already the file's.
  Unmap();
  return DSIOResult(0, 0);
}

int64_t DTempFile::SetAvaibleSize(uint32_t size) {
  if (size == 0) size = ostrel_limits::kTempFileWindow;
  if (size < ostrel_limits::kMinWindow) size = ostrel_limits::kMinWindow;
  if (size > ostrel_limits::kMaxWindow) size = ostrel_limits::kMaxWindow;
  preferred_ = size;
  return DSIOResult(0, 0);
}

uint32_t DTempFile::GetAvaibleSize() { return preferred_; }

int64_t DTempFile::Close() {
  int64_t r = DSIOResult(0, 0);
  Unmap();
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) r = Fail(IOStatus(errno));
  fd = -1;
  if (window_) MKfree(window_);
  window_ = nullptr;
  position = dataEnd = totalSize = 0;
  return r;
}

int32_t DTempFile::GetType() { return dsioTempFile; }
