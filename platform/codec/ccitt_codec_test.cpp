// Fax codec: our decoder against libtiff's on codes libtiff writes, our
// encoder's codes read back by libtiff, by poppler and by our decoder, and
// damaged or hostile input.
#include <gtest/gtest.h>
#include <unistd.h>
#if __has_include(<tiffio.h>)
#include <tiffio.h>
// Set only where the header is found. The comparisons with libtiff compile under this macro; the
// other tests don't depend on it.
#define OSTREL_HAVE_LIBTIFF 1
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec/ccitt_decoder.h"
#include "platform/codec/ccitt_encoder.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_allocation_failures.h"
#include "platform/runtime/test_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::HaveTool;
using ostrel_test::RunShell;
using ostrel_test::TempDir;
namespace code = ostrel_code;

// ---------------------------------------------------------------- fixtures

// A bilevel image as PDF's DeviceGray holds it: 1 bits white, 0 bits black.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes bits;
  // Rows start on whole bytes: 1728 pixels take 216 bytes, 1731 take 217 with 5 bits left over.
  uint32_t stride() const { return (width + 7) / 8; }
  // Pixels outside the image are ignored, so the drawing code needn't clip its strokes. The
  // highest bit is the leftmost pixel: x = 10 clears 0x20 in the row's second byte.
  void Black(uint32_t x, uint32_t y) {
    if (x < width && y < height) bits[y * stride() + x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
  }
  // The right and bottom edges are exclusive, so x1 = x0 + 1 draws one column and equal edges draw
  // nothing.
  void BlackRect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) Black(x, y);
  }
};

// A xorshift generator: the same seed draws the same page on every run, so a failure can be
// repeated. The state must not be 0, from which it would never move.
struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // n must not be 0. The slight bias of the remainder doesn't matter for test pictures.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Lines of "glyphs" made of strokes, plus the rows that stress a fax
// codec: black at both edges, an all-black row, a one-pixel checkerboard,
// a white row, long runs. Pad bits past the width are left random.
Image TextPage(uint32_t width, uint32_t height, uint32_t seed) {
  Image im;
  im.width = width;
  im.height = height;
  im.bits.assign((size_t)im.stride() * height, 0xFF);
  // The multiplication wraps at 32 bits and spreads the small seeds of the callers over the whole
  // state.
  Rng r{seed * 2654435761u + 7};
  // Strokes reach at most 11 rows below `top`, so lines of glyphs that start at least 12 rows
  // apart don't run into each other.
  for (uint32_t top = 3; top + 12 < height; top += 12 + r.Below(8)) {
    uint32_t x = 2 + r.Below(10);
    // A glyph is at most 10 pixels wide and its strokes end by x + 11. Images narrower than 15
    // pixels get no glyphs at all, just the special rows below.
    while (x + 12 < width) {
      uint32_t gw = 3 + r.Below(8), gh = 6 + r.Below(6);
      for (int s = 0, n = 1 + (int)r.Below(3); s < n; ++s) {
        uint32_t sx = x + r.Below(gw);
        im.BlackRect(sx, top + r.Below(3), sx + 1 + r.Below(2), top + gh);
        uint32_t sy = top + r.Below(gh);
        im.BlackRect(x, sy, x + gw, sy + 1);
      }
      x += gw + 1 + r.Below(3);
      if (r.Below(6) == 0) x += 6 + r.Below(20);
    }
  }
  // The height tests let tiny images through: at height 4 this black row is drawn, while the
  // checkerboard and the edge blocks are left out.
  if (height > 2) im.BlackRect(0, 1, width, 2);  // all black
  if (height > 4) {
    for (uint32_t x = 0; x < width; x += 2) im.Black(x, 3);  // checkerboard
  }
  if (height > 6) {
    // The two blocks share row height - 3, which therefore has black at both ends with white
    // between them in a wide image.
    im.BlackRect(0, height - 4, width / 3 + 1, height - 2);          // from the left edge
    im.BlackRect(width - width / 4 - 1, height - 3, width, height);  // to the right edge
  }
  // At width 1731 the stride holds 1736 bits, so pad is 5 and the mask below is 0x1F. Random bits
  // there expose an encoder that takes padding for pixels.
  uint32_t pad = im.stride() * 8 - width;
  if (pad) {
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t& last = im.bits[y * im.stride() + im.stride() - 1];
      last = (uint8_t)((last & ~((1u << pad) - 1)) | (r.Next() & ((1u << pad) - 1)));
    }
  }
  return im;
}

// Pad bits past the width set to 1, so images compare by their pixels.
Bytes Canonical(Bytes bits, uint32_t width, uint32_t height) {
  // The width must be the one that the rows were made with, as the stride is worked out from it.
  uint32_t stride = (width + 7) / 8, pad = stride * 8 - width;
  if (pad == 0) return bits;
  // The second condition stops at the last complete row, so output with fewer rows than `height`
  // can be passed in.
  for (uint32_t y = 0; y < height && (y + 1) * stride <= bits.size(); ++y)
    bits[y * stride + stride - 1] |= (uint8_t)((1u << pad) - 1);
  return bits;
}

// Flips the pad bits as well, which is why callers apply Canonical after this and not before.
Bytes Inverted(Bytes b) {
  for (auto& v : b) v = (uint8_t)~v;
  return b;
}

// Returns the stream rewound to its first byte, since writing leaves the position at the end. An
// empty vector gives an empty stream, which serves as the output of the codecs.
std::unique_ptr<DSizedMemoryBlock> StreamOf(const Bytes& b) {
  auto m = std::make_unique<DSizedMemoryBlock>();
  EXPECT_EQ(m->Create(0, -2), 0);
  if (!b.empty()) m->Write(b.data(), (uint32_t)b.size());
  m->Seek(dsioFromStart, 0);
  return m;
}

// Copies up to dataEnd and not up to the position, so it works wherever the stream stands.
Bytes Contents(const DSizedMemoryBlock& m) {
  return m.dataEnd ? Bytes(m.data, m.data + m.dataEnd) : Bytes();
}

