// Decoding a stream's working chain: steps, their parameters, what stays
// when a step fails, and where the decoded data is kept.
#include <gtest/gtest.h>

#include <functional>

#include "platform/codec/ccitt_encoder.h"
#include "platform/codec/dct_codec.h"
#include "platform/codec/test_codec_util.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using namespace std::string_literals;
using teststream::CurrentBytes;
using teststream::StreamDoc;
namespace ts = teststream;

namespace {

// Text that compresses well but not trivially.
std::string Text(size_t n, uint32_t seed = 1) {
  // The index in the loop below is taken modulo 10, the number of entries here, so adding or
  // removing a word means changing that number too.
  static const char* words[] = {
      "stream ", "q ",   "1 0 0 1 72 720 cm ", "BT ", "/F1 12 Tf ", "(Hello) Tj ", "ET ", "Q\n",
      "0.5 g ",  "re f "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < n) {
    // A linear congruential step in unsigned arithmetic: it wraps at 2^32, and the same n and seed
    // give the same text on each run. The word is picked from bit 16 upwards because the low bits
    // of such a generator repeat with short periods. With seed 1 the first x is 1103527590;
    // shifted right by 16 that is 16838, so the first word is entry 8, "0.5 g ".
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 10];
  }
  // The loop ends at the first size of n or more, so the last word may be cut here. With n = 0 the
  // loop adds nothing and the result is empty.
  s.resize(n);
  return s;
}

// DecodeParms given as a plain dictionary goes with the single name in Filter. A test with two
// filters builds both arrays itself, one parameter entry per filter.
DPDFVariant* FlateWith(DPDFVariant* params) {
  return Dict({{"Filter", Name("FlateDecode")}, {"DecodeParms", params}});
}

// pixels holds w * h * comps bytes, 8 * 8 * 3 = 192 for the red image below. The compression is
// lossy, so decoded samples can be compared only within a tolerance. A failed encode is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string DctImage(uint32_t w, uint32_t h, uint8_t comps, const std::string& pixels) {
  auto in = ts::Block(pixels);
  auto out = ts::Block("");
  EXPECT_EQ(DCT_Encode(out.get(), in.get(), w, h, comps, 95), 0);
  return ts::Read(out.get(), 0, out->dataEnd);
}

}  // namespace

// Each case encodes the same text with one builder and lets Decode undo it. AHx, A85 and Fl stand
// beside their full names because both spellings must lead to the same step.
TEST(StreamDecode, EverySingleFilterGivesThePlainBytes) {
  const std::string plain = Text(5000);
  struct Case {
    const char* filter;
    std::string data;
  } cases[] = {
      {"ASCIIHexDecode", ts::AsciiHex(plain)},
      {"AHx", ts::AsciiHex(plain)},
      {"ASCII85Decode", ts::Ascii85(plain)},
      {"A85", ts::Ascii85(plain)},
      {"LZWDecode", ts::Lzw(plain)},
      {"FlateDecode", ts::Deflate(plain)},
      {"Fl", ts::Deflate(plain)},
      {"RunLengthDecode", ts::RunLength(plain)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({{"Filter", Name(c.filter)}}), c.data)->stream;
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_EQ(CurrentBytes(s), plain);
    EXPECT_EQ(s->state, DPDFStream::dsPlain);
    EXPECT_EQ(s->workingChain.count, 0u);
    EXPECT_EQ(s->srcChain.count, 1u);  // the source chain stays for a revert
    // Compared as a whole value, so the test also fails if decoding clears dfSource or sets some
    // further flag.
    EXPECT_EQ(s->flags, (uint32_t)(DPDFStream::dfSource | DPDFStream::dfChanged));
  }
}

