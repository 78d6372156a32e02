/*
 * Checks the hexadecimal decoder on a table of short texts, then encodes all 256 byte values and
 * decodes them again. As in the table, results and output are compared together, so an error must
 * still leave the bytes decoded before it. The table's texts are also handed on as fuzz seeds.
 */
#include "platform/codec/ascii_hex_codec.h"

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

Outcome Decode(const std::string& text) {
  auto in = MemoryWith(ToBytes(text));
  return RunCodec(
      [&](DSIO* out) { return ASCIIHEXDecode(out, in.get(), (uint32_t)text.size(), 0); });
}

TEST(ASCIIHexDecode, ReadsDigitsWhiteSpaceAndEndMarker) {
  struct Case {
    const char* name;
    // A std::string with an explicit length where needed, since one case holds a zero byte that
    // would end a C string early.
    std::string text;
    std::string expect;
    DResult result;
  } cases[] = {
      {"pairs", "48656C6C6F>", "Hello", 0},
      {"lower case", "48656c6c6f>", "Hello", 0},
      {"white space anywhere", std::string(" 4 8\t65\r\n6C\f6C\0006F >", 19), "Hello", 0},
      {"odd final digit counts as followed by 0", "48656C7>", std::string("Hel\x70", 4), 0},
      {"odd digit before the end of the data", "4", std::string("\x40", 1), 0},
      {"no end marker", "4142", "AB", 0},
      {"data after the marker is not read", "41>42", "A", 0},
      {"empty", ">", "", 0},
      {"bad character keeps what came before", "4142zz43>", "AB", codec_code::kCorruptData},
      {"a pending digit is dropped at a bad character", "414x", "A", codec_code::kCorruptData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Decode(c.text);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(ToString(o.out), c.expect);
    KeepSeed("fuzz_ascii_hex", std::string("case") + std::to_string(&c - cases), ToBytes(c.text));
  }
}

TEST(ASCIIHexEncode, WritesUpperCaseLinesAndEndMarker) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = (uint8_t)i;
  auto in = MemoryWith(all);
  Outcome o = RunCodec([&](DSIO* out) { return asciihex_encode(out, in.get(), 256, 0); });
  ASSERT_EQ(o.result, 0);
  std::string text = ToString(o.out);
  EXPECT_EQ(text.substr(0, 10), "0001020304");
  EXPECT_EQ(text.back(), '>');
  // The last line is exactly full, yet no break comes before the marker: the encoder breaks a line
  // only when another digit follows.
  EXPECT_NE(text.find("FEFF>"), std::string::npos);
  size_t start = 0;
  // 256 bytes make 512 digits, which is eight lines with seven breaks; the loop measures the seven
  // lines that end in one.
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    EXPECT_EQ(nl - start, 64u) << "lines of 64 digits";
    start = nl + 1;
  }
  auto back = MemoryWith(o.out);
  Outcome d = RunCodec(
      [&](DSIO* out) { return ASCIIHEXDecode(out, back.get(), (uint32_t)o.out.size(), 0); });
  EXPECT_EQ(d.result, 0);
  // Shows that the decoder skips the encoder's line breaks.
  EXPECT_EQ(d.out, all);
}

TEST(ASCIIHexEncode, RefusesNegativeLength) {
  auto in = MemoryWith(ToBytes("abc"));
  DSizedMemoryBlock out;
  EXPECT_EQ(asciihex_encode(&out, in.get(), -1, 0), ostrel_code::kBadArgument);
}

}  // namespace
