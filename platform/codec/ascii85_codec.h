// ASCII85: four bytes as five characters of base 85 ("!" to "u"), "z" for
// four zero bytes, "~>" at the end.
//
// Both functions read [offset, offset + length) of `in` (cut short where its
// data ends) and append to `out` from its position, leaving the position at
// the end of what they wrote. `in` and `out` must be different streams.
// They return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// White space is skipped; "~" or the end of the range ends the data, and a
// final group of 2 to 4 characters gives 1 to 3 bytes. A character outside
// the alphabet, "z" inside a group, a group above 2^32 - 1 or a final group
// of one character fails with kCorruptData, keeping the bytes before it.
OSTREL_API DResult ASCII85Decode(DSIO* out, DSIO* in, uint32_t length, int64_t offset);

// Lines of 75 characters, "z" for zero groups, then "~>". A negative length
// fails with 0x820F0001.
OSTREL_API DResult ascii85_encode(DSIO* out, DSIO* in, int32_t length, int64_t offset);

}  // extern "C"
