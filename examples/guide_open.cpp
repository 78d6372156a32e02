// Opens a PDF, with a password when it is encrypted, and prints what the
// reader found:
//
//   guide_open FILE [PASSWORD]
//
// Exit status: 0 read, 1 the file failed, 2 usage, 3 a password is needed
// or was refused.
#include <cstdio>
#include <cstring>

#include "ostrel.h"

namespace {

void Fail(const char* path, DResult r) {
  const char* msg = GetFacilityErrorMessage(r);
  std::fprintf(stderr, "guide_open: %s: 0x%08X %s\n", path, (uint32_t)r, msg ? msg : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: guide_open FILE [PASSWORD]\n");
    return 2;
  }
  const char* path = argv[1];
  const char* password = argc == 3 ? argv[2] : nullptr;

  // Declared in this order so that they go in the reverse one: the parser
  // destroys the document's objects, the document outlives it, and the
  // source stream outlives both (unloaded objects still read from it).
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  if (DResult r = io.OpenRead(path); r < 0) {
    Fail(path, r);
    return 1;
  }
  DResult r = parser.ParseDocument(&io, &doc, 0);
  if (r == ostrel_code::kDocumentEncrypted && password) {
    // The empty password was refused: try ours, then finish the read.
    r = parser.CheckPassword((const uint8_t*)password, (uint32_t)std::strlen(password));
    if (r >= 0) r = parser.ParseDoc();
  }
  if (r < 0) {
    Fail(path, r);
    return r == ostrel_code::kDocumentEncrypted || r == ostrel_code::kWrongPassword ? 3 : 1;
  }

  uint32_t minor = 0;
  parser.RetriveSpecVersion(minor);
  const int32_t pages = doc.GetPagesCount();
  std::printf("version:   1.%u\n", minor);
  std::printf("pages:     %d\n", pages);
  std::printf("encrypted: %s\n", parser.encrypt ? "yes" : "no");
  // Strings are decrypted as they are read: /Title is plain text here.
  DResult ignored = 0;
  DPDFObject* info = nullptr;
  if (DPDFVariant* ref = doc.trailer->Get("Info")) info = ref->GetObjectA(1, ignored);
  DPDFVariant* title = info && info->GetDict() ? info->GetDict()->Get("Title") : nullptr;
  if (title && title->GetString())
    std::printf("title:     %.*s\n", (int)title->stringValue->length, title->stringValue->data);
  return pages >= 0 ? 0 : 1;
}
