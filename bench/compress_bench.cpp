// Stream encoding through DPDFStream::CompressBy: throughput per filter
// and level (bytes of plain data per second) on 4 MB of page content and
// of image samples, with the encoded size as a counter ("ratio": encoded
// bytes per plain byte).
#include <benchmark/benchmark.h>

#include <string>

#include "streams/test_stream_builders.h"

using namespace testobj;
namespace ts = teststream;

namespace {

// Times one filter at a time on made-up page text, image samples and a bilevel page. Each
// benchmark picks its data and fills a parameter struct from its arguments, then hands both to
// Run, which holds the timed loop. The data comes from fixed seeds and sits in function statics,
// so runs with different settings encode the same bytes, and making them stays outside the timing.
constexpr size_t kSize = 4u << 20;

// Content-stream text with numbers that vary: about 5:1 under Flate.
std::string Content(size_t n) {
  std::string s;
  s.reserve(n + 64);
  for (uint32_t x = 1; s.size() < n;) {
    x = x * 1103515245u + 12345u;
    // Each field takes other bits of x. The first x is 1103527590, which gives "BT /F2 9 Tf 338
    // 738 Td (", then sixteen times w, then ") Tj ET".
    s += "BT /F" + std::to_string(x >> 29) + " " + std::to_string(8 + (x >> 24) % 8) + " Tf " +
         std::to_string((x >> 8) % 612) + " " + std::to_string((x >> 4) % 792) + " Td (" +
         std::string(1 + (x >> 12) % 20, (char)('a' + x % 26)) + ") Tj ET\n";
  }
  // The last line may be cut short to give exactly n bytes.
  s.resize(n);
  return s;
}

constexpr uint32_t kWidth = 1024;  // image width in pixels

// Photo-like RGB samples: smooth gradients with noise.
std::string Samples(size_t n, uint32_t comps) {
  // Cut to whole rows, since BM_DCT derives the height by division: 4194304 bytes at 3 components
  // give 1365 rows, 4193280 bytes.
  std::string s(n / (kWidth * comps) * kWidth * comps, 0);
  uint32_t x = 7;
  for (size_t i = 0; i < s.size(); ++i) {
    x = x * 1103515245u + 12345u;
    size_t px = i / comps, col = px % kWidth, row = px / kWidth;
    s[i] = (char)((col * (i % comps + 1) + row * 2) / 8 + ((x >> 16) & 15));
  }
  return s;
}

// A bilevel page: text-like runs of black on white, 0 black.
std::string Bilevel(size_t n) {
  const uint32_t stride = kWidth / 8;
  std::string s(n / stride * stride, '\xFF');
  uint32_t x = 3;
  for (size_t i = 0; i < s.size(); ++i) {
    x = x * 1103515245u + 12345u;
    size_t row = i / stride;
    // Eight rows of every twelve carry ink, in about 5 of 16 bytes; the other four stay white,
    // like the gap between lines.
    if (row % 12 < 8 && (x >> 28) < 5) s[i] = (char)(x >> 8);
  }
  return s;
}

void Run(benchmark::State& state, const std::string& plain, FilterType t,
         _tag_Ostp_CompressParam p) {
  ts::StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({}), plain)->stream;
  int64_t encoded = 0;
  for (auto _ : state) {
    if (s->CompressBy(t, &p) < 0) {
      state.SkipWithError("CompressBy failed");
      return;
    }
    encoded = s->GetCurLength();
    // Back to the plain data, or the next pass would start from encoded bytes. The length is read
    // first, and the revert counts in the time.
    s->RevertToOriginal();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)plain.size());
  state.counters["ratio"] = (double)encoded / (double)plain.size();
}

const std::string& ContentData() {
  static const std::string s = Content(kSize);
  return s;
}
const std::string& RgbData() {
  static const std::string s = Samples(kSize, 3);
  return s;
}

void BM_Flate(benchmark::State& state) {
  _tag_Ostp_CompressParam p{};
  p.FlateSetting = (int32_t)state.range(0);
  Run(state, state.range(1) ? RgbData() : ContentData(), ftFlate, p);
}

void BM_General(benchmark::State& state) {
  const FilterType t = (FilterType)state.range(0);
  Run(state, state.range(1) ? RgbData() : ContentData(), t, _tag_Ostp_CompressParam{});
}

void BM_CCITT(benchmark::State& state) {
  static const std::string page = Bilevel(kSize / 4);
  _tag_Ostp_CompressParam p{};
  p.ImageSize1 = kWidth;
  // 1 MB at 128 bytes a row is 8192 rows.
  p.ImageSize2 = (uint32_t)(page.size() / (kWidth / 8));
  p.K = (int32_t)state.range(0);
  p.EndOfBlock = 1;
  Run(state, page, ftCCITTFax, p);
}

void BM_DCT(benchmark::State& state) {
  const uint8_t comps = (uint8_t)state.range(0);
  // All three sets are made on the first call, whichever component count it asks for.
  static const std::string gray = Samples(kSize, 1), rgb = Samples(kSize, 3),
                           cmyk = Samples(kSize, 4);
  const std::string& data = comps == 1 ? gray : comps == 3 ? rgb : cmyk;
  _tag_Ostp_CompressParam p{};
  p.ImageSize1 = kWidth;
  p.ImageSize2 = (uint32_t)(data.size() / (kWidth * comps));
  p.EncoderByte1 = comps;
  p.EncoderByte2 = (uint8_t)state.range(1);
  Run(state, data, ftDCT, p);
}

}  // namespace

// Flate: level, then 0 content / 1 RGB samples.
BENCHMARK(BM_Flate)
    ->ArgsProduct({{1, 6, 9}, {0, 1}})
    ->ArgNames({"level", "rgb"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General)
    ->ArgsProduct({{ftASCIIHex, ftASCII85, ftLZW, ftRunLength}, {0, 1}})
    ->ArgNames({"filter", "rgb"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CCITT)->Arg(-1)->Arg(0)->Arg(4)->ArgName("K")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DCT)
    ->ArgsProduct({{1, 3, 4}, {50, 95}})
    ->ArgNames({"comps", "quality"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
