/*
 * Checks the JPEG decoder, header reader and encoder on in-memory streams. One set of helpers
 * makes a JPEG, with the cjpeg tool or with libjpeg directly, another runs the codec on it, and a
 * third judges the samples, against djpeg or qpdf byte for byte, or by signal-to-noise ratio where
 * lossy coding rules out equality. Tests that depend on an outside tool or on the corpus skip
 * themselves when it is absent. Failing input is checked for its exact result code and also for
 * the output left behind, since rows decoded before the damage have to survive.
 */
#include "platform/codec/dct_codec.h"

#include <cmath>
#include <cstdio>

#include <jpeglib.h>

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

// A JPEG made by cjpeg from a test picture; empty when cjpeg fails.
Bytes Cjpeg(const TempDir& dir, const Pnm& pnm, const std::string& options) {
  WriteFile(dir.File("in.pnm"), EncodePnm(pnm));
  // The file names are the same on every call, so a failed run has to return here: reading on
  // could pick up the JPEG of an earlier case in the same directory.
  if (!Shell("cjpeg " + options + " -outfile " + dir.File("out.jpg") + " " + dir.File("in.pnm")))
    return {};
  return ReadFile(dir.File("out.jpg"));
}

// djpeg's samples for a JPEG.
Bytes Djpeg(const TempDir& dir, const Bytes& jpeg, const std::string& options = "") {
  // The names differ from those Cjpeg uses, so both helpers can share one directory.
  WriteFile(dir.File("d.jpg"), jpeg);
  if (!Shell("djpeg -pnm " + options + " -outfile " + dir.File("d.pnm") + " " + dir.File("d.jpg")))
    return {};
  Pnm p;
  if (!DecodePnm(ReadFile(dir.File("d.pnm")), &p)) return {};
  return p.samples;
}

Pnm Picture(uint32_t w, uint32_t h, uint32_t comps) {
  Pnm p;
  p.width = w;
  p.height = h;
  p.comps = comps;
  p.samples = TestImage(w, h, comps, w + h);
  return p;
}

// Gives back the result code and the output together, even after a failure, so that callers can
// look at partly decoded images.
Outcome Decode(const Bytes& jpeg, JPEG_COLOR_SPACE cs) {
  auto in = MemoryWith(jpeg);
  return RunCodec([&](DSIO* out) { return DCT_DecodeImage(out, in.get(), 0, cs); });
}

struct Info {
  DResult result;
  uint32_t width, height, comps, bits;
  JPEG_COLOR_SPACE cs;
};

Info GetInfo(const Bytes& jpeg) {
  auto in = MemoryWith(jpeg);
  // Zeroed first because DCT_GetStreamInfo leaves its outputs untouched when it fails.
  Info i{};
  i.result = DCT_GetStreamInfo(in.get(), 0, &i.width, &i.height, &i.comps, &i.bits, &i.cs);
  return i;
}

// Peak signal-to-noise ratio in dB for 8-bit samples. Every sample off by 1 gives 10 *
// log10(65025), about 48. Equal buffers give 99 instead of a division by zero. Empty buffers or
// different sizes give 0, which fails a "greater than" check but would pass a "less than" one, so
// an upper bound needs a lower-bound check beside it.
double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// CMYK and YCCK JPEGs (with the Adobe marker libjpeg writes for them):
// cjpeg cannot make them.
Bytes LibjpegCmyk(const Bytes& cmyk, uint32_t w, uint32_t h, bool ycck) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal error, so this helper has no failure path.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the memory with malloc and replaces it as the
  // data grows. The final pointer and size are stored by jpeg_finish_compress, so they are read
  // only after it, and the buffer is ours to free.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  // Has to follow jpeg_set_defaults, which would set the stored space back to the default for CMYK
  // input.
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // jpeg_write_scanlines advances next_scanline, which also picks the row: at w = 48, row 2
    // starts at byte 384. The cast only meets libjpeg's non-const row type.
    JSAMPROW row = const_cast<JSAMPROW>(cmyk.data() + (size_t)c.next_scanline * w * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// Offset of the first start-of-frame marker's segment.
size_t FindSof(const Bytes& j) {
  // A plain byte scan from behind the two-byte start-of-image marker, so 0 can only mean "not
  // found". The bound keeps the nine bytes from the marker to the end of the width inside the
  // data, which the header edits below index.
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC1 || j[i + 1] == 0xC2)) return i;
  return 0;
}

