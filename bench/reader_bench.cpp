// The reader on large files made from the corpus with qpdf (thousands of
// pages, tens of MB; a classic-table variant and an object-stream one):
// open only, open and load every object, open, load and decode every
// stream. Decoded data is dropped after each stream, as a host that walks
// the streams would, so peak memory is the reader's own.
//
// The same files with their cross-reference data cut off, opened with
// repair on: the scan of the whole file that rebuilds the table.
//
// Also a one-shot mode for whole-process comparisons (compare-readers.sh):
//   reader_bench --reader_file=FILE --reader_mode=open|load|decode|repair
// reads FILE once and prints what it found.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/test_corpus.h"
#include "reader/doc_parser.h"
#include "reader/xref_repair.h"
#include "streams/dpdf_stream.h"

namespace {

enum Mode { kOpen, kLoad, kDecode };

struct Counts {
  int64_t objects = 0;
  int64_t streams = 0;
  int64_t decodedBytes = 0;
  int32_t pages = 0;
  DResult result = 0;
};

// One read of a file in the given mode.
Counts ReadFile(const std::string& path, Mode mode, bool repairOn = false) {
  Counts c;
  DFileStream io;
  if ((c.result = io.OpenRead(path.c_str())) < 0) return c;
  DPDFDocument doc;
  XRefRepair repair;
  DocParser parser;
  if (repairOn) parser.repair = &repair;
  if ((c.result = parser.ParseDocument(&io, &doc, 0)) < 0) return c;
  if (repairOn && !repair.Count(XRefRepair::rkRebuiltByScan)) c.result = ostrel_code::kMissingItem;
  if (mode == kOpen) return c;
  c.pages = doc.GetPagesCount();
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DPDFObject* o = doc.objects[i];
    if (!o || !o->doc || o->PreParse() < 0) continue;
    ++c.objects;
    if (!o->stream || mode != kDecode) continue;
    ++c.streams;
    if (o->stream->Decode() >= 0) c.decodedBytes += o->stream->GetCurLength();
    o->stream->RevertToOriginal();
  }
  if (std::getenv("OSTREL_BENCH_RSS")) {
    // Resident memory at its fullest, by kind (heap, mapped file).
    std::system(
        ("grep -E 'VmHWM|RssAnon|RssFile' /proc/" + std::to_string(getpid()) + "/status >&2")
            .c_str());
  }
  return c;
}

// The large files, made once per run in a private folder.
class BigFiles {
 public:
  static BigFiles& Get() {
    static BigFiles files;
    return files;
  }
  std::string classic, objstm, classicCut, objstmCut, error;

 private:
  BigFiles() {
    if (!tmp_.ok()) {
      error = "no temporary folder";
      return;
    }
    const std::string& dir = tmp_.path();
    std::string corpus = ostrel_test::CorpusDir();
    const char* sources[] = {"many-pages-2000.pdf", "real-117-pages-linearized-optimised.pdf",
                             "real-imagemagick-filters-6-pages.pdf",
                             "filter-flate-png-predictors.pdf", "gen-objstm-many-pages.pdf"};
    // qpdf shares the objects of a file named twice: each copy gets a name.
    std::string pages;
    for (int copy = 0; copy < 12; ++copy) {
      for (const char* s : sources) {
        std::string to = dir + "/c" + std::to_string(copy) + "-" + s;
        if (std::system(("cp '" + corpus + "/" + s + "' '" + to + "'").c_str()) != 0) {
          error = "corpus file missing: " + std::string(s);
          return;
        }
        pages += " '" + to + "'";
      }
    }
    classic = dir + "/classic.pdf";
    objstm = dir + "/objstm.pdf";
    if (std::system(("qpdf --empty --pages" + pages + " -- '" + classic + "'").c_str()) != 0 ||
        std::system(
            ("qpdf --empty --object-streams=generate --pages" + pages + " -- '" + objstm + "'")
                .c_str()) != 0) {
      error = "qpdf could not make the files";
      return;
    }
    classicCut = dir + "/classic-no-xref.pdf";
    objstmCut = dir + "/objstm-no-xref.pdf";
    if (!CutXref(classic, classicCut, "\nxref\n") || !CutXref(objstm, objstmCut, "/Type /XRef")) {
      error = "no cross-reference data to cut";
    }
  }

  // Copies src up to its last cross-reference section: the line of "xref",
  // or the header of the object that holds `mark`.
  static bool CutXref(const std::string& src, const std::string& dst, const std::string& mark) {
    std::ifstream in(src, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    size_t at = bytes.rfind(mark);
    if (at == std::string::npos) return false;
    if (mark[0] != '\n') {
      at = bytes.rfind(" obj", at);
      at = at == std::string::npos ? at : bytes.rfind('\n', at);
      if (at == std::string::npos) return false;
    }
    std::ofstream(dst, std::ios::binary).write(bytes.data(), (std::streamsize)at + 1);
    return true;
  }
  ostrel_test::TempDir tmp_{"ostrel-reader-bench"};
};

void BM_Reader(benchmark::State& state, bool objectStreams, Mode mode) {
  BigFiles& files = BigFiles::Get();
  if (!files.error.empty()) {
    state.SkipWithError(files.error.c_str());
    return;
  }
  const std::string& path = objectStreams ? files.objstm : files.classic;
  struct stat st;
  stat(path.c_str(), &st);
  Counts c;
  for (auto _ : state) {
    c = ReadFile(path, mode);
    if (c.result < 0) {
      state.SkipWithError("the file did not open");
      return;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * st.st_size);
  state.counters["pages"] = c.pages;
  state.counters["objects"] = (double)c.objects;
  state.counters["streams"] = (double)c.streams;
}

void BM_Repair(benchmark::State& state, bool objectStreams) {
  BigFiles& files = BigFiles::Get();
  if (!files.error.empty()) {
    state.SkipWithError(files.error.c_str());
    return;
  }
  const std::string& path = objectStreams ? files.objstmCut : files.classicCut;
  struct stat st;
  stat(path.c_str(), &st);
  Counts c;
  for (auto _ : state) {
    c = ReadFile(path, kOpen, true);
    if (c.result < 0) {
      state.SkipWithError("the file was not rebuilt");
      return;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(state.iterations() * st.st_size);
  state.counters["MB"] = (double)st.st_size / 1e6;
}

BENCHMARK_CAPTURE(BM_Repair, classic_rebuild, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repair, objstm_rebuild, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, classic_open, false, kOpen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, classic_load, false, kLoad)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, classic_decode, false, kDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, objstm_open, true, kOpen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, objstm_load, true, kLoad)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reader, objstm_decode, true, kDecode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string file, mode;
  for (int i = 1; i < argc; ++i) {
    if (!std::strncmp(argv[i], "--reader_file=", 14)) file = argv[i] + 14;
    if (!std::strncmp(argv[i], "--reader_mode=", 14)) mode = argv[i] + 14;
  }
  if (!file.empty()) {
    Mode m = mode == "open" || mode == "repair" ? kOpen : mode == "load" ? kLoad : kDecode;
    Counts c = ReadFile(file, m, mode == "repair");
    std::printf("result 0x%08X pages %d objects %lld streams %lld decoded bytes %lld\n",
                (unsigned)c.result, c.pages, (long long)c.objects, (long long)c.streams,
                (long long)c.decodedBytes);
    return c.result < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
