/*
 * Checks the JPEG 2000 functions against OpenJPEG in both directions. Pictures go through
 * opj_compress, or through the library itself for sample forms PNM cannot hold, and then through
 * GetInfo and Decode, whose results are compared with the source samples or with opj_decompress.
 * Encoder output takes the way back through the same two helpers. Damaged headers and shortened
 * data must give a set result code and no output. Inputs from three of the tests are also kept as
 * seeds under "fuzz_j2k", named by their index in the case table, so reordering a table renames
 * its seeds.
 */
#include "platform/codec/j2k_codec.h"

#include <cmath>

#include <openjpeg.h>

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

Pnm Picture(uint32_t w, uint32_t h, uint32_t comps, uint32_t maxval = 255) {
  Pnm p;
  p.width = w;
  p.height = h;
  p.comps = comps;
  p.maxval = maxval;
  // The samples are compared byte for byte with decoder output, so at maxval 65535 they must have
  // the decoder's layout, two bytes per sample with the high byte first.
  p.samples = TestImage(w, h, comps, w * 3 + h, maxval);
  return p;
}

// JPEG 2000 made by opj_compress; empty when it fails.
Bytes OpjCompress(const TempDir& dir, const Pnm& pnm, const std::string& options,
                  const std::string& ext) {
  std::string in = dir.File(pnm.comps == 1 ? "in.pgm" : "in.ppm");
  WriteFile(in, EncodePnm(pnm));
  std::string out = dir.File("out." + ext);
  // A failed command gives empty data, which callers must assert against before they use it.
  if (!Shell("opj_compress -i " + in + " -o " + out + " " + options)) return {};
  return ReadFile(out);
}

// opj_decompress's samples for JPEG 2000 data.
Bytes OpjDecompress(const TempDir& dir, const Bytes& data, uint32_t comps) {
  // A JP2 file starts with a signature box: four length bytes, then a type that begins with 'j'. A
  // bare codestream has the high byte of the SIZ length there, which is 0 for the few components
  // used here. The file extension then matches the content.
  bool jp2 = data.size() > 4 && data[4] == 'j';
  std::string in = dir.File(jp2 ? "d.jp2" : "d.j2k");
  std::string out = dir.File(comps == 1 ? "d.pgm" : "d.ppm");
  WriteFile(in, data);
  if (!Shell("opj_decompress -i " + in + " -o " + out)) return {};
  Pnm p;
  if (!DecodePnm(ReadFile(out), &p)) return {};
  return p.samples;
}

struct Info {
  DResult result;
  uint32_t width, height, comps, bits;
  JPEG_COLOR_SPACE cs;
};

Info GetInfo(const Bytes& data) {
  auto in = MemoryWith(data);
  // Zeroed first, so a field the call leaves unset reads as 0 and not as a stray value.
  Info i{};
  i.result = J2K_GetStreamInfo(in.get(), 0, &i.width, &i.height, &i.comps, &i.bits, &i.cs);
  return i;
}

Outcome Decode(const Bytes& data) {
  auto in = MemoryWith(data);
  return RunCodec([&](DSIO* out) {
    // The reported size and count are dropped here; the tests check those through GetInfo.
    uint32_t w = 0, h = 0;
    uint8_t n = 0;
    return J2K_Decode(out, in.get(), &w, &h, &n, 0);
  });
}

// Peak signal-to-noise ratio in dB for 8-bit samples. Different sizes or empty input give 0, so a
// "greater than" check fails on them; equal data gives 99 instead of a division by zero. If every
// sample is off by 10, the mean square error is 100 and the result is about 28.1.
double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(J2K, DecodesOpjCompressOutput) {
  SKIP_WITHOUT_TOOL("opj_compress");
  TempDir dir;
  struct Case {
    const char* name;
    Pnm picture;
    const char* options;
    const char* ext;
    bool lossless;
    JPEG_COLOR_SPACE cs;
    uint32_t bits;
  } cases[] = {
      {"gray codestream", Picture(64, 48, 1), "", "j2k", true, jcsGrayscale, 8},
      {"rgb JP2", Picture(70, 50, 3), "", "jp2", true, jcsRGB, 8},
      {"rgb codestream", Picture(33, 17, 3), "-n 4", "j2k", true, jcsRGB, 8},
      {"tiles and RPCL order", Picture(100, 90, 3), "-t 32,32 -p RPCL", "jp2", true, jcsRGB, 8},
      {"several layers", Picture(64, 64, 1), "-r 40,10,1", "jp2", true, jcsGrayscale, 8},
      {"16-bit gray", Picture(40, 30, 1, 65535), "-n 4", "jp2", true, jcsGrayscale, 16},
      {"lossy rgb", Picture(80, 64, 3), "-r 20 -I", "jp2", false, jcsRGB, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = OpjCompress(dir, c.picture, c.options, c.ext);
    ASSERT_FALSE(data.empty());
    Info info = GetInfo(data);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.width, c.picture.width);
    EXPECT_EQ(info.height, c.picture.height);
    EXPECT_EQ(info.comps, c.picture.comps);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.cs, c.cs);
    Outcome o = Decode(data);
    EXPECT_EQ(o.result, 0);
    // Lossless data must give back the source exactly. Lossy data has no such reference, so the
    // samples must equal what opj_decompress makes of the same bytes.
    if (c.lossless) {
      EXPECT_TRUE(o.out == c.picture.samples);
    } else {
      Bytes oracle = OpjDecompress(dir, data, c.picture.comps);
      ASSERT_FALSE(oracle.empty());
      EXPECT_TRUE(o.out == oracle);
    }
    // Only small files become seeds. The index comes from the address of c, which works because
    // the loop binds c by reference.
    if (data.size() < 8192)
      KeepSeed("fuzz_j2k", std::string("case") + std::to_string(&c - cases), data);
  }
}

