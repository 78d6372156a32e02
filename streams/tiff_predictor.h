// TIFF predictor 2 (horizontal differencing): undoing one row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/ostrel_api.h"

// out[j] = in[j] for the first bpp bytes, then in[j] + out[j - bpp]
// modulo 256: the byte-wise sum at a distance of one pixel, which is the
// per-component sum for 8-bit components. bpp at least 1; out may equal in.
OSTREL_API void TiffUndoRow(const uint8_t* in, uint8_t* out, size_t n, size_t bpp);

// The per-component sum: each of the first `samples` components of
// bitsPerComponent bits (1, 2, 4, 8 or 16; 16-bit ones high byte first)
// is added to the one a pixel (colors components) to its left, modulo
// 2^bitsPerComponent. Bits after them (row padding, or half a 16-bit
// sample at the end of data cut short) are copied. Other component sizes
// are summed as bytes at a distance of one pixel's whole bytes, as
// TiffUndoRow. colors at least 1; out may equal in.
OSTREL_API void TiffUndoComponents(const uint8_t* in, uint8_t* out, size_t n, uint32_t colors,
                                   uint32_t bitsPerComponent, uint64_t samples);
