// Following reference chains and converting numeric arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "objects/chain_guard.h"
#include "objects/test_object_builders.h"
#include "objects/value_helpers.h"

using namespace testobj;

TEST(GetOneOfVariants, ReturnsTheFirstValueOfTheWantedKind) {
  MemDoc m;
  DPDFObject* dict = m.Add(Dict({{"A", Int(1)}}));
  DPDFObject* hop = m.Add(Ref(dict));
  DPDFObject* number = m.Add(Int(3));
  DPDFObject* unreadable = m.Add();
  unreadable->loadState = DPDFObject::lsNotLoaded;  // no reader
  struct Case {
    const char* name;
    DPDFVariant* v;
    uint32_t mask;
    // Null covers two outcomes that result tells apart: with 0 the call must hand back v itself,
    // with a negative code it must return null.
    DPDFVariant* expected;
    DResult result;
  } cases[] = {
      {"in the mask at once", Int(5), kMaskInteger, nullptr, 0},
      {"through two objects", Ref(hop), kMaskDictionary, &dict->value, 0},
      {"a reference itself", Ref(hop), VariantMask(vtReference), nullptr, 0},
      {"of another kind", Ref(number), kMaskDictionary, nullptr, ostrel_code::kInvalidPropertyType},
      {"a name for a number", Name("x"), kMaskNumber, nullptr, ostrel_code::kInvalidPropertyType},
      {"an unreadable object", Ref(unreadable), kMaskDictionary, nullptr,
       ostrel_code::kBadArgument},
      {"a reference to nothing", Ref(nullptr), kMaskDictionary, nullptr,
       ostrel_code::kInvalidPropertyType},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no row expects, so a success that forgets to write 0 is caught.
    DResult r = 1;
    // The mask is tested before a reference is followed. With vtReference in the mask, the
    // reference to hop comes back as it is; with kMaskDictionary the same reference leads through
    // hop to the value of dict.
    DPDFVariant* got = GetOneOfVariants(c.v, r, c.mask);
    EXPECT_EQ(got, c.expected ? c.expected : (c.result < 0 ? nullptr : c.v));
    EXPECT_EQ(r, c.result);
    // The test owns v, while a followed result lies inside an object of m and is not deleted here.
    delete c.v;
  }
  DResult r;
  // A missing variant has its own code, unlike a reference that points to nothing, which counts as
  // a value of the wrong kind.
  EXPECT_EQ(GetOneOfVariants(nullptr, r, kMaskDictionary), nullptr);
  EXPECT_EQ(r, ostrel_code::kRequiredPropertyNotSet);
}

