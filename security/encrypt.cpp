/*
 * Turns a password and the values of a PDF encryption dictionary into a file key, derives each
 * object's key from it, and ciphers strings and streams with that. CheckPassword fills fileKey and
 * calls Init, which picks strMethod and stmMethod by looking StrF and StmF up in CF.
 * GenerateObjKey then replaces objKey, and the string and stream calls read objKey together with
 * the method chosen for their kind of data. A writer enters through SetUpAES, which builds the
 * dictionary values and ends in the same CheckPassword. Key buffers have one fixed size, which
 * copying and wiping rely on.
 */
#include "security/encrypt.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/codec/aac.h"
#include "platform/codec/aes_cipher.h"
#include "platform/codec/pdf_security.h"
#include "security/security_limits.h"

namespace {

bool IsName(const DPDFString& s, const char* text) { return s.IsEqual(text, -1); }

// A crypt filter's /CFM: a name, or a string holding the same bytes.
const DPDFString* CryptMethodName(const DPDFVariant* filter) {
  // A missing filter, dictionary or CFM ends as null, which ResolveCryptFilter reports as
  // emUnknown.
  const DPDFDictionary* d = filter ? filter->GetDict() : nullptr;
  const DPDFVariant* cfm = d ? d->Get("CFM") : nullptr;
  if (!cfm) return nullptr;
  if (DPDFString* n = cfm->GetName()) return n;
  return cfm->GetString();
}

// The method of the crypt filter `name` of CF, or emUnknown.
pdfEncryptMethod ResolveCryptFilter(const DPDFDictionary& cf, const DPDFString& name) {
  const DPDFString* cfm = CryptMethodName(cf.Get(name));
  if (!cfm) return emUnknown;
  // A CFM that is present but empty counts as None, so the data passes unciphered; a missing CFM
  // is emUnknown and makes Init fail.
  if (cfm->length == 0 || IsName(*cfm, "None")) return emNone;
  if (IsName(*cfm, "V2")) return emRC4;
  if (IsName(*cfm, "AESV2")) return emAESV2;
  if (IsName(*cfm, "AESV3")) return emAESV3;
  return emUnknown;
}

DResult CopyString(DPDFString& dst, const DPDFString& src) {
  if (DResult r = dst.Set(src); r < 0) return r;
  // Assigned after Set, so the source's flags stand whatever Set did to them.
  dst.flags = src.flags;
  return 0;
}

constexpr uint32_t kKeyBufferBytes = ostrel_limit::kKeyBufferBytes;
constexpr uint32_t kBlock = ostrel_limit::kAESBlockBytes;
constexpr uint32_t kAES256KeyBytes = 32;
static_assert(kKeyBufferBytes >= kAES256KeyBytes &&
                  kKeyBufferBytes >= ostrel_limit::kMaxFileKeyBytes,
              "FreeKey wipes one buffer size");

// A key buffer of `size` bytes holding a copy of the first n bytes.
uint8_t* CopyKey(const uint8_t* key, uint32_t n, uint32_t size) {
  auto* p = (uint8_t*)MKallocI(size, 255);
  if (!p) return nullptr;
  // Bytes past n stay zero, and a null key gives a zeroed buffer, which is how callers get one for
  // a derivation to fill. Since n is clipped to size, a caller must clip the length it stores in
  // the same way.
  std::memset(p, 0, size);
  if (key && n) std::memcpy(p, key, n < size ? n : size);
  return p;
}

}  // namespace

// R = -1 makes CanCheckPassword refuse the handler until its fields are filled. Length 40 gives a
// 5-byte file key.
Encrypt::Encrypt()
    : V(0),
      Length(40),
      R(-1),
      P(0),
      EncryptMetadata(1),
      fileKey(nullptr),
      fileKeyLength(0),
      passwordOK(0),
      strMethod(emRC4),
      stmMethod(emRC4),
      objKey(nullptr),
      objKeyLength(0),
      aesEnabled(0) {}

