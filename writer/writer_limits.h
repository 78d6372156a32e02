// Limits and fixed sizes of the writers.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Objects packed into one object stream. Small enough that one batch of
// object text stays in memory, large enough that Flate finds repetitions
// across objects.
constexpr uint32_t kObjectsPerObjStm = 96;

// Flate level of object streams: their text is small and compresses once,
// on the pool, so the slowest level costs little.
constexpr int32_t kWriterFlateLevel = 9;

// Flate level of the cross-reference stream: its predicted rows are mostly
// zeros, which the middle level packs nearly as small at a third of the
// time, and it is compressed last, on the writer's thread.
constexpr int32_t kXrefFlateLevel = 6;

// Largest byte offset the 32-bit offset table can hold (0xFFFFFFFF marks
// an object not begun yet); a longer output is refused rather than written
// with wrong offsets.
constexpr int64_t kMaxWriterOffset = 0xFFFFFFFE;

// Stream data copied from an input file while object streams compress is
// held as a reference to the file from this length on, not as bytes.
constexpr int64_t kHeldSpliceMinBytes = 4096;

// A stream object written while object streams compress has its text made
// on the pool up to this much data; longer data is copied from the input
// when written.
constexpr int64_t kRenderedStreamMaxBytes = 256 * 1024;
// Such objects one pool job makes.
constexpr uint32_t kRenderedPerJob = 16;

// Cross-reference table entries and stream rows are formatted into a
// buffer of this size and written in one call each.
constexpr uint32_t kXrefChunkBytes = 16 * 1024;

}  // namespace ostrel_limit

namespace ostrel_limit {

// Object streams compressing at a time, per thread: enough that a thread
// finishing one finds the next queued, few enough that their text stays
// small (each is at most kObjectsPerObjStm objects).
constexpr uint32_t kObjStmsInFlightPerThread = 4;

// Top-level bytes (stream data mostly) held behind object streams still
// compressing; past this the oldest is waited for, so a document full of
// images is not held whole.
constexpr int64_t kHeldOutputBytes = int64_t(32) << 20;

}  // namespace ostrel_limit
