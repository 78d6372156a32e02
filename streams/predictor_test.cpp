// The PNG and TIFF predictors: row filters against the definitions, and
// the piece-by-piece routine against a whole-buffer reference.
#include "streams/predictor.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/runtime/d_temp_file.h"
#include "streams/png_predictor.h"
#include "streams/stream_limits.h"
#include "streams/test_stream_builders.h"
#include "streams/tiff_predictor.h"

using teststream::Block;
using teststream::Read;

namespace {

using Bytes = std::vector<uint8_t>;

// The filters as defined, one byte at a time over the whole data.
Bytes ReferencePng(const Bytes& in, size_t row, size_t bpp) {
  // The row above the first one counts as all zeros, so prev starts that way.
  Bytes out, prev(row, 0), cur(row);
  // Takes whole rows only, a tag and row bytes each; a shorter remainder at the end is left out of
  // the result.
  for (size_t at = 0; at + row + 1 <= in.size(); at += row + 1) {
    uint8_t tag = in[at];
    for (size_t j = 0; j < row; ++j) {
      int x = in[at + 1 + j];
      // The left neighbour comes from cur, the bytes already undone, not from the input. The first
      // bpp bytes of a row have no left or upper-left neighbour and use 0.
      int a = j >= bpp ? cur[j - bpp] : 0;
      int b = prev[j];
      int c = j >= bpp ? prev[j - bpp] : 0;
      // With p = a + b - c these are the distances from p to a, b and c, simplified: p - a is b -
      // c. For a = 10, b = 20, c = 15 they are 5, 5 and 0, so c is chosen.
      int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      int v = x;
      if (tag == 1) v = x + a;
      if (tag == 2) v = x + b;
      // The sum is kept in an int before halving: 200 and 100 give 150, where an 8-bit sum would
      // wrap to 44 and give 22.
      if (tag == 3) v = x + (a + b) / 2;
      if (tag == 4) v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
      cur[j] = (uint8_t)v;
    }
    out.insert(out.end(), cur.begin(), cur.end());
    prev = cur;
  }
  return out;
}

DecodeParams Flate(uint32_t predictor, uint32_t colors, uint32_t bits, uint32_t columns) {
  DecodeParams e;
  SetDefaultDecodeParams(e, ftFlate);
  e.flate.Predictor = predictor;
  e.flate.Colors = colors;
  e.flate.BitsPerComponent = bits;
  e.flate.Columns = columns;
  return e;
}

// Runs the routine over bytes held in a memory block at a non-zero offset.
DResult Predict(const DecodeParams& e, const Bytes& in, Bytes& out) {
  // The bytes around the data show up in the result if the routine ignores its offset or reads
  // past its length.
  std::string framed = "xyz" + std::string(in.begin(), in.end()) + "tail";
  auto src = Block(framed);
  auto dst = Block("");
  DResult r = PredictorDecode(src.get(), dst.get(), (int64_t)in.size(), 3, &e);
  // Reading up to position, not to the end of the data, also checks that the routine leaves the
  // position right after the rows it wrote.
  std::string got = Read(dst.get(), 0, dst->position);
  out.assign(got.begin(), got.end());
  return r;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = (uint8_t)gen();
  return b;
}

// Rows with random tags 0..6 (5 and 6 count as None) and random data.
Bytes RandomPngRows(size_t rows, size_t row, uint32_t seed) {
  Bytes b = RandomBytes(rows * (row + 1), seed);
  // Tags stand row + 1 bytes apart: for rows of 300 bytes at 0, 301, 602 and so on.
  for (size_t i = 0; i < rows; ++i) b[i * (row + 1)] %= 7;
  return b;
}

}  // namespace

