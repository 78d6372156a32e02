// Limits of the stream code. Filter chains, decode parameters and the
// data itself come from untrusted files, so each of them is bounded here.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Filters in one chain. Real files use at most four; a longer chain is
// refused (kInvalidObjectStructure) because every filter may expand the
// data up to the codecs' output limit, so chains multiply the work.
constexpr uint32_t kMaxFilterChain = 32;

// References followed from a Filter or DecodeParms value (or an element
// of their arrays) to the value itself. A chain this long is a loop or a
// hostile file.
constexpr uint32_t kMaxFilterReferences = 32;

// Largest predictor row (Colors x BitsPerComponent x Columns / 8). A
// million RGBA pixels per row is beyond any real image, and one row must
// fit one output window of a spilling block (kMaxSpillWindow).
constexpr uint64_t kMaxPredictorRow = uint64_t(4) << 20;

// Output window of the predictors: a few rows per window would cost a
// virtual call each; much more would only grow the mapped view.
constexpr uint32_t kPredictorPiece = 4u << 20;

// Largest write window a spilling block hands out once its data passes the
// memory limit. Codecs stream through windows of at most 4 MiB; a larger
// request (a whole-output guess) is refused so the caller streams instead
// of mapping, and so keeping resident, a large part of a temporary file.
// Refusing also spares the guess that would not have fitted: measured, a
// wasted whole-output attempt cost more than the streaming decode itself.
constexpr uint32_t kMaxSpillWindow = 4u << 20;

// Data that a spilling block keeps in memory before it moves to a
// temporary file: the size up to which the document keeps expected data
// in memory (asPreferMemory: the size below which it prefers memory).
constexpr int64_t kSpillAfter = 0x20000;
constexpr int64_t kSpillAfterPreferMemory = 0x4000000;

}  // namespace ostrel_limit
