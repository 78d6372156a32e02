// Fax decoder on hostile code. Input: 6 bytes of parameters (mode bits; K;
// Columns and Rows, 16 bits each, big-endian), then the code. Whatever
// decodes must survive a round trip through the encoder unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/codec/ccitt_decoder.h"
#include "platform/codec/ccitt_encoder.h"
#include "platform/runtime/d_sized_memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 8192) return 0;
  int32_t k = (data[0] & 3) == 0 ? -1 : (data[0] & 3) == 1 ? 0 : 1 + (data[1] & 7);
  int32_t eol = data[0] >> 2 & 1, align = data[0] >> 3 & 1, eob = data[0] >> 4 & 1;
  int32_t black1 = data[0] >> 5 & 1;
  uint32_t columns = 1 + ((data[2] << 8 | data[3]) % 2600), rows = (data[4] << 8 | data[5]) % 1024;
  DSizedMemoryBlock in, out, code, again;
  in.Create(0, -2);
  in.Write(data + 6, (uint32_t)(size - 6));
  DResult r = Decompress_CCITT_2(&out, &in, 0, (int64_t)size - 6, k, eol, align, columns, rows, eob,
                                 black1);
  if (r < 0 || out.dataEnd == 0) return 0;
  if (black1)
    for (int64_t i = 0; i < out.dataEnd; ++i) out.data[i] ^= 0xFF;
  out.Seek(dsioFromStart, 0);
  if (Compress_CCITT(&code, &out, columns, 0, k, eol, align, eob) < 0) abort();
  if (Decompress_CCITT_2(&again, &code, 0, code.dataEnd, k, eol, align, columns, 0, eob, 0) < 0)
    abort();
  if (again.dataEnd != out.dataEnd || std::memcmp(again.data, out.data, (size_t)out.dataEnd))
    abort();
  return 0;
}
