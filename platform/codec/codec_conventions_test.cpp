// What every stream codec of the library shares: it appends at the output's
// position and leaves the position at the end, reads only its input range,
// refuses unusable streams, works through windows of any size and fails
// cleanly when memory runs out.
#include "platform/codec/codec.h"

#include "platform/codec/test_codec_util.h"
#include "platform/runtime/d_temp_file.h"

namespace {

using namespace codec_test;

// (output, input, input offset, input length). The DCT and JPEG 2000 codecs
// take no length: their decoders read to the end of the stream's data, and
// their encoders read the image from the input's position.
using Call = std::function<DResult(DSIO*, DSIO*, int64_t, int64_t)>;

struct StreamCodec {
  const char* name;
  Call call;
  Bytes input;
  bool readsToEnd;  // ignores the length
};

Bytes Plain() {
  Bytes b;
  for (int i = 0; b.size() < 3000; ++i) {
    std::string s = "0 0 1 rg " + std::to_string(i) + " 10 m (convention) Tj\n";
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

const uint32_t kW = 24, kH = 16;

Bytes Encoded(const Call& encoder, const Bytes& plain) {
  auto in = MemoryWith(plain);
  DSizedMemoryBlock out;
  EXPECT_EQ(encoder(&out, in.get(), 0, (int64_t)plain.size()), 0);
  return Contents(out);
}

std::vector<StreamCodec> Codecs() {
  Bytes plain = Plain();
  Bytes image = TestImage(kW, kH, 3);
  Call hexEnc = [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
    return asciihex_encode(o, i, (int32_t)n, off);
  };
  Call a85Enc = [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
    return ascii85_encode(o, i, (int32_t)n, off);
  };
  Call lzwEnc = [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
    return LZWEncode(o, i, (int32_t)n, off);
  };
  Call rleEnc = [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
    return rle_encode(o, i, (uint32_t)n, off);
  };
  Call flateEnc = [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
    return DeflateBuff(o, i, 9, (uint32_t)n, off);
  };
  Call dctEnc = [](DSIO* o, DSIO* i, int64_t off, int64_t) {
    if (i) i->Seek(dsioFromStart, off);
    return DCT_Encode(o, i, kW, kH, 3, 90);
  };
  Call jpxEnc = [](DSIO* o, DSIO* i, int64_t off, int64_t) {
    if (i) i->Seek(dsioFromStart, off);
    return J2K_Encode(o, i, kW, kH, 3, 0);
  };
  return {
      {"ASCIIHEXDecode",
       [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
         return ASCIIHEXDecode(o, i, (uint32_t)n, off);
       },
       Encoded(hexEnc, plain), false},
      {"ASCII85Decode",
       [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
         return ASCII85Decode(o, i, (uint32_t)n, off);
       },
       Encoded(a85Enc, plain), false},
      {"LZWDecode",
       [](DSIO* o, DSIO* i, int64_t off, int64_t n) { return LZWDecode(o, i, off, n, 1); },
       Encoded(lzwEnc, plain), false},
      {"rle_decode",
       [](DSIO* o, DSIO* i, int64_t off, int64_t n) { return rle_decode(o, i, (uint32_t)n, off); },
       Encoded(rleEnc, plain), false},
      {"InflateBuff",
       [](DSIO* o, DSIO* i, int64_t off, int64_t n) { return InflateBuff(o, i, (uint32_t)n, off); },
       Encoded(flateEnc, plain), false},
      {"DCT_DecodeImage",
       [](DSIO* o, DSIO* i, int64_t off, int64_t) { return DCT_DecodeImage(o, i, off, jcsRGB); },
       Encoded(dctEnc, image), true},
      {"J2K_Decode",
       [](DSIO* o, DSIO* i, int64_t off, int64_t) {
         return J2K_Decode(o, i, nullptr, nullptr, nullptr, off);
       },
       Encoded(jpxEnc, image), true},
      {"JBIG2Decode",
       [](DSIO* o, DSIO* i, int64_t off, int64_t n) {
         return JBIG2Decode(o, i, off, n, nullptr, 0, 0, nullptr, nullptr, 0);
       },
       Jbig2MmrStripePage(), false},
      {"asciihex_encode", hexEnc, plain, false},
      {"ascii85_encode", a85Enc, plain, false},
      {"LZWEncode", lzwEnc, plain, false},
      {"rle_encode", rleEnc, plain, false},
      {"DeflateBuff", flateEnc, plain, false},
      {"DCT_Encode", dctEnc, image, true},
      {"J2K_Encode", jpxEnc, image, true},
  };
}

class CodecConventions : public testing::TestWithParam<StreamCodec> {
 protected:
  // The output of the codec on its input alone, in a fresh memory block.
  Bytes Reference() {
    auto in = MemoryWith(GetParam().input);
    Outcome o = RunCodec([&](DSIO* out) {
      return GetParam().call(out, in.get(), 0, (int64_t)GetParam().input.size());
    });
    EXPECT_EQ(o.result, 0);
    EXPECT_FALSE(o.out.empty());
    return o.out;
  }
  bool Skipped() { return std::string(GetParam().name) == "JBIG2Decode" && !CodecHasJBIG2(); }
};

TEST_P(CodecConventions, AppendsAtThePositionAndReadsOnlyItsRange) {
  if (Skipped()) GTEST_SKIP() << "built without JBIG2";
  const StreamCodec& c = GetParam();
  Bytes expect = Reference();
  Bytes framed = ToBytes("leading!");
  framed.insert(framed.end(), c.input.begin(), c.input.end());
  // Bytes after the range: for the codecs that read to the end, bytes a
  // format ignores after its end.
  Bytes tail = ToBytes(c.readsToEnd ? "\n" : "trailing garbage that is not data");
  framed.insert(framed.end(), tail.begin(), tail.end());
  auto in = MemoryWith(framed);
  DSizedMemoryBlock out;
  ASSERT_GE(out.Write("PREFIX--", 8), 0);
  ASSERT_GE(out.Seek(dsioFromStart, 6), 0);
  ASSERT_EQ(c.call(&out, in.get(), 8, (int64_t)c.input.size()), 0);
  Bytes got = Contents(out);
  Bytes want = ToBytes("PREFIX");
  want.insert(want.end(), expect.begin(), expect.end());
  if (want.size() < 8) want.insert(want.end(), {'-', '-'});  // never shorter than it was
  EXPECT_TRUE(got == want);
  EXPECT_EQ(out.position, 6 + (int64_t)expect.size());
}

TEST_P(CodecConventions, WorksThroughSmallWindowsAndIntoFiles) {
  if (Skipped()) GTEST_SKIP() << "built without JBIG2";
  const StreamCodec& c = GetParam();
  Bytes expect = Reference();
  // Windows of 7 bytes although 4096 are preferred: every read asks again.
  ChunkedStream chunked(c.input, 7, 4096);
  Outcome o =
      RunCodec([&](DSIO* out) { return c.call(out, &chunked, 0, (int64_t)c.input.size()); });
  EXPECT_EQ(o.result, 0);
  if (std::string(c.name) == "DeflateBuff") {
    // Streamed input goes through zlib, whole input through libdeflate:
    // different bytes, the same data.
    auto z = MemoryWith(o.out);
    Outcome back =
        RunCodec([&](DSIO* out) { return InflateBuff(out, z.get(), (uint32_t)o.out.size(), 0); });
    EXPECT_TRUE(back.out == c.input);
  } else {
    EXPECT_TRUE(o.out == expect);
  }
  auto in = MemoryWith(c.input);
  DTempFile file;
  ASSERT_EQ(file.Create(u"qdt", nullptr), 0);
  ASSERT_EQ(c.call(&file, in.get(), 0, (int64_t)c.input.size()), 0);
  EXPECT_EQ(file.position, (int64_t)expect.size());
  EXPECT_TRUE(Contents(file) == expect);
}

TEST_P(CodecConventions, RefusesUnusableStreams) {
  if (Skipped()) GTEST_SKIP() << "built without JBIG2";
  const StreamCodec& c = GetParam();
  auto in = MemoryWith(c.input);
  DSizedMemoryBlock out;
  int64_t n = (int64_t)c.input.size();
  EXPECT_EQ(c.call(in.get(), in.get(), 0, n), ostrel_code::kBadArgument);
  EXPECT_EQ(c.call(nullptr, in.get(), 0, n), ostrel_code::kBadArgument);
  EXPECT_EQ(c.call(&out, nullptr, 0, n), ostrel_code::kBadArgument);
  if (!c.readsToEnd) {
    EXPECT_EQ(c.call(&out, in.get(), -1, n), ostrel_code::kBadArgument);
  }
  EXPECT_EQ(out.dataEnd, 0);
}

TEST_P(CodecConventions, FailsCleanlyWhenMemoryRunsOut) {
  if (Skipped()) GTEST_SKIP() << "built without JBIG2";
  const StreamCodec& c = GetParam();
  Bytes expect = Reference();
  auto in = MemoryWith(c.input);
  ExpectCleanAllocationFailures(
      [&] {
        in->Seek(dsioFromStart, 0);
        return RunCodec(
            [&](DSIO* out) { return c.call(out, in.get(), 0, (int64_t)c.input.size()); });
      },
      expect);
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, CodecConventions, testing::ValuesIn(Codecs()),
                         [](const testing::TestParamInfo<StreamCodec>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
