// DecodeInto: the plain bytes into a host's stream, every step bounded,
// the stream itself left as read.
#include <gtest/gtest.h>

#include "platform/codec/codec_library.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using teststream::CurrentBytes;
using teststream::StreamDoc;
namespace ts = teststream;

namespace {

// copied: through CopyEncodedData and DecodeCopyInto, as a pool thread
// decodes; data with nothing to undo goes to DecodeInto, as a host does.
std::string Into(DPDFStream* s, int64_t limit, DResult& r, const std::string& before = "",
                 bool copied = false) {
  auto sink = ts::Block(before);
  sink->Seek(dsioFromStart, sink->dataEnd);
  bool decodable = false;
  auto in = ts::Block("");
  if (copied && (r = s->CopyEncodedData(in.get(), decodable)) < 0) return "";
  r = decodable ? s->DecodeCopyInto(in.get(), sink.get(), limit) : s->DecodeInto(sink.get(), limit);
  return ts::Read(sink.get(), 0, sink->dataEnd);
}

}  // namespace

TEST(StreamDecodeInto, GivesWhatDecodeGivesAndLeavesTheStreamAsRead) {
  std::string plain;
  for (int i = 0; i < 2000; ++i) plain += "0 0 m " + std::to_string(i) + " 5 l S\n";
  const std::string rows("\x02\x01\x01\x01\x01\x02\x01\x01\x01\x01", 10);
  // The cases' dictionaries are taken over by their streams: made anew per pass.
  for (bool copied : {false, true}) {
    struct {
      const char* name;
      DPDFVariant* dict;
      std::string data;
      std::string expect;
      int64_t largestStep;  // the bound every step's output must fit
    } cases[] = {
        {"none", Dict({}), plain, plain, (int64_t)plain.size()},
        {"one", Dict({{"Filter", Name("Fl")}}), ts::Deflate(plain), plain, (int64_t)plain.size()},
        {"chain", Dict({{"Filter", Arr({Name("AHx"), Name("Fl")})}}),
         ts::AsciiHex(ts::Deflate(plain)), plain, (int64_t)plain.size()},
        {"predicted last",
         Dict({{"Filter", Name("Fl")},
               {"DecodeParms", Dict({{"Predictor", Int(12)}, {"Columns", Int(4)}})}}),
         ts::Deflate(rows), std::string("\x01\x01\x01\x01\x02\x02\x02\x02", 8), 10},
        {"predicted first",
         Dict(
             {{"Filter", Arr({Name("Fl"), Name("AHx")})},
              {"DecodeParms", Arr({Dict({{"Predictor", Int(12)}, {"Columns", Int(2)}}), Null()})}}),
         ts::Deflate(std::string("\x00"
                                 "41\x00"
                                 "42",
                                 6)),
         "AB", 6},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (copied ? ", copied" : ""));
      StreamDoc sd;
      DPDFStream* s = sd.AddStream(c.dict, c.data)->stream;
      const uint32_t chain = s->workingChain.count;
      DResult r = 0;
      EXPECT_EQ(Into(s, -1, r, "kept:", copied), "kept:" + c.expect);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(s->storage.io, nullptr);
      EXPECT_EQ(s->workingChain.count, chain);
      EXPECT_EQ(CurrentBytes(s), c.data);
      // A bound one byte short of the largest step refuses; an exact one
      // passes.
      const int64_t n = c.largestStep;
      EXPECT_EQ(Into(s, n, r, "", copied), c.expect);
      EXPECT_EQ(r, 0);
      std::string part = Into(s, n - 1, r, "", copied);
      EXPECT_EQ(r, codec_code::kOutputTooLarge);
      EXPECT_LE(part.size(), (size_t)(n - 1));
    }
  }
}

// Intermediate steps are bounded too: a bomb inside a chain stops early.
TEST(StreamDecodeInto, IntermediateStepsAreBounded) {
  const std::string big(8u << 20, 'a');
  StreamDoc sd;
  DPDFStream* s =
      sd.AddStream(Dict({{"Filter", Arr({Name("Fl"), Name("AHx")})}}), ts::Deflate(big))->stream;
  DResult r = 0;
  for (bool copied : {false, true}) {
    EXPECT_EQ(Into(s, 1 << 20, r, "", copied), "");
    EXPECT_EQ(r, codec_code::kOutputTooLarge);
  }
  EXPECT_EQ(s->DecodeInto(nullptr, -1), ostrel_code::kBadArgument);
}