TEST(DCT, DecodesLikeDjpeg) {
  SKIP_WITHOUT_TOOL("cjpeg");
  SKIP_WITHOUT_TOOL("djpeg");
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t w, h, comps;
    const char* cjpeg;
    JPEG_COLOR_SPACE request;
    const char* djpeg;
    // What the file holds, as the header reader reports it. It differs from the request for most
    // colour cases because cjpeg stores RGB input as YCbCr unless told -rgb.
    JPEG_COLOR_SPACE stored;
  } cases[] = {
      {"gray baseline", 64, 48, 1, "-grayscale", jcsGrayscale, "", jcsGrayscale},
      {"gray progressive", 50, 50, 1, "-grayscale -progressive", jcsGrayscale, "", jcsGrayscale},
      {"rgb baseline 4:2:0", 80, 60, 3, "-quality 90", jcsRGB, "", jcsYCbCr},
      {"rgb odd size", 37, 23, 3, "", jcsRGB, "", jcsYCbCr},
      {"rgb progressive", 96, 64, 3, "-progressive", jcsRGB, "", jcsYCbCr},
      {"rgb arithmetic", 64, 64, 3, "-arithmetic", jcsRGB, "", jcsYCbCr},
      {"rgb restart markers", 64, 64, 3, "-restart 1", jcsRGB, "", jcsYCbCr},
      {"rgb 4:4:4", 40, 30, 3, "-sample 1x1", jcsRGB, "", jcsYCbCr},
      {"stored as rgb", 40, 30, 3, "-rgb", jcsRGB, "", jcsRGB},
      {"gray from YCbCr", 64, 48, 3, "", jcsGrayscale, "-grayscale", jcsYCbCr},
      {"samples as stored", 64, 48, 1, "-grayscale", jcsUnknown, "", jcsGrayscale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes jpeg = Cjpeg(dir, Picture(c.w, c.h, c.comps), c.cjpeg);
    ASSERT_FALSE(jpeg.empty());
    Info info = GetInfo(jpeg);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.comps, c.comps);
    EXPECT_EQ(info.bits, 8u);
    EXPECT_EQ(info.cs, c.stored);
    Outcome o = Decode(jpeg, c.request);
    EXPECT_EQ(o.result, 0);
    Bytes oracle = Djpeg(dir, jpeg, c.djpeg);
    ASSERT_FALSE(oracle.empty());
    // Exact equality relies on djpeg and the linked libjpeg rounding and upsampling alike. A
    // mismatch prints no sample dump.
    EXPECT_TRUE(o.out == oracle);
    // The index comes from the element's address, so the loop variable has to stay a reference.
    KeepSeed("fuzz_dct", std::string("case") + std::to_string(&c - cases), jpeg);
  }
}

