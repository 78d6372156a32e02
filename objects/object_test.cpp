// DPDFObject: loading, emptying, marks and cloning.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "objects/test_object_builders.h"
#include "reader/doc_parser.h"

using namespace testobj;

namespace {

// Counts its own destruction, to see who destroys attachments.
struct CountingAttachment : DPDFObjectAttachment {
  explicit CountingAttachment(int* n) : destroyed(n) {}
  // Overriding the base destructor lets a delete through a DPDFObjectAttachment pointer be counted
  // too.
  ~CountingAttachment() override { ++*destroyed; }
  // Points at a counter owned by the test, which must outlive the object holding the attachment.
  int* destroyed;
};

}  // namespace

// The rows separate the checks made before any reading. The loaded row has neither number nor
// document and still gives 0, so the load state is looked at first.
TEST(PDFObject, PreParseRefusesWhatCannotBeRead) {
  DPDFDocument withoutParser;
  DPDFDocument withParser;
  DocParser parser;
  withParser.parser = &parser;
  struct Case {
    const char* name;
    int32_t loadState;
    uint32_t number;
    DPDFDocument* doc;
    DResult expected;
  } cases[] = {
      {"loaded", 4, 0, nullptr, 0},
      {"made in memory (number 0)", 0, 0, &withParser, ostrel_code::kBadArgument},
      // A number without a document is a free slot of a table read from a
      // file (it used to fail): it reads as null, loaded.
      {"free table slot", 0, 7, nullptr, 0},
      {"made in memory, no document", 0, 0, nullptr, ostrel_code::kBadArgument},
      {"document without a reader", 0, 7, &withoutParser, ostrel_code::kBadArgument},
      {"unknown load state", 2, 7, &withParser, ostrel_code::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFObject o;
    o.loadState = c.loadState;
    o.number = c.number;
    o.doc = c.doc;
    EXPECT_EQ(o.PreParse(), c.expected);
    // Picks out the free slot row alone: the loaded row also expects 0 without a document, but its
    // number is 0.
    if (c.expected == 0 && c.doc == nullptr && c.number) {
      EXPECT_EQ(o.value.type, vtNull);
      EXPECT_EQ(o.loadState, DPDFObject::lsLoaded);
      o.Revert();  // and again after a revert
      EXPECT_EQ(o.PreParse(), 0);
      EXPECT_EQ(o.value.type, vtNull);
    }
  }
  // With a reader the answer is the reader's: this one has no source.
  DPDFObject o;
  o.number = 7;
  o.doc = &withParser;
  DResult r = o.PreParse();
  EXPECT_LT(r, 0);
  // An error other than kBadArgument shows that the object passed PreParse's own checks and that
  // the failure came from the parser.
  EXPECT_NE(r, ostrel_code::kBadArgument);
  // A failed read leaves the object not loaded, as it was before the call.
  EXPECT_EQ(o.loadState, DPDFObject::lsNotLoaded);
}

TEST(PDFObject, EmptyAndRevertDropWhatWasLoaded) {
  int destroyed = 0;
  DPDFObject other;
  DPDFObject o;
  o.loadState = DPDFObject::lsLoaded;
  o.number = 3;
  MemDoc::SetValue(&o, Dict({{"A", Int(1)}}));
  // The attachment is allocated with new because the object owns it and deletes it in Empty or in
  // its destructor.
  o.attachment = new CountingAttachment(&destroyed);
  // The copy link does not own its target: other lives on the stack, so Empty may only clear the
  // pointer.
  o.copy = &other;
  o.Empty();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(o.attachment, nullptr);
  EXPECT_EQ(o.copy, nullptr);
  EXPECT_EQ(o.value.type, vtEmpty);
  EXPECT_EQ(o.loadState, DPDFObject::lsNotLoaded);
  // The number survives, since it is what lets an object from a file be found and loaded again.
  EXPECT_EQ(o.number, 3u);

  DPDFObject odd;
  odd.loadState = 2;
  odd.Empty();  // not loaded: left alone
  EXPECT_EQ(odd.loadState, 2);
  // Revert resets even a state that Empty passes over, here from 2 to 0.
  EXPECT_EQ(odd.Revert(), 0);
  EXPECT_EQ(odd.loadState, 0);

  // Made in memory: after Revert it cannot be read again and stays empty.
  DPDFObject mem;
  // This object has number 0 and no document, so PreParse has nowhere to read it from once the
  // value is gone.
  mem.loadState = DPDFObject::lsLoaded;
  MemDoc::SetValue(&mem, Int(5));
  EXPECT_EQ(mem.Revert(), 0);
  EXPECT_EQ(mem.value.type, vtEmpty);
  EXPECT_EQ(mem.PreParse(), ostrel_code::kBadArgument);
  EXPECT_EQ(mem.GetDict(), nullptr);

  {
    // The inner scope runs the destructor without a call to Empty, taking the counter from 1 to 2.
    DPDFObject dying;
    dying.loadState = DPDFObject::lsLoaded;
    dying.attachment = new CountingAttachment(&destroyed);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(PDFObjectMarks, SetMarkRecursiveFollowsDepthReferences) {
  // A -> B -> C -> D, with B reached through a dictionary and an array,
  // which cost no depth.
  struct Case {
    uint32_t depth;
    std::string marked;
  } cases[] = {{0, "A"}, {1, "AB"}, {2, "ABC"}, {3, "ABCD"}, {1000, "ABCD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    // A fresh document for each depth keeps marks of one case from stopping the walk in the next.
    MemDoc m;
    DPDFObject* d = m.Add(Int(4));
    DPDFObject* cc = m.Add(Arr({Ref(d)}));
    DPDFObject* b = m.Add(Dict({{"Next", Ref(cc)}}));
    // The reference to B sits three containers deep, yet depth 1 is enough to reach it. With depth
    // 2, A passes to B with 1 left and B to C with 0 left, so D stays unmarked.
    DPDFObject* a = m.Add(Dict({{"K", Arr({Dict({{"X", Ref(b)}})})}}));
    a->SetMarkRecursive(clCopy, c.depth);
    std::string marked;
    const char* names = "ABCD";
    DPDFObject* objs[] = {a, b, cc, d};
    for (int i = 0; i < 4; ++i) {
      if (objs[i]->mark == clCopy) marked += names[i];
    }
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(PDFObjectMarks, AlreadyMarkedObjectsAreNotFollowed) {
  MemDoc m;
  DPDFObject* c = m.Add(Int(1));
  DPDFObject* b = m.Add(Arr({Ref(c)}));
  DPDFObject* a = m.Add(Arr({Ref(b)}));
  // The mark is written directly, so nothing behind b is marked yet. The walk from a then finds b
  // already carrying the wanted mark and stops there, which leaves c at clNone.
  b->mark = clCandidate;
  a->SetMarkRecursive(clCandidate, 10);
  EXPECT_EQ(a->mark, clCandidate);
  EXPECT_EQ(c->mark, clNone);
  a->mark = clCandidate;
  a->SetMarkRecursive(clCandidate, 10);  // already m: nothing happens
  EXPECT_EQ(c->mark, clNone);
}

TEST(PDFObjectMarks, CyclesAndLongChainsEnd) {
  MemDoc m;
  DPDFObject* a = m.Add();
  DPDFObject* b = m.Add(Arr({Ref(a), Ref(a)}));
  MemDoc::SetValue(a, Dict({{"B", Ref(b)}}));
  // With the largest depth the count of references cannot end this walk in practice; the cycle
  // ends because a is met again with the mark already set.
  a->SetMarkRecursive(clCopy, UINT32_MAX);
  EXPECT_EQ(a->mark, clCopy);
  EXPECT_EQ(b->mark, clCopy);

  // A chain far deeper than any call stack would take.
  const int kLength = 200000;
  std::vector<DPDFObject*> chain(kLength);
  chain[kLength - 1] = m.Add(Int(0));
  // The chain is built from its end, since each array needs the address of the object after it.
  for (int i = kLength - 2; i >= 0; --i) chain[i] = m.Add(Arr({Ref(chain[i + 1])}));
  chain[0]->SetMarkRecursive(clLoaded, UINT32_MAX);
  EXPECT_EQ(chain[kLength - 1]->mark, clLoaded);
  // The objects still carry clLoaded from the pass before, which does not stop this one: only the
  // mark being set does. Depth 100 covers chain[0] to chain[100], and chain[101] keeps its old
  // mark.
  chain[0]->SetMarkRecursive(clCandidate, 100);
  EXPECT_EQ(chain[100]->mark, clCandidate);
  EXPECT_EQ(chain[101]->mark, clLoaded);
}

TEST(PDFObjectClone, OnlyObjectsMarkedForCopy) {
  MemDoc src;
  DPDFDocument target;
  DPDFObject* a = src.Add(Int(1));
  EXPECT_EQ(a->Clone(&target), nullptr);
  a->SetMark(clCopy);
  EXPECT_EQ(a->Clone(nullptr), nullptr);
  DPDFObject* c = a->Clone(&target);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->doc, &target);
  EXPECT_EQ(c->loadState, DPDFObject::lsLoaded);
  // The clone enters the target's table but carries number 0, as objects made in memory do.
  EXPECT_EQ(c->number, 0u);
  EXPECT_EQ(c->value.intValue, 1);
  EXPECT_EQ(a->copy, c);
  // The copy link set by the first call answers the second, so the table does not grow.
  EXPECT_EQ(a->Clone(&target), c);  // once per selection
  EXPECT_EQ(target.objects.count, 1u);
  // The test destroys the clones itself, before target goes out of scope.
  MemDoc::DestroyObjects(&target);
}

TEST(PDFObjectClone, MutualReferencesGiveExactlyTwoObjects) {
  MemDoc src;
  DPDFDocument target;
  DPDFObject* a = src.Add();
  // b is made while a is still empty, and a gets its value afterwards, because each refers to the
  // other.
  DPDFObject* b = src.Add(Dict({{"A", Ref(a)}, {"Self", Ref(nullptr)}}));
  MemDoc::SetValue(a, Arr({Ref(b), Ref(b), Int(3)}));
  a->SetMark(clCopy);
  b->SetMark(clCopy);
  DPDFObject* ca = a->Clone(&target);
  ASSERT_NE(ca, nullptr);
  ASSERT_EQ(target.objects.count, 2u);
  DPDFObject* cb = b->copy;
  ASSERT_NE(cb, nullptr);
  EXPECT_NE(cb, b);
  // Comparing the table as a set with the two known clones rules out a stray or repeated object,
  // which the count alone would not.
  std::set<DPDFObject*> table(target.objects.begin(), target.objects.end());
  EXPECT_EQ(table, (std::set<DPDFObject*>{ca, cb}));
  ASSERT_EQ(ca->value.type, vtArray);
  // Both array slots must lead to the one clone of b, and the way back from it to the one clone of
  // a, not to the source objects.
  EXPECT_EQ(ca->value.arrayValue->Get(0)->objectValue, cb);
  EXPECT_EQ(ca->value.arrayValue->Get(1)->objectValue, cb);
  EXPECT_EQ(cb->GetDict()->Get("A")->objectValue, ca);
  EXPECT_EQ(cb->GetDict()->Get("Self"), nullptr);  // a reference to nothing is dropped
  MemDoc::DestroyObjects(&target);
}

// A dictionary can lose an entry without disturbing the others, but dropping an array element
// would shift those after it. So the list keeps two elements, with null at 0 and the name still at
// 1.
TEST(PDFObjectClone, UnselectedReferencesVanishFromDictionariesAndNullInArrays) {
  MemDoc src;
  DPDFDocument target;
  DPDFObject* outside = src.Add(Int(9));
  DPDFObject* a = src.Add(
      Dict({{"Out", Ref(outside)}, {"Keep", Int(1)}, {"List", Arr({Ref(outside), Name("n")})}}));
  a->SetMark(clCopy);
  DPDFObject* c = a->Clone(&target);
  ASSERT_NE(c, nullptr);
  DPDFDictionary* d = c->GetDict();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Get("Out"), nullptr);
  EXPECT_EQ(d->Get("Keep")->intValue, 1);
  DPDFArray* list = d->Get("List")->arrayValue;
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->Get(0)->type, vtNull);
  EXPECT_EQ(Bytes(list->Get(1)->GetName()), "n");
  EXPECT_EQ(target.objects.count, 1u);
  EXPECT_EQ(outside->copy, nullptr);
  MemDoc::DestroyObjects(&target);
}

TEST(PDFObjectClone, UnreadableTargetsAreLeftOut) {
  MemDoc src;
  DPDFDocument target;
  DPDFObject* unreadable = src.Add();
  unreadable->loadState = DPDFObject::lsNotLoaded;  // and no reader
  // The mark selects this object, so only the failing read keeps it out. The failure costs one
  // null element and does not fail the clone of a.
  unreadable->SetMark(clCopy);
  DPDFObject* a = src.Add(Arr({Ref(unreadable)}));
  a->SetMark(clCopy);
  DPDFObject* c = a->Clone(&target);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value.arrayValue->Get(0)->type, vtNull);
  EXPECT_EQ(unreadable->copy, nullptr);
  EXPECT_EQ(target.objects.count, 1u);
  MemDoc::DestroyObjects(&target);
}

TEST(PDFObjectClone, LongChainsCloneWithoutDeepRecursion) {
  MemDoc src;
  DPDFDocument target;
  const int kLength = 100000;
  std::vector<DPDFObject*> chain(kLength);
  // All objects are created before any value is set, because the values refer both forward to the
  // next object and back to the first.
  for (int i = 0; i < kLength; ++i) chain[i] = src.Add();
  MemDoc::SetValue(chain[kLength - 1], Dict({{"Last", Int(1)}}));
  for (int i = 0; i < kLength - 1; ++i) {
    MemDoc::SetValue(chain[i], Dict({{"Next", Ref(chain[i + 1])}, {"First", Ref(chain[0])}}));
  }
  // Each link has to be marked, since a reference to an unselected object would be dropped and cut
  // the chain.
  for (DPDFObject* o : chain) o->SetMark(clCopy);
  DPDFObject* c = chain[0]->Clone(&target);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(target.objects.count, (uint32_t)kLength);
  DPDFObject* cur = c;
  for (int i = 0; i < kLength - 1; ++i) {
    // At step i the walk through the clones must stand on the copy of chain[i], so order and
    // identity are checked along the whole chain.
    ASSERT_EQ(cur, chain[i]->copy);
    DPDFDictionary* d = cur->GetDict();
    ASSERT_NE(d, nullptr);
    cur = d->Get("Next")->objectValue;
  }
  // The back reference near the far end must lead to the clone of the first object, not to its
  // source.
  EXPECT_EQ(chain[0]->copy, chain[kLength - 2]->copy->GetDict()->Get("First")->objectValue);
  EXPECT_EQ(cur->GetDict()->Get("Last")->intValue, 1);
  MemDoc::DestroyObjects(&target);
}

TEST(PDFObjectClone, CloneVariant) {
  MemDoc src;
  DPDFDocument target;
  EXPECT_EQ(DPDFObject::CloneVariant(nullptr, &target), nullptr);
  DPDFObject* sel = src.Add(Int(5));
  sel->SetMark(clCopy);
  DPDFObject* unsel = src.Add(Int(6));
  DPDFVariant* v = Dict({{"S", Ref(sel)}, {"U", Ref(unsel)}, {"T", Str("t")}});
  DPDFVariant* c = DPDFObject::CloneVariant(v, &target);
  ASSERT_NE(c, nullptr);
  // Three entries become two: U refers to an unselected object and is dropped.
  EXPECT_EQ(c->dictValue->GetCount(), 2u);
  EXPECT_EQ(c->dictValue->Get("S")->objectValue, sel->copy);
  // Cloning a bare value also clones the marked objects it refers to and places them in the
  // target.
  EXPECT_EQ(sel->copy->value.intValue, 5);
  EXPECT_EQ(Bytes(c->dictValue->Get("T")->GetString()), "t");
  DPDFVariant* ref = Ref(unsel);
  // With no container around it, a reference to an unselected object leaves nothing to return.
  EXPECT_EQ(DPDFObject::CloneVariant(ref, &target), nullptr);
  // These values belong to no object, so the test deletes them; the clone of sel is in the
  // target's table and goes with it.
  delete ref;
  delete v;
  delete c;
  MemDoc::DestroyObjects(&target);
}
