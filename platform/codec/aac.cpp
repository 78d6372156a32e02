/*
 * Runs RC4 through Nettle on a state held in the object's own bytes, and processes data only while
 * the flag set by a successful Init stands.
 */
#include "aac.h"

#include <nettle/arcfour.h>

#include <cstring>

namespace {

arcfour_ctx* Ctx(uint8_t* state) { return reinterpret_cast<arcfour_ctx*>(state); }

}  // namespace

AAC::AAC() {
  static_assert(sizeof(arcfour_ctx) <= sizeof(state_) && alignof(arcfour_ctx) <= 8,
                "RC4 state does not fit");
  std::memset(state_, 0, sizeof(state_));
}

AAC::~AAC() { Wipe(); }

void AAC::Wipe() {
  explicit_bzero(state_, sizeof(state_));
  ready_ = false;
}

DResult AAC::Init(const uint8_t* key, uint32_t length) {
  // Wiping comes before the checks, so a refused key also ends the earlier stream.
  Wipe();
  if (!key || length < ARCFOUR_MIN_KEY_SIZE || length > ARCFOUR_MAX_KEY_SIZE) {
    return ostrel_code::kBadArgument;
  }
  arcfour_set_key(Ctx(state_), length, key);
  ready_ = true;
  return 0;
}

DResult AAC::Process(const uint8_t* in, uint8_t* out, uint32_t count) {
  if (!ready_) return ostrel_code::kBadArgument;
  if (count == 0) return 0;
  if (!in || !out) return ostrel_code::kBadArgument;
  arcfour_crypt(Ctx(state_), count, out, in);
  return 0;
}
