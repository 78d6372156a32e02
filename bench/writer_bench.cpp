// The writers on large files: read and write with each layout, and the
// part of the compressed layout that is Flate level 9 (the same object
// stream texts deflated alone). The inputs are made from the corpus with
// qpdf (--empty --pages ...) in a temporary folder.
//
// Also a whole-process mode for bench/compare-writers.sh:
//   writer_bench --rewrite IN OUT 14|15
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "platform/codec/flate_codec.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_corpus.h"
#include "reader/doc_parser.h"
#include "streams/dpdf_stream.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"

namespace {

using ostrel_test::CorpusDir;
using ostrel_test::Quote;

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// A document read from a file with the reader it loads through.
struct Opened {
  DFileStream io;
  DPDFDocument doc;
  std::unique_ptr<DocParser> parser = std::make_unique<DocParser>();
  DResult result;
  explicit Opened(const std::string& path) {
    result = io.OpenRead(path.c_str());
    if (result >= 0) result = parser->ParseDocument(&io, &doc, 0);
  }
  ~Opened() { parser.reset(); }
};

std::unique_ptr<PDFWriter> MakeWriter(int layout) {
  if (layout == 15) return std::make_unique<PDFWriter15>();
  return std::make_unique<PDFWriter14>();
}

// Read, write, and (for a file output) close: the whole job.
DResult Rewrite(const std::string& in, DSIO* out, int layout) {
  Opened src(in);
  if (src.result < 0) return src.result;
  auto w = MakeWriter(layout);
  for (int i = 0; i < 16; ++i) w->fileID[i] = (uint8_t)(i * 17);
  DResult r = w->WriteDocument(&src.doc, out);
  if (std::getenv("OSTREL_BENCH_RSS")) {
    // Resident memory at its fullest, by kind (heap, mapped files).
    std::system(
        ("grep -E 'VmHWM|RssAnon|RssFile' /proc/" + std::to_string(getpid()) + "/status >&2")
            .c_str());
  }
  return r;
}

// Inputs: the corpus's unencrypted, undamaged files merged into one, then
// eight copies of that merged again (copies under other names, so qpdf
// does not share their objects).
struct Inputs {
  ostrel_test::TempDir tmp{"ostrel-wbench"};
  std::string dir, merged, large;
  std::vector<std::string> made;
  Inputs() {
    if (!tmp.ok()) return;
    dir = tmp.path();
    std::string files;
    for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(CorpusDir())) {
      if (row["encryption"] == "none" && row["damaged"] == "no" && row["category"] != "edge") {
        files += " " + Quote(CorpusDir() + "/" + row["file"]);
      }
    }
    merged = dir + "/merged.pdf";
    // qpdf exits with 3 on warnings (some corpus files have them); the
    // file is what counts.
    std::system(("qpdf --empty --pages" + files + " -- " + Quote(merged) + " 2>/dev/null").c_str());
    if (!Exists(merged)) {
      merged.clear();
      return;
    }
    std::string copies;
    for (int i = 0; i < 8; ++i) {
      std::string c = dir + "/copy" + std::to_string(i) + ".pdf";
      std::system(("cp " + Quote(merged) + " " + Quote(c)).c_str());
      copies += " " + Quote(c);
    }
    large = dir + "/large.pdf";
    std::system(("qpdf --empty --pages" + copies + " -- " + Quote(large) + " 2>/dev/null").c_str());
    if (!Exists(large)) {
      large.clear();
    }
  }
};

Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

const std::string& Input(int which) { return which == 0 ? TheInputs().merged : TheInputs().large; }

int64_t FileSize(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

// Reading alone: open and load every object (the writers' share is the
// difference to BM_ReadWrite).
void BM_ReadAll(benchmark::State& state) {
  const std::string& in = Input((int)state.range(0));
  if (in.empty()) return state.SkipWithError("no input (corpus or qpdf missing)");
  for (auto _ : state) {
    Opened src(in);
    if (src.result < 0) return state.SkipWithError("read failed");
    src.doc.ResolveAllRawObjects();
  }
  state.SetBytesProcessed(state.iterations() * FileSize(in));
}
BENCHMARK(BM_ReadAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Read and write into memory, with layout 14 or 15.
void BM_ReadWrite(benchmark::State& state) {
  const std::string& in = Input((int)state.range(0));
  if (in.empty()) return state.SkipWithError("no input (corpus or qpdf missing)");
  const int layout = (int)state.range(1);
  int64_t written = 0;
  for (auto _ : state) {
    DSizedMemoryBlock out;
    out.Create(0, -2);
    if (Rewrite(in, &out, layout) < 0) return state.SkipWithError("write failed");
    written = out.dataEnd;
  }
  state.SetBytesProcessed(state.iterations() * FileSize(in));
  state.counters["in_MB"] = (double)FileSize(in) / 1e6;
  state.counters["out_MB"] = (double)written / 1e6;
}
BENCHMARK(BM_ReadWrite)->ArgsProduct({{0, 1}, {14, 15}})->Unit(benchmark::kMillisecond);

// Reals as files hold them (coordinates, matrix entries, colours: short
// decimals, some whole, some long), written the former way (arg 0: five
// decimals) and the writers' way now (arg 1: the fewest decimals that read
// back), into memory.
struct RealWriter : PDFWriter14 {
  using PDFWriter::WriteReal;
};

void BM_WriteReals(benchmark::State& state) {
  std::vector<double> values;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    char text[32];
    switch (i % 4) {
      case 0:
        std::snprintf(text, sizeof text, "%u", (unsigned)(x % 1000));
        break;
      case 1:
        std::snprintf(text, sizeof text, "%u.%02u", (unsigned)(x % 800), (unsigned)(x >> 40) % 100);
        break;
      case 2:
        std::snprintf(text, sizeof text, "0.%06u", (unsigned)(x % 1000000));
        break;
      default:
        std::snprintf(text, sizeof text, "%.17g", (double)(x >> 11) / 9007199254740992.0);
        break;
    }
    values.push_back(std::strtod(text, nullptr));
  }
  RealWriter w;
  DSizedMemoryBlock out;
  out.Create(0, -2);
  w.io = &out;
  const bool fewest = state.range(0) == 1;
  for (auto _ : state) {
    out.Seek(dsioFromStart, 0);
    for (double v : values) {
      if (fewest) {
        w.WriteReal(v);
      } else {
        w.WriteDouble(v, 5);
      }
      w.Write(" ", 1);
    }
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)values.size());
  state.counters["bytes_per_real"] = (double)out.position / (double)values.size();
}
BENCHMARK(BM_WriteReals)->Arg(0)->Arg(1);