TEST(DCT, HonoursTheRequestedColourSpace) {
  SKIP_WITHOUT_TOOL("cjpeg");
  TempDir dir;
  // Chroma at full resolution keeps upsampling out of the comparison below.
  Bytes jpeg = Cjpeg(dir, Picture(64, 64, 3), "-quality 95 -sample 1x1");
  ASSERT_FALSE(jpeg.empty());
  Outcome rgb = Decode(jpeg, jcsRGB);
  Outcome ycc = Decode(jpeg, jcsYCbCr);
  ASSERT_EQ(rgb.result, 0);
  ASSERT_EQ(ycc.result, 0);
  ASSERT_EQ(ycc.out.size(), rgb.out.size());
  EXPECT_NE(ycc.out, rgb.out) << "YCbCr must come without the colour transform";
  // Transforming the YCbCr samples ourselves gives the RGB ones.
  Bytes mine(ycc.out.size());
  for (size_t i = 0; i < ycc.out.size(); i += 3) {
    double y = ycc.out[i], cb = ycc.out[i + 1] - 128.0, cr = ycc.out[i + 2] - 128.0;
    // The JFIF inverse transform. Y 100, Cb 128, Cr 228 gives 240.2, 28.6 and 100, stored as 240,
    // 29 and 100. Results can leave 0 to 255, hence the clamp before rounding.
    double v[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
    for (int k = 0; k < 3; ++k) mine[i + k] = (uint8_t)std::lround(std::clamp(v[k], 0.0, 255.0));
  }
  // Leaves room for libjpeg's integer arithmetic rounding differently from these doubles.
  EXPECT_LE(MaxDifference(mine, rgb.out), 2);
  struct Refused {
    JPEG_COLOR_SPACE cs;
    DResult result;
  } refused[] = {{jcsCMYK, ostrel_code::kNotSupported},
                 {jcsYCCK, ostrel_code::kNotSupported},
                 {(JPEG_COLOR_SPACE)6, ostrel_code::kBadArgument}};
  // CMYK and YCCK are refused once the header shows YCbCr data; the value past jcsYCCK is refused
  // before any input is read. Both happen before an output window is opened, so the output stays
  // empty.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.cs);
    Outcome o = Decode(jpeg, r.cs);
    EXPECT_EQ(o.result, r.result);
    EXPECT_TRUE(o.out.empty());
  }
}

TEST(DCT, CmykIsGivenAsStoredAndYcckBecomesCmyk) {
  const uint32_t w = 48, h = 32;
  Bytes cmyk = TestImage(w, h, 4, 3);
  struct Case {
    const char* name;
    bool ycck;
    JPEG_COLOR_SPACE stored;
  } cases[] = {{"Adobe CMYK", false, jcsCMYK}, {"Adobe YCCK", true, jcsYCCK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes jpeg = LibjpegCmyk(cmyk, w, h, c.ycck);
    Info info = GetInfo(jpeg);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.comps, 4u);
    EXPECT_EQ(info.cs, c.stored);
    Outcome o = Decode(jpeg, jcsCMYK);
    EXPECT_EQ(o.result, 0);
    // Not inverted: PDF files that hold Adobe's inverted CMYK say so in
    // their Decode arrays.
    Bytes inverted = cmyk;
    for (uint8_t& b : inverted) b = (uint8_t)(255 - b);
    // The lower bound also proves the sizes match, without which the upper bound on the next line
    // would pass on a Psnr of 0.
    EXPECT_GT(Psnr(o.out, cmyk), 25);
    EXPECT_LT(Psnr(o.out, inverted), 15);
    KeepSeed("fuzz_dct", c.ycck ? "ycck" : "cmyk", jpeg);
  }
}

