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
      r = codec_code::kInflateIncomplete;
      break;
    }
    if (z == Z_OK || z == Z_BUF_ERROR) continue;
    r = z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : codec_code::kCorruptData;
    break;
  }
  inflateEnd(&zs);
  return r;
}

// Whole-buffer inflation by libdeflate straight into an output window.
// Deflate data does not say how much it inflates to, and every byte of a
// window is paid for (the stream zeroes it) while a window that proves too
// small means starting over. So for larger inputs zlib first inflates a
// sample from the front and the window is sized from its ratio; small
// inputs take a fixed guess. A window that is still too small is doubled;
// past kMaxInflateGuessBytes the caller streams instead. kRetryStreaming
// also asks for streaming after damaged data, since only zlib keeps what
// was decoded before the damage.
constexpr DResult kRetryStreaming = 1;

// Inputs from this size on are sampled (1/64 of them, at least kMinSample
// bytes): below it a wrong guess costs less than the sample (measured in
// bench/codec_bench.cpp).
constexpr uint32_t kSampleFrom = 256u << 10;
constexpr uint32_t kMinSample = 4u << 10;

// Bytes that the first `sample` bytes of deflate data inflate to, or -1
// when zlib cannot inflate them.
int64_t SampleRatioBytes(const uint8_t* data, uint32_t sample, bool* ended) {
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return -1;
  uint8_t* scratch = static_cast<uint8_t*>(MKallocI(64u << 10, 255));
  int64_t produced = -1;
  if (scratch) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = sample;
    int z = Z_OK;
    while (z == Z_OK && zs.avail_in) {
      zs.next_out = scratch;
      zs.avail_out = 64u << 10;
      z = inflate(&zs, Z_NO_FLUSH);
    }
    *ended = z == Z_STREAM_END;
    if (z == Z_OK || z == Z_STREAM_END || z == Z_BUF_ERROR) produced = (int64_t)zs.total_out;
    MKfree(scratch);
  }
  inflateEnd(&zs);
  return produced;
}

DResult InflateWhole(const uint8_t* data, uint32_t n, OutputSink& sink) {
  if (n < 2) return kRetryStreaming;
  DResult r = CheckHeader(data[0], data[1]);
  if (r < 0) return r;
  data += 2;
  n -= 2;
  int64_t guess = (int64_t)n * 8;  // content streams inflate 3 to 8 times
  if (n >= kSampleFrom) {
    uint32_t sample = n / 64 > kMinSample ? n / 64 : kMinSample;
    bool ended = false;
    int64_t out = SampleRatioBytes(data, sample, &ended);
    if (out < 0) return kRetryStreaming;
    // A quarter more than the sample's ratio: data rarely gets much denser
    // after its first 64th, and a second try costs a whole decode.
    guess = ended ? out : (int64_t)((double)out / sample * n * 1.25);
  }
  if (guess < (16 << 10)) guess = 16 << 10;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return kRetryStreaming;
  r = kRetryStreaming;
  while (guess <= codec_limit::kMaxInflateGuessBytes) {
    if (sink.More((uint32_t)guess, (uint32_t)guess) < 0) break;
    size_t used = 0, produced = 0;
    libdeflate_result res =
        libdeflate_deflate_decompress_ex(d, data, n, sink.cur, (size_t)guess, &used, &produced);
    if (res == LIBDEFLATE_SUCCESS) {
      sink.cur += produced;
      r = 0;
      break;
    }
    sink.Rewind();
    if (res != LIBDEFLATE_INSUFFICIENT_SPACE) break;
    guess *= 2;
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
  // Finishing reports 0 on success, which would hide the information.
  DResult f = codec_internal::FinishWith(sink, r < 0 ? r : 0);
  return f < 0 ? f : r;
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

// Which library is faster at the slow levels depends on the data. On PDF
// object text (object streams, content) zlib's level 9 takes 40% of the
// time of libdeflate's level 9; on repetitive binary data (cross-reference
// rows, image samples) libdeflate's takes a fifth to a half of zlib's,
// whose long hash chains stall there. libdeflate is faster at every fast
// level, and only it has 10-12. A look at the first bytes tells the kinds
// apart: text has almost no control bytes.
bool LooksLikeText(const uint8_t* data, uint32_t n) {
  const uint32_t sample = n < 4096 ? n : 4096;
  uint32_t control = 0;
  for (uint32_t i = 0; i < sample; ++i) {
    const uint8_t c = data[i];
    control += c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f';
  }
  return control * 32 <= sample;  // at most 1 in 32
}

// zlib in one call over input already in memory, into room for the bound.
DResult DeflateWholeZlib(const uint8_t* data, uint32_t n, int level, OutputSink& sink) {
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int z = deflateInit(&zs, level);
  if (z != Z_OK) return z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : ostrel_code::kBadArgument;
  uLong bound = deflateBound(&zs, n);
  DResult r = bound > UINT32_MAX ? (DResult)codec_code::kOutputTooLarge
                                 : sink.More((uint32_t)bound, (uint32_t)bound);
  if (r >= 0) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = n;
    zs.next_out = sink.cur;
    zs.avail_out = (uInt)(sink.lim - sink.cur);
    z = deflate(&zs, Z_FINISH);
    if (z == Z_STREAM_END) {
      sink.cur = zs.next_out;
    } else {
      r = z == Z_MEM_ERROR ? ostrel_code::kOutOfMemory : codec_code::kOutputTooLarge;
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
  if (data && level >= 7 && level <= 9 && LooksLikeText(data, n)) {
    r = DeflateWholeZlib(data, n, level, sink);
  } else if (data) {
    r = DeflateWhole(data, n, level, sink);
  }
  // An output that refuses a window for the whole bound (one that has
  // moved to a temporary file) takes the data in pieces instead.
  if (!data || r == codec_code::kOutputTooLarge) {
    sink.Rewind();
    InputWindows pieces(in, offset, length);
    r = DeflateStreaming(pieces, level, sink);
  }
  return codec_internal::FinishWith(sink, r);
}
