// ASCIIHex: bytes as pairs of hexadecimal digits.
//
// Both functions read [offset, offset + length) of `in` (cut short where its
// data ends) and append to `out` from its position, leaving the position at
// the end of what they wrote. `in` and `out` must be different streams.
// They return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// Digits of either case; white space is skipped; ">" or the end of the range
// ends the data, and a last odd digit counts as if followed by 0. Any other
// character fails with kCorruptData, keeping the bytes decoded before it.
OSTREL_API DResult ASCIIHEXDecode(DSIO* out, DSIO* in, uint32_t length, int64_t offset);

// Two upper-case digits per byte in lines of 64 digits, then ">". A negative
// length fails with 0x820F0001.
OSTREL_API DResult asciihex_encode(DSIO* out, DSIO* in, int32_t length, int64_t offset);

}  // extern "C"
