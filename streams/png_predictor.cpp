#include "streams/png_predictor.h"

#include <cstring>

namespace {

// Sub, Average and Paeth carry a dependency from each pixel to the next;
// fixing bpp at compile time lets the compiler keep a pixel in registers.
template <size_t B>
void Sub(const uint8_t* in, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  for (; i < b && i < n; ++i) out[i] = in[i];
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + out[i - b]);
}

void Up(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)(in[i] + prev[i]);
}

template <size_t B>
void Average(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  for (; i < b && i < n; ++i) out[i] = (uint8_t)(in[i] + (prev[i] >> 1));
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + ((out[i - b] + prev[i]) >> 1));
}

inline uint8_t PaethPredict(int a, int b, int c) {
  int pa = b - c;
  int pb = a - c;
  int pc = pa + pb;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  // Ties go to a, then b, as the filter defines.
  int bc = pb <= pc ? b : c;
  return (uint8_t)(pa <= pb && pa <= pc ? a : bc);
}

template <size_t B>
void Paeth(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  // Left of the row: a and c are 0, so the prediction is b.
  for (; i < b && i < n; ++i) out[i] = (uint8_t)(in[i] + prev[i]);
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + PaethPredict(out[i - b], prev[i], prev[i - b]));
}

template <template <size_t> class F, class... A>
void Dispatch(size_t bpp, A... args) {
  switch (bpp) {
    case 1: F<1>::Run(args..., bpp); break;
    case 2: F<2>::Run(args..., bpp); break;
    case 3: F<3>::Run(args..., bpp); break;
    case 4: F<4>::Run(args..., bpp); break;
    case 6: F<6>::Run(args..., bpp); break;
    case 8: F<8>::Run(args..., bpp); break;
    default: F<0>::Run(args..., bpp); break;
  }
}

template <size_t B>
struct SubOp {
  static void Run(const uint8_t* in, uint8_t* out, size_t n, size_t bpp) { Sub<B>(in, out, n, bpp); }
};
template <size_t B>
struct AverageOp {
  static void Run(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
    Average<B>(in, prev, out, n, bpp);
  }
};
template <size_t B>
struct PaethOp {
  static void Run(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
    Paeth<B>(in, prev, out, n, bpp);
  }
};

}  // namespace

void PngUnfilterRow(uint8_t tag, const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n,
                    size_t bpp) {
  if (bpp == 0) bpp = 1;
  switch (tag) {
    case 1:
      Dispatch<SubOp>(bpp, in, out, n);
      break;
    case 2:
      Up(in, prev, out, n);
      break;
    case 3:
      Dispatch<AverageOp>(bpp, in, prev, out, n);
      break;
    case 4:
      Dispatch<PaethOp>(bpp, in, prev, out, n);
      break;
    default:
      if (n) std::memcpy(out, in, n);
      break;
  }
}
