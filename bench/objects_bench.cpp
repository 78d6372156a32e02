// The object model's hot paths: dictionary lookup and insertion, deep
// variant copies, the page walk and cloning a large object graph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "objects/objects.h"

namespace {

std::vector<std::string> MakeKeys(int n) {
  // PDF-like names: short, many of equal length.
  std::vector<std::string> keys;
  // The fixed seed gives the same keys on every run, so results can be compared.
  std::mt19937 rng(1);
  while ((int)keys.size() < n) {
    // Lengths run from 3 to 10.
    std::string k(3 + rng() % 8, 'A');
    // Picks a letter from A to Z, then adds 32 half of the time to make it lower case: 'A' is 65
    // and 'a' is 97.
    for (char& c : k) c = (char)('A' + rng() % 52 % 26 + (rng() % 2 ? 32 : 0));
    keys.push_back(k);
  }
  // In dictionary order (length first), so "sorted" insertions append.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // std::unique drops only adjacent duplicates, so it has to follow the sort. The result can hold
  // fewer than n keys, so callers count with keys.size().
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

const unsigned char* U(const std::string& s) { return (const unsigned char*)s.data(); }

void BM_DictionaryLookup(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys((int)state.range(0));
  DPDFDictionary d;
  DPDFVariant v;
  v.SetValue((int64_t)1);
  for (const std::string& k : keys) d.Set(U(k), (uint32_t)k.size(), &v);
  std::vector<std::string> probes = keys;
  // Shuffling stops the look-ups from following dictionary order. Each probe is a key that was
  // inserted, so only successful look-ups are measured.
  std::shuffle(probes.begin(), probes.end(), std::mt19937(2));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& k = probes[i++ % probes.size()];
    benchmark::DoNotOptimize(d.Get(U(k), (uint32_t)k.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DictionaryLookup)->Arg(8)->Arg(64)->Arg(1024);

// Builds a dictionary of n keys, inserted in sorted or shuffled order.
void BM_DictionaryInsert(benchmark::State& state) {
  std::vector<std::string> keys = MakeKeys((int)state.range(0));
  if (state.range(1)) std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  DPDFVariant v;
  v.SetValue((int64_t)1);
  for (auto _ : state) {
    // The dictionary is built and destroyed within each iteration, so freeing it is timed along
    // with the insertions.
    DPDFDictionary d;
    for (const std::string& k : keys) d.Set(U(k), (uint32_t)k.size(), &v);
    benchmark::DoNotOptimize(d.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}
BENCHMARK(BM_DictionaryInsert)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({64, 1})
    ->Args({1024, 0})
    ->Args({1024, 1});

// A typical page dictionary with nested arrays, names and strings.
DPDFVariant* PageLike() {
  auto name = [](const char* s) {
    auto* v = new DPDFVariant();
    v->ncSetName(new DPDFString((const unsigned char*)s, (uint32_t)strlen(s)));
    return v;
  };
  auto num = [](int64_t n) {
    auto* v = new DPDFVariant();
    v->SetValue(n);
    return v;
  };
  auto* box = new DPDFArray();
  // Index -1 serves as "append", which keeps the box in the order 0 0 612 792.
  for (int64_t n : {0, 0, 612, 792}) box->ncInsertAt(-1, num(n));
  auto* fonts = new DPDFDictionary();
  for (const char* f : {"F1", "F2", "F3"}) {
    auto* fd = new DPDFDictionary();
    fd->ncSet("Type", name("Font"));
    fd->ncSet("Subtype", name("Type1"));
    fd->ncSet("BaseFont", name("Helvetica-Bold"));
    auto* v = new DPDFVariant();
    v->ncSetValue(fd);
    fonts->ncSet(f, v);
  }
  auto* res = new DPDFDictionary();
  auto* fv = new DPDFVariant();
  fv->ncSetValue(fonts);
  res->ncSet("Font", fv);
  auto* page = new DPDFDictionary();
  page->ncSet("Type", name("Page"));
  auto* bv = new DPDFVariant();
  bv->ncSetValue(box);
  page->ncSet("MediaBox", bv);
  auto* rv = new DPDFVariant();
  rv->ncSetValue(res);
  page->ncSet("Resources", rv);
  auto* title = new DPDFVariant();
  // 19 is the length of the text without its terminator and must change with it.
  title->ncSetValue(new DPDFString((const unsigned char*)"A page title string", 19));
  page->ncSet("Title", title);
  auto* out = new DPDFVariant();
  out->ncSetValue(page);
  return out;
}

void BM_VariantCopy(benchmark::State& state) {
  DPDFVariant* src = PageLike();
  for (auto _ : state) {
    // The copy is destroyed at the end of each iteration, so the figure covers both copying and
    // freeing the whole tree.
    DPDFVariant copy(src);
    benchmark::DoNotOptimize(copy.dictValue);
  }
  delete src;
}
BENCHMARK(BM_VariantCopy);

void BM_VariantCopyScalar(benchmark::State& state) {
  DPDFVariant src;
  src.SetValue(3.25);
  DPDFVariant dst;
  // dst is reused, so this measures overwriting a number without constructing a variant.
  for (auto _ : state) {
    dst.CopyFrom(&src);
    benchmark::DoNotOptimize(dst.realValue);
  }
}
BENCHMARK(BM_VariantCopyScalar);

// A document in memory whose objects the fixture destroys.
struct Doc {
  DPDFDocument doc;
  Doc() {
    DPDFObject* zero = nullptr;
    // A null entry takes index 0, so that an object's number equals its index and the first real
    // object is number 1.
    doc.objects.Append(zero);
  }
  ~Doc() {
    // This runs before the doc member is destroyed, while the list is still valid. Deleting the
    // null entry at index 0 does nothing.
    for (DPDFObject* o : doc.objects) delete o;
  }
  DPDFObject* Add(DPDFDictionary* d) {
    DPDFObject* o = nullptr;
    doc.CreateNewObject(o);
    // Relies on CreateNewObject having appended the object: after the first call the count is 2,
    // so the number is 1.
    o->number = doc.objects.count - 1;
    if (d) o->value.ncSetValue(d);
    return o;
  }
};

void Put(DPDFDictionary* d, const char* key, DPDFObject* o) {
  auto* v = new DPDFVariant();
  v->SetValue(o);
  d->ncSet(key, v);
}

void PutName(DPDFDictionary* d, const char* key, const char* name) {
  auto* v = new DPDFVariant();
  v->ncSetName(new DPDFString((const unsigned char*)name, (uint32_t)strlen(name)));
  d->ncSet(key, v);
}

// A balanced page tree of `pages` leaves with `fanout` kids per node.
DPDFObject* BuildPageTree(Doc& d, int pages, int fanout) {
  std::vector<DPDFObject*> level;
  for (int i = 0; i < pages; ++i) {
    auto* pd = new DPDFDictionary();
    PutName(pd, "Type", "Page");
    level.push_back(d.Add(pd));
  }
  // Each pass groups one level under new parents until a single root is left. With a fanout of 10,
  // 10 000 pages go through 1000, 100 and 10 nodes to 1; the last group of a level may be smaller.
  while (level.size() > 1) {
    std::vector<DPDFObject*> up;
    for (size_t i = 0; i < level.size(); i += fanout) {
      auto* nd = new DPDFDictionary();
      PutName(nd, "Type", "Pages");
      auto* kids = new DPDFArray();
      for (size_t k = i; k < level.size() && k < i + fanout; ++k) {
        auto* v = new DPDFVariant();
        v->SetValue(level[k]);
        kids->ncInsertAt(-1, v);
      }
      auto* kv = new DPDFVariant();
      kv->ncSetValue(kids);
      nd->ncSet("Kids", kv);
      DPDFObject* node = d.Add(nd);
      // Parent can only be set now, because the node did not exist while its Kids array was being
      // filled.
      for (size_t k = i; k < level.size() && k < i + fanout; ++k)
        Put(level[k]->GetDict(), "Parent", node);
      up.push_back(node);
    }
    level = up;
  }
  auto* cat = new DPDFDictionary();
  PutName(cat, "Type", "Catalog");
  // A single page skips the loop and becomes the root of the tree itself. There must be at least
  // one page, since level[0] is read unconditionally.
  Put(cat, "Pages", level[0]);
  d.doc.root = d.Add(cat);
  return level[0];
}

// Every page by index: each GetPage walks from the root (n^2 / 2 visits).
void BM_GetPageEveryPage(benchmark::State& state) {
  const int pages = (int)state.range(0);
  Doc d;
  BuildPageTree(d, pages, 10);
  for (auto _ : state) {
    for (int i = 0; i < pages; ++i) benchmark::DoNotOptimize(d.doc.GetPage((uint32_t)i));
  }
  state.SetItemsProcessed(state.iterations() * pages);
}
// One iteration is enough given the quadratic cost: 100 000 pages mean about 5 000 000 000 visits.
BENCHMARK(BM_GetPageEveryPage)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_GetPagesArray(benchmark::State& state) {
  const int pages = (int)state.range(0);
  Doc d;
  BuildPageTree(d, pages, 10);
  for (auto _ : state) {
    // A new vector for every iteration means its growth is timed too. One call collects the pages,
    // and the rate is per page, as in BM_GetPageEveryPage.
    DVector<DPDFObject*> out(-2);
    d.doc.GetPagesArray(out);
    benchmark::DoNotOptimize(out.count);
  }
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_GetPagesArray)->Arg(100000)->Unit(benchmark::kMillisecond);

// 100 000 objects, each a small dictionary referring to the next one and
// to two random others; all marked for copy.
void BM_CloneGraph(benchmark::State& state) {
  const int n = (int)state.range(0);
  Doc d;
  std::vector<DPDFObject*> objs;
  // All objects are created before any is filled in, so that entries can refer to later ones.
  for (int i = 0; i < n; ++i) objs.push_back(d.Add(new DPDFDictionary()));
  std::mt19937 rng(4);
  for (int i = 0; i < n; ++i) {
    DPDFDictionary* dict = objs[i]->GetDict();
    PutName(dict, "Type", "Thing");
    // The modulo closes a ring: the last object refers to the first. Every object can therefore be
    // reached from objs[0], and the graph contains cycles.
    Put(dict, "Next", objs[(i + 1) % n]);
    Put(dict, "A", objs[rng() % n]);
    Put(dict, "B", objs[rng() % n]);
    objs[i]->SetMark(clCopy);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (DPDFObject* o : objs) {
      // The previous round's target and its objects have been deleted, so a copy pointer left from
      // it would dangle. Both fields are reset outside the timing, giving every round the same
      // start.
      o->copy = nullptr;
      o->mark = clCopy;
    }
    auto* target = new DPDFDocument();
    state.ResumeTiming();
    benchmark::DoNotOptimize(objs[0]->Clone(target));
    state.PauseTiming();
    // Following references from objs[0] must bring over the whole ring. The target has no null
    // entry added at index 0, unlike Doc, so the expected count is n and not n + 1.
    if ((int)target->objects.count != n) state.SkipWithError("clone lost objects");
    // The objects are deleted before the document because the list that holds them belongs to it.
    for (DPDFObject* o : target->objects) delete o;
    delete target;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CloneGraph)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
