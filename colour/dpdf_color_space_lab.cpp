#include "colour/dpdf_color_space_lab.h"

#include <cmath>
#include <cstdint>

#include "colour/colour_entries_internal.h"
#include "colour/colour_rows_internal.h"
#include "colour/dpdf_color_manager.h"
#include "objects/dpdf_document.h"

using colour_rows::Clamp;

namespace {

constexpr double kFourTwentyNinths = 0.13793103448275862;  // 4/29
constexpr double kSlope = 0.12841854934601665;             // 3 (6/29)^2
// A row's a and b samples span -128..127, the ranges the image decoder
// encodes them with, so 65535 is 127 (not 127.996 as s / 256 would give).
constexpr double kABSpan = 255.0 / 65535;

// CIE XYZ scaled by the white point; components that would come out
// negative (far outside the gamut) are 0. L of exactly 0 is black.
void LabToXYZ(double l, double a, double b, const double* white, double* xyz) {
  if (l == 0) {
    xyz[0] = xyz[1] = xyz[2] = 0;
    return;
  }
  auto f = [](double t) {
    if (t > 0.2068927064827586) return t * t * t;
    const double v = (t - kFourTwentyNinths) * kSlope;
    return v > 0 ? v : 0.0;
  };
  // Multiplications by the reciprocals: a division costs as much as the
  // rest of a row pixel.
  const double fy = (l + 16) * (1 / 116.0);
  xyz[0] = white[0] * f(fy + a * (1 / 500.0));
  xyz[1] = white[1] * f(fy);
  xyz[2] = white[2] * f(fy - b * (1 / 200.0));
}

// Linear RGB from XYZ (the sRGB primaries).
void XYZToLinear(double x, double y, double z, double* lin) {
  lin[0] = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  lin[1] = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  lin[2] = 0.0557 * x - 0.2040 * y + 1.0570 * z;
}

// The sRGB transfer curve, limited to [0, 1].
double Transfer(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return Clamp(v, 0, 1);
}

void XYZToRGB(double x, double y, double z, double* rgb) {
  double lin[3];
  XYZToLinear(x, y, z, lin);
  for (int c = 0; c < 3; ++c) rgb[c] = Transfer(lin[c]);
}

// trunc(255 x Transfer(v)) without a power function per channel: a table
// of the byte at 4096 steps of v, moved up past the thresholds where the
// byte grows. The curve rises by less than one byte per step, so one or
// two moves at most; thresholds are found against Transfer itself, so
// the bytes are exactly the formula's.
class TransferBytes {
 public:
  TransferBytes() {
    for (uint32_t i = 0; i <= kSteps; ++i) coarse_[i] = Byte((double)i / kSteps);
    threshold_[0] = -1;
    for (uint32_t b = 1; b < 256; ++b) {
      // Bisection for the smallest v whose byte reaches b.
      double lo = 0, hi = 1;
      for (int k = 0; k < 64; ++k) {
        const double mid = (lo + hi) / 2;
        (Byte(mid) >= b ? hi : lo) = mid;
      }
      threshold_[b] = hi;
    }
    threshold_[256] = 2;
    top_ = Byte(1);
  }
  uint8_t operator()(double v) const {
    if (!(v > 0)) return 0;
    if (v >= 1) return top_;
    uint32_t b = coarse_[(uint32_t)(v * kSteps)];
    while (v >= threshold_[b + 1]) ++b;
    return (uint8_t)b;
  }

 private:
  static constexpr uint32_t kSteps = 4096;
  static uint8_t Byte(double v) { return (uint8_t)(Transfer(v) * 255); }
  uint8_t coarse_[kSteps + 1];
  double threshold_[257];
  uint8_t top_;
};

const TransferBytes& RowTransfer() {
  static const TransferBytes table;
  return table;
}

}  // namespace

DPDF_ColorSpace_Lab::DPDF_ColorSpace_Lab()
    : DPDF_ColorSpace(csLab, 3),
      whitePoint{0, 0, 0},
      blackPoint{0, 0, 0},
      range{-100, 100, -100, 100} {}

DPDF_ColorSpace_Lab::~DPDF_ColorSpace_Lab() = default;

DResult DPDF_ColorSpace_Lab::Init() {
  DPDFDictionary* d = nullptr;
  if (DResult r = colour_entries::ParamDict(sourceArray, d); r < 0) return r;
  if (DResult r = colour_entries::ReadNumbers(d, "WhitePoint", true, whitePoint, 3); r < 0)
    return r;
  if (DResult r = colour_entries::ReadNumbers(d, "BlackPoint", false, blackPoint, 3); r < 0)
    return r;
  return colour_entries::ReadNumbers(d, "Range", false, range, 4);
}

void DPDF_ColorSpace_Lab::GetDefaultDecode(double* out) const {
  out[0] = 0;
  out[1] = 100;
  for (int i = 0; i < 4; ++i) out[2 + i] = range[i];
}

void DPDF_ColorSpace_Lab::GetDefaultRanges(double* out) const {
  const double r[6] = {0, 100, -128, 127, -128, 127};
  for (int i = 0; i < 6; ++i) out[i] = r[i];
}

void DPDF_ColorSpace_Lab::GetRGB(const double* in, double* rgb) {
  const double l = Clamp(in[0], 0, 100);
  const double a = Clamp(in[1], range[0], range[1]);
  const double b = Clamp(in[2], range[2], range[3]);
  if (DPDF_ColorManager* cm = doc ? doc->GetColorManager() : nullptr) {
    // A span of 0 leaves nothing to rescale: the bottom of the span.
    auto rescale = [](double v, double lo, double hi) {
      return hi > lo ? (v - lo) * 255 / (hi - lo) - 128 : -128.0;
    };
    const double lab[3] = {l, rescale(a, range[0], range[1]), rescale(b, range[2], range[3])};
    cm->GetRGBFromLab(lab, rgb, whitePoint);
    return;
  }
  double xyz[3];
  LabToXYZ(l, a, b, whitePoint, xyz);
  XYZToRGB(xyz[0], xyz[1], xyz[2], rgb);
}

void DPDF_ColorSpace_Lab::TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                                         PixFormat format) {
  if (DPDF_ColorManager* cm = doc ? doc->GetColorManager() : nullptr) {
    cm->TranslateLab(samples, out, count, format, whitePoint);
    return;
  }
  const double* w = whitePoint;
  const TransferBytes& bytes = RowTransfer();
  colour_rows::WriteRow(
      format, count, out, [samples, w, &bytes](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
        const uint16_t* s = samples + 3 * (size_t)i;
        double xyz[3], lin[3];
        LabToXYZ(s[0] * (100.0 / 65535), s[1] * kABSpan - 128, s[2] * kABSpan - 128, w, xyz);
        XYZToLinear(xyz[0], xyz[1], xyz[2], lin);
        r = bytes(lin[0]);
        g = bytes(lin[1]);
        b = bytes(lin[2]);
      });
}
