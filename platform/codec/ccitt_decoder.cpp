#include "ccitt_decoder.h"

#include <cstring>

#include "ccitt_tables_internal.h"
#include "codec_io_internal.h"

namespace {

using namespace ostrel_ccitt;
namespace code = ostrel_code;

// Entries past a line's changes: b1/b2 lookups may run that far.
constexpr uint32_t kLineSentinels = 4;

// The input's bits, most significant first, taken from the stream's read
// windows. Past the end of the data the buffer reads as 0 bits and `bits_`
// goes negative once they are consumed.
class BitReader {
 public:
  BitReader(DSIO* io, int64_t offset, int64_t length) : windows_(io, offset, length) {}

  // Tops the buffer up to at least 57 bits while data remains.
  void Refill() {
    while (bits_ <= 56 && bits_ >= 0) {
      if (p_ == pe_ && !NextWindow()) return;
      if (pe_ - p_ >= 8) {
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | p_[i];
        // The part of w beyond the whole bytes taken is the data that
        // follows, so leaving it in the buffer is harmless.
        acc_ |= w >> bits_;
        int take = (64 - bits_) >> 3;
        p_ += take;
        bits_ += take * 8;
      } else {
        acc_ |= (uint64_t)*p_++ << (56 - bits_);
        bits_ += 8;
      }
    }
  }

  uint32_t Peek(int n) const { return (uint32_t)(acc_ >> (64 - n)); }
  void Skip(int n) {
    acc_ = n < 64 ? acc_ << n : 0;
    bits_ -= n;
  }
  int Bits() const { return bits_; }
  // Consumed more than the data held.
  bool Overrun() const { return bits_ < 0; }
  // No data beyond the buffer (meaningful right after Refill).
  bool Drained() const { return p_ == pe_ && exhausted_; }
  // Nothing but 0 bits remains: the padding of a stream that simply ends.
  bool OnlyZerosLeft() const { return Drained() && (acc_ == 0 || bits_ <= 0); }
  void AlignToByte() {
    if (bits_ > 0) Skip(bits_ & 7);
  }
  uint64_t Buffer() const { return acc_; }
  // A failure of the input stream (the data then looks as if it ended).
  DResult status() const { return status_; }

 private:
  bool NextWindow() {
    if (exhausted_) return false;
    const uint8_t* w;
    uint32_t n;
    DResult r = windows_.Next(&w, &n);
    if (r < 0 || n == 0) {
      status_ = r;
      exhausted_ = true;
      return false;
    }
    p_ = w;
    pe_ = w + n;
    return true;
  }

  codec_internal::InputWindows windows_;
  const uint8_t* p_ = nullptr;
  const uint8_t* pe_ = nullptr;
  uint64_t acc_ = 0;
  int bits_ = 0;
  bool exhausted_ = false;
  DResult status_ = 0;
};

enum class Row { kDone, kEndOfData, kDamaged };
enum class Start { kRow, kEndMark, kEndOfData };

template <bool kBlackIs1>
void PaintBlack(uint8_t* row, int32_t s, int32_t e) {
  if (s >= e) return;
  int32_t sb = s >> 3, eb = (e - 1) >> 3;
  uint8_t ms = (uint8_t)(0xFF >> (s & 7));
  uint8_t me = (uint8_t)(0xFF << (7 - ((e - 1) & 7)));
  if (sb == eb) ms &= me;
  if constexpr (kBlackIs1) {
    row[sb] |= ms;
    if (eb > sb) {
      std::memset(row + sb + 1, 0xFF, (size_t)(eb - sb - 1));
      row[eb] |= me;
    }
  } else {
    row[sb] &= (uint8_t)~ms;
    if (eb > sb) {
      std::memset(row + sb + 1, 0x00, (size_t)(eb - sb - 1));
      row[eb] &= (uint8_t)~me;
    }
  }
}

class FaxDecoder {
 public:
  FaxDecoder(codec_internal::OutputSink& out, DSIO* in, int64_t offset, int64_t length, int32_t k,
             bool endOfLine, bool byteAlign, uint32_t columns, uint32_t rows, bool blackIs1)
      : out_(out),
        in_(in, offset, length),
        k_(k),
        endOfLine_(endOfLine),
        byteAlign_(byteAlign),
        columns_((int32_t)columns),
        rows_(rows),
        blackIs1_(blackIs1),
        rowBytes_((columns + 7) / 8) {}

  ~FaxDecoder() {
    if (lines_) MKfree(lines_);
  }

  DResult Run();

