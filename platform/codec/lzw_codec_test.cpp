/*
 * Checks the LZW codec against a second encoder, hand-packed code sequences, a known example and
 * streams that qpdf decodes. BitWriter packs codes into bytes; ReferenceLzw builds whole streams
 * on it and Codes builds short ones, some malformed, which Decode then runs through the library
 * from a memory stream. The library's encoder must match the reference byte for byte, and its
 * decoder must give back the plain data under both EarlyChange values. Several tests also hand
 * their streams to KeepSeed, behind a first byte that holds EarlyChange.
 */
#include "platform/codec/lzw_codec.h"

#include <map>

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

// Codes packed most significant bit first, as the filter reads them.
class BitWriter {
 public:
  void Put(uint32_t code, int width) {
    for (int i = width - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | ((code >> i) & 1);
      if (++n_ == 8) {
        out_.push_back((uint8_t)acc_);
        acc_ = 0;
        n_ = 0;
      }
    }
  }
  Bytes Finish() {
    // Left-aligns the last partial byte and fills it with zero bits: three 9-bit codes make 27
    // bits, so the 3 left over are shifted up by 5.
    if (n_) out_.push_back((uint8_t)(acc_ << (8 - n_)));
    return out_;
  }

 private:
  Bytes out_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

// A plain encoder written from the format's description, independent of the
// library's: a map of strings, `early` 0 or 1, and at a full table either a
// clear code or a frozen table.
Bytes ReferenceLzw(const Bytes& data, int early, bool clearWhenFull) {
  std::map<std::string, int> dict;
  auto reset = [&] {
    dict.clear();
    for (int i = 0; i < 256; ++i) dict[std::string(1, (char)i)] = i;
  };
  reset();
  int next = 258, width = 9;
  // The decoder is one entry behind the encoder and widens its codes when
  // its next entry plus `early` reaches the next power of two.
  auto grow = [&] {
    if (next < 4096) ++next;
    // With early 1 the width goes to 10 when next reaches 512 (511 + 1 >= 512), with early 0 one
    // entry later, at 513.
    if (next - 1 + early >= (1 << width) && width < 12) ++width;
  };
  BitWriter bits;
  bits.Put(256, width);
  std::string w;
  for (uint8_t c : data) {
    std::string wc = w + (char)c;
    if (dict.count(wc)) {
      w = wc;
      continue;
    }
    bits.Put((uint32_t)dict[w], width);
    // In a frozen table new strings get no code, but the old ones go on matching.
    if (next < 4096) dict[wc] = next;
    grow();
    if (next == 4096 && clearWhenFull) {
      // The clear code still goes out at the old width, because the decoder narrows its codes only
      // after reading it.
      bits.Put(256, width);
      reset();
      next = 258;
      width = 9;
    }
    w = std::string(1, (char)c);
  }
  if (!w.empty()) {
    bits.Put((uint32_t)dict[w], width);
    grow();
  }
  bits.Put(257, width);
  return bits.Finish();
}

// Each code carries its own width, so a test can write sequences that no encoder would produce.
Bytes Codes(std::initializer_list<std::pair<uint32_t, int>> codes) {
  BitWriter b;
  for (auto [code, width] : codes) b.Put(code, width);
  return b.Finish();
}

// A seed of the fuzz target: its first byte picks EarlyChange.
Bytes WithEarlyChange(int early, const Bytes& data) {
  Bytes b(data.size() + 1);
  b[0] = (uint8_t)early;
  std::copy(data.begin(), data.end(), b.begin() + 1);
  return b;
}

Outcome Decode(const Bytes& data, uint32_t early = 1) {
  auto in = MemoryWith(data);
  return RunCodec(
      [&](DSIO* out) { return LZWDecode(out, in.get(), 0, (int64_t)data.size(), early); });
}

Outcome Encode(const Bytes& data, uint32_t early = 1) {
  auto in = MemoryWith(data);
  return RunCodec([&](DSIO* out) {
    // EarlyChange 1 goes through LZWEncode, so both entry points get exercised.
    return early == 1 ? LZWEncode(out, in.get(), (int32_t)data.size(), 0)
                      : LZWEncodeEarlyChange(out, in.get(), (int32_t)data.size(), 0, early);
  });
}

// Text with enough variety to fill the table several times.
Bytes LongText(size_t n) {
  Bytes b;
  // The fixed start value gives the same text on every run.
  uint32_t s = 7;
  while (b.size() < n) {
    s = s * 1103515245u + 12345u;
    std::string word = "q " + std::to_string((s >> 8) % 997) + " " +
                       std::to_string((s >> 20) % 89) + (s & 64 ? " Td (word) Tj\n" : " re f\n");
    b.insert(b.end(), word.begin(), word.end());
  }
  b.resize(n);
  return b;
}

TEST(LZW, EncodesTheKnownExample) {
  Bytes plain = {0x2D, 0x2D, 0x2D, 0x2D, 0x2D, 0x41, 0x2D, 0x2D, 0x2D, 0x42};
  // Eight 9-bit codes fill the 9 bytes exactly: 256, 45, 258, 258, 65, 259, 66, 257. Here 258
  // stands for two 0x2D bytes and 259 for three.
  Bytes coded = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  Outcome e = Encode(plain);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.out, coded);
  Outcome d = Decode(coded);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.out, plain);
  KeepSeed("fuzz_lzw", "example", WithEarlyChange(1, coded));
}

