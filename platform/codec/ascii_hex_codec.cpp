/*
 * Converts between bytes and pairs of hexadecimal digits, from one stream to another. The decoder
 * sorts each character through a table built at compile time and holds a pending first digit
 * across input windows; the encoder looks up two digits per byte and breaks the lines. Once their
 * sink exists, both leave through FinishWith with the result so far.
 */
#include "ascii_hex_codec.h"

#include "codec_io_internal.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;

namespace {

// The classes lie above 15, so the single test c < 16 tells a digit's value from everything else.
constexpr uint8_t kWhite = 0x10;
constexpr uint8_t kEnd = 0x20;
constexpr uint8_t kBad = 0xFF;

struct HexClasses {
  uint8_t v[256];
  constexpr HexClasses() : v() {
    // Must come first: the loops below overwrite the entries that are allowed.
    for (int c = 0; c < 256; ++c) v[c] = kBad;
    for (int c = '0'; c <= '9'; ++c) v[c] = (uint8_t)(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) v[c] = (uint8_t)(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) v[c] = (uint8_t)(c - 'a' + 10);
    for (int c : {0, 9, 10, 12, 13, 32}) v[c] = kWhite;
    v[(unsigned char)'>'] = kEnd;
  }
};
constexpr HexClasses kHex;
static_assert(sizeof(kHex.v) == 256);

// Line length of the encoder: short enough for any reader's line limit.
constexpr int kDigitsPerLine = 64;

}  // namespace

extern "C" DResult ASCIIHEXDecode(DSIO* out, DSIO* in, uint32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  // -1 means none, because 0 is itself a digit.
  int high = -1;  // pending first digit of a pair
  bool done = false;
  while (!done && r >= 0) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t c = kHex.v[p[i]];
      if (c < 16) {
        if (high < 0) {
          high = c;
          continue;
        }
        r = sink.Put((uint8_t)(high << 4 | c));
        if (r < 0) break;
        high = -1;
      } else if (c == kWhite) {
        continue;
      } else {
        // Both the end marker and a bad character stop the loop; only the latter sets an error,
        // which also drops a pending digit below.
        if (c != kEnd) r = codec_code::kCorruptData;
        done = true;
        break;
      }
    }
  }
  // A lone "7" gives 0x70.
  if (high >= 0 && r >= 0) r = sink.Put((uint8_t)(high << 4));
  return codec_internal::FinishWith(sink, r);
}

extern "C" DResult asciihex_encode(DSIO* out, DSIO* in, int32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (length < 0) return ostrel_code::kBadArgument;
  static const char kDigits[] = "0123456789ABCDEF";
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  int column = 0;
  for (;;) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      // Two digits and perhaps a line break.
      if (sink.lim - sink.cur < 3) {
        r = sink.More(3);
        if (r < 0) return codec_internal::FinishWith(sink, r);
      }
      // The column grows by 2 and the limit is even, so the equality can't be stepped over.
      if (column == kDigitsPerLine) {
        *sink.cur++ = '\n';
        column = 0;
      }
      *sink.cur++ = (uint8_t)kDigits[p[i] >> 4];
      *sink.cur++ = (uint8_t)kDigits[p[i] & 15];
      column += 2;
    }
  }
  if (r >= 0) r = sink.Put('>');
  return codec_internal::FinishWith(sink, r);
}
