// Flate: zlib streams (a two-byte header, deflate data, a checksum).
//
// Both functions read [offset, offset + length) of `in` (cut short where its
// data ends) and append to `out` from its position, leaving the position at
// the end of what they wrote. `in` and `out` must be different streams.
// They return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// Inflates up to the end of the deflate data; bytes after it (the checksum,
// a line end before "endstream") are ignored, and the checksum is not
// verified. Data that ends early fails with 0x820F271D and damaged data with
// kCorruptData; either way the bytes decoded before the damage stay in
// `out`. A header that is not zlib's fails with kCorruptData, one asking for
// a preset dictionary with 0x820F04B0.
OSTREL_API DResult InflateBuff(DSIO* out, DSIO* in, uint32_t length, int64_t offset);

// Deflates at compression level `level`: 0 (stored) to 9, or 10 to 12 for
// smaller output at a much higher cost when the input is in memory (9
// otherwise); -1 means 6. Other levels fail with 0x820F0001.
OSTREL_API DResult DeflateBuff(DSIO* out, DSIO* in, int32_t level, uint32_t length,
                               int64_t offset);

}  // extern "C"