// The parameters of PDF's CCITTFaxDecode filter. A negative k means two-dimensional rows
// throughout (Group 4), 0 one-dimensional rows, and a positive k a mixture. The defaults describe
// a Group 4 code with an end mark. The tables below fill the members by position, so {0, true}
// sets k and eol; a changed order would alter those cases without a compile error.
struct Fax {
  int32_t k = -1;
  bool eol = false;
  bool align = false;
  bool eob = true;
  bool blackIs1 = false;
};

// Decodes the whole of `data` into an empty stream. Rows of 0 leaves the height open. The output
// is handed back even when the call fails, because some tests check which rows were kept.
DResult Decode(const Bytes& data, const Fax& f, uint32_t columns, uint32_t rows, Bytes* out) {
  auto in = StreamOf(data);
  auto o = StreamOf({});
  DResult r = Decompress_CCITT_2(o.get(), in.get(), 0, (int64_t)data.size(), f.k, f.eol, f.align,
                                 columns, rows, f.eob, f.blackIs1);
  // Holds on failure too: the position must stand right after the last byte kept.
  EXPECT_EQ(o->position, o->dataEnd);
  *out = Contents(*o);
  return r;
}

// The height is passed apart from the image so that a test can give 0 or fewer rows than the image
// has. blackIs1 plays no part, as the encoder has no such parameter.
DResult Encode(const Image& im, const Fax& f, Bytes* out, uint32_t height) {
  auto in = StreamOf(im.bits);
  auto o = StreamOf({});
  DResult r = Compress_CCITT(o.get(), in.get(), im.width, height, f.k, f.eol, f.align, f.eob);
  // The encoder must put the input back where it found it.
  EXPECT_EQ(in->position, 0);
  *out = Contents(*o);
  return r;
}

// Leaves out blackIs1, which the encoder doesn't take.
std::string Describe(const Fax& f) {
  char b[96];
  std::snprintf(b, sizeof b, "K %d EndOfLine %d EncodedByteAlign %d EndOfBlock %d", f.k, f.eol,
                f.align, f.eob);
  return b;
}

std::vector<Image> TestImages() {
  return {
      TextPage(1728, 240, 1),  // a fax page's width
      TextPage(1731, 57, 2),   // rows end inside a byte and inside a word
      TextPage(3000, 40, 3),   // runs past the longest make-up code
      TextPage(64, 30, 4),    TextPage(7, 9, 5), TextPage(1, 4, 6),
  };
}

// ------------------------------------------------------------------ libtiff
#if defined(OSTREL_HAVE_LIBTIFF)

