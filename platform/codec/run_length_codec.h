// RunLength: a length byte L then L + 1 literal bytes (L below 128), or one
// byte repeated 257 - L times (L above 128); 128 ends the data.
//
// Both functions read [offset, offset + length) of `in` (cut short where its
// data ends) and append to `out` from its position, leaving the position at
// the end of what they wrote. `in` and `out` must be different streams.
// They return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// The end of the range ends the data as 128 does. A run cut off by the end
// of the range fails with 0x820F271D, keeping the bytes before it.
OSTREL_API DResult rle_decode(DSIO* out, DSIO* in, uint32_t length, int64_t offset);

// Runs of three or more equal bytes as repeats, the rest as literals of up
// to 128 bytes, then 128.
OSTREL_API DResult rle_encode(DSIO* out, DSIO* in, uint32_t length, int64_t offset);

}  // extern "C"
