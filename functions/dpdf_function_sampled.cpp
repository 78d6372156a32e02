/*
 * Looks outputs up in a grid of packed samples and interpolates between grid points.
 * ReadParameters has to run before ReadSamples, which works out the bytes it needs from the sizes,
 * the bit width and the output count. Evaluate turns each input into a grid coordinate through
 * Domain and Encode, adds one difference per axis to the base sample, then maps the result through
 * Decode and clamps it to Range.
 */
#include <cmath>

#include "functions/dpdf_function_base.h"
#include "functions/function_entries_internal.h"
#include "functions/function_sources_internal.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

using namespace function_entries;

namespace {

// Reads slack after the data, so a sample is always fetched as one 32-bit
// big-endian word.
constexpr uint32_t kSamplePadding = 4;

// With these widths a sample lies within the 32-bit word that starts at its first byte: 12-bit
// samples begin at bit 0 or 4 of a byte, and wider ones at bit 0. A width of 30 could begin at bit
// 6 and run past the word.
bool ValidBits(int64_t b) {
  switch (b) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// Bits of the grid: n x bits x product of sizes; false when it does not
// fit in 64 bits.
bool GridBits(const uint32_t* sizes, uint32_t m, uint32_t n, uint32_t bits, uint64_t& total) {
  // n x bits cannot overflow once widened, as both factors are 32-bit; only the sizes need the
  // checked multiply.
  uint64_t t = (uint64_t)n * bits;
  for (uint32_t i = 0; i < m; ++i)
    if (__builtin_mul_overflow(t, (uint64_t)sizes[i], &t)) return false;
  total = t;
  return true;
}

// One axis of the interpolation: the lower grid index, whether the upper
// neighbour differs from it, and the fraction towards it.
struct Axis {
  uint32_t lo;
  bool step;
  double f;
};

}  // namespace

DPDF_Function_Sampled::DPDF_Function_Sampled()
    : sizes(nullptr),
      bitsPerSample(0),
      orderFlag(0),
      encode(nullptr),
      decode(nullptr),
      samples(nullptr) {}

DPDF_Function_Sampled::~DPDF_Function_Sampled() { Release(); }

void DPDF_Function_Sampled::Release() {
  Free(sizes);
  Free(encode);
  Free(decode);
  Free(samples);
  bitsPerSample = 0;
  orderFlag = 0;
}

DResult DPDF_Function_Sampled::Init(DPDFDictionary* d, DPDFStream* s) {
  if (!s) return ostrel_code::kRequiredPropertyNotSet;
  if (DResult r = ReadParameters(d); r < 0) return r;
  function_sources::FunctionData data;
  DResult r = function_sources::LoadFunctionData(document, s, data);
  if (r >= 0) r = ReadSamples(data.io, data.offset, data.length);
  function_sources::ReleaseFunctionData(data);
  return r;
}

DResult DPDF_Function_Sampled::InitFromData(DPDFDictionary* d, DSIO* io, int64_t offset,
                                            int64_t length) {
  if (!io) return ostrel_code::kRequiredPropertyNotSet;
  if (DResult r = ReadParameters(d); r < 0) return r;
  return ReadSamples(io, offset, length);
}

DResult DPDF_Function_Sampled::ReadParameters(DPDFDictionary* d) {
  Release();
  if (DResult r = InitBase(d, 0); r < 0) return r;
  // Range is required here because it gives the output count, the default Decode and the final
  // clamp.
  if (!range) return ostrel_code::kRequiredPropertyNotSet;
  const uint32_t m = inCount;

  DResult r = 0;
  DPDFVariant* v = Find(d, "Size", kMaskArray, true, r);
  if (!v) return r;
  DPDFArray* a = v->arrayValue;
  if (a->GetCount() != m) return ostrel_code::kInvalidPropertyValue;
  sizes = static_cast<uint32_t*>(MKallocI((size_t)m * sizeof(uint32_t), 255));
  if (!sizes) return ostrel_code::kOutOfMemory;
  for (uint32_t i = 0; i < m; ++i) {
    DPDFVariant* e = GetOneOfVariants(a->Get(i), r, kMaskInteger);
    // A non-integer element is reported as a bad value, since Size itself is an array as it should
    // be; other errors pass through.
    if (!e) return r == ostrel_code::kInvalidPropertyType ? ostrel_code::kInvalidPropertyValue : r;
    // The lower limit keeps size - 1 from going negative in Evaluate, and the upper one makes the
    // cast exact.
    if (e->intValue < 1 || e->intValue > UINT32_MAX) return ostrel_code::kInvalidPropertyValue;
    sizes[i] = (uint32_t)e->intValue;
  }

  v = Find(d, "BitsPerSample", kMaskInteger, true, r);
  if (!v) return r;
  if (!ValidBits(v->intValue)) return ostrel_code::kInvalidPropertyValue;
  bitsPerSample = (uint32_t)v->intValue;

  DPDFVariant* order = d->Get("Order");
  if (order) {
    // A wrong Order never fails Init: anything but the integer 3 leaves the flag 0.
    DResult ignored = 0;
    DPDFVariant* o = GetOneOfVariants(order, ignored, kMaskInteger);
    orderFlag = o && o->intValue == 3 ? 1 : 0;
  }

  uint32_t count = 0;
  if ((r = ReadNumberArray(d, "Encode", false, encode, count)) < 0) return r;
  if (d->Get("Encode")) {
    if (count != 2 * m) return ostrel_code::kInvalidPropertyValue;
  } else {
    if (!(encode = NewDoubles(2 * m))) return ostrel_code::kOutOfMemory;
    // The default Encode spans the whole axis: a size of 5 gives 0 to 4.
    for (uint32_t i = 0; i < m; ++i) {
      encode[2 * i] = 0;
      encode[2 * i + 1] = (double)sizes[i] - 1;
    }
  }

  if ((r = ReadNumberArray(d, "Decode", false, decode, count)) < 0) return r;
  if (d->Get("Decode")) {
    if (count != 2 * outCount) return ostrel_code::kInvalidPropertyValue;
  } else {
    if (!(decode = NewDoubles(2 * outCount))) return ostrel_code::kOutOfMemory;
    // The default Decode is a copy of Range, not a shared pointer, because the two arrays are
    // freed separately.
    mki_CopyMemory(decode, range, (size_t)outCount * 2 * sizeof(double));
  }
  return 0;
}

DResult DPDF_Function_Sampled::ReadSamples(DSIO* io, int64_t offset, int64_t length) {
  uint64_t bits = 0;
  if (!GridBits(sizes, inCount, outCount, bitsPerSample, bits))
    return ostrel_code::kNotEnoughDataInStream;
  // Rounds up to whole bytes without computing bits + 7, which could wrap. A 3 x 3 grid of one
  // 4-bit output is 36 bits, so 5 bytes.
  uint64_t need = bits / 8 + (bits % 8 ? 1 : 0);

  if (offset < 0) offset = io->position;
  int64_t avail = io->dataEnd > offset ? io->dataEnd - offset : 0;
  if (length <= 0 || length > avail) length = avail;
  // The data must hold the grid, so the buffer is never larger than it.
  if (need > (uint64_t)length) return ostrel_code::kNotEnoughDataInStream;
  if (need > SIZE_MAX - kSamplePadding) return ostrel_code::kOutOfMemory;

  samples = static_cast<uint8_t*>(MKallocI((size_t)need + kSamplePadding, 255));
  if (!samples) return ostrel_code::kOutOfMemory;
  // Fetching the last sample can read up to three bytes past the data; those bits are shifted out,
  // but the bytes must exist.
  mki_ZeroMemory(samples + need, kSamplePadding);
  // A read may return less than asked, so the loop goes on from what arrived. A read of zero bytes
  // ends it with an error, as it would otherwise spin forever.
  for (uint64_t done = 0; done < need;) {
    uint32_t chunk = need - done > (1u << 30) ? (1u << 30) : (uint32_t)(need - done);
    int64_t rr = io->RandomRead(offset + (int64_t)done, samples + done, chunk);
    if (rr < 0) {
      DResult st = DSIOStatus(rr);
      return st == ostrel_code::kNotEnoughData ? ostrel_code::kNotEnoughDataInStream : st;
    }
    uint32_t got = DSIOCount(rr);
    if (got == 0) return ostrel_code::kNotEnoughDataInStream;
    done += got;
  }
  return 0;
}

void DPDF_Function_Sampled::Evaluate(const double* in, double* out) const {
  const uint32_t m = inCount;
  const uint32_t n = outCount;
  const uint32_t bits = bitsPerSample;
  // The 64-bit constant matters at 32 bits per sample, where shifting a 32-bit 1 would be
  // undefined.
  const uint64_t mask = (1ull << bits) - 1;
  if (!samples) {  // not initialised
    for (uint32_t j = 0; j < n; ++j) out[j] = 0;
    return;
  }

  auto axis = [&](uint32_t i) {
    double d0 = domain[2 * i], d1 = domain[2 * i + 1];
    double e0 = encode[2 * i], e1 = encode[2 * i + 1];
    double x = Clamp(in[i], d0, d1);
    // With Domain [0 1], Encode [0 4] and size 5, x = 0.3 gives e = 1.2, hence lo = 1 and f = 0.2.
    // Equal Domain ends would divide by zero, so they take the start of Encode.
    double e = d1 != d0 ? e0 + (x - d0) * (e1 - e0) / (d1 - d0) : e0;
    e = Clamp(e, 0, (double)sizes[i] - 1);
    Axis ax;
    double lo = std::floor(e), hi = std::ceil(e);
    // A coordinate exactly on a grid point still gets a neighbour inside the grid. With size 5, e
    // = 0 steps from 0 to 1 with f = 0, and e = 4 steps from 3 to 4 with f = 1. An axis of size 1
    // has no neighbour and does not step.
    if (lo == hi && sizes[i] > 1) {  // on a grid point: step along the axis anyway
      if (lo == 0) hi = 1;
      else lo = hi - 1;
    }
    ax.lo = (uint32_t)lo;
    ax.step = hi != lo;
    ax.f = e - lo;
    return ax;
  };
  // Value j of the group at linear grid position pos.
  auto sample = [&](uint64_t pos, uint32_t j) {
    // Samples follow each other with no padding between groups or rows. With n = 3 and 12 bits,
    // value 1 at position 2 starts at bit 84: byte 10, bit 4, and a right shift of 16.
    uint64_t bit = (pos * n + j) * bits;
    const uint8_t* p = samples + (bit >> 3);
    uint64_t word = ((uint64_t)p[0] << 24) | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 8) | p[3];
    return (double)((word >> (32 - (bit & 7) - bits)) & mask);
  };

