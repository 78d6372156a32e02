/*
 * Turns packed one-bit rows into fax code. Each row is first reduced to a list of the columns
 * where its colour changes; the row coders work on these lists alone and push their codes through
 * one bit accumulator straight into the output's windows. Two lists swap roles after each row, so
 * the one just coded is the reference for the next. A write failure stays in the bit writer and is
 * picked up once per row. The sink is finished last, after the final partial byte is out.
 */
#include "ccitt_encoder.h"

#include <cstring>

#include "ccitt_decoder.h"
#include "ccitt_tables_internal.h"
#include "codec_io_internal.h"

namespace {

using namespace ostrel_ccitt;
namespace code = ostrel_code;

constexpr uint32_t kLineSentinels = 4;

// Bits out, most significant first, straight into the output's windows.
// A failure sticks and is reported at the end.
class BitWriter {
 public:
  explicit BitWriter(codec_internal::OutputSink& out) : out_(out) {}

  // bits <= 32
  void Put(uint32_t code, int bits) {
    // Pending bits sit at the top of acc_, and n_ is below 32 between calls, so 32 more fit. A bit
    // set above the code's length would corrupt those already queued. With 5 bits pending, an
    // 8-bit code is shifted by 51.
    acc_ |= (uint64_t)code << (64 - n_ - bits);
    n_ += bits;
    if (n_ >= 32) {
      // Up to three free bytes of the window are given up here; the next window starts right at
      // cur's place, so no gap arises.
      if (out_.lim - out_.cur < 4 && !Room(4)) return;
      uint8_t* p = out_.cur;
      p[0] = (uint8_t)(acc_ >> 56);
      p[1] = (uint8_t)(acc_ >> 48);
      p[2] = (uint8_t)(acc_ >> 40);
      p[3] = (uint8_t)(acc_ >> 32);
      out_.cur = p + 4;
      acc_ <<= 32;
      n_ -= 32;
    }
  }
  void PutZeros(int bits) {
    while (bits > 32) {
      Put(0, 32);
      bits -= 32;
    }
    if (bits > 0) Put(0, bits);
  }
  int Phase() const { return n_ & 7; }
  // Pads the last byte with 0 bits.
  void Finish() {
    while (n_ > 0 && status_ >= 0) {
      if (out_.lim == out_.cur && !Room(1)) return;
      *out_.cur++ = (uint8_t)(acc_ >> 56);
      acc_ <<= 8;
      n_ = n_ > 8 ? n_ - 8 : 0;
    }
  }
  DResult status() const { return status_; }

 private:
  bool Room(uint32_t need) {
    if (status_ >= 0) status_ = out_.More(need);
    if (status_ < 0) {
      // Keep going harmlessly until the caller looks at the status.
      acc_ = 0;
      n_ = 0;
      return false;
    }
    return true;
  }