// Delegating first makes both key pointers null; the assignment runs CleanUp on this object, which
// would otherwise free indeterminate pointers.
Encrypt::Encrypt(const Encrypt& other) : Encrypt() { *this = other; }

Encrypt& Encrypt::operator=(const Encrypt& other) {
  // CopyTo returns 0 for a self copy, so without this test the code below would overwrite the only
  // pointer to the existing objKey.
  if (&other == this) return *this;
  // On failure CopyTo leaves this handler cleaned up: no key, no password.
  if (other.CopyTo(*this) < 0) return *this;
  // CopyTo leaves the object key out, so it is copied here. If the allocation fails, objKey is
  // null with length 0, which StdCrypt and EncryptStreamAES refuse.
  if (other.objKey) {
    objKey = CopyKey(other.objKey, other.objKeyLength, kKeyBufferBytes);
    uint32_t n = other.objKeyLength < kKeyBufferBytes ? other.objKeyLength : kKeyBufferBytes;
    objKeyLength = objKey ? n : 0;
  }
  return *this;
}

Encrypt::~Encrypt() { CleanUp(); }

// The key must come from a kKeyBufferBytes allocation, because the wipe ignores length.
// explicit_bzero is used since a plain memset just before a free may be optimised away. Pointer
// and length are reset together, so a second call does nothing more.
void Encrypt::FreeKey(uint8_t*& key, uint32_t& length) {
  if (key) {
    // Both key buffers have the same fixed size, so all of it is wiped.
    explicit_bzero(key, kKeyBufferBytes);
    MKfree(key);
  }
  key = nullptr;
  length = 0;
}

// Callers that set EncryptMetadata, CF or the methods must do so after this call, as SetUpAES and
// CopyFields do.
void Encrypt::CleanUp() {
  CF.ClearAll();
  FreeKey(fileKey, fileKeyLength);
  FreeKey(objKey, objKeyLength);
  passwordOK = 0;
  EncryptMetadata = 1;
  strMethod = emRC4;
  stmMethod = emRC4;
}

// Overwrites dst.fileKey without freeing it, so dst must have been through CleanUp first, as
// CopyTo arranges.
DResult Encrypt::CopyFields(const Encrypt& src, Encrypt& dst) {
  // Each pair is destination, then source. The first one names std::pair, which fixes the element
  // type for the braces that follow. A new string member needs an entry here or copies will lose
  // it.
  for (auto [to, from] : {std::pair{&dst.Filter, &src.Filter},
                          {&dst.SubFilter, &src.SubFilter},
                          {&dst.StmF, &src.StmF},
                          {&dst.StrF, &src.StrF},
                          {&dst.O, &src.O},
                          {&dst.U, &src.U},
                          {&dst.fileID, &src.fileID},
                          {&dst.OE, &src.OE},
                          {&dst.UE, &src.UE},
                          {&dst.Perms, &src.Perms},
                          {&dst.EFF, &src.EFF}}) {
    if (DResult r = CopyString(*to, *from); r < 0) return r;
  }
  dst.V = src.V;
  dst.Length = src.Length;
  dst.R = src.R;
  dst.P = src.P;
  dst.EncryptMetadata = src.EncryptMetadata;
  dst.strMethod = src.strMethod;
  dst.stmMethod = src.stmMethod;
  dst.aesEnabled = src.aesEnabled;
  dst.CF.ClearAll();
  if (DResult r = dst.CF.AppendFrom(&src.CF); r < 0) return r;
  if (src.fileKey) {
    dst.fileKey = CopyKey(src.fileKey, src.fileKeyLength, kKeyBufferBytes);
    if (!dst.fileKey) return ostrel_code::kOutOfMemory;
    dst.fileKeyLength = src.fileKeyLength < kKeyBufferBytes ? src.fileKeyLength : kKeyBufferBytes;
  }
  // Last, so that a failed copy never leaves an accepted password behind.
  dst.passwordOK = src.passwordOK;
  return 0;
}

