/*
 * Derives and checks the keys of password-protected PDF files. For revisions 2 to 4, FileKey
 * hashes the padded password into the file key and UserEntry turns that key into /U, so a password
 * is checked by recomputing /U; an owner password first decrypts /O into the user password. For
 * revisions 5 and 6, salted hashes are compared with /U and /O, and a second hash unwraps a random
 * file key from /UE or /OE. Writers must make O before U in the older scheme, since U depends on
 * it, and U before O in the newer one. Calls share no state.
 */
#include "pdf_security.h"

#include "aes_cipher.h"
#include "mk_memory.h"

#include <nettle/arcfour.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <cstring>

namespace {

namespace code = ostrel_code;

// The 32 bytes that pad every password: part of the file format.
constexpr uint8_t kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};
// A padded password, /O and /U of revisions 2 to 4 all have this length.
constexpr uint32_t kEntryBytes = 32;
// Keys of revisions 2 to 4 are cut from an MD5 digest, so they cannot be longer than its 16 bytes.
constexpr uint32_t kMaxKeyBytes = MD5_DIGEST_SIZE;
// Extra MD5 and RC4 rounds of revisions 3 and 4.
constexpr int kKeyHashRounds = 50;
constexpr int kCipherRounds = 20;

// Bytes that held key material; wiped when they go out of scope.
template <size_t N>
struct Secret {
  uint8_t b[N];
  // A plain memset just before the buffer's life ends could be optimized away; explicit_bzero is
  // not.
  ~Secret() { explicit_bzero(b, N); }
};

struct Md5 {
  md5_ctx ctx;
  Md5() { md5_init(&ctx); }
  // The context buffers input that has not filled a block yet, which can include password or key
  // bytes.
  ~Md5() { explicit_bzero(&ctx, sizeof(ctx)); }
  void Add(const uint8_t* p, size_t n) {
    // The file ID may be null with length 0, so an empty piece never reaches md5_update.
    if (n) md5_update(&ctx, n, p);
  }
  void Digest(uint8_t* out) { md5_digest(&ctx, MD5_DIGEST_SIZE, out); }
};

// RC4 XORs the data with a key stream, so the same call both encrypts and decrypts.
void Rc4InPlace(const uint8_t* key, uint32_t keyLength, uint8_t* data, uint32_t n) {
  arcfour_ctx c;
  arcfour_set_key(&c, keyLength, key);
  arcfour_crypt(&c, n, data, data);
  explicit_bzero(&c, sizeof(c));
}

// RC4 under key, then under key XOR 1 .. 19 (or the reverse order).
void Rc4Rounds(const uint8_t* key, uint32_t n, uint8_t* data, uint32_t len, bool reverse) {
  Secret<kMaxKeyBytes> k;
  for (int r = 0; r < kCipherRounds; ++r) {
    // Forward runs 0 to 19, so the first pass uses the key itself; reverse runs 19 down to 0 and
    // takes the passes off again.
    uint8_t x = (uint8_t)(reverse ? kCipherRounds - 1 - r : r);
    for (uint32_t i = 0; i < n; ++i) k.b[i] = key[i] ^ x;
    Rc4InPlace(k.b, n, data, len);
  }
}

// Writes exactly 32 bytes. A longer password is cut, a null one counts as empty, and a 5-byte one
// is followed by the first 27 padding bytes.
void PadPassword(const uint8_t* pw, uint32_t len, uint8_t* out) {
  uint32_t n = pw ? (len < kEntryBytes ? len : kEntryBytes) : 0;
  if (n) std::memcpy(out, pw, n);
  std::memcpy(out + n, kPadding, kEntryBytes - n);
}

// Low byte first on any host, as the hash input and /Perms need it: a P of -4 becomes FC FF FF FF.
void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Borrows its pointers, so the caller's buffers must outlive it. OwnerKey reads just R and n,
// which is why PDF_ComputeOEntry can leave the rest null or zero.
struct Handler {
  const uint8_t* O;
  int32_t P;
  const uint8_t* id;
  uint32_t idLength;
  int32_t R;
  uint32_t n;  // key bytes
  bool encryptMetadata;
};