 private:
  Start SyncToRow();
  void SkipFillZeros();
  bool AtEol() {
    in_.Refill();
    return in_.Bits() >= kEolBits && in_.Peek(kEolBits) == kEolCode;
  }
  void TakeEol();
  bool AtEndOfBlock();
  Row ReadRun(int colour, int32_t* run);
  Row Decode1D();
  Row Decode2D();
  // A code that is not one: damage, unless the data ends inside it or
  // only padding is left.
  Row Damaged() {
    in_.Refill();
    bool cut = in_.Drained() && in_.Bits() < kBlackPeek;
    return cut || in_.OnlyZerosLeft() ? Row::kEndOfData : Row::kDamaged;
  }
  void Append(int32_t x) {
    if (x >= columns_) return;
    // Two changes at one place cancel: the reference line must only hold
    // real colour changes, as the encoder saw them.
    if (n_ > 0 && cur_[n_ - 1] == x) {
      --n_;
    } else {
      cur_[n_++] = x;
    }
  }
  void EndLine() {
    for (uint32_t i = 0; i < kLineSentinels; ++i) cur_[n_ + i] = columns_;
  }
  void EmitRow(uint8_t* row) const;

  codec_internal::OutputSink& out_;
  BitReader in_;
  int32_t k_;
  bool endOfLine_;
  bool byteAlign_;
  int32_t columns_;
  uint32_t rows_;
  bool blackIs1_;
  uint32_t rowBytes_;
  bool next2D_ = false;
  bool tagRead_ = false;
  // An end mark stood where the last row ended, before aligning.
  bool markBeforeAlign_ = false;

