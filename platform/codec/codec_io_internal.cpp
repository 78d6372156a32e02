/*
 * Moves stream data through borrowed windows, so that codecs can work on plain pointers. Reading
 * clips the range to the stream's data and takes it piece by piece; a row is copied only when a
 * window boundary splits it. Writers fill the space between cur and lim themselves, and advancing
 * cur is the only record of what they wrote. The next window request or Finish adds that to the
 * total, so Finish has to come last.
 */
#include "codec_io_internal.h"

namespace codec_internal {

namespace {

// A failed DSIO result's status; a stream that fails without saying why
// still must not look like success.
DResult FailureOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

// Output windows start small so that short streams stay small, and double
// up to a size where the per-window cost no longer shows.
constexpr uint32_t kFirstWindow = 16u << 10;
constexpr uint32_t kLastWindow = 4u << 20;
// Read windows when a stream names no preferred size.
constexpr uint32_t kDefaultReadWindow = 64u << 10;

}  // namespace

// Comparing length with dataEnd - offset avoids the overflow that offset + length could have. An
// offset past the data gives an empty range.
InputWindows::InputWindows(DSIO* io, int64_t offset, int64_t length) : io_(io), pos_(offset) {
  int64_t dataEnd = io->dataEnd > offset ? io->dataEnd : offset;
  if (length < 0) length = 0;
  end_ = length > dataEnd - offset ? dataEnd : offset + length;
}

// Success with a size of 0 means the range is used up.
DResult InputWindows::Next(const uint8_t** data, uint32_t* size, uint32_t max) {
  *size = 0;
  *data = nullptr;
  if (pos_ >= end_) return 0;
  uint32_t piece = max ? max : io_->GetAvaibleSize();
  if (piece == 0) piece = kDefaultReadWindow;
  if ((int64_t)piece > end_ - pos_) piece = (uint32_t)(end_ - pos_);
  int64_t st = 0;
  const uint8_t* p = io_->GetReadBuffer(dsioFromStart, pos_, piece, &st);
  if (!p) {
    if (DSIOStatus(st) != ostrel_code::kNotEnoughData) return FailureOf(st);
    // The stream holds less than was asked for, so the shorter piece is requested instead. A count
    // of 0, or one that contradicts the failure, ends the range.
    uint32_t avail = DSIOCount(st);
    if (avail == 0 || avail >= piece) {
      end_ = pos_;  // the stream's data ends here
      return 0;
    }
    piece = avail;
    p = io_->GetReadBuffer(dsioFromStart, pos_, piece, &st);
    if (!p) {
      if (DSIOStatus(st) != ostrel_code::kNotEnoughData) return FailureOf(st);
      end_ = pos_;
      return 0;
    }
  }
  pos_ += piece;
  *data = p;
  *size = piece;
  return 0;
}

// Null covers both a rest too large for one window and a failed read; pos_ is then unmoved, so
// Next can still deliver the same bytes.
const uint8_t* InputWindows::All(uint32_t* size) {
  int64_t n = end_ - pos_;
  *size = 0;
  if (n <= 0 || n > (int64_t)io_->GetAvaibleSize()) return nullptr;
  int64_t st = 0;
  const uint8_t* p = io_->GetReadBuffer(dsioFromStart, pos_, (uint32_t)n, &st);
  if (!p) return nullptr;
  pos_ = end_;
  *size = (uint32_t)n;
  return p;
}

RowReader::~RowReader() {
  if (joined_) MKfree(joined_);
}

DResult RowReader::Next(const uint8_t** row) {
  *row = nullptr;
  if (left_ == 0) {
    DResult r = input_.Next(&win_, &left_);
    if (r < 0) return r;
  }
  if (left_ >= stride_) {
    *row = win_;
    win_ += stride_;
    left_ -= stride_;
    return 0;
  }
  if (left_ == 0) return ostrel_code::kNotEnoughDataInStream;
  if (!joined_) {
    joined_ = (uint8_t*)MKallocI(stride_, 255);
    if (!joined_) return ostrel_code::kOutOfMemory;
  }
  // With a stride of 10 and windows of 7, the first row joins 7 + 3 bytes and the second 4 + 6.
  // joined_ is reused, so a row holds only until the next call.
  uint32_t have = 0;
  while (have < stride_) {
    if (left_ == 0) {
      DResult r = input_.Next(&win_, &left_);
      if (r < 0) return r;
      if (left_ == 0) return ostrel_code::kNotEnoughDataInStream;
    }
    uint32_t k = stride_ - have < left_ ? stride_ - have : left_;
    mki_CopyMemory(joined_ + have, win_, k);
    have += k;
    win_ += k;
    left_ -= k;
  }
  *row = joined_;
  return 0;
}

OutputSink::OutputSink(DSIO* io)
    : io_(io),
      start_(io->position),
      end_(io->position),
      origSize_(io->totalSize),
      window_(kFirstWindow) {}

DResult OutputSink::More(uint32_t need, uint32_t want) {
  end_ += cur - base_;
  base_ = cur = lim = nullptr;
  int64_t room = codec_limit::kMaxDecodedBytes - (end_ - start_);
  if ((int64_t)need > room) return codec_code::kOutputTooLarge;
  uint32_t size = want ? want : window_;
  if (size < need) size = need;
  // Still at least need, which was checked against room above.
  if ((int64_t)size > room) size = (uint32_t)room;
  if (!want && window_ < kLastWindow) window_ *= 2;
  int64_t st = 0;
  uint8_t* p = io_->GetWriteBuffer(dsioFromStart, end_, size, &st);
  if (!p && size > need) {  // a large window may fail where the needed one fits
    size = need;
    p = io_->GetWriteBuffer(dsioFromStart, end_, size, &st);
  }
  if (!p) return FailureOf(st);
  base_ = cur = p;
  lim = p + size;
  return 0;
}

DResult OutputSink::Write(const void* data, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(data);
  while (n) {
    if (cur == lim) {
      DResult r = More(1, n < window_ ? 0 : (uint32_t)(n < kLastWindow ? n : kLastWindow));
      if (r < 0) return r;
    }
    size_t k = (size_t)(lim - cur);
    if (k > n) k = n;
    mki_CopyMemory(cur, s, k);
    cur += k;
    s += k;
    n -= k;
  }
  return 0;
}

void OutputSink::Rewind() {
  base_ = cur = lim = nullptr;
  end_ = start_;
}

DResult OutputSink::Finish() {
  end_ += cur - base_;
  base_ = cur = lim = nullptr;
  // Windows may have stretched the stream past the last byte written. That surplus is cut, but not
  // below the original size: with 100 bytes originally and an end at 40, 100 are kept.
  int64_t keep = origSize_ > end_ ? origSize_ : end_;
  if (io_->totalSize > keep) {
    int64_t r = io_->SetNewSize(keep);
    if (r < 0) return FailureOf(r);
  }
  int64_t r = io_->Seek(dsioFromStart, end_);
  return r < 0 ? FailureOf(r) : 0;
}

}  // namespace codec_internal