// The file key of a padded user password.
void FileKey(const Handler& h, const uint8_t* padded, uint8_t* key) {
  Secret<MD5_DIGEST_SIZE> d;
  {
    // The order of the pieces is part of the format; changing it gives another key. The inner
    // scope wipes this context before the extra rounds start.
    Md5 m;
    m.Add(padded, kEntryBytes);
    m.Add(h.O, kEntryBytes);
    uint8_t p[4];
    PutLE32(p, (uint32_t)h.P);
    m.Add(p, 4);
    m.Add(h.id, h.idLength);
    if (h.R >= 4 && !h.encryptMetadata) {
      static constexpr uint8_t kAllOnes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      m.Add(kAllOnes, 4);
    }
    m.Digest(d.b);
  }
  if (h.R >= 3) {
    for (int i = 0; i < kKeyHashRounds; ++i) {
      Md5 m;
      // Just the first n bytes go into each round, while OwnerKey feeds back all 16. With a 5-byte
      // key the two loops therefore hash different lengths.
      m.Add(d.b, h.n);
      m.Digest(d.b);
    }
  }
  std::memcpy(key, d.b, h.n);
}

// The /U that a file key gives; revisions 3 and 4 fill 16 bytes.
void UserEntry(const Handler& h, const uint8_t* key, uint8_t* u) {
  if (h.R == 2) {
    std::memcpy(u, kPadding, kEntryBytes);
    Rc4InPlace(key, h.n, u, kEntryBytes);
    return;
  }
  // Revisions 3 and 4 encrypt a digest of the padding and the file ID, so equal passwords give
  // different entries in files with different IDs.
  Md5 m;
  m.Add(kPadding, kEntryBytes);
  m.Add(h.id, h.idLength);
  m.Digest(u);
  Rc4Rounds(key, h.n, u, MD5_DIGEST_SIZE, false);
  // These 16 bytes are filler; IsUserPassword compares the first 16 alone at these revisions.
  std::memset(u + MD5_DIGEST_SIZE, 0, kEntryBytes - MD5_DIGEST_SIZE);
}

// The RC4 key that /O is made with, from a padded owner password.
void OwnerKey(const Handler& h, const uint8_t* padded, uint8_t* key) {
  Secret<MD5_DIGEST_SIZE> d;
  {
    Md5 m;
    m.Add(padded, kEntryBytes);
    m.Digest(d.b);
  }
  if (h.R >= 3) {
    for (int i = 0; i < kKeyHashRounds; ++i) {
      Md5 m;
      m.Add(d.b, MD5_DIGEST_SIZE);
      m.Digest(d.b);
    }
  }
  std::memcpy(key, d.b, h.n);
}

bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint8_t diff = 0;  // no early exit: the time taken says nothing
  for (uint32_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

// Whether a padded password is the user password; its file key if so.
bool IsUserPassword(const Handler& h, const uint8_t* padded, const uint8_t* U, uint8_t* key) {
  // On a mismatch key stays untouched. PDF_CheckPassword relies on this to keep the key of a
  // matching user password when the owner attempt fails.
  Secret<kMaxKeyBytes> k;
  Secret<kEntryBytes> u;
  FileKey(h, padded, k.b);
  UserEntry(h, k.b, u.b);
  if (!SameBytes(u.b, U, h.R == 2 ? kEntryBytes : MD5_DIGEST_SIZE)) return false;
  std::memcpy(key, k.b, h.n);
  return true;
}

}  // namespace

