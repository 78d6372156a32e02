// Limits and fixed sizes of the writers.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Objects packed into one object stream. Small enough that one batch of
// object text stays in memory, large enough that Flate finds repetitions
// across objects.
constexpr uint32_t kObjectsPerObjStm = 96;

// Flate level of object streams and the cross-reference stream: their text
// is small and compresses once, so the slowest level costs little.
constexpr int32_t kWriterFlateLevel = 9;

// Largest byte offset the 32-bit offset table can hold (0xFFFFFFFF marks
// an object not begun yet); a longer output is refused rather than written
// with wrong offsets.
constexpr int64_t kMaxWriterOffset = 0xFFFFFFFE;

// Cross-reference table entries and stream rows are formatted into a
// buffer of this size and written in one call each.
constexpr uint32_t kXrefChunkBytes = 16 * 1024;

}  // namespace ostrel_limit
