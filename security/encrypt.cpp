#include "security/encrypt.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/codec/aac.h"
#include "platform/codec/pdf_security.h"
#include "security/security_limits.h"

namespace {

bool IsName(const DPDFString& s, const char* text) { return s.IsEqual(text, -1); }

// A crypt filter's /CFM: a name, or a string holding the same bytes.
const DPDFString* CryptMethodName(const DPDFVariant* filter) {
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
  if (cfm->length == 0 || IsName(*cfm, "None")) return emNone;
  if (IsName(*cfm, "V2")) return emRC4;
  // AES-256 (AESV3) is recognised like AES-128: sized, never ciphered.
  if (IsName(*cfm, "AESV2") || IsName(*cfm, "AESV3")) return emAESV2;
  return emUnknown;
}

DResult CopyString(DPDFString& dst, const DPDFString& src) {
  if (DResult r = dst.Set(src); r < 0) return r;
  dst.flags = src.flags;
  return 0;
}

static_assert(ostrel_limit::kMaxFileKeyBytes == ostrel_limit::kObjKeyBytes,
              "FreeKey wipes one buffer size");
constexpr uint32_t kKeyBufferBytes = ostrel_limit::kObjKeyBytes;

// A key buffer of `size` bytes holding a copy of the first n bytes.
uint8_t* CopyKey(const uint8_t* key, uint32_t n, uint32_t size) {
  auto* p = (uint8_t*)MKallocI(size, 255);
  if (!p) return nullptr;
  std::memset(p, 0, size);
  if (key && n) std::memcpy(p, key, n < size ? n : size);
  return p;
}

}  // namespace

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
      objKeyLength(0) {}

Encrypt::Encrypt(const Encrypt& other) : Encrypt() { *this = other; }

Encrypt& Encrypt::operator=(const Encrypt& other) {
  if (&other == this) return *this;
  // On failure CopyTo leaves this handler cleaned up: no key, no password.
  if (other.CopyTo(*this) < 0) return *this;
  if (other.objKey) {
    objKey = CopyKey(other.objKey, other.objKeyLength, ostrel_limit::kObjKeyBytes);
    uint32_t n = other.objKeyLength < kKeyBufferBytes ? other.objKeyLength : kKeyBufferBytes;
    objKeyLength = objKey ? n : 0;
  }
  return *this;
}

Encrypt::~Encrypt() { CleanUp(); }

void Encrypt::FreeKey(uint8_t*& key, uint32_t& length) {
  if (key) {
    // Both key buffers have the same fixed size, so all of it is wiped.
    explicit_bzero(key, kKeyBufferBytes);
    MKfree(key);
  }
  key = nullptr;
  length = 0;
}

void Encrypt::CleanUp() {
  CF.ClearAll();
  FreeKey(fileKey, fileKeyLength);
  FreeKey(objKey, objKeyLength);
  passwordOK = 0;
  EncryptMetadata = 1;
  strMethod = emRC4;
  stmMethod = emRC4;
}

