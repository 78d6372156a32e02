// AAC: the RC4 stream cipher of the standard security handler.
#pragma once

#include <cstdint>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

// One key stream: Init sets the key, and every Process call continues the
// stream where the previous one stopped, so data may be handled in pieces.
// The cipher state is wiped on destruction and on every Init. Copies carry
// the state as it stands and go on independently.
class OSTREL_API AAC {
 public:
  OSTREL_ALLOC_OPERATORS

  AAC();
  ~AAC();

  // key: 1 to 256 bytes (else kBadArgument and the cipher is unset).
  DResult Init(const uint8_t* key, uint32_t length);
  // out = in XOR the next `count` key-stream bytes. in may equal out (no
  // other overlap). Before a successful Init: kBadArgument, out untouched.
  DResult Process(const uint8_t* in, uint8_t* out, uint32_t count);

 private:
  void Wipe();

  // The cipher state, kept opaque so this header needs no crypto headers.
  alignas(8) uint8_t state_[264];
  bool ready_ = false;
};