// After a failure the strings copied so far stay in target; what CleanUp resets is the keys, CF,
// the password state and the methods.
DResult Encrypt::CopyTo(Encrypt& target) const {
  if (&target == this) return 0;
  target.CleanUp();
  DResult r = CopyFields(*this, target);
  if (r < 0) target.CleanUp();
  return r;
}

DResult Encrypt::CanCheckPassword() const {
  // A file without /ID makes its key from an empty identifier, as every
  // reader does; refusing it would lock the file.
  if (R < 1 || O.length == 0 || U.length == 0) {
    return ostrel_code::kWrongPassword;
  }
  if (Filter.length == 0 || IsName(Filter, "Standard")) return 0;
  return ostrel_code::kUnknownCryptFilter;
}

// Length is in bits and rounds down: 40 gives 5 bytes, 128 gives 16, and zero or a negative value
// gives 0, which CheckPassword refuses. The filters are resolved from CF here because
// CheckPassword needs the size before it calls Init.
uint32_t Encrypt::FileKeyBytes() const {
  // AES-128 needs a 16-byte key whatever /Length says.
  if (V >= 4 && (FilterMethod(StmF) == emAESV2 || FilterMethod(StrF) == emAESV2)) return 16;
  return Length > 0 ? (uint32_t)Length / 8 : 0;
}

// Acceptance is cleared first, so a refused attempt also revokes an earlier accepted one.
// Revisions 5 and 6 unwrap a 32-byte key; the others derive one of FileKeyBytes() bytes.
DResult Encrypt::CheckPassword(const uint8_t* password, uint32_t length) {
  passwordOK = 0;
  // Both refusals of CanCheckPassword become kBadArgument, so a caller who needs to tell them
  // apart must call it directly.
  if (CanCheckPassword() < 0) return ostrel_code::kBadArgument;
  if (R == 5 || R == 6) {
    int32_t verdict = 0;
    // Dropped before either branch: without aesEnabled the handler ends up accepted but with no
    // file key, and a key from an earlier attempt must not remain.
    FreeKey(fileKey, fileKeyLength);
    if (!aesEnabled) {
      // The password is checked so the file opens; no key is made, since
      // AES data is then not decrypted.
      verdict = PDF_CheckPasswordAES256(password, length, O.data, O.length, U.data, U.length, R);
    } else {
      fileKey = CopyKey(nullptr, 0, kKeyBufferBytes);
      if (!fileKey) return ostrel_code::kOutOfMemory;
      verdict = PDF_GetFileKeyAES256(password, length, O.data, O.length, U.data, U.length, OE.data,
                                     OE.length, UE.data, UE.length, Perms.data, Perms.length, P,
                                     EncryptMetadata, R, fileKey);
      if (verdict == 0) {
        FreeKey(fileKey, fileKeyLength);
      } else {
        // GenerateObjKey recognises this length and then uses the file key directly for AES.
        fileKeyLength = kAES256KeyBytes;
      }
    }
    if (verdict == 0) return ostrel_code::kWrongPassword;
    passwordOK = 1;
    // The password's verdict is returned even when Init cannot resolve a crypt filter.
    Init();
    return verdict;
  }
  // Length comes from the file: a key the derivation cannot make is a
  // password that cannot match, and must not size an allocation.
  uint32_t n = FileKeyBytes();
  if (n == 0 || n > ostrel_limit::kMaxFileKeyBytes) return ostrel_code::kWrongPassword;
  // A buffer from an earlier attempt is reused whatever its old key length, since its allocated
  // size does not depend on n.
  if (!fileKey) {
    fileKey = CopyKey(nullptr, 0, kKeyBufferBytes);
    if (!fileKey) return ostrel_code::kOutOfMemory;
  }
  fileKeyLength = n;
  int32_t verdict =
      PDF_CheckPassword(password, length, O.data, O.length, U.data, U.length, P, fileID.data,
                        fileID.length, R, fileKey, n, 0, EncryptMetadata);
  // The buffer is kept for the next attempt. GenerateObjKey tests passwordOK as well as fileKey,
  // so its contents are not used after a refusal.
  if (verdict == 0) return ostrel_code::kWrongPassword;
  passwordOK = 1;
  Init();
  return verdict;
}

