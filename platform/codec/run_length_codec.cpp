/*
 * Decodes and encodes run-length data one input window at a time. The decoder keeps an unfinished
 * run in two counters, while the encoder passes each byte through RleWriter, which holds a pending
 * literal followed by the current run. Both write through an OutputSink and end in FinishWith,
 * which also receives an error met while coding.
 */
#include "run_length_codec.h"

#include <cstring>

#include "codec_io_internal.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;

extern "C" DResult rle_decode(DSIO* out, DSIO* in, uint32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  // A run may span input windows: `literal` bytes still to copy, or a repeat
  // of `repeat` bytes whose value is the next input byte.
  uint32_t literal = 0;
  uint32_t repeat = 0;
  bool done = false;
  while (!done && r >= 0) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0) break;
    if (n == 0) {
      if (literal || repeat) r = ostrel_code::kNotEnoughDataInStream;
      break;
    }
    uint32_t i = 0;
    while (i < n) {
      if (literal) {
        // Takes only what this window holds: {4, 'a', 'b'} sets literal to 5, copies 2 and leaves
        // 3 for the next window.
        uint32_t k = n - i < literal ? n - i : literal;
        r = sink.Write(p + i, k);
        if (r < 0) break;
        i += k;
        literal -= k;
      } else if (repeat) {
        // memset writes straight into the sink's buffer, so room for the whole repeat, at most 128
        // bytes, must be there first.
        if (sink.lim - sink.cur < (ptrdiff_t)repeat) {
          r = sink.More(repeat);
          if (r < 0) break;
        }
        std::memset(sink.cur, p[i++], repeat);
        sink.cur += repeat;
        repeat = 0;
      } else {
        uint8_t l = p[i++];
        if (l < 128) {
          literal = l + 1u;
        } else if (l > 128) {
          repeat = 257u - l;
        } else {
          done = true;
          break;
        }
      }
    }
  }
  return codec_internal::FinishWith(sink, r);
}

namespace {

// Encoder state carried across input windows.
struct RleWriter {
  explicit RleWriter(OutputSink& s) : sink(s) {}
  OutputSink& sink;
  uint8_t lit[128];
  uint32_t litLen = 0;
  uint8_t runByte = 0;
  uint32_t runLen = 0;

  DResult FlushLiteral() {
    if (!litLen) return 0;
    DResult r = sink.Put((uint8_t)(litLen - 1));
    if (r >= 0) r = sink.Write(lit, litLen);
    litLen = 0;
    return r;
  }
  DResult AddLiteral(uint8_t b) {
    lit[litLen++] = b;
    return litLen == 128 ? FlushLiteral() : 0;
  }
  // Ends the current run: three or more become a repeat, shorter ones join
  // the literal.
  DResult FlushRun() {
    DResult r = 0;
    if (runLen >= 3) {
      // The pending literal came before the run in the input, so it must go out first.
      r = FlushLiteral();
      if (r >= 0) r = sink.Put((uint8_t)(257 - runLen));
      if (r >= 0) r = sink.Put(runByte);
    } else {
      for (uint32_t i = 0; i < runLen && r >= 0; ++i) r = AddLiteral(runByte);
    }
    runLen = 0;
    return r;
  }
  DResult Add(uint8_t b) {
    // The cap keeps the length byte at 257 - 128 = 129 or above; a run of 129 would give 128, the
    // end mark. Testing runLen keeps a leading 0 from matching the initial runByte.
    if (runLen && b == runByte && runLen < 128) {
      ++runLen;
      return 0;
    }
    DResult r = FlushRun();
    runByte = b;
    runLen = 1;
    return r;
  }
};

}  // namespace

extern "C" DResult rle_encode(DSIO* out, DSIO* in, uint32_t length, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  InputWindows input(in, offset, length);
  OutputSink sink(out);
  RleWriter w(sink);
  for (;;) {
    const uint8_t* p;
    uint32_t n;
    r = input.Next(&p, &n);
    if (r < 0 || n == 0) break;
    for (uint32_t i = 0; i < n && r >= 0; ++i) r = w.Add(p[i]);
    if (r < 0) break;
  }
  // The run goes first because one or two bytes are moved into the literal: 7, 7 ends up as 1, 7,
  // 7.
  if (r >= 0) r = w.FlushRun();
  if (r >= 0) r = w.FlushLiteral();
  if (r >= 0) r = sink.Put(128);
  return codec_internal::FinishWith(sink, r);
}