DResult Encrypt::CopyFields(const Encrypt& src, Encrypt& dst) {
  for (auto [to, from] : {std::pair{&dst.Filter, &src.Filter}, {&dst.SubFilter, &src.SubFilter},
                          {&dst.StmF, &src.StmF}, {&dst.StrF, &src.StrF}, {&dst.O, &src.O},
                          {&dst.U, &src.U}, {&dst.fileID, &src.fileID}}) {
    if (DResult r = CopyString(*to, *from); r < 0) return r;
  }
  dst.V = src.V;
  dst.Length = src.Length;
  dst.R = src.R;
  dst.P = src.P;
  dst.EncryptMetadata = src.EncryptMetadata;
  dst.strMethod = src.strMethod;
  dst.stmMethod = src.stmMethod;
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

DResult Encrypt::CopyTo(Encrypt& target) const {
  if (&target == this) return 0;
  target.CleanUp();
  DResult r = CopyFields(*this, target);
  if (r < 0) target.CleanUp();
  return r;
}

DResult Encrypt::CanCheckPassword() const {
  if (R < 1 || O.length == 0 || U.length == 0 || fileID.length == 0) {
    return ostrel_code::kWrongPassword;
  }
  if (Filter.length == 0 || IsName(Filter, "Standard")) return 0;
  return ostrel_code::kUnknownCryptFilter;
}

DResult Encrypt::CheckPassword(const uint8_t* password, uint32_t length) {
  passwordOK = 0;
  if (CanCheckPassword() < 0) return ostrel_code::kBadArgument;
  if (R == 5 || R == 6) {
    // AES-256 handlers: the password is checked so the file opens, but no
    // file key is made, since AES data is not decrypted here.
    int32_t verdict = PDF_CheckPasswordAES256(password, length, O.data, O.length, U.data,
                                              U.length, R);
    if (verdict == 0) return ostrel_code::kWrongPassword;
    FreeKey(fileKey, fileKeyLength);
    passwordOK = 1;
    Init();
    return verdict;
  }
  // Length comes from the file: a key the derivation cannot make is a
  // password that cannot match, and must not size an allocation.
  uint32_t n = Length > 0 ? (uint32_t)Length / 8 : 0;
  if (n == 0 || n > ostrel_limit::kMaxFileKeyBytes) return ostrel_code::kWrongPassword;
  if (!fileKey) {
    fileKey = CopyKey(nullptr, 0, kKeyBufferBytes);
    if (!fileKey) return ostrel_code::kOutOfMemory;
  }
  fileKeyLength = n;
  int32_t verdict = PDF_CheckPassword(password, length, O.data, O.length, U.data, U.length, P,
                                      fileID.data, fileID.length, R, fileKey, n, 0,
                                      EncryptMetadata);
  if (verdict == 0) return ostrel_code::kWrongPassword;
  passwordOK = 1;
  Init();
  return verdict;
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
    strMethod = emNone;
  } else {
    stmMethod = emRC4;
    return 0;
  }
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

DResult Encrypt::GenerateObjKey(uint32_t number, uint32_t generation, pdfEncryptMethod method) {
  FreeKey(objKey, objKeyLength);
  if (method != emRC4) return 0;
  if (!passwordOK) return ostrel_code::kNoPasswordSet;
  objKey = CopyKey(nullptr, 0, kKeyBufferBytes);
  if (!objKey) return ostrel_code::kOutOfMemory;
  uint32_t n = 0;
  DResult r = PDF_GenerateRC4Key(fileKey, fileKeyLength, number, generation, objKey, &n);
  if (r < 0 || n == 0 || n > kKeyBufferBytes) {
    FreeKey(objKey, objKeyLength);
    return r < 0 ? r : ostrel_code::kNoPasswordSet;
  }
  objKeyLength = n;
  return 0;
}

DResult Encrypt::StdCrypt(const uint8_t* in, uint32_t length, uint8_t* out) const {
  if (!objKey || objKeyLength == 0) return ostrel_code::kNoPasswordSet;
  AAC rc4;
  if (DResult r = rc4.Init(objKey, objKeyLength); r < 0) return r;
  return rc4.Process(in, out, length);
}

DResult Encrypt::DecryptString(const uint8_t* in, uint32_t length, uint8_t* out,
                               uint32_t& outLength) const {
  outLength = length;
  if (!out) return 0;
  if (strMethod == emRC4) return StdCrypt(in, length, out);
  if (in && out != in && length) std::memmove(out, in, length);
  return 0;
}

DResult Encrypt::EncryptString(const uint8_t* in, uint32_t length, uint8_t* out,
                               uint32_t& outLength) const {
  return DecryptString(in, length, out, outLength);
}

namespace {

// One Read of up to n bytes: a short read is repeated for the count the
// stream reports, which then becomes n.
DResult ReadPiece(DSIO* in, uint8_t* buf, uint32_t& n) {
  int64_t r = in->Read(buf, n);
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
  if (stmMethod != emRC4) return ostrel_code::kNotSupported;
  const uint32_t piece = ostrel_limit::kCryptPieceBytes;
  uint32_t size = length <= 0 ? 1 : length < piece ? (uint32_t)length : piece;
  auto* buf = (uint8_t*)MKallocI(size, 255);
  if (!buf) return ostrel_code::kOutOfMemory;
  DResult result = 0;
  AAC rc4;
  if (length > 0) {
    result = objKey ? rc4.Init(objKey, objKeyLength) : ostrel_code::kNoPasswordSet;
  }
  for (int64_t done = 0; result >= 0 && done < length;) {
    uint32_t n = length - done < size ? (uint32_t)(length - done) : size;
    if ((result = ReadPiece(input, buf, n)) < 0) break;
    rc4.Process(buf, buf, n);
    int64_t w = output->Write(buf, n);
    if (w < 0) result = DSIOStatus(w);
    done += n;
  }
  // The buffer held plain text.
  explicit_bzero(buf, size);
  MKfree(buf);
  return result;
}

DResult Encrypt::DecryptStream(DSIO*, int64_t, int64_t, DSIO*) {
  return ostrel_code::kNotSupported;
}

int64_t Encrypt::CalcNewStreamLength(int64_t n) const {
  if (stmMethod != emAESV2 || n < 0) return n;
  // The initialisation vector plus 1 to 16 bytes of padding.
  constexpr int64_t kMax = INT64_MAX / 16 - 2;
  if (n / 16 > kMax) return INT64_MAX;
  return 16 * (n / 16 + 2);
}

DResult Encrypt::DowngradeToSpecVesrsion(uint32_t& version) {
  auto clearFilters = [this] {
    StmF.Set(nullptr, 0);
    StrF.Set(nullptr, 0);
  };
  auto toRevision3 = [this] {
    R = 3;
    V = 2;
  };
  if (version == 0x16) return 0;
  if (version < 0x10 || version > 0x15) return ostrel_code::kNotSupported;
  if (R < 2 || R > 4) return ostrel_code::kInvalidPropertyValue;
  if (version >= 0x14) {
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