// Identity is a predefined name that needs no entry in CF, so it is tested before the lookup.
pdfEncryptMethod Encrypt::FilterMethod(const DPDFString& name) const {
  if (IsName(name, "Identity")) return emNone;
  return ResolveCryptFilter(CF, name);
}

DResult Encrypt::Init() {
  if (StrF.length) {
    if (IsName(StrF, "Identity")) {
      strMethod = emNone;
    } else {
      strMethod = ResolveCryptFilter(CF, StrF);
      if (strMethod == emUnknown) return ostrel_code::kUnknownCryptFilter;
    }
  } else if (V >= 4) {
    // From V 4 on, an absent StrF means Identity, so strings are left as they are.
    strMethod = emNone;
  } else {
    stmMethod = emRC4;
    return 0;
  }
  // Below V 4 StmF is not consulted: V 2 gives RC4 for streams even if a filter name is present.
  if (V < 4) {
    stmMethod = emRC4;
  } else if (StmF.length == 0 || IsName(StmF, "Identity")) {
    stmMethod = emNone;
  } else {
    stmMethod = ResolveCryptFilter(CF, StmF);
    if (stmMethod == emUnknown) return ostrel_code::kUnknownCryptFilter;
  }
  return 0;
}

namespace {

DResult SetText(DPDFString& s, const char* text) {
  return s.Set((const unsigned char*)text, (uint32_t)std::strlen(text));
}

// CF << /StdCF << /AuthEvent /DocOpen /CFM method /Length keyBytes >> >>.
DResult MakeStdCF(DPDFDictionary& cf, const char* method, int64_t keyBytes) {
  DPDFDictionary filter(nullptr);
  DPDFString text;
  DPDFVariant v;
  DResult r = SetText(text, "DocOpen");
  v.SetName(&text);
  if (r >= 0) r = filter.Set("AuthEvent", &v);
  if (r >= 0) r = SetText(text, method);
  v.SetName(&text);
  if (r >= 0) r = filter.Set("CFM", &v);
  // The filter's Length is in bytes (16 or 32), while the handler's own Length field is in bits
  // (128 or 256).
  v.SetValue(keyBytes);
  if (r >= 0) r = filter.Set("Length", &v);
  v.SetValue(&filter);
  if (r >= 0) r = cf.Set("StdCF", &v);
  return r;
}

}  // namespace

