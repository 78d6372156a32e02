// LZW as PDF uses it: codes of 9 to 12 bits, most significant bit first;
// 256 clears the table, 257 ends the data, new entries from 258.
//
// Both functions read [offset, offset + length) of `in` (cut short where its
// data ends) and append to `out` from its position, leaving the position at
// the end of what they wrote. `in` and `out` must be different streams.
// They return 0, or a negative code that callers pass up unchanged.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

extern "C" {

// earlyChange 1 widens codes one entry early (the usual form), 0 at the
// entry that needs the wider code; above 1 fails with 0x820F27B2. The end of
// the range ends the data as 257 does. A full table without a clear keeps
// its entries. A code the table does not hold yet fails with kCorruptData,
// keeping the bytes decoded before it.
OSTREL_API DResult LZWDecode(DSIO* out, DSIO* in, int64_t offset, int64_t length,
                             uint32_t earlyChange);

// Encodes with earlyChange 1, starting with a clear and clearing again when
// the table is full; ends with 257. A negative length fails with 0x820F0001.
OSTREL_API DResult LZWEncode(DSIO* out, DSIO* in, int32_t length, int64_t offset);

// As LZWEncode, with the codes widened where a decoder with this
// earlyChange (0 or 1) widens them; above 1 fails with 0x820F27B2.
OSTREL_API DResult LZWEncodeEarlyChange(DSIO* out, DSIO* in, int32_t length, int64_t offset,
                                        uint32_t earlyChange);

}  // extern "C"
