// LZWDecode on arbitrary bytes; the first byte picks EarlyChange.
#include <cstddef>
#include <cstdint>

#include "platform/codec/lzw_codec.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (64u << 10)) return 0;
  DSizedMemoryBlock in, out;
  if (in.Write(data, (uint32_t)size) < 0) return 0;
  LZWDecode(&out, &in, 1, (int64_t)size - 1, data[0] & 1);
  return 0;
}