TEST(LZW, DecodesBothEarlyChangesAcrossWidthsAndTableStates) {
  Bytes text = LongText(200000);
  Bytes noise = TestImage(300, 100, 3);
  struct Case {
    const char* name;
    const Bytes& data;
    int early;
    bool clearWhenFull;
  } cases[] = {
      {"text, EarlyChange 1, clears", text, 1, true},
      {"text, EarlyChange 0, clears", text, 0, true},
      {"noise, EarlyChange 1, clears", noise, 1, true},
      {"noise, EarlyChange 0, clears", noise, 0, true},
      {"text, EarlyChange 1, full table kept", text, 1, false},
      {"text, EarlyChange 0, full table kept", text, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes coded = ReferenceLzw(c.data, c.early, c.clearWhenFull);
    Outcome d = Decode(coded, (uint32_t)c.early);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.out == c.data);
    // The other EarlyChange misreads the codes once they widen.
    Outcome wrong = Decode(coded, (uint32_t)(1 - c.early));
    // A misread may end in an error or in wrong bytes, so only success with the right bytes is
    // ruled out.
    EXPECT_FALSE(wrong.result == 0 && wrong.out == c.data);
    KeepSeed("fuzz_lzw", std::string("ref") + std::to_string(&c - cases),
             WithEarlyChange(c.early, ReferenceLzw(Bytes(c.data.begin(), c.data.begin() + 6000),
                                                   c.early, c.clearWhenFull)));
  }
}

TEST(LZW, EncoderMatchesTheReferenceAndRoundTrips) {
  for (uint32_t early : {1u, 0u}) {
    for (const Bytes& data : {Bytes{}, Bytes{42}, LongText(100000), TestImage(256, 64, 1)}) {
      SCOPED_TRACE("EarlyChange " + std::to_string(early));
      Outcome e = Encode(data, early);
      ASSERT_EQ(e.result, 0);
      // The reference has to clear at a full table here, as the library's encoder does; empty
      // input gives just the clear and end codes.
      EXPECT_TRUE(e.out == ReferenceLzw(data, (int)early, true)) << data.size() << " bytes";
      Outcome d = Decode(e.out, early);
      EXPECT_EQ(d.result, 0);
      EXPECT_TRUE(d.out == data);
    }
  }
  DSizedMemoryBlock in, out;
  EXPECT_EQ(LZWEncodeEarlyChange(&out, &in, 0, 0, 2), ostrel_code::kWrongDecodeParams);
}

