#include "platform/codec/jbig2_codec.h"

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

// A seed of the fuzz target: two bytes with the length of the globals,
// the globals, then the page's stream.
Bytes Seed(const Bytes& page, const Bytes& globals = {}) {
  Bytes b{(uint8_t)(globals.size() >> 8), (uint8_t)globals.size()};
  b.insert(b.end(), globals.begin(), globals.end());
  b.insert(b.end(), page.begin(), page.end());
  return b;
}

struct Page {
  DResult result;
  uint32_t width = 0, height = 0;
  Bytes rows;
};

Page Decode(const Bytes& data, const Bytes* globals = nullptr) {
  auto in = MemoryWith(data);
  auto g = MemoryWith(globals ? *globals : Bytes{});
  Page p;
  Outcome o = RunCodec([&](DSIO* out) {
    return JBIG2Decode(out, in.get(), 0, (int64_t)data.size(), globals ? g.get() : nullptr, 0,
                       globals ? (int64_t)globals->size() : 0, &p.width, &p.height, 0);
  });
  p.result = o.result;
  p.rows = o.out;
  return p;
}

// The rows of a PBM file (1 = black), padding bits cleared.
bool ReadPbm(const Bytes& b, uint32_t* w, uint32_t* h, Bytes* rows) {
  std::string head(b.begin(), b.begin() + (ptrdiff_t)std::min<size_t>(b.size(), 64));
  unsigned ww, hh;
  int used = 0;
  if (sscanf(head.c_str(), "P4 %u %u%n", &ww, &hh, &used) != 2) return false;
  *w = ww;
  *h = hh;
  rows->assign(b.begin() + used + 1, b.end());
  return rows->size() == (size_t)(ww + 7) / 8 * hh;
}

// Flips every bit and clears the padding bits of each row.
Bytes InvertRows(const Bytes& rows, uint32_t w) {
  Bytes out = rows;
  size_t stride = (w + 7) / 8;
  uint8_t mask = w % 8 ? (uint8_t)(0xFF << (8 - w % 8)) : 0xFF;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = (uint8_t)~out[i];
    if (i % stride == stride - 1) out[i] &= mask;
  }
  return out;
}

TEST(JBIG2, DecodesAnMmrRegionToPdfBits) {
  if (!CodecHasJBIG2()) GTEST_SKIP() << "built without JBIG2";
  Bytes data = Jbig2MmrStripePage();
  Page p = Decode(data);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.width, 16u);
  EXPECT_EQ(p.height, 8u);
  Bytes expect;
  for (int y = 0; y < 8; ++y) expect.insert(expect.end(), {0xF0, 0x0F});  // 0 is black
  EXPECT_EQ(p.rows, expect);
  // The globals stream may be the data's own stream, or hold nothing.
  Bytes none;
  EXPECT_EQ(Decode(data, &none).rows, expect);
  KeepSeed("fuzz_jbig2", "mmr", Seed(data));
}

