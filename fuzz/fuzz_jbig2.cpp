// JBIG2Decode on arbitrary bytes: the first two bytes give the length of
// the globals that follow them, the rest is the page's stream.
#include <cstddef>
#include <cstdint>

#include "platform/codec/jbig2_codec.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (64u << 10)) return 0;
  size_t g = (size_t)data[0] << 8 | data[1];
  if (g > size - 2) g = size - 2;
  DSizedMemoryBlock in, out;
  if (in.Write(data, (uint32_t)size) < 0) return 0;
  uint32_t w = 0, h = 0;
  JBIG2Decode(&out, &in, 2 + (int64_t)g, (int64_t)(size - 2 - g), g ? &in : nullptr, 2, (int64_t)g,
              &w, &h, 0);
  return 0;
}
