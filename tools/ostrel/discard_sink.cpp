/*
 * Implements a stream that does the position and size arithmetic of a real one but drops the data.
 * Writes, copies and write windows all end in Grow, which moves the end of data forward, and
 * SetNewSize is the call here that can move it back. Every write window is the same scratch
 * buffer, so a writer must finish with one before asking for the next.
 */
#include "tools/ostrel/discard_sink.h"

#include <new>

namespace ostrel_tool {

namespace {

int64_t Nothing() { return DSIOResult(ostrel_code::kNotEnoughData, 0); }

}  // namespace

// Only raises the end, so writing again over an earlier range after a Seek back does not count
// twice. dataEnd and totalSize are kept equal.
void DiscardSink::Grow(int64_t end) {
  if (end > dataEnd) dataEnd = totalSize = end;
}

int64_t DiscardSink::Seek(int32_t origin, int64_t offset) {
  int64_t base = origin == dsioFromStart ? 0 : origin == dsioFromCurrent ? position : dataEnd;
  if (origin < dsioFromStart || origin > dsioFromEnd || base + offset < 0)
    return DSIOResult(ostrel_code::kRtInvalidArg, 0);
  // A position past the end is accepted and changes no size. A later write counts from there:
  // seeking to 100 in an empty sink and writing 10 bytes gives an end of 110.
  position = base + offset;
  return position;
}

// Nothing written can be read back.
int64_t DiscardSink::Read(void*, uint32_t count) { return count ? Nothing() : 0; }
const uint8_t* DiscardSink::GetReadBuffer(int32_t, int64_t, uint32_t, int64_t* status) {
  if (status) *status = Nothing();
  return nullptr;
}
int64_t DiscardSink::RandomRead(int64_t, void*, uint32_t count) { return count ? Nothing() : 0; }

int64_t DiscardSink::Write(const void*, uint32_t count) {
  position += count;
  Grow(position);
  return DSIOResult(0, count);
}

uint8_t* DiscardSink::GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                     int64_t* status) {
  // The window is placed by origin and offset alone, and position does not move.
  int64_t at = origin == dsioFromStart     ? offset
               : origin == dsioFromCurrent ? position + offset
                                           : dataEnd + offset;
  if (at < 0) {
    if (status) *status = DSIOResult(ostrel_code::kRtInvalidArg, 0);
    return nullptr;
  }
  try {
    if (scratch_.size() < count) scratch_.resize(count);
  } catch (const std::bad_alloc&) {
    if (status) *status = DSIOResult(ostrel_code::kRtOutOfMemory, 0);
    return nullptr;
  }
  // The window counts as written; a writer gives back what it did not use
  // through SetNewSize.
  Grow(at + count);
  if (status) *status = DSIOResult(0, count);
  return scratch_.data();
}

int64_t DiscardSink::CopyFrom(DSIO*, int64_t, int64_t length) {
  // The source is never read, so a copy succeeds whatever state the source is in.
  if (length < 0) return DSIOResult(ostrel_code::kRtInvalidArg, 0);
  position += length;
  Grow(position);
  // The returned count has 32 bits, so it is capped for longer copies, while position has advanced
  // by the full length.
  return DSIOResult(0, (uint32_t)(length > UINT32_MAX ? UINT32_MAX : length));
}

int64_t DiscardSink::SetNewSize(int64_t size) {
  if (size < 0) return DSIOResult(ostrel_code::kRtInvalidArg, 0);
  dataEnd = totalSize = size;
  if (position > size) position = size;
  return 0;
}

}  // namespace ostrel_tool
