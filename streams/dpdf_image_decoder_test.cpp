// The image decoder: output types and row routines, the sample tables
// with decode arrays, palettes of gray and Indexed images, colour keys.
#include "streams/dpdf_image_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/colour.h"
#include "colour/test_colour_util.h"

using namespace testobj;
using testcolour::Space;
using testcolour::V;

namespace {

// A document with the spaces the cases need.
struct Spaces {
  // Each space is parsed from PDF syntax into m. The results in r are not checked here, so a space
  // that fails to build shows up in the cases that use it. The Separation runs from white at tint
  // 0 (C0) to pure blue at tint 1 (C1).
  Spaces() {
    DResult r = 0;
    indexed2 = Indexed(2);
    sep = Space(m,
                V(m,
                  "[/Separation /S /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 "
                  "/C0 [1 1 1] /C1 [0 0 1] >>]"),
                r);
    lab = Space(m, V(m, "[/Lab << /WhitePoint [0.9505 1 1.089] >>]"), r);
  }
  // Indexed over DeviceRGB, hival 2: red, green, blue.
  DPDF_ColorSpace* Indexed(int hival) {
    DResult r = 0;
    // The final 0 only holds element 3 open until the lookup string is set below.
    DPDFVariant* a = V(m, "[/Indexed /DeviceRGB " + std::to_string(hival) + " 0]");
    std::string table;
    const char* colours = "\xff\x00\x00\x00\xff\x00\x00\x00\xff";
    // Colours repeat every three entries, so with hival 5 entry 5 is 5 % 3 = 2, blue again. The
    // explicit length of 3 matters because the bytes include zeros, which would end a C string.
    for (int i = 0; i <= hival; ++i) table.append(colours + 3 * (i % 3), 3);
    a->arrayValue->ncSet(3, Str(table));
    return Space(m, a, r);
  }
  MemDoc m;
  DPDF_ColorSpace* indexed2 = nullptr;
  DPDF_ColorSpace* sep = nullptr;
  DPDF_ColorSpace* lab = nullptr;
  DPDF_ColorSpace* gray() { return m.doc.GetColorSpace(csDeviceGray); }
  DPDF_ColorSpace* rgb() { return m.doc.GetColorSpace(csDeviceRGB); }
  DPDF_ColorSpace* cmyk() { return m.doc.GetColorSpace(csDeviceCMYK); }
};

// Decodes one row. The 0xEE fill makes output bytes the decoder leaves unwritten stand out against
// the expected values. No source length is passed on, so src must hold a whole row for the width
// given to Init.
std::vector<uint8_t> Decode(DPDFImageDecoder& d, const std::vector<uint8_t>& src) {
  std::vector<uint8_t> out(d.OutputRowBytes(), 0xEE);
  EXPECT_EQ(d.Decode(src.data(), out.data()), 0);
  return out;
}

// Asks twice: a null buffer yields the entry count in n, then the sized buffer is filled. On the
// second call n goes in as the capacity and must come back unchanged.
std::vector<tagRGBQUAD> Palette(DPDFImageDecoder& d) {
  uint32_t n = 0;
  EXPECT_EQ(d.GetPalette(nullptr, n), 0);
  std::vector<tagRGBQUAD> p(n);
  EXPECT_EQ(d.GetPalette(p.data(), n), 0);
  EXPECT_EQ(n, p.size());
  return p;
}

// B G R of an entry.
std::vector<int> Bgr(const tagRGBQUAD& q) { return {q.rgbBlue, q.rgbGreen, q.rgbRed}; }

}  // namespace

