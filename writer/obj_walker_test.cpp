// The object-graph walkers: order, marks, cycles, failures and depth.
#include "writer/obj_walker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "objects/test_object_builders.h"

using namespace testobj;

namespace {

// Records the order in which objects are entered; enters each once.
class Recorder : public ObjWalker {
 public:
  DResult Do(DPDFObject* o) override {
    // Any answer other than 0 keeps the walker from going into the object, so this is what ends
    // the walk on a cycle.
    if (seen.count(o)) return ostrel_code::kInfoAlreadyVisited;
    seen.insert(o);
    order.push_back(o);
    return 0;
  }
  std::set<DPDFObject*> seen;
  std::vector<DPDFObject*> order;
};

// Counts how often each walker enters an object (its hook answered 0).
template <class W>
class Counting : public W {
 public:
  // Forwards whatever the wrapped walker needs: UpAll takes the document, the others are built
  // with no arguments.
  template <class... A>
  explicit Counting(A&&... a) : W(std::forward<A>(a)...) {}
  DResult Do(DPDFObject* o) override {
    DResult r = W::Do(o);
    // A refused visit is not counted. An object reached over several references still shows 1 as
    // long as the hook accepted it once.
    if (r == 0) ++entered[o];
    return r;
  }
  std::map<DPDFObject*, int> entered;
};

// A page tree: root -> [leafA, mid -> [leafB, leafC]], each kid's Parent
// pointing back up.
struct Tree {
  // The objects come first and the values later, because the links run both ways: the leaves need
  // root and mid for Parent, while root and mid need the leaves for Kids.
  Tree() {
    root = m.Add();
    mid = m.Add();
    a = m.Add(Dict({{"Type", Name("Page")}, {"Parent", Ref(root)}}));
    b = m.Add(Dict({{"Type", Name("Page")}, {"Parent", Ref(mid)}}));
    c = m.Add(Dict({{"Type", Name("Page")}, {"Parent", Ref(mid)}}));
    MemDoc::SetValue(mid, Dict({{"Kids", Arr({Ref(b), Ref(c)})}, {"Parent", Ref(root)}}));
    MemDoc::SetValue(root, Dict({{"Kids", Arr({Ref(a), Ref(mid)})}}));
  }
  // The tests use positions in this list, both as starting points and to pair up the objects of
  // two trees, so the order has to stay fixed.
  std::vector<DPDFObject*> All() const { return {root, mid, a, b, c}; }
  void MarkAll(int32_t mark) {
    for (DPDFObject* o : All()) o->mark = mark;
  }
  MemDoc m;
  DPDFObject *root, *mid, *a, *b, *c;
};

TEST(ObjWalker, DepthFirstPreOrderInKeyOrder) {
  MemDoc m;
  DPDFObject* x = m.Add(Int(1));
  DPDFObject* y = m.Add(Int(2));
  DPDFObject* z = m.Add(Int(3));
  DPDFObject* w = m.Add(Int(4));
  DPDFObject* inner = m.Add(Arr({Ref(y)}));
  // Keys in length order: B (inner, then y inside it), then Zz, then Aaa.
  DPDFObject* start =
      m.Add(Dict({{"Aaa", Ref(w)}, {"B", Arr({Ref(inner), Ref(z)})}, {"Zz", Ref(x)}}));
  Recorder r;
  ASSERT_EQ(r.Start(start), 0);
  // The array under B holds inner and then z, yet y comes before z: the walk finishes what inner
  // refers to before it takes the next element.
  std::vector<DPDFObject*> expect = {start, inner, y, z, x, w};
  EXPECT_EQ(r.order, expect);
}

TEST(ObjWalker, StartingFromADictionaryRunsNoHookForIt) {
  MemDoc m;
  DPDFObject* x = m.Add(Int(1));
  // This dictionary belongs to no document object, which is why the test deletes it itself. The
  // walk can report only x, since there is no object to pass to the hook for the dictionary.
  auto* d = Dict({{"X", Ref(x)}});
  Recorder r;
  ASSERT_EQ(r.Start(d->GetDict()), 0);
  EXPECT_EQ(r.order, std::vector<DPDFObject*>{x});
  delete d;
  // The casts pick the overload; a bare nullptr would fit both versions of Start.
  EXPECT_EQ(r.Start((DPDFObject*)nullptr), ostrel_code::kBadArgument);
  EXPECT_EQ(r.Start((DPDFDictionary*)nullptr), ostrel_code::kBadArgument);
}

TEST(ObjWalker, EveryWalkerEntersEachObjectOfACyclicTreeOnce) {
  struct Case {
    const char* name;
    // The mark given to all five objects before the walk, and the one expected on all of them
    // afterwards.
    int32_t before, after;
    std::function<std::unique_ptr<ObjWalker>(Tree&, std::map<DPDFObject*, int>*&)> make;
  };
  auto counting = [](auto* w, std::map<DPDFObject*, int>*& e) {
    // The pointer leads into the walker itself, so the counts can be read only while the returned
    // walker is alive.
    e = &w->entered;
    return std::unique_ptr<ObjWalker>(w);
  };
  // Each starting mark is one that the walker's hook accepts. idClener needs something other than
  // 0, since it stops at 0, and MarkForCopy enters candidates only.
  Case cases[] = {
      {"UpAll", clNone, clLoaded,
       [&](Tree& t, auto*& e) { return counting(new Counting<UpAll>(t.m.doc), e); }},
      {"idClener", 5, clNone,
       [&](Tree&, auto*& e) { return counting(new Counting<idClener>(), e); }},
      {"MarkForCopy", clCandidate, clCopy,
       [&](Tree&, auto*& e) { return counting(new Counting<MarkForCopy>(), e); }},
      {"NoDelete", clNone, clDeletion,
       [&](Tree&, auto*& e) { return counting(new Counting<NoDelete>(), e); }},
      {"VerifyDelete", clNone, clDeletion,
       [&](Tree&, auto*& e) { return counting(new Counting<VerifyDelete>(), e); }},
  };
  for (const Case& c : cases) {
    // The Parent links make each object a valid start. From leafC, for example, the walk climbs to
    // mid and root and comes down again to leafA and leafB.
    for (int from = 0; from < 5; ++from) {
      SCOPED_TRACE(std::string(c.name) + " from object " + std::to_string(from));
      // A fresh tree for each pass, because the marks left by one walk would make the next one
      // stop early.
      Tree t;
      t.MarkAll(c.before);
      std::map<DPDFObject*, int>* entered = nullptr;
      auto w = c.make(t, entered);
      ASSERT_EQ(w->Start(t.All()[from]), 0);
      for (DPDFObject* o : t.All()) {
        EXPECT_EQ(o->mark, c.after);
        EXPECT_EQ((*entered)[o], 1);
      }
    }
  }
}

TEST(ObjWalker, SelfReferenceThroughADictionaryEnds) {
  MemDoc m;
  DPDFObject* self = m.Add();
  // The object refers to itself three times, once directly and twice from a nested array, so both
  // kinds of container are tried.
  MemDoc::SetValue(self, Dict({{"Me", Ref(self)}, {"List", Arr({Ref(self), Ref(self)})}}));
  UpAll up(m.doc);
  idClener clean;
  MarkForCopy copy;
  NoDelete keep;
  VerifyDelete verify;
  self->mark = 0;
  EXPECT_EQ(up.Start(self), 0);
  EXPECT_EQ(self->mark, clLoaded);
  EXPECT_EQ(clean.Start(self), 0);
  EXPECT_EQ(self->mark, clNone);
  self->mark = clCandidate;
  EXPECT_EQ(copy.Start(self), 0);
  EXPECT_EQ(self->mark, clCopy);
  EXPECT_EQ(keep.Start(self), 0);
  EXPECT_EQ(self->mark, clDeletion);
  // NoDelete has just left clDeletion here. Without the reset, the last check would hold even if
  // VerifyDelete changed nothing.
  self->mark = 0;
  EXPECT_EQ(verify.Start(self), 0);
  EXPECT_EQ(self->mark, clDeletion);
}

TEST(ObjWalker, IdClenerDoesNotPassThroughAnObjectAlreadyAtZero) {
  MemDoc m;
  DPDFObject* child = m.Add(Int(1));
  DPDFObject* catalog = m.Add(Dict({{"Kid", Ref(child)}}));
  catalog->mark = 0;
  child->mark = 5;
  auto* trailer = Dict({{"Root", Ref(catalog)}});
  idClener clean;
  EXPECT_EQ(clean.Start(trailer->GetDict()), 0);
  // The catalog at 0 counts as cleaned already, so the walk turns back there and the child keeps
  // its 5. With the catalog at 3, the second walk passes through and clears both.
  EXPECT_EQ(child->mark, 5);
  catalog->mark = 3;
  EXPECT_EQ(clean.Start(trailer->GetDict()), 0);
  EXPECT_EQ(child->mark, 0);
  delete trailer;
}

TEST(ObjWalker, MarkForCopyStaysWithinTheCandidates) {
  Tree t;
  EXPECT_EQ(MarkForCopy().Start(t.root), 0);  // all at 0: nothing changes
  for (DPDFObject* o : t.All()) EXPECT_EQ(o->mark, clNone);

  t.MarkAll(clCandidate);
  t.mid->mark = clNone;  // blocks the way to b and c
  t.b->mark = clCandidate;
  EXPECT_EQ(MarkForCopy().Start(t.root), 0);
  EXPECT_EQ(t.root->mark, clCopy);
  EXPECT_EQ(t.a->mark, clCopy);
  EXPECT_EQ(t.mid->mark, clNone);
  // Both leaves are candidates, but the only way to them leads through mid, which is not one.
  EXPECT_EQ(t.b->mark, clCandidate);
  EXPECT_EQ(t.c->mark, clCandidate);
}

TEST(ObjWalker, NoDeleteAndVerifyDeleteLeaveTheSameMarks) {
  Tree one, two;
  one.b->mark = two.b->mark = clDeletion;  // marked already: not entered
  // Starting at mid, the walk still reaches root and leafA through Parent, so the comparison
  // covers marks set both below and above the start.
  ASSERT_EQ(NoDelete().Start(one.mid), 0);
  ASSERT_EQ(VerifyDelete().Start(two.mid), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(one.All()[i]->mark, two.All()[i]->mark) << i;
}

TEST(ObjWalker, UpAllResolvesATemporaryReferenceAndWalksIntoIt) {
  MemDoc m;
  while (m.doc.objects.count < 12) m.Add(Null());
  DPDFObject* leaf = m.Add(Int(7));  // object 12
  DPDFObject* twelve = m.doc.objects[12];
  // The padding above exists to give leaf the number 12, which the temporary reference below
  // names; this check guards that assumption.
  ASSERT_EQ(twelve, leaf);
  DPDFObject* deeper = m.Add(Str("deep"));
  MemDoc::SetValue(leaf, Arr({Ref(deeper)}));
  auto* temp = new DPDFVariant();
  temp->SetTempRef(12, 0);
  DPDFObject* start = m.Add(Arr({temp}));
  UpAll up(m.doc);
  ASSERT_EQ(up.Start(start), 0);
  DPDFVariant* v = start->value.GetArray()->Get(0);
  // The walk changes the reference in place: what was only a number now points to the object.
  ASSERT_EQ(v->type, vtReference);
  EXPECT_EQ(v->objectValue, leaf);
  EXPECT_EQ(leaf->mark, clLoaded);
  EXPECT_EQ(deeper->mark, clLoaded);

  // A number the table does not have stops the walk with the look-up's code.
  auto* bad = new DPDFVariant();
  bad->SetTempRef(500, 0);
  DPDFObject* broken = m.Add(Arr({bad}));
  EXPECT_EQ(UpAll(m.doc).Start(broken), ostrel_code::kInvalidObjectNumber);
}

TEST(ObjWalker, AParseFailureStopsTheWalkAndKeepsMarksMadeSoFar) {
  MemDoc m;
  DPDFObject* unloadable = new DPDFObject();  // in use, but no reader to load it
  m.doc.AddObject(unloadable);
  unloadable->number = 77;
  DPDFObject* first = m.Add(Int(1));
  DPDFObject* after = m.Add(Int(2));
  DPDFObject* start = m.Add(Arr({Ref(first), Ref(unloadable), Ref(after)}));
  // Any value other than 0 would do; it lets idClener enter the objects and shows afterwards which
  // ones it reached.
  for (DPDFObject* o : {start, first, after}) o->mark = 9;
  unloadable->mark = 9;
  EXPECT_EQ(idClener().Start(start), ostrel_code::kBadArgument);
  EXPECT_EQ(start->mark, 0);
  EXPECT_EQ(first->mark, 0);
  // The array is walked in order: first is cleared, the second element fails, and after is not
  // reached.
  EXPECT_EQ(after->mark, 9);

  // The first hook's failure does not stop Start.
  Counting<NoDelete> keep;
  EXPECT_EQ(keep.Start(unloadable), 0);
  EXPECT_EQ(keep.entered[start], 0);
}

TEST(ObjWalker, LongReferenceChainsDoNotUseTheCallStack) {
  // An outline-like chain: each item's Next is the following item.
  MemDoc m;
  // Long enough that one nested call per link would run out of stack.
  const int n = 100000;
  std::vector<DPDFObject*> items;
  for (int i = 0; i < n; ++i) items.push_back(m.Add());
  for (int i = 0; i < n; ++i) {
    auto* d = Dict({{"Title", Str("item")}, {"Parent", Ref(items[0])}});
    if (i + 1 < n) d->GetDict()->ncSet("Next", Ref(items[i + 1]));
    if (i > 0) d->GetDict()->ncSet("Prev", Ref(items[i - 1]));
    MemDoc::SetValue(items[i], d);
  }
  ASSERT_EQ(UpAll(m.doc).Start(items[0]), 0);
  EXPECT_EQ(items[n - 1]->mark, clLoaded);
  // The walks build on each other's marks: clLoaded lets idClener in, and the clNone it leaves
  // lets NoDelete in.
  ASSERT_EQ(idClener().Start(items[0]), 0);
  EXPECT_EQ(items[n - 1]->mark, clNone);
  ASSERT_EQ(NoDelete().Start(items[0]), 0);
  EXPECT_EQ(items[n - 1]->mark, clDeletion);
  Recorder r;
  // From the middle, the first half is reached through Prev and Parent and the second half through
  // Next. A count of exactly n means that nothing was missed or entered twice.
  ASSERT_EQ(r.Start(items[n / 2]), 0);
  EXPECT_EQ(r.order.size(), (size_t)n);
}

}  // namespace
