// DPDFStream: reading and converting the entries of the working chain.
#include "streams/dpdf_stream.h"

namespace {

// Works only while the enum keeps the convertible filters contiguous between these two values. A
// value added in between would pass here, reach a default branch below and return 0 with nothing
// copied.
bool InConvertibleRange(FilterType t) { return t >= ftASCIIHex && t <= ftJPX; }

// For these types both conversions return 0 and leave the target's parameter fields as they were.
bool WithoutParams(FilterType t) {
  return t == ftASCIIHex || t == ftASCII85 || t == ftRunLength || t == ftJPX;
}

}  // namespace

// Counts the filters still to be undone: decoding removes entries from the front, so the number
// falls as steps complete.
DResult DPDFStream::GetFiltersCount(uint32_t& count) const {
  count = workingChain.count;
  return 0;
}

// Index 0 is the filter undone first; with two entries, 0 and 1 are valid and 2 gives
// kInvalidFilterIndex. The type is set before the conversion, so the caller has it even when the
// conversion fails.
DResult DPDFStream::GetFilterParameters(uint32_t index, FilterType& type,
                                        _tag_Ostp_FilterParam* out) const {
  if (index >= workingChain.count) return ostrel_code::kInvalidFilterIndex;
  type = workingChain[index].type;
  return _LoadFromDecodePAramToFilterParam(workingChain[index], out);
}

// Fills just the fields of the entry's own filter. The others keep their earlier values, so a
// caller that reuses the struct must reset it.
DResult DPDFStream::_LoadFromDecodePAramToFilterParam(const DecodeParams& e,
                                                      _tag_Ostp_FilterParam* p) {
  if (!p) return ostrel_code::kBadArgument;
  if (!InConvertibleRange(e.type)) return ostrel_code::kDocNotRead;
  if (WithoutParams(e.type)) return 0;
  switch (e.type) {
    case ftLZW:
    case ftFlate:
      p->Predictor = e.flate.Predictor;
      p->Colors = e.flate.Colors;
      p->BitsPerComponent = e.flate.BitsPerComponent;
      p->Columns = e.flate.Columns;
      p->EarlyChange = e.flate.EarlyChange;
      break;
    case ftCCITTFax:
      p->K = e.ccitt.K;
      p->EndOfLine = e.ccitt.EndOfLine;
      p->EncodedByteAlign = e.ccitt.EncodedByteAlign;
      // The fax width has its own field here, because Columns carries the predictor's row width
      // for LZW and Flate.
      p->FaxColumns = e.ccitt.Columns;
      p->Rows = e.ccitt.Rows;
      p->EndOfBlock = e.ccitt.EndOfBlock;
      p->BlackIs1 = e.ccitt.BlackIs1;
      p->DamagedRowsBeforeError = e.ccitt.DamagedRowsBeforeError;
      break;
    case ftJBIG2:
      p->JBIG2Globals = e.jbig2.JBIG2Globals;
      break;
    case ftDCT:
      p->ColorTransform = e.dct.ColorTransform;
      break;
    default:
      break;
  }
  return 0;
}

// The reverse of the method above, with the same field pairs; a parameter added to one must be
// added to both. The type is stored before the range check, so kDocNotRead leaves it changed,
// while a null p leaves the entry untouched.
DResult DPDFStream::ConvertFltParamToDecodeParam(FilterType t, const _tag_Ostp_FilterParam* p,
                                                 DecodeParams& e) {
  if (!p) return ostrel_code::kBadArgument;
  e.type = t;
  if (!InConvertibleRange(t)) return ostrel_code::kDocNotRead;
  if (WithoutParams(t)) return 0;
  switch (t) {
    case ftLZW:
    case ftFlate:
      e.flate.Predictor = p->Predictor;
      e.flate.Colors = p->Colors;
      e.flate.BitsPerComponent = p->BitsPerComponent;
      e.flate.Columns = p->Columns;
      e.flate.EarlyChange = p->EarlyChange;
      break;
    case ftCCITTFax:
      e.ccitt.K = p->K;
      e.ccitt.EndOfLine = p->EndOfLine;
      e.ccitt.EncodedByteAlign = p->EncodedByteAlign;
      e.ccitt.Columns = p->FaxColumns;
      e.ccitt.Rows = p->Rows;
      e.ccitt.EndOfBlock = p->EndOfBlock;
      e.ccitt.BlackIs1 = p->BlackIs1;
      e.ccitt.DamagedRowsBeforeError = p->DamagedRowsBeforeError;
      break;
    case ftJBIG2:
      e.jbig2.JBIG2Globals = p->JBIG2Globals;
      break;
    case ftDCT:
      e.dct.ColorTransform = p->ColorTransform;
      break;
    default:
      break;
  }
  return 0;
}

// A filter that has already been decoded is gone from the chain and gives 0.
int32_t DPDFStream::IsFilterUsed(FilterType t) const {
  for (const DecodeParams& e : workingChain) {
    if (e.type == t) return 1;
  }
  return 0;
}

// Goes through FreeDecodeParams because entries can own data, such as a Crypt filter's name, that
// emptying the vector would not free.
void DPDFStream::ClearDecodeParams(DVector<DecodeParams>& chain) { FreeDecodeParams(chain); }
