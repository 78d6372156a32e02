// The filter chain of a stream: FilterType names one filter, DecodeParams
// holds one chain entry with that filter's parameters. A chain is a
// DVector<DecodeParams>, first entry = the filter undone first.
//
// The enumeration values and the record layout (a 32-bit type, then eight
// 32-bit words, pointers at native width) are part of the binary
// interface. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "platform/runtime/d_vector.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class DPDFObject;
class DPDFString;

enum FilterType : int32_t {
  ftNone = 0,  // no filter, or a name not recognised
  ftASCIIHex = 1,
  ftASCII85 = 2,
  ftLZW = 3,
  ftFlate = 4,
  ftRunLength = 5,
  ftCCITTFax = 6,
  ftJBIG2 = 7,
  ftDCT = 8,
  ftJPX = 9,
  ftCrypt = 10,
};

struct DecodeParams {
  FilterType type;
  union {
    // ftLZW and ftFlate. Defaults 1, 1, 8, 1, 1.
    struct {
      uint32_t Predictor;
      uint32_t Colors;
      uint32_t BitsPerComponent;
      uint32_t Columns;
      uint32_t EarlyChange;
    } flate;
    // ftCCITTFax; booleans are 0 or not. Defaults 0, false, false, 1728,
    // 0, true, false, 0.
    struct {
      int32_t K;
      int32_t EndOfLine;
      int32_t EncodedByteAlign;
      uint32_t Columns;
      uint32_t Rows;
      int32_t EndOfBlock;
      int32_t BlackIs1;
      uint32_t DamagedRowsBeforeError;
    } ccitt;
    // ftJBIG2: the object holding the global segments; not owned (the
    // document owns it). Null: none.
    struct {
      DPDFObject* JBIG2Globals;
    } jbig2;
    // ftDCT: -1 when the dictionary gives none.
    struct {
      int32_t ColorTransform;
    } dct;
    // ftCrypt: the crypt filter's name, owned by the entry (every chain
    // owns its own copies). Null: no name given.
    struct {
      DPDFString* Name;
    } crypt;
    uint32_t words[8];
  };
};

// The entry a filter gets when no parameter is given (the one routine for
// the reader and the encoders): type t with its defaults, every other word 0.
OSTREL_API void SetDefaultDecodeParams(DecodeParams& e, FilterType t);

// True for the filters that have parameters in DecodeParms.
constexpr bool FilterHasParams(FilterType t) {
  return t == ftLZW || t == ftFlate || t == ftCCITTFax || t == ftJBIG2 || t == ftDCT ||
         t == ftCrypt;
}

// Appends copies of src's entries to dst, copying Crypt names. All or
// nothing: on failure (kOutOfMemory) dst is as it was.
OSTREL_API DResult AppendDecodeParams(DVector<DecodeParams>& dst, const DVector<DecodeParams>& src);

// Frees the Crypt names of the chain's entries and empties it.
OSTREL_API void FreeDecodeParams(DVector<DecodeParams>& chain);
