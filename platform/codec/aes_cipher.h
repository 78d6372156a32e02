// AESCipher: AES-128 and AES-256 in CBC mode, as the standard security
// handler uses them (16-byte initialisation vector, whole blocks).
#pragma once

#include <cstdint>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

// One CBC chain: Init sets key, direction and vector, and every Process
// call continues the chain where the previous one stopped, so data may be
// handled in pieces of whole blocks. Padding is the caller's. The key
// schedule and the chaining block are wiped on destruction and on every
// Init.
class OSTREL_API AESCipher {
 public:
  OSTREL_ALLOC_OPERATORS

  static constexpr uint32_t kBlock = 16;

  AESCipher();
  ~AESCipher();
  AESCipher(const AESCipher&) = delete;
  AESCipher& operator=(const AESCipher&) = delete;

  // key: 16 (AES-128) or 32 (AES-256) bytes; iv: 16 bytes, null for zeros.
  // kBadArgument otherwise, and the cipher is unset.
  DResult Init(const uint8_t* key, uint32_t length, const uint8_t* iv, bool encrypt);
  // count: a multiple of 16. in may equal out (no other overlap). Before a
  // successful Init, or with a partial block: kBadArgument, out untouched.
  DResult Process(const uint8_t* in, uint8_t* out, uint32_t count);

 private:
  void Wipe();

  // The key schedule, kept opaque so this header needs no crypto headers.
  alignas(16) uint8_t state_[256];
  uint8_t iv_[kBlock];
  uint32_t keyLength_ = 0;
  bool encrypt_ = false;
};

extern "C" {

// AES-256 of one block with no chaining (the /Perms entry of revision 6).
// key: 32 bytes. Returns 0 or kBadArgument.
OSTREL_API DResult PDF_AES256Block(const uint8_t* key, const uint8_t* in, uint8_t* out,
                                   int32_t encrypt);

// n bytes from the system's random source (getrandom): initialisation
// vectors, file keys and salts. Returns 0, or kRtIOError when the source
// fails.
OSTREL_API DResult PDF_RandomBytes(uint8_t* out, uint32_t n);

}  // extern "C"
