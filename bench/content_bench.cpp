// Content operators and operand stack: operator lookups over the operator
// mix of ordinary pages, and the operand traffic of the common operators.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "content/dpdf_parser_stack.h"
#include "content/dpdf_state.h"
#include "content/pdf_content_operators.h"

namespace {

// Relative frequencies of a mixed text-and-vector page, plus words that are
// not operators (mistyped or foreign keywords) so the miss path counts too.
struct Weighted {
  const char* text;
  int weight;
};
constexpr Weighted kMix[] = {
    {"Tj", 14}, {"TJ", 10}, {"Td", 8}, {"Tf", 5},  {"BT", 5}, {"ET", 5}, {"Tm", 4},  {"re", 6},
    {"f", 5},   {"m", 9},   {"l", 10}, {"c", 6},   {"h", 3},  {"S", 4},  {"q", 4},   {"Q", 4},
    {"cm", 4},  {"rg", 4},  {"RG", 2}, {"g", 2},   {"G", 1},  {"w", 2},  {"gs", 1},  {"Do", 1},
    {"W", 1},   {"n", 1},   {"cs", 1}, {"scn", 1}, {"T*", 1}, {"'", 1},  {"BDC", 1}, {"EMC", 1},
    {"f*", 1},  {"J", 1},   {"j", 1},  {"Tc", 1},  {"TL", 1}, {"bx", 1}, {"Bt", 1},  {"endobj", 1},
};

struct Token {
  const uint8_t* bytes;
  uint32_t length;
};

// A fixed, shuffled sequence of 4096 operators drawn by the weights.
const std::vector<Token>& Mix() {
  static const std::vector<Token> tokens = [] {
    std::vector<Token> bag;
    for (const Weighted& w : kMix) {
      for (int i = 0; i < w.weight; ++i)
        bag.push_back({(const uint8_t*)w.text, (uint32_t)std::strlen(w.text)});
    }
    std::mt19937 rng(12345);
    std::vector<Token> out;
    std::uniform_int_distribution<size_t> pick(0, bag.size() - 1);
    for (int i = 0; i < 4096; ++i) out.push_back(bag[pick(rng)]);
    return out;
  }();
  return tokens;
}

void BM_OperatorLookup(benchmark::State& state) {
  const std::vector<Token>& mix = Mix();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const Token& t : mix) sum += PdfContentOperator2OpCode(t.bytes, t.length);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)mix.size());
}
BENCHMARK(BM_OperatorLookup);

void BM_OperatorLookupFromString(benchmark::State& state) {
  const size_t n = Mix().size();
  std::unique_ptr<DPDFString[]> mix(new DPDFString[n]);
  for (size_t i = 0; i < n; ++i) mix[i].Set(Mix()[i].bytes, Mix()[i].length);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += PdfContentOperator2OpCode(mix[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)n);
}
BENCHMARK(BM_OperatorLookupFromString);

// "a b c d e f cm": six numbers read back, then the stack is cleared.
void BM_StackSixNumbers(benchmark::State& state) {
  DPDF_Parser_Stack st;
  double m[6];
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) st.PushNumber((double)i);
    benchmark::DoNotOptimize(st.GetDoubles(6, m));
    st.Clear();
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_StackSixNumbers);

// "/F1 12 Tf": a name and a number.
void BM_StackNameAndNumber(benchmark::State& state) {
  DPDF_Parser_Stack st;
  DPDFString font((const unsigned char*)"F1", 2);
  char buf[64];
  for (auto _ : state) {
    st.PushName(font);
    st.PushNumber((int64_t)12);
    st.PopItems(1);
    benchmark::DoNotOptimize(st.GetName(buf, sizeof buf - 1));
    st.Clear();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_StackNameAndNumber);

// "(text) Tj": one string operand.
void BM_StackString(benchmark::State& state) {
  DPDF_Parser_Stack st;
  DPDFString text((const unsigned char*)"The quick brown fox", 19);
  DPDFString out;
  for (auto _ : state) {
    st.PushString(text);
    benchmark::DoNotOptimize(st.GetString(out));
    st.Clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StackString);

// Pushes and pops of n numbers: growth included when n passes the retained
// storage (a hostile run of operands).
void BM_StackPushPop(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  DPDF_Parser_Stack st;
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) st.PushNumber((double)i);
    st.PopItems(n);
    st.Clear();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StackPushPop)->Arg(64)->Arg(1 << 20);

// "q": the copy of the current graphics state, with a dash to copy.
void BM_StateCopy(benchmark::State& state) {
  DPDF_State cur, saved;
  const double dash[] = {3, 2};
  cur.graphicState.dash.Set(dash, 2, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(saved.CopyFrom(cur));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateCopy);

}  // namespace

BENCHMARK_MAIN();
