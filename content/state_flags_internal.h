// The 16-bit flag word that begins each part of a graphics state. Flag n
// is bit n mod 8 of byte n div 8; numbers past 15 address nothing and are
// ignored rather than touching the fields that follow the word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/mk_memory.h"

namespace content_internal {

constexpr uint32_t kFlagBits = 16;

inline uint8_t* FlagByte(uint16_t& w, uint32_t n) { return reinterpret_cast<uint8_t*>(&w) + n / 8; }

inline void SetFlag(uint16_t& w, uint32_t n) {
  if (n < kFlagBits) *FlagByte(w, n) |= (uint8_t)(1u << (n % 8));
}

inline void ClearFlag(uint16_t& w, uint32_t n) {
  if (n < kFlagBits) *FlagByte(w, n) &= (uint8_t) ~(1u << (n % 8));
}

inline int IsFlagSet(uint16_t w, uint32_t n) {
  return n < kFlagBits && (*FlagByte(w, n) >> (n % 8) & 1u) ? 1 : 0;
}

// -1, 0 or 1 by the first differing byte taken as unsigned.
inline int32_t CompareBytes(const void* a, const void* b, size_t n) {
  int r = mki_CompareMemory(a, b, n);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Compares one field byte-wise and returns from the caller on a difference.
// Fields are compared one by one so that padding between them takes no part.
#define OSTREL_COMPARE_FIELD(x, y)                                                     \
  do {                                                                                 \
    static_assert(sizeof(x) == sizeof(y));                                             \
    if (int32_t r_ = content_internal::CompareBytes(&(x), &(y), sizeof(x))) return r_; \
  } while (0)

}  // namespace content_internal
