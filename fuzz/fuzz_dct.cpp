// DCT_GetStreamInfo and DCT_DecodeImage on arbitrary bytes, asking for the
// colour space the library would. Images above 4 megapixels are skipped:
// their cost is a size, not a fault.
#include <cstddef>
#include <cstdint>

#include "platform/codec/dct_codec.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  DSizedMemoryBlock in, out;
  if (size && in.Write(data, (uint32_t)size) < 0) return 0;
  uint32_t w = 0, h = 0, n = 0, bits = 0;
  JPEG_COLOR_SPACE cs = jcsUnknown;
  if (DCT_GetStreamInfo(&in, 0, &w, &h, &n, &bits, &cs) < 0 || (uint64_t)w * h > (4u << 20))
    return 0;
  JPEG_COLOR_SPACE want = cs == jcsYCCK ? jcsCMYK : n == 3 ? jcsRGB : cs;
  DCT_DecodeImage(&out, &in, 0, want);
  return 0;
}
