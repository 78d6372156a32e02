// The document helpers on large forms: the field walk, removing the fields
// of deleted pages, and the page helper's inherited look-ups. Forms of up to
// 100 000 fields, to show time linear in the number of fields (the
// per-field rate stays flat from 1 000 to 100 000).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "helpers/helpers.h"
#include "objects/test_object_builders.h"

namespace {

using namespace testobj;

// A form of n terminal fields in groups of `group` under named parents;
// each field has a widget kid on one of two pages, a direct action of its
// own and a shared one.
struct BigForm {
  MemDoc m;
  DPDFObject* form = nullptr;
  DPDFObject* pages[2] = {nullptr, nullptr};

  BigForm(int n, int group) {
    pages[0] = m.Add(Dict({{"Type", Name("Page")}}));
    pages[1] = m.Add(Dict({{"Type", Name("Page")}}));
    DPDFObject* shared =
        m.Add(Dict({{"S", Name("JavaScript")}, {"JS", Str("AFNumber_Format(2)")}}));
    std::vector<DPDFVariant*> top;
    for (int g = 0; g * group < n; ++g) {
      DPDFObject* parent = m.Add(Dict({{"T", Str("group" + std::to_string(g))}}));
      std::vector<DPDFVariant*> kids;
      for (int i = g * group; i < n && i < (g + 1) * group; ++i) {
        DPDFObject* field = m.Add(Dict({{"T", Str("field" + std::to_string(i))},
                                        {"FT", Name("Tx")},
                                        {"Parent", Ref(parent)},
                                        {"AA", Dict({{"F", Ref(shared)}})}}));
        DPDFObject* widget =
            m.Add(Dict({{"Parent", Ref(field)},
                        {"P", Ref(pages[i % 2])},
                        {"A", Dict({{"S", Name("JavaScript")},
                                    {"JS", Str("f(" + std::to_string(i) + ")")}})}}));
        field->GetDict()->ncSet("Kids", Arr({Ref(widget)}));
        kids.push_back(Ref(field));
      }
      parent->GetDict()->ncSet("Kids", ArrOf(kids));
      top.push_back(Ref(parent));
    }
    form = m.Add(Dict({{"Fields", ArrOf(top)}}));
  }
};

void BM_ParseAllFormFields(benchmark::State& state) {
  BigForm f((int)state.range(0), 100);
  for (auto _ : state) {
    DObjHelper_AcroForm form(f.form);
    benchmark::DoNotOptimize(form.ParseAllFormFields());
    if (form.fieldsInfo.GetCount() == 0 || form.actions.GetCount() == 0)
      state.SkipWithError("no records");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseAllFormFields)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// All fields in one flat Fields array: no grouping to hide quadratic work
// in the top-level list.
void BM_ParseAllFormFieldsFlat(benchmark::State& state) {
  BigForm f((int)state.range(0), 1);
  for (auto _ : state) {
    DObjHelper_AcroForm form(f.form);
    benchmark::DoNotOptimize(form.ParseAllFormFields());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseAllFormFieldsFlat)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Half the fields lie on a deleted page; every one of them goes, and so do
// the parents of flat forms. The form is built afresh outside the timing.
void BM_CleanDelPagesFields(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<BigForm>((int)state.range(0), 1);
    f->pages[1]->SetMark(clDeletion);
    DObjHelper_AcroForm form(f->form);
    form.Parse();
    state.ResumeTiming();
    benchmark::DoNotOptimize(form.CleanDelPagesFields());
    state.PauseTiming();
    if (form.GetFieldsCount() != (uint32_t)(state.range(0) / 2)) state.SkipWithError("wrong count");
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CleanDelPagesFields)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// A page at the bottom of a page tree `depth` levels deep, inheriting its
// MediaBox and Rotate from the root.
void BM_PageInheritedBox(benchmark::State& state) {
  MemDoc m;
  DPDFObject* node =
      m.Add(Dict({{"MediaBox", Arr({Int(0), Int(0), Int(612), Int(792)})}, {"Rotate", Int(90)}}));
  for (int i = 0; i < state.range(0); ++i) node = m.Add(Dict({{"Parent", Ref(node)}}));
  DObjHelper_Page page(node);
  double box[4];
  int32_t rotation = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(page.GetMediaBox(box));
    benchmark::DoNotOptimize(page.GetPageRotation(rotation));
  }
}
BENCHMARK(BM_PageInheritedBox)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
