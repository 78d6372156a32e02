#include "streams/predictor.h"

#include <cstring>

#include "streams/png_predictor.h"
#include "streams/stream_limits.h"
#include "streams/tiff_predictor.h"

namespace {

using ostrel_code::kBufferTooSmall;
using ostrel_code::kWrongDecodeParams;

DResult StatusOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

// Bytes per row and per pixel. A row that overflows 64 bits is reported as
// UINT64_MAX: longer than any data.
void RowGeometry(const DecodeParams& p, uint64_t& row, uint64_t& bpp) {
  uint64_t bits = (uint64_t)p.flate.Colors * p.flate.BitsPerComponent;
  bpp = (bits + 7) / 8;
  uint64_t cols = p.flate.Columns;
  if (cols && bits > (UINT64_MAX - 7) / cols) {
    row = UINT64_MAX;
  } else {
    row = (bits * cols + 7) / 8;
  }
}

// Runs rows of `stride` input bytes (a PNG tag byte, if `png`, then `row`
// bytes) through the windows of both streams.
class RowPump {
 public:
  RowPump(DSIO* in, DSIO* out, int64_t offset, uint64_t row, uint64_t bpp, bool png,
          const DecodeParams& p)
      : in_(in),
        out_(out),
        offset_(offset),
        row_(row),
        bpp_(bpp),
        png_(png),
        colors_(p.flate.Colors),
        bits_(p.flate.BitsPerComponent),
        samples_((uint64_t)p.flate.Colors * p.flate.Columns) {}
  ~RowPump() {
    if (prev_) MKfree(prev_);
  }
  RowPump(const RowPump&) = delete;
  RowPump& operator=(const RowPump&) = delete;

  // Whole rows; with `tail`, the partial row after them too.
  DResult Run(int64_t length, uint64_t tail) {
    const uint64_t stride = row_ + (png_ ? 1 : 0);
    if (png_) {
      // The row above the first is all zeros; later it is kept here when a
      // piece ends, as the output window it lived in goes away.
      prev_ = (uint8_t*)MKallocI(row_ ? row_ : 1, 255);
      if (!prev_) return ostrel_code::kOutOfMemory;
      std::memset(prev_, 0, row_);
    }
    if (DResult r = Rows(length, stride); r < 0) return r;
    return tail ? Tail(tail) : 0;
  }

 private:
  DResult Rows(int64_t length, uint64_t stride) {
    uint32_t avail = in_->GetAvaibleSize();
    uint64_t piece = avail && avail < (uint64_t)length ? avail : (uint64_t)length;
    uint64_t rowsPerPiece = piece / stride;
    // Windows stay within a few MiB whatever the input's preferred size.
    uint64_t cap = ostrel_limit::kPredictorPiece / stride;
    if (rowsPerPiece > cap) rowsPerPiece = cap;
    if (rowsPerPiece == 0) rowsPerPiece = 1;
    uint64_t remaining = (uint64_t)length;
    while (remaining) {
      uint64_t rows = remaining / stride < rowsPerPiece ? remaining / stride : rowsPerPiece;
      if (DResult r = Piece(rows, stride); r < 0) return r;
      remaining -= rows * stride;
    }
    return 0;
  }

  // The start of a row (shorter than one), undone as far as its bytes go:
  // each output byte depends only on bytes before it.
  DResult Tail(uint64_t bytes) {
    int64_t st = 0;
    const uint8_t* src = in_->GetReadBuffer(dsioFromStart, offset_, (uint32_t)bytes, &st);
    if (!src) return StatusOf(st);
    const uint64_t n = png_ ? bytes - 1 : bytes;
    if (n == 0) return 0;  // a tag byte alone
    int64_t at = out_->position;
    if (at + (int64_t)n > out_->totalSize) {
      if (int64_t r = out_->SetNewSize(at + (int64_t)n); r < 0) return StatusOf(r);
    }
    uint8_t* dst = out_->GetWriteBuffer(dsioFromStart, at, (uint32_t)n, &st);
    if (!dst) return StatusOf(st);
    if (png_) {
      PngUnfilterRow(src[0], src + 1, prev_, dst, (size_t)n, (size_t)bpp_);
    } else {
      TiffUndoComponents(src, dst, (size_t)n, colors_, bits_, samples_);
    }
    offset_ += (int64_t)bytes;
    if (int64_t r = out_->Seek(dsioFromStart, at + (int64_t)n); r < 0) return StatusOf(r);
    return 0;
  }

