// Limits of the lexer. Its input is untrusted bytes.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Window asked for when a stream reports no preferred window size: large
// enough that the per-window call is noise, small enough for any stream.
constexpr uint32_t kLexerDefaultWindow = 65536;

// Longest token text (string, name, keyword or inline-image data): the
// text's length is 32-bit and must keep room for its terminating byte and
// for rounding its capacity.
constexpr uint32_t kMaxTokenBytes = 0xFFFFFF00u;

}  // namespace ostrel_limit
