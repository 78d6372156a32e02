// Builders for stream tests: stream objects made in memory whose source
// data sits in memory blocks (between some bytes of the surrounding file,
// so offsets matter), fixtures encoded with the codec library, and a
// reader for a stream's current data. No test framework is needed, so the
// corpus comparisons and the fuzz targets use them too.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objects/test_object_builders.h"
#include "platform/codec/ascii85_codec.h"
#include "platform/codec/ascii_hex_codec.h"
#include "platform/codec/flate_codec.h"
#include "platform/codec/lzw_codec.h"
#include "platform/codec/run_length_codec.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "streams/dpdf_stream.h"
#include "streams/filter_parsing.h"

namespace teststream {

// A memory block holding bytes, positioned at 0.
inline std::unique_ptr<DSizedMemoryBlock> Block(const std::string& bytes) {
  auto b = std::make_unique<DSizedMemoryBlock>();
  b->Create(0, -2);
  if (!bytes.empty()) b->Write(bytes.data(), (uint32_t)bytes.size());
  b->Seek(dsioFromStart, 0);
  return b;
}

// The bytes of [offset, offset + length) of io.
inline std::string Read(DSIO* io, int64_t offset, int64_t length) {
  std::string out;
  if (!io || length <= 0) return out;
  out.resize((size_t)length);
  int64_t r = io->RandomRead(offset, out.data(), (uint32_t)length);
  if (r < 0) out.clear();
  return out;
}

// The stream's current data (the block, or the source range).
inline std::string CurrentBytes(DPDFStream* s) {
  DSIO* io;
  int64_t offset, length;
  DPDFDocument::pdfStorage* st;
  s->GetCurIO(io, offset, length, st);
  if (io && !st && length > io->dataEnd - offset) length = io->dataEnd - offset;
  return Read(io, offset, length);
}

// Runs a codec (out, in, length, offset) over bytes.
template <class Codec>
std::string Encode(const std::string& plain, Codec codec) {
  auto in = Block(plain);
  auto out = Block("");
  codec(out.get(), in.get(), plain.size());
  return Read(out.get(), 0, out->dataEnd);
}

inline std::string Deflate(const std::string& s) {
  return Encode(s, [](DSIO* o, DSIO* i, size_t n) { DeflateBuff(o, i, 9, (uint32_t)n, 0); });
}
// Flate data that stops after a flush: a zlib header and stored blocks,
// none of them final, and no checksum (as writers that never finished
// their stream leave it). Every byte of s is in it.
inline std::string UnfinishedDeflate(const std::string& s) {
  std::string z = "\x78\x01";
  for (size_t at = 0; at < s.size() || at == 0; at += 65535) {
    const size_t n = s.size() - at < 65535 ? s.size() - at : 65535;
    z += '\0';  // not final, stored
    z += (char)(n & 0xFF);
    z += (char)(n >> 8);
    z += (char)(~n & 0xFF);
    z += (char)((~n >> 8) & 0xFF);
    z.append(s, at, n);
    if (s.empty()) break;
  }
  return z;
}
inline std::string Ascii85(const std::string& s) {
  return Encode(s, [](DSIO* o, DSIO* i, size_t n) { ascii85_encode(o, i, (int32_t)n, 0); });
}
inline std::string AsciiHex(const std::string& s) {
  return Encode(s, [](DSIO* o, DSIO* i, size_t n) { asciihex_encode(o, i, (int32_t)n, 0); });
}
inline std::string Lzw(const std::string& s) {
  return Encode(s, [](DSIO* o, DSIO* i, size_t n) { LZWEncode(o, i, (int32_t)n, 0); });
}
inline std::string RunLength(const std::string& s) {
  return Encode(s, [](DSIO* o, DSIO* i, size_t n) { rle_encode(o, i, (uint32_t)n, 0); });
}

// A document whose stream objects read their data from memory blocks it
// keeps. The objects (and so their streams) go before the blocks.
class StreamDoc : public testobj::MemDoc {
 public:
  ~StreamDoc() { DestroyObjects(&doc); }

  // A loaded stream object with dict (taken over) as its value and data
  // as its source range, its chain read from the dictionary as the reader
  // does. *result (if given) receives the chain's result; the stream's
  // state follows its chain.
  DPDFObject* AddStream(DPDFVariant* dict, const std::string& data, DResult* result = nullptr) {
    DPDFObject* o = Add(dict);
    sources.push_back(Block(kBefore + data + kAfter));
    auto* s = new DPDFStream();
    s->dict = o->GetDict();
    s->srcIO = sources.back().get();
    s->srcOffset = (int64_t)std::strlen(kBefore);
    s->srcLength = (int64_t)data.size();
    s->doc = &doc;
    DResult r = FilterParsing::LoadChain(&doc, s->dict, s->srcChain, nullptr);
    if (result) *result = r;
    s->srcState = s->srcChain.count ? DPDFStream::dsEncoded : DPDFStream::dsPlain;
    if (DResult lr = s->LoadOriginalFiltersData(); lr < 0 && result && *result >= 0) *result = lr;
    o->stream = s;
    return o;
  }

  // As AddStream, with the source encrypted under key (RC4 only).
  DPDFObject* AddEncrypted(DPDFVariant* dict, const std::string& cipherText, const std::string& key,
                           pdfEncryptMethod m = emRC4) {
    DPDFObject* o = AddStream(dict, cipherText);
    DPDFStream* s = o->stream;
    s->srcState = DPDFStream::dsEncrypted;
    s->SetKey((const uint8_t*)key.data(), (uint32_t)key.size(), m);
    if (s->LoadOriginalFiltersData() < 0) return nullptr;
    return o;
  }

  static constexpr const char* kBefore = "12 0 obj <<>> stream\r\n";
  static constexpr const char* kAfter = "\nendstream endobj";
  std::vector<std::unique_ptr<DSizedMemoryBlock>> sources;
};

}  // namespace teststream
