// Fax encoding (ITU-T T.4 one- and two-dimensional, T.6), the inverse of
// Decompress_CCITT_2.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// Encodes a bilevel image read from `input`'s position and appends the
// code at `output`'s position, leaving the position after it. The image is
// `width` (Columns) by `height` (Rows) pixels in rows of (width + 7) / 8
// bytes, first pixel in the high bit, 0 bits black and 1 bits white (what
// the decoder gives back with BlackIs1 false); bits past the width are
// ignored. A height of 0 takes every row up to the input's end of data.
// The input's position is not moved.
//
// K < 0: T.6 (Group 4); K = 0: T.4 one-dimensional; K > 0: T.4 with every
// K-th row one-dimensional (starting with the first) and each row tagged.
// EndOfLine: an EOL before every row. EncodedByteAlign: rows start on a
// byte boundary, or, where an EOL precedes them, the EOL ends on one (fill
// bits go before EOLs). EndOfBlock: the code ends with EOFB (K < 0) or
// RTC (K >= 0), aligned like a row. The last byte is padded with 0 bits.
//
// Failures: kBadArgument for null or identical streams, a width of 0 or above
// kCCITTMaxColumns; kBufferTooSmall (0x820F2712) when the input does not
// hold `height` whole rows (height 0: when its data ends inside a row);
// kOutOfMemory; a failing read or write gives the stream's status.
OSTREL_API DResult Compress_CCITT(DSIO* output, DSIO* input, uint32_t width, uint32_t height,
                                  int32_t K, int32_t EndOfLine, int32_t EncodedByteAlign,
                                  int32_t EndOfBlock);

}  // extern "C"
