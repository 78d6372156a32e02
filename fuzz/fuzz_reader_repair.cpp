// The whole reader with repair on: open (rebuilding damaged cross-reference
// data), count what stays unreadable, decode every stream.
#include <cstdint>
#include <cstring>

#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"
#include "reader/xref_repair.h"
#include "streams/dpdf_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  DSizedMemoryBlock io;
  if (io.Create((int64_t)size, -2) < 0) return 0;
  if (size) std::memcpy(io.data, data, size);
  DPDFDocument doc;
  XRefRepair repair;  // outlives the reader's loads
  DocParser parser;   // destroyed first: it destroys the document's objects
  parser.repair = &repair;
  parser.ParseDocument(&io, &doc, 0);
  repair.CountUnreadable(parser);
  doc.GetPagesCount();
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DPDFObject* o = doc.objects[i];
    if (o && o->PreParse() >= 0 && o->stream) o->stream->Decode();
  }
  return 0;
}
