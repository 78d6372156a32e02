// Runtime allocator and memory primitives. Every object and buffer of the
// library comes from here, so a host can create and destroy library objects
// with its own code and tests can make any allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "ostrel_api.h"

extern "C" {

// Returns a block of at least size bytes or null. flags: 255 for objects and
// buffers; the value is kept for the interface and does not change behaviour.
OSTREL_API void* MKallocI(size_t size, uint32_t flags);
// Returns the moved block, or null with the old block still valid (callers
// then allocate, copy and free). flags 0 for vector storage, 255 otherwise.
OSTREL_API void* MKreallocI(void* block, size_t size, uint32_t flags);
// block is never null.
OSTREL_API void MKfree(void* block);

typedef void (*mki_CopyMemory_t)(void* dst, const void* src, size_t n);
typedef void (*mki_MoveMemory_t)(void* dst, const void* src, size_t n);
typedef void (*mki_ZeroMemory_t)(void* p, size_t n);
typedef void (*mki_FillMemory_t)(void* p, size_t n, uint8_t byte);
typedef int (*mki_CompareMemory_t)(const void* a, const void* b, size_t n);

OSTREL_API extern mki_CopyMemory_t mki_CopyMemory;
OSTREL_API extern mki_MoveMemory_t mki_MoveMemory;  // overlap-safe
OSTREL_API extern mki_ZeroMemory_t mki_ZeroMemory;
OSTREL_API extern mki_FillMemory_t mki_FillMemory;
OSTREL_API extern mki_CompareMemory_t mki_CompareMemory;

// The system's last error value (errno here); string allocation failures
// carry its low 16 bits.
OSTREL_API uint32_t MKGetLastError(void);

}  // extern "C"

// Test-only fault injector: after MKFailAllocationAt(n) the n-th following
// allocation or reallocation (1-based) fails, and so does every later one
// while `sticky` is set. MKFailAllocationAt(0) switches it off.
// MKAllocationCount() counts allocations since the last MKFailAllocationAt.
OSTREL_API void MKFailAllocationAt(uint64_t n, bool sticky = false);
OSTREL_API uint64_t MKAllocationCount();

// Allocation operators of an exported class, routed to the runtime
// allocator. Put inside the class body, public section.
#define OSTREL_ALLOC_OPERATORS                                                                     \
  static void* operator new(size_t n) {                                                            \
    void* p = MKallocI(n, 255);                                                                    \
    if (!p) throw std::bad_alloc();                                                                \
    return p;                                                                                      \
  }                                                                                                \
  static void* operator new[](size_t n) {                                                          \
    void* p = MKallocI(n, 255);                                                                    \
    if (!p) throw std::bad_alloc();                                                                \
    return p;                                                                                      \
  }                                                                                                \
  static void* operator new(size_t n, const std::nothrow_t&) noexcept { return MKallocI(n, 255); } \
  static void* operator new[](size_t n, const std::nothrow_t&) noexcept {                          \
    return MKallocI(n, 255);                                                                       \
  }                                                                                                \
  static void operator delete(void* p) noexcept {                                                  \
    if (p) MKfree(p);                                                                              \
  }                                                                                                \
  static void operator delete[](void* p) noexcept {                                                \
    if (p) MKfree(p);                                                                              \
  }                                                                                                \
  /* Called when a constructor throws after a nothrow new. */                                      \
  static void operator delete(void* p, const std::nothrow_t&) noexcept {                           \
    if (p) MKfree(p);                                                                              \
  }                                                                                                \
  static void operator delete[](void* p, const std::nothrow_t&) noexcept {                         \
    if (p) MKfree(p);                                                                              \
  }                                                                                                \
  /* Class-scope operator new hides the global placement form. */                                  \
  static void* operator new(size_t, void* where) noexcept { return where; }                        \
  static void operator delete(void*, void*) noexcept {}
