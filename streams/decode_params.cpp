/*
 * Fills in, copies and frees the entries of filter chains. The Crypt name is the one pointer an
 * entry owns, so appending duplicates it and freeing deletes it, which lets two chains be freed
 * independently.
 */
#include "streams/decode_params.h"

#include <new>

#include "objects/dpdf_string.h"

void SetDefaultDecodeParams(DecodeParams& e, FilterType t) {
  e.type = t;
  // The words overlay the whole union, so this clears the parameters of whichever filter t is; the
  // cases below then set its defaults.
  for (uint32_t& w : e.words) w = 0;
  switch (t) {
    case ftLZW:
    case ftFlate:
      e.flate.Predictor = 1;
      e.flate.Colors = 1;
      e.flate.BitsPerComponent = 8;
      e.flate.Columns = 1;
      e.flate.EarlyChange = 1;
      break;
    case ftCCITTFax:
      e.ccitt.Columns = 1728;
      e.ccitt.EndOfBlock = 1;
      break;
    case ftJBIG2:
      e.jbig2.JBIG2Globals = nullptr;
      break;
    case ftDCT:
      e.dct.ColorTransform = -1;
      break;
    case ftCrypt:
      e.crypt.Name = nullptr;
      break;
    default:
      break;
  }
}

DResult AppendDecodeParams(DVector<DecodeParams>& dst, const DVector<DecodeParams>& src) {
  uint32_t base = dst.count;
  // The sum is widened first so that two 32-bit counts cannot wrap. Reserving before any name is
  // copied leaves nothing to undo here.
  if (DResult r = dst.Reserve((uint64_t)base + src.count); r < 0) return r;
  for (uint32_t i = 0; i < src.count; ++i) {
    DecodeParams e = src[i];
    if (e.type == ftCrypt && e.crypt.Name) {
      e.crypt.Name = new (std::nothrow) DPDFString(e.crypt.Name);
      // A copy whose length differs from its source counts as failed, just like a null one.
      if (!e.crypt.Name || e.crypt.Name->length != src[i].crypt.Name->length) {
        delete e.crypt.Name;
        // Undo what this call appended, names included.
        for (uint32_t j = dst.count; j-- > base;) {
          if (dst[j].type == ftCrypt) delete dst[j].crypt.Name;
          dst.RemoveAt(j);
        }
        return ostrel_code::kOutOfMemory;
      }
    }
    dst.Append(e);  // cannot fail: reserved above
  }
  // Every stream holds two chains of usually one filter: no spare room.
  if (base == 0) dst.ShrinkToFit();
  return 0;
}

void FreeDecodeParams(DVector<DecodeParams>& chain) {
  for (DecodeParams& e : chain) {
    if (e.type == ftCrypt) {
      delete e.crypt.Name;
      e.crypt.Name = nullptr;
    }
  }
  chain.Clear();
}
