// The lexer: every element of the input, with and without a document, an
// Encrypt and content mode, through a small or the stream's own window.
// Byte 0: bit 0 document, bit 1 Encrypt, bit 2 content mode, bits 4-7 the
// window (0: the stream's).
#include <cstdint>
#include <cstring>

#include "objects/dpdf_document.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/syntax_parser.h"
#include "security/encrypt.h"

namespace {
struct WindowIO : DSizedMemoryBlock {
  uint32_t w = 0;
  uint32_t GetAvaibleSize() override { return w ? w : DSizedMemoryBlock::GetAvaibleSize(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static DPDFDocument* doc = [] {
    auto* d = new DPDFDocument();
    DPDFObject* o = nullptr;
    d->objects.Append(nullptr);  // slot 0 is never an object
    for (int i = 0; i < 3; ++i) d->CreateNewObject(o);
    return d;
  }();
  static Encrypt* enc = [] {
    auto* e = new Encrypt();
    e->objKey = (uint8_t*)MKallocI(16, 255);
    std::memset(e->objKey, 7, 16);
    e->objKeyLength = 10;
    return e;
  }();
  WindowIO io;
  io.Create(0, -2);
  io.Write(data + 1, (uint32_t)(size - 1));
  io.w = data[0] >> 4;
  SyntaxParser p;
  p.doc = data[0] & 1 ? doc : nullptr;
  p.encrypt = data[0] & 2 ? enc : nullptr;
  p.contentMode = data[0] & 4;
  p.SetIO(&io, 0, 0);
  for (int i = 0; i < (1 << 20) && p.GetNextElement() >= 0; ++i) {
  }
  return 0;
}
