/*
 * Encrypts and decrypts in CBC mode through Nettle, with a single-block function and a random
 * source beside it. Init stores a key schedule for one direction in raw bytes, and the recorded
 * key length and direction tell Process which Nettle type and routine fit them. Nettle updates iv_
 * in place, which lets the next call continue the chain. A key length of zero marks an unset
 * cipher.
 */
#include "aes_cipher.h"

#include <sys/random.h>

#include <nettle/aes.h>
#include <nettle/cbc.h>

#include <cerrno>
#include <cstring>

namespace {

aes128_ctx* Ctx128(uint8_t* s) { return reinterpret_cast<aes128_ctx*>(s); }
aes256_ctx* Ctx256(uint8_t* s) { return reinterpret_cast<aes256_ctx*>(s); }

}  // namespace

AESCipher::AESCipher() {
  static_assert(sizeof(aes256_ctx) <= sizeof(state_) && sizeof(aes128_ctx) <= sizeof(state_),
                "AES key schedule does not fit");
  std::memset(state_, 0, sizeof(state_));
  std::memset(iv_, 0, sizeof(iv_));
}

AESCipher::~AESCipher() { Wipe(); }

void AESCipher::Wipe() {
  explicit_bzero(state_, sizeof(state_));
  explicit_bzero(iv_, sizeof(iv_));
  keyLength_ = 0;
}

DResult AESCipher::Init(const uint8_t* key, uint32_t length, const uint8_t* iv, bool encrypt) {
  Wipe();
  if (!key || (length != 16 && length != 32)) return ostrel_code::kBadArgument;
  if (length == 16) {
    encrypt ? aes128_set_encrypt_key(Ctx128(state_), key)
            : aes128_set_decrypt_key(Ctx128(state_), key);
  } else {
    encrypt ? aes256_set_encrypt_key(Ctx256(state_), key)
            : aes256_set_decrypt_key(Ctx256(state_), key);
  }
  if (iv) std::memcpy(iv_, iv, kBlock);
  keyLength_ = length;
  encrypt_ = encrypt;
  return 0;
}

DResult AESCipher::Process(const uint8_t* in, uint8_t* out, uint32_t count) {
  if (keyLength_ == 0 || count % kBlock) return ostrel_code::kBadArgument;
  if (count == 0) return 0;
  if (!in || !out) return ostrel_code::kBadArgument;
  if (encrypt_) {
    if (keyLength_ == 16) {
      cbc_aes128_encrypt(Ctx128(state_), iv_, count, out, in);
    } else {
      cbc_aes256_encrypt(Ctx256(state_), iv_, count, out, in);
    }
  } else if (keyLength_ == 16) {
    // The generic CBC routine takes the block cipher as a pointer, so the typed AES function is
    // cast to Nettle's general signature.
    cbc_decrypt(Ctx128(state_), (nettle_cipher_func*)aes128_decrypt, kBlock, iv_, count, out, in);
  } else {
    cbc_decrypt(Ctx256(state_), (nettle_cipher_func*)aes256_decrypt, kBlock, iv_, count, out, in);
  }
  return 0;
}

extern "C" DResult PDF_AES256Block(const uint8_t* key, const uint8_t* in, uint8_t* out,
                                   int32_t encrypt) {
  if (!key || !in || !out) return ostrel_code::kBadArgument;
  aes256_ctx c;
  if (encrypt) {
    aes256_set_encrypt_key(&c, key);
    aes256_encrypt(&c, AESCipher::kBlock, out, in);
  } else {
    aes256_set_decrypt_key(&c, key);
    aes256_decrypt(&c, AESCipher::kBlock, out, in);
  }
  // The local key schedule would otherwise stay behind on the stack.
  explicit_bzero(&c, sizeof(c));
  return 0;
}

extern "C" DResult PDF_RandomBytes(uint8_t* out, uint32_t n) {
  if (!out && n) return ostrel_code::kBadArgument;
  while (n > 0) {
    // A call may deliver fewer bytes than asked for: if 300 are wanted and 256 arrive, the loop
    // goes on for 44. An interrupted call is repeated unchanged.
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ostrel_code::kRtIOError;
    }
    out += got;
    n -= (uint32_t)got;
  }
  return 0;
}
