// DPDFStream: the object key and the RC4 or AES pass over encrypted data.
#include <cstring>

#include "platform/codec/aac.h"
#include "platform/codec/aes_cipher.h"
#include "security/security_limits.h"
#include "streams/dpdf_stream.h"

namespace {

DResult StatusOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

void Wipe(uint8_t* p, uint32_t n) {
  volatile uint8_t* v = p;
  while (n--) *v++ = 0;
}

// A read window of up to n bytes at offset; n becomes what the stream has.
const uint8_t* Window(DSIO* in, int64_t offset, uint32_t& n, int64_t& st) {
  const uint8_t* p = in->GetReadBuffer(dsioFromStart, offset, n, &st);
  if (!p && DSIOStatus(st) == ostrel_code::kNotEnoughData && DSIOCount(st) > 0 &&
      DSIOCount(st) < n) {
    n = DSIOCount(st);
    p = in->GetReadBuffer(dsioFromStart, offset, n, &st);
  }
  return p;
}

// AES-CBC of length bytes at inOffset (the vector, then whole blocks) to
// out's position, padding removed; out is left at the end of the plain
// bytes. in may be out: the plain bytes trail the encrypted ones by the
// vector's length, and each piece is read before it is overwritten.
// Damaged data (no vector, a partial block, bad padding, a short source)
// keeps what decrypts and gives kInfoCryptDataDamaged.
DResult AESPass(const uint8_t* key, uint32_t keyLength, DSIO* out, DSIO* in, int64_t inOffset,
                int64_t length) {
  constexpr uint32_t kBlock = ostrel_limit::kAESBlockBytes;
  const int64_t start = out->position;
  if (length <= 0) return 0;
  if (length < kBlock) return ostrel_code::kInfoCryptDataDamaged;
  int64_t st = 0;
  uint32_t n = kBlock;
  const uint8_t* ivp = Window(in, inOffset, n, st);
  if (!ivp) return StatusOf(st);
  if (n < kBlock) return ostrel_code::kInfoCryptDataDamaged;
  AESCipher aes;
  if (DResult r = aes.Init(key, keyLength, ivp, false); r < 0) return r;
  int64_t body = (length - kBlock) / kBlock * kBlock;
  bool damaged = body != length - kBlock;
  // Most streams are small: the buffer (wiped at the end) is no larger
  // than the data.
  const uint32_t piece = body < ostrel_limit::kCryptPieceBytes ? (uint32_t)body + kBlock
                                                               : ostrel_limit::kCryptPieceBytes;
  auto* buf = (uint8_t*)MKallocI(piece, 255);
  if (!buf) return ostrel_code::kOutOfMemory;
  uint8_t last[kBlock];
  int64_t p = start, from = inOffset + kBlock, done = 0;
  DResult result = 0;
  while (done < body) {
    n = body - done < piece ? (uint32_t)(body - done) : piece;
    const uint8_t* src = Window(in, from, n, st);
    if (!src) {
      result = StatusOf(st);
      break;
    }
    if (n % kBlock) {
      // The source ends early: the whole blocks it has are kept.
      damaged = true;
      n -= n % kBlock;
      body = done + n;
      if (n == 0) break;
    }
    aes.Process(src, buf, n);
    std::memcpy(last, buf + n - kBlock, kBlock);
    if ((st = out->Seek(dsioFromStart, p)) >= 0) st = out->Write(buf, n);
    if (st < 0) {
      result = StatusOf(st);
      break;
    }
    p += n;
    from += n;
    done += n;
  }
  explicit_bzero(buf, piece);
  MKfree(buf);
  if (result < 0) return result;
  uint32_t kept = 0;
  if (done == 0 || !Encrypt::StripAESPadding(last, kBlock, kept)) damaged = true;
  if (done) p -= kBlock - kept;
  explicit_bzero(last, sizeof last);
  if ((st = out->Seek(dsioFromStart, p)) < 0) return StatusOf(st);
  return damaged ? ostrel_code::kInfoCryptDataDamaged : 0;
}

}  // namespace