// One byte per pixel, so each byte's left neighbour is the output byte before it. Tag 3 gives 1 +
// 10/2 = 6, 2 + (6 + 20)/2 = 15, 3 + (15 + 30)/2 = 25 with the half dropped, and 250 + (25 + 40)/2
// = 282, which wraps to 26. Tag 4 matches tag 2 here because the byte above is nearest at each
// position.
TEST(PngRowFilter, EachTagOnOneRow) {
  const uint8_t prev[] = {10, 20, 30, 40};
  const uint8_t in[] = {1, 2, 3, 250};
  struct Case {
    uint8_t tag;
    Bytes want;
  } cases[] = {
      {0, {1, 2, 3, 250}},   {1, {1, 3, 6, 0}},   {2, {11, 22, 33, 34}}, {3, {6, 15, 25, 26}},
      {4, {11, 22, 33, 34}}, {5, {1, 2, 3, 250}}, {255, {1, 2, 3, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.tag);
    Bytes out(4);
    PngUnfilterRow(c.tag, in, prev, out.data(), 4, 1);
    EXPECT_EQ(out, c.want);
  }
}

TEST(PngRowFilter, PaethPrefersLeftThenAboveThenUpperLeft) {
  // Pixel 1 of a two-pixel row: a = out[0], b = prev[1], c = prev[0]; the
  // first pixel is made to come out as a.
  struct Case {
    int a, b, c, chosen;
  } cases[] = {
      {7, 7, 7, 7},      // all equal: a
      {40, 10, 20, 40},  // pa == pc < pb: a
      {10, 40, 20, 40},  // pb == pc < pa: b
      {10, 20, 15, 15},  // pc smallest: c
      {50, 10, 12, 50}, {0, 255, 255, 0},
  };
  // The last two cases both choose a: 50, 10, 12 has distances 2, 38 and 36, and 0, 255, 255 has
  // 0, 255 and 255.
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.a << " " << t.b << " " << t.c);
    uint8_t prev[] = {(uint8_t)t.c, (uint8_t)t.b};
    // The first pixel has no left neighbour, so Paeth falls to the byte above, which is c. Storing
    // a - c therefore yields a; for a = 0, c = 255 the stored byte is 1 and 1 + 255 wraps to 0.
    uint8_t in[] = {(uint8_t)(t.a - t.c), 1};  // first pixel: in + b(=c here)
    uint8_t out[2];
    PngUnfilterRow(4, in, prev, out, 2, 1);
    EXPECT_EQ(out[0], t.a);
    EXPECT_EQ(out[1], (uint8_t)(1 + t.chosen));
  }
}

TEST(PngRowFilter, MatchesTheDefinitionForEveryTagAndPixelSize) {
  for (size_t bpp = 1; bpp <= 9; ++bpp) {
    for (uint8_t tag = 0; tag <= 6; ++tag) {
      SCOPED_TRACE(testing::Message() << "bpp " << bpp << " tag " << (int)tag);
      const size_t row = 5 * bpp + 3;  // a partial last pixel too
      Bytes data = RandomBytes(2 * (row + 1), (uint32_t)(bpp * 10 + tag));
      // The first row gets a different tag from the one under test, so the second row is undone
      // against a row that has itself been through a filter.
      data[0] = (uint8_t)((tag + 1) % 5);
      data[row + 1] = tag;
      Bytes want = ReferencePng(data, row, bpp);
      Bytes got(2 * row);
      PngUnfilterRow(data[0], &data[1], Bytes(row, 0).data(), got.data(), row, bpp);
      // The second row's tag is at row + 1 and its data at row + 2. The row above must be the
      // undone first row in got, not its filtered bytes in data.
      PngUnfilterRow(tag, &data[row + 2], got.data(), got.data() + row, row, bpp);
      EXPECT_EQ(got, want);
    }
  }
}

