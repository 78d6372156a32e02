// DPDFArray and DPDFDictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objects/test_object_builders.h"

using namespace testobj;

namespace {

// Turns fault injection off on leaving the scope by any route, so an armed failure cannot carry
// over into a later test.
struct FaultOff {
  ~FaultOff() { MKFailAllocationAt(0); }
};

// The pointer is into s and carries no length, so calls pass the size separately. A temporary s,
// as in U("Key"), lives until the full call expression ends, which suffices because the dictionary
// keeps its own copy of a key.
const unsigned char* U(const std::string& s) { return (const unsigned char*)s.data(); }

// Runs op with allocation n failing, for n = 1, 2, ... until it succeeds.
// Every failing run must return one of the out-of-memory codes and leave
// the container equal to what it was (check); the sanitizer build checks
// that nothing leaks.
template <typename Setup, typename Op, typename Check>
void ForEachFailingAllocation(Setup setup, Op op, Check check) {
  // Covers an exit between arming and disarming, such as an exception out of op.
  FaultOff off;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    // Built before the failure is armed, so its own allocations are not counted, and anew for each
    // n, so an earlier run cannot affect the check.
    auto state = setup();
    MKFailAllocationAt(n);
    DResult r = op(*state);
    // Off again before the checks, which allocate too.
    MKFailAllocationAt(0);
    // The first success means n is past the last allocation: an op with five fails for n = 1 to 5
    // and succeeds at 6. Success at n = 1 would mean that no failure was ever tried.
    if (r >= 0) {
      EXPECT_GT(n, 1u) << "the operation allocates nothing";
      return;
    }
    EXPECT_TRUE(r == ostrel_code::kOutOfMemory || (uint32_t)r >> 16 == 0x83F4u) << std::hex << r;
    check(*state);
    ASSERT_LT(n, 200u);
  }
}

}  // namespace

TEST(PDFArray, GrowsOneAndAHalfTimesFromEight) {
  DPDFArray a;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 40; ++i) {
    DPDFVariant* v = Int(i);
    ASSERT_EQ(a.ncInsertAt(-1, v), 0);
    // Recorded only on a change, so the list holds each capacity once: 8, 12, 18, 27, then 27 * 3
    // / 2 = 40 rounded down, which the 40 elements fill exactly.
    if (capacities.empty() || capacities.back() != a.items.GetCapacity()) {
      capacities.push_back(a.items.GetCapacity());
    }
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{8, 12, 18, 27, 40}));
  a.ClearAll();
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(a.items.GetCapacity(), 40u);  // removing never shrinks
}