TEST(StreamDecode, ChainDecodesOneStepOrAll) {
  const std::string plain = Text(3000);
  const std::string flated = ts::Deflate(plain);
  StreamDoc sd;
  // Filters are listed in decoding order, the reverse of encoding: the text is deflated first and
  // ASCII85 wraps the result, so A85 comes first in the array.
  DPDFStream* s =
      sd.AddStream(Dict({{"Filter", Arr({Name("A85"), Name("Fl")})}}), ts::Ascii85(flated))->stream;
  // A single step takes the front entry off the working chain and makes its output the current
  // data. That is why the deflated bytes can be seen here before Decode runs what is left.
  ASSERT_EQ(s->DecodeOne(), 0);
  EXPECT_EQ(CurrentBytes(s), flated);
  // ASSERT, not EXPECT, because entry 0 is read next and has to exist.
  ASSERT_EQ(s->workingChain.count, 1u);
  EXPECT_EQ(s->workingChain[0].type, ftFlate);
  EXPECT_EQ(s->state, DPDFStream::dsEncoded);
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), plain);
  EXPECT_EQ(s->state, DPDFStream::dsPlain);
}

TEST(StreamDecode, PredictedFlateRowsAndTheirFailure) {
  // Three rows of a tag and four bytes.
  const std::string rows("\x02\x01\x01\x01\x01\x02\x01\x01\x01\x01\x01\x01\x01\x01\x01", 15);
  auto params = [] { return Dict({{"Predictor", Int(12)}, {"Columns", Int(4)}}); };
  StreamDoc sd;
  DPDFStream* ok = sd.AddStream(FlateWith(params()), ts::Deflate(rows))->stream;
  ASSERT_EQ(ok->Decode(), 0);
  // Columns 4 with the default single 8-bit component gives four bytes after each tag. Tag 2 adds
  // the byte above: the first row has zeros above it and stays 1 1 1 1, the second becomes 2 2 2
  // 2. Tag 1 adds the byte to the left, so the third row becomes 1 2 3 4. The tag of the row
  // decides, not the Predictor value 12. The three tags are dropped: 15 bytes in, 12 out.
  EXPECT_EQ(CurrentBytes(ok), std::string("\x01\x01\x01\x01\x02\x02\x02\x02\x01\x02\x03\x04", 12));

  // Sixteen bytes are three whole rows of five and one byte over. The Flate data has its proper
  // end, so the short row is an error; data that lacks its end is treated differently, see
  // FlateWithoutItsEndKeepsEveryByteAndSaysSo.
  const std::string sixteen = ts::Deflate(rows + "x");
  DPDFStream* bad = sd.AddStream(FlateWith(params()), sixteen)->stream;
  EXPECT_EQ(bad->Decode(), ostrel_code::kBufferTooSmall);
  // The stream is as it was before the step.
  EXPECT_EQ(bad->storage.io, nullptr);
  EXPECT_EQ(CurrentBytes(bad), sixteen);
  EXPECT_EQ(bad->workingChain.count, 1u);
  EXPECT_EQ(bad->state, DPDFStream::dsEncoded);
  // No step succeeded, so dfChanged stays clear. In FailureMidChainKeepsTheStepsDone the first
  // step succeeds and the flag is set although Decode fails.
  EXPECT_EQ(bad->flags, (uint32_t)DPDFStream::dfSource);

  // 5 is neither the TIFF predictor (2) nor one of the PNG values (10 to 15). The stream can still
  // be added; the value is refused only when the step runs.
  DPDFStream* p5 =
      sd.AddStream(FlateWith(Dict({{"Predictor", Int(5)}})), ts::Deflate(rows))->stream;
  EXPECT_EQ(p5->Decode(), ostrel_code::kInfoTagNotSet);

  // The predictor follows LZW as well.
  DPDFStream* lzw =
      sd.AddStream(Dict({{"Filter", Name("LZW")}, {"DecodeParms", params()}}), ts::Lzw(rows))
          ->stream;
  ASSERT_EQ(lzw->Decode(), 0);
  EXPECT_EQ(CurrentBytes(lzw).size(), 12u);
}

