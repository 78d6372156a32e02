/*
 * Checks the decoder against hand-written byte sequences, and the encoder by decoding its output
 * back to the input. Both tests loop over a table of cases and call the codec through RunCodec on
 * in-memory streams. The encoder also gets a size check, because a round trip alone would pass
 * with nothing but literals.
 */
#include "platform/codec/run_length_codec.h"

#include "platform/codec/test_codec_util.h"

namespace {

using namespace codec_test;

Outcome Decode(const Bytes& data) {
  auto in = MemoryWith(data);
  return RunCodec([&](DSIO* out) { return rle_decode(out, in.get(), (uint32_t)data.size(), 0); });
}

TEST(RunLengthDecode, ReadsLiteralsRepeatsAndEnd) {
  struct Case {
    const char* name;
    Bytes data;
    std::string expect;
    DResult result;
  } cases[] = {
      {"literal", {2, 'a', 'b', 'c', 128}, "abc", 0},
      {"repeat", {254, 'x', 128}, "xxx", 0},
      {"longest repeat", {129, 'y', 128}, std::string(128, 'y'), 0},
      {"longest literal",
       [] {
         // One length byte, 128 times 'q' (0x71) and the end mark make 130 bytes.
         Bytes b{127};
         b.resize(130, (uint8_t)0x71);
         b[129] = 128;
         return b;
       }(),
       std::string(128, 'q'), 0},
      {"mixed", {0, 'a', 255, 'b', 1, 'c', 'd', 128}, "abbcd", 0},
      {"end of data ends like 128", {1, 'a', 'b'}, "ab", 0},
      {"bytes after 128 are not read", {0, 'a', 128, 0, 'b'}, "a", 0},
      {"literal cut off", {4, 'a', 'b'}, "ab", ostrel_code::kNotEnoughDataInStream},
      {"repeat without its byte", {0, 'a', 250}, "a", ostrel_code::kNotEnoughDataInStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Decode(c.data);
    EXPECT_EQ(o.result, c.result);
    // Compared on failure too, since the bytes before a cut must still come out.
    EXPECT_EQ(ToString(o.out), c.expect);
    KeepSeed("fuzz_run_length", std::string("case") + std::to_string(&c - cases), c.data);
  }
}

TEST(RunLengthEncode, RoundTripsAndUsesRepeats) {
  Bytes runs;
  // Lengths go 0, 7, 14 up to 294, then 1, 8 up to 43. Those above 128 must be split: 294 becomes
  // 128 + 128 + 38.
  for (int i = 0; i < 50; ++i) runs.insert(runs.end(), (size_t)(i * 7 % 300), (uint8_t)i);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {7}},
      {"two equal bytes stay literal", {7, 7}},
      {"runs of every length", runs},
      {"noise", TestImage(1000, 3, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = MemoryWith(c.data);
    Outcome e =
        RunCodec([&](DSIO* out) { return rle_encode(out, in.get(), (uint32_t)c.data.size(), 0); });
    ASSERT_EQ(e.result, 0);
    ASSERT_FALSE(e.out.empty());
    // Decoding would not notice a lost end mark, as it accepts the end of the data instead.
    EXPECT_EQ(e.out.back(), 128);
    Outcome d = Decode(e.out);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, c.data);
  }
  auto in = MemoryWith(runs);
  Outcome e =
      RunCodec([&](DSIO* out) { return rle_encode(out, in.get(), (uint32_t)runs.size(), 0); });
  // The input has 6475 bytes, so the limit is 323; coded as repeats it takes 159.
  EXPECT_LT(e.out.size(), runs.size() / 20) << "long runs must be coded as repeats";
}

}  // namespace