// A lossless codestream made with OpenJPEG directly, for component forms
// opj_compress cannot make from PNM files: low or odd depths, signed
// samples, subsampled components. value(c, x, y) gives the samples.
struct Component {
  // dx and dy are the subsampling steps: a step of 2 keeps one sample for every two pixels in that
  // direction. sgnd is nonzero for signed samples.
  uint32_t prec, sgnd, dx, dy;
};

Bytes OpjEncode(uint32_t w, uint32_t h, const std::vector<Component>& comps,
                const std::function<int32_t(uint32_t, uint32_t, uint32_t)>& value) {
  std::vector<opj_image_cmptparm_t> parms(comps.size());
  for (size_t c = 0; c < comps.size(); ++c) {
    parms[c] = opj_image_cmptparm_t{};
    parms[c].dx = comps[c].dx;
    parms[c].dy = comps[c].dy;
    // Rounded up, so a partial step at the edge still gets a sample: width 12 with step 2 gives 6,
    // width 13 would give 7.
    parms[c].w = (w + comps[c].dx - 1) / comps[c].dx;
    parms[c].h = (h + comps[c].dy - 1) / comps[c].dy;
    parms[c].prec = comps[c].prec;
    parms[c].sgnd = comps[c].sgnd;
  }
  opj_image_t* image =
      opj_image_create((OPJ_UINT32)comps.size(), parms.data(), OPJ_CLRSPC_UNSPECIFIED);
  // opj_image_create takes only the component sizes; the image's extent must be set by hand.
  image->x1 = w;
  image->y1 = h;
  // x and y count samples of the component, not pixels, and each plane's own width is its row
  // stride.
  for (uint32_t c = 0; c < comps.size(); ++c)
    for (uint32_t y = 0; y < parms[c].h; ++y)
      for (uint32_t x = 0; x < parms[c].w; ++x)
        image->comps[c].data[y * parms[c].w + x] = value(c, x, y);
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = 2;
  p.tcp_numlayers = 1;
  // Rate 0 for the single layer means no truncation, which together with the default reversible
  // wavelet keeps the samples exact.
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &p, image);
  // Static, so the callbacks can reach it without a capture; a capturing lambda would not convert
  // to the C function pointers. It outlives the call, hence the clear, and the caller gets a copy.
  static Bytes out;
  out.clear();
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_write_function(stream, [](void* b, OPJ_SIZE_T n, void*) -> OPJ_SIZE_T {
    out.insert(out.end(), (uint8_t*)b, (uint8_t*)b + n);
    return n;
  });
  // Skipped bytes are filled with zeros, so later writes land at the right offset.
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void*) -> OPJ_OFF_T {
    out.resize(out.size() + (size_t)n);
    return n;
  });
  // The buffer only grows at its end, so seeking is refused.
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T, void*) -> OPJ_BOOL { return OPJ_FALSE; });
  // EXPECT and not ASSERT: the function returns a value, and the OpenJPEG objects below must be
  // freed after a failure too.
  EXPECT_TRUE(opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
              opj_end_compress(codec, stream));
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return out;
}