TEST(StreamDecode, NothingToDecode) {
  StreamDoc sd;
  DPDFStream* none = sd.AddStream(Dict({}), "plain bytes")->stream;
  EXPECT_EQ(none->state, DPDFStream::dsPlain);
  EXPECT_EQ(none->DecodeOne(), 0);
  EXPECT_EQ(none->Decode(), 0);
  // A null storage.io means that no decoded copy was made, so the bytes are still read from the
  // source.
  EXPECT_EQ(none->storage.io, nullptr);
  EXPECT_EQ(CurrentBytes(none), "plain bytes");

  DPDFStream* empty = sd.AddStream(Dict({{"Filter", Name("Fl")}}), "")->stream;
  // Empty data gives 0 without running the step: the Flate entry stays in the chain and no storage
  // is created. A result of 0 is therefore no proof that the chain is empty.
  EXPECT_EQ(empty->Decode(), 0);
  EXPECT_EQ(empty->storage.io, nullptr);
  EXPECT_EQ(empty->workingChain.count, 1u);

  // This stream is built without a document or data. The plain state alone, which gave 0 for the
  // first stream above, is not enough: Decode reports the missing data.
  DPDFStream orphan;
  orphan.state = DPDFStream::dsPlain;
  EXPECT_EQ(orphan.Decode(), ostrel_code::kIONotInitialized);
}

TEST(StreamDecode, DecodeNBounds) {
  const std::string plain = Text(500);
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Arr({Name("AHx"), Name("A85"), Name("Fl")})}}),
                               ts::AsciiHex(ts::Ascii85(ts::Deflate(plain))))
                      ->stream;
  // The values just outside the valid range of 1 to 3. Both are refused before a step runs, so the
  // chain keeps its three entries and nothing is stored.
  for (uint32_t n : {0u, 4u}) {
    EXPECT_EQ(s->Decode_N(n), ostrel_code::kInvalidFilterIndex);
    EXPECT_EQ(s->workingChain.count, 3u);
    EXPECT_EQ(s->storage.io, nullptr);
  }
  ASSERT_EQ(s->Decode_N(2), 0);
  EXPECT_EQ(s->workingChain.count, 1u);
  EXPECT_EQ(CurrentBytes(s), ts::Deflate(plain));
  // The bound is the number of filters still in the working chain, not in the source chain. One is
  // left, so 2 is now too many although the same call has just succeeded.
  EXPECT_EQ(s->Decode_N(2), ostrel_code::kInvalidFilterIndex);
  ASSERT_EQ(s->Decode_N(1), 0);
  EXPECT_EQ(CurrentBytes(s), plain);
}

TEST(StreamDecode, CryptStepCopiesOnlyIdentity) {
  const std::string plain = Text(700);
  struct Case {
    const char* what;
    DPDFVariant* (*params)();
    DResult result;
  } cases[] = {
      {"Identity",
       [] {
         // Parameters pair with filters by position: the dictionary goes with Crypt, the null with
         // Fl.
         return Arr({Dict({{"Name", Name("Identity")}}), Null()});
       },
       0},
      {"no name",
       [] {
         // A Crypt step without a name counts as Identity, so it passes the deflated bytes on
         // unchanged to the Flate step.
         return Arr({Null(), Null()});
       },
       0},
      {"StdCF",
       [] {
         return Arr({Dict({{"Name", Name("StdCF")}}), Null()});
       },
       ostrel_code::kUnknownCryptFilter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    DPDFStream* s =
        sd.AddStream(
              Dict({{"Filter", Arr({Name("Crypt"), Name("Fl")})}, {"DecodeParms", c.params()}}),
              ts::Deflate(plain))
            ->stream;
    EXPECT_EQ(s->Decode(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(CurrentBytes(s), plain);
    } else {
      // Crypt comes first in the chain, so refusing it leaves both entries in place and the Flate
      // step is not tried on bytes that are still encrypted.
      EXPECT_EQ(s->workingChain.count, 2u);
      EXPECT_EQ(s->storage.io, nullptr);
    }
  }
}

TEST(StreamDecode, UnknownEntryTypeIsRefused) {
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("Fl")}}), ts::Deflate("abc"))->stream;
  // Written straight into the working chain after the stream was added, so the value reaches
  // Decode without coming from a filter name.
  s->workingChain[0].type = (FilterType)11;
  EXPECT_EQ(s->Decode(), ostrel_code::kDocNotRead);
  EXPECT_EQ(s->storage.io, nullptr);
}

