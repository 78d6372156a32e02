// Megapixels per second of each colour space's row conversion (the items
// counted are pixels), the one-time cost of the 16-bit tables, and rows
// through the image decoder. The table-driven kinds (CalRGB, CalGray,
// Separation) are meant to run at least as fast as DeviceRGB's formula.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "colour/colour.h"
#include "colour/test_colour_util.h"
#include "streams/dpdf_image_decoder.h"

namespace {

constexpr uint32_t kRow = 4096;

struct Kind {
  const char* name;
  const char* array;  // null: the document's device space of that name
};

const Kind kKinds[] = {
    {"DeviceRGB", nullptr},
    {"DeviceGray", nullptr},
    {"DeviceCMYK", nullptr},
    {"CalRGB", "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 2.2 2.4] >>]"},
    {"CalRGB_shared", "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]"},
    {"CalGray", "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]"},
    {"Lab", "[/Lab << /WhitePoint [0.9505 1 1.089] >>]"},
    {"Separation_RGB",
     "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 1 1] /C1 [0.1 0.5 "
     "0.9] >>]"},
    {"Separation_CMYK",
     "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0 0 0] "
     "/C1 [0.84 0 0.33 0.12] >>]"},
};

struct Fixture {
  testobj::MemDoc m;
  DPDF_ColorSpace* Space(const Kind& k) {
    if (!k.array)
      return m.doc.GetColorSpace(
          DPDFString((const unsigned char*)k.name, (uint32_t)strlen(k.name)));
    DResult r = 0;
    return testcolour::Space(m, testcolour::V(m, k.array), r);
  }
};

// Random 16-bit samples: every table read may miss the cache.
std::vector<uint16_t> Samples(size_t n) {
  std::vector<uint16_t> s(n);
  uint32_t x = 12345;
  for (auto& v : s) v = (uint16_t)((x = x * 1103515245u + 12345u) >> 16);
  return s;
}

// What the image decoder hands over for 8-bit data, the usual case: a
// gradient with some noise, each byte v as the sample v x 257.
std::vector<uint16_t> ImageSamples(size_t n, uint32_t components) {
  std::vector<uint16_t> s(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    uint32_t v = (uint32_t)((i / components) * 255 / (n / components) + (i % components) * 40 +
                            ((x >> 16) & 15));
    s[i] = (uint16_t)((v & 255) * 257);
  }
  return s;
}

enum Pattern { kNoise, kImage };

void BM_TranslateToRGB(benchmark::State& state, const Kind& k, PixFormat format, Pattern p) {
  Fixture f;
  DPDF_ColorSpace* cs = f.Space(k);
  if (!cs) return state.SkipWithError("space did not build");
  const uint32_t n = cs->GetComponentsCount();
  std::vector<uint16_t> samples =
      p == kNoise ? Samples(kRow * (size_t)n) : ImageSamples(kRow * (size_t)n, n);
  std::vector<uint8_t> out(kRow * 4);
  cs->TranslateToRGB(samples.data(), kRow, out.data(), format);  // tables outside the timing
  for (auto _ : state) {
    cs->TranslateToRGB(samples.data(), kRow, out.data(), format);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

// Building the 65536-entry tables once per space.
void BM_InitTable(benchmark::State& state, const Kind& k) {
  Fixture f;
  DPDF_ColorSpace* cs = f.Space(k);
  if (!cs) return state.SkipWithError("space did not build");
  for (auto _ : state) {
    cs->InitTable(0);  // forces a rebuild of the wide tables below
    benchmark::DoNotOptimize(cs->InitTable(1));
  }
}

// Whole rows through the decoder: unpacking, sample tables, conversion.
void BM_DecoderRow(benchmark::State& state, const char* space, uint32_t bpc) {
  Fixture f;
  DResult r = 0;
  DPDF_ColorSpace* cs =
      std::string(space).front() == '['
          ? testcolour::Space(f.m, testcolour::V(f.m, space), r)
          : f.m.doc.GetColorSpace(DPDFString((const unsigned char*)space, (uint32_t)strlen(space)));
  DPDFImageDecoder d;
  if (!cs || d.Init(bpc, kRow, 1, nullptr, nullptr, cs, 0) < 0)
    return state.SkipWithError("no decoder");
  std::vector<uint16_t> noise = Samples(d.SourceRowBytes());
  std::vector<uint8_t> src(noise.begin(), noise.end()), dst(d.OutputRowBytes());
  for (auto _ : state) {
    d.Decode(src.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

int Register() {
  for (const Kind& k : kKinds) {
    benchmark::RegisterBenchmark((std::string("TranslateToRGB/") + k.name + "/BGR/image").c_str(),
                                 BM_TranslateToRGB, k, pfBGR, kImage);
    benchmark::RegisterBenchmark((std::string("TranslateToRGB/") + k.name + "/BGRX/image").c_str(),
                                 BM_TranslateToRGB, k, pfBGRX, kImage);
    benchmark::RegisterBenchmark((std::string("TranslateToRGB/") + k.name + "/BGR/noise").c_str(),
                                 BM_TranslateToRGB, k, pfBGR, kNoise);
    if (k.array && std::string(k.name).rfind("Lab", 0) != 0)
      benchmark::RegisterBenchmark((std::string("InitTable/") + k.name).c_str(), BM_InitTable, k);
  }
  benchmark::RegisterBenchmark("DecoderRow/DeviceRGB/8", BM_DecoderRow, "DeviceRGB", 8u);
  benchmark::RegisterBenchmark("DecoderRow/DeviceCMYK/16", BM_DecoderRow, "DeviceCMYK", 16u);
  benchmark::RegisterBenchmark("DecoderRow/DeviceGray/4", BM_DecoderRow, "DeviceGray", 4u);
  benchmark::RegisterBenchmark("DecoderRow/CalRGB/8", BM_DecoderRow,
                               "[/CalRGB << /WhitePoint [1 1 1] /Gamma [1.8 1.8 1.8] >>]", 8u);
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
