// Evaluations per second of each function kind, and the 65536 evaluations
// of a tint transform that a Separation space makes to build its tables.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "functions/test_function_util.h"

namespace {

using function_test::FunctionTree;

// A tint transform to CMYK, as generated for spot colours.
const char* const kTintProgram = "{ dup 0.84 mul exch 0 exch dup 0.33 mul exch 0.12 mul }";

// The dictionary text describes the function and data is its stream body: samples for type 0,
// program text for type 4, empty for types 2 and 3.
struct Kind {
  const char* name;
  std::string dict;
  std::string data;
};

// Makes n * outputs * bytesPerSample bytes, with all outputs of one sample point side by side:
// 1024 points of 4 outputs at 2 bytes give 8192. Values wrap at 256; i = 2, j = 1, b = 0 gives 14
// + 31 = 45.
std::string Ramp(size_t n, size_t outputs, int bytesPerSample) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < outputs; ++j)
      for (int b = 0; b < bytesPerSample; ++b) s += (char)((i * 7 + j * 31 + b) & 0xFF);
  return s;
}

const std::vector<Kind>& Kinds() {
  // The benchmarks select a kind by its index here. DenseRange(0, 5) covers these six entries, so
  // its upper bound has to follow any change in their number.
  static const std::vector<Kind> kinds = {
      {"exponential",
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.84 0 0.33 0.12] /N 1 >>", ""},
      {"exponential_real_n",
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.84 0 0.33 0.12] /N 2.2 >>", ""},
      {"stitching3",
       "<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.7] /Encode [0 1 0 1 0 1] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>"
       "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0 0] /C1 [0 1 0 0] /N 1 >>"
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0 0] /C1 [0 0 1 1] /N 1 >>] >>",
       ""},
      {"sampled8_256x4",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [256] /BitsPerSample 8 >>",
       Ramp(256, 4, 1)},
      {"sampled16_1024x4",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [1024] "
       "/BitsPerSample 16 >>",
       Ramp(1024, 4, 2)},
      {"postscript", "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>", kTintProgram},
  };
  return kinds;
}

// Returns null after marking the run as skipped; the caller must then return without entering its
// timed loop.
DPDF_Function_Base* BuildKind(FunctionTree& tree, const Kind& k, benchmark::State& state) {
  DResult r = 0;
  DPDF_Function_Base* f = tree.Build(k.dict, r);
  if (!f) state.SkipWithError("function did not build");
  return f;
}

void BM_Evaluate(benchmark::State& state) {
  const Kind& k = Kinds()[(size_t)state.range(0)];
  state.SetLabel(k.name);
  FunctionTree tree(k.data);
  DPDF_Function_Base* f = BuildKind(tree, k, state);
  if (!f) return;
  // Every kind yields four values, through four-entry C0 and C1 arrays or four Range pairs, so
  // this buffer fits them all.
  double out[4];
  double x = 0;
  for (auto _ : state) {
    f->Evaluate(&x, out);
    benchmark::DoNotOptimize(out);
    // Moving the input on varies it between calls, and the reset keeps it inside the domain [0 1].
    // One sweep takes about 4099 calls.
    x += 1.0 / 4099;
    if (x > 1) x = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Evaluate)->DenseRange(0, 5);

// The 65536 entries of a Separation space's tables: tint k / 65535.
void BM_SeparationTable(benchmark::State& state) {
  const Kind& k = Kinds()[(size_t)state.range(0)];
  state.SetLabel(k.name);
  FunctionTree tree(k.data);
  DPDF_Function_Base* f = BuildKind(tree, k, state);
  if (!f) return;
  double out[4];
  for (auto _ : state) {
    for (uint32_t i = 0; i < 65536; ++i) {
      // The last entry, i = 65535, gives exactly 1.0, so both ends of the domain are evaluated.
      double x = i / 65535.0;
      f->Evaluate(&x, out);
      benchmark::DoNotOptimize(out);
    }
  }
  // Counting evaluations rather than tables makes the rate comparable with BM_Evaluate.
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_SeparationTable)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Compiling a calculator program (once per function).
void BM_CompileProgram(benchmark::State& state) {
  // The program is compiled but not run, so what its operators would find on the stack does not
  // matter.
  std::string program = "{";
  for (int i = 0; i < 200; ++i) program += " dup 0.5 gt { 1.25 mul } { 3 1 roll exch pop } ifelse";
  program += " }";
  auto io = function_test::Bytes(program);
  for (auto _ : state) {
    // A new lexer starts again at offset 0 of the shared bytes, and each compilation gets an empty
    // program object.
    Type4funcParser lexer;
    lexer.SetIO(io.get(), 0, 0);
    DPDF_PSProgram p;
    if (p.Compile(lexer) < 0) state.SkipWithError("program did not compile");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)program.size());
}
BENCHMARK(BM_CompileProgram);

}  // namespace

BENCHMARK_MAIN();
