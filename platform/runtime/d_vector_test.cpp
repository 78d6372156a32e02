#include "platform/runtime/d_vector.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/test_runtime_util.h"

namespace {

TEST(DVector, GrowsByHalfFromEightWithTheDefaultStep) {
  DVector<void*> v;  // step -2, as the containers use it
  std::vector<uint32_t> caps;
  for (uintptr_t i = 0; i < 41; ++i) {
    ASSERT_EQ(v.Append((void*)i), 0);
    if (caps.empty() || caps.back() != v.GetCapacity()) caps.push_back(v.GetCapacity());
  }
  EXPECT_EQ(caps, (std::vector<uint32_t>{8, 12, 18, 27, 40, 60}));
  for (uintptr_t i = 0; i < 41; ++i) EXPECT_EQ(v[(uint32_t)i], (void*)i);
  EXPECT_EQ(v.usedEnd - v.start, 41);
  EXPECT_EQ(v.capacityEnd - v.start, 60);
}

TEST(DVector, StepRulesForOtherSteps) {
  struct Case {
    int32_t step;
    uint32_t count;  // elements present
    uint64_t need;
    uint32_t capacity;
  } cases[] = {
      {5, 0, 1, 5},                      // positive: rounded up to a multiple
      {5, 0, 11, 15},   {-4, 0, 1, 16},  // 4s while the count is below 4s
      {-4, 16, 17, 20},                  // count + count/s
      {-2, 8, 30, 32},                   // still short: n rounded up to 4
      {0, 4, 5, 8},                      // s = 1: doubles
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " need " << c.need);
    DVector<int> v(c.step);
    if (c.count) {
      ASSERT_EQ(v.Reserve(c.count), 0);
      for (uint32_t i = 0; i < c.count; ++i) v.Append((int)i);
      ASSERT_EQ(v.GetCount(), c.count);
    }
    ASSERT_EQ(v.Reserve(c.need), 0);
    EXPECT_EQ(v.GetCapacity(), c.capacity);
  }
}

TEST(DVector, FailedGrowthLeavesTheVectorUnchanged) {
  DVector<int> v;
  for (int i = 0; i < 8; ++i) v.Append(i);
  int* start = v.start;
  {
    // Reallocation and the allocate-copy fallback both fail.
    rt_test::FailAllocation fail(1, true);
    EXPECT_EQ(v.Append(8), ostrel_code::kOutOfMemory);
    EXPECT_EQ(v.InsertAt(0, -1), ostrel_code::kOutOfMemory);
    EXPECT_EQ(v.InsertGap(3, 2), ostrel_code::kOutOfMemory);
  }
  EXPECT_EQ(v.start, start);
  EXPECT_EQ(v.GetCount(), 8u);
  EXPECT_EQ(v.GetCapacity(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[(uint32_t)i], i);
  {
    // Only the reallocation fails: the fallback moves the cells.
    rt_test::FailAllocation fail(1, false);
    EXPECT_EQ(v.Append(8), 0);
  }
  EXPECT_EQ(v.GetCapacity(), 12u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[(uint32_t)i], i);
}

TEST(DVector, InsertAndRemoveKeepOrderAndCapacity) {
  DVector<int> v;
  v.Append(1);
  v.Append(3);
  v.InsertAt(1, 2);
  v.InsertAt(99, 4);  // beyond the count: appends
  v.InsertAt(0, 0);
  ASSERT_EQ(v.InsertGap(2, 2), 0);
  v[2] = 10, v[3] = 11;
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 1, 10, 11, 2, 3, 4}));
  v.RemoveAt(0);
  v.RemoveAt(5);
  v.RemoveAt(7);  // out of range: ignored
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{1, 10, 11, 2, 3}));
  v.Clear();
  EXPECT_EQ(v.GetCount(), 0u);
  EXPECT_EQ(v.GetCapacity(), 8u);
}

}  // namespace

TEST(DVector, ShrinkToFitGivesBackSpareRoomOnlyWhenAsked) {
  DVector<int> v;
  for (int i = 0; i < 5; ++i) v.Append(i);
  EXPECT_EQ(v.GetCapacity(), 8u);
  {
    rt_test::FailAllocation fail(1, false);  // out of memory: kept as it was
    v.ShrinkToFit();
  }
  EXPECT_EQ(v.GetCapacity(), 8u);
  v.ShrinkToFit();
  EXPECT_EQ(v.GetCapacity(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[(uint32_t)i], i);
  EXPECT_EQ(v.Append(5), 0);  // grows again by the usual rule
  EXPECT_EQ(v.GetCapacity(), 8u);
  v.Clear();
  v.ShrinkToFit();
  EXPECT_EQ(v.start, nullptr);
  EXPECT_EQ(v.GetCapacity(), 0u);
}