extern "C" int32_t PDF_CheckPassword(const uint8_t* password, uint32_t passwordLength,
                                     const uint8_t* O, uint32_t OLength, const uint8_t* U,
                                     uint32_t ULength, int32_t P, const uint8_t* fileID,
                                     uint32_t fileIDLength, int32_t R, uint8_t* key,
                                     uint32_t keyLength, int32_t reserved,
                                     int32_t EncryptMetadata) {
  (void)reserved;
  // Unusable arguments give 0, the same answer as a wrong password, and leave key unwritten.
  if (R < 2 || R > 4 || !O || !U || !key) return 0;
  if (keyLength == 0 || keyLength > kMaxKeyBytes) return 0;
  if (OLength < kEntryBytes || ULength < (R == 2 ? kEntryBytes : MD5_DIGEST_SIZE)) return 0;
  if (!fileID) fileIDLength = 0;
  Handler h{O, P, fileID, fileIDLength, R, keyLength, EncryptMetadata != 0};

  int32_t result = 0;
  Secret<kEntryBytes> padded;
  Secret<kMaxKeyBytes> k;
  PadPassword(password, passwordLength, padded.b);
  if (IsUserPassword(h, padded.b, U, k.b)) result |= kPDFPasswordUser;

  // An owner password unlocks /O, which holds the padded user password.
  Secret<kMaxKeyBytes> ok;
  Secret<kEntryBytes> user;
  OwnerKey(h, padded.b, ok.b);
  // The ciphers work in place, so /O is copied first and the caller's bytes stay as they are.
  std::memcpy(user.b, O, kEntryBytes);
  if (R == 2) {
    Rc4InPlace(ok.b, h.n, user.b, kEntryBytes);
  } else {
    Rc4Rounds(ok.b, h.n, user.b, kEntryBytes, true);
  }
  if (IsUserPassword(h, user.b, U, k.b)) result |= kPDFPasswordOwner;

  // k.b is set only if one of the two attempts matched; otherwise it holds no key and must not be
  // copied out.
  if (result) std::memcpy(key, k.b, keyLength);
  return result;
}

extern "C" DResult PDF_GenerateRC4Key(const uint8_t* fileKey, uint32_t fileKeyLength,
                                      uint32_t objectNumber, uint32_t generation, uint8_t* objKey,
                                      uint32_t* objKeyLength) {
  if (!fileKey || !objKey || !objKeyLength) return code::kBadArgument;
  if (fileKeyLength == 0 || fileKeyLength > kMaxKeyBytes) return code::kBadArgument;
  // Just the low 3 bytes of the object number and the low 2 of the generation count, low byte
  // first: object 258, generation 1 gives 02 01 00 01 00.
  uint8_t tail[5] = {(uint8_t)objectNumber, (uint8_t)(objectNumber >> 8),
                     (uint8_t)(objectNumber >> 16), (uint8_t)generation,
                     (uint8_t)(generation >> 8)};
  Secret<MD5_DIGEST_SIZE> d;
  {
    Md5 m;
    m.Add(fileKey, fileKeyLength);
    m.Add(tail, sizeof(tail));
    m.Digest(d.b);
  }
  // The object key is 5 bytes longer than the file key, up to 16: 5 gives 10, and 11 or more gives
  // 16. objKey needs room for that many.
  uint32_t n = fileKeyLength + 5 < kMaxKeyBytes ? fileKeyLength + 5 : kMaxKeyBytes;
  std::memcpy(objKey, d.b, n);
  *objKeyLength = n;
  return 0;
}

namespace {

// Stricter than PDF_CheckPassword, which takes key lengths from 1 to 16 at each revision: writing
// needs exactly 5 bytes for revision 2 and 5 to 16 for 3 and 4.
DResult CheckWriterArgs(int32_t R, uint32_t keyLength) {
  if (R < 2 || R > 4) return code::kNotSupported;
  if (R == 2 ? keyLength != 5 : keyLength < 5 || keyLength > kMaxKeyBytes) {
    return code::kBadArgument;
  }
  return 0;
}

}  // namespace

