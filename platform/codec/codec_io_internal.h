// DSIO helpers shared by the codecs: reading an input range window by
// window and appending to an output stream through write windows, so that
// no codec loads its whole input or output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "codec_library.h"
#include "platform/runtime/dsio.h"

namespace codec_internal {

// Checks the common arguments of a codec call: both streams given and
// distinct (their windows would invalidate each other), offset not negative.
// Inline, so that each codec's analysis sees the streams are not null.
inline DResult CheckStreams(DSIO* out, DSIO* in, int64_t offset) {
  if (!out || !in || out == in || offset < 0) return ostrel_code::kBadArgument;
  return 0;
}

// Hands out [offset, offset + length) of a stream in read windows. The range
// is cut short where the stream's data ends.
class InputWindows {
 public:
  InputWindows(DSIO* io, int64_t offset, int64_t length);

  // The next window, at most `max` bytes (0: the stream's preferred size).
  // At the end of the range: 0 with *size 0. A DSIO failure is returned.
  DResult Next(const uint8_t** data, uint32_t* size, uint32_t max = 0);
  // The whole remaining range as one window, or null when the stream cannot
  // give one that large (the position is then unchanged).
  const uint8_t* All(uint32_t* size);

 private:
  DSIO* io_;
  int64_t pos_;
  int64_t end_;
};

// Hands out rows of `stride` bytes from an input range: rows inside a read
// window are pointers into it, only a row that straddles two windows is
// copied.
class RowReader {
 public:
  RowReader(InputWindows& input, uint32_t stride) : input_(input), stride_(stride) {}
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // The next row; 0x820F271D when the range ends before it, kOutOfMemory
  // or a DSIO failure otherwise.
  DResult Next(const uint8_t** row);

 private:
  InputWindows& input_;
  uint32_t stride_;
  const uint8_t* win_ = nullptr;
  uint32_t left_ = 0;
  uint8_t* joined_ = nullptr;
};

// Appends to a stream from its position on, through write windows. Writers
// fill [cur, lim) and call More when it is full; Finish leaves the stream's
// position at the end of what was written and gives back window space that
// was not used.
class OutputSink {
 public:
  explicit OutputSink(DSIO* io);

  uint8_t* cur = nullptr;
  uint8_t* lim = nullptr;

  // Keeps what was written up to cur and opens a window of at least `need`
  // bytes (up to `want` when given). Fails with kOutputTooLarge at the limit.
  DResult More(uint32_t need, uint32_t want = 0);
  // Copies n bytes through as many windows as it takes.
  DResult Write(const void* data, size_t n);
  inline DResult Put(uint8_t b) {
    if (cur == lim) {
      DResult r = More(1);
      if (r < 0) return r;
    }
    *cur++ = b;
    return 0;
  }
  // Forgets everything written so far (a decoder starting over).
  void Rewind();
  // Ends the output; safe to call once after any failure, whose code the
  // caller then returns (a failure of Finish itself is returned here).
  DResult Finish();

 private:
  DSIO* io_;
  int64_t start_;
  int64_t end_;  // stream offset of base_
  int64_t origSize_;
  uint8_t* base_ = nullptr;
  uint32_t window_;
};

// The white-space characters of PDF: NUL, tab, line feed, form feed,
// carriage return and space.
inline bool IsPdfWhite(uint8_t c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

// Codec state from the runtime allocator; null when it has no memory.
template <class T, class... A>
T* NewObject(A&&... args) {
  void* p = MKallocI(sizeof(T), 255);
  return p ? new (p) T(std::forward<A>(args)...) : nullptr;
}
template <class T>
void DeleteObject(T* p) {
  if (p) {
    p->~T();
    MKfree(p);
  }
}

// Ends the sink and returns the codec's failure r, or Finish's result when
// r is not a failure.
inline DResult FinishWith(OutputSink& sink, DResult r) {
  DResult f = sink.Finish();
  return r < 0 ? r : f;
}

}  // namespace codec_internal
