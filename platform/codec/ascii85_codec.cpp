/*
 * Converts between bytes and base-85 text, from one stream to another. Input arrives in windows
 * until an empty one marks the end; the partly filled group lives outside the window loop, so a
 * group may straddle two windows. Output goes through a sink whose room is reserved before a group
 * is written unchecked. Once the sink exists, both directions leave through FinishWith, which gets
 * the result so far.
 */
#include "ascii85_codec.h"

#include "codec_io_internal.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;

namespace {

constexpr int kCharsPerLine = 75;

// Writes the first n bytes of a group, most significant first.
DResult PutGroup(OutputSink& sink, uint32_t v, int n) {
  // Room for a whole group is reserved even when fewer bytes follow, since the loop below writes
  // without checks.
  if (sink.lim - sink.cur < 4) {
    DResult r = sink.More(4);
    if (r < 0) return r;
  }
  for (int i = 0; i < n; ++i) *sink.cur++ = (uint8_t)(v >> (24 - 8 * i));
  return 0;
}

// The bytes of a final group of k characters (2..4), padded with "u" as the
// encoder padded the bytes with zeros.
DResult PutFinal(OutputSink& sink, uint64_t v, int k) {
  if (k == 1) return codec_code::kCorruptData;
  // Padding with 84 makes up for the digits cut off. "9`" is 24 * 85 + 63 = 2103, which pads to
  // 1292118999, top byte 0x4D, "M"; padding with 0 would give 0x4C.
  for (int i = k; i < 5; ++i) v = v * 85 + 84;
  if (v > 0xFFFFFFFFu) return codec_code::kCorruptData;
  return PutGroup(sink, (uint32_t)v, k - 1);
}

}  // namespace

extern "C" DResult ASCII85Decode(DSIO* out, DSIO* in, uint32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  // 64 bits wide, as five characters can reach 85^5 - 1 = 4437053124, more than 32 bits hold.
  uint64_t v = 0;
  int k = 0;  // characters in the current group
  bool done = false;
  while (!done && r >= 0) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n && r >= 0; ++i) {
      uint8_t c = p[i];
      if (c >= '!' && c <= 'u') {
        v = v * 85 + (c - '!');
        if (++k == 5) {
          if (v > 0xFFFFFFFFu) {
            r = codec_code::kCorruptData;
          } else {
            r = PutGroup(sink, (uint32_t)v, 4);
          }
          v = 0;
          k = 0;
        }
      } else if (codec_internal::IsPdfWhite(c)) {
      } else if (c == 'z' && k == 0) {
        r = PutGroup(sink, 0, 4);
      } else if (c == '~') {
        done = true;
        break;
      } else {
        r = codec_code::kCorruptData;
      }
    }
  }
  // After an error the pending characters are dropped.
  if (r >= 0 && k) r = PutFinal(sink, v, k);
  return codec_internal::FinishWith(sink, r);
}

extern "C" DResult ascii85_encode(DSIO* out, DSIO* in, int32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (length < 0) return ostrel_code::kBadArgument;
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  int column = 0;
  uint32_t group = 0;
  int k = 0;
  // Emits the characters of a group of n bytes (n + 1 characters).
  auto emit = [&](uint32_t g, int n) -> DResult {
    // Covers five characters and the one line break that can fall among them.
    if (sink.lim - sink.cur < 7) {
      DResult e = sink.More(7);
      if (e < 0) return e;
    }
    char c[5];
    int count;
    // Only a full group may shrink to "z"; a final zero byte becomes "!!", which keeps its length.
    if (n == 4 && g == 0) {
      c[0] = 'z';
      count = 1;
    } else {
      for (int i = 4; i >= 0; --i) {
        c[i] = (char)('!' + g % 85);
        g /= 85;
      }
      count = n + 1;
    }
    for (int i = 0; i < count; ++i) {
      if (column == kCharsPerLine) {
        *sink.cur++ = '\n';
        column = 0;
      }
      *sink.cur++ = (uint8_t)c[i];
      ++column;
    }
    return 0;
  };
  for (;;) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n; ++i) {
      group = group << 8 | p[i];
      if (++k == 4) {
        r = emit(group, 4);
        if (r < 0) return codec_internal::FinishWith(sink, r);
        group = 0;
        k = 0;
      }
    }
  }
  // Moves the bytes to the top: "M" becomes 0x4D000000, whose first two digits are "9`".
  if (r >= 0 && k) r = emit(group << (8 * (4 - k)), k);
  if (r >= 0) r = sink.Write("~>", 2);
  return codec_internal::FinishWith(sink, r);
}