TEST(DCT, TruncatedDataKeepsTheRowsDecoded) {
  SKIP_WITHOUT_TOOL("cjpeg");
  TempDir dir;
  const uint32_t w = 64, h = 128;
  struct Case {
    const char* name;
    const char* cjpeg;
    bool allRows;
  } cases[] = {{"baseline", "", false}, {"progressive", "-progressive", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes jpeg = Cjpeg(dir, Picture(w, h, 3), c.cjpeg);
    ASSERT_FALSE(jpeg.empty());
    Outcome whole = Decode(jpeg, jcsRGB);
    ASSERT_EQ(whole.result, 0);
    // Keeps the first 60 percent, which ends inside the entropy-coded data.
    Bytes cut(jpeg.begin(), jpeg.begin() + (ptrdiff_t)(jpeg.size() * 6 / 10));
    Outcome o = Decode(cut, jcsRGB);
    EXPECT_EQ(o.result, ostrel_code::kNotEnoughDataInStream);
    size_t stride = w * 3;
    EXPECT_EQ(o.out.size() % stride, 0u);
    if (c.allRows) {
      // Only the amount is compared: the missing scans leave these rows coarser than those of the
      // whole file.
      EXPECT_EQ(o.out.size(), whole.out.size());
    } else {
      // More than 16 rows are needed so that the subtraction below cannot wrap and some rows
      // remain to compare. With cjpeg's default 4:2:0 sampling an MCU row is 16 lines, so the last
      // 16 may contain filler.
      ASSERT_GT(o.out.size(), stride * 16);
      ASSERT_LT(o.out.size(), whole.out.size());
      // Rows before the broken one are exact.
      size_t exact = o.out.size() - stride * 16;
      EXPECT_TRUE(std::equal(o.out.begin(), o.out.begin() + (ptrdiff_t)exact, whole.out.begin()));
    }
  }
}

TEST(DCT, RestartMarkersRecoverFromDamage) {
  SKIP_WITHOUT_TOOL("cjpeg");
  TempDir dir;
  const uint32_t w = 64, h = 128;
  // One restart interval per MCU row, so damage in one row need not spoil those after the next
  // marker.
  Bytes jpeg = Cjpeg(dir, Picture(w, h, 3), "-restart 1");
  ASSERT_FALSE(jpeg.empty());
  Outcome whole = Decode(jpeg, jcsRGB);
  ASSERT_EQ(whole.result, 0);
  // Damage a stretch of entropy data in the middle: once without making
  // markers, once with a stray one.
  Bytes bad = jpeg;
  // Leaves alone 0xFF bytes, the byte after one, and bytes that would turn into 0xFF (0xA5 ^
  // 0x5A), so no marker or stuffed zero is made or destroyed.
  for (size_t i = bad.size() / 2; i < bad.size() / 2 + 12; ++i)
    if (bad[i] != 0xFF && bad[i - 1] != 0xFF && (bad[i] ^ 0x5A) != 0xFF) bad[i] ^= 0x5A;
  // 0xFF 0x5C is neither a restart marker nor the end of the image. As the file has a restart
  // interval, the decoder does not count it as a final break, and libjpeg searches on for the next
  // marker.
  bad[bad.size() / 2 + 20] = 0xFF;
  bad[bad.size() / 2 + 21] = 0x5C;
  KeepSeed("fuzz_dct", "restart-damaged", bad);
  Outcome o = Decode(bad, jcsRGB);
  EXPECT_EQ(o.result, 0);
  ASSERT_EQ(o.out.size(), whole.out.size());
  size_t tail = (size_t)w * 3 * 32;  // the last two MCU rows come after the next restart
  EXPECT_TRUE(
      std::equal(o.out.end() - (ptrdiff_t)tail, o.out.end(), whole.out.end() - (ptrdiff_t)tail));
}

TEST(DCT, HostileHeadersFailCleanly) {
  SKIP_WITHOUT_TOOL("cjpeg");
  TempDir dir;
  Bytes jpeg = Cjpeg(dir, Picture(32, 32, 3), "");
  ASSERT_FALSE(jpeg.empty());
  size_t sof = FindSof(jpeg);
  ASSERT_GT(sof, 0u);
  Bytes huge = jpeg;  // 65500 x 65500 pixels from 32 x 32 worth of data
  // Height is at bytes 5 and 6 after the marker, width at 7 and 8, high byte first; 0xFFDC is
  // 65500, the largest size libjpeg takes. The header therefore still reads well, but 65500 * 3 *
  // 65500 is about 12.9 billion bytes, above kMaxDecodedBytes, and decoding stops before the first
  // row.
  huge[sof + 5] = huge[sof + 7] = 0xFF;
  huge[sof + 6] = huge[sof + 8] = 0xDC;
  Bytes deep = jpeg;
  // The byte after the segment length is the sample precision.
  deep[sof + 4] = 12;
  // Cuts off the low byte of the width. The source then supplies an inserted end marker, and the
  // error libjpeg raises over it is reported as missing data instead of corruption.
  Bytes header(jpeg.begin(), jpeg.begin() + (ptrdiff_t)sof + 8);
  struct Case {
    const char* name;
    Bytes data;
    DResult info;
    DResult decode;
  } cases[] = {
      {"huge declared size", huge, 0, codec_code::kOutputTooLarge},
      {"12-bit samples", deep, ostrel_code::kNotSupported, ostrel_code::kNotSupported},
      {"garbage", ToBytes("this is not a JPEG file at all"), codec_code::kCorruptData,
       codec_code::kCorruptData},
      {"header cut inside the frame", header, ostrel_code::kNotEnoughDataInStream,
       ostrel_code::kNotEnoughDataInStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetInfo(c.data).result, c.info);
    Outcome o = Decode(c.data, jcsRGB);
    EXPECT_EQ(o.result, c.decode);
    EXPECT_TRUE(o.out.empty());
    KeepSeed("fuzz_dct", std::string("hostile") + std::to_string(&c - cases), c.data);
  }
}

TEST(DCT, EncodesWhatDecodersRead) {
  const uint32_t w = 75, h = 41;
  struct Case {
    const char* name;
    uint32_t comps;
    uint8_t given;  // the components argument (0: from the input size)
    JPEG_COLOR_SPACE request;
  } cases[] = {{"gray", 1, 1, jcsGrayscale},
               {"rgb", 3, 3, jcsRGB},
               {"cmyk", 4, 4, jcsCMYK},
               {"count from the input size", 3, 0, jcsRGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels = TestImage(w, h, c.comps, 9);
    // A new stream for each case, because the encoder reads from the stream's position. For the
    // case without a count, 9225 bytes over 75 * 41 pixels give 3.
    auto in = MemoryWith(pixels);
    Outcome e = RunCodec([&](DSIO* out) { return DCT_Encode(out, in.get(), w, h, c.given, 95); });
    ASSERT_EQ(e.result, 0);
    Info info = GetInfo(e.out);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_EQ(info.comps, c.comps);
    Outcome d = Decode(e.out, c.request);
    EXPECT_EQ(d.result, 0);
    EXPECT_GT(Psnr(d.out, pixels), 25);
    // Checked here, not with a skip at the top, so the rest of the test runs without djpeg.
    if (c.comps != 4 && HaveTool("djpeg")) {
      TempDir dir;
      EXPECT_TRUE(Djpeg(dir, e.out) == d.out);
    }
  }
  Bytes pixels = TestImage(w, h, 3);
  auto in = MemoryWith(pixels);
  DSizedMemoryBlock out;
  // These three calls are refused on their arguments before any pixel is read, so they can share
  // one input and output.
  EXPECT_EQ(DCT_Encode(&out, in.get(), 0, h, 3, 75), ostrel_code::kBadArgument);
  EXPECT_EQ(DCT_Encode(&out, in.get(), w, h, 2, 75), ostrel_code::kBadArgument);
  EXPECT_EQ(DCT_Encode(&out, in.get(), 70000, 1, 1, 75), ostrel_code::kBadArgument);
  // Asks for 42 rows where the input holds 41. It comes last because it does read the input and
  // write to the output.
  EXPECT_EQ(DCT_Encode(&out, in.get(), w, h + 1, 3, 75), ostrel_code::kNotEnoughDataInStream);
}

TEST(DCT, DecodesCorpusImagesLikeTheOracles) {
  std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus not found (set OSTREL_CORPUS)";
  SKIP_WITHOUT_TOOL("qpdf");
  SKIP_WITHOUT_TOOL("djpeg");
  std::string pdf = dir + "/filter-dct-variants.pdf";
  TempDir tmp;
  // qpdf gives CMYK samples as stored; djpeg only colour-converted ones.
  struct Case {
    // Number of the image's object in that PDF; the table holds only for this corpus file.
    int object;
    uint32_t comps;
    JPEG_COLOR_SPACE request;
    bool byQpdf;
  } cases[] = {{4, 3, jcsRGB, false}, {7, 1, jcsGrayscale, false}, {10, 4, jcsCMYK, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    Bytes raw = QpdfStream(pdf, c.object, false);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(GetInfo(raw).comps, c.comps);
    // The last argument picks the form: false gave the embedded JPEG above, true gives the samples
    // qpdf decoded from it.
    Bytes oracle = c.byQpdf ? QpdfStream(pdf, c.object, true) : Djpeg(tmp, raw);
    ASSERT_FALSE(oracle.empty());
    Outcome o = Decode(raw, c.request);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.out == oracle);
  }
}

}  // namespace
