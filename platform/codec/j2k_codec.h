// JPX: JPEG 2000 codestreams and JP2 files, decoded from and encoded to
// DSIO memory (no temporary files).
//
// The decoders read the data that starts at `offset` of `in` up to the end
// of the stream's data and append rows of interleaved samples to `out` from
// its position, leaving the position at the end of what they wrote. `in`
// and `out` must be different streams. All functions return 0, or a
// negative code that callers pass up unchanged.
//
// Samples are 8 bits when every component has at most 8, else 16 bits,
// high byte first (as in PDF image data); components of other depths are
// scaled to that range, signed ones moved to unsigned, subsampled ones
// repeated to full size. Alpha channels (as a JP2 channel definition names
// them) are left out; a palette is applied; sYCC is turned into RGB.
#pragma once

#include <cstdint>

#include "jpeg_color_space.h"
#include "platform/runtime/dsio.h"

extern "C" {

// What J2K_Decode will deliver: image size, component count, bits per
// sample (8 or 16) and colour space (from the JP2 header; otherwise gray,
// RGB or CMYK by the component count). Each output may be null.
OSTREL_API DResult J2K_GetStreamInfo(DSIO* in, int64_t offset, uint32_t* width, uint32_t* height,
                                     uint32_t* components, uint32_t* bitsPerComponent,
                                     JPEG_COLOR_SPACE* colorSpace);

// Decodes the image; width, height and component count are reported
// through the outputs, each of which may be null. Data that ends early
// fails with 0x820F271D, broken data with kCorruptData, with nothing
// written (the image is decoded whole before its first row is out); an image
// above kMaxDecodedBytes or kMaxImageWorkBytes with kOutputTooLarge; more
// than 32 colour components with 0x820F04B0.
OSTREL_API DResult J2K_Decode(DSIO* out, DSIO* in, uint32_t* width, uint32_t* height,
                              uint8_t* components, int64_t offset);

// Encodes width x height pixels of `components` interleaved 8-bit samples
// (1 gray, 3 RGB with the colour transform, 4 CMYK), read from `in` at its
// position, as a JP2 file. ratio 0 is lossless; otherwise the target
// compression ratio ratio:1 with the irreversible wavelet. components 0
// takes the count from the bytes the stream holds after its position. Sizes
// of 0 or a count other than 1, 3 or 4 fail with 0x820F0001; input shorter
// than the image with 0x820F271D.
OSTREL_API DResult J2K_Encode(DSIO* out, DSIO* in, uint32_t width, uint32_t height,
                              uint8_t components, uint8_t ratio);

}  // extern "C"