TEST(PDFArray, InsertPositions) {
  struct Case {
    const char* name;
    int32_t index;
    std::vector<int64_t> expected;
  } cases[] = {
      {"-1 appends", -1, {1, 2, 3, 9}},          {"beyond the count appends", 7, {1, 2, 3, 9}},
      {"at the count appends", 3, {1, 2, 3, 9}}, {"0 prepends", 0, {9, 1, 2, 3}},
      {"in the middle", 2, {1, 2, 9, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFVariant* base = Arr({Int(1), Int(2), Int(3)});
    // nine lives on the stack, so InsertAt has to store a copy: deleting base destroys the
    // elements and must not touch nine.
    DPDFVariant nine;
    nine.SetValue((int64_t)9);
    ASSERT_EQ(base->arrayValue->InsertAt(c.index, &nine), 0);
    std::vector<int64_t> got;
    for (uint32_t i = 0; i < base->arrayValue->GetCount(); ++i) {
      got.push_back(base->arrayValue->Get(i)->intValue);
    }
    EXPECT_EQ(got, c.expected);
    delete base;
  }
}

TEST(PDFArray, AppendFromPositionsAndItself) {
  struct Case {
    const char* name;
    int32_t pos;
    std::vector<int64_t> expected;
  } cases[] = {
      {"position 5 into 3 appends", 5, {1, 2, 3, 7, 8}},
      {"negative appends", -1, {1, 2, 3, 7, 8}},
      {"position 1", 1, {1, 7, 8, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFVariant* a = Arr({Int(1), Int(2), Int(3)});
    DPDFVariant* b = Arr({Int(7), Int(8)});
    ASSERT_EQ(a->arrayValue->AppendFrom(b->arrayValue, c.pos), 0);
    std::vector<int64_t> got;
    for (uint32_t i = 0; i < a->arrayValue->GetCount(); ++i)
      got.push_back(a->arrayValue->Get(i)->intValue);
    EXPECT_EQ(got, c.expected);
    // Where the elements were appended, index 3 holds the new 7; a pointer different from b's
    // shows a copy, so both arrays can be deleted on their own.
    EXPECT_NE(a->arrayValue->Get(3), b->arrayValue->Get(0));
    delete a;
    delete b;
  }
  // Source and destination are the same array: the two old elements are copied in between them, 1
  // [1 2] 2, so the copying must not pick up elements it has just inserted.
  DPDFVariant* self = Arr({Int(1), Int(2)});
  ASSERT_EQ(self->arrayValue->AppendFrom(self->arrayValue, 1), 0);
  std::vector<int64_t> got;
  for (uint32_t i = 0; i < self->arrayValue->GetCount(); ++i)
    got.push_back(self->arrayValue->Get(i)->intValue);
  EXPECT_EQ(got, (std::vector<int64_t>{1, 1, 2, 2}));
  delete self;
}

TEST(PDFArray, SetCopiesIntoTheElementNcSetReplacesIt) {
  DPDFVariant* a = Arr({Int(1), Int(2)});
  DPDFArray* arr = a->arrayValue;
  DPDFVariant* first = arr->Get(0);
  // Set leaves name with the caller; ncSet below hands it to the array, which is why nothing
  // deletes name at the end.
  DPDFVariant* name = Name("N");
  ASSERT_EQ(arr->Set(0, name), 0);
  EXPECT_EQ(arr->Get(0), first);  // same cell, new value
  EXPECT_EQ(Bytes(first->GetName()), "N");
  EXPECT_EQ(arr->Set(2, name), 0);  // beyond the count: ignored
  EXPECT_EQ(arr->GetCount(), 2u);
  ASSERT_EQ(arr->ncSet(1, name), 0);
  EXPECT_EQ(arr->Get(1), name);
  EXPECT_EQ(arr->ncSet(0, nullptr), ostrel_code::kBadArgument);
  // Fetched first, because after ncDeleteAt the array no longer leads to the cell.
  DPDFVariant* kept = arr->Get(0);
  ASSERT_EQ(arr->ncDeleteAt(0), 0);
  EXPECT_EQ(arr->GetCount(), 1u);
  delete kept;  // ncDeleteAt gave it back
  EXPECT_EQ(arr->DeleteAt(5), 0);
  ASSERT_EQ(arr->DeleteAt(0), 0);
  EXPECT_EQ(arr->GetCount(), 0u);
  EXPECT_EQ(arr->Get(0), nullptr);
  delete a;
}

TEST(PDFArray, TypeQueries) {
  DPDFArray empty;
  // An empty array has no element to contradict a type, so it answers true to each, numbers
  // included.
  for (int t = vtEmpty; t <= vtTempREF; ++t) EXPECT_TRUE(empty.IsArrayOf((DPDFVariant_Type)t));
  EXPECT_TRUE(empty.IsArrayOfNumbers());
  DPDFVariant* nums = Arr({Int(1), Real(2.5)});
  EXPECT_TRUE(nums->arrayValue->IsArrayOfNumbers());
  EXPECT_FALSE(nums->arrayValue->IsArrayOf(vtInteger));
  DPDFVariant* mixed = Arr({Int(1), Name("x")});
  EXPECT_FALSE(mixed->arrayValue->IsArrayOfNumbers());
  delete nums;
  delete mixed;
}

TEST(PDFArray, AllocationFailuresLeaveItUnchanged) {
  // A source with nested containers and strings: many allocations to fail.
  DPDFVariant* src = Arr({Str("abc"), Dict({{"K", Arr({Name("n"), Int(1)})}}), Int(5)});
  // This and the next lambda build the same value, {1, 2}, so a run that inserted only part of src
  // shows up as a difference.
  auto setup = [] { return std::unique_ptr<DPDFVariant>(Arr({Int(1), Int(2)})); };
  auto unchanged = [](DPDFVariant& v) {
    DPDFVariant* expected = Arr({Int(1), Int(2)});
    EXPECT_TRUE(v.IsEqualTo(expected));
    delete expected;
  };
  SCOPED_TRACE("InsertAt");
  ForEachFailingAllocation(
      setup, [src](DPDFVariant& v) { return v.arrayValue->InsertAt(1, src); }, unchanged);
  SCOPED_TRACE("AppendFrom");
  ForEachFailingAllocation(
      setup, [src](DPDFVariant& v) { return v.arrayValue->AppendFrom(src->arrayValue, 1); },
      unchanged);
  SCOPED_TRACE("Set");
  ForEachFailingAllocation(
      setup, [src](DPDFVariant& v) { return v.arrayValue->Set(0, src); }, unchanged);
  delete src;
}

TEST(PDFDictionary, KeysIterateByLengthThenBytes) {
  std::vector<std::string> keys = {"Type", "Pages", "Kids", "Count", "MediaBox"};
  // next_permutation returns false after the last order, so it has to start from the sorted one to
  // go through all 5! = 120.
  std::sort(keys.begin(), keys.end());
  do {  // every insertion order gives the same key order
    DPDFDictionary d;
    for (const std::string& k : keys) {
      DPDFVariant v;
      ASSERT_EQ(d.Set(U(k), (uint32_t)k.size(), &v), 0);
    }
    ASSERT_EQ(Keys(&d), (std::vector<std::string>{"Kids", "Type", "Count", "Pages", "MediaBox"}));
  } while (std::next_permutation(keys.begin(), keys.end()));
}

TEST(PDFDictionary, BinarySearchAgreesWithAnOrderedMap) {
  // Key order of a std::map with the dictionary's rule, over random keys
  // with many equal lengths and shared prefixes.
  auto less = [](const std::string& a, const std::string& b) {
    // Shorter keys come first, and std::string compares bytes as unsigned, so 0xE1 sorts after
    // 'c'.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  std::map<std::string, int64_t, decltype(less)> reference(less);
  std::mt19937 rng(7);
  DPDFDictionary d;
  for (int i = 0; i < 2000; ++i) {
    // Six byte values and lengths 1 to 4 give 6 + 36 + 216 + 1296 = 1554 keys at most, so the 2000
    // rounds must repeat some and overwrite; both sides keep the latest i. The fixed seed makes
    // each run the same.
    std::string k(1 + rng() % 4, 'a');
    for (char& ch : k) ch = (char)('a' + rng() % 3 + (rng() % 2 ? 0x80 : 0));
    DPDFVariant v;
    v.SetValue((int64_t)i);
    ASSERT_EQ(d.Set(U(k), (uint32_t)k.size(), &v), 0);
    reference[k] = i;
  }
  ASSERT_EQ(d.GetCount(), reference.size());
  uint32_t i = 0;
  for (auto& [k, value] : reference) {
    EXPECT_EQ(std::string((const char*)d.entries[i]->key, d.entries[i]->keyLength), k);
    DPDFVariant* got = d.Get(U(k), (uint32_t)k.size());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->intValue, value);
    ++i;
  }
  EXPECT_EQ(d.Get("zzzzz"), nullptr);
}

TEST(PDFDictionary, SetKeepsTheCellNcSetReplacesIt) {
  DPDFVariant* holder = Dict({{"A", Int(1)}});
  DPDFDictionary* d = holder->dictValue;
  DPDFVariant* cell = d->Get("A");
  uint8_t* keyCopy = d->entries[0]->key;
  DPDFVariant* two = Int(2);
  ASSERT_EQ(d->Set("A", two), 0);
  EXPECT_EQ(d->Get("A"), cell);  // the pointer from Get stays valid
  EXPECT_EQ(cell->intValue, 2);
  EXPECT_EQ(d->entries[0]->key, keyCopy);
  ASSERT_EQ(d->ncSet("A", two), 0);  // cell destroyed; two now belongs to d
  EXPECT_EQ(d->Get("A"), two);
  EXPECT_EQ(d->GetCount(), 1u);
  // Destroying the old value first would here destroy the new one, as both are the same object.
  EXPECT_EQ(d->ncSet("A", two), 0);  // the same pointer again: kept
  EXPECT_EQ(d->Get("A"), two);
  EXPECT_EQ(d->ncSet("B", nullptr), ostrel_code::kBadArgument);
  delete holder;
}

TEST(PDFDictionary, EmptyKeysAreNeverStored) {
  DPDFDictionary d;
  DPDFVariant v;
  v.SetValue((int64_t)1);
  // A null pointer counts as an empty key even with a length of 3, so the length alone must not
  // lead to a read.
  EXPECT_EQ(d.Set((const unsigned char*)nullptr, 3, &v), 0);
  EXPECT_EQ(d.Set(U(""), 0, &v), 0);
  EXPECT_EQ(d.Set(DPDFString(), &v), 0);
  // The result 0 does not tell that the value was taken: with an empty key the dictionary stores
  // nothing, and the caller has to delete it.
  DPDFVariant* mine = Int(2);
  EXPECT_EQ(d.ncSet("", mine), 0);  // the caller keeps it
  EXPECT_EQ(d.GetCount(), 0u);
  EXPECT_EQ(d.Get(""), nullptr);
  EXPECT_EQ(d.Get((const unsigned char*)nullptr, 0), nullptr);
  EXPECT_EQ(d.ClearValue(""), 0);
  delete mine;
}

TEST(PDFDictionary, GetPair) {
  DPDFVariant* h = Dict({{"Kids", Int(1)}, {"Type", Int(2)}});
  DPDFDictionary* d = h->dictValue;
  DPDFString key;
  DPDFVariant* value = nullptr;
  // Positions follow key order: Kids sorts before Type at the same length, so Type is at 1.
  ASSERT_EQ(d->GetPair(1, key, value), 0);
  EXPECT_EQ(Bytes(&key), "Type");
  EXPECT_EQ(value->intValue, 2);
  ASSERT_EQ(d->GetPair(0, nullptr, value), 0);
  EXPECT_EQ(value->intValue, 1);
  DPDFVariant* before = value;
  // An index past the end is no error, so a loop has to stop by GetCount and not by the result.
  EXPECT_EQ(d->GetPair(2, key, value), 0);  // at the count: outputs untouched
  EXPECT_EQ(value, before);
  EXPECT_EQ(Bytes(&key), "Type");
  delete h;
}

TEST(PDFDictionary, EqualityIgnoresInsertionOrder) {
  DPDFVariant* a = Dict({{"A", Int(1)}, {"BB", Name("x")}, {"C", Arr({Int(1)})}});
  DPDFVariant* b = Dict({{"C", Arr({Int(1)})}, {"A", Int(1)}, {"BB", Name("x")}});
  DPDFVariant* c = Dict({{"A", Int(1)}, {"BB", Name("x")}, {"D", Arr({Int(1)})}});
  EXPECT_TRUE(a->dictValue->IsEqual(b->dictValue));
  EXPECT_FALSE(a->dictValue->IsEqual(c->dictValue));
  delete a;
  delete b;
  delete c;
}

TEST(PDFDictionary, ClearValueAndNcClearValue) {
  DPDFVariant* h = Dict({{"A", Int(1)}, {"B", Int(2)}});
  DPDFDictionary* d = h->dictValue;
  // Taken before ncClearValue, which unlinks the value without destroying or returning it;
  // afterwards this is the only pointer left.
  DPDFVariant* b = d->Get("B");
  ASSERT_EQ(d->ncClearValue("B"), 0);
  EXPECT_EQ(d->Get("B"), nullptr);
  EXPECT_EQ(b->intValue, 2);  // still ours
  delete b;
  ASSERT_EQ(d->ClearValue("A"), 0);
  EXPECT_EQ(d->ClearValue("missing"), 0);
  EXPECT_EQ(d->GetCount(), 0u);
  delete h;
}

TEST(PDFDictionary, AppendFromOverwritesWithCopies) {
  DPDFVariant* h = Dict({{"A", Int(1)}, {"Z", Int(26)}});
  DPDFVariant* src = Dict({{"A", Str("new")}, {"B", Int(2)}});
  DPDFVariant* cellA = h->dictValue->Get("A");
  ASSERT_EQ(h->dictValue->AppendFrom(src->dictValue), 0);
  EXPECT_EQ(Keys(h->dictValue), (std::vector<std::string>{"A", "B", "Z"}));
  // The cell stays and only its content changes, so pointers from Get survive AppendFrom; the
  // string in it is a copy, apart from the source's.
  EXPECT_EQ(h->dictValue->Get("A"), cellA);
  EXPECT_EQ(Bytes(cellA->GetString()), "new");
  EXPECT_NE(cellA->stringValue, src->dictValue->Get("A")->stringValue);
  // A source nested inside the destination.
  DPDFVariant* outer = Dict({{"In", Dict({{"In", Int(5)}, {"X", Int(6)}})}});
  // Overwriting In destroys the value that holds the source dictionary, so its entries have to be
  // copied before the old value goes: In becomes 5 and X arrives as 6.
  ASSERT_EQ(outer->dictValue->AppendFrom(outer->dictValue->Get("In")->dictValue), 0);
  EXPECT_EQ(outer->dictValue->Get("In")->intValue, 5);
  EXPECT_EQ(outer->dictValue->Get("X")->intValue, 6);
  delete h;
  delete src;
  delete outer;
}

TEST(PDFDictionary, AllocationFailuresLeaveItUnchanged) {
  // Overwrites A and adds Kids and Type, so an AppendFrom that failed partway and kept what it had
  // done would show as a mix of old and new entries.
  DPDFVariant* src = Dict({{"Kids", Arr({Str("a"), Dict({{"X", Name("y")}})})},
                           {"A", Str("new")},
                           {"Type", Name("Pages")}});
  DPDFVariant* deep = Arr({Str("abc"), Dict({{"K", Str("v")}})});
  auto setup = [] { return std::unique_ptr<DPDFVariant>(Dict({{"A", Int(1)}, {"B", Int(2)}})); };
  auto unchanged = [](DPDFVariant& v) {
    DPDFVariant* expected = Dict({{"A", Int(1)}, {"B", Int(2)}});
    EXPECT_TRUE(v.IsEqualTo(expected));
    delete expected;
  };
  {
    SCOPED_TRACE("Set of a new key");
    ForEachFailingAllocation(
        setup, [deep](DPDFVariant& v) { return v.dictValue->Set("New", deep); }, unchanged);
  }
  {
    SCOPED_TRACE("Set of an existing key");
    ForEachFailingAllocation(
        setup, [deep](DPDFVariant& v) { return v.dictValue->Set("A", deep); }, unchanged);
  }
  {
    SCOPED_TRACE("ncSet of a new key");
    ForEachFailingAllocation(
        setup,
        [](DPDFVariant& v) {
          // Should this allocation be the one that fails, returning the same code lets the loop go
          // on to failures inside ncSet.
          DPDFVariant* mine = new (std::nothrow) DPDFVariant();
          if (!mine) return ostrel_code::kOutOfMemory;
          DResult r = v.dictValue->ncSet("New", mine);
          if (r < 0) delete mine;  // a failure leaves it with the caller
          return r;
        },
        unchanged);
  }
  {
    SCOPED_TRACE("AppendFrom");
    ForEachFailingAllocation(
        setup, [src](DPDFVariant& v) { return v.dictValue->AppendFrom(src->dictValue); },
        unchanged);
  }
  {
    SCOPED_TRACE("copying constructor through a variant");
    ForEachFailingAllocation([] { return std::unique_ptr<DPDFVariant>(new DPDFVariant()); },
                             [src](DPDFVariant& v) {
                               // The failure is read from a null dictValue. The type is
                               // vtDictionary even then, so dictValue needs its own test before
                               // use.
                               v.SetValue(src->dictValue);
                               return v.dictValue ? 0 : ostrel_code::kOutOfMemory;
                             },
                             [](DPDFVariant& v) { EXPECT_EQ(v.type, vtDictionary); });
  }
  delete src;
  delete deep;
}

// An entry's value may live in the entry's own block (Set, MoveIn,
// AppendFrom) or on its own (ncSet). Every way of making an entry meets
// every way of ending it; the sanitizer build checks that each block is
// freed exactly once and nothing is read after it.
TEST(PDFDictionary, EntryValuesEndCleanlyWhereverTheyLive) {
  enum Make { kSet, kMoveIn, kNcSet, kAppendFrom };
  enum End { kClearValue, kNcClearValueThenDelete, kNcSetOver, kSetOver, kMoveInOver, kDestroy };
  const Make makes[] = {kSet, kMoveIn, kNcSet, kAppendFrom};
  const End ends[] = {kClearValue, kNcClearValueThenDelete, kNcSetOver, kSetOver, kMoveInOver,
                      kDestroy};
  // Four ways to make an entry times six ways to end it are 24 runs, each with a new dictionary
  // and value.
  for (Make make : makes) {
    for (End end : ends) {
      SCOPED_TRACE("make " + std::to_string(make) + ", end " + std::to_string(end));
      auto* d = new DPDFDictionary();
      std::unique_ptr<DPDFVariant> value(Arr({Str("kept"), Name("N")}));
      switch (make) {
        case kSet:
          ASSERT_EQ(d->Set("Key", value.get()), 0);
          break;
        case kMoveIn:
          ASSERT_EQ(d->MoveIn(U("Key"), 3, value.get()), 0);
          EXPECT_EQ(value->type, vtEmpty);  // taken, not copied
          break;
        case kNcSet:
          // release() because the dictionary now owns the pointer; value would otherwise free it a
          // second time.
          ASSERT_EQ(d->ncSet("Key", value.release()), 0);
          break;
        case kAppendFrom: {
          // src and its entries end with this block, so what is read from d afterwards has to be
          // d's own.
          DPDFDictionary src;
          ASSERT_EQ(src.Set("Key", value.get()), 0);
          ASSERT_EQ(d->AppendFrom(&src), 0);
          break;
        }
      }
      DPDFVariant* held = d->Get("Key");
      ASSERT_NE(held, nullptr);
      ASSERT_EQ(held->type, vtArray);
      EXPECT_EQ(Bytes(held->arrayValue->Get(0)->stringValue), "kept");
      std::unique_ptr<DPDFVariant> other(Int(7));
      switch (end) {
        case kClearValue:
          ASSERT_EQ(d->ClearValue("Key"), 0);
          break;
        case kNcClearValueThenDelete:
          // held may lie inside the entry's block or on its own, yet has to be readable and fit
          // for delete once it is unlinked.
          ASSERT_EQ(d->ncClearValue("Key"), 0);
          EXPECT_EQ(Bytes(held->arrayValue->Get(1)->stringValue), "N");  // still the caller's
          delete held;
          break;
        case kNcSetOver:
          // The old value is destroyed, so held dangles from here on and the new value is fetched
          // with Get.
          ASSERT_EQ(d->ncSet("Key", other.release()), 0);
          EXPECT_EQ(d->Get("Key")->intValue, 7);
          break;
        case kSetOver:
          ASSERT_EQ(d->Set("Key", other.get()), 0);
          EXPECT_EQ(d->Get("Key"), held);  // the same cell, new value
          EXPECT_EQ(held->intValue, 7);
          break;
        case kMoveInOver:
          ASSERT_EQ(d->MoveIn(U("Key"), 3, other.get()), 0);
          EXPECT_EQ(d->Get("Key")->intValue, 7);
          EXPECT_EQ(other->type, vtEmpty);  // the old value went with it
          break;
        case kDestroy:
          break;
      }
      delete d;
    }
  }
}

TEST(PDFDictionary, MoveInOfAnEmptyKeyLeavesTheValue) {
  DPDFDictionary d;
  std::unique_ptr<DPDFVariant> v(Int(3));
  // 0 is returned though nothing was moved; a caller sees it only from the variant still having
  // its value.
  EXPECT_EQ(d.MoveIn(U(""), 0, v.get()), 0);
  EXPECT_EQ(d.GetCount(), 0u);
  EXPECT_EQ(v->intValue, 3);
  EXPECT_EQ(d.MoveIn(U("A"), 1, nullptr), ostrel_code::kBadArgument);
}