TEST(JBIG2, BrokenAndHostileDataFailCleanly) {
  if (!CodecHasJBIG2()) GTEST_SKIP() << "built without JBIG2";
  Bytes good = Jbig2MmrStripePage();
  Bytes huge = Jbig2Segment(0, 48, Jbig2PageInfo(0x7FFFFFF0, 0x7FFFFFF0));
  // A text region that places 2^31 glyphs of the one symbol of its
  // globals, from 8 bytes of data; jbig2dec would loop for some ten
  // minutes. The symbol dictionary is Huffman-coded: height 1 ("0"), width
  // 1 ("10"), end of the class ("111111"), an uncompressed bitmap ("0"
  // 0000), its byte, then export runs 0 and 1.
  Bytes dict = {0x00, 0x01};
  Put32(dict, 1);
  Put32(dict, 1);
  dict.insert(dict.end(), {0x5F, 0x80, 0x80, 0x00, 0x40});
  Bytes symbols = Jbig2Segment(0, 0, dict);
  Bytes text;
  for (uint32_t v : {16u, 8u, 0u, 0u}) Put32(text, v);
  text.insert(text.end(), {0, 0, 0});  // region flags, text region flags
  Put32(text, 0x7FFFFFFF);
  text.insert(text.end(), 8, 0xFF);
  Bytes glyphs = Jbig2Segment(1, 48, Jbig2PageInfo(16, 8));
  Bytes region = {0, 0, 0, 2, 6, 0x20, 0, 1};  // segment 2 refers to segment 0
  Put32(region, (uint32_t)text.size());
  region.insert(region.end(), text.begin(), text.end());
  glyphs.insert(glyphs.end(), region.begin(), region.end());
  Page flood = Decode(glyphs, &symbols);
  EXPECT_EQ(flood.result, codec_code::kOutputTooLarge);
  EXPECT_TRUE(flood.rows.empty());
  KeepSeed("fuzz_jbig2", "text-region-glyph-flood", Seed(glyphs, symbols));
  struct Case {
    const char* name;
    Bytes data;
    DResult result;
  } cases[] = {
      // Refused by jbig2dec's own size check, below ours.
      {"page of 2^62 pixels", huge, codec_code::kCorruptData},
      {"no page", Jbig2Segment(0, 49, {}), codec_code::kCorruptData},
      {"garbage", ToBytes("\xFF\xFF\xFF\xFF garbage garbage garbage"), codec_code::kCorruptData},
      {"empty", {}, codec_code::kCorruptData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p = Decode(c.data);
    EXPECT_EQ(p.result, c.result);
    EXPECT_TRUE(p.rows.empty());
    KeepSeed("fuzz_jbig2", std::string("hostile") + std::to_string(&c - cases), Seed(c.data));
  }
  auto in = MemoryWith(good);
  DSizedMemoryBlock out;
  EXPECT_EQ(JBIG2Decode(&out, in.get(), 0, 10, nullptr, 0, 0, nullptr, nullptr, 1),
            ostrel_code::kBadArgument);
  EXPECT_EQ(JBIG2Decode(&out, in.get(), 0, 10, &out, 0, 5, nullptr, nullptr, 0),
            ostrel_code::kBadArgument);
}

TEST(JBIG2, ReportsNotSupportedWhenBuiltWithout) {
  if (CodecHasJBIG2()) GTEST_SKIP() << "built with JBIG2";
  Bytes data = Jbig2MmrStripePage();
  EXPECT_EQ(Decode(data).result, ostrel_code::kNotSupported);
}

TEST(JBIG2, DecodesCorpusImagesLikePdfimages) {
  if (!CodecHasJBIG2()) GTEST_SKIP() << "built without JBIG2";
  std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus not found (set OSTREL_CORPUS)";
  SKIP_WITHOUT_TOOL("qpdf");
  SKIP_WITHOUT_TOOL("pdfimages");
  TempDir tmp;
  struct Case {
    const char* file;
    int object;
    int globals;  // object number, 0 for none
  } cases[] = {{"filter-jbig2-generic.pdf", 4, 0}, {"filter-jbig2-globals.pdf", 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string pdf = dir + "/" + c.file;
    ASSERT_TRUE(Shell("pdfimages '" + pdf + "' " + tmp.File("img")));
    uint32_t w, h;
    Bytes black;
    ASSERT_TRUE(ReadPbm(ReadFile(tmp.File("img-000.pbm")), &w, &h, &black));
    Bytes raw = QpdfStream(pdf, c.object, false);
    Bytes globals = c.globals ? QpdfStream(pdf, c.globals, true) : Bytes{};
    Page p = Decode(raw, c.globals ? &globals : nullptr);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_TRUE(InvertRows(p.rows, w) == black);
    if (c.globals) {
      // The page's text region needs the symbols of the globals.
      Page without = Decode(raw);
      EXPECT_FALSE(without.result == 0 && InvertRows(without.rows, w) == black);
    }
    // Cut off inside a segment: the page from what arrived, and the code.
    for (size_t keep : {raw.size() - 1, raw.size() / 2}) {
      Page cut =
          Decode(Bytes(raw.begin(), raw.begin() + (ptrdiff_t)keep), c.globals ? &globals : nullptr);
      EXPECT_EQ(cut.result, ostrel_code::kNotEnoughDataInStream) << keep;
      EXPECT_EQ(cut.rows.size(), p.rows.size()) << keep;
    }
    Bytes padded = raw;
    padded.push_back('\n');
    EXPECT_EQ(Decode(padded, c.globals ? &globals : nullptr).result, 0)
        << "a line end is not a cut";
  }
}

}  // namespace
