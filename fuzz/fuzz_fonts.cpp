// The font validator on every object of one input document, whatever the
// object holds.
#include <cstdint>
#include <cstring>

#include "helpers/dhlp_font.h"
#include "objects/dpdf_document.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  DSizedMemoryBlock io;
  if (io.Create((int64_t)size, -2) < 0) return 0;
  if (size) std::memcpy(io.data, data, size);
  DPDFDocument doc;
  DocParser parser;  // destroyed first: it destroys the document's objects
  parser.ParseDocument(&io, &doc, 0);
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DHlpFont font(doc.objects[i]);
    font.ValidateFont();
  }
  return 0;
}