// Arguments are checked before anything changes. A later failure leaves the fields partly filled
// but no password accepted, because CleanUp has run and only CheckPassword can accept one.
DResult Encrypt::SetUpAES(uint32_t keyBits, const uint8_t* user, uint32_t userLength,
                          const uint8_t* owner, uint32_t ownerLength, int32_t permissions,
                          int32_t encryptMetadata, const uint8_t fileIdentifier[16]) {
  if ((keyBits != 128 && keyBits != 256) || !fileIdentifier) return ostrel_code::kBadArgument;
  if (!user) userLength = 0;
  // With both passwords absent, owner may be null here, with length 0.
  if (!owner || ownerLength == 0) {
    owner = user;
    ownerLength = userLength;
  }
  CleanUp();
  // Must be set before CheckPassword below; otherwise the 256-bit case would check the password
  // without making a file key.
  aesEnabled = 1;
  P = permissions;
  EncryptMetadata = encryptMetadata ? 1 : 0;
  const bool aes128 = keyBits == 128;
  V = aes128 ? 4 : 5;
  R = aes128 ? 4 : 6;
  Length = (int32_t)keyBits;
  DResult r = SetText(Filter, "Standard");
  if (r >= 0) r = SubFilter.Set(nullptr, 0);
  if (r >= 0) r = SetText(StmF, "StdCF");
  if (r >= 0) r = SetText(StrF, "StdCF");
  if (r >= 0) r = EFF.Set(nullptr, 0);
  if (r >= 0) r = fileID.Set(fileIdentifier, 16);
  if (r >= 0) r = MakeStdCF(CF, aes128 ? "AESV2" : "AESV3", aes128 ? 16 : 32);
  if (r < 0) return r;
  if (aes128) {
    uint8_t o[32], u[32];
    // O comes first because U is computed from it. The key size of 16 matches what FileKeyBytes
    // returns for AESV2, so CheckPassword derives the same key.
    r = PDF_ComputeOEntry(owner, ownerLength, user, userLength, R, 16, o);
    if (r >= 0) {
      r = PDF_ComputeUEntry(user, userLength, o, 32, P, fileIdentifier, 16, R, 16, EncryptMetadata,
                            u, nullptr);
    }
    if (r >= 0) r = O.Set(o, 32);
    if (r >= 0) r = U.Set(u, 32);
    // Empties values that an earlier 256-bit setup may have left in this handler.
    for (DPDFString* s : {&OE, &UE, &Perms}) {
      if (r >= 0) r = s->Set(nullptr, 0);
    }
  } else {
    uint8_t key[32], o[48], u[48], oe[32], ue[32], perms[16];
    r = PDF_ComputeAES256Entries(user, userLength, owner, ownerLength, P, EncryptMetadata, key, u,
                                 ue, o, oe, perms);
    // The key is found again from the password below.
    explicit_bzero(key, sizeof key);
    if (r >= 0) r = O.Set(o, 48);
    if (r >= 0) r = U.Set(u, 48);
    if (r >= 0) r = OE.Set(oe, 32);
    if (r >= 0) r = UE.Set(ue, 32);
    if (r >= 0) r = Perms.Set(perms, 16);
  }
  if (r < 0) return r;
  // Finds the file key from the entries just stored and chooses the methods through Init. The
  // positive verdict, such as 3 when both passwords are the same, is reduced to 0.
  r = CheckPassword(user, userLength);
  return r < 0 ? r : 0;
}

// The previous object's key goes first, so neither a failure nor a method without a key can leave
// it in use for this object. Methods that need no key return 0 with objKey null.
DResult Encrypt::GenerateObjKey(uint32_t number, uint32_t generation, pdfEncryptMethod method) {
  FreeKey(objKey, objKeyLength);
  const bool aes = IsAESMethod(method) && aesEnabled;
  if (method != emRC4 && !aes) return 0;
  if (!passwordOK || !fileKey) return ostrel_code::kNoPasswordSet;
  objKey = CopyKey(nullptr, 0, kKeyBufferBytes);
  if (!objKey) return ostrel_code::kOutOfMemory;
  uint32_t n = 0;
  DResult r = 0;
  // The file key's length decides, not the method: AES with a 16-byte file key goes on to the
  // per-object derivation.
  if (aes && fileKeyLength == kAES256KeyBytes) {
    // Revisions 5 and 6 cipher every object with the file key itself.
    std::memcpy(objKey, fileKey, kAES256KeyBytes);
    n = kAES256KeyBytes;
  } else if (aes) {
    r = PDF_GenerateAESKey(fileKey, fileKeyLength, number, generation, objKey, &n);
  } else {
    r = PDF_GenerateRC4Key(fileKey, fileKeyLength, number, generation, objKey, &n);
  }
  // n starts at 0, so a generator that reports success without setting a length is also treated as
  // having no key.
  if (r < 0 || n == 0 || n > kKeyBufferBytes) {
    FreeKey(objKey, objKeyLength);
    return r < 0 ? r : ostrel_code::kNoPasswordSet;
  }
  objKeyLength = n;
  return 0;
}

// The cipher state is new on each call, so the key stream starts over and strings of one object
// can be processed in any order.
DResult Encrypt::StdCrypt(const uint8_t* in, uint32_t length, uint8_t* out) const {
  if (!objKey || objKeyLength == 0) return ostrel_code::kNoPasswordSet;
  AAC rc4;
  if (DResult r = rc4.Init(objKey, objKeyLength); r < 0) return r;
  return rc4.Process(in, out, length);
}