extern "C" DResult PDF_ComputeOEntry(const uint8_t* ownerPassword, uint32_t ownerLength,
                                     const uint8_t* userPassword, uint32_t userLength, int32_t R,
                                     uint32_t keyLength, uint8_t* O) {
  if (!O) return code::kBadArgument;
  DResult r = CheckWriterArgs(R, keyLength);
  if (r < 0) return r;
  // Without an owner password the user password takes its place, so /O can still be made.
  if (!ownerPassword || ownerLength == 0) {
    ownerPassword = userPassword;
    ownerLength = userLength;
  }
  Handler h{nullptr, 0, nullptr, 0, R, keyLength, true};
  Secret<kEntryBytes> padded;
  Secret<kMaxKeyBytes> ok;
  PadPassword(ownerPassword, ownerLength, padded.b);
  OwnerKey(h, padded.b, ok.b);
  // O doubles as the work buffer: the padded user password is written there and encrypted in
  // place. PDF_CheckPassword undoes this to get the user password back.
  PadPassword(userPassword, userLength, O);
  if (R == 2) {
    Rc4InPlace(ok.b, keyLength, O, kEntryBytes);
  } else {
    Rc4Rounds(ok.b, keyLength, O, kEntryBytes, false);
  }
  return 0;
}

extern "C" DResult PDF_ComputeUEntry(const uint8_t* userPassword, uint32_t userLength,
                                     const uint8_t* O, uint32_t OLength, int32_t P,
                                     const uint8_t* fileID, uint32_t fileIDLength, int32_t R,
                                     uint32_t keyLength, int32_t EncryptMetadata, uint8_t* U,
                                     uint8_t* fileKey) {
  // O must already be the final entry, made with the same R and keyLength, because FileKey hashes
  // its 32 bytes. fileKey is optional and receives keyLength bytes.
  if (!O || !U || OLength < kEntryBytes) return code::kBadArgument;
  DResult r = CheckWriterArgs(R, keyLength);
  if (r < 0) return r;
  if (!fileID) fileIDLength = 0;
  Handler h{O, P, fileID, fileIDLength, R, keyLength, EncryptMetadata != 0};
  Secret<kEntryBytes> padded;
  Secret<kMaxKeyBytes> k;
  PadPassword(userPassword, userLength, padded.b);
  FileKey(h, padded.b, k.b);
  UserEntry(h, k.b, U);
  if (fileKey) std::memcpy(fileKey, k.b, keyLength);
  return 0;
}

extern "C" DResult PDF_GenerateAESKey(const uint8_t* fileKey, uint32_t fileKeyLength,
                                      uint32_t objectNumber, uint32_t generation, uint8_t* objKey,
                                      uint32_t* objKeyLength) {
  if (!fileKey || !objKey || !objKeyLength) return code::kBadArgument;
  if (fileKeyLength == 0 || fileKeyLength > kMaxKeyBytes) return code::kBadArgument;
  // The same five bytes as for RC4 plus four fixed letters, so one object gets different keys for
  // the two ciphers.
  uint8_t tail[9] = {(uint8_t)objectNumber,
                     (uint8_t)(objectNumber >> 8),
                     (uint8_t)(objectNumber >> 16),
                     (uint8_t)generation,
                     (uint8_t)(generation >> 8),
                     's',
                     'A',
                     'l',
                     'T'};
  Md5 m;
  m.Add(fileKey, fileKeyLength);
  m.Add(tail, sizeof(tail));
  // Writes all 16 bytes whatever the file key's length, since AES-128 needs a full key; a 5-byte
  // file key gives just 10 bytes in the RC4 variant.
  m.Digest(objKey);
  *objKeyLength = MD5_DIGEST_SIZE;
  return 0;
}

