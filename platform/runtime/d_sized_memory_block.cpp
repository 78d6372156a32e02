#include "d_sized_memory_block.h"

#include <cstring>

#include "dsio_internal.h"

using dsio_internal::Fail;
using ostrel_limits::kMaxStreamSize;

namespace {

// New capacity for at least `need` bytes under the growth rule.
int64_t GrownCapacity(int64_t cap, int64_t need, int32_t growBy) {
  int64_t c;
  if (growBy > 0) {
    c = (need + growBy - 1) / growBy * growBy;
  } else {
    int64_t s = growBy == 0 ? 1 : -(int64_t)growBy;
    c = cap + cap / s;
    if (c < 256) c = 256;
    if (c < need) c = need;
  }
  return c > kMaxStreamSize ? need : c;
}

}  // namespace

DSizedMemoryBlock::DSizedMemoryBlock() = default;

// Derived streams are gone by now: this stream's own Close is meant.
DSizedMemoryBlock::~DSizedMemoryBlock() { DSizedMemoryBlock::Close(); }

DResult DSizedMemoryBlock::Create(int64_t size, int32_t growth) {
  Close();
  growBy = growth;
  if (size < 0 || size > kMaxStreamSize) return ostrel_code::kRtInvalidArg;
  int64_t r = SetNewSize(size);
  return r < 0 ? DSIOStatus(r) : 0;
}

// Makes the capacity at least need; the bytes keep their values.
DResult DSizedMemoryBlock::Reserve(int64_t need) {
  if (need <= capacity) return 0;
  if (need > kMaxStreamSize) return ostrel_code::kRtInvalidArg;
  // A first allocation is exact: most blocks are made at their final size.
  int64_t cap = capacity == 0 && growBy <= 0 ? need : GrownCapacity(capacity, need, growBy);
  uint8_t* p = data ? (uint8_t*)MKreallocI(data, (size_t)cap, 255) : nullptr;
  if (!p) {
    p = (uint8_t*)MKallocI((size_t)cap, 255);
    if (!p) return ostrel_code::kRtOutOfMemory;
    if (data) {
      if (totalSize) std::memcpy(p, data, (size_t)totalSize);
      MKfree(data);
    }
  }
  data = p;
  capacity = cap;
  return 0;
}

int64_t DSizedMemoryBlock::SetNewSize(int64_t size) {
  if (size < 0 || size > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  if (DResult r = Reserve(size); r < 0) return Fail(r);
  if (size > totalSize) std::memset(data + totalSize, 0, (size_t)(size - totalSize));
  totalSize = dataEnd = size;
  if (position > size) position = size;
  return DSIOResult(0, 0);
}

// Like SetNewSize(at + count), but the window itself is not cleared: the
// caller is about to write it, and clearing large output windows cost as
// much as inflating into them. Bytes between the old size and the window
// still read as zero.
int64_t DSizedMemoryBlock::GrowForWindow(int64_t at, uint32_t count) {
  int64_t size = at + count;
  if (size > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  if (DResult r = Reserve(size); r < 0) return Fail(r);
  if (at > totalSize) std::memset(data + totalSize, 0, (size_t)(at - totalSize));
  totalSize = dataEnd = size;
  return DSIOResult(0, 0);
}

int64_t DSizedMemoryBlock::Seek(int32_t origin, int64_t offset) {
  int64_t p;
  if (!dsio_internal::Resolve(*this, origin, offset, &p)) return Fail(ostrel_code::kRtInvalidArg);
  position = p;
  return p;
}

int64_t DSizedMemoryBlock::Read(void* buffer, uint32_t count) {
  int64_t avail = dataEnd > position ? dataEnd - position : 0;
  if ((int64_t)count > avail) return DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
  if (count) std::memcpy(buffer, data + position, count);
  position += count;
  return DSIOResult(0, count);
}

int64_t DSizedMemoryBlock::Write(const void* buffer, uint32_t count) {
  if (count == 0) return DSIOResult(0, 0);
  int64_t end = position + count;
  if (end > capacity) {
    // The source may be a window of this block, which growing moves.
    const uint8_t* src = (const uint8_t*)buffer;
    bool inside = data && src >= data && src < data + capacity;
    size_t at = inside ? (size_t)(src - data) : 0;
    if (DResult r = Reserve(end); r < 0) return Fail(r);
    if (inside) buffer = data + at;
  }
  if (position > totalSize) std::memset(data + totalSize, 0, (size_t)(position - totalSize));
  std::memmove(data + position, buffer, count);
  position = end;
  if (end > totalSize) totalSize = dataEnd = end;
  return DSIOResult(0, count);
}

const uint8_t* DSizedMemoryBlock::GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                                                int64_t* status) {
  int64_t at, st;
  const uint8_t* p = nullptr;
  if (!dsio_internal::Resolve(*this, origin, offset, &at)) {
    st = Fail(ostrel_code::kRtInvalidArg);
  } else {
    int64_t avail = dataEnd > at ? dataEnd - at : 0;
    if ((int64_t)count > avail) {
      st = DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
    } else {
      st = DSIOResult(0, count);
      // An empty block still answers a zero-byte window with a pointer.
      p = data ? data + at : reinterpret_cast<const uint8_t*>("");
    }
  }
  if (status) *status = st;
  return p;
}

uint8_t* DSizedMemoryBlock::GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                           int64_t* status) {
  int64_t at, st = 0;
  uint8_t* p = nullptr;
  if (!dsio_internal::Resolve(*this, origin, offset, &at)) {
    st = Fail(ostrel_code::kRtInvalidArg);
  } else if (at + count > totalSize && (st = GrowForWindow(at, count)) < 0) {
    // st holds the failure
  } else if (!data && (st = Fail(Reserve(1))) < 0) {
    // a zero-byte window of an empty block still gets a real pointer
  } else {
    st = DSIOResult(0, count);
    p = data + at;
  }
  if (status) *status = st;
  return p;
}