class TiffFile {
 public:
  // Makes an empty temporary file and keeps its path. mkstemp replaces the X's in place, so it
  // needs a writable buffer that ends in 0. The descriptor is closed at once, since libtiff opens
  // the file by its path.
  TiffFile() {
    const char* t = std::getenv("TMPDIR");
    std::string p = std::string(t && *t ? t : "/tmp") + "/ostrel-ccitt-XXXXXX";
    std::vector<char> buf(p.begin(), p.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    path_ = buf.data();
    // These handlers are global to the process. Failures still show in libtiff's return values,
    // which the helpers below test.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
  // Removes the file on every way out of the function that owns the object, early returns
  // included.
  ~TiffFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// One fax code named twice: in libtiff's tags and in PDF's parameters. The tests hand one side's
// code to the other, so both descriptions must mean the same bits.
struct TiffMode {
  const char* name;
  uint16_t compression;
  uint32_t group3;   // T4 options
  uint32_t faxMode;  // libtiff's pseudo tag
  Fax pdf;           // the same code as PDF's parameters name it
  bool tiffReads;    // libtiff writes G3 without EOLs but cannot read it
};

// Writer and reader helpers share these tags, so a raw strip is always described in the way it was
// coded.
void SetTags(TIFF* t, const Image& im, const TiffMode& m, uint16_t photometric) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // Puts the whole image into a single strip, so strip 0 holds the complete code.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.height);
  // Must come before the options below: libtiff knows the fax tags only once a fax compression is
  // chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, m.compression);
  if (m.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, m.group3);
  if (m.compression == COMPRESSION_CCITTFAX4) TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0);
  // A setting of the codec in memory, which has to be made again after a file is reopened.
  if (m.faxMode) TIFFSetField(t, TIFFTAG_FAXMODE, m.faxMode);
}

// libtiff's fax codec codes 0 samples as white runs whatever the
// photometric says, so a min-is-white file stores our bits inverted.
Bytes SamplesOf(const Image& im, uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISWHITE ? Inverted(im.bits) : im.bits;
}

// libtiff's code for an image: its raw strip.
bool TiffEncode(const Image& im, const TiffMode& m, uint16_t photometric, Bytes* raw) {
  TiffFile f;
  TIFF* t = TIFFOpen(f.path(), "w");
  if (!t) return false;
  SetTags(t, im, m, photometric);
  Bytes samples = SamplesOf(im, photometric);
  // Rows go in one at a time, in order, each a stride further into the samples.
  for (uint32_t y = 0; y < im.height; ++y)
    if (TIFFWriteScanline(t, samples.data() + y * im.stride(), y, 0) < 0) return false;
  TIFFClose(t);
  // The file is closed and opened again because closing writes out the strip and the directory
  // that the read relies on.
  t = TIFFOpen(f.path(), "r");
  if (!t) return false;
  // The size of the coded strip, not that of the pixels.
  raw->resize((size_t)TIFFRawStripSize(t, 0));
  tmsize_t n = TIFFReadRawStrip(t, 0, raw->data(), (tmsize_t)raw->size());
  TIFFClose(t);
  return n > 0;
}

// libtiff's decode of a raw fax strip: samples, 1 bits black.
bool TiffDecode(Bytes raw, const Image& im, const TiffMode& m, Bytes* samples) {
  // Its modified-Huffman decoder reads a byte past the last row.
  if (m.compression == COMPRESSION_CCITTRLE) raw.push_back(0);
  // The code is stored as it stands in a new file, then libtiff is asked to decode that file.
  // `raw` is a copy, so the byte added above doesn't reach the caller.
  TiffFile f;
  TIFF* t = TIFFOpen(f.path(), "w");
  if (!t) return false;
  SetTags(t, im, m, PHOTOMETRIC_MINISWHITE);
  // Writes the bytes without running libtiff's encoder over them.
  if (TIFFWriteRawStrip(t, 0, (void*)raw.data(), (tmsize_t)raw.size()) < 0) return false;
  TIFFClose(t);
  t = TIFFOpen(f.path(), "r");
  if (!t) return false;
  if (m.faxMode) TIFFSetField(t, TIFFTAG_FAXMODE, m.faxMode);  // not stored in the file
  // The decoded size, stride times height. The comparison at the end accepts nothing less than the
  // full strip.
  samples->resize((size_t)TIFFStripSize(t));
  tmsize_t d = TIFFReadEncodedStrip(t, 0, samples->data(), (tmsize_t)samples->size());
  TIFFClose(t);
  return d == (tmsize_t)samples->size();
}

// GROUP3OPT_FILLBITS corresponds to EncodedByteAlign here. The entries with 2-D coding use K 4 and
// K 2; for a decoder any positive K means the same mixture of rows, told apart by a tag bit.
const TiffMode kTiffModes[] = {
    {"G4", COMPRESSION_CCITTFAX4, 0, 0, {-1, false, false, true}, true},
    {"G3 1-D", COMPRESSION_CCITTFAX3, 0, 0, {0, true, false, true}, true},
    {"G3 1-D fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 0, {0, true, true, true}, true},
    {"G3 1-D no EOL",
     COMPRESSION_CCITTFAX3,
     0,
     FAXMODE_NOEOL | FAXMODE_NORTC,
     {0, false, false, false},
     false},
    {"G3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 0, {4, true, false, true}, true},
    {"G3 2-D fill bits",
     COMPRESSION_CCITTFAX3,
     GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
     0,
     {2, true, true, true},
     true},
    {"modified Huffman, byte-aligned rows",
     COMPRESSION_CCITTRLE,
     0,
     0,
     {0, false, true, false},
     true},
};

TEST(CCITTDecode, MatchesLibtiffOnCodesItWrites) {
  for (const TiffMode& m : kTiffModes) {
    // Both settings are run because they give opposite codes for the same picture: black pixels
    // become black runs in one and white runs in the other.
    for (uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
      for (const Image& im : TestImages()) {
        // PHOTOMETRIC_MINISWHITE is 0, so the plain test of the value picks the right label.
        SCOPED_TRACE(std::string(m.name) + (photometric ? " min-is-black " : " min-is-white ") +
                     std::to_string(im.width) + "x" + std::to_string(im.height));
        Bytes raw, theirs;
        ASSERT_TRUE(TiffEncode(im, m, photometric, &raw));
        // libtiff cannot read back G3 without EOLs; there the samples it
        // was given stand in for its decode.
        if (m.tiffReads) {
          ASSERT_TRUE(TiffDecode(raw, im, m, &theirs));
        } else {
          theirs = SamplesOf(im, photometric);
        }
        // A min-is-black file shows as PDF's gray only with BlackIs1 set.
        Fax f = m.pdf;
        f.blackIs1 = photometric == PHOTOMETRIC_MINISBLACK;
        // Follow a black pixel, a 0 bit. Min-is-white stores it as 1 and codes it as a black run,
        // which decodes to 0 without BlackIs1. Min-is-black stores 0 and codes a white run, which
        // decodes to 0 with BlackIs1. Either way the image's own bits come back.
        Bytes expect = Canonical(f.blackIs1 ? theirs : Inverted(theirs), im.width, im.height);
        // With Rows 0 the decoder has to find the end from the code alone; both ways must give the
        // same picture.
        for (uint32_t rows : {im.height, 0u}) {
          SCOPED_TRACE("Rows " + std::to_string(rows));
          Bytes ours;
          ASSERT_EQ(Decode(raw, f, im.width, rows, &ours), 0);
          EXPECT_EQ(Canonical(ours, im.width, im.height), expect);
        }
        // libtiff's decode is the image itself, so both agree with it.
        EXPECT_EQ(expect, Canonical(im.bits, im.width, im.height));
      }
    }
  }
}

#endif  // OSTREL_HAVE_LIBTIFF

TEST(CCITTDecode, BlackIs1InvertsEveryPixel) {
  Image im = TextPage(300, 50, 9);
  Bytes code, white0, white1;
  // One code serves both decodes, so a difference can come only from the flag.
  ASSERT_EQ(Encode(im, Fax{}, &code, im.height), 0);
  Fax f;
  ASSERT_EQ(Decode(code, f, im.width, 0, &white0), 0);
  f.blackIs1 = true;
  ASSERT_EQ(Decode(code, f, im.width, 0, &white1), 0);
  EXPECT_EQ(Canonical(white0, im.width, im.height), Canonical(im.bits, im.width, im.height));
  EXPECT_EQ(white1, Inverted(white0));  // pad bits too: they are white
}

// Every combination of parameters our encoder takes.
std::vector<Fax> AllEncodings() {
  std::vector<Fax> v;
  // Four values of K and three flags make 32 combinations. K 1 and K 4 are both mixed modes, but
  // differ in how often a one-dimensional row may come.
  for (int32_t k : {-1, 0, 1, 4})
    for (bool eol : {false, true})
      for (bool align : {false, true})
        for (bool eob : {false, true}) v.push_back(Fax{k, eol, align, eob, false});
  return v;
}

TEST(CCITTEncode, RoundTripsThroughOurDecoderInEveryMode) {
  for (const Fax& f : AllEncodings()) {
    for (const Image& im : TestImages()) {
      SCOPED_TRACE(Describe(f) + " " + std::to_string(im.width) + "x" + std::to_string(im.height));
      Bytes code, back;
      ASSERT_EQ(Encode(im, f, &code, im.height), 0);
      // First with the height given, where the decoder can stop by counting rows.
      ASSERT_EQ(Decode(code, f, im.width, im.height, &back), 0);
      EXPECT_EQ(Canonical(back, im.width, im.height), Canonical(im.bits, im.width, im.height));
      // Without Rows the code's own end decides; an end-of-block mark must
      // not be taken for rows, nor may rows be lost without one.
      ASSERT_EQ(Decode(code, f, im.width, 0, &back), 0);
      EXPECT_EQ(Canonical(back, im.width, im.height), Canonical(im.bits, im.width, im.height));
    }
  }
}

#if defined(OSTREL_HAVE_LIBTIFF)
TEST(CCITTEncode, LibtiffDecodesOurCodes) {
  for (const TiffMode& m : kTiffModes) {
    // Modes that libtiff can't read back would fail here whatever our encoder wrote.
    if (!m.tiffReads) continue;
    // Tries both settings, whatever the table says about end marks.
    for (bool eob : {false, true}) {
      Fax f = m.pdf;
      // libtiff reads RTC only where it writes it.
      if (m.compression != COMPRESSION_CCITTFAX4 && !f.eol && eob) continue;
      // Only the modified Huffman mode, which has no EOLs, loses its run with an end mark to the
      // test above.
      f.eob = eob;
      for (const Image& im : TestImages()) {
        SCOPED_TRACE(std::string(m.name) + " " + Describe(f) + " " + std::to_string(im.width) +
                     "x" + std::to_string(im.height));
        Bytes code, samples;
        ASSERT_EQ(Encode(im, f, &code, im.height), 0);
        // The samples have 1 bits for black, hence the inversion before they are compared with the
        // image.
        ASSERT_TRUE(TiffDecode(code, im, m, &samples));
        EXPECT_EQ(Canonical(Inverted(samples), im.width, im.height),
                  Canonical(im.bits, im.width, im.height));
      }
    }
  }
}

#endif  // OSTREL_HAVE_LIBTIFF

TEST(CCITTEncode, HeightZeroTakesEveryRowOfTheInput) {
  Image im = TextPage(100, 33, 11);
  Bytes all, zero;
  ASSERT_EQ(Encode(im, Fax{}, &all, im.height), 0);
  // The input holds 33 rows of 13 bytes, 429 in all, and height 0 must arrive at the same 33 rows.
  ASSERT_EQ(Encode(im, Fax{}, &zero, 0), 0);
  EXPECT_EQ(zero, all);
}

TEST(CCITTEncode, RefusesWhatItCannotEncode) {
  Image im = TextPage(16, 4, 12);
  struct Case {
    const char* name;
    uint32_t width, height;
    // Set apart from width and height so that the input can be too short. At width 16 a row takes
    // 2 bytes: 8 bytes are four rows where five are asked for, and 7 bytes end in the middle of
    // the fourth.
    size_t bytes;  // of the input
    DResult expect;
  } cases[] = {
      {"width 0", 0, 4, 8, code::kBadArgument},
      {"width past the limit", codec_limit::kCCITTMaxColumns + 1, 1, 8193, code::kBadArgument},
      {"fewer rows than the height", 16, 5, 8, code::kBufferTooSmall},
      {"height 0 over a partial row", 16, 0, 7, code::kBufferTooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input(c.bytes, 0xFF);
    auto in = StreamOf(input);
    auto out = StreamOf({});
    EXPECT_EQ(Compress_CCITT(out.get(), in.get(), c.width, c.height, -1, 0, 0, 1), c.expect);
  }
  auto in = StreamOf(im.bits);
  EXPECT_EQ(Compress_CCITT(nullptr, in.get(), 16, 4, -1, 0, 0, 1), code::kBadArgument);
  // Reading and writing one stream is refused, as is a missing output.
  EXPECT_EQ(Compress_CCITT(in.get(), in.get(), 16, 4, -1, 0, 0, 1), code::kBadArgument);
}

TEST(CCITTCodec, AppendsAtTheOutputPositionAndReadsOnlyItsRange) {
  Image im = TextPage(200, 20, 13);
  Bytes code;
  ASSERT_EQ(Encode(im, Fax{}, &code, im.height), 0);

  // The code sits between other bytes; the output already holds some.
  Bytes input = {'x', 'y', 'z'};
  input.insert(input.end(), code.begin(), code.end());
  // The bytes after the code would be read as more code if the decoder went past the length it is
  // given.
  input.insert(input.end(), 40, 0xAA);
  auto in = StreamOf(input);
  auto out = StreamOf({'a', 'b', 'c'});
  // Places the output after "abc"; new rows must follow these bytes and not replace them.
  out->Seek(dsioFromStart, 3);
  ASSERT_EQ(
      Decompress_CCITT_2(out.get(), in.get(), 3, (int64_t)code.size(), -1, 0, 0, im.width, 0, 1, 0),
      0);
  Bytes got = Contents(*out);
  // 3 bytes plus 20 rows of 25 bytes, 503 in all, so neither a missing row nor an extra one goes
  // unnoticed.
  ASSERT_EQ(got.size(), 3 + im.bits.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(Canonical(Bytes(got.begin() + 3, got.end()), im.width, im.height),
            Canonical(im.bits, im.width, im.height));
  EXPECT_EQ(out->position, out->dataEnd);

  // The encoder reads from the input's position and appends likewise.
  Bytes prefixed = {9, 9};
  prefixed.insert(prefixed.end(), im.bits.begin(), im.bits.end());
  auto src = StreamOf(prefixed);
  // The encoder has no offset parameter; the position tells it where the pixels begin, here after
  // two foreign bytes.
  src->Seek(dsioFromStart, 2);
  auto dst = StreamOf({'q'});
  dst->Seek(dsioFromStart, 1);
  ASSERT_EQ(Compress_CCITT(dst.get(), src.get(), im.width, im.height, -1, 0, 0, 1), 0);
  // Back at 2 and not at 0: the position is restored, not rewound, which Encode's own check at 0
  // couldn't tell apart.
  EXPECT_EQ(src->position, 2);
  Bytes enc = Contents(*dst);
  ASSERT_EQ(enc.size(), 1 + code.size());
  // The code doesn't depend on where in the streams it was read or written.
  EXPECT_EQ(Bytes(enc.begin() + 1, enc.end()), code);
}

// Hands out read windows of a few bytes only, so that codes straddle them.
class ChoppyStream : public DSizedMemoryBlock {
 public:
  // Only the reported size changes; the stream still holds all its data, so a codec has to ask
  // again every 5 bytes.
  uint32_t GetAvaibleSize() override { return 5; }
};

TEST(CCITTCodec, CodesThatStraddleReadWindows) {
  Image im = TextPage(500, 60, 14);
  // Group 4, one-dimensional rows with EOLs, and mixed rows without EOLs, so that mode codes, run
  // codes, EOLs, tag bits and fill all get cut by window ends.
  for (const Fax& f :
       {Fax{-1, false, false, true}, Fax{0, true, true, true}, Fax{3, false, true, false}}) {
    SCOPED_TRACE(Describe(f));
    Bytes code;
    ASSERT_EQ(Encode(im, f, &code, im.height), 0);
    ChoppyStream in;
    in.Create(0, -2);
    in.Write(code.data(), (uint32_t)code.size());
    auto out = StreamOf({});
    // The stream isn't rewound after the write because the decoder is given the offset 0. The
    // encoder below starts from the position and does need the Seek.
    ASSERT_EQ(Decompress_CCITT_2(out.get(), &in, 0, (int64_t)code.size(), f.k, f.eol, f.align,
                                 im.width, 0, f.eob, 0),
              0);
    EXPECT_EQ(Canonical(Contents(*out), im.width, im.height),
              Canonical(im.bits, im.width, im.height));

    // A row of 500 pixels takes 63 bytes, so the encoder has to put each row together from many
    // windows.
    ChoppyStream pixels;
    pixels.Create(0, -2);
    pixels.Write(im.bits.data(), (uint32_t)im.bits.size());
    pixels.Seek(dsioFromStart, 0);
    auto enc = StreamOf({});
    ASSERT_EQ(Compress_CCITT(enc.get(), &pixels, im.width, im.height, f.k, f.eol, f.align, f.eob),
              0);
    // Compared byte for byte with the code made from ordinary windows.
    EXPECT_EQ(Contents(*enc), code);
  }
}

// Bits written out as text, most significant first; padded with 0 bits.
Bytes BitsOf(const std::string& s) {
  // Sized by the text with its spaces, which is never too small, and cut down to the real bits at
  // the end. "1 1" gives the single byte 0xC0.
  Bytes b((s.size() + 7) / 8, 0);
  size_t i = 0;
  for (char c : s) {
    if (c == ' ') continue;
    if (c == '1') b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    ++i;
  }
  b.resize((i + 7) / 8);
  return b;
}

TEST(CCITTDecode, SmallCodesWithKnownPixels) {
  struct Case {
    const char* name;
    Fax fax;
    // The rows here are 8 pixels wide, so each byte of `expect` is one row.
    uint32_t columns, rows;
    // Spaces separate the codes and carry no bits. In "001 1000 11 1  0001 1" the first row is
    // horizontal mode with white 3 and black 2, then V0 to the edge: 11100111, or 0xE7. The second
    // row passes over that black run and ends with V0, all white. Where K is above 0, a tag bit
    // comes first: 1 for a one-dimensional row, 0 for a two-dimensional one.
    std::string bits;
    Bytes expect;  // BlackIs1 false
  } cases[] = {
      {"1-D white 3 black 2 white 3", {0}, 8, 0, "1000 11 1000", {0xE7}},
      {"1-D row starting black (white 0)", {0}, 8, 0, "00110101 0011 1000", {0x07}},
      {"2-D V0 on a white reference is a white row", {-1}, 8, 0, "1", {0xFF}},
      // A zero-length black run must not leave a change that the next
      // row's b1 would find.
      {"zero-length run, then V0 below it", {1}, 8, 2, "1 1000 0000110111 1100 0 1", {0xFF, 0xFF}},
      {"horizontal, V0, then pass", {-1}, 8, 2, "001 1000 11 1  0001 1", {0xE7, 0xFF}},
      {"EOL before each row, K 0",
       {0, true},
       8,
       0,
       "000000000001 1000 11 1000 000000000001 10011",
       {0xE7, 0xFF}},
      {"fill bits before an EOL",
       {0, true},
       8,
       0,
       "1000 11 1000 0000000 000000000001 10011",
       {0xE7, 0xFF}},
      {"EOFB ends the data", {-1}, 8, 0, "1 000000000001 000000000001 1 1 1", {0xFF}},
      {"G3 RTC ends the data", {0}, 8, 0, "10011 000000000001 000000000001 10011", {0xFF}},
      {"aligned rows with an unaligned EOFB",
       {-1, false, true},
       8,
       0,
       "1 0000000 1 000000000001 000000000001 1",
       {0xFF, 0xFF}},
      // Fill, a tag and VR2 look like an EOL, the rest of VR2 like its tag.
      {"a one-code row after fill bits is a row, not an end mark",
       {1, false, true},
       8,
       0,
       "0 001 1110 11 000000  0 000011 000000000001 1 000000000001 1",
       {0xFC, 0xFF}},
      {"trailing zero bytes are padding",
       {-1},
       8,
       0,
       "1 1 00000000 00000000 00000000",
       {0xFF, 0xFF}},
      {"Rows stops before trailing junk", {0}, 8, 1, "10011 11111111 00000010", {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    // BitsOf fills up the last byte with 0 bits, so the decoder must also take a few stray zeros
    // as the end and not as damage.
    EXPECT_EQ(Decode(BitsOf(c.bits), c.fax, c.columns, c.rows, &out), 0);
    EXPECT_EQ(out, c.expect);
  }
}

TEST(CCITTDecode, DamagedDataFailsAndKeepsTheRowsBeforeIt) {
  // A row takes 50 bytes, which the checks at the end use to count the rows kept.
  Image im = TextPage(400, 80, 15);
  Bytes code, head;
  ASSERT_EQ(Encode(im, Fax{}, &code, im.height), 0);
  // Byte-aligned rows, so that the damage starts exactly at row 41.
  const Fax aligned{-1, false, true, false};
  // Keeps the bits of all 80 rows; the height of 40 limits what is encoded.
  Image top = im;
  top.height = 40;
  ASSERT_EQ(Encode(top, aligned, &head, top.height), 0);
  // Puts a damaged tail after 40 good rows. The head has no end mark, so the decoder goes on into
  // the tail.
  auto Then = [&](Bytes tail) {
    Bytes d = head;
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  // Cut in the middle of a code that would have ended with a mark. With Rows 80 the missing rows
  // are an error; with Rows 0 no height was promised and the result is 0.
  const Bytes half(code.begin(), code.begin() + (long)code.size() / 2);

  struct Case {
    const char* name;
    Bytes data;
    Fax fax;
    uint32_t columns, rows;
    DResult expect;
    // For the damaged tails both are 40, as the place of the damage is known. The halved code gets
    // a range, since the row it breaks in depends on the picture.
    size_t minRows, maxRows;  // complete rows kept
  } cases[] = {
      {"uncompressed-mode extension", Then({0x02, 0x0F, 0xFF, 0xFF}), aligned, 400, 0,
       codec_code::kCorruptData, 40, 40},
      {"EOL for a run", Then({0x20, 0x01, 0xFF, 0xFF}), aligned, 400, 0, codec_code::kCorruptData,
       40, 40},
      {"no run code", Then({0x20, 0x00, 0x1F, 0xFF}), aligned, 400, 0, codec_code::kCorruptData, 40,
       40},
      {"cut short, Rows given", half, Fax{}, 400, 80, code::kNotEnoughDataInStream, 10, 79},
      {"cut short, no Rows", half, Fax{}, 400, 0, 0, 10, 79},
      {"white run past Columns", BitsOf("0001000 1111"), Fax{0}, 8, 0, codec_code::kCorruptData, 0,
       0},
      {"vertical mode right of the row end", BitsOf("011 1111"), Fax{}, 8, 0,
       codec_code::kCorruptData, 0, 0},
      {"vertical mode left of the row start", BitsOf("0000010 1111"), Fax{}, 2, 0,
       codec_code::kCorruptData, 0, 0},
      {"Columns 0", code, Fax{}, 0, 0, code::kWrongDecodeParams, 0, 0},
      {"Columns past the limit", code, Fax{}, codec_limit::kCCITTMaxColumns + 1, 0,
       code::kWrongDecodeParams, 0, 0},
  };
  // The small cases break a limit in their first row. White 20 doesn't fit in 8 columns; VR1 from
  // the edge at 8 gives 9; VL3 from the edge at 2 gives -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Decode(c.data, c.fax, c.columns, c.rows, &out), c.expect);
    // The cases with another width fail before a row is complete, so nothing may be written, and
    // the comparison with the image wouldn't apply.
    if (c.columns != im.width) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    // A row that fails part of the way through must not leave a piece of itself in the output.
    ASSERT_EQ(out.size() % im.stride(), 0u);
    size_t kept = out.size() / im.stride();
    EXPECT_GE(kept, c.minRows);
    EXPECT_LE(kept, c.maxRows);
    // The rows kept must also be right, not just present.
    EXPECT_EQ(Canonical(out, im.width, (uint32_t)kept),
              Canonical(Bytes(im.bits.begin(), im.bits.begin() + (long)(kept * im.stride())),
                        im.width, (uint32_t)kept));
  }
}

TEST(CCITTDecode, HostileInputEndsQuickly) {
  struct Case {
    const char* name;
    Bytes data;
    Fax fax;
  } cases[] = {
      {"a megabyte of EOLs",
       [] {
         Bytes d;
         // The three bytes 00 10 01 hold two EOL codes of 12 bits, so the loop makes 2^20 of them
         // with no row in between.
         for (int i = 0; i < (1 << 19); ++i) d.insert(d.end(), {0x00, 0x10, 0x01});
         return d;
       }(),
       Fax{0, true}},
      {"a megabyte of zero bits", Bytes(1 << 20, 0), Fax{-1}},
      {"a megabyte of zero bits, byte-aligned", Bytes(1 << 20, 0), Fax{-1, false, true}},
      {"a megabyte of ones", Bytes(1 << 20, 0xFF), Fax{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 216 bytes a row, 4000000000 rows would come to 864 GB, so the decoder can't reserve its
    // output by Rows. It has to stop when the data does.
    for (uint32_t rows : {0u, 4000000000u}) {
      Bytes out;
      DResult r = Decode(c.data, c.fax, 1728, rows, &out);
      // Which of these results comes out isn't fixed; the test asks that the call ends with one of
      // them.
      EXPECT_TRUE(r == 0 || r == codec_code::kCorruptData || r == code::kNotEnoughDataInStream)
          << std::hex << r;
      // 1728 columns take 216 bytes, and the shortest code for a row is the single bit of V0, so
      // one input byte can give at most 8 rows.
      EXPECT_LE(out.size(), (size_t)216 * 8 * c.data.size());  // a row per bit at most
    }
  }
  Bytes out;
  auto in = StreamOf(BitsOf("1"));
  EXPECT_EQ(Decompress_CCITT_2(nullptr, in.get(), 0, 1, -1, 0, 0, 8, 0, 1, 0), code::kBadArgument);
  EXPECT_EQ(Decompress_CCITT_2(in.get(), in.get(), 0, 1, -1, 0, 0, 8, 0, 1, 0), code::kBadArgument);
  auto o = StreamOf({});
  // A negative offset and a negative length are refused like a missing output, even though the
  // streams themselves are usable.
  EXPECT_EQ(Decompress_CCITT_2(o.get(), in.get(), -1, 1, -1, 0, 0, 8, 0, 1, 0), code::kBadArgument);
  EXPECT_EQ(Decompress_CCITT_2(o.get(), in.get(), 0, -1, -1, 0, 0, 8, 0, 1, 0), code::kBadArgument);
}

TEST(CCITTCodec, OutOfMemoryFailsCleanly) {
  Image im = TextPage(700, 90, 16);
  Bytes code;
  ASSERT_EQ(Encode(im, Fax{}, &code, im.height), 0);
  for (bool decode : {true, false}) {
    SCOPED_TRACE(decode ? "decode" : "encode");
    // Declared outside the callbacks because the first one fills them and the second one uses
    // them. The first makes new streams, the second makes one codec call and the third judges its
    // result.
    std::unique_ptr<DSizedMemoryBlock> in, out;
    ostrel_test::ExpectCleanAllocationFailures(
        [&] {
          in = StreamOf(decode ? code : im.bits);
          out = StreamOf({});
        },
        [&] {
          return decode ? Decompress_CCITT_2(out.get(), in.get(), 0, (int64_t)code.size(), -1, 0, 0,
                                             im.width, 0, 1, 0)
                        : Compress_CCITT(out.get(), in.get(), im.width, im.height, -1, 0, 0, 1);
        },
        [](DResult r, uint64_t) {
          // Two codes stand for a lack of memory, and either may come up. 0 is accepted for a call
          // that still succeeds.
          EXPECT_TRUE(r == 0 || r == code::kOutOfMemory || r == code::kRtOutOfMemory)
              << std::hex << r;
        });
  }
}

// Seeds for fuzz/fuzz_ccitt.cpp, written when OSTREL_WRITE_FUZZ_SEEDS is
// set: its 6-byte parameter header, then a code of ours.
TEST(CCITTFuzzSeeds, WrittenOnRequest) {
  // Writes into the source tree, so an ordinary test run skips it.
  if (!std::getenv("OSTREL_WRITE_FUZZ_SEEDS"))
    GTEST_SKIP() << "set OSTREL_WRITE_FUZZ_SEEDS to write them";
  std::string dir = std::string(OSTREL_SOURCE_DIR) + "/fuzz/inputs/fuzz_ccitt";
  struct Seed {
    const char* name;
    Fax fax;
    // `rows` goes into the header alone, while the code is made from `height`. 0 lets the seed
    // reach the decoder's path for an unknown height.
    uint32_t width, height, rows;
  } seeds[] = {
      {"g4", {-1}, 173, 30, 30},
      {"g4-aligned-no-rows", {-1, false, true, true}, 64, 20, 0},
      {"g3-1d-eol", {0, true}, 300, 16, 16},
      {"g3-1d-aligned", {0, false, true, false}, 31, 12, 0},
      {"g3-2d-eol-aligned", {2, true, true, true}, 120, 24, 0},
      {"g3-2d-no-eol", {4, false, false, false}, 200, 18, 18},
      {"g4-black-is-1", {-1, false, false, true, true}, 90, 14, 14},
      {"wide-long-runs", {0, true, false, true}, 2600, 4, 4},
  };
  for (const Seed& s : seeds) {
    Image im = TextPage(s.width, s.height, 21);
    Bytes code;
    ASSERT_EQ(Encode(im, s.fax, &code, im.height), 0);
    // Two bits for the sign of K: 0 for negative, 1 for zero, 2 for positive. The second header
    // byte then holds K - 1 for a positive K.
    uint8_t sel = s.fax.k < 0 ? 0 : s.fax.k == 0 ? 1 : 2;
    // The layout must match what the fuzz target reads. For "g3-1d-eol" the first byte is 1 | 4 |
    // 16 = 0x15, as eob is on by default. K adds a 0, the width 300 is stored as 299, or 01 2B,
    // and the 16 rows as 00 10.
    Bytes file = {
        (uint8_t)(sel | s.fax.eol << 2 | s.fax.align << 3 | s.fax.eob << 4 | s.fax.blackIs1 << 5),
        (uint8_t)(s.fax.k > 0 ? s.fax.k - 1 : 0),
        (uint8_t)((s.width - 1) >> 8),
        (uint8_t)(s.width - 1),
        (uint8_t)(s.rows >> 8),
        (uint8_t)s.rows};
    file.insert(file.end(), code.begin(), code.end());
    std::ofstream(dir + "/" + s.name, std::ios::binary)
        .write((const char*)file.data(), (std::streamsize)file.size());
  }
}

// ------------------------------------------------------------------ poppler

Bytes ReadWhole(const std::string& path) {
  // A file that can't be opened gives an empty result, which ParsePbm then refuses.
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

// A PBM (P4) file's rows, 1 bits black.
bool ParsePbm(const Bytes& file, uint32_t* w, uint32_t* h, Bytes* rows) {
  // The header lies well within 64 bytes, and the copy gives sscanf a string that ends in 0, which
  // the raw file needn't have.
  std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
  unsigned ww, hh;
  int used = 0;
  // %n stores the characters read so far but doesn't count as a conversion, so success is 2. For
  // "P4", a line break and "333 45" it stores 9, and the pixels start at byte 10.
  if (std::sscanf(head.c_str(), "P4 %u %u%n", &ww, &hh, &used) != 2) return false;
  size_t at = (size_t)used + 1;  // one white-space byte ends the header
  size_t n = (size_t)((ww + 7) / 8) * hh;
  // Checked before the copy, so a file cut short fails here instead of being read past its end.
  if (file.size() < at + n) return false;
  *w = ww;
  *h = hh;
  rows->assign(file.begin() + (long)at, file.begin() + (long)(at + n));
  return true;
}

// A one-page PDF that draws a CCITT image with the given parameters.
Bytes PdfWithFaxImage(const Bytes& code, uint32_t w, uint32_t h, const Fax& f) {
  // Flags are written only where they differ from PDF's defaults, which are false for EndOfLine
  // and EncodedByteAlign and true for EndOfBlock. BlackIs1 is left out because the encodings
  // tested with it have it off.
  std::string parms = "<< /K " + std::to_string(f.k) + " /Columns " + std::to_string(w) +
                      " /Rows " + std::to_string(h) + (f.eol ? " /EndOfLine true" : "") +
                      (f.align ? " /EncodedByteAlign true" : "") +
                      (f.eob ? "" : " /EndOfBlock false") + " >>";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
          "] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
  };
  // An image fills the unit square, so this matrix stretches it over a page of w by h units, one
  // per pixel.
  std::string content = "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im Do Q";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // Taken right before the object is appended: the cross-reference table needs the byte at which
    // each object begins, in the order of their numbers.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  offsets.push_back(pdf.size());
  pdf += "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\n";
  offsets.push_back(pdf.size());
  pdf += "5 0 obj\n<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
         std::to_string(h) +
         " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode" + " /DecodeParms " +
         parms + " /Length " + std::to_string(code.size()) + " >>\nstream\n";
  // Appended by range, so zero bytes in the code are kept, and /Length above counts just these
  // bytes.
  pdf.append(code.begin(), code.end());
  pdf += "\nendstream\nendobj\n";
  size_t xref = pdf.size();
  // Six entries: the free entry 0, which heads the table, and the five objects.
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes long, which the space before the line break completes: 10
    // digits, a space, 5 digits, a space, "n", a space and the break.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return Bytes(pdf.begin(), pdf.end());
}

TEST(CCITTEncode, PopplerDrawsOurCodesInEveryMode) {
  if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
  TempDir dir;
  // 333 pixels leave 3 pad bits in a row of 42 bytes, so poppler also has to agree on where a row
  // ends.
  Image im = TextPage(333, 45, 17);
  int i = 0;
  for (const Fax& f : AllEncodings()) {
    SCOPED_TRACE(Describe(f));
    Bytes code;
    ASSERT_EQ(Encode(im, f, &code, im.height), 0);
    // Every mode has its own file names; a picture left by an earlier mode can't pass for the
    // result of this one.
    std::string pdf = dir.File("f" + std::to_string(i) + ".pdf");
    Bytes file = PdfWithFaxImage(code, im.width, im.height, f);
    std::ofstream(pdf, std::ios::binary)
        .write((const char*)file.data(), (std::streamsize)file.size());
    std::string prefix = dir.File("img" + std::to_string(i++));
    ASSERT_EQ(RunShell("pdfimages '" + pdf + "' '" + prefix + "' 2>&1").status, 0);
    uint32_t w = 0, h = 0;
    Bytes rows;
    // The document holds one image, which pdfimages numbers 000.
    ASSERT_TRUE(ParsePbm(ReadWhole(prefix + "-000.pbm"), &w, &h, &rows));
    ASSERT_EQ(w, im.width);
    ASSERT_EQ(h, im.height);
    // A PBM has 1 bits for black, the reverse of the gray image.
    EXPECT_EQ(Canonical(Inverted(rows), w, h), Canonical(im.bits, im.width, im.height));
  }
}

// ------------------------------------------------------------------ corpus

// The decode parameter `key` of a dictionary printed by qpdf.
long long Param(const std::string& dict, const char* key, long long dflt) {
  // Searches the printed text without parsing it. The space after the key keeps "/K" from matching
  // a longer name such as "/Kids". Booleans come back as 1 and 0, and a missing key gives `dflt`.
  std::smatch m;
  std::regex re(std::string("/") + key + " (-?[0-9]+|true|false)");
  if (!std::regex_search(dict, m, re)) return dflt;
  if (m[1] == "true") return 1;
  if (m[1] == "false") return 0;
  return std::stoll(m[1]);
}

TEST(CCITTDecode, CorpusImagesMatchPoppler) {
  std::string corpus = CorpusDir();
  if (!HaveManifest(corpus))
    GTEST_SKIP() << "corpus not found at " << corpus << " (set OSTREL_CORPUS)";
  if (!HaveTool("qpdf") || !HaveTool("pdfimages")) GTEST_SKIP() << "qpdf or pdfimages missing";
  TempDir dir;
  int checked = 0;
  for (const char* name : {"filter-ccitt-variants.pdf", "real-imagemagick-ccitt.pdf"}) {
    std::string file = corpus + "/" + name;
    std::string list = RunShell("pdfimages -list '" + file + "'").output;
    std::string prefix = dir.File(std::string(name) + "-img");
    RunShell("pdfimages '" + file + "' '" + prefix + "'");
    // Picks the ccitt rows out of the table that pdfimages -list prints, capturing the image
    // number, width, height, object number and generation. The heading and images with other
    // filters don't match and are skipped.
    std::regex row(
        R"(^\s*\d+\s+(\d+)\s+\w+\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+ccitt\s+\w+\s+(\d+)\s+(\d+))");
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, row)) continue;
      SCOPED_TRACE(std::string(name) + " object " + m[4].str());
      std::string obj = m[4].str() + "," + m[5].str();
      std::string dict = RunShell("qpdf --show-object=" + obj + " '" + file + "'").output;
      std::string rawPath = dir.File("raw");
      // Asks for the stream as stored, so that our decoder and not qpdf undoes the fax filter. The
      // file is written anew for each image.
      RunShell("qpdf --show-object=" + obj + " --raw-stream-data '" + file + "' > '" + rawPath +
               "'");
      Bytes raw = ReadWhole(rawPath);
      uint32_t w = (uint32_t)std::stoul(m[2]), h = (uint32_t)std::stoul(m[3]);
      // The fallbacks are PDF's defaults: K 0, EndOfBlock true and the others false, with Columns
      // 1728 and Rows 0 below.
      Fax f{(int32_t)Param(dict, "K", 0), Param(dict, "EndOfLine", 0) != 0,
            Param(dict, "EncodedByteAlign", 0) != 0, Param(dict, "EndOfBlock", 1) != 0,
            Param(dict, "BlackIs1", 0) != 0};
      Bytes ours;
      ASSERT_EQ(Decode(raw, f, (uint32_t)Param(dict, "Columns", 1728),
                       (uint32_t)Param(dict, "Rows", 0), &ours),
                0);
      char idx[8];
      // pdfimages numbers its output files as in its list, with three digits, so image 2 is found
      // in "-002.pbm".
      std::snprintf(idx, sizeof idx, "-%03d", std::stoi(m[1]));
      uint32_t pw = 0, ph = 0;
      Bytes theirs;
      ASSERT_TRUE(ParsePbm(ReadWhole(prefix + idx + ".pbm"), &pw, &ph, &theirs));
      ASSERT_EQ(pw, w);
      ASSERT_EQ(ph, h);
      // Fills rows that the code doesn't contain with white, or drops rows past the image's
      // height, so that both sides have the same size.
      ours.resize(theirs.size(), 0xFF);
      // Gray images: 0 bits black; poppler's PBM: 1 bits black.
      EXPECT_EQ(Canonical(ours, w, h), Canonical(Inverted(theirs), w, h));
      ++checked;
    }
  }
  // Without an exact count, a list that the pattern no longer matched would let the test pass with
  // nothing compared.
  EXPECT_EQ(checked, 4);
}

}  // namespace
