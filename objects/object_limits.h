// Limits of the object model. Every walk over values, references and trees
// that come from a file is bounded by one of these; past a limit the walk
// fails with kInvalidObjectStructure (0x820F27AB) unless noted.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Nesting of arrays and dictionaries inside one value. Real files stay far
// below 100; the value parser and every recursive walk over one value keep
// their stack use well within a thread's default stack at this depth.
constexpr uint32_t kMaxNestingDepth = 1000;

// Page and name trees are walked with an explicit stack, and one walk may
// visit at most as many nodes as the document's object table has slots
// (plus this slack for documents still being built): a real tree visits
// each object once, so more visits mean /Kids that loop or share subtrees,
// which could otherwise make a walk endless or exponential.
constexpr uint32_t kTreeVisitSlack = 16;

}  // namespace ostrel_limit