  codec_internal::OutputSink& out_;
  uint64_t acc_ = 0;
  int n_ = 0;
  DResult status_ = 0;
};

// Splits a run into make-up codes and one terminating code, which is written even for 0. A run of
// 5200 gives 2560, 2560, 64 and 16; exactly 2560 gives the last make-up code and a terminating 0.
void PutRun(BitWriter& w, int colour, uint32_t run) {
  const RunCode* makeup = colour ? kBlackMakeup : kWhiteMakeup;
  const RunCode* term = colour ? kBlackTerm : kWhiteTerm;
  while (run > kMaxMakeupRun) {
    const RunCode& m = makeup[kMaxMakeupRun / 64 - 1];
    w.Put(m.code, m.bits);
    run -= kMaxMakeupRun;
  }
  if (run >= 64) {
    const RunCode& m = makeup[run / 64 - 1];
    w.Put(m.code, m.bits);
    run &= 63;
  }
  w.Put(term[run].code, term[run].bits);
}

struct ModeIndex {
  ModeCode byMode[kModeExtension + 1]{};
};

constexpr ModeIndex BuildModeIndex() {
  ModeIndex t;
  for (const ModeCode& m : kModeCodes) t.byMode[m.mode] = m;
  return t;
}

constexpr ModeIndex kModeIndex = BuildModeIndex();

void PutMode(BitWriter& w, Mode2D mode) {
  const ModeCode& m = kModeIndex.byMode[mode];
  w.Put(m.code, m.bits);
}

// Colour changes of a row (0 bits black), white first; returns how many.
// Word at a time: text rows are mostly long runs.
uint32_t FindChanges(const uint8_t* row, int32_t width, int32_t* ch) {
  uint32_t n = 0;
  uint64_t prev = 0;  // previous pixel, 1 = black
  uint32_t bytes = ((uint32_t)width + 7) / 8;
  for (int32_t x = 0; x < width; x += 64) {
    uint32_t at = (uint32_t)x >> 3;
    uint32_t left = bytes - at;
    uint64_t w = 0;
    if (left >= 8) {
      for (int i = 0; i < 8; ++i) w = w << 8 | row[at + i];
    } else {
      for (uint32_t i = 0; i < left; ++i) w |= (uint64_t)row[at + i] << (56 - 8 * i);
    }
    uint64_t b = ~w;
    // A bit is set where a pixel differs from its left neighbour, prev carrying over from the word
    // before. Row byte 0xE7 at width 8 has pixels 3 and 4 black, giving changes 3 and 5.
    uint64_t d = b ^ (b >> 1 | prev << 63);
    int valid = width - x < 64 ? width - x : 64;
    if (valid < 64) d &= ~0ull << (64 - valid);
    prev = b & 1;
    while (d) {
      int z = __builtin_clzll(d);
      ch[n++] = x + z;
      d ^= (1ull << 63) >> z;
    }
  }
  // Reading past the last change yields the width, which lets Encode2D look ahead without knowing
  // n.
  for (uint32_t i = 0; i < kLineSentinels; ++i) ch[n + i] = width;
  return n;
}

void Encode1D(BitWriter& w, const int32_t* cur, uint32_t n, int32_t width) {
  int32_t x = 0;
  int colour = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    int32_t next = i < n ? cur[i] : width;
    PutRun(w, colour, (uint32_t)(next - x));
    x = next;
    colour ^= 1;
  }
}

// Keeps j's parity equal to colour: even entries of ref turn black, odd ones white, so ref[j] is
// the first change beyond a0 towards the opposite colour.
void Encode2D(BitWriter& w, const int32_t* cur, const int32_t* ref, int32_t width) {
  int32_t a0 = -1;
  int colour = 0;
  uint32_t i = 0;  // cur[i] is a1
  uint32_t j = 0;  // ref[j] is b1
  while (a0 < width) {
    int32_t a1 = cur[i];
    int32_t b1 = ref[j];
    int32_t b2 = ref[j + 1];
    // Strictly less: with b2 equal to a1 the row goes on to vertical or horizontal mode. colour
    // and i stay as they are, since the current run continues.
    if (b2 < a1) {
      PutMode(w, kModePass);
      a0 = b2;
      j += 2;
    } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
      static constexpr Mode2D kByDelta[] = {kModeVL3, kModeVL2, kModeVL1, kModeV0,
                                            kModeVR1, kModeVR2, kModeVR3};
      PutMode(w, kByDelta[a1 - b1 + 3]);
      a0 = a1;
      colour ^= 1;
      ++i;
      // One step back flips the parity and catches a change that a left shift leaves ahead. With
      // reference changes 2, 9, 10 and a0 going from 6 to 8 (VL2 against 10), the 9 is still to
      // the right.
      j = j > 0 ? j - 1 : 1;
    } else {
      int32_t a2 = cur[i + 1];
      PutMode(w, kModeHorizontal);
      // a0 starts at -1, an imaginary pixel before the row, but the first run is counted from 0.
      PutRun(w, colour, (uint32_t)(a1 - (a0 < 0 ? 0 : a0)));
      PutRun(w, colour ^ 1, (uint32_t)(a2 - a1));
      a0 = a2;
      i += 2;
    }
    // The loop below needs a0 < width: the sentinels equal the width and would not stop it
    // otherwise.
    if (a0 >= width) break;
    while (ref[j] <= a0) j += 2;
  }
}

class FaxEncoder {
 public:
  FaxEncoder(codec_internal::OutputSink& out, DSIO* in, uint32_t width, int32_t k, bool endOfLine,
             bool byteAlign, bool endOfBlock)
      : in_(in),
        w_(out),
        width_((int32_t)width),
        k_(k),
        endOfLine_(endOfLine),
        byteAlign_(byteAlign),
        endOfBlock_(endOfBlock),
        rowBytes_((width + 7) / 8) {}
  ~FaxEncoder() {
    if (lines_) MKfree(lines_);
  }
  DResult Run(uint64_t rows);

 private:
  void StartRow(bool oneD);
  void PutEol(bool oneDNext);

