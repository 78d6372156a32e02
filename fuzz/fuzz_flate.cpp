// InflateBuff on arbitrary bytes: the whole-buffer path, and the streaming
// one that salvages a damaged stream's prefix.
#include <cstddef>
#include <cstdint>

#include "platform/codec/flate_codec.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  DSizedMemoryBlock in, out;
  if (size && in.Write(data, (uint32_t)size) < 0) return 0;
  InflateBuff(&out, &in, (uint32_t)size, 0);
  return 0;
}
