// ASCII85Decode on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "platform/codec/ascii85_codec.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  DSizedMemoryBlock in, out;
  // An empty input skips the write, so the decoder is also run on a block that holds no data.
  if (size && in.Write(data, (uint32_t)size) < 0) return 0;
  ASCII85Decode(&out, &in, (uint32_t)size, 0);
  return 0;
}
