/*
 * Drives the fault injector and the class allocation operators, using the position of a call in
 * the allocation count to decide which one fails. The counter is global, so each test first resets
 * it with MKFailAllocationAt(0), which also turns counting on.
 */
#include "platform/runtime/mk_memory.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_runtime_util.h"

namespace {

TEST(MKMemory, FaultInjectorCountsAndFailsTheNthAllocation) {
  MKFailAllocationAt(0);
  void* a = MKallocI(10, 255);
  void* b = MKreallocI(a, 20, 0);
  EXPECT_EQ(MKAllocationCount(), 2u);
  ASSERT_NE(b, nullptr);
  {
    rt_test::FailAllocation fail(2, false);
    void* c = MKallocI(1, 255);
    EXPECT_NE(c, nullptr);
    // Second allocation of this scope, after c. The null result is not stored in b, which still
    // owns the old block.
    EXPECT_EQ(MKreallocI(b, 1 << 20, 0), nullptr);
    EXPECT_EQ(MKGetLastError(), (uint32_t)ENOMEM);
    void* d = MKallocI(1, 255);
    EXPECT_NE(d, nullptr) << "not sticky: only the second fails";
    MKfree(c);
    MKfree(d);
  }
  {
    rt_test::FailAllocation fail(1, true);
    EXPECT_EQ(MKallocI(1, 255), nullptr);
    EXPECT_EQ(MKallocI(1, 255), nullptr);
  }
  // The failed reallocation left the block usable.
  static_cast<char*>(b)[19] = 1;
  MKfree(b);
}

TEST(MKMemory, ExportedClassesAllocateThroughTheRuntime) {
  MKFailAllocationAt(0);
  DSizedMemoryBlock* m = new DSizedMemoryBlock;
  EXPECT_EQ(MKAllocationCount(), 1u);
  delete m;
  {
    rt_test::FailAllocation fail(1, false);
    EXPECT_EQ(new (std::nothrow) DSizedMemoryBlock, nullptr);
  }
  {
    rt_test::FailAllocation fail(1, false);
    EXPECT_THROW(new DSizedMemoryBlock, std::bad_alloc);
  }
  alignas(DSizedMemoryBlock) unsigned char place[sizeof(DSizedMemoryBlock)];
  // The storage is the local array, so the object is ended by an explicit destructor call and not
  // by delete.
  DSizedMemoryBlock* p = new (place) DSizedMemoryBlock;
  EXPECT_EQ(p->GetType(), dsioMemory);
  p->~DSizedMemoryBlock();
}

}  // namespace
