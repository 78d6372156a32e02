// Stream decoding: the predictor routine per PNG tag, Flate decoding end
// to end next to zlib alone on the same data, and a 200 MB predicted Flate
// stream decoded through temporary files with its peak memory.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime/d_temp_file.h"
#include "streams/predictor.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
namespace ts = teststream;

namespace {

// Rows of 2000 RGB pixels: the filtered bytes of a smooth picture are
// small differences, which is what predicted images compress to.
constexpr uint32_t kColumns = 2000;
// 6000 bytes of samples. A filtered PNG row is one byte longer, 6001, because its tag stands in
// front; sizes below use kRow + 1 for filtered input and kRow for plain output.
constexpr size_t kRow = kColumns * 3;

// Builds rows the way a PNG encoder leaves them: a tag byte, then the filtered bytes. A tag of 0
// to 4 is used for all rows; a negative one cycles through the five tags by row number. The same
// seed gives the same bytes on each run, so timings stay comparable.
std::string FilteredRows(size_t rows, int tag, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(rows * (kRow + 1));
  for (size_t r = 0; r < rows; ++r) {
    s += (char)(tag >= 0 ? tag : (int)(r % 5));
    for (size_t i = 0; i < kRow; ++i) s += (char)(gen() % 4);
  }
  return s;
}

DecodeParams PngParams() {
  DecodeParams e;
  // The defaults come first, since they would otherwise overwrite the fields set below.
  SetDefaultDecodeParams(e, ftFlate);
  e.flate.Predictor = 15;
  e.flate.Colors = 3;
  e.flate.Columns = kColumns;
  return e;
}

void BM_PngPredictor(benchmark::State& state) {
  const int tag = (int)state.range(0);
  const std::string rows = FilteredRows(1000, tag, 1);  // 6 MB out
  auto in = ts::Block(rows);
  auto out = ts::Block("");
  DecodeParams e = PngParams();
  for (auto _ : state) {
    // Each pass writes over the last one's output; without the rewind the block would grow by 6 MB
    // per iteration.
    out->Seek(dsioFromStart, 0);
    if (PredictorDecode(in.get(), out.get(), (int64_t)rows.size(), 0, &e) < 0) {
      state.SkipWithError("predictor failed");
    }
  }
  // Counts decoded bytes, 1000 * 6000, and leaves out the 1000 tag bytes of the input.
  state.SetBytesProcessed((int64_t)state.iterations() * 1000 * (int64_t)kRow);
  static const char* names[] = {"None", "Sub", "Up", "Average", "Paeth"};
  state.SetLabel(names[tag]);
}
BENCHMARK(BM_PngPredictor)->DenseRange(0, 4);

void BM_TiffPredictor(benchmark::State& state) {
  std::string rows = FilteredRows(1000, 0, 2);
  std::string tiff;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Drops the tag bytes, at 0, 6001, 12002 and so on, as TIFF rows have none. 6,000,000 bytes
    // remain.
    if (i % (kRow + 1)) tiff += rows[i];
  }
  auto in = ts::Block(tiff);
  auto out = ts::Block("");
  DecodeParams e = PngParams();
  // Colors and Columns keep their PNG values, so both predictors work on rows of the same shape.
  e.flate.Predictor = 2;
  for (auto _ : state) {
    out->Seek(dsioFromStart, 0);
    if (PredictorDecode(in.get(), out.get(), (int64_t)tiff.size(), 0, &e) < 0) {
      state.SkipWithError("predictor failed");
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)tiff.size());
}
BENCHMARK(BM_TiffPredictor);

// Content-stream-like text, 8 MB.
const std::string& ContentText() {
  static const std::string text = [] {
    static const char* words[] = {"q ",
                                  "1 0 0 1 72 720 cm ",
                                  "BT ",
                                  "/F1 12 Tf ",
                                  "(Hello) Tj ",
                                  "ET ",
                                  "Q\n",
                                  "0.5 g ",
                                  "10 20 300 400 re f ",
                                  "[(A) 120 (B)] TJ "};
    std::mt19937 gen(3);
    std::string s;
    // Stops at the first length of 8 MiB or more, so the text runs over by less than one word and
    // number. Users take the true length from size().
    while (s.size() < (8u << 20)) {
      s += words[gen() % 10];
      s += std::to_string(gen() % 1000) + " ";
    }
    return s;
  }();
  return text;
}

// Compressed once and shared, so BM_DecodeFlate and BM_ZlibAlone inflate identical bytes.
const std::string& ContentFlate() {
  static const std::string z = ts::Deflate(ContentText());
  return z;
}

