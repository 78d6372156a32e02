#include "flate_codec.h"

#include <libdeflate.h>
#include <zlib.h>

#include "codec_io_internal.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;

namespace {

void* ZAlloc(void*, uInt items, uInt size) { return MKallocI((size_t)items * size, 255); }
void ZFree(void*, void* p) {
  if (p) MKfree(p);
}

// Checks the two header bytes of a zlib stream.
DResult CheckHeader(uint8_t cmf, uint8_t flg) {
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0)
    return codec_code::kCorruptData;
  if (flg & 0x20) return ostrel_code::kNotSupported;  // preset dictionary
  return 0;
}

// The deflate data after the header is inflated raw: the checksum is not
// checked (producers that write a wrong one are common and their data is
// whole), and raw inflation skips computing it.
DResult InflateStreaming(InputWindows& input, OutputSink& sink) {
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int z = inflateInit2(&zs, -MAX_WBITS);
  if (z != Z_OK) return z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : codec_code::kCorruptData;
  uint8_t header[2];
  int headerBytes = 0;
  bool inputDone = false;
  DResult r = 0;
  for (;;) {
    if (zs.avail_in == 0 && !inputDone) {
      const uint8_t* p;
      uint32_t n;
      r = input.Next(&p, &n);
      if (r < 0) break;
      inputDone = n == 0;
      while (headerBytes < 2 && n) {
        header[headerBytes++] = *p++;
        --n;
        if (headerBytes == 2) r = CheckHeader(header[0], header[1]);
      }
      if (r < 0) break;
      if (headerBytes < 2) {
        if (!inputDone) continue;
        r = ostrel_code::kNotEnoughDataInStream;
        break;
      }
      zs.next_in = const_cast<Bytef*>(p);
      zs.avail_in = n;
    }
    if (sink.cur == sink.lim) {
      r = sink.More(1);
      if (r < 0) break;
    }
    zs.next_out = sink.cur;
    zs.avail_out = (uInt)(sink.lim - sink.cur);
    z = inflate(&zs, Z_NO_FLUSH);
    sink.cur = zs.next_out;
    if (z == Z_STREAM_END) break;
    // Without input, no progress means the data ended early; inflate first
    // gives out what it still holds.
    if (z == Z_BUF_ERROR && inputDone && zs.avail_in == 0) {
      r = ostrel_code::kNotEnoughDataInStream;
      break;
    }
    if (z == Z_OK || z == Z_BUF_ERROR) continue;
    r = z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : codec_code::kCorruptData;
    break;
  }
  inflateEnd(&zs);
  return r;
}

// Whole-buffer inflation by libdeflate straight into an output window. The
// output size is not known, so the window is a guess; when the data does
// not fit, a larger guess is tried, and past kMaxInflateGuessBytes the
// caller streams instead. kRetryStreaming also asks for streaming after
// damaged data, since only zlib keeps what was decoded before the damage.
constexpr DResult kRetryStreaming = 1;

DResult InflateWhole(const uint8_t* data, uint32_t n, OutputSink& sink) {
  if (n < 2) return kRetryStreaming;
  DResult r = CheckHeader(data[0], data[1]);
  if (r < 0) return r;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return kRetryStreaming;
  // Content streams and images rarely inflate beyond four times their size.
  int64_t guess = (int64_t)n * 4;
  if (guess < (64 << 10)) guess = 64 << 10;
  r = kRetryStreaming;
  while (guess <= codec_limit::kMaxInflateGuessBytes) {
    if (sink.More((uint32_t)guess, (uint32_t)guess) < 0) break;
    size_t used = 0, produced = 0;
    libdeflate_result res = libdeflate_deflate_decompress_ex(d, data + 2, n - 2, sink.cur,
                                                             (size_t)guess, &used, &produced);
    if (res == LIBDEFLATE_SUCCESS) {
      sink.cur += produced;
      r = 0;
      break;
    }
    sink.Rewind();
    if (res != LIBDEFLATE_INSUFFICIENT_SPACE) break;
    guess *= 4;
  }
  libdeflate_free_decompressor(d);
  return r;
}

}  // namespace

extern "C" DResult InflateBuff(DSIO* out, DSIO* in, uint32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  OutputSink sink(out);
  if (out->GetType() == dsioMemory) {
    InputWindows whole(in, offset, length);
    uint32_t n;
    const uint8_t* data = whole.All(&n);
    if (data) {
      r = InflateWhole(data, n, sink);
      if (r != kRetryStreaming) return codec_internal::FinishWith(sink, r);
    }
  }
  InputWindows input(in, offset, length);
  r = InflateStreaming(input, sink);
  return codec_internal::FinishWith(sink, r);
}

namespace {

DResult DeflateWhole(const uint8_t* data, uint32_t n, int level, OutputSink& sink) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) return ostrel_code::kOutOfMemory;
  size_t bound = libdeflate_zlib_compress_bound(c, n);
  DResult r = bound > UINT32_MAX ? (DResult)codec_code::kOutputTooLarge
                                 : sink.More((uint32_t)bound, (uint32_t)bound);
  if (r >= 0) {
    size_t size = libdeflate_zlib_compress(c, data, n, sink.cur, bound);
    if (size == 0) {
      r = codec_code::kOutputTooLarge;  // cannot happen within the bound
    } else {
      sink.cur += size;
    }
  }
  libdeflate_free_compressor(c);
  return r;
}

DResult DeflateStreaming(InputWindows& input, int level, OutputSink& sink) {
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int z = deflateInit(&zs, level > 9 ? 9 : level);
  if (z != Z_OK) return z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : ostrel_code::kBadArgument;
  DResult r = 0;
  int flush = Z_NO_FLUSH;
  for (;;) {
    if (zs.avail_in == 0 && flush == Z_NO_FLUSH) {
      const uint8_t* p;
      uint32_t n;
      r = input.Next(&p, &n);
      if (r < 0) break;
      if (n == 0) flush = Z_FINISH;
      zs.next_in = const_cast<Bytef*>(p);
      zs.avail_in = n;
    }
    if (sink.cur == sink.lim) {
      r = sink.More(1);
      if (r < 0) break;
    }
    zs.next_out = sink.cur;
    zs.avail_out = (uInt)(sink.lim - sink.cur);
    z = deflate(&zs, flush);
    sink.cur = zs.next_out;
    if (z == Z_STREAM_END) break;
    if (z != Z_OK && z != Z_BUF_ERROR) {
      r = z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : codec_code::kCorruptData;
      break;
    }
  }
  deflateEnd(&zs);
  return r;
}

}  // namespace

extern "C" DResult DeflateBuff(DSIO* out, DSIO* in, int32_t level, uint32_t length,
                               int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (level == -1) level = 6;
  if (level < 0 || level > 12) return ostrel_code::kBadArgument;
  OutputSink sink(out);
  InputWindows input(in, offset, length);
  uint32_t n;
  const uint8_t* data = input.All(&n);
  if (data) {
    r = DeflateWhole(data, n, level, sink);
  } else {
    r = DeflateStreaming(input, level, sink);
  }
  return codec_internal::FinishWith(sink, r);
}
