// Limits of the standard security handler. Its numbers come from the
// encryption dictionary of an untrusted file.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Largest file key: the RC4 key derivation never yields more than an MD5
// digest, so a larger /Length cannot be honoured and must not size a buffer.
constexpr uint32_t kMaxFileKeyBytes = 16;

// Size of an object key buffer (an MD5 digest, cut to the key length).
constexpr uint32_t kObjKeyBytes = 16;

// Piece size of EnryptStream: one read, one RC4 pass and one write per
// piece keeps the buffer small while the per-call cost stays negligible.
constexpr uint32_t kCryptPieceBytes = 65536;

}  // namespace ostrel_limit
