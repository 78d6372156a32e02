/*
 * Checks the ASCII85 decoder on a table of short texts and the encoder by a round trip through
 * that decoder. Both directions run on memory streams through RunCodec, which gives back the
 * result code with the bytes written, so a failing case can also show what was kept. The table's
 * texts double as fuzz seeds.
 */
#include "platform/codec/ascii85_codec.h"

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

Outcome Decode(const std::string& text) {
  auto in = MemoryWith(ToBytes(text));
  return RunCodec(
      [&](DSIO* out) { return ASCII85Decode(out, in.get(), (uint32_t)text.size(), 0); });
}

TEST(ASCII85Decode, ReadsGroupsZerosPartialGroupsAndEnd) {
  struct Case {
    const char* name;
    std::string text;
    std::string expect;
    DResult result;
  } cases[] = {
      {"full groups", "9jqo^BlbD-BleB1DJ+*+F(f,q~>", "Man is distinguished", 0},
      {"z is four zeros", "z9jqo^~>", std::string("\0\0\0\0Man ", 8), 0},
      {"final group of 2", "9`~>", "M", 0},
      {"final group of 3", "9jn~>", "Ma", 0},
      {"final group of 4", "9jqo~>", "Man", 0},
      {"white space inside groups", "9j q\no\r^\t~>", "Man ", 0},
      {"no end marker", "9jqo^", "Man ", 0},
      {"partial group at the end of the data", "9jqo", "Man", 0},
      {"data after ~ is not read", "9jqo^~>9jqo^", "Man ", 0},
      {"highest group", "s8W-!~>", "\xFF\xFF\xFF\xFF", 0},
      {"group above 2^32 - 1", "9jqo^s8W-\"~>", "Man ", codec_code::kCorruptData},
      {"final group of one character", "9jqo^9~>", "Man ", codec_code::kCorruptData},
      {"z inside a group", "9jqo^9jz~>", "Man ", codec_code::kCorruptData},
      {"character outside the alphabet", "9jqo^v~>", "Man ", codec_code::kCorruptData},
  };
  // The failing cases begin with the good group "9jqo^", so they expect "Man " next to the error:
  // the bad group adds nothing and the earlier bytes stay.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Decode(c.text);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(ToString(o.out), c.expect);
    // The distance from the start of the table numbers the seeds, which keeps their names
    // distinct.
    KeepSeed("fuzz_ascii85", std::string("case") + std::to_string(&c - cases), ToBytes(c.text));
  }
}

TEST(ASCII85Encode, RoundTripsEveryTailLength) {
  // Lengths 1, 2 and 3 leave a tail of that many bytes, 4, 8 and 1000 leave none, and 0 must give
  // the bare end marker. 77 and 1000 are long enough to need line breaks.
  for (size_t n : {0, 1, 2, 3, 4, 5, 8, 77, 1000}) {
    SCOPED_TRACE(n);
    Bytes data = TestImage((uint32_t)n, 1, 1, (uint32_t)n);
    if (n >= 8) std::fill(data.begin(), data.begin() + 8, 0);  // gives "zz"
    auto in = MemoryWith(data);
    Outcome e = RunCodec([&](DSIO* out) { return ascii85_encode(out, in.get(), (int32_t)n, 0); });
    ASSERT_EQ(e.result, 0);
    std::string text = ToString(e.out);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "~>");
    if (n >= 8) {
      EXPECT_EQ(text.substr(0, 2), "zz");
    }
    // Measures the lines that end in a line break; the break itself isn't counted.
    for (size_t nl = text.find('\n'), start = 0; nl != std::string::npos;
         start = nl + 1, nl = text.find('\n', start))
      EXPECT_LE(nl - start, 75u);
    auto back = MemoryWith(e.out);
    Outcome d = RunCodec(
        [&](DSIO* out) { return ASCII85Decode(out, back.get(), (uint32_t)e.out.size(), 0); });
    EXPECT_EQ(d.result, 0);
    // Equality covers the length too, so a tail padded to a full group would fail here.
    EXPECT_EQ(d.out, data);
  }
}

TEST(ASCII85Encode, RefusesNegativeLength) {
  auto in = MemoryWith(ToBytes("abc"));
  DSizedMemoryBlock out;
  EXPECT_EQ(ascii85_encode(&out, in.get(), -5, 0), ostrel_code::kBadArgument);
}

}  // namespace
