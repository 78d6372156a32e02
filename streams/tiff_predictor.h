// TIFF predictor 2 (horizontal differencing): undoing one row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/ostrel_api.h"

// out[j] = in[j] for the first bpp bytes, then in[j] + out[j - bpp]
// modulo 256: the byte-wise sum at a distance of one pixel, whatever the
// bits per component (16-bit and sub-byte samples are summed as bytes).
// bpp at least 1; out may equal in.
OSTREL_API void TiffUndoRow(const uint8_t* in, uint8_t* out, size_t n, size_t bpp);
