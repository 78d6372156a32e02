#include "d_sized_memory_block.h"

#include <cstring>

namespace {

constexpr int64_t kMaxWindow = int64_t(1) << 30;
// Largest block we agree to hold: sizes come from files, so cap them well
// below what would overflow size_t arithmetic.
constexpr int64_t kMaxBlock = int64_t(1) << 46;

int64_t Fail(DResult status) { return DSIOResult(status, 0); }

}  // namespace

DSizedMemoryBlock::DSizedMemoryBlock() = default;

DSizedMemoryBlock::~DSizedMemoryBlock() { Close(); }

DResult DSizedMemoryBlock::Create(int64_t size, int32_t growth) {
  Close();
  growBy = growth;
  if (size < 0 || size > kMaxBlock) return ostrel_code::kRtInvalidArg;
  int64_t r = SetNewSize(size);
  return r < 0 ? DSIOStatus(r) : 0;
}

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
  return c > kMaxBlock ? need : c;
}

}  // namespace

int64_t DSizedMemoryBlock::SetNewSize(int64_t size) {
  if (size < 0 || size > kMaxBlock) return Fail(ostrel_code::kRtInvalidArg);
  if (size > capacity) {
    int64_t cap = capacity == 0 && growBy <= 0 ? size : GrownCapacity(capacity, size, growBy);
    if (cap == 0) cap = 1;
    uint8_t* p = (uint8_t*)(data ? MKreallocI(data, (size_t)cap, 255) : MKallocI((size_t)cap, 255));
    if (!p && data) {
      p = (uint8_t*)MKallocI((size_t)cap, 255);
      if (p) {
        std::memcpy(p, data, (size_t)totalSize);
        MKfree(data);
      }
    }
    if (!p) return Fail(ostrel_code::kRtOutOfMemory);
    data = p;
    capacity = cap;
  }
  if (size > totalSize) std::memset(data + totalSize, 0, (size_t)(size - totalSize));
  totalSize = dataEnd = size;
  if (position > size) position = size;
  return DSIOResult(0, 0);
}

int64_t DSizedMemoryBlock::Seek(int32_t origin, int64_t offset) {
  int64_t base = origin == dsioFromCurrent ? position : origin == dsioFromEnd ? totalSize : 0;
  int64_t p = base + offset;
  if (p < 0 || p > kMaxBlock) return Fail(ostrel_code::kRtInvalidArg);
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
  if (end > totalSize) {
    int64_t r = SetNewSize(end);
    if (r < 0) return r;
  }
  std::memmove(data + position, buffer, count);
  position = end;
  return DSIOResult(0, count);
}

const uint8_t* DSizedMemoryBlock::GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                                                int64_t* status) {
  int64_t at = origin == dsioFromCurrent ? position + offset : offset;
  int64_t avail = at >= 0 && dataEnd > at ? dataEnd - at : 0;
  if (at < 0 || (int64_t)count > avail) {
    if (status) *status = DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
    return nullptr;
  }
  if (status) *status = DSIOResult(0, count);
  return data ? data + at : reinterpret_cast<const uint8_t*>("");
}

uint8_t* DSizedMemoryBlock::GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                           int64_t* status) {
  int64_t at = origin == dsioFromCurrent ? position + offset : offset;
  if (at < 0 || at > kMaxBlock) {
    if (status) *status = Fail(ostrel_code::kRtInvalidArg);
    return nullptr;
  }
  if (at + count > totalSize) {
    int64_t r = SetNewSize(at + count);
    if (r < 0) {
      if (status) *status = r;
      return nullptr;
    }
  }
  if (status) *status = DSIOResult(0, count);
  if (!data) {
    int64_t r = SetNewSize(totalSize);  // guarantees a buffer for empty windows
    (void)r;
    static uint8_t empty;
    return &empty;
  }
  return data + at;
}

int64_t DSizedMemoryBlock::RandomRead(int64_t offset, void* buffer, uint32_t count) {
  int64_t st;
  const uint8_t* p = GetReadBuffer(dsioFromStart, offset, count, &st);
  if (!p) return st;
  if (count) std::memcpy(buffer, p, count);
  return DSIOResult(0, count);
}

int64_t DSizedMemoryBlock::CopyFrom(DSIO* src, int64_t offset, int64_t length) {
  if (!src || offset < 0 || length < 0) return Fail(ostrel_code::kRtInvalidArg);
  int64_t done = 0;
  while (done < length) {
    uint32_t piece = src->GetAvaibleSize();
    if (piece == 0) piece = 1u << 16;
    if ((int64_t)piece > length - done) piece = (uint32_t)(length - done);
    int64_t st;
    const uint8_t* p = src->GetReadBuffer(dsioFromStart, offset + done, piece, &st);
    if (!p) {
      if (DSIOStatus(st) == ostrel_code::kNotEnoughData && DSIOCount(st) > 0) {
        piece = DSIOCount(st);
        p = src->GetReadBuffer(dsioFromStart, offset + done, piece, &st);
      }
      if (!p) return st;
    }
    int64_t w = Write(p, piece);
    if (w < 0) return w;
    done += piece;
  }
  return DSIOResult(0, (uint32_t)(length > UINT32_MAX ? UINT32_MAX : length));
}

int64_t DSizedMemoryBlock::Collapse() {
  if (data && capacity > totalSize && totalSize > 0) {
    uint8_t* p = (uint8_t*)MKreallocI(data, (size_t)totalSize, 255);
    if (p) {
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
  int64_t w = totalSize < 4096 ? 4096 : totalSize;
  return (uint32_t)(w > kMaxWindow ? kMaxWindow : w);
}

int64_t DSizedMemoryBlock::Close() {
  if (data) MKfree(data);
  data = nullptr;
  capacity = 0;
  position = dataEnd = totalSize = 0;
  return DSIOResult(0, 0);
}

int32_t DSizedMemoryBlock::GetType() { return dsioMemory; }
