// DVector: the growable vector of pointers (or other trivially copyable
// cells) behind every container of the library.
//
// Field order is part of the binary interface: start of storage, end of
// capacity, end of used storage, growth step, element count.
//
// Growth when n slots are needed and the capacity is smaller:
//  - step g > 0: n rounded up to a multiple of g;
//  - g <= 0, s = -g: 4s while the count is below 4s, else count + count/s;
//    if that is still below n, n rounded up to a multiple of 4.
// Storage moves with MKreallocI(flags 0), falling back to MKallocI(255),
// copy and free. A failed growth leaves the vector unchanged. Removing
// elements never shrinks the capacity.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "mk_memory.h"
#include "result_codes.h"

template <typename T>
class DVector {
  static_assert(std::is_trivially_copyable_v<T>, "DVector holds plain cells");

 public:
  T* start = nullptr;
  T* capacityEnd = nullptr;
  T* usedEnd = nullptr;
  int32_t growBy = -2;
  uint32_t count = 0;

  DVector() = default;
  explicit DVector(int32_t growth) : growBy(growth) {}
  DVector(const DVector&) = delete;
  DVector& operator=(const DVector&) = delete;
  ~DVector() { Free(); }

  uint32_t GetCount() const { return count; }
  uint32_t GetCapacity() const { return (uint32_t)(capacityEnd - start); }
  T& operator[](uint32_t i) { return start[i]; }
  const T& operator[](uint32_t i) const { return start[i]; }
  T* begin() { return start; }
  T* end() { return usedEnd; }
  const T* begin() const { return start; }
  const T* end() const { return usedEnd; }

  // Makes room for n elements in all (not n more).
  DResult Reserve(uint64_t n) {
    if (n <= GetCapacity()) return 0;
    if (n > kMaxElements) return ostrel_code::kOutOfMemory;
    uint64_t cap;
    if (growBy > 0) {
      cap = (n + (uint64_t)growBy - 1) / (uint64_t)growBy * (uint64_t)growBy;
    } else {
      uint64_t s = growBy == 0 ? 1 : (uint64_t)(-(int64_t)growBy);
      cap = count < 4 * s ? 4 * s : (uint64_t)count + count / s;
      if (cap < n) cap = (n + 3) / 4 * 4;
    }
    if (cap > kMaxElements) cap = n;
    return Reallocate((uint32_t)cap);
  }

  // Inserts v before index; an index at or beyond the count appends.
  DResult InsertAt(uint32_t index, T v) {
    if (DResult r = Reserve((uint64_t)count + 1); r < 0) return r;
    if (index > count) index = count;
    mki_MoveMemory(start + index + 1, start + index, (size_t)(count - index) * sizeof(T));
    start[index] = v;
    ++count;
    ++usedEnd;
    return 0;
  }
  DResult Append(T v) { return InsertAt(count, v); }

  // Opens a gap of n uninitialised cells at index (the caller fills them).
  DResult InsertGap(uint32_t index, uint32_t n) {
    if (DResult r = Reserve((uint64_t)count + n); r < 0) return r;
    if (index > count) index = count;
    mki_MoveMemory(start + index + n, start + index, (size_t)(count - index) * sizeof(T));
    count += n;
    usedEnd += n;
    return 0;
  }

  // Removes the cell at index (nothing is destroyed); out of range: ignored.
  void RemoveAt(uint32_t index) {
    if (index >= count) return;
    mki_MoveMemory(start + index, start + index + 1, (size_t)(count - index - 1) * sizeof(T));
    --count;
    --usedEnd;
  }

  // Forgets every cell, keeping the capacity.
  void Clear() {
    count = 0;
    usedEnd = start;
  }

  // Gives back the capacity beyond the count (only when asked: removing
  // never shrinks). For containers that are complete, such as parsed ones.
  void ShrinkToFit() {
    if (capacityEnd == usedEnd) return;
    if (count == 0) {
      Free();
      return;
    }
    // A fresh block: allocators may keep a shrunk block where it is. Out of
    // memory keeps the storage as it was.
    if (T* p = (T*)MKallocI((size_t)count * sizeof(T), 255)) {
      mki_CopyMemory(p, start, (size_t)count * sizeof(T));
      MKfree(start);
      start = p;
      capacityEnd = usedEnd = p + count;
    }
  }

  // Frees the storage.
  void Free() {
    if (start) MKfree(start);
    start = capacityEnd = usedEnd = nullptr;
    count = 0;
  }

 private:
  static constexpr uint64_t kMaxElements = (uint64_t)UINT32_MAX / sizeof(T);

  DResult Reallocate(uint32_t cap) {
    size_t bytes = (size_t)cap * sizeof(T);
    T* p = start ? (T*)MKreallocI(start, bytes, 0) : nullptr;
    if (!p) {
      p = (T*)MKallocI(bytes, 255);
      if (!p) return ostrel_code::kOutOfMemory;
      if (start) {
        if (count) mki_CopyMemory(p, start, (size_t)count * sizeof(T));
        MKfree(start);
      }
    }
    start = p;
    capacityEnd = p + cap;
    usedEnd = p + count;
    return 0;
  }
};
