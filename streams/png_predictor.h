// PNG row filters (predictors 10 to 15): undoing one row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/ostrel_api.h"

// Undoes one row filtered with `tag`: in holds the n filtered bytes (the
// tag byte not included), prev the row above as undone (zeros for the
// first row), out receives the row. bpp: bytes per pixel, at least 1.
// Tags: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth; any other tag is None.
// out must not overlap in or prev.
OSTREL_API void PngUnfilterRow(uint8_t tag, const uint8_t* in, const uint8_t* prev, uint8_t* out,
                               size_t n, size_t bpp);
