/*
 * Builds colour spaces from a type or a PDF array and converts device colours to RGB. Construct on
 * an array maps the family name to a type, passes that to the other Construct and records the
 * array; doc and Init are left to the caller. A device conversion first asks ManagerFor for an
 * installed manager that takes its family and gives it the whole call, and otherwise uses the
 * built-in formula. The lookup is repeated on each call, so a change of manager reaches spaces
 * that already exist.
 */
#include "colour/dpdf_color_space.h"

#include <new>

#include "colour/colour_rows_internal.h"
#include "colour/dpdf_color_manager.h"
#include "colour/dpdf_color_space_cal_gray.h"
#include "colour/dpdf_color_space_cal_rgb.h"
#include "colour/dpdf_color_space_icc_based.h"
#include "colour/dpdf_color_space_indexed.h"
#include "colour/dpdf_color_space_lab.h"
#include "colour/dpdf_color_space_separation.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_document.h"

namespace {

// The manager, when one is installed and takes this family.
DPDF_ColorManager* ManagerFor(const DPDFDocument* doc, uint32_t flag) {
  // A space made outside a document has a null doc and uses the built-in formulas.
  DPDF_ColorManager* cm = doc ? doc->colorManager : nullptr;
  return cm && (cm->GetFlags() & flag) ? cm : nullptr;
}

using colour_rows::WriteRow;

// Writes *out only on success; Construct has set it to null before, so a failed allocation leaves
// null there.
template <typename T>
DResult Make(DPDF_ColorSpace** out) {
  T* cs = new (std::nothrow) T();
  if (!cs) return ostrel_code::kOutOfMemory;
  *out = cs;
  return 0;
}

// Family names in type order: index + 1 is the type.
constexpr const char* kFamilyNames[] = {"DeviceRGB", "DeviceCMYK", "DeviceGray", "CalRGB",
                                        "CalGray",   "Lab",        "ICCBased",   "Separation",
                                        "DeviceN",   "Indexed"};

}  // namespace

// ---- Base ----

DPDF_ColorSpace::DPDF_ColorSpace(DPDF_ColorSpaceType t, uint32_t n)
    : type(t), components(n), sourceArray(nullptr), doc(nullptr) {}

DPDF_ColorSpace::~DPDF_ColorSpace() = default;

DResult DPDF_ColorSpace::Init() { return 0; }

int DPDF_ColorSpace::InitTable(int /*wide*/) { return 1; }

// out needs room for 2 x components doubles. While components is 0 nothing is written.
void DPDF_ColorSpace::GetDefaultDecode(double* out) const {
  for (uint32_t i = 0; i < components; ++i) {
    out[2 * i] = 0;
    out[2 * i + 1] = 1;
  }
}

// A virtual call, so a kind that overrides only GetDefaultDecode changes its ranges as well.
void DPDF_ColorSpace::GetDefaultRanges(double* out) const { GetDefaultDecode(out); }

// A kind that does not override this leaves out untouched.
void DPDF_ColorSpace::TranslateToRGB(const uint16_t*, uint32_t, uint8_t*, PixFormat) {}

DResult DPDF_ColorSpace::Construct(DPDF_ColorSpaceType t, DPDF_ColorSpace** out) {
  if (!out) return ostrel_code::kBadArgument;
  *out = nullptr;
  switch (t) {
    case csDeviceRGB:
      return Make<DPDF_ColorSpace_DeviceRGB>(out);
    case csDeviceCMYK:
      return Make<DPDF_ColorSpace_DeviceCMYK>(out);
    case csDeviceGray:
      return Make<DPDF_ColorSpace_DeviceGray>(out);
    case csCalRGB:
      return Make<DPDF_ColorSpace_CalRGB>(out);
    case csCalGray:
      return Make<DPDF_ColorSpace_CalGray>(out);
    case csLab:
      return Make<DPDF_ColorSpace_Lab>(out);
    case csICCBased:
      return Make<DPDF_ColorSpace_ICCBased>(out);
    case csSeparation:
      return Make<DPDF_ColorSpace_Separation>(out);
    case csIndexed:
      return Make<DPDF_ColorSpace_Indexed>(out);
    // csDeviceN ends here together with csUnknown and numbers outside the enum.
    default:
      return ostrel_code::kBadArgument;
  }
}

DResult DPDF_ColorSpace::Construct(DPDFArray* a, DPDF_ColorSpace** out) {
  if (!out) return ostrel_code::kBadArgument;
  *out = nullptr;
  if (!a) return ostrel_code::kBadArgument;
  const DPDFVariant* first = a->Get(0);
  // An empty array fails here too, with the same code as a first entry of another type.
  if (!first || first->type != vtName) return ostrel_code::kInvalidPropertyType;
  DPDF_ColorSpaceType t = NameToType(first->stringValue);
  if (t == csUnknown) return ostrel_code::kInvalidPropertyValue;
  // DeviceN gets past the check above, since NameToType knows it, and is refused here with
  // kBadArgument.
  if (DResult r = Construct(t, out); r < 0) return r;
  (*out)->sourceArray = a;
  return 0;
}

