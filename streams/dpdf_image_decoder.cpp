/*
 * Turns packed image samples into bitmap rows through a row routine that Init picks from the
 * colour space, the depth and the presence of a colour key. Rows meant for a palette are copied or
 * widened to bytes, and their colours come from GetPalette. The other rows go through
 * per-component tables into a 16-bit scratch row, which the colour space converts to pixels. A
 * non-null unpackRow marks a decoder that is ready, so Init must succeed before Decode or
 * GetPalette will work.
 */
#include "streams/dpdf_image_decoder.h"

#include <cstring>

#include "colour/dpdf_color_space_indexed.h"

namespace {

// Components an image may have: DeviceN is refused, so four is the most a
// real space gives; the bound only keeps a broken space from sizing tables.
constexpr uint32_t kMaxImageComponents = 32;

// d limited to [lo, hi], NaN to lo.
inline double Limit(double d, double lo, double hi) {
  // Written as a negation because NaN fails every comparison; a plain d < lo would let it through.
  if (!(d >= lo)) return lo;
  return d > hi ? hi : d;
}

// The 16-bit sample for a decoded value: (d - Rmin) x 65535 / (Rmax - Rmin),
// truncated; an empty range gives 0.
inline uint16_t SampleFor(double d, double rmin, double rmax) {
  d = Limit(d, rmin, rmax);
  if (!(rmax > rmin)) return 0;
  // With a range of 0 to 1, 0.5 gives 32767.5 and so 32767. The outer Limit keeps the cast defined
  // if the arithmetic overflows to infinity or NaN.
  return (uint16_t)Limit((d - rmin) * 65535 / (rmax - rmin), 0, 65535);
}

// Raw sample i of a row of `bits`-bit samples.
inline uint32_t RawSample(const uint8_t* row, size_t i, uint32_t bits) {
  switch (bits) {
    case 8:
      return row[i];
    case 16:
      return (uint32_t)row[2 * i] << 8 | row[2 * i + 1];
    default: {
      const size_t bit = i * bits;
      // Depths 1, 2 and 4 divide 8, so a sample never straddles two bytes. For 2 bits and i = 5,
      // bit is 10: byte 1, shift 8 - 2 - 2 = 4, the second pair from the top.
      const uint32_t shift = 8 - bits - (uint32_t)(bit & 7);
      return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}

void CopyBits(const DPDFImageDecoder& d, const uint8_t* src, uint8_t* dst) {
  // Rounds up to whole bytes, so a width of 10 copies 2 bytes, the unused low bits of the last one
  // included. Init admits a single component here.
  std::memcpy(dst, src, ((size_t)d.width + 7) / 8);
}

template <uint32_t Bits>
void UnpackIndices(const DPDFImageDecoder& d, const uint8_t* src, uint8_t* dst) {
  const size_t n = (size_t)d.width * d.components;
  for (size_t i = 0; i < n; ++i) dst[i] = (uint8_t)RawSample(src, i, Bits);
}

// Raw samples through the decode tables into the scratch row; NC > 0 is
// the component count known at compile time (the usual 1, 3 and 4).
template <uint32_t Bits, uint32_t NC>
void MapSamples(const DPDFImageDecoder& d, const uint8_t* src) {
  const uint32_t nc = NC ? NC : d.components;
  const size_t n = (size_t)d.width * nc;
  uint16_t* out = d.samples;
  uint16_t* const* t = d.tables;
  // A raw sample is below 2^Bits, the length of each table, so the lookup needs no bounds check.
  // This holds only while Bits equals the depth the tables were built for.
  for (size_t i = 0; i < n; i += nc)
    for (uint32_t c = 0; c < nc; ++c) out[i + c] = t[c][RawSample(src, i + c, Bits)];
}

// The scratch row, the colour key into the alpha bytes, then the space's
// conversion.
template <uint32_t Bits>
void ConvertRow(const DPDFImageDecoder& d, const uint8_t* src, uint8_t* dst) {
  const uint32_t nc = d.components;
  const uint32_t w = d.width;
  // Dispatching once per row gives the inner loop of MapSamples a constant count for the common
  // cases.
  switch (nc) {
    case 1:
      MapSamples<Bits, 1>(d, src);
      break;
    case 3:
      MapSamples<Bits, 3>(d, src);
      break;
    case 4:
      MapSamples<Bits, 4>(d, src);
      break;
    default:
      MapSamples<Bits, 0>(d, src);
      break;
  }
  const bool keyed = d.outType == otBGRA32;
  if (keyed) {
    const uint32_t* key = d.colorKey;
    // The key is compared with the raw samples, not the decoded ones. A pixel is masked only when
    // every component lies within its inclusive range; the first one outside ends the test.
    for (uint32_t x = 0; x < w; ++x) {
      bool masked = key != nullptr;
      for (uint32_t c = 0; masked && c < nc; ++c) {
        const uint32_t s = RawSample(src, (size_t)x * nc + c, Bits);
        masked = s >= key[2 * c] && s <= key[2 * c + 1];
      }
      dst[4 * (size_t)x + 3] = masked ? 0 : 255;
    }
  }
  // The alpha bytes are already in dst, so the pfBGRX conversion has to leave the fourth byte of
  // each pixel alone.
  d.colorSpace->TranslateToRGB(d.samples, w, dst, keyed ? pfBGRX : pfBGR);
}

// There is no 16-bit case, since such a sample does not fit an index byte. Init turns the null
// result into kInvalidColorSpace.
DPDFImageDecoder_RowRoutine IndexRoutine(uint32_t bits) {
  switch (bits) {
    case 1:
      return UnpackIndices<1>;
    case 2:
      return UnpackIndices<2>;
    case 4:
      return UnpackIndices<4>;
    case 8:
      return UnpackIndices<8>;
    default:
      return nullptr;
  }
}

DPDFImageDecoder_RowRoutine ConvertRoutine(uint32_t bits) {
  switch (bits) {
    case 1:
      return ConvertRow<1>;
    case 2:
      return ConvertRow<2>;
    case 4:
      return ConvertRow<4>;
    case 8:
      return ConvertRow<8>;
    case 16:
      return ConvertRow<16>;
    default:
      return nullptr;
  }
}

template <typename T>
T* NewArray(size_t n) {
  // The product is not checked for overflow: callers pass counts already bounded by
  // kMaxImageComponents, the sample depth or kMaxImageRowSamples. They must test the result for
  // null.
  return (T*)MKallocI(n * sizeof(T), 255);
}

template <typename T>
void FreeArray(T*& p) {
  if (p) MKfree(p);
  p = nullptr;
}

}  // namespace

// The pointers must start null because Init begins with Release, which frees whatever they hold.
DPDFImageDecoder::DPDFImageDecoder()
    : bitsPerComponent(0),
      width(0),
      height(0),
      flags(0),
      colorSpace(nullptr),
      indexed(nullptr),
      unpackRow(nullptr),
      decode(nullptr),
      ranges(nullptr),
      tableData(nullptr),
      tables(nullptr),
      baseTableData(nullptr),
      baseTables(nullptr),
      samples(nullptr),
      outType(otBits1),
      components(0),
      colorKey(nullptr) {}

DPDFImageDecoder::~DPDFImageDecoder() { Release(); }

// Can be run repeatedly, as each pointer is nulled once freed. Clearing unpackRow makes Decode and
// GetPalette refuse until the next successful Init. The colour space is left alone because it is
// not owned.
void DPDFImageDecoder::Release() {
  FreeArray(decode);
  FreeArray(ranges);
  FreeArray(tableData);
  FreeArray(tables);
  FreeArray(baseTableData);
  FreeArray(baseTables);
  FreeArray(samples);
  FreeArray(colorKey);
  unpackRow = nullptr;
}

// Settles the output type and row routine and checks the sizes before allocating. Later failures
// are gathered in r and leave through one Release, so no half-built decoder remains. Since old
// arrays are freed first, the array arguments must not point into this decoder.
DResult DPDFImageDecoder::Init(uint32_t bpc, uint32_t w, uint32_t h, const double* decodeArray,
                               const uint32_t* colorKeyArray, DPDF_ColorSpace* cs,
                               uint32_t initFlags) {
  Release();
  if (!cs) return ostrel_code::kBadArgument;
  bitsPerComponent = bpc;
  width = w;
  height = h;
  flags = initFlags;
  colorSpace = cs;
  indexed = nullptr;

  const bool keyed = colorKeyArray != nullptr;
  switch (cs->type) {
    case csDeviceRGB:
    case csDeviceCMYK:
    case csCalRGB:
    case csLab:
    case csICCBased:
      outType = keyed ? otBGRA32 : otBGR24;
      break;
    case csDeviceGray:
    case csCalGray:
    case csSeparation:
      // Without a key, 1 bit stays a bit row, 2 to 8 bits become palette indices, and 16 bits need
      // full BGR pixels. A key forces BGRA, which has room for alpha.
      outType = keyed ? otBGRA32 : bpc == 1 ? otBits1 : bpc <= 8 ? otIndex8 : otBGR24;
      break;
    case csIndexed:
      indexed = cs;
      // A key does not change the type here: GetPalette marks the masked entries instead.
      outType = bpc == 1 ? otBits1 : otIndex8;
      break;
    default:  // DeviceN, and types outside the family
      return ostrel_code::kInvalidColorSpace;
  }
  switch (outType) {
    case otBits1:
      unpackRow = bpc == 1 ? CopyBits : nullptr;
      break;
    case otIndex8:
      unpackRow = IndexRoutine(bpc);
      break;
    default:
      unpackRow = ConvertRoutine(bpc);
      break;
  }
  components = cs->GetComponentsCount();
  if (!unpackRow || components == 0 || components > kMaxImageComponents) {
    unpackRow = nullptr;
    return ostrel_code::kInvalidColorSpace;
  }
  // otIndex8 writes one byte per sample: only one component fits a pixel.
  if (outType != otBGR24 && outType != otBGRA32 && components != 1) {
    unpackRow = nullptr;
    return ostrel_code::kInvalidColorSpace;
  }
  // The product is taken in 64 bits so that a huge width cannot wrap to a small number and pass
  // the limit.
  if (w == 0 || (uint64_t)w * components > ostrel_limit::kMaxImageRowSamples) {
    unpackRow = nullptr;
    return ostrel_code::kInvalidPropertyValue;
  }

  DResult r = 0;
  const uint32_t pairs = 2 * components;
  decode = NewArray<double>(pairs);
  ranges = NewArray<double>(pairs);
  if (!decode || !ranges) r = ostrel_code::kOutOfMemory;
  if (r >= 0) {
    // The shift is valid because a depth without a row routine was refused above. At 16 bits top
    // is 65535.
    const double top = (double)((1u << bpc) - 1);
    if (indexed) {
      // An Indexed sample is a position in the lookup table, so its range is that of the raw
      // values, such as 0 to 15 at 4 bits.
      ranges[0] = 0;
      ranges[1] = top;
    } else {
      cs->GetDefaultRanges(ranges);
    }
    if (decodeArray) {
      std::memcpy(decode, decodeArray, pairs * sizeof(double));
    } else if (indexed) {
      decode[0] = 0;
      decode[1] = top;
    } else {
      cs->GetDefaultDecode(decode);
    }
  }
  if (r >= 0 && keyed) {
    colorKey = NewArray<uint32_t>(pairs);
    if (!colorKey) r = ostrel_code::kOutOfMemory;
    else std::memcpy(colorKey, colorKeyArray, pairs * sizeof(uint32_t));
    flags |= idfColorKey;
  }
  if (r >= 0 && !indexed) r = BuildDecodeTablesW();
  if (r >= 0 && (outType == otBGR24 || outType == otBGRA32)) {
    samples = NewArray<uint16_t>((size_t)w * components);
    if (!samples) r = ostrel_code::kOutOfMemory;
  }
  // The cast relies on indexed being set only for csIndexed.
  if (r >= 0 && indexed)
    r = BuildIndexedDecodeTables(static_cast<DPDF_ColorSpace_Indexed*>(cs)->base);
  if (r < 0) {
    Release();
    return r;
  }
  return 0;
}

// Decodes every possible raw value once, so that a row costs one lookup per sample. Needs decode
// and ranges filled in. With Decode [1 0] and a range of 0 to 1, a 1-bit 0 maps to 65535 and a 1
// to 0.
DResult DPDFImageDecoder::BuildDecodeTablesW() {
  const uint32_t entries = 1u << bitsPerComponent;
  tableData = NewArray<uint16_t>((size_t)entries * components);
  tables = NewArray<uint16_t*>(components);
  if (!tableData || !tables) return ostrel_code::kOutOfMemory;
  const double m = (double)(entries - 1);
  for (uint32_t c = 0; c < components; ++c) {
    uint16_t* t = tableData + (size_t)c * entries;
    tables[c] = t;
    const double dmin = decode[2 * c], dmax = decode[2 * c + 1];
    const double rmin = ranges[2 * c], rmax = ranges[2 * c + 1];
    for (uint32_t v = 0; v < entries; ++v)
      t[v] = SampleFor(dmin + v * (dmax - dmin) / m, rmin, rmax);
  }
  return 0;
}

// Maps the lookup table's bytes to base samples using the base space's default decode; the image's
// own decode array applies to the index, in GetPalette. Lookup entries are bytes, hence 256 values
// per component whatever the image depth.
DResult DPDFImageDecoder::BuildIndexedDecodeTables(DPDF_ColorSpace* base) {
  // Init refuses a space whose base did not come up; the check keeps a
  // hand-made one from crashing here.
  if (!base) return ostrel_code::kInvalidColorSpace;
  const uint32_t m = base->GetComponentsCount();
  // Must precede the calls below, which fill stack arrays sized for kMaxImageComponents.
  if (m == 0 || m > kMaxImageComponents) return ostrel_code::kInvalidColorSpace;
  double bdecode[2 * kMaxImageComponents], branges[2 * kMaxImageComponents];
  base->GetDefaultDecode(bdecode);
  base->GetDefaultRanges(branges);
  baseTableData = NewArray<uint16_t>((size_t)256 * m);
  baseTables = NewArray<uint16_t*>(m);
  if (!baseTableData || !baseTables) return ostrel_code::kOutOfMemory;
  for (uint32_t j = 0; j < m; ++j) {
    uint16_t* t = baseTableData + (size_t)j * 256;
    baseTables[j] = t;
    const double dmin = bdecode[2 * j], dmax = bdecode[2 * j + 1];
    for (uint32_t v = 0; v < 256; ++v)
      t[v] = SampleFor(dmin + v * (dmax - dmin) / 255, branges[2 * j], branges[2 * j + 1]);
  }
  return 0;
}

DResult DPDFImageDecoder::GetOutType(DPDFImageDecoder_OutType& t) const {
  t = outType;
  return 0;
}

// RGB output overwrites the shared scratch row, so one decoder must not convert two rows at the
// same time.
DResult DPDFImageDecoder::Decode(const uint8_t* src, uint8_t* dst) {
  if (!unpackRow || !src || !dst) return ostrel_code::kBadArgument;
  unpackRow(*this, src, dst);
  return 0;
}

uint32_t DPDFImageDecoder::PaletteSize() const {
  if (indexed) return 1u << bitsPerComponent;
  return outType == otBits1 ? 2 : 256;
}

// Rebuilds the colours on each call, using decode and the colour space that Init stored; that
// space must therefore still be alive.
DResult DPDFImageDecoder::GetPalette(tagRGBQUAD* entries, uint32_t& count) {
  if (!unpackRow || outType == otBGR24 || outType == otBGRA32) return ostrel_code::kBadArgument;
  const uint32_t size = PaletteSize();
  if (!entries || count == 0) {
    count = size;
    return 0;
  }
  uint8_t bgr[256 * 3] = {};
  const double top = (double)((1u << bitsPerComponent) - 1);
  const double dmin = decode[0], dmax = decode[1];
  if (indexed) {
    auto* ix = static_cast<DPDF_ColorSpace_Indexed*>(indexed);
    const uint32_t m = ix->base ? ix->base->GetComponentsCount() : 0;
    // Capping at 255 keeps hival + 1 colours within the 256-entry buffers.
    const uint32_t hival = ix->hival < 255 ? ix->hival : 255;
    if (!ix->base || !ix->lookup || m == 0 || m > kMaxImageComponents || !baseTables)
      return ostrel_code::kInvalidColorSpace;
    uint16_t base[256 * kMaxImageComponents];
    for (uint32_t v = 0; v <= hival; ++v) {
      // The decoded index is limited to the raw range, then rounded to nearest. At 4 bits with
      // Decode [15 0] and hival 15, v = 3 gives 12. The cap on the next line keeps the lookup read
      // within its hival + 1 entries.
      uint32_t i = (uint32_t)(Limit(dmin + v * (dmax - dmin) / top, 0, top) + 0.5);
      if (i > hival) i = hival;
      for (uint32_t j = 0; j < m; ++j) base[v * m + j] = baseTables[j][ix->lookup[i * m + j]];
    }
    ix->base->TranslateToRGB(base, hival + 1, bgr, pfBGR);
    for (uint32_t v = hival + 1; v < 256; ++v) std::memcpy(bgr + 3 * v, bgr + 3 * hival, 3);
  } else {
    const uint32_t n = outType == otBits1 ? 2 : 256;
    uint16_t s[256];
    // At depths below 8, entries past top are beyond any pixel value. At 4 bits with Decode [0 1],
    // v = 20 decodes to 1.33, which SampleFor limits to the range's upper end.
    for (uint32_t v = 0; v < n; ++v)
      s[v] = SampleFor(dmin + v * (dmax - dmin) / top, ranges[0], ranges[1]);
    colorSpace->TranslateToRGB(s, n, bgr, pfBGR);
  }
  const uint32_t written = count < size ? count : size;
  for (uint32_t v = 0; v < written; ++v) {
    entries[v].rgbBlue = bgr[3 * v];
    entries[v].rgbGreen = bgr[3 * v + 1];
    entries[v].rgbRed = bgr[3 * v + 2];
    // One pair is enough because palette output has a single component. The entry number v is the
    // raw sample value, which is what the key is given in.
    const bool masked = colorKey && v >= colorKey[0] && v <= colorKey[1];
    entries[v].rgbReserved = masked ? 0 : 255;
  }
  count = written;
  return 0;
}

// Rounds up to whole bytes: 5 pixels of 3 components at 4 bits are 60 bits, so 8 bytes.
uint64_t DPDFImageDecoder::SourceRowBytes() const {
  return ((uint64_t)width * components * bitsPerComponent + 7) / 8;
}

// Gives the bytes a row routine writes, without alignment padding: 5 BGR pixels take 15 bytes. A
// bitmap with aligned rows needs its own stride.
uint64_t DPDFImageDecoder::OutputRowBytes() const {
  switch (outType) {
    case otBits1:
      return ((uint64_t)width + 7) / 8;
    case otIndex8:
      return (uint64_t)width;
    case otBGR24:
      return (uint64_t)width * 3;
    default:
      return (uint64_t)width * 4;
  }
}