TEST(TiffRowPredictor, SumsBytesOnePixelApart) {
  struct Case {
    size_t bpp;
    Bytes in, want;
  } cases[] = {
      {1, {5, 1, 1, 255}, {5, 6, 7, 6}},
      {3, {1, 2, 3, 1, 1, 1, 10, 10, 10}, {1, 2, 3, 2, 3, 4, 12, 13, 14}},
      // Bytes alone, without a carry: the routine sums 16-bit components
      // with TiffUndoComponents.
      {2, {0x01, 0xFF, 0x00, 0x02}, {0x01, 0xFF, 0x01, 0x01}},
      {7, {1, 2, 3}, {1, 2, 3}},
  };
  // In the first case 7 + 255 wraps to 6. In the last, a pixel of 7 bytes is longer than the row,
  // so no byte has a left neighbour and the row is copied.
  for (const Case& c : cases) {
    Bytes out(c.in.size());
    TiffUndoRow(c.in.data(), out.data(), out.size(), c.bpp);
    EXPECT_EQ(out, c.want);
    // With source and destination the same, each input byte has to be read before its place is
    // overwritten, and the sums must build on bytes already undone.
    Bytes inPlace = c.in;
    TiffUndoRow(inPlace.data(), inPlace.data(), inPlace.size(), c.bpp);
    EXPECT_EQ(inPlace, c.want);
  }
}

TEST(TiffRowPredictor, SumsEachComponentOnePixelApart) {
  struct Case {
    const char* what;
    uint32_t colors, bits;
    // Components in a full row, not in the bytes given: 3 samples of 4 bits leave half a byte of
    // padding, while 3 samples of 16 bits against 5 bytes describe a row cut short.
    uint64_t samples;
    Bytes in, want;
  } cases[] = {
      {"16-bit gray: the carry reaches the high byte",
       1,
       16,
       2,
       {0x00, 0xFF, 0x00, 0x01},
       {0x00, 0xFF, 0x01, 0x00}},
      {"16-bit RGB wraps at 65536",
       3,
       16,
       6,
       {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x01},
       {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00}},
      {"16-bit, half a sample at the end is copied",
       1,
       16,
       3,
       {0x00, 0xFF, 0x00, 0x01, 0x07},
       {0x00, 0xFF, 0x01, 0x00, 0x07}},
      {"1-bit: a running parity", 1, 1, 8, {0xAA}, {0xCC}},
      {"2-bit wraps at 4", 1, 2, 4, {0x57}, {0x6E}},
      {"4-bit, two components a pixel", 2, 4, 4, {0x12, 0x34}, {0x12, 0x46}},
      {"4-bit, row padding copied", 1, 4, 3, {0x12, 0x3F}, {0x13, 0x6F}},
      {"8-bit: bytes a pixel apart", 2, 8, 4, {1, 2, 3, 4}, {1, 2, 4, 6}},
      {"other sizes: bytes a pixel apart",
       1,
       32,
       2,
       {1, 2, 3, 4, 1, 1, 1, 1},
       {1, 2, 3, 4, 2, 3, 4, 5}},
  };
  // The packed cases work from the high bits down. 0xAA is 1,0,1,0,1,0,1,0 and its running sum
  // modulo 2 is 1,1,0,0,1,1,0,0, or 0xCC. 0x57 is 1,1,1,3 in 2-bit samples and sums to 1,2,3,2, or
  // 0x6E.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(c.in.size());
    TiffUndoComponents(c.in.data(), out.data(), out.size(), c.colors, c.bits, c.samples);
    EXPECT_EQ(out, c.want);
    Bytes inPlace = c.in;
    TiffUndoComponents(inPlace.data(), inPlace.data(), inPlace.size(), c.colors, c.bits, c.samples);
    EXPECT_EQ(inPlace, c.want);
  }
}