DPDF_ColorSpaceType DPDF_ColorSpace::NameToType(const DPDFString* name) {
  if (!name || name->length == 0) return csUnknown;
  // The position gives the type: "Indexed" at index 9 becomes 10, csIndexed. A change to the table
  // or to the enum has to keep the two in step.
  for (uint32_t i = 0; i < sizeof(kFamilyNames) / sizeof(kFamilyNames[0]); ++i) {
    if (name->IsEqual(kFamilyNames[i], -1)) return (DPDF_ColorSpaceType)(i + 1);
  }
  return csUnknown;
}

// ---- DeviceRGB ----

DPDF_ColorSpace_DeviceRGB::DPDF_ColorSpace_DeviceRGB() : DPDF_ColorSpace(csDeviceRGB, 3) {}

DPDF_ColorSpace_DeviceRGB::~DPDF_ColorSpace_DeviceRGB() = default;

void DPDF_ColorSpace_DeviceRGB::GetRGB(const double* in, double* rgb) {
  if (DPDF_ColorManager* cm = ManagerFor(doc, DPDF_ColorManager::cmDeviceRGB)) {
    cm->GetRGBFromRGB(in, rgb);
    return;
  }
  // Values are not limited, so 2.0 or -1.0 reach the caller as they are.
  rgb[0] = in[0];
  rgb[1] = in[1];
  rgb[2] = in[2];
}

void DPDF_ColorSpace_DeviceRGB::TranslateToRGB(const uint16_t* samples, uint32_t count,
                                               uint8_t* out, PixFormat format) {
  if (DPDF_ColorManager* cm = ManagerFor(doc, DPDF_ColorManager::cmDeviceRGB)) {
    cm->TranslateRGB(samples, out, count, format);
    return;
  }
  WriteRow(format, count, out, [samples](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
    // The index is widened before the multiplication; in 32 bits, 3 * i would wrap from pixel
    // 1431655766 on.
    const uint16_t* s = samples + 3 * (size_t)i;
    r = ColorSampleTo8(s[0]);
    g = ColorSampleTo8(s[1]);
    b = ColorSampleTo8(s[2]);
  });
}

// ---- DeviceCMYK ----

DPDF_ColorSpace_DeviceCMYK::DPDF_ColorSpace_DeviceCMYK() : DPDF_ColorSpace(csDeviceCMYK, 4) {}

DPDF_ColorSpace_DeviceCMYK::~DPDF_ColorSpace_DeviceCMYK() = default;

void DPDF_ColorSpace_DeviceCMYK::GetRGB(const double* in, double* rgb) {
  if (DPDF_ColorManager* cm = ManagerFor(doc, DPDF_ColorManager::cmDeviceCMYK)) {
    cm->GetRGBFromCMYK(in, rgb);
    return;
  }
  for (int c = 0; c < 3; ++c) {
    double sum = in[c] + in[3];
    // Written so that a NaN sum fails the comparison, counts as 1 and gives 0.
    rgb[c] = 1 - (sum < 1 ? sum : 1);
  }
}

void DPDF_ColorSpace_DeviceCMYK::TranslateToRGB(const uint16_t* samples, uint32_t count,
                                                uint8_t* out, PixFormat format) {
  if (DPDF_ColorManager* cm = ManagerFor(doc, DPDF_ColorManager::cmDeviceCMYK)) {
    cm->TranslateCMYK(samples, out, count, format);
    return;
  }
  // Subtracts ink plus black from full scale, with the sum capped so that the unsigned subtraction
  // cannot wrap. With c = 0 and k = 40000 the rest is 25535, which rounds to 99.
  auto channel = [](uint32_t c, uint32_t k) {
    uint32_t sum = c + k;
    return ColorSampleTo8(65535 - (sum < 65535 ? sum : 65535));
  };
  WriteRow(format, count, out, [samples, channel](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
    const uint16_t* s = samples + 4 * (size_t)i;
    r = channel(s[0], s[3]);
    g = channel(s[1], s[3]);
    b = channel(s[2], s[3]);
  });
}

// ---- DeviceGray ----

DPDF_ColorSpace_DeviceGray::DPDF_ColorSpace_DeviceGray() : DPDF_ColorSpace(csDeviceGray, 1) {}

DPDF_ColorSpace_DeviceGray::~DPDF_ColorSpace_DeviceGray() = default;

// The 0 does not mean that rows fail: TranslateToRGB below needs no table.
int DPDF_ColorSpace_DeviceGray::InitTable(int /*wide*/) { return 0; }

void DPDF_ColorSpace_DeviceGray::GetRGB(const double* in, double* rgb) {
  if (DPDF_ColorManager* cm = ManagerFor(doc, DPDF_ColorManager::cmDeviceGray)) {
    cm->GetRGBFromGray(in, rgb);
    return;
  }
  rgb[0] = rgb[1] = rgb[2] = in[0];
}

void DPDF_ColorSpace_DeviceGray::TranslateToRGB(const uint16_t* samples, uint32_t count,
                                                uint8_t* out, PixFormat format) {
  if (DPDF_ColorManager* cm = ManagerFor(doc, DPDF_ColorManager::cmDeviceGray)) {
    cm->TranslateGray(samples, out, count, format);
    return;
  }
  WriteRow(format, count, out, [samples](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
    r = g = b = ColorSampleTo8(samples[i]);
  });
}