TEST(StreamDecode, FailureMidChainKeepsTheStepsDone) {
  // Bytes 0 and 1 are the zlib header and byte 2 begins the deflate data: bit 0 marks the last
  // block, bits 1 and 2 hold the block type. Setting both type bits gives 3, so 0x05, for example,
  // would become 0x07.
  std::string broken = ts::Deflate(Text(2000));
  // The first block's type becomes the reserved one: damage every inflater
  // refuses, whichever compressor made the bytes (flipped bytes elsewhere
  // can still decode, to other text, since the checksum is not checked).
  broken[2] = (char)(broken[2] | 0x06);
  StreamDoc sd;
  DPDFStream* s =
      sd.AddStream(Dict({{"Filter", Arr({Name("AHx"), Name("Fl")})}}), ts::AsciiHex(broken))
          ->stream;
  // Only the sign of the error is checked. The AHx step has succeeded by then, so its output is
  // the current data and Flate alone remains in the chain.
  EXPECT_LT(s->Decode(), 0);
  ASSERT_EQ(s->workingChain.count, 1u);
  EXPECT_EQ(s->workingChain[0].type, ftFlate);
  EXPECT_EQ(CurrentBytes(s), broken);
  EXPECT_EQ(s->state, DPDFStream::dsEncoded);
  EXPECT_TRUE(s->flags & DPDFStream::dfChanged);
  // A later call resumes at the failing filter.
  EXPECT_LT(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), broken);
}

TEST(StreamDecode, LargeDataGoesToATemporaryFileUnlessMemoryIsPreferred) {
  // 1 MiB lies between the two limits in stream_limits.h: above kSpillAfter (0x20000, 128 KiB) and
  // below kSpillAfterPreferMemory (0x4000000, 64 MiB). The same data therefore ends in a file by
  // default and in memory when memory is preferred.
  const std::string plain = Text(1 << 20, 5);
  const std::string flated = ts::Deflate(plain);
  for (bool preferMemory : {false, true}) {
    SCOPED_TRACE(preferMemory);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("Fl")}}), flated)->stream;
    // Has to be set before Decode, which picks the storage for its output.
    if (preferMemory) s->allocStrategy = DPDFDocument::asPreferMemory;
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_EQ(s->storage.kind, preferMemory ? DPDFDocument::skMemory : DPDFDocument::skTempFile);
    EXPECT_EQ(s->storage.length, (int64_t)plain.size());
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two strings of a
    // megabyte each.
    EXPECT_TRUE(CurrentBytes(s) == plain);
  }
  // Two large steps in a row, the second a predictor: rows of 1000 bytes.
  std::string rows;
  // Each row is tag 2 and 1000 bytes, and rows are added until 2097152 bytes are reached. That
  // takes 2096 rows, 2098096 bytes with tags and 2096000 without, so the output of both steps is
  // far above the memory limit.
  for (size_t i = 0; rows.size() < (2u << 20); ++i) rows += (char)2 + Text(1000, (uint32_t)i % 7);
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(FlateWith(Dict({{"Predictor", Int(12)}, {"Columns", Int(1000)}})),
                               ts::Deflate(rows))
                      ->stream;
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(s->storage.kind, DPDFDocument::skTempFile);
  EXPECT_EQ(s->storage.length, (int64_t)(rows.size() / 1001 * 1000));
  // Small results end in memory.
  DPDFStream* small =
      sd.AddStream(Dict({{"Filter", Name("AHx")}}), ts::AsciiHex(Text(900)))->stream;
  ASSERT_EQ(small->Decode(), 0);
  EXPECT_EQ(small->storage.kind, DPDFDocument::skMemory);
}

