// The content parser over arbitrary bytes, with a host that reads every
// operand it is handed. Byte 0 picks the window size (0: the stream's).
#include <cstdint>

#include "content/dpdf_content_parser.h"
#include "platform/runtime/d_sized_memory_block.h"

namespace {
struct WindowIO : DSizedMemoryBlock {
  uint32_t w = 0;
  uint32_t GetAvaibleSize() override { return w ? w : DSizedMemoryBlock::GetAvaibleSize(); }
};
struct Host : DPDF_ContentParser {
  double sum = 0;
  DResult Handle_Color(uint32_t, double* v, uint32_t n, DPDFString& name) override {
    for (uint32_t i = 0; i < n; ++i) sum += v[i];
    return name.length ? 0 : 0;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  WindowIO io;
  io.Create(0, -2);
  io.Write(data + 1, (uint32_t)(size - 1));
  io.w = data[0] & 31;
  Host p;
  if (p.Init(nullptr, nullptr) < 0) return 0;
  p.SetIO(&io, 0, io.dataEnd);
  p.Parse(0);
  return 0;
}
