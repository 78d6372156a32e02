// JPEG_COLOR_SPACE: the colour-space numbers the JPEG and JPEG 2000 codecs
// report and accept.
#pragma once

#include <cstdint>

enum JPEG_COLOR_SPACE : int32_t {
  jcsUnknown = 0,  // no colour interpretation (e.g. two components)
  jcsGrayscale = 1,
  jcsRGB = 2,
  jcsYCbCr = 3,
  jcsCMYK = 4,
  jcsYCCK = 5,
};
