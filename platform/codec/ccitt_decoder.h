// Fax decoding (ITU-T T.4 one- and two-dimensional, T.6) of PDF's
// CCITTFaxDecode filter.
#pragma once

#include <cstdint>

#include "codec_library.h"
#include "platform/runtime/dsio.h"

namespace codec_limit {

// Widest row we decode or encode: 54 inches at 1200 dpi, beyond any
// scanner page; the two line buffers of the codec cost 8 bytes a column.
constexpr uint32_t kCCITTMaxColumns = 65536;

}  // namespace codec_limit

extern "C" {

// Decodes `inputLength` bytes of `input` from `inputOffset` and appends the
// image at `output`'s position, leaving the position after it: rows of
// (Columns + 7) / 8 bytes, first pixel in the high bit, bits past Columns
// in a row's last byte white. Black pixels are 1 bits when BlackIs1 is
// non-zero, else 0 bits. Booleans are 0 or non-zero.
//
// K < 0: two-dimensional (T.6, Group 4); K = 0: one-dimensional (Group 3);
// K > 0: Group 3 with each row tagged one- or two-dimensional by the bit
// that follows its EOL (or that starts it, without EOLs).
// EncodedByteAlign: rows start on a byte boundary, except a row that
// follows an EOL (encoders put the fill bits before the EOL). Without
// EndOfLine the bits after a row are skipped to the boundary before EOLs
// are looked for; an end mark right after the last row is still found when
// no row can be read at the boundary.
// EndOfLine: EOLs are expected; they are accepted wherever a row may start
// whatever the flag says.
//
// Decoding ends at whichever comes first:
// - Rows rows, when Rows > 0. Rows is honoured even when EndOfBlock is set:
//   anything past the rows the dictionary promises is not part of the image.
// - an end-of-block mark: two EOLs in a row (T.6 EOFB, the start of T.4's
//   RTC), recognised whatever EndOfBlock says.
// - the end of the data. A row that the data ends inside is dropped.
// It succeeds unless Rows > 0 and the data ends (without a mark) before
// Rows rows: then 0x820F271D, as for any stream cut short.
// Other failures:
// - kBadArgument: null or identical streams, a negative offset or length.
// - kWrongDecodeParams (0x820F27B2): Columns 0 or above kCCITTMaxColumns.
// - kCorruptData: a code that is none of T.4's (uncompressed-mode
//   extensions included), a row that overruns Columns or goes backwards,
//   an EOL inside a row. Wrong parameters are the usual cause.
// - kOutputTooLarge: more than kMaxDecodedBytes of output.
// - kOutOfMemory; a failing read or write of the streams gives its status.
// On a failure the complete rows decoded before it stay in `output`, as
// readers show them.
OSTREL_API DResult Decompress_CCITT_2(DSIO* output, DSIO* input, int64_t inputOffset,
                                      int64_t inputLength, int32_t K, int32_t EndOfLine,
                                      int32_t EncodedByteAlign, uint32_t Columns, uint32_t Rows,
                                      int32_t EndOfBlock, int32_t BlackIs1);

}  // extern "C"
