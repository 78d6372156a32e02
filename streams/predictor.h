// The predictor stage that follows LZW and Flate: Predictor 1 copies, 2
// undoes the TIFF predictor (component by component), 10 to 15 the PNG
// filters (each row's tag byte decides; the value only selects PNG).
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"
#include "streams/decode_params.h"

// Reads length bytes of in from offset and appends the undone rows at out's
// position, leaving the position after them; in and out must differ. The
// work goes piece by piece through read and write windows with one row of
// scratch memory, so neither stream is loaded whole. p: an LZW or Flate
// entry (its flate fields are used).
// kBadArgument: a null stream or entry. kInfoTagNotSet (0x820F2711): a
// Predictor other than 1, 2, 10-15. kBufferTooSmall (0x820F2712): data
// that ends inside a row, or shorter than one row. kWrongDecodeParams: a
// TIFF row of 0 bytes, or a row above kMaxPredictorRow. kOutOfMemory, and
// DSIO failures as they come. On failure, rows written before it stay in
// out.
OSTREL_API DResult PredictorDecode(DSIO* in, DSIO* out, int64_t length, int64_t offset,
                                   const DecodeParams* p);

// As PredictorDecode, for data known to be cut short (a Flate stream
// without its end): a trailing partial row, or data shorter than one row,
// is undone as far as its bytes go instead of failing, so nothing decoded
// is dropped.
OSTREL_API DResult PredictorDecodePartial(DSIO* in, DSIO* out, int64_t length, int64_t offset,
                                          const DecodeParams* p);