namespace {

// The three parts start at offsets 0, 32 and 40, which is where the + 32 and + 40 on U and O below
// come from.
constexpr uint32_t kAES256EntryBytes = 48;  // hash, validation salt, key salt
constexpr uint32_t kAES256KeyBytes = 32;
constexpr uint32_t kSaltBytes = 8;
constexpr uint32_t kMaxAES256Password = 127;
// Revision 6 hashes at least 64 rounds, then until the last byte says stop.
constexpr uint32_t kMinHashRounds = 64;

// The revision 5/6 hash of password, an 8-byte salt and (for the owner)
// the 48 bytes of U. Revision 5 is one SHA-256; revision 6 iterates
// AES-128-CBC and SHA-256/384/512. False when memory runs out.
bool HashAES256(const uint8_t* pw, uint32_t pwLen, const uint8_t* salt, const uint8_t* udata,
                uint32_t udataLen, int32_t R, uint8_t out[32]) {
  // Sized for SHA-512, the longest hash a round can choose; kLen says how many of the bytes are
  // valid now.
  Secret<64> k;
  uint32_t kLen = 32;
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, pwLen, pw);
  sha256_update(&sha, kSaltBytes, salt);
  if (udataLen) sha256_update(&sha, udataLen, udata);
  sha256_digest(&sha, 32, k.b);
  if (R == 6) {
    // One round's input: 64 copies of password + K + udata (at most
    // 127 + 64 + 48 bytes each).
    const size_t unit = (size_t)(pwLen + 64 + udataLen) * 64;
    // Both buffers are sized for a 64-byte K, so they serve each round although K changes between
    // 32, 48 and 64 bytes.
    uint8_t* k1 = (uint8_t*)MKallocI(unit, 255);
    uint8_t* e = (uint8_t*)MKallocI(unit, 255);
    if (!k1 || !e) {
      if (k1) MKfree(k1);
      if (e) MKfree(e);
      return false;
    }
    for (uint32_t round = 0;; ++round) {
      // A 5-byte password, 32-byte K and no udata give 37 bytes per copy and 2368 in all, which is
      // 148 whole AES blocks, so CBC needs no padding.
      uint32_t len = pwLen + kLen + udataLen;
      for (uint32_t c = 0; c < 64; ++c) {
        uint8_t* q = k1 + (size_t)c * len;
        std::memcpy(q, pw, pwLen);
        std::memcpy(q + pwLen, k.b, kLen);
        if (udataLen) std::memcpy(q + pwLen + kLen, udata, udataLen);
      }
      const size_t total = (size_t)len * 64;  // a multiple of 16: 64 * len
      aes128_ctx aes;
      aes128_set_encrypt_key(&aes, k.b);
      uint8_t iv[16];
      // The cipher key is the first half of K's first 32 bytes and the vector the second. CBC
      // updates the vector as it runs, hence the copy.
      std::memcpy(iv, k.b + 16, 16);
      cbc_aes128_encrypt(&aes, iv, total, e, k1);
      explicit_bzero(&aes, sizeof(aes));
      uint32_t mod = 0;
      // The format takes the first 16 bytes as one big-endian number modulo 3. As 256 leaves 1
      // when divided by 3, the sum of the bytes has the same remainder.
      for (int i = 0; i < 16; ++i) mod += e[i];
      mod %= 3;
      if (mod == 0) {
        sha256_ctx h;
        sha256_init(&h);
        sha256_update(&h, total, e);
        sha256_digest(&h, 32, k.b);
        kLen = 32;
      } else if (mod == 1) {
        sha384_ctx h;
        sha384_init(&h);
        sha384_update(&h, total, e);
        sha384_digest(&h, 48, k.b);
        kLen = 48;
      } else {
        sha512_ctx h;
        sha512_init(&h);
        sha512_update(&h, total, e);
        sha512_digest(&h, 64, k.b);
        kLen = 64;
      }
      // After 64 rounds a last byte of at most 32 stops the loop, and each further round raises
      // that limit by one. A byte is at most 255, so the loop ends by round 287.
      if (round + 1 >= kMinHashRounds && e[total - 1] <= round + 1 - 32) break;
    }
    // Both buffers held material derived from the password, so they are wiped in full before being
    // freed.
    explicit_bzero(k1, unit);
    explicit_bzero(e, unit);
    MKfree(k1);
    MKfree(e);
  }
  std::memcpy(out, k.b, 32);
  return true;
}

struct PasswordBytes {
  const uint8_t* p;
  uint32_t n;
};

// Passwords of revisions 5 and 6 count up to 127 bytes.
PasswordBytes Clip(const uint8_t* password, uint32_t length) {
  // Gives a null password a valid address, so memcpy and the hash functions get no null pointer
  // even for zero bytes.
  static const uint8_t kEmpty = 0;
  if (!password) return {&kEmpty, 0};
  return {password, length > kMaxAES256Password ? kMaxAES256Password : length};
}

