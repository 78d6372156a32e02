// Throughput of the stream codecs on 1 MB and 50 MB of data (bytes of
// plain data per second, for decoders and encoders alike), and for Flate
// the same bytes inflated by zlib and libdeflate called directly: the DSIO
// layer may add less than 10% to inflate time from 1 MB on.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/codec/codec.h"
#include "platform/runtime/d_sized_memory_block.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMB = 1 << 20;

// Content-stream text with numbers that vary: about 5:1 under Flate, like
// real page content.
Bytes Content(size_t n) {
  Bytes b;
  b.reserve(n + 64);
  uint32_t s = 1;
  while (b.size() < n) {
    s = s * 1103515245u + 12345u;
    std::string line = "BT /F" + std::to_string(s >> 29) + " " + std::to_string(8 + (s >> 24) % 8) +
                       " Tf " + std::to_string((s >> 8) % 612) + " " +
                       std::to_string((s >> 4) % 792) + " Td (" +
                       std::string(1 + (s >> 12) % 20, (char)('a' + s % 26)) + ") Tj ET\n";
    b.insert(b.end(), line.begin(), line.end());
  }
  b.resize(n);
  return b;
}

// A photo-like RGB picture of about n bytes: smooth gradients with noise.
struct Image {
  uint32_t w, h;
  Bytes samples;
};

Image Picture(size_t n) {
  Image im;
  im.w = 1;
  while ((size_t)(im.w * 2) * (im.w * 2) * 3 <= n) im.w *= 2;
  im.h = (uint32_t)(n / ((size_t)im.w * 3));
  im.samples.resize((size_t)im.w * im.h * 3);
  uint32_t s = 7;
  size_t i = 0;
  for (uint32_t y = 0; y < im.h; ++y)
    for (uint32_t x = 0; x < im.w; ++x)
      for (int c = 0; c < 3; ++c) {
        s = s * 1103515245u + 12345u;
        im.samples[i++] = (uint8_t)((x * (c + 1) + y * (3 - c)) / 8 + ((s >> 16) & 15));
      }
  return im;
}

void Fill(DSizedMemoryBlock& m, const Bytes& b) {
  m.Close();
  m.Write(b.data(), (uint32_t)b.size());
  m.Seek(dsioFromStart, 0);
}

Bytes Take(DSizedMemoryBlock& m) {
  Bytes b((size_t)m.dataEnd);
  if (!b.empty()) m.RandomRead(0, b.data(), (uint32_t)b.size());
  return b;
}

using Codec = DResult (*)(DSIO* out, DSIO* in, const Bytes& input);

// Runs a codec over `input` into an output block; `plain` is the size of
// the plain data, counted as the bytes processed. With `reuse`, the output
// block keeps its memory from one run to the next, as a writer's buffer
// would; without it every run gets a new block, as a stream's decoded data
// does.
void RunCodec(benchmark::State& state, Codec codec, const Bytes& input, size_t plain, bool reuse) {
  DSizedMemoryBlock in;
  Fill(in, input);
  DSizedMemoryBlock kept;
  for (auto _ : state) {
    DSizedMemoryBlock fresh;
    DSizedMemoryBlock& out = reuse ? kept : fresh;
    out.SetNewSize(0);
    out.Seek(dsioFromStart, 0);
    in.Seek(dsioFromStart, 0);
    if (codec(&out, &in, input) < 0) state.SkipWithError("codec failed");
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)plain);
}

// Inputs are made once per size and kept.
struct Inputs {
  Bytes content, flate, lzw, rle, hex, a85, jpeg, jp2, jbig2;
  Image image;
  uint32_t jbig2Width = 8192, jbig2Height = 0;
};

Bytes Encode(Codec codec, const Bytes& plain) {
  DSizedMemoryBlock in, out;
  Fill(in, plain);
  codec(&out, &in, plain);
  return Take(out);
}

// An MMR page of rows 8192 pixels wide: row 1 codes a black run, the rest
// repeat it; decoding cost is in the rows, not the data.
Bytes Jbig2Page(uint32_t w, uint32_t h) {
  auto put32 = [](Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (24 - 8 * i)));
  };
  auto segment = [&](uint32_t number, uint8_t type, const Bytes& data) {
    Bytes s;
    put32(s, number);
    s.insert(s.end(), {type, 0, 1});
    put32(s, (uint32_t)data.size());
    s.insert(s.end(), data.begin(), data.end());
    return s;
  };
  // Bits: horizontal mode, white 4 (1011), black 8 (000101), then V0 to
  // the row end; later rows: three V0 codes each.
  std::vector<bool> bits;
  for (char c : std::string("00110110001011")) bits.push_back(c == '1');
  for (uint32_t y = 1; y < h; ++y) bits.insert(bits.end(), {true, true, true});
  Bytes mmr((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) mmr[i / 8] |= (uint8_t)(0x80 >> (i % 8));
  Bytes page, region;
  put32(page, w), put32(page, h), put32(page, 0), put32(page, 0);
  page.insert(page.end(), {0, 0, 0});
  put32(region, w), put32(region, h), put32(region, 0), put32(region, 0);
  region.insert(region.end(), {0, 0x01});
  region.insert(region.end(), mmr.begin(), mmr.end());
  Bytes s = segment(0, 48, page), r = segment(1, 38, region), e = segment(2, 49, {});
  s.insert(s.end(), r.begin(), r.end());
  s.insert(s.end(), e.begin(), e.end());
  return s;
}