TEST(StreamDecode, DctOutputColourSpaceFollowsColorTransform) {
  // A red image: stored as YCbCr, decoded to RGB unless ColorTransform 0
  // asks for the samples as stored.
  std::string red;
  // The s suffix keeps the zero bytes; a plain literal would end at the first of them and add one
  // byte per pixel instead of three.
  for (int i = 0; i < 64; ++i) red += "\xFF\x00\x00"s;
  const std::string jpeg = DctImage(8, 8, 3, red);
  struct Case {
    const char* what;
    DPDFVariant* (*params)();
    bool rgb;
  } cases[] = {
      {"absent", [] { return Null(); }, true},
      {"1",
       [] {
         return Dict({{"ColorTransform", Int(1)}});
       },
       true},
      {"0",
       [] {
         return Dict({{"ColorTransform", Int(0)}});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    DPDFStream* s =
        sd.AddStream(Dict({{"Filter", Name("DCT")}, {"DecodeParms", c.params()}}), jpeg)->stream;
    // DecodeImage decodes like Decode and also reports the image's properties. The colour space is
    // the one in the JPEG data, so a caller who needs the space of the decoded samples must look
    // at ColorTransform too: cs is the same in the three cases while the pixels differ.
    uint32_t comps = 0, cs = 0, bits = 0;
    ASSERT_EQ(s->DecodeImage(comps, cs, bits), 0);
    EXPECT_EQ(comps, 3u);
    EXPECT_EQ(cs, (uint32_t)jcsYCbCr);  // as the codestream declares it
    EXPECT_EQ(bits, 8u);
    std::string px = CurrentBytes(s);
    ASSERT_EQ(px.size(), 192u);
    // RGB red is (255, 0, 0); its YCbCr form about (76, 85, 255).
    if (c.rgb) {
      EXPECT_GT((uint8_t)px[0], 240);
      EXPECT_LT((uint8_t)px[1], 16);
    } else {
      EXPECT_NEAR((uint8_t)px[0], 76, 8);
      EXPECT_NEAR((uint8_t)px[1], 85, 8);
    }
  }
  // Outputs are left alone without a DCT or JPX step.
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("AHx")}}), "41>")->stream;
  uint32_t comps = 7, cs = 7, bits = 7;
  ASSERT_EQ(s->DecodeImage(comps, cs, bits), 0);
  // Three sevens make 21, so a change to a single output alters the sum.
  EXPECT_EQ(comps + cs + bits, 21u);
}

TEST(StreamDecode, CcittParametersReachTheDecoder) {
  std::string image;
  // Even rows are eight black pixels and eight white ones, odd rows four white, eight black and
  // four white. Neighbouring rows differ, so a row decoded against the wrong reference line would
  // show.
  for (int y = 0; y < 4; ++y) image += y % 2 ? "\xF0\x0F"s : "\x00\xFF"s;  // 0 is black
  auto in = ts::Block(image);
  auto out = ts::Block("");
  ASSERT_EQ(Compress_CCITT(out.get(), in.get(), 16, 4, -1, 0, 0, 1), 0);
  const std::string fax = ts::Read(out.get(), 0, out->dataEnd);
  // K and Columns repeat the -1 and 16 given to the encoder. Without Columns the decoder would
  // assume 1728 pixels per row.
  for (bool blackIs1 : {false, true}) {
    SCOPED_TRACE(blackIs1);
    StreamDoc sd;
    DPDFStream* s =
        sd.AddStream(
              Dict({{"Filter", Name("CCF")},
                    {"DecodeParms",
                     Dict({{"K", Int(-1)}, {"Columns", Int(16)}, {"BlackIs1", Bool(blackIs1)}})}}),
              fax)
            ->stream;
    ASSERT_EQ(s->Decode(), 0);
    std::string want = image;
    if (blackIs1) {
      // BlackIs1 swaps the meaning of the bits, so the first row 00 FF is expected as FF 00.
      for (char& ch : want) ch = (char)~ch;
    }
    EXPECT_EQ(CurrentBytes(s), want);
  }
}

