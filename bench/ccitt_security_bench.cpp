// Fax codec MB/s (of decoded bitmap) on text-like pages at 300 dpi: one A4
// page (about 1 MB) and 46 of them stacked (about 50 MB); RC4 MB/s; and
// password checks per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codec/aac.h"
#include "platform/codec/ccitt_decoder.h"
#include "platform/codec/ccitt_encoder.h"
#include "platform/codec/pdf_security.h"
#include "platform/runtime/d_sized_memory_block.h"

namespace {

// Draws a made-up bilevel text page from a fixed-seed generator, stacks copies of it, and times
// the fax encoder and decoder on the result; two further benchmarks time RC4 and the password
// check. Inputs are prepared before each timed loop, and the decoder's input comes from the
// encoder. Codec runs take two arguments, a mode index and a page count, and report speed in
// bitmap bytes, so encoder and decoder figures compare directly.
constexpr uint32_t kWidth = 2480;  // A4 at 300 dpi
constexpr uint32_t kPageRows = 3508;
// Rows are padded to whole bytes: 2480 / 8 = 310, so a page takes 310 x 3508 = 1087480 bytes.
constexpr uint32_t kStride = (kWidth + 7) / 8;

// Xorshift generator; the fixed seed draws the same page on every run. The state must not be zero,
// since the shifts would keep it there, and n must not be zero either.
struct Rng {
  uint32_t s = 12345;
  uint32_t Below(uint32_t n) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s % n;
  }
};

// Clears bits in the half-open box, clipped at the right and bottom edges. The leftmost pixel is
// the high bit: x = 10 clears 0x20 in byte 1.
void Black(std::vector<uint8_t>& page, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  for (uint32_t y = y0; y < y1 && y < kPageRows; ++y)
    for (uint32_t x = x0; x < x1 && x < kWidth; ++x)
      page[(size_t)y * kStride + x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
}

// Lines of 10-point text: glyphs of strokes, words, margins, paragraphs.
std::vector<uint8_t> TextPage() {
  std::vector<uint8_t> page((size_t)kStride * kPageRows, 0xFF);
  Rng r;
  for (uint32_t top = 250; top + 60 < kPageRows - 250; top += 50) {
    if (r.Below(12) == 0) top += 50;  // paragraph break
    // About one line in five ends up to 1499 pixels early, like the last line of a paragraph.
    uint32_t x = 240, end = kWidth - 240 - r.Below(r.Below(5) == 0 ? 1500 : 60);
    while (x + 30 < end) {
      // base - gh is at least top + 1 and descenders stop at top + 40, so glyphs stay inside the
      // 50-row line pitch.
      uint32_t gw = 14 + r.Below(12), gh = 22 + r.Below(10), base = top + 32;
      for (int s = 0, n = 1 + (int)r.Below(3); s < n; ++s) {
        uint32_t sx = x + r.Below(gw - 3);
        Black(page, sx, base - gh, sx + 3 + r.Below(2), base + (r.Below(8) == 0 ? 8 : 0));
        uint32_t sy = base - gh + r.Below(gh - 3);
        Black(page, x, sy, x + gw, sy + 3);
      }
      x += gw + 3 + r.Below(4);
      if (r.Below(5) == 0) x += 18 + r.Below(10);
    }
  }
  return page;
}

std::vector<uint8_t> Bitmap(uint32_t pages) {
  static const std::vector<uint8_t> page = TextPage();
  std::vector<uint8_t> all;
  all.reserve(page.size() * pages);
  for (uint32_t i = 0; i < pages; ++i) all.insert(all.end(), page.begin(), page.end());
  return all;
}

struct Mode {
  int32_t k, eol, align, eob;
};
// The index is the benchmark's first argument; kModeNames must keep the same order, and CodecArgs
// counts the entries by hand.
constexpr Mode kModes[] = {{-1, 0, 0, 1}, {0, 1, 0, 1}, {4, 1, 0, 1}};  // G4, G3 1-D, G3 2-D
const char* const kModeNames[] = {"G4", "G3-1D", "G3-2D"};

void Load(DSizedMemoryBlock& m, const std::vector<uint8_t>& bytes) {
  m.Create(0, -2);
  m.Write(bytes.data(), (uint32_t)bytes.size());
  m.Seek(dsioFromStart, 0);
}

void BM_CCITTEncode(benchmark::State& state) {
  const Mode& m = kModes[state.range(0)];
  uint32_t pages = (uint32_t)state.range(1);
  std::vector<uint8_t> bits = Bitmap(pages);
  DSizedMemoryBlock in;
  Load(in, bits);
  int64_t codeBytes = 0;
  for (auto _ : state) {
    DSizedMemoryBlock out;
    DResult r = Compress_CCITT(&out, &in, kWidth, kPageRows * pages, m.k, m.eol, m.align, m.eob);
    if (r < 0) state.SkipWithError("encode failed");
    codeBytes = out.dataEnd;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bits.size());
  state.SetLabel(kModeNames[state.range(0)]);
  state.counters["ratio"] = (double)bits.size() / (double)codeBytes;
}

void BM_CCITTDecode(benchmark::State& state) {
  const Mode& m = kModes[state.range(0)];
  uint32_t pages = (uint32_t)state.range(1);
  std::vector<uint8_t> bits = Bitmap(pages);
  DSizedMemoryBlock plain, code;
  Load(plain, bits);
  Compress_CCITT(&code, &plain, kWidth, kPageRows * pages, m.k, m.eol, m.align, m.eob);
  for (auto _ : state) {
    DSizedMemoryBlock out;
    DResult r =
        Decompress_CCITT_2(&out, &code, 0, code.dataEnd, m.k, m.eol, m.align, kWidth, 0, m.eob, 0);
    // Success also needs the exact bitmap length, so a decode that stops early gives no speed.
    if (r < 0 || out.dataEnd != (int64_t)bits.size()) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bits.size());
  state.SetLabel(kModeNames[state.range(0)]);
}

void CodecArgs(benchmark::internal::Benchmark* b) {
  for (int mode = 0; mode < 3; ++mode)
    for (int pages : {1, 46}) b->Args({mode, pages});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CCITTEncode)->Apply(CodecArgs);
BENCHMARK(BM_CCITTDecode)->Apply(CodecArgs);

void BM_RC4(benchmark::State& state) {
  std::vector<uint8_t> buf((size_t)state.range(0), 0x5A);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  AAC rc4;
  // Key setup stays outside the timing; the loop measures Process alone, working in place.
  rc4.Init(key, sizeof key);
  for (auto _ : state) {
    rc4.Process(buf.data(), buf.data(), (uint32_t)buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_RC4)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);

// Revision 3: what opening a 128-bit RC4 file costs, owner check included.
void BM_CheckPassword(benchmark::State& state) {
  const uint8_t id[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  uint8_t O[32], U[32], key[16];
  PDF_ComputeOEntry((const uint8_t*)"owner", 5, (const uint8_t*)"user", 4, 3, 16, O);
  // U is computed from O, so O comes first; the check below has to get the same O, -4, id, 3 and
  // 16, or U would not match.
  PDF_ComputeUEntry((const uint8_t*)"user", 4, O, 32, -4, id, 16, 3, 16, 1, U, nullptr);
  for (auto _ : state) {
    int32_t r =
        PDF_CheckPassword((const uint8_t*)"user", 4, O, 32, U, 32, -4, id, 16, 3, key, 16, 0, 1);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckPassword);

}  // namespace

BENCHMARK_MAIN();
