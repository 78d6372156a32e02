// DPDFStream: the object key and the RC4 pass over encrypted data.
#include "platform/codec/aac.h"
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
  if (storage.io) {
    // Data already stored is decrypted where it is.
    int64_t s = storage.io->Seek(dsioFromStart, storage.offset);
    if (s < 0) return StatusOf(s);
    if (DResult r = CryptIO(storage.io, storage.io, storage.offset, storage.length); r < 0) {
      return r;
    }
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
    block.length = length;
    storage = block;
  }
  flags |= dfChanged;
  state = workingChain.count ? dsEncoded : dsPlain;
  return 0;
}

DResult DPDFStream::CryptIO(DSIO* out, DSIO* in, int64_t inOffset, int64_t length) {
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
