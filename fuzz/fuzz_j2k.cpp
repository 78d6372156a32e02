// J2K_GetStreamInfo and J2K_Decode on arbitrary bytes. Images above 4
// megapixels are skipped: their cost is a size, not a fault.
#include <cstddef>
#include <cstdint>

#include "platform/codec/j2k_codec.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  DSizedMemoryBlock in, out;
  if (size && in.Write(data, (uint32_t)size) < 0) return 0;
  uint32_t w = 0, h = 0, n = 0, bits = 0;
  JPEG_COLOR_SPACE cs = jcsUnknown;
  if (J2K_GetStreamInfo(&in, 0, &w, &h, &n, &bits, &cs) < 0 || (uint64_t)w * h > (4u << 20))
    return 0;
  uint8_t comps = 0;
  J2K_Decode(&out, &in, &w, &h, &comps, 0);
  return 0;
}
