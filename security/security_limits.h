// Limits of the standard security handler. Its numbers come from the
// encryption dictionary of an untrusted file.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Largest file key of revisions 2 to 4: the key derivation never yields
// more than an MD5 digest, so a larger /Length cannot be honoured and must
// not size a buffer.
constexpr uint32_t kMaxFileKeyBytes = 16;

// Size of a key buffer: an AES-256 key, the largest file or object key.
constexpr uint32_t kKeyBufferBytes = 32;

// AES: block and initialisation vector size.
constexpr uint32_t kAESBlockBytes = 16;

// Piece size of EnryptStream: one read, one RC4 pass and one write per
// piece keeps the buffer small while the per-call cost stays negligible.
constexpr uint32_t kCryptPieceBytes = 65536;

}  // namespace ostrel_limit