  DSIO* in_;
  BitWriter w_;
  int32_t width_;
  int32_t k_;
  bool endOfLine_;
  bool byteAlign_;
  bool endOfBlock_;
  uint32_t rowBytes_;
  int32_t* lines_ = nullptr;
};

// In phase 3 one fill bit is added, as 4 + 12 bits end on a boundary. The tag bit comes after the
// EOL and so opens the next byte.
void FaxEncoder::PutEol(bool oneDNext) {
  // Fill so that the EOL ends on a byte boundary.
  if (byteAlign_) w_.PutZeros((8 - (w_.Phase() + kEolBits) % 8) % 8);
  w_.Put(kEolCode, kEolBits);
  if (k_ > 0) w_.Put(oneDNext ? 1 : 0, 1);
}

void FaxEncoder::StartRow(bool oneD) {
  if (endOfLine_) {
    PutEol(oneD);
    return;
  }
  if (byteAlign_) w_.PutZeros((8 - w_.Phase()) % 8);
  if (k_ > 0) w_.Put(oneD ? 1 : 0, 1);
}

DResult FaxEncoder::Run(uint64_t rows) {
  size_t lineLen = (size_t)width_ + kLineSentinels;
  lines_ = (int32_t*)MKallocI(2 * lineLen * sizeof(int32_t), 255);
  if (!lines_) return code::kOutOfMemory;
  int32_t* cur = lines_;
  int32_t* ref = lines_ + lineLen;
  for (uint32_t i = 0; i < kLineSentinels; ++i) ref[i] = width_;

  codec_internal::InputWindows windows(in_, in_->position, (int64_t)(rows * rowBytes_));
  codec_internal::RowReader reader(windows, rowBytes_);
  for (uint64_t row = 0; row < rows; ++row) {
    const uint8_t* bits;
    DResult r = reader.Next(&bits);
    // The sizes were checked, so a short input is a stream that lied.
    if (r == code::kNotEnoughDataInStream) return code::kBufferTooSmall;
    if (r < 0) return r;
    uint32_t n = FindChanges(bits, width_, cur);
    bool oneD = k_ == 0 || (k_ > 0 && row % (uint64_t)k_ == 0);
    StartRow(oneD);
    if (oneD) {
      Encode1D(w_, cur, n, width_);
    } else {
      Encode2D(w_, cur, ref, width_);
    }
    if (w_.status() < 0) return w_.status();
    int32_t* t = ref;
    ref = cur;
    cur = t;
  }
  if (endOfBlock_) {
    // Aligned like a row, so that it cannot be read as one.
    if (byteAlign_) {
      // With EOLs in use the first mark has to end on the boundary, not start there; the later
      // marks follow without fill.
      int phase = endOfLine_ ? (w_.Phase() + kEolBits) % 8 : w_.Phase();
      w_.PutZeros((8 - phase) % 8);
    }
    int marks = k_ < 0 ? 2 : 6;  // EOFB, RTC
    for (int i = 0; i < marks; ++i) {
      w_.Put(kEolCode, kEolBits);
      if (k_ > 0) w_.Put(1, 1);
    }
  }
  w_.Finish();
  return w_.status();
}

}  // namespace

extern "C" DResult Compress_CCITT(DSIO* output, DSIO* input, uint32_t width, uint32_t height,
                                  int32_t K, int32_t EndOfLine, int32_t EncodedByteAlign,
                                  int32_t EndOfBlock) {
  DResult r = codec_internal::CheckStreams(output, input, input ? input->position : 0);
  if (r < 0) return r;
  if (width == 0 || width > codec_limit::kCCITTMaxColumns) return code::kBadArgument;
  uint32_t rowBytes = (width + 7) / 8;
  int64_t avail = input->dataEnd - input->position;
  if (avail < 0) avail = 0;
  uint64_t rows = height;
  if (height == 0) {
    if (avail % rowBytes != 0) return code::kBufferTooSmall;
    rows = (uint64_t)avail / rowBytes;
  } else if ((uint64_t)avail < (uint64_t)height * rowBytes) {
    return code::kBufferTooSmall;
  }
  codec_internal::OutputSink sink(output);
  DResult result;
  {
    FaxEncoder e(sink, input, width, K, EndOfLine != 0, EncodedByteAlign != 0, EndOfBlock != 0);
    result = e.Run(rows);
  }
  // Runs after a failed encode too, so that the stream's size and position are settled; the
  // encoder's own failure takes precedence.
  DResult f = sink.Finish();
  return result < 0 ? result : f;
}