DResult Inflate(DSIO* o, DSIO* i, const Bytes& b) {
  return InflateBuff(o, i, (uint32_t)b.size(), 0);
}
DResult Deflate(DSIO* o, DSIO* i, const Bytes& b) {
  return DeflateBuff(o, i, 9, (uint32_t)b.size(), 0);
}
DResult LzwDec(DSIO* o, DSIO* i, const Bytes& b) {
  return LZWDecode(o, i, 0, (int64_t)b.size(), 1);
}
DResult LzwEnc(DSIO* o, DSIO* i, const Bytes& b) { return LZWEncode(o, i, (int32_t)b.size(), 0); }
DResult RleDec(DSIO* o, DSIO* i, const Bytes& b) { return rle_decode(o, i, (uint32_t)b.size(), 0); }
DResult RleEnc(DSIO* o, DSIO* i, const Bytes& b) { return rle_encode(o, i, (uint32_t)b.size(), 0); }
DResult HexDec(DSIO* o, DSIO* i, const Bytes& b) {
  return ASCIIHEXDecode(o, i, (uint32_t)b.size(), 0);
}
DResult HexEnc(DSIO* o, DSIO* i, const Bytes& b) {
  return asciihex_encode(o, i, (int32_t)b.size(), 0);
}
DResult A85Dec(DSIO* o, DSIO* i, const Bytes& b) {
  return ASCII85Decode(o, i, (uint32_t)b.size(), 0);
}
DResult A85Enc(DSIO* o, DSIO* i, const Bytes& b) {
  return ascii85_encode(o, i, (int32_t)b.size(), 0);
}
DResult DctDec(DSIO* o, DSIO* i, const Bytes&) { return DCT_DecodeImage(o, i, 0, jcsRGB); }
DResult JpxDec(DSIO* o, DSIO* i, const Bytes&) {
  return J2K_Decode(o, i, nullptr, nullptr, nullptr, 0);
}
DResult Jbig2Dec(DSIO* o, DSIO* i, const Bytes& b) {
  return JBIG2Decode(o, i, 0, (int64_t)b.size(), nullptr, 0, 0, nullptr, nullptr, 0);
}

// Image encoders take their size from the inputs of the current run.
const Image* g_image = nullptr;
DResult DctEnc(DSIO* o, DSIO* i, const Bytes&) {
  return DCT_Encode(o, i, g_image->w, g_image->h, 3, 75);
}
DResult JpxEnc(DSIO* o, DSIO* i, const Bytes&) {
  return J2K_Encode(o, i, g_image->w, g_image->h, 3, 20);
}

const Inputs& Get(size_t mb) {
  static std::map<size_t, Inputs> cache;
  auto it = cache.find(mb);
  if (it != cache.end()) return it->second;
  Inputs& in = cache[mb];
  in.content = Content(mb * kMB);
  in.flate = Encode(Deflate, in.content);
  in.lzw = Encode(LzwEnc, in.content);
  in.rle = Encode(RleEnc, in.content);
  in.hex = Encode(HexEnc, in.content);
  in.a85 = Encode(A85Enc, in.content);
  in.image = Picture(mb * kMB);
  g_image = &in.image;
  in.jpeg = Encode(DctEnc, in.image.samples);
  if (mb <= 8) in.jp2 = Encode(JpxEnc, in.image.samples);
  in.jbig2Height = (uint32_t)(mb * kMB / (in.jbig2Width / 8));
  in.jbig2 = Jbig2Page(in.jbig2Width, in.jbig2Height);
  return in;
}

size_t Size(const benchmark::State& state) { return (size_t)state.range(0); }

void BM_InflateBuff(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  RunCodec(state, Inflate, in.flate, in.content.size(), state.range(1) != 0);
}

