// Sequential read windows over the three runtime streams, as the lexer and
// the decoders take them: a memory block, a mapped input file and a
// temporary file. Reported as bytes per second; each window's bytes are
// summed so that mapping and faulting pages in are part of the cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_temp_file.h"

namespace {

constexpr uint32_t kSize = 64u << 20;

std::vector<uint8_t> Data() {
  std::vector<uint8_t> v(kSize);
  uint32_t x = 12345;
  for (auto& b : v) b = (uint8_t)(x = x * 1103515245u + 12345u) >> 3;
  return v;
}

// Reads the stream front to back in windows of `window` bytes (0: the
// stream's preferred size) and returns a checksum.
uint64_t Scan(DSIO& io, uint32_t window) {
  if (window == 0) window = io.GetAvaibleSize();
  uint64_t sum = 0;
  for (int64_t at = 0; at < io.dataEnd;) {
    uint32_t n = io.dataEnd - at < window ? (uint32_t)(io.dataEnd - at) : window;
    int64_t st;
    const uint8_t* p = io.GetReadBuffer(dsioFromStart, at, n, &st);
    if (!p) return 0;
    for (uint32_t i = 0; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      sum += w;
    }
    at += n;
  }
  return sum;
}

std::string InputPath() {
  const char* d = std::getenv("TMPDIR");
  return std::string(d && *d ? d : "/tmp") + "/ostrel-runtime-bench-" + std::to_string(getpid()) +
         ".bin";
}

void BM_MemoryBlock(benchmark::State& state) {
  std::vector<uint8_t> data = Data();
  DSizedMemoryBlock m;
  m.Create(0, -2);
  m.Write(data.data(), kSize);
  for (auto _ : state) benchmark::DoNotOptimize(Scan(m, (uint32_t)state.range(0)));
  state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}

void BM_MappedFile(benchmark::State& state) {
  std::string path = InputPath();
  {
    std::vector<uint8_t> data = Data();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data.data(), kSize) != (ssize_t)kSize) state.SkipWithError("write");
    if (fd >= 0) close(fd);
  }
  // Opening is part of the cost: a mapping is made per document read.
  for (auto _ : state) {
    DFileStream f;
    if (f.OpenRead(path.c_str()) != 0) {
      state.SkipWithError("open");
      break;
    }
    benchmark::DoNotOptimize(Scan(f, (uint32_t)state.range(0)));
  }
  unlink(path.c_str());
  state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}

void BM_TempFile(benchmark::State& state) {
  std::vector<uint8_t> data = Data();
  DTempFile t;
  if (t.Create(u"qdt", nullptr) != 0) {
    state.SkipWithError("create");
    return;
  }
  t.Write(data.data(), kSize);
  for (auto _ : state) {
    // Views are dropped between passes, as a stream decoded later would.
    t.FreeTempBuffers();
    benchmark::DoNotOptimize(Scan(t, (uint32_t)state.range(0)));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}

// 0: the stream's preferred window; 64 KiB: a decoder's piece.
BENCHMARK(BM_MemoryBlock)->Arg(0)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappedFile)->Arg(0)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TempFile)->Arg(0)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