TEST(StreamDecode, Jbig2GlobalsAreOptionalAndDecodedFirst) {
  if (!CodecHasJBIG2()) GTEST_SKIP() << "built without JBIG2";
  const codec_test::Bytes page = codec_test::Jbig2MmrStripePage();
  const std::string data(page.begin(), page.end());
  std::string rows;
  for (int y = 0; y < 8; ++y) rows += "\xF0\x0F"s;
  StreamDoc sd;
  DPDFObject* noStream = sd.Add(Dict({}));
  DPDFObject* empty = sd.AddStream(Dict({{"Filter", Name("Fl")}}), ts::Deflate(""));
  DPDFObject* broken = sd.AddStream(Dict({{"Filter", Name("Fl")}}), "not flate");
  DPDFObject* self = sd.AddStream(Dict({{"Filter", Name("JBIG2Decode")}}), data);
  // Set by hand because the object cannot be named in its own dictionary before it exists.
  self->stream->workingChain[0].jbig2.JBIG2Globals = self;
  // Three kinds of globals that give the decoder nothing: an object without a stream, a stream
  // that decodes to no bytes and one that fails to decode. In each case the page is decoded as if
  // it had no globals.
  for (DPDFObject* g : {noStream, empty, broken}) {
    DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("JBIG2Decode")},
                                       {"DecodeParms", Dict({{"JBIG2Globals", Ref(g)}})}}),
                                 data)
                        ->stream;
    ASSERT_EQ(s->workingChain[0].jbig2.JBIG2Globals, g);
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_EQ(CurrentBytes(s), rows);
  }
  EXPECT_EQ(empty->stream->state, DPDFStream::dsPlain);  // decoded on the way, and kept so
  ASSERT_EQ(self->stream->Decode(), 0);
  EXPECT_EQ(CurrentBytes(self->stream), rows);

  // Globals that reach the decoder, decoded first: bytes that are no
  // segments make the page fail.
  const std::string junk("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
  DPDFObject* junkGlobals = sd.AddStream(Dict({{"Filter", Name("Fl")}}), ts::Deflate(junk));
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("JBIG2Decode")},
                                     {"DecodeParms", Dict({{"JBIG2Globals", Ref(junkGlobals)}})}}),
                               data)
                      ->stream;
  EXPECT_EQ(s->Decode(), ostrel_code::kNotEnoughDataInStream);
  // The globals were decoded before the page and keep their plain bytes although the page itself
  // failed.
  EXPECT_EQ(CurrentBytes(junkGlobals->stream), junk);

  // Two pages naming each other as globals end.
  DPDFObject* a = sd.AddStream(Dict({{"Filter", Name("JBIG2Decode")}}), data);
  DPDFObject* b = sd.AddStream(Dict({{"Filter", Name("JBIG2Decode")}}), data);
  a->stream->workingChain[0].jbig2.JBIG2Globals = b;
  b->stream->workingChain[0].jbig2.JBIG2Globals = a;
  // Decoding a first decodes b, whose globals lead back to a, already in progress. The result for
  // a is left unchecked, but b must end up decoded.
  a->stream->Decode();  // whatever b's page means as globals, the call ends
  EXPECT_EQ(b->stream->state, DPDFStream::dsPlain);
}