// Verdict bits for the password; the two hashes are always both computed.
int32_t VerdictAES256(PasswordBytes pw, const uint8_t* O, const uint8_t* U, int32_t R) {
  int32_t verdict = 0;
  Secret<32> h;
  // The user hash covers password and salt alone, while the owner hash below adds all 48 bytes of
  // U, which ties /O to this /U. Running out of memory counts as no match.
  if (HashAES256(pw.p, pw.n, U + 32, nullptr, 0, R, h.b) && SameBytes(h.b, U, 32)) {
    verdict |= kPDFPasswordUser;
  }
  if (HashAES256(pw.p, pw.n, O + 32, U, kAES256EntryBytes, R, h.b) && SameBytes(h.b, O, 32)) {
    verdict |= kPDFPasswordOwner;
  }
  return verdict;
}

// Fills one 16-byte block: P, four 0xFF bytes, T or F for the metadata flag, the marker "adb" and
// four random bytes. PDF_GetFileKeyAES256 checks P, the flag and the marker.
void PutPerms(int32_t P, int32_t encryptMetadata, const uint8_t* random4, uint8_t* perms) {
  PutLE32(perms, (uint32_t)P);
  std::memset(perms + 4, 0xFF, 4);
  perms[8] = encryptMetadata ? 'T' : 'F';
  perms[9] = 'a';
  perms[10] = 'd';
  perms[11] = 'b';
  std::memcpy(perms + 12, random4, 4);
}

// The key that wraps the file key in /UE or /OE: CBC with a zero vector
// over the 32 bytes.
bool WrapKey(PasswordBytes pw, const uint8_t* keySalt, const uint8_t* udata, uint32_t udataLen,
             int32_t R, const uint8_t* in, uint8_t* out, bool encrypt) {
  Secret<32> k;
  if (!HashAES256(pw.p, pw.n, keySalt, udata, udataLen, R, k.b)) return false;
  aes256_ctx c;
  uint8_t iv[16] = {};
  if (encrypt) {
    aes256_set_encrypt_key(&c, k.b);
    cbc_aes256_encrypt(&c, iv, kAES256KeyBytes, out, in);
  } else {
    aes256_set_decrypt_key(&c, k.b);
    // The generic CBC routine takes an untyped cipher function, hence the cast. Two whole blocks
    // go in and out, without padding.
    cbc_decrypt(&c, (nettle_cipher_func*)aes256_decrypt, 16, iv, kAES256KeyBytes, out, in);
  }
  explicit_bzero(&c, sizeof(c));
  return true;
}

}  // namespace

extern "C" int32_t PDF_CheckPasswordAES256(const uint8_t* password, uint32_t passwordLength,
                                           const uint8_t* O, uint32_t OLength, const uint8_t* U,
                                           uint32_t ULength, int32_t R) {
  if ((R != 5 && R != 6) || !O || !U || OLength < kAES256EntryBytes ||
      ULength < kAES256EntryBytes) {
    return 0;
  }
  return VerdictAES256(Clip(password, passwordLength), O, U, R);
}