TEST(J2K, TurnsComponentFormsIntoPlainSamples) {
  const uint32_t w = 12, h = 6;
  // Values stay small, at most 58 for component 0 and 72 for component 2, so they fit 8 bits, and
  // times 40 (2320) they fit 12 bits.
  auto pattern = [](uint32_t c, uint32_t x, uint32_t y) {
    return (int32_t)(x * 3 + y * 5 + c * 7);
  };
  struct Case {
    const char* name;
    std::vector<Component> comps;
    std::function<int32_t(uint32_t, uint32_t, uint32_t)> value;
    uint32_t bits;
    // The expected output sample of component c at pixel (x, y).
    std::function<uint32_t(uint32_t, uint32_t, uint32_t)> expect;
  } cases[] = {
      {"4-bit, scaled to 8",
       {{4, 0, 1, 1}},
       [&](auto c, auto x, auto y) { return pattern(c, x, y) % 16; },
       8,
       [&](auto c, auto x, auto y) { return (uint32_t)(pattern(c, x, y) % 16 * 255 + 7) / 15; }},
      {"1-bit",
       {{1, 0, 1, 1}},
       [](auto, auto x, auto y) { return (int32_t)((x + y) & 1); },
       8,
       [](auto, auto x, auto y) { return (x + y) & 1 ? 255u : 0u; }},
      {"12-bit, scaled to 16",
       {{12, 0, 1, 1}},
       [&](auto c, auto x, auto y) { return pattern(c, x, y) * 40; },
       16,
       [&](auto c, auto x, auto y) {
         // Scales 0..4095 to 0..65535, rounding to nearest. Pixel (0, 1) has 5 * 40 = 200; 200 *
         // 65535 / 4095 is about 3200.7, and adding 2047 before the division makes it 3201.
         return (uint32_t)(pattern(c, x, y) * 40 * 65535 + 2047) / 4095;
       }},
      {"signed 8-bit",
       {{8, 1, 1, 1}},
       [&](auto c, auto x, auto y) { return pattern(c, x, y) - 128; },
       8,
       [&](auto c, auto x, auto y) { return (uint32_t)pattern(c, x, y); }},
      {"chroma subsampled 2 x 2",
       {{8, 0, 1, 1}, {8, 0, 2, 2}, {8, 0, 2, 2}},
       pattern,
       8,
       [&](auto c, auto x, auto y) {
         // Each chroma sample covers 2 x 2 pixels without interpolation: pixel (5, 3) takes chroma
         // sample (2, 1), which is 6 + 5 + 7 = 18 for component 1.
         return (uint32_t)(c ? pattern(c, x / 2, y / 2) : pattern(c, x, y));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = OpjEncode(w, h, c.comps, c.value);
    ASSERT_FALSE(data.empty());
    Info info = GetInfo(data);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.comps, c.comps.size());
    Outcome o = Decode(data);
    ASSERT_EQ(o.result, 0);
    uint32_t n = (uint32_t)c.comps.size(), bytes = c.bits / 8;
    // Must hold before the loops below, which index the output without further checks.
    ASSERT_EQ(o.out.size(), (size_t)w * h * n * bytes);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t k = 0; k < n; ++k) {
          // Samples are interleaved by pixel: with 3 components of 8 bits, pixel (3, 1) starts at
          // (12 + 3) * 3 = 45.
          size_t i = ((size_t)(y * w + x) * n + k) * bytes;
          uint32_t got = bytes == 2 ? (uint32_t)o.out[i] << 8 | o.out[i + 1] : o.out[i];
          ASSERT_EQ(got, c.expect(k, x, y)) << "x " << x << " y " << y << " c " << k;
        }
    KeepSeed("fuzz_j2k", std::string("form") + std::to_string(&c - cases), data);
  }
}

TEST(J2K, EncodesWhatDecodersRead) {
  const uint32_t w = 61, h = 35;
  struct Case {
    const char* name;
    uint32_t comps;
    uint8_t given;
    uint8_t ratio;
    JPEG_COLOR_SPACE cs;
  } cases[] = {
      {"gray lossless", 1, 1, 0, jcsGrayscale},
      {"rgb lossless", 3, 3, 0, jcsRGB},
      {"cmyk lossless", 4, 4, 0, jcsCMYK},
      {"rgb ratio 10", 3, 3, 10, jcsRGB},
      {"count from the input size", 1, 0, 0, jcsGrayscale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels = TestImage(w, h, c.comps, 5);
    auto in = MemoryWith(pixels);
    Outcome e =
        RunCodec([&](DSIO* out) { return J2K_Encode(out, in.get(), w, h, c.given, c.ratio); });
    ASSERT_EQ(e.result, 0);
    Info info = GetInfo(e.out);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.comps, c.comps);
    EXPECT_EQ(info.cs, c.cs);
    Outcome d = Decode(e.out);
    EXPECT_EQ(d.result, 0);
    if (c.ratio == 0) {
      EXPECT_TRUE(d.out == pixels);
    } else {
      // The input is 61 * 35 * 3 = 6405 bytes. Ratio 10 aims at about 640; the limit of 1281
      // leaves room for headers and for missing the target on so small an image.
      EXPECT_GT(Psnr(d.out, pixels), 25);
      EXPECT_LT(e.out.size(), pixels.size() / 5);
    }
    // The helper reads PGM or PPM, which have no four-component form, so CMYK is left out. The
    // comparison is with d.out and not with the source, so it holds for lossy data as well.
    if (c.comps != 4 && HaveTool("opj_decompress")) {
      TempDir dir;
      EXPECT_TRUE(OpjDecompress(dir, e.out, c.comps) == d.out);
    }
  }
  Bytes pixels = TestImage(w, h, 3);
  auto in = MemoryWith(pixels);
  DSizedMemoryBlock out;
  EXPECT_EQ(J2K_Encode(&out, in.get(), w, 0, 3, 0), ostrel_code::kBadArgument);
  EXPECT_EQ(J2K_Encode(&out, in.get(), w, h, 2, 0), ostrel_code::kBadArgument);
  // One row more than the stream holds: 6588 bytes wanted, 6405 there.
  EXPECT_EQ(J2K_Encode(&out, in.get(), w, h + 1, 3, 0), ostrel_code::kNotEnoughDataInStream);
}