// Inputs of the fuzz target fuzz_stream_decode, kept when
// OSTREL_WRITE_FUZZ_SEEDS is set: one byte for the filter count, three per
// filter (name index, then bytes that pick the parameters), the data.
TEST(StreamDecodeFuzzSeeds, WrittenOnRequest) {
  if (!std::getenv("OSTREL_WRITE_FUZZ_SEEDS"))
    GTEST_SKIP() << "set OSTREL_WRITE_FUZZ_SEEDS to keep the seeds";
  struct Filter {
    uint8_t name, p, q;
  };
  auto seed = [](const std::string& name, std::vector<Filter> fs, const std::string& data) {
    // The count is stored less one, so fs needs at least one filter; an empty list would wrap to
    // 255. crypt_flate, for example, starts with the bytes 1, 9, 0, 12, 3, 0, 12, followed by the
    // data.
    codec_test::Bytes b{(uint8_t)(fs.size() - 1)};
    for (const Filter& f : fs) b.insert(b.end(), {f.name, f.p, f.q});
    b.insert(b.end(), data.begin(), data.end());
    codec_test::KeepSeed("fuzz_stream_decode", name, b);
  };
  // Name indices: AHx 0, A85 1, LZW 2, Fl 3, RL 4, CCF 5, JBIG2 6, DCT 7,
  // JPX 8, Crypt 9. q = 12: Colors 1, 8 bits, EarlyChange 1.
  const std::string text = Text(2000);
  std::string rows;
  // i % 5 runs through the five PNG row tags, 0 to 4, so the 40 rows use each of them eight times.
  for (int i = 0; i < 40; ++i) rows += (char)(i % 5) + Text(4, (uint32_t)i);
  seed("flate_png", {{3, 3 + 6 * 3, 12}}, ts::Deflate(rows));       // Predictor 12, Columns 4
  seed("flate_tiff", {{3, 1 + 6 * 3, 14}}, ts::Deflate(Text(48)));  // Predictor 2, RGB
  // Flate without its end, ending inside a row; 16-bit TIFF components.
  seed("flate_unfinished_png", {{3, 3 + 6 * 3, 12}}, ts::UnfinishedDeflate(rows + "\x02\x05"s));
  seed("flate_tiff16", {{3, 1 + 6, 16}},
       ts::UnfinishedDeflate("\x00\xFF\x00\x01\x12\x34\x00\xCC"s));
  seed("a85_flate", {{1, 0, 12}, {3, 0, 12}}, ts::Ascii85(ts::Deflate(text)));
  seed("ahx_lzw_rl", {{0, 0, 12}, {2, 0, 12}, {4, 0, 12}},
       ts::AsciiHex(ts::Lzw(ts::RunLength(text))));
  seed("crypt_flate", {{9, 0, 12}, {3, 0, 12}}, ts::Deflate(text));
  std::string image;
  for (int y = 0; y < 8; ++y) image += y % 2 ? "\xF0\x0F"s : "\x00\xFF"s;
  auto in = ts::Block(image);
  auto out = ts::Block("");
  ASSERT_EQ(Compress_CCITT(out.get(), in.get(), 16, 8, -1, 0, 0, 1), 0);
  seed("ccitt_g4", {{5, 90, 0}}, ts::Read(out.get(), 0, out->dataEnd));  // K -1, Columns 16
  std::string pixels;
  // The casts keep the low byte: for i = 37, i * 7 is 259 and is stored as 3.
  for (int i = 0; i < 16 * 16; ++i) pixels += std::string{(char)i, (char)(255 - i), (char)(i * 7)};
  seed("dct_rgb", {{7, 0, 0}}, DctImage(16, 16, 3, pixels));
  // This needs no CodecHasJBIG2 check, since the page is only copied into the seed and not
  // decoded.
  const codec_test::Bytes page = codec_test::Jbig2MmrStripePage();
  seed("jbig2", {{6, 0, 0}}, std::string(page.begin(), page.end()));
}