TEST(GetOneOfVariants, ReferenceLoopsEnd) {
  struct Case {
    const char* name;
    int tail;   // objects before the loop
    int cycle;  // objects in the loop
  } cases[] = {{"an object referring to itself", 0, 1},
               {"two objects referring to each other", 0, 2},
               {"a loop after a path", 5, 3},
               {"a long loop", 300, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemDoc m;
    std::vector<DPDFObject*> objs;
    // All objects must exist before any is linked, because the last one refers back to an earlier
    // one.
    for (int i = 0; i < c.tail + c.cycle; ++i) objs.push_back(m.Add());
    for (int i = 0; i < c.tail + c.cycle; ++i) {
      // The last object closes the loop at index tail. With tail 5 and cycle 3 the indexes run
      // from 0 to 7, and 7 refers to 5; with 0 and 1 the object refers to itself.
      int next = i + 1 < c.tail + c.cycle ? i + 1 : c.tail;
      MemDoc::SetValue(objs[i], Ref(objs[next]));
    }
    DPDFVariant* start = Ref(objs[0]);
    DResult r;
    EXPECT_EQ(GetOneOfVariants(start, r, kMaskDictionary), nullptr);
    EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
    DPDFObject* owner;
    EXPECT_EQ(GetLastVariant(start, owner, r), nullptr);
    EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
    // This walk starts from an object instead of a variant, and must detect the same loop with the
    // same code.
    EXPECT_EQ(GetLastObjWithDict(objs[0], r), nullptr);
    EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
    delete start;
  }
}

TEST(GetOneOfVariants, LongChainsWithoutLoopsAreFollowed) {
  MemDoc m;
  DPDFObject* last = m.Add(Dict({}));
  DPDFObject* cur = last;
  // Each new object refers to the one before, so start is 10001 references away from the
  // dictionary. A loop check that merely capped the depth at a smaller number would fail here.
  for (int i = 0; i < 10000; ++i) cur = m.Add(Ref(cur));
  DPDFVariant* start = Ref(cur);
  DResult r;
  EXPECT_EQ(GetOneOfVariants(start, r, kMaskDictionary), &last->value);
  EXPECT_EQ(r, 0);
  delete start;
}

TEST(GetLastObjWithDict, TheObjectHoldingTheDictionary) {
  MemDoc m;
  DPDFObject* dict = m.Add(Dict({}));
  DPDFObject* hop = m.Add(Ref(dict));
  DPDFObject* number = m.Add(Int(1));
  DResult r;
  EXPECT_EQ(GetLastObjWithDict(dict, r), dict);
  // The result is the object that holds the dictionary, not the hop that led to it.
  EXPECT_EQ(GetLastObjWithDict(hop, r), dict);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(GetLastObjWithDict(number, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
  EXPECT_EQ(GetLastObjWithDict(nullptr, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kBadArgument);
}

TEST(GetLastVariant, EndOfTheChainAndItsOwner) {
  MemDoc m;
  DPDFObject* end = m.Add(Int(7));
  DPDFObject* hop = m.Add(Ref(end));
  DPDFObject* broken = m.Add();
  broken->loadState = DPDFObject::lsNotLoaded;
  DPDFObject* toBroken = m.Add(Ref(broken));

  DPDFVariant* direct = Int(1);
  // Set to a real object beforehand, so the null expected below proves that the call clears it for
  // a direct value.
  DPDFObject* owner = end;
  DResult r = 99;
  EXPECT_EQ(GetLastVariant(direct, owner, r), direct);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(r, 99);  // untouched

  DPDFVariant* ref = Ref(hop);
  EXPECT_EQ(GetLastVariant(ref, owner, r), &end->value);
  EXPECT_EQ(owner, end);

  DPDFVariant* bad = Ref(toBroken);
  EXPECT_EQ(GetLastVariant(bad, owner, r), nullptr);
  // On failure owner still names the object that could not be read, here the second one on the
  // path.
  EXPECT_EQ(owner, broken);
  EXPECT_EQ(r, ostrel_code::kBadArgument);
  EXPECT_EQ(GetLastVariant(ref, r), &end->value);
  delete direct;
  delete ref;
  delete bad;
}

TEST(ArrayConversions, Doubles) {
  DPDFVariant* a = Arr({Int(1), Real(2.5), Int(-3)});
  double out[4] = {9, 9, 9, 9};
  // The limit of 10 is larger than the array, so the element count of 3 decides how much is
  // written and the fourth slot keeps its 9.
  EXPECT_EQ(ArrToDoubles(a->arrayValue, out, 10), 3);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 2.5);
  EXPECT_EQ(out[2], -3.0);
  EXPECT_EQ(out[3], 9.0);
  double two[3] = {9, 9, 9};
  EXPECT_EQ(ArrToDoubles(a->arrayValue, two, 2), 2);
  EXPECT_EQ(two[2], 9.0);
  float f[3];
  EXPECT_EQ(ArrToFloats(a->arrayValue, f, 3), 3);
  EXPECT_EQ(f[1], 2.5f);
  DPDFVariant* bad = Arr({Int(1), Name("x"), Int(2)});
  double partial[3] = {0, 0, 0};
  // Conversion stops at the name in the second place. The first element has already been written
  // by then, so a caller must not take the output as untouched after an error.
  EXPECT_EQ(ArrToDoubles(bad->arrayValue, partial, 3), ostrel_code::kInvalidPropertyType);
  EXPECT_EQ(partial[0], 1.0);
  EXPECT_EQ(ArrToDoubles(nullptr, partial, 3), ostrel_code::kInvalidPropertyType);
  delete a;
  delete bad;
}

TEST(ArrayConversions, UnsignedWords) {
  struct Case {
    const char* name;
    DPDFVariant* a;
    int allowReal;
    int32_t result;
    // Left empty for a refused array, since the output is not checked in that case.
    std::vector<uint32_t> dwords;
  } cases[] = {
      {"reals truncated toward zero", Arr({Real(2.9), Real(-2.9)}), 1, 2, {2, 0xFFFFFFFE}},
      {"reals refused", Arr({Real(2.9), Int(1)}), 0, ostrel_code::kInvalidPropertyType, {}},
      {"low 32 bits of integers", Arr({Int(0x100000005LL), Int(-1)}), 0, 2, {5, 0xFFFFFFFF}},
      {"huge and odd reals saturate",
       Arr({Real(1e300), Real(-1e300), Real(NAN)}),
       1,
       3,
       {0xFFFFFFFF, 0, 0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t out[3] = {};
    // Reals lose their fraction first, so -2.9 becomes -2 and is stored as 0xFFFFFFFE. Integers
    // wrap instead of saturating: 0x100000005 keeps only 5.
    EXPECT_EQ(ArrToDWORD(c.a->arrayValue, out, 3, c.allowReal), c.result);
    for (size_t i = 0; i < c.dwords.size(); ++i) EXPECT_EQ(out[i], c.dwords[i]);
    delete c.a;
  }
  // Words keep the low 16 bits: 65537 is 0x10001 and gives 1, -2 gives 0xFFFE, and 3.7 is cut to
  // 3.
  DPDFVariant* w = Arr({Int(65537), Int(-2), Real(3.7)});
  uint16_t words[3];
  EXPECT_EQ(ArrToWORD(w->arrayValue, words, 3, 1), 3);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 0xFFFE);
  EXPECT_EQ(words[2], 3);
  delete w;
}

TEST(ChainGuardTest, FindsEveryLoopSoonAndNothingElse) {
  // Only the addresses of the cells matter to the guard; 5000 is enough for the longest path of
  // 3500.
  std::vector<int> cells(5000);
  for (int tail : {0, 1, 7, 100, 1000}) {
    for (int cycle : {1, 2, 3, 64, 999, 2500}) {
      SCOPED_TRACE(std::to_string(tail) + " + " + std::to_string(cycle));
      ChainGuard guard;
      int steps = 0;
      // Walks the tail once and then circles. With tail 1 and cycle 2 the indexes are 0, 1, 2, 1,
      // 2 and so on, until the guard refuses a step.
      for (int i = 0;; i = i + 1 < tail + cycle ? i + 1 : tail) {
        if (!guard.Step(&cells[i])) break;
        ++steps;
        // Bounds how late a loop may be noticed, at most 5 steps for a single self-reference, and
        // also ends the test if the guard never refuses.
        ASSERT_LE(steps, 3 * (tail + cycle) + 2);
      }
      EXPECT_GE(steps, tail + cycle);  // every object was passed once
    }
  }
  ChainGuard guard;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(guard.Step(&cells[i]));
}
