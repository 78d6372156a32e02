// Limits of the tool. Its input comes from files and users it cannot
// trust, so what it reads and decodes is bounded here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel_tool_limit {

// Bytes read from a password file: far beyond any real password (the
// handlers use at most 127 bytes), and /dev/zero cannot fill memory.
constexpr size_t kMaxPasswordFileBytes = 4096;

// Decoded bytes of one stream, unless --max-decoded says otherwise: more
// than any real content stream or page image, and a small bomb is stopped
// after a second or two.
constexpr int64_t kDefaultMaxDecodedStream = int64_t(512) << 20;
// Decoded bytes of all streams of one file (--max-decoded-total): a few
// large images pass, ten bombs of 4 GiB each do not make a check take
// minutes.
constexpr int64_t kDefaultMaxDecodedFile = int64_t(4) << 30;

// Characters of a bad argument echoed in a usage message.
constexpr size_t kMaxEchoedArgument = 24;

// Largest --threads: far past the cores of any machine the tool runs on,
// small enough that a typo does not start thousands of threads.
constexpr unsigned kMaxThreads = 256;

}  // namespace ostrel_tool_limit