  DResult Piece(uint64_t rows, uint64_t stride) {
    int64_t st = 0;
    uint32_t inBytes = (uint32_t)(rows * stride);
    const uint8_t* src = in_->GetReadBuffer(dsioFromStart, offset_, inBytes, &st);
    if (!src) return StatusOf(st);  // the input holds less than it was said to
    int64_t at = out_->position;
    uint32_t outBytes = (uint32_t)(rows * row_);
    if (at + (int64_t)outBytes > out_->totalSize) {
      if (int64_t r = out_->SetNewSize(at + outBytes); r < 0) return StatusOf(r);
    }
    uint8_t* dst = out_->GetWriteBuffer(dsioFromStart, at, outBytes, &st);
    if (!dst) return StatusOf(st);
    const size_t n = (size_t)row_, bpp = (size_t)bpp_;
    for (uint64_t i = 0; i < rows; ++i) {
      const uint8_t* s = src + i * stride;
      uint8_t* d = dst + i * row_;
      if (png_) {
        PngUnfilterRow(s[0], s + 1, i ? d - n : prev_, d, n, bpp);
      } else {
        TiffUndoComponents(s, d, n, colors_, bits_, samples_);
      }
    }
    if (png_ && n) std::memcpy(prev_, dst + (rows - 1) * row_, n);
    offset_ += inBytes;
    if (int64_t r = out_->Seek(dsioFromStart, at + outBytes); r < 0) return StatusOf(r);
    return 0;
  }

  DSIO* in_;
  DSIO* out_;
  int64_t offset_;
  uint64_t row_;
  uint64_t bpp_;
  bool png_;
  uint32_t colors_;
  uint32_t bits_;
  uint64_t samples_;  // components in one row
  uint8_t* prev_ = nullptr;
};

DResult Decode(DSIO* in, DSIO* out, int64_t length, int64_t offset, const DecodeParams* p,
               bool partial) {
  if (!in || !out || !p || in == out) return ostrel_code::kBadArgument;
  const uint32_t predictor = p->flate.Predictor;
  const bool png = predictor >= 10 && predictor <= 15;
  if (predictor != 1 && predictor != 2 && !png) return ostrel_code::kInfoTagNotSet;
  if (length < 0 || offset < 0) return ostrel_code::kBadArgument;
  if (predictor == 1) {
    int64_t r = out->CopyFrom(in, dsioFromStart, offset, length);
    return r < 0 ? StatusOf(r) : 0;
  }
  uint64_t row, bpp;
  RowGeometry(*p, row, bpp);
  if (!png && row == 0) return kWrongDecodeParams;
  if (length == 0) return 0;
  // Complete data ending in a partial row fails the whole step, so it is
  // refused before any row is written.
  if (!partial) {
    uint64_t stride = row == UINT64_MAX ? row : row + (png ? 1 : 0);
    if ((uint64_t)length < stride || (uint64_t)length % stride) return kBufferTooSmall;
  }
  if (row > ostrel_limit::kMaxPredictorRow) return kWrongDecodeParams;
  const uint64_t stride = row + (png ? 1 : 0);
  const uint64_t tail = (uint64_t)length % stride;
  RowPump pump(in, out, offset, row, bpp, png, *p);
  return pump.Run(length - (int64_t)tail, tail);
}

}  // namespace

DResult PredictorDecode(DSIO* in, DSIO* out, int64_t length, int64_t offset,
                        const DecodeParams* p) {
  return Decode(in, out, length, offset, p, false);
}

DResult PredictorDecodePartial(DSIO* in, DSIO* out, int64_t length, int64_t offset,
                               const DecodeParams* p) {
  return Decode(in, out, length, offset, p, true);
}