extern "C" int32_t PDF_GetFileKeyAES256(const uint8_t* password, uint32_t passwordLength,
                                        const uint8_t* O, uint32_t OLength, const uint8_t* U,
                                        uint32_t ULength, const uint8_t* OE, uint32_t OELength,
                                        const uint8_t* UE, uint32_t UELength, const uint8_t* Perms,
                                        uint32_t PermsLength, int32_t P, int32_t EncryptMetadata,
                                        int32_t R, uint8_t* key) {
  if ((R != 5 && R != 6) || !O || !U || !key || OLength < kAES256EntryBytes ||
      ULength < kAES256EntryBytes) {
    return 0;
  }
  PasswordBytes pw = Clip(password, passwordLength);
  int32_t verdict = VerdictAES256(pw, O, U, R);
  if (verdict == 0) return 0;
  Secret<kAES256KeyBytes> k;
  // The user entry unwraps without U; the owner entry hashes U in.
  bool user = verdict & kPDFPasswordUser;
  // A password that is both user and owner goes through the user entry.
  const uint8_t* wrapped = user ? UE : OE;
  uint32_t wrappedLength = user ? UELength : OELength;
  // A missing or short wrapped key gives 0 even though the password matched, because there is no
  // file key to return.
  if (!wrapped || wrappedLength < kAES256KeyBytes) return 0;
  bool ok = user ? WrapKey(pw, U + 40, nullptr, 0, R, wrapped, k.b, false)
                 : WrapKey(pw, O + 40, U, kAES256EntryBytes, R, wrapped, k.b, false);
  if (!ok) return 0;
  // A missing, short or differing /Perms just adds a bit to the verdict; the file key is still
  // returned, and the caller decides what the mismatch means.
  bool permsMatch = false;
  if (Perms && PermsLength >= 16) {
    Secret<16> plain;
    PDF_AES256Block(k.b, Perms, plain.b, 0);
    uint8_t p4[4];
    PutLE32(p4, (uint32_t)P);
    permsMatch = plain.b[9] == 'a' && plain.b[10] == 'd' && plain.b[11] == 'b' &&
                 std::memcmp(plain.b, p4, 4) == 0 && (plain.b[8] == 'T') == (EncryptMetadata != 0);
  }
  if (!permsMatch) verdict |= kPDFPermsMismatch;
  std::memcpy(key, k.b, kAES256KeyBytes);
  return verdict;
}

extern "C" DResult PDF_ComputeAES256Entries(const uint8_t* userPassword, uint32_t userLength,
                                            const uint8_t* ownerPassword, uint32_t ownerLength,
                                            int32_t P, int32_t EncryptMetadata, uint8_t* fileKey,
                                            uint8_t* U, uint8_t* UE, uint8_t* O, uint8_t* OE,
                                            uint8_t* Perms) {
  // U and O receive 48 bytes each, UE, OE and fileKey 32 and Perms 16. After a failure some
  // entries may be partly written, but fileKey is filled only on success.
  if (!fileKey || !U || !UE || !O || !OE || !Perms) return code::kBadArgument;
  if (!ownerPassword || ownerLength == 0) {
    ownerPassword = userPassword;
    ownerLength = userLength;
  }
  constexpr int32_t R = 6;
  PasswordBytes user = Clip(userPassword, userLength);
  PasswordBytes owner = Clip(ownerPassword, ownerLength);
  // Key, two salts for each entry, and the free bytes of /Perms.
  Secret<kAES256KeyBytes + 4 * kSaltBytes + 4> rnd;
  if (DResult r = PDF_RandomBytes(rnd.b, sizeof(rnd.b)); r < 0) return r;
  const uint8_t* salts = rnd.b + kAES256KeyBytes;
  // The salts must be in place before hashing, which reads them from U and O. In rnd the key takes
  // bytes 0 to 31, the salts of U 32 to 47, those of O 48 to 63 and the /Perms filler 64 to 67.
  std::memcpy(U + 32, salts, 2 * kSaltBytes);
  std::memcpy(O + 32, salts + 2 * kSaltBytes, 2 * kSaltBytes);
  // The order matters: the owner's hash and wrapping key read all 48 bytes of U, so U must be
  // complete first. The same file key is wrapped twice, once for each password.
  if (!HashAES256(user.p, user.n, U + 32, nullptr, 0, R, U) ||
      !WrapKey(user, U + 40, nullptr, 0, R, rnd.b, UE, true) ||
      !HashAES256(owner.p, owner.n, O + 32, U, kAES256EntryBytes, R, O) ||
      !WrapKey(owner, O + 40, U, kAES256EntryBytes, R, rnd.b, OE, true)) {
    return code::kOutOfMemory;
  }
  Secret<16> perms;
  PutPerms(P, EncryptMetadata, salts + 4 * kSaltBytes, perms.b);
  PDF_AES256Block(rnd.b, perms.b, Perms, 1);
  std::memcpy(fileKey, rnd.b, kAES256KeyBytes);
  return 0;
}