// Runs one table of Init calls. Accepted cases must report the listed output type, flags and
// Indexed space; refused ones must return the listed code and leave a decoder that will not
// decode. For refused rows the type column is only filler and is not compared.
TEST(ImageDecoder, OutputTypesAndRefusals) {
  Spaces s;
  // This object and the next keep the gray class and change only the type field, so their refusal
  // has to come from the type value.
  DPDF_ColorSpace_DeviceGray deviceN;
  deviceN.type = csDeviceN;
  DPDF_ColorSpace_DeviceGray unknown;
  unknown.type = (DPDF_ColorSpaceType)11;
  DPDF_ColorSpace_ICCBased uninitialised;  // no components before Init
  // Eight values give a low and high bound for up to four components; spaces with fewer components
  // need only the leading pairs.
  const uint32_t key[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    DPDF_ColorSpace* cs;
    uint32_t bpc, width;
    bool keyed;
    DResult result;
    DPDFImageDecoder_OutType type;
  } cases[] = {
      {"1-bit gray", s.gray(), 1, 8, false, 0, otBits1},
      {"2-bit gray", s.gray(), 2, 8, false, 0, otIndex8},
      {"4-bit gray", s.gray(), 4, 8, false, 0, otIndex8},
      {"8-bit gray", s.gray(), 8, 8, false, 0, otIndex8},
      {"16-bit gray", s.gray(), 16, 8, false, 0, otBGR24},
      {"1-bit gray with a colour key", s.gray(), 1, 8, true, 0, otBGRA32},
      {"8-bit Separation", s.sep, 8, 8, false, 0, otIndex8},
      {"8-bit RGB", s.rgb(), 8, 8, false, 0, otBGR24},
      {"RGB with a colour key", s.rgb(), 8, 8, true, 0, otBGRA32},
      {"16-bit CMYK", s.cmyk(), 16, 8, false, 0, otBGR24},
      {"2-bit Lab", s.lab, 2, 8, false, 0, otBGR24},
      {"1-bit Indexed", s.indexed2, 1, 8, false, 0, otBits1},
      {"8-bit Indexed with a colour key", s.indexed2, 8, 8, true, 0, otIndex8},
      {"16-bit Indexed", s.indexed2, 16, 8, false, ostrel_code::kInvalidColorSpace, otBits1},
      {"3-bit gray", s.gray(), 3, 8, false, ostrel_code::kInvalidColorSpace, otBits1},
      {"12-bit RGB", s.rgb(), 12, 8, false, ostrel_code::kInvalidColorSpace, otBits1},
      {"0-bit RGB", s.rgb(), 0, 8, false, ostrel_code::kInvalidColorSpace, otBits1},
      {"DeviceN", &deviceN, 8, 8, false, ostrel_code::kInvalidColorSpace, otBits1},
      {"a type outside the family", &unknown, 8, 8, false, ostrel_code::kInvalidColorSpace,
       otBits1},
      {"a space without components", &uninitialised, 8, 8, false, ostrel_code::kInvalidColorSpace,
       otBits1},
      {"no space", nullptr, 8, 8, false, ostrel_code::kBadArgument, otBits1},
      {"width 0", s.rgb(), 8, 0, false, ostrel_code::kInvalidPropertyValue, otBits1},
      {"a row no memory can hold", s.cmyk(), 16, 0xFFFFFFFF, false,
       ostrel_code::kInvalidPropertyValue, otBits1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFImageDecoder d;
    EXPECT_EQ(d.Init(c.bpc, c.width, 4, nullptr, c.keyed ? key : nullptr, c.cs, 0), c.result);
    // Preset to a value that most accepted cases do not expect, so a GetOutType that left t alone
    // would be noticed there. The call itself must succeed even after a refused Init.
    DPDFImageDecoder_OutType t = otBGRA32;
    EXPECT_EQ(d.GetOutType(t), 0);
    if (c.result == 0) {
      EXPECT_EQ(t, c.type);
      EXPECT_EQ(d.height, 4u);
      EXPECT_EQ((d.flags & DPDFImageDecoder::idfColorKey) != 0, c.keyed);
      EXPECT_EQ(d.indexed, c.cs == s.indexed2 ? c.cs : nullptr);
    } else {
      uint8_t row[8] = {};
      EXPECT_EQ(d.Decode(row, row), ostrel_code::kBadArgument);  // refused: nothing to run
    }
  }
}

// A decode array must change only the palette for 1-bit gray: both cases expect the same row
// bytes, while decode 1 0 swaps black and white in the two entries.
TEST(ImageDecoder, OneBitGrayCopiesRowsAndFollowsTheDecode) {
  Spaces s;
  struct Case {
    const char* name;
    std::vector<double> decode;
    std::vector<int> first, second;
  } cases[] = {
      {"default decode", {}, {0, 0, 0}, {255, 255, 255}},
      {"decode 1 0", {1, 0}, {255, 255, 255}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFImageDecoder d;
    ASSERT_EQ(d.Init(1, 12, 1, c.decode.empty() ? nullptr : c.decode.data(), nullptr, s.gray(), 0),
              0);
    // Twelve pixels need two bytes. The low four bits of 0x5F lie past the last pixel, yet they
    // are expected back as they were.
    EXPECT_EQ(Decode(d, {0xA5, 0x5F}), (std::vector<uint8_t>{0xA5, 0x5F}));
    std::vector<tagRGBQUAD> p = Palette(d);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(Bgr(p[0]), c.first);
    EXPECT_EQ(Bgr(p[1]), c.second);
    EXPECT_EQ(p[1].rgbReserved, 255);
  }
}

TEST(ImageDecoder, FourBitGrayGivesIndicesIntoA256EntryPalette) {
  Spaces s;
  DPDFImageDecoder d;
  ASSERT_EQ(d.Init(4, 5, 1, nullptr, nullptr, s.gray(), 0), 0);
  // Each nibble becomes one byte, high nibble first: 0x87 gives 8, 7. The fifth pixel is the high
  // nibble of 0x30, and the low one is skipped.
  EXPECT_EQ(Decode(d, {0x0F, 0x87, 0x30}), (std::vector<uint8_t>{0, 15, 8, 7, 3}));
  std::vector<tagRGBQUAD> p = Palette(d);
  // The palette has 256 entries although 4-bit samples stop at 15. Within that range each step
  // adds 255 / 15 = 17, so entry 5 is 85 and entry 2 is 34.
  ASSERT_EQ(p.size(), 256u);
  EXPECT_EQ(Bgr(p[15]), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(Bgr(p[0]), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Bgr(p[5]), (std::vector<int>{85, 85, 85}));
  // Asking for fewer entries gets fewer.
  tagRGBQUAD few[3];
  uint32_t n = 3;
  EXPECT_EQ(d.GetPalette(few, n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(few[2].rgbRed, 34);

  // Separation palettes go through the space's tables.
  DPDFImageDecoder sep;
  ASSERT_EQ(sep.Init(8, 2, 1, nullptr, nullptr, s.sep, 0), 0);
  std::vector<tagRGBQUAD> sp = Palette(sep);
  // Index 0 is tint 0, the white of C0; index 255 is tint 1, the blue of C1, which reads 255, 0, 0
  // in B G R order.
  EXPECT_EQ(Bgr(sp[0]), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(Bgr(sp[255]), (std::vector<int>{255, 0, 0}));
}

TEST(ImageDecoder, RgbColourKeyMasksMatchingPixels) {
  Spaces s;
  const uint32_t key[6] = {0, 0, 0, 0, 0, 0};
  DPDFImageDecoder d;
  // All bounds are zero, so only a pixel with every sample 0 is masked. The third pixel (0,0,1)
  // misses on blue alone and stays opaque; alpha is the fourth byte of each output pixel.
  ASSERT_EQ(d.Init(8, 3, 1, nullptr, key, s.rgb(), 0), 0);
  EXPECT_EQ(Decode(d, {0, 0, 0, 10, 20, 30, 0, 0, 1}),
            (std::vector<uint8_t>{0, 0, 0, 0, 30, 20, 10, 255, 1, 0, 0, 255}));
  uint32_t n = 0;
  // BGRA output carries its colours in the row, so even the count query is refused.
  EXPECT_EQ(d.GetPalette(nullptr, n), ostrel_code::kBadArgument);

  // A key range per component, on raw samples: masked when all lie within.
  const uint32_t range[6] = {1, 2, 0, 3, 2, 2};
  DPDFImageDecoder k;
  // Twelve 2-bit samples fill three bytes exactly, and pixels straddle them: 0x7A is 01 11 10 10,
  // so its last two bits are already the red of the second pixel. The key allows red 1 to 2, green
  // 0 to 3 and blue 2 only.
  ASSERT_EQ(k.Init(2, 4, 1, nullptr, range, s.rgb(), 0), 0);
  // Pixels (1,3,2) (2,0,2) (3,0,2) (1,1,1): in, in, red out, blue out.
  std::vector<uint8_t> out = Decode(k, {0x7A, 0x2C, 0x95});
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(out[11], 255);
  EXPECT_EQ(out[15], 255);
  EXPECT_EQ(out[12], 85);  // blue of the last pixel: 1 of 3
}

// Covers sample unpacking and the mapping through decode arrays for BGR24 output. For example,
// decode 0 4 takes 0x8000 to about 2, which is limited to 1 and gives 255; inverted CMYK 255, 255,
// 0, 255 becomes 0, 0, 1, 0, which is yellow.
TEST(ImageDecoder, SamplesThroughDecodeArrays) {
  Spaces s;
  struct Case {
    const char* name;
    DPDF_ColorSpace* cs;
    uint32_t bpc, width;
    std::vector<double> decode;
    std::vector<uint8_t> src, bgr;
  } cases[] = {
      {"16-bit gray, high byte first",
       s.gray(),
       16,
       3,
       {},
       {0x00, 0xFF, 0x80, 0x00, 0xFF, 0xFF},
       {0, 0, 0, 128, 128, 128, 255, 255, 255}},
      {"8-bit RGB with red inverted",
       s.rgb(),
       8,
       1,
       {1, 0, 0, 1, 0, 1},
       {255, 100, 50},
       {50, 100, 0}},
      {"4-bit RGB across byte boundaries",
       s.rgb(),
       4,
       2,
       {},
       {0xF0, 0x8F, 0x00},
       {136, 0, 255, 0, 0, 255}},
      {"a decode beyond the range is limited",
       s.gray(),
       16,
       1,
       {0, 4},
       {0x80, 0x00},
       {255, 255, 255}},
      {"inverted CMYK",
       s.cmyk(),
       8,
       1,
       {1, 0, 1, 0, 1, 0, 1, 0},
       {255, 255, 0, 255},
       {0, 255, 255}},
      {"Lab white", s.lab, 8, 1, {}, {255, 128, 128}, {254, 254, 254}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFImageDecoder d;
    ASSERT_EQ(
        d.Init(c.bpc, c.width, 1, c.decode.empty() ? nullptr : c.decode.data(), nullptr, c.cs, 0),
        0);
    std::vector<uint8_t> out = Decode(d, c.src);
    // One level of tolerance absorbs rounding. Byte order is still caught: 0x00FF read low byte
    // first would give about 254 instead of 0.
    for (size_t i = 0; i < c.bgr.size(); ++i) EXPECT_NEAR(out[i], c.bgr[i], 1) << "byte " << i;
  }
}

TEST(ImageDecoder, IndexedPalettes) {
  Spaces s;
  DPDF_ColorSpace* ix = s.Indexed(2);
  ASSERT_NE(ix, nullptr);
  DPDFImageDecoder d;
  ASSERT_EQ(d.Init(2, 4, 1, nullptr, nullptr, ix, 0), 0);
  // 0x1B is 00 01 10 11. The row keeps index 3 although hival is 2; the limit is applied when the
  // palette is built.
  EXPECT_EQ(Decode(d, {0x1B}), (std::vector<uint8_t>{0, 1, 2, 3}));
  std::vector<tagRGBQUAD> p = Palette(d);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(Bgr(p[0]), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(Bgr(p[1]), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(Bgr(p[2]), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Bgr(p[3]), Bgr(p[2]));  // above hival: the last entry again

  // An inverted decode reads the table from the other end.
  const double inverted[2] = {3, 0};
  DPDFImageDecoder rev;
  // Decode 3 0 maps sample i to 3 - i, so samples 0 to 2 look up indices 3, 2 and 1.
  ASSERT_EQ(rev.Init(2, 4, 1, inverted, nullptr, ix, 0), 0);
  std::vector<tagRGBQUAD> q = Palette(rev);
  EXPECT_EQ(Bgr(q[0]), Bgr(p[2]));  // index 3, limited to hival
  EXPECT_EQ(Bgr(q[1]), Bgr(p[2]));
  EXPECT_EQ(Bgr(q[2]), Bgr(p[1]));

  // A colour key shows in the palette's reserved bytes.
  const uint32_t key[2] = {1, 1};
  DPDFImageDecoder keyed;
  ASSERT_EQ(keyed.Init(8, 2, 1, nullptr, key, s.Indexed(5), 0), 0);
  std::vector<tagRGBQUAD> k = Palette(keyed);
  ASSERT_EQ(k.size(), 256u);
  // The key range 1 to 1 clears the reserved byte of entry 1 only. Rows stay plain indices, so the
  // palette is where masking can be seen.
  for (uint32_t i = 0; i < k.size(); ++i) EXPECT_EQ(k[i].rgbReserved, i == 1 ? 0 : 255) << i;
  EXPECT_EQ(Bgr(k[5]), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Bgr(k[200]), Bgr(k[5]));

  // 1-bit Indexed rows are copied; the palette has two entries.
  DPDFImageDecoder one;
  // Nine pixels need a second byte. One-bit samples reach only entries 0 and 1, whatever hival
  // allows.
  ASSERT_EQ(one.Init(1, 9, 1, nullptr, nullptr, ix, 0), 0);
  EXPECT_EQ(Decode(one, {0xAA, 0x80}), (std::vector<uint8_t>{0xAA, 0x80}));
  EXPECT_EQ(Palette(one).size(), 2u);
}

// Fails the first allocation of Init, then the second, and so on, until a run ends without
// reaching the chosen one. If Init allocates twice, n = 1 and 2 must report kOutOfMemory and n = 3
// must succeed.
TEST(ImageDecoder, FailedAllocationsAreReportedAndFreed) {
  // The spaces and the case table are built before a failure is armed, so the injected failures
  // fall within Init.
  Spaces s;
  const uint32_t key[2] = {0, 0};
  struct Case {
    const char* name;
    DPDF_ColorSpace* cs;
    uint32_t bpc;
    const uint32_t* key;
  } cases[] = {
      {"16-bit RGB", s.rgb(), 16, nullptr},
      {"Indexed with a key", s.indexed2, 4, key},
      {"gray", s.gray(), 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      // A fresh decoder per round, so a half-built one is destroyed before the next attempt and
      // leaves no state behind in it.
      DPDFImageDecoder d;
      MKFailAllocationAt(n);
      DResult r = d.Init(c.bpc, 100, 1, nullptr, c.key, c.cs, 0);
      // Read before injection is switched off and before the checks, so the count reflects Init
      // alone.
      bool failed = MKAllocationCount() >= n;
      MKFailAllocationAt(0);
      if (!failed) {
        EXPECT_EQ(r, 0);
        break;
      }
      EXPECT_EQ(r, ostrel_code::kOutOfMemory);
      // Keeps the open-ended loop finite: a twentieth failing allocation stops the test.
      ASSERT_LT(n, 20u);
    }
  }
}