  int32_t* lines_ = nullptr;
  int32_t* cur_ = nullptr;
  int32_t* ref_ = nullptr;
  uint32_t n_ = 0;  // changes on the coding line
};

void FaxDecoder::SkipFillZeros() {
  for (;;) {
    in_.Refill();
    int bits = in_.Bits();
    if (bits < kEolBits) return;
    uint64_t acc = in_.Buffer();
    int zeros = acc == 0 ? 64 : __builtin_clzll(acc);
    if (zeros > bits) zeros = bits;
    if (zeros < kEolBits) return;
    in_.Skip(zeros - (kEolBits - 1));  // keep what may be the start of an EOL
  }
}

void FaxDecoder::TakeEol() {
  in_.Skip(kEolBits);
  if (k_ > 0) {
    // In mixed mode the bit after an EOL says how the next row is coded.
    in_.Refill();
    next2D_ = in_.Peek(1) == 0;
    in_.Skip(1);
    tagRead_ = true;
  }
}

// Two EOLs (with their tag bits in mixed mode) right at the read position.
bool FaxDecoder::AtEndOfBlock() {
  in_.Refill();
  if (in_.Bits() < 2 * kEolBits + (k_ > 0 ? 1 : 0)) return false;
  if (k_ > 0) {
    uint32_t v = in_.Peek(2 * kEolBits + 1);
    return v >> (kEolBits + 1) == kEolCode && (v & 0xFFF) == kEolCode;
  }
  return in_.Peek(24) == (kEolCode << 12 | kEolCode);
}

// Finds where the next row starts, or why none follows.
Start FaxDecoder::SyncToRow() {
  int eols = 0;
  tagRead_ = false;
  markBeforeAlign_ = false;
  if (!byteAlign_ || endOfLine_) {
    SkipFillZeros();
    if (AtEol()) {
      TakeEol();
      eols = 1;
    }
  } else {
    // Fill bits and the start of a short row can read as a mark placed
    // right after the previous row, so rows come first; but some encoders
    // do put the mark there, and aligning then cuts into it.
    markBeforeAlign_ = AtEndOfBlock();
  }
  if (byteAlign_ && eols == 0) in_.AlignToByte();
  for (;;) {
    SkipFillZeros();
    if (!AtEol()) break;
    TakeEol();
    if (++eols >= 2) return Start::kEndMark;
  }
  in_.Refill();
  if (in_.OnlyZerosLeft()) return Start::kEndOfData;
  if (k_ > 0 && !tagRead_) {
    next2D_ = in_.Peek(1) == 0;
    in_.Skip(1);
    if (in_.Overrun()) return Start::kEndOfData;
  }
  return Start::kRow;
}

Row FaxDecoder::ReadRun(int colour, int32_t* run) {
  int32_t total = 0;
  for (;;) {
    if (in_.Bits() < kBlackPeek) in_.Refill();
    uint16_t e =
        colour ? kBlackTable.entry[in_.Peek(kBlackPeek)] : kWhiteTable.entry[in_.Peek(kWhitePeek)];
    int bits = EntryBits(e);
    uint16_t r = EntryRun(e);
    if (bits == 0 || r == kRunEol) return Damaged();
    in_.Skip(bits);
    if (in_.Overrun()) return Row::kEndOfData;
    total += r;
    if (total > columns_) return Row::kDamaged;
    if (r < 64) break;
  }
  *run = total;
  return Row::kDone;
}

Row FaxDecoder::Decode1D() {
  n_ = 0;
  int32_t x = 0;
  int colour = 0;
  for (;;) {
    int32_t run;
    Row r = ReadRun(colour, &run);
    if (r != Row::kDone) return r;
    x += run;
    if (x > columns_) return Row::kDamaged;
    if (x == columns_) break;
    Append(x);
    colour ^= 1;
  }
  EndLine();
  return Row::kDone;
}

Row FaxDecoder::Decode2D() {
  n_ = 0;
  const int32_t* ref = ref_;
  int32_t a0 = -1;  // imaginary white pixel before the row
  int colour = 0;
  uint32_t j = 0;  // ref[j] is b1: first change past a0 to the colour opposite a0's
  while (a0 < columns_) {
    if (in_.Bits() < kModePeek) in_.Refill();
    uint32_t idx = in_.Peek(kModePeek);
    Mode2D mode = (Mode2D)kModeTable.mode[idx];
    if (mode == kModeBad || mode == kModeExtension) return Damaged();
    in_.Skip(kModeTable.bits[idx]);
    if (in_.Overrun()) return Row::kEndOfData;
    switch (mode) {
      case kModePass:
        a0 = ref[j + 1];
        j += 2;
        break;
      case kModeHorizontal: {
        int32_t run1, run2;
        Row r = ReadRun(colour, &run1);
        if (r != Row::kDone) return r;
        r = ReadRun(colour ^ 1, &run2);
        if (r != Row::kDone) return r;
        int32_t a1 = (a0 < 0 ? 0 : a0) + run1;
        int32_t a2 = a1 + run2;
        if (a2 > columns_) return Row::kDamaged;
        Append(a1);
        Append(a2);
        a0 = a2;
        break;
      }
      default: {
        static constexpr int8_t kDelta[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
        int32_t a1 = ref[j] + kDelta[mode];
        if (a1 < (a0 < 0 ? 0 : a0) || a1 > columns_) return Row::kDamaged;
        Append(a1);
        a0 = a1;
        colour ^= 1;
        // b1 for the new colour lies at j - 1 or beyond: ref[j - 2] is not
        // past the old a0.
        j = j > 0 ? j - 1 : 1;
        break;
      }
    }
    if (a0 >= columns_) break;
    while (ref[j] <= a0) j += 2;
  }
  EndLine();
  return Row::kDone;
}

void FaxDecoder::EmitRow(uint8_t* row) const {
  std::memset(row, blackIs1_ ? 0x00 : 0xFF, rowBytes_);
  for (uint32_t i = 0; i < n_; i += 2) {
    int32_t s = cur_[i];
    int32_t e = i + 1 < n_ ? cur_[i + 1] : columns_;
    if (blackIs1_) {
      PaintBlack<true>(row, s, e);
    } else {
      PaintBlack<false>(row, s, e);
    }
  }
}

DResult FaxDecoder::Run() {
  size_t lineLen = (size_t)columns_ + kLineSentinels;
  lines_ = (int32_t*)MKallocI(2 * lineLen * sizeof(int32_t), 255);
  if (!lines_) return code::kOutOfMemory;
  cur_ = lines_;
  ref_ = lines_ + lineLen;
  // The row above the first is white.
  for (uint32_t i = 0; i < kLineSentinels; ++i) ref_[i] = columns_;

  uint32_t rowsDone = 0;
  bool marked = false;  // ended by an end-of-block mark
  for (;;) {
    if (rows_ > 0 && rowsDone == rows_) break;
    Start st = SyncToRow();
    if (st != Start::kRow) {
      marked = st == Start::kEndMark;
      break;
    }
    bool twoD = k_ < 0 || (k_ > 0 && next2D_);
    Row r = twoD ? Decode2D() : Decode1D();
    if (r == Row::kEndOfData) break;
    if (r == Row::kDamaged && markBeforeAlign_) {
      marked = true;  // no row could start here: it was the mark after all
      break;
    }
    if (r == Row::kDamaged) return codec_code::kCorruptData;
    if (out_.lim - out_.cur < (ptrdiff_t)rowBytes_) {
      DResult m = out_.More(rowBytes_);
      if (m < 0) return m;
    }
    EmitRow(out_.cur);
    out_.cur += rowBytes_;
    ++rowsDone;
    int32_t* t = ref_;
    ref_ = cur_;
    cur_ = t;
  }
  if (in_.status() < 0) return in_.status();
  // Rows promised but not there: the data was cut short.
  if (rows_ > 0 && rowsDone < rows_ && !marked) return code::kNotEnoughDataInStream;
  return 0;
}

}  // namespace

extern "C" DResult Decompress_CCITT_2(DSIO* output, DSIO* input, int64_t inputOffset,
                                      int64_t inputLength, int32_t K, int32_t EndOfLine,
                                      int32_t EncodedByteAlign, uint32_t Columns, uint32_t Rows,
                                      int32_t EndOfBlock, int32_t BlackIs1) {
  (void)EndOfBlock;  // end-of-block marks are honoured whatever the flag says
  DResult r = codec_internal::CheckStreams(output, input, inputOffset);
  if (r < 0) return r;
  if (inputLength < 0 || inputLength > INT64_MAX - inputOffset) return code::kBadArgument;
  if (Columns == 0 || Columns > codec_limit::kCCITTMaxColumns) return code::kWrongDecodeParams;
  codec_internal::OutputSink sink(output);
  DResult result;
  {
    FaxDecoder d(sink, input, inputOffset, inputLength, K, EndOfLine != 0, EncodedByteAlign != 0,
                 Columns, Rows, BlackIs1 != 0);
    result = d.Run();
  }
  DResult f = sink.Finish();
  return result < 0 ? result : f;
}
