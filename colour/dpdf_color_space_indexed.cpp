/*
 * Turns an index into a colour of a base space and lets that space produce the RGB. Init settles
 * the base first, then the highest index, because the two together give the number of table bytes
 * that ReadLookup must find. The base, its component count and hival are stored only after the
 * table has been read. GetRGB relies on these fields agreeing with the size of the table.
 */
#include "colour/dpdf_color_space_indexed.h"

#include <cstring>

#include "colour/colour_entries_internal.h"
#include "colour/colour_limits.h"
#include "colour/colour_rows_internal.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"

DPDF_ColorSpace_Indexed::DPDF_ColorSpace_Indexed()
    : DPDF_ColorSpace(csIndexed, 1), base(nullptr), baseComponents(0), hival(0), lookup(nullptr) {}

DPDF_ColorSpace_Indexed::~DPDF_ColorSpace_Indexed() {
  if (lookup) MKfree(lookup);
}

DResult DPDF_ColorSpace_Indexed::Init() {
  if (!doc) return ostrel_code::kBadArgument;
  if (!sourceArray || sourceArray->GetCount() < 4) return ostrel_code::kInvalidPropertyType;
  // Nesting is checked before SpaceFor, which may have to build the base from an array of its own.
  if (DResult r = colour_entries::CheckNesting(sourceArray); r < 0) return r;
  DResult r = 0;
  // An Indexed or DeviceN base is refused before the cache would build it.
  DPDFVariant* b = GetOneOfVariants(sourceArray->Get(1), r, kMaskName | kMaskArray);
  if (!b) return r;
  if (b->type == vtArray) {
    int32_t family = colour_entries::FamilyOf(b->arrayValue);
    if (family == csIndexed || family == csDeviceN) return ostrel_code::kInvalidPropertyValue;
  }
  DPDF_ColorSpace* bs = colour_entries::SpaceFor(doc, b, r);
  if (!bs) return r;
  const uint32_t m = bs->GetComponentsCount();
  // The type is tested again on the finished space. The limit on m also bounds the fixed arrays in
  // GetRGB, which hold kMaxColorComponents components.
  if (bs->type == csIndexed || m == 0 || m > ostrel_limit::kMaxColorComponents)
    return ostrel_code::kInvalidPropertyValue;

  DPDFVariant* h = GetLastVariant(sourceArray->Get(2), r);
  if (!h) return r;
  if (h->type != vtInteger || h->intValue < 0 || h->intValue > 255)
    return ostrel_code::kInvalidPropertyValue;
  const uint32_t hv = (uint32_t)h->intValue;
  // With hival 255 and a three-component base the table takes 256 * 3 = 768 bytes.
  if ((r = ReadLookup(sourceArray->Get(3), (hv + 1) * m)) < 0) return r;
  base = bs;
  baseComponents = m;
  hival = hv;
  return 0;
}

DResult DPDF_ColorSpace_Indexed::ReadLookup(DPDFVariant* entry, uint32_t size) {
  DPDFObject* owner = nullptr;
  DResult r = 0;
  // The owner is kept because a dictionary value does not carry its stream data; that is reached
  // through the object holding it.
  DPDFVariant* v = GetLastVariant(entry, owner, r);
  if (!v) return r;
  auto* table = (uint8_t*)MKallocI(size, 255);
  if (!table) return ostrel_code::kOutOfMemory;
  if (v->type == vtString) {
    // A longer string is accepted and its surplus bytes are ignored; the stream branch likewise
    // reads just the first size bytes.
    if (!v->stringValue || v->stringValue->length < size) r = ostrel_code::kInvalidPropertyValue;
    else std::memcpy(table, v->stringValue->data, size);
  } else if (v->type == vtDictionary && owner && owner->stream) {
    DSIO* io = nullptr;
    int64_t offset = 0, length = 0;
    r = colour_entries::StreamData(owner->stream, io, offset, length);
    if (r >= 0 && length < (int64_t)size) r = ostrel_code::kNotEnoughDataInStream;
    if (r >= 0) r = colour_entries::ReadBytes(io, offset, table, size);
  } else {
    // A dictionary without stream data, or no table at all.
    r = ostrel_code::kInvalidPropertyType;
  }
  // The branches above only set r, so the new table is freed in one place and an earlier lookup
  // survives a failure.
  if (r < 0) {
    MKfree(table);
    return r;
  }
  if (lookup) MKfree(lookup);
  lookup = table;
  return 0;
}

void DPDF_ColorSpace_Indexed::GetDefaultDecode(double* out) const {
  out[0] = 0;
  out[1] = hival;
}

void DPDF_ColorSpace_Indexed::GetDefaultRanges(double* out) const { GetDefaultDecode(out); }

void DPDF_ColorSpace_Indexed::GetRGB(const double* in, double* rgb) {
  if (!base || !lookup) return;
  // Truncation toward zero, then the limit; NaN takes entry 0.
  const double v = colour_rows::Clamp(in[0], 0, hival);
  const uint32_t index = (uint32_t)v;
  double decode[2 * ostrel_limit::kMaxColorComponents];
  double components[ostrel_limit::kMaxColorComponents];
  base->GetDefaultDecode(decode);
  const uint8_t* entry = lookup + (size_t)index * baseComponents;
  // Bytes 0 to 255 are spread over each component's decode range. For a Lab base with a from -100
  // to 100, byte 51 gives 51 * 200 / 255 - 100 = -60.
  for (uint32_t j = 0; j < baseComponents; ++j) {
    const double lo = decode[2 * j], hi = decode[2 * j + 1];
    components[j] = entry[j] * (hi - lo) / 255 + lo;
  }
  base->GetRGB(components, rgb);
}
