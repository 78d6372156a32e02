#include "lzw_codec.h"

#include "codec_io_internal.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEod = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 12;

// One string of the table: its last byte, the code of the string without
// it, its first byte and its length (at most the table size).
struct Entry {
  uint16_t prefix;
  uint16_t length;
  uint8_t last;
  uint8_t first;
};

struct LzwDecoder {
  Entry table[kTableSize];
  uint32_t next = kFirstFree;
  uint32_t early;
  int width = kMinWidth;
  int32_t prev = -1;  // previous code since the last clear, -1 for none

  explicit LzwDecoder(uint32_t e) : early(e) {
    for (uint32_t i = 0; i < 256; ++i) table[i] = Entry{0, 1, (uint8_t)i, (uint8_t)i};
  }

  void Add(uint32_t prefix, uint8_t last) {
    if (next < kTableSize) {
      const Entry& p = table[prefix];
      table[next] = Entry{(uint16_t)prefix, (uint16_t)(p.length + 1), last, p.first};
      ++next;
    }
    if (next + early >= (1u << width) && width < kMaxWidth) ++width;
  }

  // Handles one code; 1 at the end of the data.
  DResult Code(uint32_t code, OutputSink& sink) {
    if (code == kClear) {
      next = kFirstFree;
      width = kMinWidth;
      prev = -1;
      return 0;
    }
    if (code == kEod) return 1;
    if (prev < 0) {
      if (code > 255) return codec_code::kCorruptData;
    } else if (code < next) {
      Add((uint32_t)prev, table[code].first);
    } else if (code == next && next < kTableSize) {
      Add((uint32_t)prev, table[prev].first);  // the string ends with its own first byte
    } else {
      return codec_code::kCorruptData;
    }
    prev = (int32_t)code;
    uint32_t len = table[code].length;
    if ((uint32_t)(sink.lim - sink.cur) < len) {
      DResult r = sink.More(len);
      if (r < 0) return r;
    }
    uint8_t* p = sink.cur;
    for (uint32_t c = code, k = len; k > 0; c = table[c].prefix) p[--k] = table[c].last;
    sink.cur += len;
    return 0;
  }
};

}  // namespace

extern "C" DResult LZWDecode(DSIO* out, DSIO* in, int64_t offset, int64_t length,
                             uint32_t earlyChange) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (earlyChange > 1) return ostrel_code::kWrongDecodeParams;
  LzwDecoder* d = codec_internal::NewObject<LzwDecoder>(earlyChange);
  if (!d) return ostrel_code::kOutOfMemory;
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  uint32_t bits = 0;  // bit buffer, `count` valid low bits
  int count = 0;
  bool done = false;
  while (!done && r >= 0) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      bits = bits << 8 | p[i];
      count += 8;
      if (count < d->width) continue;
      count -= d->width;
      uint32_t code = (bits >> count) & ((1u << d->width) - 1);
      r = d->Code(code, sink);
      if (r) {
        done = true;
        if (r > 0) r = 0;
        break;
      }
    }
  }
  codec_internal::DeleteObject(d);
  return codec_internal::FinishWith(sink, r);
}

namespace {

// Open-addressed map from (code, byte) to code. Twice the table size keeps
// probes short.
constexpr uint32_t kHashSize = 8192;

struct LzwEncoder {
  uint32_t keys[kHashSize];  // (code << 8 | byte) + 1; 0 = empty
  uint16_t codes[kHashSize];
  uint32_t next = kFirstFree;
  int width = kMinWidth;
  uint32_t early = 1;
  uint64_t acc = 0;
  int nbits = 0;

  void Reset() {
    mki_ZeroMemory(keys, sizeof(keys));
    next = kFirstFree;
    width = kMinWidth;
  }
  static uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> 19; }
  // The code of `key`, or -1 with *slot where it would go.
  int32_t Find(uint32_t key, uint32_t* slot) const {
    uint32_t s = Slot(key);
    while (keys[s]) {
      if (keys[s] == key + 1) return codes[s];
      s = (s + 1) & (kHashSize - 1);
    }
    *slot = s;
    return -1;
  }
  DResult Emit(uint32_t code, OutputSink& sink) {
    acc = acc << width | code;
    nbits += width;
    if (sink.lim - sink.cur < 2) {
      DResult r = sink.More(2);
      if (r < 0) return r;
    }
    while (nbits >= 8) {
      nbits -= 8;
      *sink.cur++ = (uint8_t)(acc >> nbits);
    }
    return 0;
  }
  // Counts one more entry and widens the codes where the decoder (one entry
  // behind) does with its earlyChange.
  void Grow() {
    ++next;
    if (next - 1 + early >= (1u << width) && width < kMaxWidth) ++width;
  }
};

}  // namespace

extern "C" DResult LZWEncode(DSIO* out, DSIO* in, int32_t length, int64_t offset) {
  return LZWEncodeEarlyChange(out, in, length, offset, 1);
}

extern "C" DResult LZWEncodeEarlyChange(DSIO* out, DSIO* in, int32_t length, int64_t offset,
                                        uint32_t earlyChange) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (length < 0) return ostrel_code::kBadArgument;
  if (earlyChange > 1) return ostrel_code::kWrongDecodeParams;
  LzwEncoder* e = codec_internal::NewObject<LzwEncoder>();
  if (!e) return ostrel_code::kOutOfMemory;
  e->early = earlyChange;
  e->Reset();
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  r = e->Emit(kClear, sink);
  int32_t w = -1;  // code of the string matched so far
  while (r >= 0) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n && r >= 0; ++i) {
      if (w < 0) {
        w = p[i];
        continue;
      }
      uint32_t key = (uint32_t)w << 8 | p[i];
      uint32_t slot = 0;  // set by Find when the key is new
      int32_t c = e->Find(key, &slot);
      if (c >= 0) {
        w = c;
        continue;
      }
      r = e->Emit((uint32_t)w, sink);
      e->keys[slot] = key + 1;
      e->codes[slot] = (uint16_t)e->next;
      e->Grow();
      if (e->next == kTableSize && r >= 0) {
        r = e->Emit(kClear, sink);
        e->Reset();
      }
      w = p[i];
    }
  }
  if (r >= 0 && w >= 0) {
    r = e->Emit((uint32_t)w, sink);
    e->Grow();  // the decoder adds an entry for the last code too
  }
  if (r >= 0) r = e->Emit(kEod, sink);
  if (r >= 0 && e->nbits) r = sink.Put((uint8_t)(e->acc << (8 - e->nbits)));
  codec_internal::DeleteObject(e);
  return codec_internal::FinishWith(sink, r);
}
