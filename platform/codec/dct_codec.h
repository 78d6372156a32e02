// DCT: baseline, extended and progressive JPEG with 8-bit samples.
//
// The decoder reads the JPEG that starts at `offset` of `in` up to its end
// (or the end of the stream's data) and appends rows of interleaved 8-bit
// samples to `out` from its position, leaving the position at the end of
// what it wrote. `in` and `out` must be different streams. All functions
// return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "jpeg_color_space.h"
#include "platform/runtime/dsio.h"

extern "C" {

// Reads the header up to the first scan. Each output may be null. The
// colour space is the one the data declares (an Adobe marker's transform,
// else the usual reading of the component count and identifiers).
// 12-bit and lossless JPEGs fail with 0x820F04B0.
OSTREL_API DResult DCT_GetStreamInfo(DSIO* in, int64_t offset, uint32_t* width, uint32_t* height,
                                     uint32_t* components, uint32_t* bitsPerComponent,
                                     JPEG_COLOR_SPACE* colorSpace);

// Decodes to `colorSpace`: jcsUnknown for the samples as stored, otherwise a
// space the data can be turned into (itself; RGB or gray from YCbCr, RGB or
// gray; CMYK from YCCK); other requests fail with 0x820F04B0. CMYK samples
// are given as stored: Adobe's inverted CMYK stays inverted, as PDF files
// that hold it say with their Decode arrays.
// Data that ends (or breaks off at a marker) before the last row fails with
// 0x820F271D, keeping the rows decoded so far; a progressive JPEG then
// keeps every row, made from the scans that arrived. An image above
// kMaxDecodedBytes or needing more than kMaxImageWorkBytes of working
// memory fails with kOutputTooLarge; broken data with kCorruptData.
OSTREL_API DResult DCT_DecodeImage(DSIO* out, DSIO* in, int64_t offset,
                                   JPEG_COLOR_SPACE colorSpace);

// Encodes width x height pixels of `components` interleaved 8-bit samples
// (1 gray, 3 RGB stored as YCbCr, 4 CMYK stored as is), read from `in` at
// its position, at `quality` 1 to 100 (0: 75). components 0 takes the count
// from the bytes the stream holds after its position. Sizes of 0 or above
// 65500, or a count other than 1, 3 or 4, fail with 0x820F0001; input
// shorter than the image with 0x820F271D.
OSTREL_API DResult DCT_Encode(DSIO* out, DSIO* in, uint32_t width, uint32_t height,
                              uint8_t components, uint8_t quality);

}  // extern "C"