// The texts the compressed layout deflated: object streams and the
// cross-reference stream of its output, decoded again.
std::vector<std::string> CompressedTexts(const std::string& in) {
  std::vector<std::string> texts;
  DSizedMemoryBlock out;
  out.Create(0, -2);
  if (Rewrite(in, &out, 15) < 0) return texts;
  std::string path = TheInputs().dir + "/out15.pdf";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(out.data, 1, (size_t)out.dataEnd, f);
    std::fclose(f);
  }
  Opened back(path);
  if (back.result < 0) return texts;
  for (uint32_t i = 1; i < back.doc.objects.count; ++i) {
    DPDFObject* o = back.doc.objects[i];
    if (!o || o->PreParse() < 0 || !o->stream || !o->GetDict()) continue;
    DPDFVariant* type = o->GetDict()->Get("Type");
    if (!type || !type->GetName()) continue;
    if (!type->GetName()->IsEqual("ObjStm", -1) && !type->GetName()->IsEqual("XRef", -1)) continue;
    if (o->stream->Decode() < 0) continue;
    DSIO* io;
    int64_t off, len;
    DPDFDocument::pdfStorage* st;
    o->stream->GetCurIO(io, off, len, st);
    std::string s((size_t)len, '\0');
    io->RandomRead(off, s.data(), (uint32_t)len);
    texts.push_back(std::move(s));
  }
  return texts;
}

// Flate level 9 over exactly those texts, batch by batch as the writer
// does: compare with BM_ReadWrite/x/15 minus BM_ReadAll/x.
void BM_Flate9OfCompressedLayout(benchmark::State& state) {
  const std::string& in = Input((int)state.range(0));
  if (in.empty()) return state.SkipWithError("no input (corpus or qpdf missing)");
  std::vector<std::string> texts = CompressedTexts(in);
  if (texts.empty()) return state.SkipWithError("no object streams");
  std::vector<std::unique_ptr<DSizedMemoryBlock>> blocks;
  int64_t total = 0;
  for (const std::string& t : texts) {
    blocks.push_back(std::make_unique<DSizedMemoryBlock>());
    blocks.back()->Create(0, -2);
    blocks.back()->Write(t.data(), (uint32_t)t.size());
    total += (int64_t)t.size();
  }
  DSizedMemoryBlock out;
  out.Create(0, -2);
  for (auto _ : state) {
    for (auto& b : blocks) {
      out.Seek(dsioFromStart, 0);
      DeflateBuff(&out, b.get(), (int32_t)state.range(1), (uint32_t)b->dataEnd, 0);
    }
  }
  state.SetBytesProcessed(state.iterations() * total);
  state.counters["batches"] = (double)texts.size();
  state.counters["text_MB"] = (double)total / 1e6;
}
BENCHMARK(BM_Flate9OfCompressedLayout)
    ->ArgsProduct({{0, 1}, {9, 6}})
    ->Unit(benchmark::kMillisecond);

// Whole-process job for compare-writers.sh: prints the seconds it took.
int RewriteMain(const char* in, const char* out, const char* layout) {
  auto start = std::chrono::steady_clock::now();
  DFileStream file;
  if (file.OpenWrite(out) < 0) return 1;
  DResult r = Rewrite(in, &file, std::atoi(layout));
  DResult c = file.Close();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r < 0 || c < 0) {
    std::fprintf(stderr, "writer_bench: %s: 0x%08X\n", in, (unsigned)(r < 0 ? r : c));
    return 1;
  }
  std::printf("%.3f\n", s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--rewrite") == 0)
    return RewriteMain(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