TEST(PredictorRoutine, RowLayoutsAndFailures) {
  struct Case {
    const char* what;
    DecodeParams e;
    Bytes in;
    DResult result;
    Bytes want;
  } cases[] = {
      {"png: three rows of five give twelve bytes",
       Flate(12, 1, 8, 4),
       {2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       0,
       {1, 1, 1, 1, 2, 2, 2, 2, 1, 2, 3, 4}},
      {"png: sixteen bytes end inside a row",
       Flate(12, 1, 8, 4),
       Bytes(16, 0),
       ostrel_code::kBufferTooSmall,
       {}},
      {"png: shorter than a row",
       Flate(10, 1, 8, 4),
       Bytes(4, 0),
       ostrel_code::kBufferTooSmall,
       {}},
      {"png: 1-bit pixels, rows of two bytes",
       Flate(15, 1, 1, 16),
       {1, 0x01, 0x02, 2, 0x10, 0x20},
       0,
       {0x01, 0x03, 0x11, 0x23}},
      {"png: 16-bit RGB, six bytes a pixel",
       Flate(11, 3, 16, 1),
       {1, 1, 2, 3, 4, 5, 6},
       0,
       {1, 2, 3, 4, 5, 6}},
      {"png: no data", Flate(12, 1, 8, 4), {}, 0, {}},
      {"tiff: RGB",
       Flate(2, 3, 8, 2),
       {1, 2, 3, 1, 1, 1, 9, 9, 9, 1, 0, 0},
       0,
       {1, 2, 3, 2, 3, 4, 9, 9, 9, 10, 9, 9}},
      {"tiff: 4-bit gray, two pixels a byte", Flate(2, 1, 4, 4), {0x12, 0x11}, 0, {0x13, 0x45}},
      {"tiff: 16-bit gray, two rows",
       Flate(2, 1, 16, 2),
       {0x00, 0xFF, 0x00, 0x01, 0x12, 0x34, 0x00, 0xCC},
       0,
       {0x00, 0xFF, 0x01, 0x00, 0x12, 0x34, 0x13, 0x00}},
      {"tiff: 1-bit, padding after five columns", Flate(2, 1, 1, 5), {0xA8, 0x87}, 0, {0xC8, 0xFF}},
      {"tiff: partial row", Flate(2, 3, 8, 2), Bytes(7, 1), ostrel_code::kBufferTooSmall, {}},
      {"tiff: rows of no bytes",
       Flate(2, 1, 8, 0),
       Bytes(4, 1),
       ostrel_code::kWrongDecodeParams,
       {}},
      {"tiff: no colours", Flate(2, 0, 8, 5), Bytes(4, 1), ostrel_code::kWrongDecodeParams, {}},
      {"none: copied", Flate(1, 1, 8, 4), {9, 8, 7}, 0, {9, 8, 7}},
      {"a row wider than 64 bits can count",
       Flate(12, UINT32_MAX, UINT32_MAX, UINT32_MAX),
       Bytes(10, 0),
       ostrel_code::kBufferTooSmall,
       {}},
  };
  // In the 1-bit TIFF case each row is one byte: 0xA8 holds 10101 and three padding bits, and
  // becomes 11001 with the padding kept, 0xC8. In the last case the row size overflows and is set
  // to UINT64_MAX, so ten bytes are shorter than a row and the length check answers before the row
  // limit does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(Predict(c.e, c.in, out), c.result);
    // The output of a failed call is not compared, as rows written before a failure may stay in
    // it.
    if (c.result >= 0) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(PredictorRoutine, UnsupportedPredictorsAreRefused) {
  // 9 and 16 lie just outside the PNG range of 10 to 15, and 0 and 3 just outside the values 1 and
  // 2.
  for (uint32_t p : {0u, 3u, 5u, 9u, 16u, 100u, UINT32_MAX}) {
    SCOPED_TRACE(p);
    Bytes out;
    EXPECT_EQ(Predict(Flate(p, 1, 8, 4), Bytes(5, 0), out), ostrel_code::kInfoTagNotSet);
    EXPECT_TRUE(out.empty());
  }
  auto io = Block("x");
  DecodeParams e = Flate(12, 1, 8, 4);
  EXPECT_EQ(PredictorDecode(nullptr, io.get(), 1, 0, &e), ostrel_code::kBadArgument);
  EXPECT_EQ(PredictorDecode(io.get(), nullptr, 1, 0, &e), ostrel_code::kBadArgument);
  EXPECT_EQ(PredictorDecode(io.get(), io.get(), 1, 0, nullptr), ostrel_code::kBadArgument);
}

TEST(PredictorRoutine, RowsAboveTheLimitAreRefused) {
  // 3 MiB pixels of RGB: a 9 MiB row.
  DecodeParams e = Flate(10, 3, 8, 3u << 20);
  // Exactly one row with its tag byte, so the length check passes and the row limit is what
  // refuses. Any other length that is not a whole number of rows would give kBufferTooSmall
  // instead.
  Bytes in(9 * (1u << 20) + 1, 0);
  Bytes out;
  EXPECT_EQ(Predict(e, in, out), ostrel_code::kWrongDecodeParams);
}

TEST(PredictorRoutine, PiecesJoinSeamlesslyAcrossWindows) {
  // Rows of 301 bytes cut by 4 KiB windows of a temporary file: the row
  // above must survive the end of each output window.
  const size_t row = 300, rows = 500;
  Bytes in = RandomPngRows(rows, row, 7);
  DTempFile src, dst;
  ASSERT_EQ(src.Create(u"qdt", nullptr), 0);
  ASSERT_EQ(dst.Create(u"qdt", nullptr), 0);
  // 4096 / 301 gives 13 whole rows a piece, so the 500 rows take 39 pieces and the saved row is
  // used at 38 joins.
  src.SetAvaibleSize(4096);
  dst.SetAvaibleSize(4096);
  src.Write("ab", 2);
  src.Write(in.data(), (uint32_t)in.size());
  DecodeParams e = Flate(15, 3, 8, 100);
  ASSERT_EQ(PredictorDecode(&src, &dst, (int64_t)in.size(), 2, &e), 0);
  std::string got = Read(&dst, 0, dst.position);
  EXPECT_EQ(Bytes(got.begin(), got.end()), ReferencePng(in, row, 3));

  // A memory input larger than one output piece of the routine.
  const size_t bigRows = (ostrel_limit::kPredictorPiece / 1000) * 3 / 2;
  // One and a half times kPredictorPiece in rows of 1000 bytes with the tag, so the routine's own
  // cap splits the work even if the memory block offers all its data at once.
  Bytes big = RandomPngRows(bigRows, 999, 8);
  Bytes out;
  ASSERT_EQ(Predict(Flate(12, 1, 8, 999), big, out), 0);
  EXPECT_EQ(out, ReferencePng(big, 999, 1));
}

TEST(PredictorRoutine, DataCutShortKeepsItsPartialRow) {
  struct Case {
    const char* what;
    DecodeParams e;
    Bytes in;
    DResult result;
    Bytes want;
  } cases[] = {
      {"png: a row and part of one",
       Flate(12, 1, 8, 4),
       {2, 1, 2, 3, 4, 2, 5, 6},
       0,
       {1, 2, 3, 4, 6, 8}},
      {"png: a tag byte alone", Flate(12, 1, 8, 4), {2, 1, 2, 3, 4, 2}, 0, {1, 2, 3, 4}},
      {"png: shorter than a row", Flate(11, 1, 8, 4), {1, 5, 1}, 0, {5, 6}},
      {"tiff: 16-bit, cut inside a sample",
       Flate(2, 1, 16, 4),
       {0x00, 0xFF, 0x00, 0x01, 0x09},
       0,
       {0x00, 0xFF, 0x01, 0x00, 0x09}},
      {"whole rows as PredictorDecode",
       Flate(2, 3, 8, 1),
       {1, 2, 3, 4, 5, 6},
       0,
       {1, 2, 3, 4, 5, 6}},
      {"tiff: rows of no bytes", Flate(2, 1, 8, 0), {1, 2}, ostrel_code::kWrongDecodeParams, {}},
      {"unsupported predictor", Flate(5, 1, 8, 4), {1, 2}, ostrel_code::kInfoTagNotSet, {}},
  };
  // In the first case the second row has the Up tag and two bytes: 5 + 1 = 6 and 6 + 2 = 8 use the
  // start of the row above. In the 16-bit TIFF case 0x00FF + 0x0001 carries to 0x0100, and the
  // lone byte 0x09, half a sample, is copied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string framed = "xyz" + std::string(c.in.begin(), c.in.end()) + "tail";
    auto src = Block(framed);
    auto dst = Block("");
    EXPECT_EQ(PredictorDecodePartial(src.get(), dst.get(), (int64_t)c.in.size(), 3, &c.e),
              c.result);
    if (c.result < 0) continue;
    std::string got = Read(dst.get(), 0, dst->position);
    EXPECT_EQ(Bytes(got.begin(), got.end()), c.want);
  }
}