void BM_DecodeFlate(benchmark::State& state) {
  ts::StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("FlateDecode")}}), ContentFlate())->stream;
  if (state.range(0)) s->allocStrategy = DPDFDocument::asPreferMemory;
  for (auto _ : state) {
    if (s->Decode() < 0 || s->storage.length != (int64_t)ContentText().size()) {
      state.SkipWithError("decode failed");
    }
    // Drops the decoded data so the next pass decodes again. This stands inside the timed loop, so
    // its cost is part of the result.
    s->RevertToOriginal();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)ContentText().size());
  state.SetLabel(state.range(0) ? "memory preferred" : "default storage (temporary file)");
}
BENCHMARK(BM_DecodeFlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// zlib alone, inflating into a buffer of the right size. zlib is loaded
// with the codec library; its entry points are taken from the process so
// this program needs no link of its own.
void BM_ZlibAlone(benchmark::State& state) {
  // inflateInit is a macro, so the function behind it is looked up, and the version and structure
  // size the macro would supply are passed by hand below.
  auto init = (decltype(&::inflateInit_))dlsym(RTLD_DEFAULT, "inflateInit_");
  auto run = (decltype(&::inflate))dlsym(RTLD_DEFAULT, "inflate");
  auto end = (decltype(&::inflateEnd))dlsym(RTLD_DEFAULT, "inflateEnd");
  if (!init || !run || !end) {
    state.SkipWithError("zlib not found in the process");
    return;
  }
  const std::string& z = ContentFlate();
  std::vector<uint8_t> out(ContentText().size());
  for (auto _ : state) {
    // Zeroed for each pass: null allocator fields make zlib use its own allocation functions.
    z_stream zs{};
    init(&zs, ZLIB_VERSION, (int)sizeof(z_stream));
    zs.next_in = (Bytef*)z.data();
    zs.avail_in = (uInt)z.size();
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    // The output buffer has exactly the plain size, so a single Z_FINISH call must reach the end
    // of the stream.
    if (run(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    end(&zs);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_ZlibAlone)->Unit(benchmark::kMillisecond);

// The process's resident memory in KiB: current, or the peak since the
// last ResetPeak.
int64_t StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t v = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    // The field name is passed with its colon, so n + 1 also skips the tab after it. A file that
    // can't be opened, or a field that isn't found, gives -1.
    if (std::strncmp(line, field, n) == 0) v = std::atoll(line + n + 1);
  }
  std::fclose(f);
  return v;
}

// On Linux, writing 5 to clear_refs sets VmHWM back to the current resident size. If the file
// can't be opened, the old peak stays.
void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// 200 MB of predicted rows, Flate-compressed, kept in a temporary file
// that serves as the document's source.
struct LargeSource {
  DTempFile file;
  int64_t compressed = 0;
  int64_t plain = 0;
  LargeSource() {
    DTempFile rows;
    rows.Create(u"qdt", nullptr);
    file.Create(u"qdt", nullptr);
    const size_t perChunk = 1000;
    // 209,715,200 / 6000 gives 34,952 whole rows, written as 34 chunks of 1000 and one of 952.
    size_t total = (200u << 20) / kRow;
    for (size_t done = 0; done < total; done += perChunk) {
      size_t n = total - done < perChunk ? total - done : perChunk;
      // The chunk's first row number is its seed, so chunks differ. As 1000 is a multiple of 5,
      // the tag cycle runs on unbroken across chunks.
      std::string chunk = FilteredRows(n, -1, (uint32_t)done);
      rows.Write(chunk.data(), (uint32_t)chunk.size());
      plain += (int64_t)(n * kRow);
    }
    DeflateBuff(&file, &rows, 6, (uint32_t)rows.dataEnd, 0);
    compressed = file.dataEnd;
  }
};

void BM_DecodeLargeThroughTempFiles(benchmark::State& state) {
  // Static, so the source is built once and outlives the stream, which keeps a pointer to its
  // file.
  static LargeSource src;
  DPDFDocument doc;
  DPDFObject obj;
  obj.doc = &doc;
  obj.loadState = DPDFObject::lsLoaded;
  DPDFVariant* dict =
      Dict({{"Filter", Name("FlateDecode")},
            {"DecodeParms",
             Dict({{"Predictor", Int(15)}, {"Colors", Int(3)}, {"Columns", Int(kColumns)}})}});
  obj.value.SwapWith(dict);
  // After the swap this holds the object's former value, so deleting it leaves the new dictionary
  // alone.
  delete dict;
  auto* s = new DPDFStream();
  obj.stream = s;
  s->dict = obj.GetDict();
  s->doc = &doc;
  s->srcIO = &src.file;
  s->srcLength = src.compressed;
  s->srcState = DPDFStream::dsEncoded;
  // The stream is put together by hand, so its filters and their parameters are read here, before
  // the first Decode.
  if (FilterParsing::LoadChain(&doc, s->dict, s->srcChain, nullptr) < 0 ||
      s->LoadOriginalFiltersData() < 0) {
    return state.SkipWithError("no filter chain");
  }
  int64_t peakAbove = 0;
  for (auto _ : state) {
    // The order matters: reset the peak, read the baseline, decode, then read the peak. The
    // difference is then what this one decode added.
    ResetPeak();
    int64_t base = StatusKiB("VmRSS:");
    if (s->Decode() < 0 || s->storage.length != src.plain) state.SkipWithError("decode failed");
    int64_t peak = StatusKiB("VmHWM:");
    if (peak - base > peakAbove) peakAbove = peak - base;
    // Data kept in memory would make the peak figure meaningless for this benchmark, so the kind
    // of storage is checked too.
    if (s->storage.kind != DPDFDocument::skTempFile) state.SkipWithError("not in a temporary file");
    s->RevertToOriginal();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * src.plain);
  state.counters["peak_MiB_above_baseline"] = (double)peakAbove / 1024.0;
  state.counters["compressed_MiB"] = (double)src.compressed / 1048576.0;
}
BENCHMARK(BM_DecodeLargeThroughTempFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