int64_t DSizedMemoryBlock::RandomRead(int64_t offset, void* buffer, uint32_t count) {
  int64_t st;
  const uint8_t* p = GetReadBuffer(dsioFromStart, offset, count, &st);
  if (!p) return st;
  if (count) std::memcpy(buffer, p, count);
  return DSIOResult(0, count);
}

int64_t DSizedMemoryBlock::CopyFrom(DSIO* src, int64_t offset, int64_t length) {
  if (src != this) return dsio_internal::CopyThroughWindows(this, src, offset, length);
  // From itself: one overlap-safe move once the block has its final size.
  if (offset < 0 || length < 0 || length > kMaxStreamSize) return Fail(ostrel_code::kRtInvalidArg);
  if (length > dataEnd - offset)
    return DSIOResult(ostrel_code::kNotEnoughData,
                      (uint32_t)(dataEnd > offset ? dataEnd - offset : 0));
  int64_t end = position + length;
  if (end > totalSize) {
    int64_t r = SetNewSize(end);
    if (r < 0) return r;
  }
  if (length) std::memmove(data + position, data + offset, (size_t)length);
  position = end;
  return DSIOResult(0, length > UINT32_MAX ? UINT32_MAX : (uint32_t)length);
}

int64_t DSizedMemoryBlock::Collapse() {
  if (data && capacity > totalSize) {
    if (totalSize == 0) {
      MKfree(data);
      data = nullptr;
      capacity = 0;
    } else if (uint8_t* p = (uint8_t*)MKreallocI(data, (size_t)totalSize, 255)) {
      data = p;
      capacity = totalSize;
    }
  }
  return DSIOResult(0, 0);
}

int64_t DSizedMemoryBlock::FreeTempBuffers() { return DSIOResult(0, 0); }

int64_t DSizedMemoryBlock::SetAvaibleSize(uint32_t) { return DSIOResult(0, 0); }

uint32_t DSizedMemoryBlock::GetAvaibleSize() {
  // Windows point into the block, so the whole block is the best window.
  int64_t w = totalSize < ostrel_limits::kMinWindow ? ostrel_limits::kMinWindow : totalSize;
  return (uint32_t)(w > ostrel_limits::kMaxWindow ? ostrel_limits::kMaxWindow : w);
}

int64_t DSizedMemoryBlock::Close() {
  if (data) MKfree(data);
  data = nullptr;
  capacity = 0;
  position = dataEnd = totalSize = 0;
  return DSIOResult(0, 0);
}

int32_t DSizedMemoryBlock::GetType() { return dsioMemory; }
