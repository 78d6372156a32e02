// Flate: zlib streams (a two-byte header, deflate data, a checksum).
//
// Both functions read [offset, offset + length) of `in` (cut short where its
// data ends) and append to `out` from its position, leaving the position at
// the end of what they wrote. `in` and `out` must be different streams.
// They return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "codec_library.h"
#include "platform/runtime/dsio.h"

namespace codec_code {
// InflateBuff's result for data without its deflate end: a success whose
// output may be partial (0x420F271D, "Not enough data in stream" as
// information).
constexpr DResult kInflateIncomplete =
    ostrel_code::AsInformational(ostrel_code::kNotEnoughDataInStream);
static_assert(kInflateIncomplete == (DResult)0x420F271D, "informational form of 0x820F271D");
}  // namespace codec_code

extern "C" {

// Inflates up to the end of the deflate data; bytes after it (the checksum,
// a line end before "endstream") are ignored, and the checksum is not
// verified. Data that ends before the final block (a writer that stopped
// after a flush) is no failure: every byte decoded is in `out` and the
// result is codec_code::kInflateIncomplete, informational. Damaged data
// fails with kCorruptData, the bytes decoded before the damage staying in
// `out`; data that ends inside the two header bytes fails with 0x820F271D.
// A header that is not zlib's fails with kCorruptData, one asking for a
// preset dictionary with 0x820F04B0.
OSTREL_API DResult InflateBuff(DSIO* out, DSIO* in, uint32_t length, int64_t offset);

// Deflates at compression level `level`: 0 (stored) to 9, or 10 to 12 for
// smaller output at a much higher cost when the input is in memory (9
// otherwise); -1 means 6. Other levels fail with 0x820F0001.
OSTREL_API DResult DeflateBuff(DSIO* out, DSIO* in, int32_t level, uint32_t length, int64_t offset);

}  // extern "C"
