#include "colour/dpdf_color_space_lab.h"

#include <cmath>

#include "colour/colour_entries_internal.h"
#include "colour/colour_rows_internal.h"
#include "colour/dpdf_color_manager.h"
#include "objects/dpdf_document.h"

using colour_rows::Clamp;

namespace {

constexpr double kFourTwentyNinths = 0.13793103448275862;  // 4/29
constexpr double kSlope = 0.12841854934601665;              // 3 (6/29)^2

// Linear RGB from XYZ (the sRGB primaries), then the sRGB transfer curve,
// limited to [0, 1].
void XYZToRGB(double x, double y, double z, double* rgb) {
  const double lin[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z,
                         -0.9689 * x + 1.8758 * y + 0.0415 * z,
                         0.0557 * x - 0.2040 * y + 1.0570 * z};
  for (int c = 0; c < 3; ++c) {
    double v = lin[c];
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    rgb[c] = Clamp(v, 0, 1);
  }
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
  if (DResult r = colour_entries::ReadNumbers(d, "WhitePoint", true, whitePoint, 3); r < 0) return r;
  if (DResult r = colour_entries::ReadNumbers(d, "BlackPoint", false, blackPoint, 3); r < 0) return r;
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
  auto g = [](double t) {
    return t >= 0.20689655172413793 ? t * t * t : (t - kFourTwentyNinths) * kSlope;
  };
  const double fy = (l + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  XYZToRGB(whitePoint[0] * g(fx), whitePoint[1] * g(fy), whitePoint[2] * g(fz), rgb);
}

void DPDF_ColorSpace_Lab::TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                                         PixFormat format) {
  if (DPDF_ColorManager* cm = doc ? doc->GetColorManager() : nullptr) {
    cm->TranslateLab(samples, out, count, format, whitePoint);
    return;
  }
  const double* w = whitePoint;
  colour_rows::WriteRow(format, count, out, [samples, w](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
    const uint16_t* s = samples + 3 * (size_t)i;
    const double l = s[0] * 100.0 / 65535;
    double xyz[3] = {0, 0, 0};
    if (l != 0) {
      auto h = [](double t) {
        if (t > 0.2068927064827586) return t * t * t;
        double v = (t - kFourTwentyNinths) * kSlope;
        return v > 0 ? v : 0.0;
      };
      const double fy = (l + 16) / 116;
      xyz[0] = w[0] * h(fy + (s[1] / 256.0 - 128) / 500);
      xyz[1] = w[1] * h(fy);
      xyz[2] = w[2] * h(fy - (s[2] / 256.0 - 128) / 200);
    }
    double rgb[3];
    XYZToRGB(xyz[0], xyz[1], xyz[2], rgb);
    r = (uint8_t)(rgb[0] * 255);
    g = (uint8_t)(rgb[1] * 255);
    b = (uint8_t)(rgb[2] * 255);
  });
}