// With n = 32 and a last byte of 5, bytes 27 to 31 must all be 5 and kept becomes 27. A pad of 16
// on a single block gives kept 0, an empty string. Since n is at least 16 here and pad at most 16,
// n - pad cannot wrap.
bool Encrypt::StripAESPadding(const uint8_t* data, uint32_t n, uint32_t& kept) {
  kept = n;
  if (!data || n == 0 || n % kBlock) return false;
  uint8_t pad = data[n - 1];
  if (pad == 0 || pad > kBlock) return false;
  for (uint32_t i = n - pad; i < n; ++i) {
    if (data[i] != pad) return false;
  }
  kept = n - pad;
  return true;
}

namespace {

// AES-CBC of one string: the vector first, then whole blocks with padding.
// out may equal in.
DResult DecryptAESBytes(const uint8_t* key, uint32_t keyLength, const uint8_t* in, uint32_t length,
                        uint8_t* out, uint32_t& outLength) {
  outLength = 0;
  // An empty string is accepted without a vector and stays empty.
  if (length == 0) return 0;
  if (length < kBlock) return ostrel_code::kInfoCryptDataDamaged;
  uint8_t iv[kBlock];
  // Saved before the move below, which overwrites the vector when out equals in.
  std::memcpy(iv, in, kBlock);
  // For length 50, 34 bytes follow the vector: body is 32 and the 2 stray bytes are dropped and
  // reported as damage.
  uint32_t body = (length - kBlock) / kBlock * kBlock;
  bool damaged = body != length - kBlock;
  std::memmove(out, in + kBlock, body);
  AESCipher aes;
  if (DResult r = aes.Init(key, keyLength, iv, false); r < 0) return r;
  if (DResult r = aes.Process(out, out, body); r < 0) return r;
  // On bad padding outLength is set to body, so all the decrypted blocks are kept. A lone vector
  // gives body 0, which counts as damaged too.
  if (!Encrypt::StripAESPadding(out, body, outLength)) damaged = true;
  return damaged ? ostrel_code::kInfoCryptDataDamaged : 0;
}

}  // namespace

DResult Encrypt::DecryptString(const uint8_t* in, uint32_t length, uint8_t* out,
                               uint32_t& outLength) const {
  outLength = length;
  if (!out) return 0;
  // RC4 without an object key is an error from StdCrypt, unlike AES without one, which reaches the
  // plain copy below.
  if (strMethod == emRC4) return StdCrypt(in, length, out);
  if (IsAESMethod(strMethod) && objKey && aesEnabled) {
    return DecryptAESBytes(objKey, objKeyLength, in, length, out, outLength);
  }
  if (in && out != in && length) std::memmove(out, in, length);
  return 0;
}

DResult Encrypt::EncryptString(const uint8_t* in, uint32_t length, uint8_t* out,
                               uint32_t& outLength) const {
  // This is the exact opposite of DecryptString's AES test, so the call handed over either applies
  // RC4 or copies, and does not decrypt AES.
  if (!IsAESMethod(strMethod) || !objKey || !aesEnabled) {
    return DecryptString(in, length, out, outLength);
  }
  // The output can be up to 32 bytes longer than the input, and that sum must fit in 32 bits.
  if (length > UINT32_MAX - 2 * kBlock) return ostrel_code::kBadArgument;
  // A length of 5 pads to 16 and one of 16 pads to 32: a full extra block is added so that there
  // is a pad to remove on decryption.
  const uint32_t padded = (length / kBlock + 1) * kBlock;
  outLength = kBlock + padded;
  if (!out) return 0;
  // The text moves up before the vector is written, because in may equal out and the vector would
  // overwrite its first 16 bytes.
  if (length) std::memmove(out + kBlock, in, length);
  std::memset(out + kBlock + length, (int)(padded - length), padded - length);
  if (DResult r = PDF_RandomBytes(out, kBlock); r < 0) return r;
  AESCipher aes;
  // The vector is read from the front of out and stays there unciphered, where DecryptString
  // expects it.
  if (DResult r = aes.Init(objKey, objKeyLength, out, true); r < 0) return r;
  return aes.Process(out + kBlock, out + kBlock, padded);
}

