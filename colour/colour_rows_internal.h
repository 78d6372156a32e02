// Pieces the colour spaces share for their conversions: the row writer for
// the four pixel layouts, clamps that cannot be fooled by NaN, and the
// gamma lookup tables of the calibrated spaces.
#pragma once

#include <cmath>
#include <cstdint>

#include "colour/pix_format.h"

namespace colour_rows {

// 1 / 2.22: the display gamma the calibrated spaces are shown with.
constexpr double kDisplayGamma = 0.4504504504504504;

// Writes count pixels, asking pixel(i, r, g, b) for each: one loop per
// layout, so the per-pixel work has no branch on the format.
template <uint32_t Bpp, uint32_t R, uint32_t G, uint32_t B, typename Pixel>
inline void WriteRowAs(uint32_t count, uint8_t* out, Pixel pixel) {
  for (uint32_t i = 0; i < count; ++i, out += Bpp) {
    uint8_t r, g, b;
    pixel(i, r, g, b);
    out[R] = r;
    out[G] = g;
    out[B] = b;
  }
}

// A value outside the four layouts writes nothing.
template <typename Pixel>
inline void WriteRow(PixFormat format, uint32_t count, uint8_t* out, Pixel pixel) {
  switch (format) {
    case pfRGB:
      WriteRowAs<3, 0, 1, 2>(count, out, pixel);
      break;
    case pfBGR:
      WriteRowAs<3, 2, 1, 0>(count, out, pixel);
      break;
    case pfXRGB:
      WriteRowAs<4, 1, 2, 3>(count, out, pixel);
      break;
    case pfBGRX:
      WriteRowAs<4, 2, 1, 0>(count, out, pixel);
      break;
    default:
      break;
  }
}

// v limited to [lo, hi]; NaN becomes lo, so a value read from a file can
// never reach an integer conversion undefined.
inline double Clamp(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// trunc(v x 255 + 0.5) limited to 0..255.
inline uint8_t UnitToByte(double v) { return (uint8_t)Clamp(v * 255.0 + 0.5, 0, 255); }

// x ^ e for a colour value; values below 0 (and NaN) count as 0.
inline double GammaOf(double x, double e) { return std::pow(x > 0 ? x : 0.0, e); }

// size entries (256 or 65536): entry k = (k / (size - 1)) ^ e in bytes.
inline void FillGammaTable(uint8_t* table, uint32_t size, double e) {
  const double n = (double)(size - 1);
  for (uint32_t k = 0; k < size; ++k) table[k] = UnitToByte(std::pow(k / n, e));
}

// The table size InitTable(wide) asks for.
inline uint32_t TableSizeFor(int wide) { return wide ? 65536u : 256u; }

}  // namespace colour_rows
