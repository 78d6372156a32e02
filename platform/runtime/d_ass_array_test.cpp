/*
 * Exercises DAssArray with int values through the public calls: insertion order, replacement,
 * removal and allocation failure. Put passes strlen as the key length, so keys here hold no zero
 * bytes, and Keys copies the stored keys out in index order for comparison as a whole.
 */
#include "platform/runtime/d_ass_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/test_runtime_util.h"

namespace {

std::vector<std::string> Keys(const DAssArray<int>& a) {
  std::vector<std::string> out;
  for (const auto& e : a) out.emplace_back((const char*)e.key, e.keyLength);
  return out;
}

DResult Put(DAssArray<int>& a, const char* key, int v, int* previous = nullptr) {
  return a.Set(key, (uint32_t)std::strlen(key), v, previous);
}

TEST(DAssArray, IteratesInDictionaryKeyOrder) {
  DAssArray<int> a;
  int i = 0;
  for (const char* k : {"Type", "Pages", "Kids", "Count", "MediaBox", "", "A"})
    ASSERT_EQ(Put(a, k, i++), 0);
  // Length decides before bytes: "Type" precedes "Count" because 4 < 5, and bytes only order equal
  // lengths, as with "Kids" and "Type".
  EXPECT_EQ(Keys(a),
            (std::vector<std::string>{"", "A", "Kids", "Type", "Count", "Pages", "MediaBox"}));
  int v = -1;
  EXPECT_TRUE(a.Get("Count", 5, &v));
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(a.Get("Coun", 4, &v));
  EXPECT_FALSE(a.Get("County", 6, &v));
  uint32_t at;
  EXPECT_FALSE(a.Find("Kidz", 4, &at));
  // "Kidz" sorts after "", "A" and "Kids" but before "Type", so the search ends at index 3.
  EXPECT_EQ(at, 3u) << "insertion place after Kids";
}

TEST(DAssArray, SetReplacesAndRemoveReturnsTheValue) {
  DAssArray<int> a;
  ASSERT_EQ(Put(a, "F1", 1), 0);
  int previous = 0;
  EXPECT_EQ(Put(a, "F1", 2, &previous), 1);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(a.GetCount(), 1u);
  ASSERT_NE(a.Lookup("F1", 2), nullptr);
  *a.Lookup("F1", 2) = 5;
  int removed = 0;
  EXPECT_TRUE(a.Remove("F1", 2, &removed));
  EXPECT_EQ(removed, 5);
  EXPECT_FALSE(a.Remove("F1", 2));
  EXPECT_EQ(a.GetCount(), 0u);
}

TEST(DAssArray, FailedInsertionLeavesTheArrayUnchanged) {
  DAssArray<int> a;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Put(a, std::to_string(i).c_str(), i), 0);
  // Fail the key copy, then the storage growth (both of its attempts).
  for (uint64_t n : {1, 2}) {
    SCOPED_TRACE(n);
    // Scoped to one pass, so the Put after the loop allocates normally.
    rt_test::FailAllocation fail(n, true);
    EXPECT_EQ(Put(a, "new", 9), ostrel_code::kOutOfMemory);
  }
  EXPECT_EQ(a.GetCount(), 8u);
  EXPECT_FALSE(a.Get("new", 3, nullptr));
  // 0 rather than 1 shows that neither failed attempt left an entry behind.
  EXPECT_EQ(Put(a, "new", 9), 0);
  EXPECT_EQ(a.GetCount(), 9u);
}

}  // namespace