TEST(StreamDecode, FlateWithoutItsEndKeepsEveryByteAndSaysSo) {
  // A stored block holds at most 65535 bytes, so 70000 bytes take one full block and a second of
  // 4465.
  const std::string plain = Text(70000);  // two stored blocks
  // Three rows of a tag and four bytes, then a row cut after two bytes.
  const std::string rows("\x02\x01\x01\x01\x01\x02\x01\x01\x01\x01\x01\x01\x01\x01\x01", 15);
  // The rows with the predictor undone. A following cut row, tag 2 with 5 and 6, is added to the
  // last row here, 1 2 3 4, and gives 6 and 8.
  const std::string undone("\x01\x01\x01\x01\x02\x02\x02\x02\x01\x02\x03\x04", 12);
  auto png = [] { return Dict({{"Predictor", Int(12)}, {"Columns", Int(4)}}); };
  struct Case {
    const char* what;
    // std::function, because some of the lambdas capture png and a function pointer cannot hold a
    // capture.
    std::function<DPDFVariant*()> dict;
    std::string data;
    DResult result;
    std::string want;
  } cases[] = {
      {"no end",
       [] {
         return Dict({{"Filter", Name("FlateDecode")}});
       },
       ts::UnfinishedDeflate(plain), codec_code::kInflateIncomplete, plain},
      {"no end, whole rows", [&] { return FlateWith(png()); }, ts::UnfinishedDeflate(rows),
       codec_code::kInflateIncomplete, undone},
      {"no end inside a row: the row as far as it goes", [&] { return FlateWith(png()); },
       ts::UnfinishedDeflate(rows + "\x02\x05\x06"s), codec_code::kInflateIncomplete,
       undone + "\x06\x08"s},
      {"no end inside a TIFF row",
       [] {
         // Two components and two columns make rows of four bytes without a tag, each byte added
         // to the same component one pixel to the left. 1 2 1 1 becomes 1 2 2 3. The 5 begins the
         // next row, has no pixel to its left and stays 5.
         return FlateWith(Dict({{"Predictor", Int(2)}, {"Colors", Int(2)}, {"Columns", Int(2)}}));
       },
       ts::UnfinishedDeflate("\x01\x02\x01\x01\x05"s), codec_code::kInflateIncomplete,
       "\x01\x02\x02\x03\x05"s},
      {"no end, then another filter",
       [] {
         // The unfinished Flate step does not stop the chain: the hex step still runs, and Decode
         // returns the first step's kInflateIncomplete although the last one ended normally.
         return Dict({{"Filter", Arr({Name("Fl"), Name("AHx")})}});
       },
       ts::UnfinishedDeflate(ts::AsciiHex(plain)), codec_code::kInflateIncomplete, plain},
      // The same shapes with their end, and damage of the same size.
      {"with its end", [&] { return FlateWith(png()); }, ts::Deflate(rows), 0, undone},
      {"complete data ending inside a row", [&] { return FlateWith(png()); },
       ts::Deflate(rows + "\x02\x05\x06"s), ostrel_code::kBufferTooSmall, ""},
      {"a header byte alone",
       [] {
         return Dict({{"Filter", Name("FlateDecode")}});
       },
       "\x78"s, ostrel_code::kNotEnoughDataInStream, ""},
      {"a block of the reserved type",
       [] {
         // After the two header bytes, 0x07 has the last-block bit and both type bits set, which
         // is type 3.
         return Dict({{"Filter", Name("FlateDecode")}});
       },
       "\x78\x01\x07\xAB\xAB"s, codec_code::kCorruptData, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(c.dict(), c.data)->stream;
    EXPECT_EQ(s->Decode(), c.result);
    // kInflateIncomplete does not take this branch: it comes with decoded data and an empty chain.
    // Callers must test for a negative result, not for a nonzero one.
    if (c.result < 0) {
      // A failing step leaves the stream as it was.
      EXPECT_EQ(CurrentBytes(s), c.data);
      EXPECT_EQ(s->state, DPDFStream::dsEncoded);
      continue;
    }
    EXPECT_EQ(CurrentBytes(s), c.want);
    EXPECT_EQ(s->state, DPDFStream::dsPlain);
    EXPECT_EQ(s->workingChain.count, 0u);
    // One step at a time, and n steps, say it too.
    DPDFStream* one = sd.AddStream(c.dict(), c.data)->stream;
    EXPECT_EQ(one->DecodeOne(), c.result);
    DPDFStream* n = sd.AddStream(c.dict(), c.data)->stream;
    // Streams one and n are new because s has no steps left; here the count covers the whole
    // chain.
    EXPECT_EQ(n->Decode_N(n->workingChain.count), c.result);
    EXPECT_EQ(CurrentBytes(n), c.want);
  }
}
