/*
 * Turns rows of horizontal differences back into samples with a running sum from left to right, so
 * each sum reads a left neighbour that is already restored. TiffUndoComponents hands 8-bit and
 * unusual component sizes to the byte-wise TiffUndoRow; for 1, 2, 4 and 16 bits it copies the row
 * to out and sums there in place.
 */
#include "streams/tiff_predictor.h"

#include <cstring>

namespace {

// A nonzero B fixes the distance at compile time; B of 0 takes it from bpp.
template <size_t B>
void Undo(const uint8_t* in, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  for (; i < b && i < n; ++i) out[i] = in[i];
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + out[i - b]);
}

// 16-bit components, summed in place on row (which holds the input).
void Undo16(uint8_t* row, uint64_t samples, uint32_t colors) {
  for (uint64_t i = colors; i < samples; ++i) {
    uint8_t* s = row + 2 * i;
    const uint8_t* left = s - 2 * (size_t)colors;
    uint32_t v = ((uint32_t)s[0] << 8 | s[1]) + ((uint32_t)left[0] << 8 | left[1]);
    s[0] = (uint8_t)(v >> 8);
    s[1] = (uint8_t)v;
  }
}

// 1-, 2- and 4-bit components, most significant bits first, in place.
void UndoPacked(uint8_t* row, uint64_t samples, uint32_t colors, uint32_t bits) {
  const uint32_t mask = (1u << bits) - 1;
  auto get = [&](uint64_t i) {
    uint64_t bit = i * bits;
    return (uint32_t)(row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
  };
  for (uint64_t i = colors; i < samples; ++i) {
    uint32_t v = (get(i) + get(i - colors)) & mask;
    uint64_t bit = i * bits;
    // With 2 bits, sample 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4.
    uint32_t shift = 8 - bits - (uint32_t)(bit & 7);
    uint8_t& b = row[bit >> 3];
    b = (uint8_t)((b & ~(mask << shift)) | (v << shift));
  }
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

void TiffUndoComponents(const uint8_t* in, uint8_t* out, size_t n, uint32_t colors,
                        uint32_t bitsPerComponent, uint64_t samples) {
  if (colors == 0) colors = 1;
  const uint32_t bits = bitsPerComponent;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 16) {
    const uint64_t bpp = ((uint64_t)colors * bits + 7) / 8;
    TiffUndoRow(in, out, n, bpp ? (size_t)bpp : 1);
    return;
  }
  // Whole components that n bytes hold: 5 bytes of 16-bit data give 40 / 16 = 2.
  const uint64_t fit = (uint64_t)n * 8 / bits;
  if (samples > fit) samples = fit;
  if (out != in && n) std::memcpy(out, in, n);
  if (bits == 16) {
    Undo16(out, samples, colors);
  } else {
    UndoPacked(out, samples, colors, bits);
  }
}
