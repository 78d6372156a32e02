/*
 * Hands colours and rows either to the document's colour manager, together with the raw profile
 * bytes, or to an alternate space. Init follows the reference in the source array to the stream
 * object, takes the component count and range from its dictionary, settles the alternate and then
 * has LoadProfile copy the data. A profile rejected for its size is not an error: the pointer
 * stays as it was and conversion falls back on the alternate when there is none. The manager is
 * looked up on each conversion, so the choice is not fixed by Init.
 */
#include "colour/dpdf_color_space_icc_based.h"

#include "colour/colour_entries_internal.h"
#include "colour/colour_limits.h"
#include "colour/dpdf_color_manager.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"

namespace {

// Profiles this short cannot hold more than a header and a tag or two.
constexpr int64_t kSmallestProfile = 256;

}  // namespace

DPDF_ColorSpace_ICCBased::DPDF_ColorSpace_ICCBased()
    : DPDF_ColorSpace(csICCBased, 0),
      alternate(nullptr),
      range{0, 1, 0, 1, 0, 1, 0, 1},
      profile(nullptr),
      profileSize(0) {}

DPDF_ColorSpace_ICCBased::~DPDF_ColorSpace_ICCBased() {
  if (profile) MKfree(profile);
}

DResult DPDF_ColorSpace_ICCBased::Init() {
  if (!doc) return ostrel_code::kBadArgument;
  DPDFVariant* e = sourceArray ? sourceArray->Get(1) : nullptr;
  // The stream belongs to the object, not to the dictionary value, so the entry has to lead to an
  // object; obj->stream is needed at the end.
  if (!e || e->type != vtReference) return ostrel_code::kInvalidPropertyType;
  DResult r = 0;
  DPDFObject* obj = GetLastObjWithDict(e->objectValue, r);
  if (!obj) return r < 0 ? r : ostrel_code::kInvalidPropertyType;
  DPDFDictionary* d = obj->GetDict();

  DPDFVariant* n = colour_entries::Find(d, "N", colour_entries::kMaskAnyValue, true, r);
  if (!n) return r;
  if (n->type != vtInteger || (n->intValue != 1 && n->intValue != 3 && n->intValue != 4))
    return ostrel_code::kInvalidPropertyValue;
  const uint32_t count = (uint32_t)n->intValue;
  // N is at most 4 here, so 2 * count stays within the eight numbers of range.
  if ((r = colour_entries::ReadNumbers(d, "Range", false, range, 2 * count)) < 0) return r;

  DPDF_ColorSpace* alt = nullptr;
  DPDFVariant* a = d->Get("Alternate");
  DPDFVariant* name = a ? GetLastVariant(a, r) : nullptr;
  if (a && !name) return r;
  // Only a name is taken from Alternate. When the entry is absent or resolves to another type,
  // such as an array, N picks the device space: 1 gray, 3 RGB, 4 CMYK. A named space must have N
  // components because it is given the same samples and colour values as this one.
  if (name && name->type == vtName) {
    alt = name->stringValue ? doc->GetColorSpace(*name->stringValue) : nullptr;
    if (!alt) return ostrel_code::kInvalidPropertyValue;
    if (alt->GetComponentsCount() != count) return ostrel_code::kInvalidPropertyType;
  } else {
    alt = doc->GetColorSpace(count == 1 ? csDeviceGray : count == 3 ? csDeviceRGB : csDeviceCMYK);
  }
  components = count;
  alternate = alt;
  if (!obj->stream) return ostrel_code::kInvalidPropertyType;
  return LoadProfile(obj->stream);
}

DResult DPDF_ColorSpace_ICCBased::LoadProfile(DPDFStream* s) {
  DSIO* io = nullptr;
  int64_t offset = 0, length = 0;
  if (DResult r = colour_entries::StreamData(s, io, offset, length); r < 0) return r;
  if (length <= kSmallestProfile || length > ostrel_limit::kMaxIccProfileBytes) return 0;
  // The size field is checked before anything is sized by it.
  uint8_t head[4];
  if (DResult r = colour_entries::ReadBytes(io, offset, head, 4); r < 0) return r;
  const uint32_t declared =
      (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
  // The size is stored with its high byte first: bytes 00 00 0C 48 declare 3144, and a stream of
  // any other length returns 0 without being loaded.
  if (declared != (uint64_t)length) return 0;
  auto* p = (uint8_t*)MKallocI((size_t)length, 255);
  if (!p) return ostrel_code::kOutOfMemory;
  if (DResult r = colour_entries::ReadBytes(io, offset, p, (uint32_t)length); r < 0) {
    MKfree(p);
    return r;
  }
  // The old profile goes only after the new one has been read in full, so a failed read leaves
  // pointer and size matching each other.
  if (profile) MKfree(profile);
  profile = p;
  profileSize = (uint32_t)length;
  return 0;
}

void DPDF_ColorSpace_ICCBased::GetDefaultDecode(double* out) const {
  for (uint32_t i = 0; i < 2 * components && i < 8; ++i) out[i] = range[i];
}

void DPDF_ColorSpace_ICCBased::GetDefaultRanges(double* out) const {
  DPDF_ColorSpace::GetDefaultDecode(out);
}

void DPDF_ColorSpace_ICCBased::GetRGB(const double* in, double* rgb) {
  DPDF_ColorManager* cm = doc ? doc->GetColorManager() : nullptr;
  // Both are needed: a manager without a loaded profile still leaves the work to the alternate.
  if (cm && profile) {
    cm->GetRGBFromICC(in, rgb, profile, profileSize);
  } else if (alternate) {
    alternate->GetRGB(in, rgb);
  }
}

void DPDF_ColorSpace_ICCBased::TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                                              PixFormat format) {
  DPDF_ColorManager* cm = doc ? doc->GetColorManager() : nullptr;
  if (cm && profile) {
    cm->TranslateICC(samples, out, count, format, profile, profileSize);
  } else if (alternate) {
    alternate->TranslateToRGB(samples, count, out, format);
  }
}
