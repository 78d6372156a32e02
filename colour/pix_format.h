// PixFormat: the output pixel layouts of the RGB row conversions.
#pragma once

#include <cstdint>

enum PixFormat : int32_t {
  pfRGB = 0,   // 3 bytes: R G B
  pfBGR = 1,   // 3 bytes: B G R
  pfXRGB = 2,  // 4 bytes: byte 0 untouched, then R G B
  pfBGRX = 3,  // 4 bytes: B G R, byte 3 untouched (a tagRGBQUAD)
};
