#include "mk_memory.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if OSTREL_WITH_MIMALLOC
#include <mimalloc.h>
#define OSTREL_MALLOC mi_malloc
#define OSTREL_REALLOC mi_realloc
#define OSTREL_FREE mi_free
#else
#define OSTREL_MALLOC std::malloc
#define OSTREL_REALLOC std::realloc
#define OSTREL_FREE std::free
#endif

namespace {

// Fault injector state. Relaxed atomics: tests drive it from one thread,
// but the library may be used from several threads with it switched off.
std::atomic<uint64_t> g_failAt{0};
std::atomic<uint64_t> g_count{0};
std::atomic<bool> g_sticky{false};

// Set by the first MKFailAllocationAt: until then nothing is counted, so
// that threads allocating at once do not all write one shared counter.
std::atomic<bool> g_armed{false};

bool ShouldFail() {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // A relaxed load and store instead of a locked add: this runs on every
  // allocation, and the count only matters to single-threaded tests.
  uint64_t n = g_count.load(std::memory_order_relaxed) + 1;
  g_count.store(n, std::memory_order_relaxed);
  uint64_t at = g_failAt.load(std::memory_order_relaxed);
  if (at == 0) return false;
  return n == at || (n > at && g_sticky.load(std::memory_order_relaxed));
}

void CopyMem(void* d, const void* s, size_t n) {
  if (n) std::memcpy(d, s, n);
}
void MoveMem(void* d, const void* s, size_t n) {
  if (n) std::memmove(d, s, n);
}
void ZeroMem(void* p, size_t n) {
  if (n) std::memset(p, 0, n);
}
void FillMem(void* p, size_t n, uint8_t b) {
  if (n) std::memset(p, b, n);
}
int CompareMem(const void* a, const void* b, size_t n) { return n ? std::memcmp(a, b, n) : 0; }

}  // namespace

extern "C" {

void* MKallocI(size_t size, uint32_t /*flags*/) {
  if (ShouldFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  return OSTREL_MALLOC(size ? size : 1);
}

void* MKreallocI(void* block, size_t size, uint32_t /*flags*/) {
  if (ShouldFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!block) return OSTREL_MALLOC(size ? size : 1);
  return OSTREL_REALLOC(block, size ? size : 1);
}

void MKfree(void* block) { OSTREL_FREE(block); }

mki_CopyMemory_t mki_CopyMemory = CopyMem;
mki_MoveMemory_t mki_MoveMemory = MoveMem;
mki_ZeroMemory_t mki_ZeroMemory = ZeroMem;
mki_FillMemory_t mki_FillMemory = FillMem;
mki_CompareMemory_t mki_CompareMemory = CompareMem;

uint32_t MKGetLastError(void) { return (uint32_t)errno; }

}  // extern "C"

void MKFailAllocationAt(uint64_t n, bool sticky) {
  g_sticky.store(sticky, std::memory_order_relaxed);
  g_count.store(0, std::memory_order_relaxed);
  g_failAt.store(n, std::memory_order_relaxed);
  g_armed.store(true, std::memory_order_relaxed);
}

uint64_t MKAllocationCount() { return g_count.load(std::memory_order_relaxed); }
