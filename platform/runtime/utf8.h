// Conversion between UTF-8 bytes and UTF-16 code units (native order).
//
// Both directions take a length and never read past it, never write more
// than capacity units or bytes, and never split a character: when the next
// one does not fit, conversion stops there. With a null output they return
// the size a full conversion needs; otherwise the number written.
//
// Invalid input becomes U+FFFD: each maximal ill-formed subsequence of
// UTF-8 (overlong forms, encoded surrogates, values above U+10FFFF,
// truncated sequences, stray continuation bytes) gives one U+FFFD, and so
// does each unpaired surrogate of UTF-16. A byte-order mark is an ordinary
// character (U+FEFF) in both directions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ostrel_api.h"

OSTREL_API uint32_t UTF8toUnicode(const void* bytes, uint32_t length, char16_t* out,
                                  uint32_t capacity);
OSTREL_API uint32_t UTF8toUnicode(const void* bytes, uint32_t length, uint16_t* out,
                                  uint32_t capacity);
inline uint32_t UTF8toUnicode(const void* bytes, uint32_t length, std::nullptr_t, uint32_t = 0) {
  return UTF8toUnicode(bytes, length, (char16_t*)nullptr, 0);
}

// The result saturates below 2^32: input that would need more bytes is
// converted up to that point.
OSTREL_API uint32_t Unicode2UTF8(const char16_t* units, uint32_t count, char* out,
                                 uint32_t capacity);
OSTREL_API uint32_t Unicode2UTF8(const uint16_t* units, uint32_t count, char* out,
                                 uint32_t capacity);
