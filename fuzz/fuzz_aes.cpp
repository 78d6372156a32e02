// AES decryption of untrusted bytes: byte 0 chooses the key size and what
// the rest is: a string, a stream's data, the entries of a revision 5 or
// 6 handler with a password, plain text that must round-trip, or (top
// three bits set) a whole AES file opened with the password "u", every
// object loaded and every stream decoded.
#include <cstdlib>
#include <cstring>

#include "objects/dpdf_document.h"
#include "platform/codec/pdf_security.h"
#include "reader/doc_parser.h"
#include "security/encrypt.h"
#include "streams/test_stream_builders.h"

namespace {

Encrypt* Handler(bool aes256) {
  static const uint8_t id[16] = {};
  static Encrypt* handlers[2] = {};
  Encrypt*& h = handlers[aes256];
  if (!h) {
    h = new Encrypt();
    h->SetUpAES(aes256 ? 256 : 128, (const uint8_t*)"u", 1, (const uint8_t*)"o", 1, -4, 1, id);
  }
  return h;
}

void OpenDocument(const uint8_t* data, size_t size) {
  DSizedMemoryBlock io;
  if (io.Create((int64_t)size, -2) < 0) return;
  if (size) std::memcpy(io.data, data, size);
  DPDFDocument doc;
  DocParser parser;  // destroyed first: it destroys the document's objects
  parser.decryptAES = 1;
  if (parser.ParseDocument(&io, &doc, 0) == ostrel_code::kDocumentEncrypted &&
      parser.CheckPassword((const uint8_t*)"u", 1) >= 0) {
    parser.ParseDoc();
  }
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DPDFObject* o = doc.objects[i];
    if (o && o->PreParse() >= 0 && o->stream) o->stream->Decode();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (64u << 10)) return 0;
  const uint8_t mode = data[0];
  if ((mode & 0xE0) == 0xE0) {
    OpenDocument(data + 1, size - 1);
    return 0;
  }
  Encrypt* h = Handler(mode & 1);
  const uint8_t* p = data + 1;
  const uint32_t n = (uint32_t)size - 1;
  h->GenerateObjKey(mode >> 4, 0, h->strMethod);
  switch ((mode >> 1) & 3) {
    case 0: {
      std::string s((const char*)p, n);
      uint32_t out = 0;
      h->DecryptString((const uint8_t*)s.data(), n, (uint8_t*)s.data(), out);
      if (out > n) std::abort();
      break;
    }
    case 1: {
      teststream::StreamDoc sd;
      std::string key((const char*)h->objKey, h->objKeyLength);
      DPDFStream* s =
          sd.AddEncrypted(testobj::Dict({}), std::string((const char*)p, n), key, h->stmMethod)
              ->stream;
      s->Decode();
      break;
    }
    case 2: {
      if (n < 176) return 0;
      uint8_t key[32];
      PDF_GetFileKeyAES256(p + 176, n - 176, p, 48, p + 48, 48, p + 96, 32, p + 128, 32, p + 160,
                           16, -4, 1, (mode & 8) ? 6 : 5, key);
      break;
    }
    default: {
      uint32_t size1 = 0, size2 = 0;
      h->EncryptString(p, n, nullptr, size1);
      std::string c(size1, '\0');
      if (h->EncryptString(p, n, (uint8_t*)c.data(), size1) < 0) std::abort();
      if (h->DecryptString((const uint8_t*)c.data(), size1, (uint8_t*)c.data(), size2) != 0)
        std::abort();
      if (size2 != n || std::memcmp(c.data(), p, n) != 0) std::abort();
    }
  }
  return 0;
}