// The baselines write into a buffer of the exact size, made once (the
// least any caller of the libraries could pay; second argument 1) or for
// every run (as a decoder's output must be; 0).
void BM_ZlibInflateDirect(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  size_t size = in.content.size();
  Bytes kept(size);
  for (auto _ : state) {
    // malloc, not a vector: a fresh buffer is not zeroed.
    uint8_t* out = state.range(1) ? kept.data() : static_cast<uint8_t*>(malloc(size));
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<Bytef*>(in.flate.data());
    zs.avail_in = (uInt)in.flate.size();
    zs.next_out = out;
    zs.avail_out = (uInt)size;
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    inflateEnd(&zs);
    benchmark::DoNotOptimize(out);
    if (!state.range(1)) free(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.content.size());
}

void BM_LibdeflateInflateDirect(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  size_t size = in.content.size();
  Bytes kept(size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    uint8_t* out = state.range(1) ? kept.data() : static_cast<uint8_t*>(malloc(size));
    size_t n = 0;
    if (libdeflate_zlib_decompress(d, in.flate.data(), in.flate.size(), out, size, &n) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("libdeflate failed");
    benchmark::DoNotOptimize(out);
    if (!state.range(1)) free(out);
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.content.size());
}

void BM_DeflateBuff(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  RunCodec(state, Deflate, in.content, in.content.size(), true);
  state.counters["ratio"] = (double)in.content.size() / (double)in.flate.size();
}

void BM_ZlibDeflateDirect(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  Bytes out(compressBound((uLong)in.content.size()));
  uLongf n = 0;
  for (auto _ : state) {
    n = (uLongf)out.size();
    compress2(out.data(), &n, in.content.data(), (uLong)in.content.size(), 9);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.content.size());
  state.counters["ratio"] = (double)in.content.size() / (double)n;
}

#define DECODER(name, fn, field, plain)                    \
  void name(benchmark::State& state) {                     \
    const Inputs& in = Get(Size(state));                   \
    RunCodec(state, fn, in.field, in.plain.size(), false); \
  }
#define ENCODER(name, fn, field)                          \
  void name(benchmark::State& state) {                    \
    const Inputs& in = Get(Size(state));                  \
    g_image = &in.image;                                  \
    RunCodec(state, fn, in.field, in.field.size(), true); \
  }

DECODER(BM_LZWDecode, LzwDec, lzw, content)
DECODER(BM_RunLengthDecode, RleDec, rle, content)
DECODER(BM_ASCIIHexDecode, HexDec, hex, content)
DECODER(BM_ASCII85Decode, A85Dec, a85, content)
DECODER(BM_DCTDecode, DctDec, jpeg, image.samples)
ENCODER(BM_LZWEncode, LzwEnc, content)
ENCODER(BM_RunLengthEncode, RleEnc, content)
ENCODER(BM_ASCIIHexEncode, HexEnc, content)
ENCODER(BM_ASCII85Encode, A85Enc, content)
ENCODER(BM_DCTEncode, DctEnc, image.samples)

void BM_J2KDecode(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  RunCodec(state, JpxDec, in.jp2, in.image.samples.size(), false);
}

void BM_J2KEncode(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  g_image = &in.image;
  RunCodec(state, JpxEnc, in.image.samples, in.image.samples.size(), true);
}

void BM_JBIG2Decode(benchmark::State& state) {
  const Inputs& in = Get(Size(state));
  if (!CodecHasJBIG2()) {
    state.SkipWithError("built without JBIG2");
    for (auto _ : state) {
    }
    return;
  }
  RunCodec(state, Jbig2Dec, in.jbig2, (size_t)in.jbig2Width / 8 * in.jbig2Height, false);
}

// Sizes in MB. The second argument of BM_InflateBuff: 1 reuses the output
// block (the layer's own cost), 0 makes a new one each run (what a decoded
// stream pays for its memory).
#define SIZES ->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_InflateBuff)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({50, 1})
    ->Args({50, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateDirect)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({50, 1})
    ->Args({50, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateInflateDirect)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({50, 1})
    ->Args({50, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateBuff) SIZES;
BENCHMARK(BM_ZlibDeflateDirect) SIZES;
BENCHMARK(BM_LZWDecode) SIZES;
BENCHMARK(BM_LZWEncode) SIZES;
BENCHMARK(BM_RunLengthDecode) SIZES;
BENCHMARK(BM_RunLengthEncode) SIZES;
BENCHMARK(BM_ASCIIHexDecode) SIZES;
BENCHMARK(BM_ASCIIHexEncode) SIZES;
BENCHMARK(BM_ASCII85Decode) SIZES;
BENCHMARK(BM_ASCII85Encode) SIZES;
BENCHMARK(BM_DCTDecode) SIZES;
BENCHMARK(BM_DCTEncode) SIZES;
BENCHMARK(BM_JBIG2Decode) SIZES;
// JPEG 2000 runs at a few MB/s: 1 MB tells its rate, 50 MB would only take
// minutes.
BENCHMARK(BM_J2KDecode)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_J2KEncode)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