  // Both passes need every axis: the first eight are kept, any further
  // ones are computed again, so an evaluation never allocates.
  constexpr uint32_t kKept = 8;
  Axis kept[kKept];
  uint64_t base = 0, stride = 1;
  for (uint32_t i = 0; i < m; ++i) {
    Axis ax = axis(i);
    if (i < kKept) kept[i] = ax;
    // The first input varies fastest. Sizes [4 3] with lower indexes 2 and 1 give position 2 + 1 x
    // 4 = 6.
    base += ax.lo * stride;
    stride *= sizes[i];
  }
  for (uint32_t j = 0; j < n; ++j) out[j] = sample(base, j);
  stride = 1;
  for (uint32_t i = 0; i < m; ++i) {
    Axis ax = i < kKept ? kept[i] : axis(i);
    // Each axis adds its own difference from the same base sample. A base of 10 with neighbours 20
    // and 40 and fractions 0.5 and 0.25 gives 10 + 5 + 7.5 = 22.5. The step test keeps base +
    // stride inside the grid.
    if (ax.step && ax.f != 0) {
      for (uint32_t j = 0; j < n; ++j)
        out[j] += (sample(base + stride, j) - sample(base, j)) * ax.f;
    }
    stride *= sizes[i];
  }
  const double top = (double)mask;
  for (uint32_t j = 0; j < n; ++j) {
    // The largest sample value maps to the end of Decode. An 8-bit 51 with Decode [-1 1] gives 51
    // x 2 / 255 - 1 = -0.6.
    double v = out[j] * (decode[2 * j + 1] - decode[2 * j]) / top + decode[2 * j];
    out[j] = Clamp(v, range[2 * j], range[2 * j + 1]);
  }
}
