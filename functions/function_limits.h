// Limits of the function code. Function dictionaries and calculator
// programs come from files; past a limit Init fails with
// kInvalidObjectStructure (0x820F27AB) and no function is built.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Stitching functions nested inside each other (counting the outermost).
// Real files nest two or three deep; the bound keeps a /Functions entry
// that leads back to its own dictionary from recursing through the
// document's cache until the thread's stack is gone.
constexpr uint32_t kMaxFunctionNesting = 32;

// Braces open at once in a calculator program, the outer pair included.
// Generated programs nest a handful of levels; the compiler and the
// evaluator recurse once per level, and at this depth they use a few tens
// of kilobytes of stack.
constexpr uint32_t kMaxPostScriptNesting = 100;

// Nodes of one compiled program (pushes, operators, and one per block).
// The language has no loops, so every evaluation runs each node at most
// once; a Separation space evaluates its tint transform 65536 times to
// build its tables, and this bound keeps that within a few seconds while
// lying far above the few thousand operators of the largest real programs.
constexpr uint32_t kMaxPostScriptNodes = 32768;

}  // namespace ostrel_limit
