// JBIG2: the embedded streams of PDF (no file header, one page), decoded by
// jbig2dec when the library is built with OSTREL_WITH_JBIG2.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// Decodes the page in [offset, offset + length) of `in`, with the global
// segments in [globalsOffset, globalsOffset + globalsLength) of `globals`
// (null or a length of 0: none; `globals` may be `in`), and appends it to
// `out` from its position as rows of (width + 7) / 8 bytes, most significant
// bit first, 1 for white and 0 for black as PDF's DeviceGray reads them.
// The position is left at the end of what was written; `out` must differ
// from both inputs. width and height (each may be null) receive the page
// size; `reserved` must be 0.
// Returns 0; 0x820F271D when a segment is cut off by the end of the data
// (after writing the page made from what arrived); kCorruptData when the
// data holds no decodable page,
// kOutputTooLarge past kMaxImageWorkBytes of working memory, 0x820F04B0 in
// a library built without JBIG2, or a DSIO failure.
OSTREL_API DResult JBIG2Decode(DSIO* out, DSIO* in, int64_t offset, int64_t length, DSIO* globals,
                               int64_t globalsOffset, int64_t globalsLength, uint32_t* width,
                               uint32_t* height, int32_t reserved);

}  // extern "C"
