// The whole reader on one input: open, load every object the table
// declares (also after a failed open), decode every stream.
#include <cstdint>
#include <cstring>

#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"
#include "streams/dpdf_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  DSizedMemoryBlock io;
  if (io.Create((int64_t)size, -2) < 0) return 0;
  if (size) std::memcpy(io.data, data, size);
  DPDFDocument doc;
  DocParser parser;  // destroyed first: it destroys the document's objects
  parser.ParseDocument(&io, &doc, 0);
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DPDFObject* o = doc.objects[i];
    if (o && o->PreParse() >= 0 && o->stream) o->stream->Decode();
  }
  return 0;
}
