#include "streams/png_predictor.h"

#include <cstring>

namespace {

typedef uint8_t u8x16 __attribute__((vector_size(16)));

// Up has no dependency along the row: 16 bytes at a time.
void Up(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    u8x16 x, b;
    std::memcpy(&x, in + i, 16);
    std::memcpy(&b, prev + i, 16);
    x += b;
    std::memcpy(out + i, &x, 16);
  }
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + prev[i]);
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

// Sub, Average and Paeth carry a dependency from each pixel to the next;
// with bpp fixed at compile time the compiler overlaps the channels.
// (Keeping the channels in registers instead measured slower.)
template <size_t B>
void Sub(const uint8_t* in, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  for (; i < b && i < n; ++i) out[i] = in[i];
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + out[i - b]);
}

template <size_t B>
void Average(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  for (; i < b && i < n; ++i) out[i] = (uint8_t)(in[i] + (prev[i] >> 1));
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + ((out[i - b] + prev[i]) >> 1));
}

template <size_t B>
void Paeth(const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n, size_t bpp) {
  const size_t b = B ? B : bpp;
  size_t i = 0;
  // Left of the row: a and c are 0, so the prediction is b.
  for (; i < b && i < n; ++i) out[i] = (uint8_t)(in[i] + prev[i]);
  for (; i < n; ++i) out[i] = (uint8_t)(in[i] + PaethPredict(out[i - b], prev[i], prev[i - b]));
}

template <size_t B>
struct SubOp {
  static void Run(const uint8_t* in, const uint8_t*, uint8_t* out, size_t n, size_t bpp) {
    Sub<B>(in, out, n, bpp);
  }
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

typedef void (*RowFn)(const uint8_t*, const uint8_t*, uint8_t*, size_t, size_t);

template <template <size_t> class F>
RowFn ForPixelSize(size_t bpp) {
  switch (bpp) {
    case 1:
      return F<1>::Run;
    case 2:
      return F<2>::Run;
    case 3:
      return F<3>::Run;
    case 4:
      return F<4>::Run;
    case 6:
      return F<6>::Run;
    case 8:
      return F<8>::Run;
    default:
      return F<0>::Run;
  }
}

}  // namespace

void PngUnfilterRow(uint8_t tag, const uint8_t* in, const uint8_t* prev, uint8_t* out, size_t n,
                    size_t bpp) {
  if (bpp == 0) bpp = 1;
  switch (tag) {
    case 1:
      ForPixelSize<SubOp>(bpp)(in, prev, out, n, bpp);
      break;
    case 2:
      Up(in, prev, out, n);
      break;
    case 3:
      ForPixelSize<AverageOp>(bpp)(in, prev, out, n, bpp);
      break;
    case 4:
      ForPixelSize<PaethOp>(bpp)(in, prev, out, n, bpp);
      break;
    default:
      if (n) std::memcpy(out, in, n);
      break;
  }
}
