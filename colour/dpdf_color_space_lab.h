// DPDF_ColorSpace_Lab: CIE L*a*b*. Components are L, a, b in this order
// everywhere: colour values, the decode and range pairs, and the samples of
// a row. Without a colour manager both conversions go the same way: CIE
// XYZ scaled by the white point, then the sRGB matrix and transfer curve,
// so a single colour is RGB as its callers expect and matches what a row
// gives. An installed manager, whatever its flags, gets every conversion.
//
// Members follow the base's in the order of the binary interface. Do not
// reorder them.
#pragma once

#include "colour/dpdf_color_space.h"

class OSTREL_API DPDF_ColorSpace_Lab : public DPDF_ColorSpace {
 public:
  double whitePoint[3];
  double blackPoint[3];  // [0 0 0]
  double range[4];       // amin amax bmin bmax: [-100 100 -100 100]

  DPDF_ColorSpace_Lab();
  ~DPDF_ColorSpace_Lab() override;

  // WhitePoint required, BlackPoint and Range (4 numbers) optional.
  DResult Init() override;
  // 0 100, amin amax, bmin bmax.
  void GetDefaultDecode(double* out) const override;
  // 0 100, -128 127, -128 127: the spans a row's samples encode.
  void GetDefaultRanges(double* out) const override;
  // L limited to 0..100, a and b to the space's range. The manager gets a
  // and b rescaled to -128..127.
  void GetRGB(const double* in, double* rgb) override;
  // Samples: L = s x 100 / 65535, a and b = s x 255 / 65535 - 128 (the
  // spans of GetDefaultRanges).
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;
};