namespace {

// One Read of up to n bytes: a short read is repeated for the count the
// stream reports, which then becomes n.
DResult ReadPiece(DSIO* in, uint8_t* buf, uint32_t& n) {
  int64_t r = in->Read(buf, n);
  // The read is retried only for a positive count smaller than asked, and only once. At the end of
  // the data the count is 0 and the error is returned, so a stream shorter than promised fails.
  if (r < 0 && DSIOStatus(r) == ostrel_code::kNotEnoughData && DSIOCount(r) > 0 &&
      DSIOCount(r) < n) {
    n = DSIOCount(r);
    r = in->Read(buf, n);
  }
  return r < 0 ? DSIOStatus(r) : 0;
}

}  // namespace

DResult Encrypt::EnryptStream(DSIO* input, int64_t offset, int64_t length, DSIO* output) {
  if (!input || !output) return ostrel_code::kBadArgument;
  if (int64_t r = input->Seek(dsioFromStart, offset); r < 0) return DSIOStatus(r);
  if (stmMethod == emNone) {
    if (length <= 0) return 0;
    int64_t r = output->CopyFrom(input, dsioFromStart, offset, length);
    return r < 0 ? DSIOStatus(r) : 0;
  }
  if (IsAESMethod(stmMethod) && aesEnabled) return EncryptStreamAES(input, length, output);
  // Refuses emUnknown, and AES without aesEnabled, instead of writing the data unciphered.
  if (stmMethod != emRC4) return ostrel_code::kNotSupported;
  const uint32_t piece = ostrel_limit::kCryptPieceBytes;
  // An empty stream still asks for one byte, which avoids a zero-size allocation.
  uint32_t size = length <= 0 ? 1 : length < piece ? (uint32_t)length : piece;
  auto* buf = (uint8_t*)MKallocI(size, 255);
  if (!buf) return ostrel_code::kOutOfMemory;
  DResult result = 0;
  AAC rc4;
  // An empty RC4 stream needs no key, since nothing is ciphered. EncryptStreamAES does need one,
  // as it writes a padding block even for no data.
  if (length > 0) {
    result = objKey ? rc4.Init(objKey, objKeyLength) : ostrel_code::kNoPasswordSet;
  }
  for (int64_t done = 0; result >= 0 && done < length;) {
    uint32_t n = length - done < size ? (uint32_t)(length - done) : size;
    if ((result = ReadPiece(input, buf, n)) < 0) break;
    rc4.Process(buf, buf, n);
    int64_t w = output->Write(buf, n);
    if (w < 0) result = DSIOStatus(w);
    // n is what ReadPiece really delivered, so a short piece moves the position by the right
    // amount.
    done += n;
  }
  // The buffer held plain text.
  explicit_bzero(buf, size);
  MKfree(buf);
  return result;
}

