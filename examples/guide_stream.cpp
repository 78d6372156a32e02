// Decodes the stream data of one object and writes it to standard output,
// with a note on standard error of the filters undone and where the
// decoded bytes were kept:
//
//   guide_stream FILE OBJECT-NUMBER
#include <cstdio>
#include <cstdlib>

#include "ostrel.h"
#include "streams/dpdf_stream.h"

namespace {

// Copies length bytes of io from offset to out, through read windows that
// point into the data (no copy of our own).
DResult CopyOut(DSIO* io, int64_t offset, int64_t length, FILE* out) {
  while (length > 0) {
    const uint32_t piece = length > (1 << 20) ? (1u << 20) : (uint32_t)length;
    int64_t status = 0;
    const uint8_t* p = io->GetReadBuffer(dsioFromStart, offset, piece, &status);
    if (!p) return DSIOStatus(status) < 0 ? DSIOStatus(status) : ostrel_code::kRtIOError;
    if (std::fwrite(p, 1, piece, out) != piece) return ostrel_code::kRtIOError;
    offset += piece;
    length -= piece;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: guide_stream FILE OBJECT-NUMBER\n");
    return 2;
  }
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  DPDFObject* obj = nullptr;
  if (r >= 0) r = doc.GetObjectByIndex(obj, (uint32_t)std::strtoul(argv[2], nullptr, 10), 1);
  if (r < 0 || !obj || !obj->stream) {
    std::fprintf(stderr, "guide_stream: %s: no stream object %s (0x%08X)\n", argv[1], argv[2],
                 (uint32_t)r);
    return 1;
  }

  DPDFStream* stream = obj->stream;  // the object's; never delete it
  uint32_t filters = 0;
  stream->GetFiltersCount(filters);
  // Decryption, then every filter of the chain, first to last; the result
  // goes into a storage block of the document and the chain is empty.
  if ((r = stream->Decode()) < 0) {
    std::fprintf(stderr, "guide_stream: decoding failed: 0x%08X\n", (uint32_t)r);
    return 1;
  }

  DSIO* data = nullptr;
  int64_t offset = 0, length = 0;
  DPDFDocument::pdfStorage* block = nullptr;
  stream->GetCurIO(data, offset, length, block);
  // block null: the bytes are still the range of the source file (nothing
  // was filtered); otherwise a block in memory or in a temporary file.
  const char* where = !block                                   ? "the source file"
                      : block->kind == DPDFDocument::skMemory ? "memory"
                                                               : "a temporary file";
  std::fprintf(stderr, "%u filter(s) undone; %lld bytes in %s\n", filters, (long long)length,
               where);
  if (data && (r = CopyOut(data, offset, length, stdout)) < 0) {
    std::fprintf(stderr, "guide_stream: 0x%08X\n", (uint32_t)r);
    return 1;
  }
  return 0;
}
