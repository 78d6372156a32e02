// Limits of the runtime services. Sizes and offsets reach these classes
// from untrusted files, so every one of them is bounded here.
#pragma once

#include <cstdint>

namespace ostrel_limits {

// Largest stream (memory block, temporary file, written file): 64 TiB keeps
// every offset + count sum far from int64 and size_t overflow.
constexpr int64_t kMaxStreamSize = int64_t(1) << 46;

// Largest window handed out at once: counts are 32-bit, and a 1 GiB cap
// keeps a hostile count from reserving the address space.
constexpr uint32_t kMaxWindow = 1u << 30;

// Smallest preferred window any stream reports: below a page, callers pay
// more per call than per byte.
constexpr uint32_t kMinWindow = 4096;

// Preferred window of a temporary file: large enough to amortise a remap,
// small enough to keep many temporary streams cheap in address space.
constexpr uint32_t kTempFileWindow = 1u << 20;

// Preferred window of a mapped input file (the whole file up to this).
constexpr uint32_t kFileReadWindow = 1u << 30;

// A mapped input gives its pages back after this many reads (they come
// back from the page cache when touched again): a reader that walks a
// large file keeps only its working set resident, not the whole file.
constexpr uint32_t kMappedReadsPerRelease = 512;
// Write buffer of an output file: one system call per MiB is noise next to
// the formatting that fills it.
constexpr uint32_t kFileWriteBuffer = 1u << 20;

// Input that cannot be mapped (a pipe, a character device) is read into
// memory; past this the caller should give a regular file.
constexpr int64_t kMaxUnmappedInput = int64_t(1) << 30;

// Units of a temporary file's name prefix that are used.
constexpr uint32_t kTempPrefixUnits = 3;

// Longest string (units): lengths are reported as int32_t.
constexpr uint32_t kMaxStringUnits = 0x7FFFFFF0u;

}  // namespace ostrel_limits
