// Limits of the content subsystem. Operands come from untrusted content
// streams; each limit says what it bounds and why it has its value.
#pragma once

#include <cstdint>

namespace ostrel_content_limit {

// Operand stack storage that Clear keeps for the next operator. Real
// operators take at most a few dozen operands (an inline image's
// dictionary, a SCN with many components), so this never reallocates in
// steady state, while storage grown by a hostile run of operands without
// an operator is given back as soon as that run ends.
constexpr uint32_t kStackRetainedItems = 256;

// First storage of the operand stack; enough for every common operator.
constexpr uint32_t kStackInitialItems = 16;

// A removed name or string keeps its buffer for the next text pushed into
// its slot when the buffer is at most this large: resource names and short
// strings then cost no allocation, and a long string does not stay pinned.
constexpr uint32_t kStackRetainedTextBytes = 64;

// Operands before one operator are not counted against any smaller limit:
// the stack grows with them at 48 bytes per operand plus its text, so its
// memory follows the size of the content. This cap only keeps the storage
// below 4 GiB, as for the library's vectors; a push beyond it, like a push
// whose allocation fails, is dropped and recorded in the stack's status.
constexpr uint32_t kStackMaxItems = UINT32_MAX / 64;

// Most colour components SetColor passes to a space: DeviceN allows 32, and
// every space built today has at most 4.
constexpr uint32_t kMaxColorComponents = 32;

// Saved graphics states ("q" not yet matched by "Q") the content parser
// keeps. Real content nests a few dozen deep; each state costs a few
// hundred bytes, so without a cap two bytes of "q " would cost that much
// memory. A "q" beyond it is an invalid content state.
constexpr uint32_t kMaxSavedStates = 1u << 16;

}  // namespace ostrel_content_limit