void DPDFStream::SetKey(const uint8_t* k, uint32_t length, pdfEncryptMethod m) {
  cryptMethod = m;
  if (k && length) {
    if (length > keyLength || !key) {
      if (key) {
        Wipe(key, keyLength);
        MKfree(key);
      }
      key = (uint8_t*)MKallocI(length, 255);
    }
    keyLength = key ? length : 0;
    if (key) mki_CopyMemory(key, k, length);
    return;
  }
  if (key) {
    Wipe(key, keyLength);
    MKfree(key);
  }
  key = nullptr;
  keyLength = 0;
}

DResult DPDFStream::Decrypt() {
  if (state != dsEncrypted) return 0;
  if (!key || !keyLength) return ostrel_code::kNoPasswordSet;
  if ((!storage.io && !srcIO) || !doc) return ostrel_code::kIONotInitialized;
  DResult info = 0;
  if (storage.io) {
    // Data already stored is decrypted where it is.
    int64_t s = storage.io->Seek(dsioFromStart, storage.offset);
    if (s < 0) return StatusOf(s);
    if ((info = CryptIO(storage.io, storage.io, storage.offset, storage.length)) < 0) return info;
    // AES data loses its vector and padding.
    storage.length = storage.io->position - storage.offset;
  } else {
    // A source cut short (a damaged file) decrypts what it holds.
    int64_t length = SourceLength();
    DPDFDocument::pdfStorage block;
    if (DResult r = doc->AllocStorage(block, length, nullptr, allocStrategy); r < 0) return r;
    DResult r = 0;
    int64_t s = block.io->Seek(dsioFromStart, block.offset);
    if (s >= 0) s = srcIO->Seek(dsioFromStart, srcOffset);
    if (s < 0) r = StatusOf(s);
    if (r >= 0) r = CryptIO(block.io, srcIO, srcOffset, length);
    if (r < 0) {
      FreeBlock(block);
      return r;
    }
    info = r;
    block.length = block.io->position - block.offset;
    storage = block;
  }
  flags |= dfChanged;
  state = workingChain.count ? dsEncoded : dsPlain;
  return info;
}

DResult DPDFStream::CryptIO(DSIO* out, DSIO* in, int64_t inOffset, int64_t length) {
  if (IsAESMethod(cryptMethod)) return AESPass(key, keyLength, out, in, inOffset, length);
  AAC rc4;
  if (DResult r = rc4.Init(key, keyLength); r < 0) return r;
  uint32_t piece = out->GetAvaibleSize();
  if (piece == 0) piece = 1;
  int64_t p = out->position;
  int64_t st = 0;
  if (in == out) {
    while (length > 0) {
      uint32_t n = length < (int64_t)piece ? (uint32_t)length : piece;
      uint8_t* buf = out->GetWriteBuffer(dsioFromStart, inOffset, n, &st);
      if (!buf) return StatusOf(st);
      rc4.Process(buf, buf, n);
      inOffset += n;
      p += n;
      length -= n;
    }
  } else {
    if ((st = in->Seek(dsioFromStart, inOffset)) < 0) return StatusOf(st);
    if (p + length > out->totalSize) {
      if ((st = out->SetNewSize(p + length)) < 0) return StatusOf(st);
    }
    while (length > 0) {
      uint32_t n = length < (int64_t)piece ? (uint32_t)length : piece;
      uint8_t* buf = out->GetWriteBuffer(dsioFromStart, p, n, &st);
      if (!buf) return StatusOf(st);
      st = in->Read(buf, n);
      if (st < 0 && DSIOStatus(st) == ostrel_code::kNotEnoughData && DSIOCount(st) > 0) {
        n = DSIOCount(st);  // the rest is asked for in the next round
        st = in->Read(buf, n);
      }
      if (st < 0) return StatusOf(st);
      rc4.Process(buf, buf, n);
      p += n;
      length -= n;
    }
  }
  st = out->Seek(dsioFromStart, p);
  return st < 0 ? StatusOf(st) : 0;
}