// Offset of the SIZ marker segment in a codestream.
size_t FindSiz(const Bytes& d) {
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == 0x51) return i;
  // 0 can stand for "not found" because a codestream starts with its SOC marker, so SIZ cannot be
  // at offset 0.
  return 0;
}

// Overwrites four bytes in place, high byte first: 60000 becomes 00 00 EA 60. The bytes at..at + 3
// must already exist.
void Put32(Bytes& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

TEST(J2K, BrokenAndHostileDataFailCleanly) {
  SKIP_WITHOUT_TOOL("opj_compress");
  TempDir dir;
  Bytes data = OpjCompress(dir, Picture(64, 64, 3), "", "j2k");
  ASSERT_FALSE(data.empty());
  size_t siz = FindSiz(data);
  ASSERT_GT(siz, 0u);
  Bytes huge = data;  // 60000 x 60000 pixels in one tile
  // Counted from the marker, the image width and height are at 6 and 10, the tile width and height
  // at 22 and 26. The rest of the codestream stays as it was, so only the declared sizes can cause
  // the refusal.
  Put32(huge, siz + 6, 60000);
  Put32(huge, siz + 10, 60000);
  Put32(huge, siz + 22, 60000);
  Put32(huge, siz + 26, 60000);
  Bytes tiny = data;  // 60000 x 60000 pixels in 1 x 1 tiles
  Put32(tiny, siz + 6, 60000);
  Put32(tiny, siz + 10, 60000);
  Put32(tiny, siz + 22, 1);
  Put32(tiny, siz + 26, 1);
  // The main header survives in the first half, so the decoder must notice that tile data is
  // missing.
  Bytes cut(data.begin(), data.begin() + (ptrdiff_t)data.size() / 2);
  struct Case {
    const char* name;
    Bytes data;
    DResult result;
  } cases[] = {
      {"huge image", huge, codec_code::kOutputTooLarge},
      {"billions of tiles", tiny, codec_code::kOutputTooLarge},
      {"garbage", ToBytes("not a JPEG 2000 file, honestly"), codec_code::kCorruptData},
      {"empty", {}, ostrel_code::kNotEnoughDataInStream},
      {"cut in half", cut, ostrel_code::kNotEnoughDataInStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Decode(c.data);
    EXPECT_EQ(o.result, c.result);
    // No rows may be out after a failure, even for the half image whose beginning could be
    // decoded.
    EXPECT_TRUE(o.out.empty());
    KeepSeed("fuzz_j2k", std::string("hostile") + std::to_string(&c - cases), c.data);
  }
}

TEST(J2K, DecodesCorpusImagesLikeOpjDecompress) {
  std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus not found (set OSTREL_CORPUS)";
  SKIP_WITHOUT_TOOL("qpdf");
  SKIP_WITHOUT_TOOL("opj_decompress");
  std::string pdf = dir + "/filter-jpx.pdf";
  TempDir tmp;
  struct Case {
    int object;
    uint32_t width, height, comps;
  } cases[] = {{4, 64, 48, 3}, {7, 50, 50, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    // The stream is taken as stored in the PDF, so the decoder gets the JPX data itself.
    Bytes raw = QpdfStream(pdf, c.object, false);
    ASSERT_FALSE(raw.empty());
    Info info = GetInfo(raw);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.comps, c.comps);
    Outcome o = Decode(raw);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.out == OpjDecompress(tmp, raw, c.comps));
  }
}

}  // namespace