DResult Encrypt::EncryptStreamAES(DSIO* input, int64_t length, DSIO* output) {
  if (!objKey || objKeyLength == 0) return ostrel_code::kNoPasswordSet;
  static_assert(ostrel_limit::kCryptPieceBytes % ostrel_limit::kAESBlockBytes == 0,
                "pieces of whole blocks");
  // Most streams are small: the buffer (wiped at the end) is no larger
  // than the data, with room for the partial block carried into the next
  // piece and for the padding.
  const uint32_t piece = length < ostrel_limit::kCryptPieceBytes
                             ? (uint32_t)(length < 0 ? 0 : length) / kBlock * kBlock + kBlock
                             : ostrel_limit::kCryptPieceBytes;
  // At most 15 carried bytes precede a read of up to piece bytes, and the padding only completes
  // the block those 15 bytes began, so one extra block is enough.
  auto* buf = (uint8_t*)MKallocI(piece + kBlock, 255);
  if (!buf) return ostrel_code::kOutOfMemory;
  uint8_t iv[kBlock];
  AESCipher aes;
  DResult result = PDF_RandomBytes(iv, kBlock);
  if (result >= 0) result = aes.Init(objKey, objKeyLength, iv, true);
  if (result >= 0) {
    int64_t w = output->Write(iv, kBlock);
    if (w < 0) result = DSIOStatus(w);
  }
  uint32_t have = 0;  // bytes of a partial block at the front of buf
  // The loop runs once more after the data to write the padding. Length 100: the first pass writes
  // 96 bytes and carries 4, the second adds 12 of padding and writes 16. With the vector that is
  // 128, as CalcNewStreamLength(100) says.
  for (int64_t done = 0; result >= 0;) {
    const bool last = done >= length;
    if (!last) {
      uint32_t n = length - done < piece ? (uint32_t)(length - done) : piece;
      if ((result = ReadPiece(input, buf + have, n)) < 0) break;
      done += n;
      have += n;
    }
    uint32_t whole = have / kBlock * kBlock;
    if (last) {
      // 1 to 16 bytes of padding, each holding the count.
      uint32_t pad = kBlock - have % kBlock;
      std::memset(buf + have, (int)pad, pad);
      whole = have + pad;
    }
    // One cipher object serves all passes, so the chaining continues across pieces.
    if ((result = aes.Process(buf, buf, whole)) < 0) break;
    int64_t w = output->Write(buf, whole);
    if (w < 0) {
      result = DSIOStatus(w);
      break;
    }
    // Keeps the 0 to 15 bytes that did not fill a block for the next pass.
    have -= last ? have : whole;
    if (have) std::memmove(buf, buf + whole, have);
    if (last) break;
  }
  explicit_bzero(buf, piece + kBlock);
  MKfree(buf);
  return result;
}

DResult Encrypt::DecryptStream(DSIO*, int64_t, int64_t, DSIO*) {
  return ostrel_code::kNotSupported;
}

// RC4 and unciphered data keep their length. For AES, 0 and 5 give 32, and 16 gives 48. aesEnabled
// is not consulted, so AES data is sized as such even when it is not ciphered.
int64_t Encrypt::CalcNewStreamLength(int64_t n) const {
  if (!IsAESMethod(stmMethod) || n < 0) return n;
  // The initialisation vector plus 1 to 16 bytes of padding.
  constexpr int64_t kMax = INT64_MAX / 16 - 2;
  // Values near the top of the range give INT64_MAX, since adding two blocks would overflow.
  if (n / 16 > kMax) return INT64_MAX;
  return 16 * (n / 16 + 2);
}

// Only the dictionary fields change here: strMethod and stmMethod keep their values until Init
// runs again.
DResult Encrypt::DowngradeToSpecVesrsion(uint32_t& version) {
  auto clearFilters = [this] {
    StmF.Set(nullptr, 0);
    // Init looks StrF up even below V 4, so a name left here would still select its crypt filter.
    StrF.Set(nullptr, 0);
  };
  auto toRevision3 = [this] {
    R = 3;
    V = 2;
  };
  if (version == 0x16) return 0;
  if (version < 0x10 || version > 0x15) return ostrel_code::kNotSupported;
  // Revisions 5 and 6 cannot be brought down to a version before 1.6.
  if (R < 2 || R > 4) return ostrel_code::kInvalidPropertyValue;
  if (version >= 0x14) {
    // Revisions 2 and 3 keep their R and V here; only revision 4 is rewritten.
    if (R == 4) toRevision3();
    clearFilters();
    if (version == 0x14) EncryptMetadata = 1;
    return ostrel_code::kNotSupported;
  }
  // 1.0 to 1.3 know revision 2 only; revision 3 needs 1.4.
  if (R == 2) {
    version = 0x13;
  } else {
    toRevision3();
    version = 0x14;
  }
  clearFilters();
  EncryptMetadata = 1;
  return ostrel_code::kNotSupported;
}
