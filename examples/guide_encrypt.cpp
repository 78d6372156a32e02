// Writes a copy of a PDF encrypted with 128-bit RC4 (revision 3) under a
// user and an owner password:
//
//   guide_encrypt IN OUT USER-PASSWORD OWNER-PASSWORD
#include <cstdio>
#include <cstring>
#include <random>

#include "ostrel.h"
#include "platform/codec/pdf_security.h"

namespace {

// A handler for new passwords: /O and /U computed for them, then the user
// password checked against the new entries, which makes the file key.
// fileID must be the /ID the file will carry: the key depends on it.
DResult MakeRc4Handler(Encrypt& e, const char* user, const char* owner, const uint8_t fileID[16]) {
  const int32_t R = 3;
  const uint32_t keyBytes = 16;
  const int32_t P = -4;  // every permission
  const uint32_t userLen = (uint32_t)std::strlen(user);
  uint8_t O[32], U[32];
  DResult r = PDF_ComputeOEntry((const uint8_t*)owner, (uint32_t)std::strlen(owner),
                                (const uint8_t*)user, userLen, R, keyBytes, O);
  if (r >= 0)
    r = PDF_ComputeUEntry((const uint8_t*)user, userLen, O, 32, P, fileID, 16, R, keyBytes, 1, U,
                          nullptr);
  if (r >= 0) r = e.Filter.Set((const uint8_t*)"Standard", 8);
  e.V = 2;
  e.R = R;
  e.Length = (int32_t)keyBytes * 8;
  e.P = P;
  e.EncryptMetadata = 1;
  if (r >= 0) r = e.O.Set(O, 32);
  if (r >= 0) r = e.U.Set(U, 32);
  if (r >= 0) r = e.fileID.Set(fileID, 16);
  return r < 0 ? r : e.CheckPassword((const uint8_t*)user, userLen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: guide_encrypt IN OUT USER-PASSWORD OWNER-PASSWORD\n");
    return 2;
  }
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  if (r < 0) {
    std::fprintf(stderr, "guide_encrypt: %s: 0x%08X\n", argv[1], (uint32_t)r);
    return 1;
  }

  PDFWriter14 writer;
  std::random_device random;  // a new file, so a new identity
  for (uint8_t& b : writer.fileID) b = (uint8_t)random();
  // The writer's own handler: it must live until WriteDocument returns.
  Encrypt handler;
  if ((r = MakeRc4Handler(handler, argv[3], argv[4], writer.fileID)) < 0) {
    std::fprintf(stderr, "guide_encrypt: cannot make the handler: 0x%08X\n", (uint32_t)r);
    return 1;
  }
  writer.encrypt = &handler;

  DFileStream out;
  r = out.OpenWrite(argv[2]);
  if (r >= 0) r = writer.WriteDocument(&doc, &out);
  const DResult closed = DSIOStatus(out.Close());
  if (r < 0 || closed < 0) {
    std::fprintf(stderr, "guide_encrypt: %s: 0x%08X\n", argv[2], (uint32_t)(r < 0 ? r : closed));
    return 1;
  }
  std::printf("%s: RC4 128, user password \"%s\"\n", argv[2], argv[3]);
  return 0;
}