TEST(LZW, BadCodesKeepThePrefix) {
  struct Case {
    const char* name;
    Bytes data;
    std::string expect;
    DResult result;
  } cases[] = {
      {"no clear at the start", Codes({{65, 9}, {66, 9}, {257, 9}}), "AB", 0},
      {"no end code", Codes({{256, 9}, {65, 9}, {66, 9}}), "AB", 0},
      {"code that repeats its own start", Codes({{65, 9}, {258, 9}, {257, 9}}), "AAA", 0},
      {"code beyond the next entry", Codes({{256, 9}, {65, 9}, {66, 9}, {300, 9}, {65, 9}}), "AB",
       codec_code::kCorruptData},
      {"table code right after a clear", Codes({{65, 9}, {256, 9}, {258, 9}}), "A",
       codec_code::kCorruptData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Decode(c.data);
    // Bytes decoded before a bad code must survive it. After 65 the next entry is 258, so code 258
    // means "A" plus its own first byte and the output is "AAA". Code 300 skips past the next
    // entry, 259, and fails, and the 65 behind it is not decoded. Right after a clear just the
    // codes up to 255, 256 and 257 are valid.
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(ToString(o.out), c.expect);
    KeepSeed("fuzz_lzw", std::string("case") + std::to_string(&c - cases),
             WithEarlyChange(1, c.data));
  }
}

TEST(LZW, RefusesEarlyChangeAboveOne) {
  auto in = MemoryWith(Codes({{65, 9}, {257, 9}}));
  DSizedMemoryBlock out;
  // The range is one byte longer than the 3 bytes the codes fill, which does not matter:
  // EarlyChange is refused before any code is read.
  EXPECT_EQ(LZWDecode(&out, in.get(), 0, 4, 2), ostrel_code::kWrongDecodeParams);
  EXPECT_EQ(LZWEncode(&out, in.get(), -1, 0), ostrel_code::kBadArgument);
}

// Long strings from few codes: the output grows far beyond the input and
// still ends with the input.
TEST(LZW, EndlessCodesEndWithTheInput) {
  BitWriter b;
  b.Put(256, 9);
  b.Put(65, 9);
  uint32_t next = 258;
  int width = 9;
  for (int i = 0; i < 3800; ++i) {  // each code is the newest entry
    b.Put(next, width);
    ++next;
    // Here next equals the decoder's own next entry once it has handled the code, hence next + 1
    // where the reference encoder, one entry ahead, tests next - 1 + early. The width becomes 10
    // after code 510.
    if (next + 1 >= (1u << width) && width < 12) ++width;
  }
  // Code 258 is two bytes long and each later one a byte longer, so 4000 stands for 3744 bytes.
  // The first 38 repeats fill the table up to 4095; the rest add nothing.
  for (int i = 0; i < 2000; ++i) b.Put(4000, 12);  // no end code
  Bytes data = b.Finish();
  Outcome o = Decode(data);
  EXPECT_EQ(o.result, 0);
  EXPECT_GT(o.out.size(), data.size() * 500);
  EXPECT_TRUE(std::all_of(o.out.begin(), o.out.end(), [](uint8_t c) { return c == 'A'; }));
}

TEST(LZW, DecodesCorpusStreamsLikeQpdf) {
  std::string dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus not found (set OSTREL_CORPUS)";
  SKIP_WITHOUT_TOOL("qpdf");
  std::string pdf = dir + "/filter-content-encodings.pdf";
  struct Case {
    int object;
    uint32_t early;
  } cases[] = {{4, 1}, {7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    Bytes raw = QpdfStream(pdf, c.object, false);
    Bytes plain = QpdfStream(pdf, c.object, true);
    ASSERT_FALSE(raw.empty());
    // Guards the comparison below: an empty or uncompressed stream would prove little about the
    // decoder.
    ASSERT_GT(plain.size(), raw.size());
    Outcome o = Decode(raw, c.early);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.out == plain);
  }
}

}  // namespace
