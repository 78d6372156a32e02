// The lexer over a large in-memory buffer: elements per second and bytes per
// second of SyntaxParser::GetNextElement (values built, as the reader uses
// it) and of its bare tokens, next to qpdf's tokenizer on the same bytes.
#include <benchmark/benchmark.h>

// qpdf's headers want to know which of its pointer APIs the program uses.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/d_sized_memory_block.h"
#include "objects/dpdf_variant.h"
#include "reader/syntax_parser.h"

namespace {

constexpr size_t kTargetBytes = 8u << 20;

// Object syntax as files hold it: page, font and annotation dictionaries,
// number arrays, strings in both forms, names with escapes, comments.
std::string ObjectSyntax() {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  for (int n = 1; out.size() < kTargetBytes; ++n) {
    std::string id = std::to_string(n);
    out += id +
           " 0 obj\n<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /CropBox [0.5 0.5 611.5 "
           "791.5]\n"
           "/Resources << /Font << /F1 " +
           id +
           " 0 R /F2 12 0 R >> /ProcSet [/PDF /Text /ImageB]\n"
           "/XObject << /Im1 44 0 R >> >> /Contents " +
           id + " 0 R /Rotate 0 /Annots [14 0 R 15 0 R] >>\nendobj\n";
    out += id +
           " 1 obj\n<< /Type /Annot /Subtype /Link /Rect [72.25 700.5 144 712.75] /Border [0 0 0]\n"
           "/A << /S /URI /URI (https://example.org/page\\(" +
           id + "\\).html) >> /T <FEFF00410042> >>\nendobj\n";
    out += id +
           " 2 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica#2DBold /FirstChar 32 "
           "/LastChar 126\n"
           "/Widths [278 278 355 556 556 889 667 191 333 333 389 584 278 333 278 278 556 556]\n"
           "/Encoding << /Differences [32 /space /exclam /quotedbl] >> >> % font " +
           id + "\nendobj\n";
  }
  return out;
}

// Content-stream syntax: text, path and colour operators with numbers.
std::string ContentSyntax() {
  std::string out;
  for (int n = 0; out.size() < kTargetBytes; ++n) {
    out += "q 1 0 0 1 72 " + std::to_string(700 - n % 600) +
           " cm BT /F1 12 Tf 14.4 TL 0 0 Td\n"
           "(Hello, world: a line of text) Tj T* [(Kern) -120 (ed) 33.5 (text)] TJ ET\n"
           "0.5 0.25 0.125 rg 10 10 m 100.5 10 l 100.5 55.25 l 10 55.25 l h f\n"
           "0.2 w 1 0 0 RG 0 0 612 792 re S /GS1 gs /Im1 Do Q\n";
  }
  return out;
}

const std::string& Bytes(int which) {
  static const std::string objects = ObjectSyntax();
  static const std::string content = ContentSyntax();
  return which == 0 ? objects : content;
}

std::unique_ptr<DSizedMemoryBlock> Stream(const std::string& s) {
  auto m = std::make_unique<DSizedMemoryBlock>();
  m->Create(0, -2);
  m->Write(s.data(), (uint32_t)s.size());
  return m;
}

struct TokenParser : SyntaxParser {
  using SyntaxParser::GetNextToken;
};

void Report(benchmark::State& state, size_t bytes, size_t elements) {
  state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
  state.counters["elements/s"] = benchmark::Counter((double)elements * (double)state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void BM_OstrelElements(benchmark::State& state) {
  const std::string& s = Bytes((int)state.range(0));
  auto io = Stream(s);
  size_t elements = 0;
  for (auto _ : state) {
    SyntaxParser p;
    p.contentMode = (int)state.range(0);
    p.SetIO(io.get(), 0, 0);
    elements = 0;
    while (p.GetNextElement() >= 0) ++elements;
    benchmark::DoNotOptimize(elements);
  }
  Report(state, s.size(), elements);
}

// As the reader uses it: every value is taken over and kept, so the
// allocator cannot hand the same blocks out again. The values are
// destroyed outside the timed part.
void BM_OstrelElementsKept(benchmark::State& state) {
  const std::string& s = Bytes((int)state.range(0));
  auto io = Stream(s);
  size_t elements = 0;
  std::vector<DPDFVariant*> values;
  values.reserve(s.size() / 4);
  for (auto _ : state) {
    SyntaxParser p;
    p.contentMode = (int)state.range(0);
    p.SetIO(io.get(), 0, 0);
    elements = 0;
    while (p.GetNextElement() >= 0) {
      ++elements;
      if (p.element) {
        values.push_back(p.element);
        p.element = nullptr;
      }
    }
    state.PauseTiming();
    for (DPDFVariant* v : values) delete v;
    values.clear();
    state.ResumeTiming();
  }
  Report(state, s.size(), elements);
}

void BM_OstrelTokens(benchmark::State& state) {
  const std::string& s = Bytes((int)state.range(0));
  auto io = Stream(s);
  size_t tokens = 0;
  for (auto _ : state) {
    TokenParser p;
    p.SetIO(io.get(), 0, 0);
    tokens = 0;
    while (p.GetNextToken() >= 0) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  Report(state, s.size(), tokens);
}

void BM_QpdfTokenizer(benchmark::State& state) {
  const std::string& s = Bytes((int)state.range(0));
  size_t tokens = 0;
  for (auto _ : state) {
    auto input = std::make_shared<BufferInputSource>("bench", s);
    QPDFTokenizer t;
    t.allowEOF();
    tokens = 0;
    for (;;) {
      QPDFTokenizer::Token tok = t.readToken(input, "bench", true);
      if (tok.getType() == QPDFTokenizer::tt_eof) break;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  Report(state, s.size(), tokens);
}

// Argument 0: object syntax; 1: content-stream syntax.
BENCHMARK(BM_OstrelElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OstrelElementsKept)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OstrelTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfTokenizer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
