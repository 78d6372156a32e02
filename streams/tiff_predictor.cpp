#include "streams/tiff_predictor.h"

namespace {

template <size_t B>
void Undo(const uint8_t* in, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  for (; i < b && i < n; ++i) out[i] = in[i];
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + out[i - b]);
}

}  // namespace

void TiffUndoRow(const uint8_t* in, uint8_t* out, size_t n, size_t bpp) {
  switch (bpp) {
    case 0:
    case 1:
      Undo<1>(in, out, n, 1);
      break;
    case 2:
      Undo<2>(in, out, n, 2);
      break;
    case 3:
      Undo<3>(in, out, n, 3);
      break;
    case 4:
      Undo<4>(in, out, n, 4);
      break;
    default:
      Undo<0>(in, out, n, bpp);
      break;
  }
}
