// Encoding a stream's data: each encoder's output decodes back through our
// decoder and through an independent one (qpdf, pdfimages, djpeg), new
// filters go in front of the chain, host-encoded data is installed with
// its chain, and every failure leaves the stream as it was.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/codec/aac.h"
#include "platform/codec/ccitt_decoder.h"
#include "platform/codec/dct_codec.h"
#include "platform/codec/lzw_codec.h"
#include "platform/codec/test_codec_util.h"
#include "reader/test_pdf_builder.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using teststream::CurrentBytes;
using teststream::StreamDoc;
namespace ts = teststream;
namespace ct = codec_test;

namespace {

// Content-like text that compresses well but not trivially.
std::string Text(size_t n, uint32_t seed = 1) {
  std::string s;
  uint32_t x = seed;
  while (s.size() < n) {
    // A linear congruential step with 32-bit wraparound: the same seed gives the same text on each
    // run, so sizes and failures can be repeated.
    x = x * 1103515245u + 12345u;
    s += "BT /F1 " + std::to_string(x >> 28) + " Tf " + std::to_string((x >> 8) % 612) +
         " 700 Td (w" + std::to_string((x >> 16) % 97) + ") Tj ET\n";
  }
  // The loop overshoots by up to a line; cutting gives exactly n bytes, possibly ending inside an
  // operator.
  s.resize(n);
  return s;
}

std::string Binary(size_t n) {
  // The size is rounded down to a whole image 64 pixels in one direction with 3 components: 30000
  // gives 156 x 64 x 3 = 29952 bytes. Callers must use the size of the result, not n.
  ct::Bytes b = ct::TestImage((uint32_t)(n / 3 / 64), 64, 3);
  return ct::ToString(b);
}

// A value as PDF text, for the few kinds a synchronised stream dictionary
// holds.
std::string Pdf(const DPDFVariant* v) {
  switch (v->type) {
    case vtNull:
      return "null";
    case vtBoolean:
      return v->intValue ? "true" : "false";
    case vtInteger:
      return std::to_string(v->intValue);
    // Written without # escapes, which is enough for names made of regular characters, such as
    // filter names.
    case vtName:
      return "/" + Bytes(v->stringValue);
    case vtArray: {
      std::string s = "[";
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i)
        s += Pdf(v->arrayValue->Get(i)) + " ";
      return s + "]";
    }
    case vtDictionary: {
      std::string s = "<<";
      for (const DPDFDictionaryEntry* e : v->dictValue->entries)
        s += "/" + std::string((const char*)e->key, e->keyLength) + " " + Pdf(e->value) + " ";
      return s + ">>";
    }
    default:
      // Not valid PDF, so a value of an unforeseen kind makes the comparison with the outside tool
      // fail visibly.
      return "<unexpected>";
  }
}

// The stream's dictionary brought in step with its data, without /Length
// (the builder adds it).
std::string SyncedDict(DPDFStream* s, const std::string& extra = "") {
  // The chain lives in the stream object until this call writes it to the dictionary; reading the
  // keys earlier would give the filters of the data before it was encoded.
  EXPECT_EQ(s->SynhronizeToDict(s->dict), 0);
  std::string d;
  // A plain stream may have neither key, and an absent one is left out.
  for (const char* key : {"Filter", "DecodeParms"})
    if (const DPDFVariant* v = s->dict->Get(key)) d += std::string(" /") + key + " " + Pdf(v);
  return d + extra;
}

// A one-page PDF whose object 4 is the stream (an image XObject of the
// page when `image` is set).
std::string OnePagePdf(const std::string& dict, const std::string& data, bool image = false) {
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] ") +
                  (image ? "/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R" : "") +
                  ">>")
      .Stream(4, dict, data);
  // The page refers to object 5 only when it shows an image, so the content stream is added under
  // the same condition.
  if (image) b.Stream(5, "", "q 100 0 0 100 0 0 cm /Im0 Do Q");
  b.Table(" /Root 1 0 R");
  return b.text;
}

// What qpdf makes of object 4 with every filter it knows undone.
std::string QpdfDecoded(const std::string& pdf) {
  ct::TempDir dir;
  std::string file = dir.File("s.pdf");
  ct::WriteFile(file, ct::ToBytes(pdf));
  return ct::ToString(ct::QpdfStream(file, 4, true));
}

#define SKIP_WITHOUT(tool) \
  if (!ct::HaveTool(tool)) GTEST_SKIP() << tool " is not installed"

// What must stay the same when a call fails. The io pointer is compared as well as the bytes, so
// replacing the data with an equal copy counts as a change. Of the chain only the filter types are
// compared, not their parameters.
struct Snapshot {
  std::string bytes;
  std::vector<FilterType> chain;
  uint32_t state, flags;
  DSIO* block;
  explicit Snapshot(DPDFStream* s)
      : bytes(CurrentBytes(s)), state(s->state), flags(s->flags), block(s->storage.io) {
    for (const DecodeParams& e : s->workingChain) chain.push_back(e.type);
  }
  bool operator==(const Snapshot& o) const {
    return bytes == o.bytes && chain == o.chain && state == o.state && flags == o.flags &&
           block == o.block;
  }
};

_tag_Ostp_CompressParam FlateAt(int32_t level) {
  // Fields other than the level are zero, so one helper serves the filters that take no level too.
  _tag_Ostp_CompressParam p{};
  p.FlateSetting = level;
  return p;
}

}  // namespace

TEST(StreamCompress, GeneralFiltersRoundTripThroughOursAndQpdf) {
  const std::string text = Text(20000), binary = Binary(30000);
  struct Case {
    const char* name;
    FilterType filter;
    int32_t level;  // Flate only
    // A reference to one of the two strings above, which outlive the table.
    const std::string& plain;
  } cases[] = {
      {"ASCIIHex", ftASCIIHex, 0, binary},    {"ASCII85", ftASCII85, 0, binary},
      {"LZW text", ftLZW, 0, text},           {"LZW binary", ftLZW, 0, binary},
      {"RunLength", ftRunLength, 0, binary},  {"Flate 1", ftFlate, 1, text},
      {"Flate 6", ftFlate, 6, text},          {"Flate 9", ftFlate, 9, text},
      {"Flate 9 binary", ftFlate, 9, binary},
  };
  const bool qpdf = ct::HaveTool("qpdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({}), c.plain)->stream;
    _tag_Ostp_CompressParam p = FlateAt(c.level);
    ASSERT_EQ(s->CompressBy(c.filter, &p), 0);
    ASSERT_EQ(s->workingChain.count, 1u);
    // The encoder must add an entry whose parameters all equal the filter's defaults, since a
    // decoder that sees no parameters assumes just those. All the words are compared, so a stray
    // value in a field the filter does not use is found too.
    DecodeParams defaults;
    SetDefaultDecodeParams(defaults, c.filter);
    EXPECT_EQ(s->workingChain[0].type, c.filter);
    EXPECT_EQ(std::memcmp(s->workingChain[0].words, defaults.words, sizeof defaults.words), 0);
    EXPECT_EQ(s->state, DPDFStream::dsEncoded);
    EXPECT_EQ(s->flags, (uint32_t)(DPDFStream::dfSource | DPDFStream::dfChanged));
    const std::string encoded = CurrentBytes(s);
    // Only Flate is required to shrink its input; the ASCII filters make data longer, and
    // RunLength and LZW may do so on image-like bytes.
    if (c.filter == ftFlate) {
      EXPECT_LT(encoded.size(), c.plain.size());
    }
    if (qpdf) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print tens of thousands of bytes.
      // This has to come before Decode, which takes the filter off the chain that SyncedDict
      // writes out.
      EXPECT_TRUE(QpdfDecoded(OnePagePdf(SyncedDict(s), encoded)) == c.plain);
    }
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_TRUE(CurrentBytes(s) == c.plain);
  }
  // Higher levels are not larger on text.
  std::vector<size_t> sizes;
  for (int32_t level : {1, 6, 9}) {
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({}), text)->stream;
    _tag_Ostp_CompressParam p = FlateAt(level);
    ASSERT_EQ(s->CompressBy(ftFlate, &p), 0);
    sizes.push_back(CurrentBytes(s).size());
  }
  // Equal sizes are allowed, as a higher level does not promise a smaller result.
  EXPECT_GE(sizes[0], sizes[1]);
  EXPECT_GE(sizes[1], sizes[2]);
}

TEST(StreamCompress, CompressFlateUsesLevelNineAndLayersOnTop) {
  const std::string plain = Text(8000);
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({}), plain)->stream;
  ASSERT_EQ(s->Compress(ftFlate, nullptr), 0);
  EXPECT_EQ(CurrentBytes(s), ts::Deflate(plain));  // level 9

  // Flate over ASCII85 over the plain data: two steps back.
  const std::string a85 = ts::Ascii85(plain);
  DPDFStream* l = sd.AddStream(Dict({{"Filter", Name("ASCII85Decode")}}), a85)->stream;
  ASSERT_EQ(l->Compress(ftFlate, nullptr), 0);
  ASSERT_EQ(l->workingChain.count, 2u);
  // Entry 0 is the layer put on last and the first to be undone, the same order as in a PDF Filter
  // array.
  EXPECT_EQ(l->workingChain[0].type, ftFlate);
  EXPECT_EQ(l->workingChain[1].type, ftASCII85);
  if (ct::HaveTool("qpdf")) {
    EXPECT_TRUE(QpdfDecoded(OnePagePdf(SyncedDict(l), CurrentBytes(l))) == plain);
  }
  // Each DecodeOne takes off one layer from the front: first Flate, which leaves the ASCII85 text,
  // then ASCII85, after which the stream is plain.
  ASSERT_EQ(l->DecodeOne(), 0);
  EXPECT_EQ(CurrentBytes(l), a85);
  ASSERT_EQ(l->DecodeOne(), 0);
  EXPECT_EQ(CurrentBytes(l), plain);
  EXPECT_EQ(l->state, DPDFStream::dsPlain);

  // Data large enough to leave memory while it is encoded.
  const std::string big = Binary(6u << 20);
  DPDFStream* b = sd.AddStream(Dict({}), big)->stream;
  ASSERT_EQ(b->Compress(ftFlate, nullptr), 0);
  ASSERT_EQ(b->Decode(), 0);
  EXPECT_TRUE(CurrentBytes(b) == big);
}

TEST(StreamCompress, EncryptedDataIsDecryptedFirst) {
  const std::string plain = Text(3000), key = "0123456789";
  std::string cipher = plain;
  AAC rc4;
  ASSERT_EQ(rc4.Init((const uint8_t*)key.data(), (uint32_t)key.size()), 0);
  // Encrypts the copy in place and keeps its length; plain stays as the value to compare with.
  rc4.Process((uint8_t*)cipher.data(), (uint8_t*)cipher.data(), (uint32_t)cipher.size());
  StreamDoc sd;
  DPDFStream* s = sd.AddEncrypted(Dict({}), cipher, key)->stream;
  ASSERT_EQ(s->Compress(ftFlate, nullptr), 0);
  // Decode now has only the Flate layer to undo. Getting the plain text back shows that the data
  // was decrypted before it was deflated; otherwise the cipher text would come out here.
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), plain);

  DPDFStream* nokey = sd.AddEncrypted(Dict({}), cipher, "")->stream;
  Snapshot before(nokey);
  EXPECT_EQ(nokey->Compress(ftFlate, nullptr), ostrel_code::kNoPasswordSet);
  // The refusal has to come before the block, the chain or the flags are touched.
  EXPECT_TRUE(Snapshot(nokey) == before);
}

TEST(StreamCompress, HostEncodedDataIsInstalledWithItsChain) {
  // Rows of 40 bytes, Up-predicted by hand (tag 2), then deflated: a
  // predictor the encoders do not make.
  std::string plain = Binary(40 * 300);
  // Cuts the data to whole rows of 40. Binary(12000) returns 11904 bytes, so 297 rows, or 11880
  // bytes, remain.
  plain.resize(plain.size() / 40 * 40);
  std::string predicted;
  for (size_t row = 0; row * 40 < plain.size(); ++row) {
    predicted += '\x02';
    for (size_t i = 0; i < 40; ++i) {
      // The row above the first counts as zeros, so the first row is stored as it is.
      uint8_t up = row ? (uint8_t)plain[(row - 1) * 40 + i] : 0;
      // The difference wraps modulo 256: 3 below 5 is stored as 254, and the decoder's 254 + 5
      // wraps back to 3.
      predicted += (char)(uint8_t)((uint8_t)plain[row * 40 + i] - up);
    }
  }
  DecodeParams flate;
  SetDefaultDecodeParams(flate, ftFlate);
  flate.flate.Predictor = 12;
  // With the default single component of 8 bits, 40 columns make the 40-byte rows built above.
  // Another value would put the decoder's tag bytes in the wrong places.
  flate.flate.Columns = 40;
  DecodeParams lzw0;
  SetDefaultDecodeParams(lzw0, ftLZW);
  // The default is 1, where codes grow wider one code earlier. The value must travel with the
  // chain into the dictionary, or a reader would lose step at the first change of code width.
  lzw0.flate.EarlyChange = 0;
  const std::string text = Text(60000);
  auto in = ts::Block(text);
  auto lzwOut = ts::Block("");
  ASSERT_EQ(LZWEncodeEarlyChange(lzwOut.get(), in.get(), (int32_t)text.size(), 0, 0), 0);
  struct Case {
    const char* name;
    DecodeParams entry;
    std::string data, plain;
  } cases[] = {
      {"Flate with PNG Up rows", flate, ts::Deflate(predicted), plain},
      {"LZW EarlyChange 0", lzw0, ts::Read(lzwOut.get(), 0, lzwOut->dataEnd), text},
  };
  for (const Case& c : cases) {
    for (bool fromIO : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fromIO ? " from a DSIO" : " from a buffer"));
      StreamDoc sd;
      // The stream starts with data and a filter of its own, so the checks below show that both
      // are replaced and not layered upon.
      DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("ASCIIHexDecode")}}), "41>")->stream;
      DVector<DecodeParams> chain;
      chain.Append(c.entry);
      if (fromIO) {
        // Two bytes on each side of the data check that the offset and the length are both kept
        // to.
        auto src = ts::Block("xx" + c.data + "yy");
        ASSERT_EQ(s->WriteEncodedData(src.get(), 2, (int64_t)c.data.size(), chain), 0);
      } else {
        ASSERT_EQ(s->WriteEncodedDataFromBuffer((const uint8_t*)c.data.data(),
                                                (int64_t)c.data.size(), chain),
                  0);
      }
      EXPECT_EQ(CurrentBytes(s), c.data);
      EXPECT_EQ(s->state, DPDFStream::dsEncoded);
      // Unlike CompressBy, installing data clears dfSource and empties the source chain. There is
      // nothing to go back to after that, which is why RevertToOriginal reports a missing item.
      EXPECT_EQ(s->flags, (uint32_t)DPDFStream::dfChanged);
      EXPECT_EQ(s->srcChain.count, 0u);
      EXPECT_EQ(s->RevertToOriginal(), ostrel_code::kMissingItem);
      if (ct::HaveTool("qpdf")) {
        EXPECT_TRUE(QpdfDecoded(OnePagePdf(SyncedDict(s), c.data)) == c.plain);
      }
      ASSERT_EQ(s->Decode(), 0);
      EXPECT_TRUE(CurrentBytes(s) == c.plain);
    }
  }

  // An empty chain makes the data plain; a Crypt name is the stream's own copy.
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({}), "old")->stream;
  DVector<DecodeParams> none;
  ASSERT_EQ(s->WriteEncodedDataFromBuffer((const uint8_t*)"new", 3, none), 0);
  EXPECT_EQ(s->state, DPDFStream::dsPlain);
  EXPECT_EQ(CurrentBytes(s), "new");
  DVector<DecodeParams> crypt;
  DecodeParams c;
  SetDefaultDecodeParams(c, ftCrypt);
  c.crypt.Name = new DPDFString((const unsigned char*)"Identity", 8);
  crypt.Append(c);
  ASSERT_EQ(s->WriteEncodedDataFromBuffer((const uint8_t*)"abc", 3, crypt), 0);
  // The caller's chain and its name are freed before Decode runs. If the stream had kept the
  // caller's pointer, decoding would read freed memory.
  FreeDecodeParams(crypt);
  // The Identity crypt filter passes data through unchanged, so the three bytes come back as they
  // were.
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), "abc");

  EXPECT_EQ(s->WriteEncodedData(nullptr, 0, 1, none), ostrel_code::kBadArgument);
  EXPECT_EQ(s->WriteEncodedDataFromBuffer(nullptr, 5, none), ostrel_code::kBadArgument);
  auto shortSrc = ts::Block("12");
  // The source holds 2 of the 10 bytes asked for. The copy fails, and the data installed before
  // must still be there.
  EXPECT_LT(s->WriteEncodedData(shortSrc.get(), 0, 10, none), 0);
  EXPECT_EQ(CurrentBytes(s), "abc");
}

TEST(StreamCompress, CcittRoundTripsThroughOursAndPdfimages) {
  // 96 x 40 bilevel, 0 black: stripes, a box and noise.
  const uint32_t w = 96, h = 40, stride = w / 8;
  // Starts all white, as a set bit is white here; the loop then clears the bits of black pixels.
  std::string bits(stride * h, '\xFF');
  uint32_t x = 5;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t i = 0; i < w; ++i) {
      x = x * 1103515245u + 12345u;
      // Stripes shifted every five rows, a solid box, and about one pixel in sixteen black at
      // random. Long runs, short runs and rows that differ from the one above all occur.
      bool black =
          (i / 7 + y / 5) % 3 == 0 || (i > 30 && i < 60 && y > 10 && y < 30) || (x >> 28) == 0;
      // Pixels go from the high bit down: pixel 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
      if (black) bits[y * stride + i / 8] &= (char)~(0x80 >> (i % 8));
    }
  std::string inverted = bits;
  for (char& c : inverted) c = (char)~c;
  struct Case {
    const char* name;
    int32_t K, byteAlign;
    bool blackIs1;
  } cases[] = {
      {"K -1", -1, 0, false},         {"K 0", 0, 0, false},         {"K 2", 2, 0, false},
      {"K -1 aligned", -1, 1, false}, {"K 0 aligned", 0, 1, false}, {"K 2 aligned", 2, 1, true},
      {"K 0 BlackIs1", 0, 0, true},
  };
  const bool pdfimages = ct::HaveTool("pdfimages");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({}), bits)->stream;
    _tag_Ostp_CompressParam p{};
    p.ImageSize1 = w;
    p.ImageSize2 = h;
    p.K = c.K;
    p.EncodedByteAlign = c.byteAlign;
    p.EndOfBlock = 1;
    ASSERT_EQ(s->CompressBy(ftCCITTFax, &p), 0);
    ASSERT_EQ(s->workingChain.count, 1u);
    // A reference into the stream's own chain, so setting BlackIs1 below changes how the stream is
    // decoded and what SyncedDict writes.
    DecodeParams& e = s->workingChain[0];
    // The encoder's settings have to reach the chain entry, because the code does not state its
    // own K or width and a decoder must be told.
    EXPECT_EQ(e.ccitt.K, c.K);
    EXPECT_EQ(e.ccitt.EncodedByteAlign, c.byteAlign);
    EXPECT_EQ(e.ccitt.Columns, w);
    EXPECT_EQ(e.ccitt.Rows, h);
    EXPECT_EQ(e.ccitt.BlackIs1, 0);
    // The host may declare the opposite sense; the same code then reads inverted.
    e.ccitt.BlackIs1 = c.blackIs1;
    const std::string& expect = c.blackIs1 ? inverted : bits;
    // Taken before Decode replaces the encoded bytes with samples.
    const std::string code = CurrentBytes(s);
    if (pdfimages) {
      ct::TempDir dir;
      std::string pdf = OnePagePdf(
          SyncedDict(s,
                     " /Type /XObject /Subtype /Image /Width 96 /Height 40 /BitsPerComponent 1"
                     " /ColorSpace /DeviceGray"),
          code, true);
      ct::WriteFile(dir.File("c.pdf"), ct::ToBytes(pdf));
      ASSERT_TRUE(ct::Shell("pdfimages " + dir.File("c.pdf") + " " + dir.File("im")));
      // PBM: 1 is black, 0 white, for the decoded samples.
      std::string pbm = ct::ToString(ct::ReadFile(dir.File("im-000.pbm")));
      std::string head = "P4\n96 40\n";
      // The header is checked before it is cut off by length, so another size or format fails here
      // and is not compared as pixels.
      ASSERT_EQ(pbm.substr(0, head.size()), head);
      std::string pixels = pbm.substr(head.size());
      for (char& ch : pixels) ch = (char)~ch;  // back to 0 black
      EXPECT_TRUE(pixels == expect);
    }
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_TRUE(CurrentBytes(s) == expect);
  }
}

TEST(StreamCompress, DctRoundTripsWithinTheQualitysTolerance) {
  const uint32_t w = 64, h = 48;
  struct Case {
    const char* name;
    uint8_t comps, quality;
    // The largest allowed mean difference per sample. JPEG is lossy, so a lower quality gets a
    // wider limit and the bytes cannot be compared for equality.
    double meanTolerance;
  } cases[] = {
      {"gray 95", 1, 95, 2.5}, {"gray 50", 1, 50, 6},   {"RGB 95", 3, 95, 4.5},
      {"RGB 50", 3, 50, 9},    {"CMYK 95", 4, 95, 2.5}, {"CMYK 50", 4, 50, 6},
  };
  auto mean = [](const std::string& a, const std::string& b) {
    // Data of the wrong size gets a value above any tolerance in the table, and empty data does
    // not reach the division below.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs((int)(uint8_t)a[i] - (int)(uint8_t)b[i]);
    return sum / (double)a.size();
  };
  const bool djpeg = ct::HaveTool("djpeg");
  for (const Case& c : cases) {
    // Both entry points must give the same kind of result: Compress takes the sizes and quality in
    // a JPGEncoderData, CompressBy in the general parameter block.
    for (bool viaCompress : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (viaCompress ? " (Compress)" : " (CompressBy)"));
      const std::string pixels = ct::ToString(ct::TestImage(w, h, c.comps, 3));
      StreamDoc sd;
      DPDFStream* s = sd.AddStream(Dict({}), pixels)->stream;
      if (viaCompress) {
        JPGEncoderData d{w, h, c.comps, c.quality};
        ASSERT_EQ(s->Compress(ftDCT, &d), 0);
      } else {
        _tag_Ostp_CompressParam p{};
        p.ImageSize1 = w;
        p.ImageSize2 = h;
        p.EncoderByte1 = c.comps;
        p.EncoderByte2 = c.quality;
        ASSERT_EQ(s->CompressBy(ftDCT, &p), 0);
      }
      ASSERT_EQ(s->workingChain.count, 1u);
      EXPECT_EQ(s->workingChain[0].dct.ColorTransform, -1);
      // The JPEG has to be copied before Decode, as djpeg needs the encoded form.
      const std::string jpeg = CurrentBytes(s);
      ASSERT_EQ(s->Decode(), 0);
      const std::string ours = CurrentBytes(s);
      EXPECT_LE(mean(ours, pixels), c.meanTolerance);
      if (djpeg) {
        ct::TempDir dir;
        ct::WriteFile(dir.File("i.jpg"), ct::ToBytes(jpeg));
        ct::Pnm pnm;
        ASSERT_TRUE(ct::DecodePnm(ct::ShellOutput("djpeg -pnm " + dir.File("i.jpg")), &pnm));
        if (c.comps == 4) {
          // djpeg gives CMYK as RGB, reading the samples as Adobe's
          // inverted CMYK: R = C x K / 255 and so on.
          auto rgb = [](const std::string& cmyk) {
            std::string out;
            // Takes whole pixels of four bytes only. C = 200 with K = 128 gives 200 x 128 / 255 =
            // 100 after the fraction is dropped.
            for (size_t i = 0; i + 3 < cmyk.size(); i += 4)
              for (int j = 0; j < 3; ++j)
                out += (char)((uint8_t)cmyk[i + j] * (uint8_t)cmyk[i + 3] / 255);
            return out;
          };
          EXPECT_EQ(pnm.comps, 3u);
          // Compared with our own decoded samples, not with the original pixels, so the loss from
          // encoding cancels out. What remains is rounding in the two decoders and in the
          // conversion to RGB.
          EXPECT_LE(mean(ct::ToString(pnm.samples), rgb(ours)), 1.0);
        } else {
          EXPECT_EQ(pnm.comps, c.comps);
          // Two separate checks: the first limits the loss from encoding, and the second asks that
          // both decoders agree to about one level whatever the quality.
          EXPECT_LE(mean(ct::ToString(pnm.samples), pixels), c.meanTolerance);
          EXPECT_LE(mean(ct::ToString(pnm.samples), ours), 1.0);
        }
      }
    }
  }
}

TEST(StreamCompress, ImageEncodersSeeOnlyTheStreamsData) {
  // Source data followed by the rest of the file: a DCT encoder told to
  // take its component count from the data must not count those bytes.
  const std::string pixels = ct::ToString(ct::TestImage(16, 16, 3));
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({}), pixels)->stream;
  _tag_Ostp_CompressParam p{};
  p.ImageSize1 = 16;
  p.ImageSize2 = 16;
  // EncoderByte1 stays 0, so the component count has to come from the data: 768 bytes over 16 x 16
  // pixels make 3. Extra bytes after the stream would change that quotient.
  p.EncoderByte2 = 90;
  ASSERT_EQ(s->CompressBy(ftDCT, &p), 0);
  uint32_t comps = 0, cs = 0, bpc = 0;
  ASSERT_EQ(s->DecodeImage(comps, cs, bpc), 0);
  EXPECT_EQ(comps, 3u);
  // A CCITT image of all its rows (height 0) ends where the data does.
  const std::string white(4 * 10, '\xFF');
  DPDFStream* f = sd.AddStream(Dict({}), white)->stream;
  _tag_Ostp_CompressParam q{};
  // ImageSize2 stays 0, so the number of rows follows from the data: 32 pixels take 4 bytes, and
  // 40 bytes are 10 rows.
  q.ImageSize1 = 32;
  q.K = -1;
  ASSERT_EQ(f->CompressBy(ftCCITTFax, &q), 0);
  ASSERT_EQ(f->Decode(), 0);
  EXPECT_EQ(CurrentBytes(f), white);
}

TEST(StreamCompress, RefusalsAndEncoderFailuresLeaveTheStreamUnchanged) {
  _tag_Ostp_CompressParam p = FlateAt(9);
  _tag_Ostp_CompressParam tall{};
  tall.ImageSize1 = 64;
  tall.ImageSize2 = 1000;  // more rows than the data holds
  _tag_Ostp_CompressParam noSize{};
  JPGEncoderData jpg{0, 0, 3, 75};
  struct Case {
    const char* name;
    // Lambdas that capture by reference use the parameter blocks declared above, which must
    // outlive the table.
    std::function<DResult(DPDFStream*)> call;
    DResult expect;
  } cases[] = {
      {"Compress LZW", [](DPDFStream* s) { return s->Compress(ftLZW, nullptr); },
       ostrel_code::kNotSupported},
      {"Compress ASCIIHex", [](DPDFStream* s) { return s->Compress(ftASCIIHex, nullptr); },
       ostrel_code::kNotSupported},
      {"Compress CCITT", [](DPDFStream* s) { return s->Compress(ftCCITTFax, nullptr); },
       ostrel_code::kNotSupported},
      {"Compress JPX", [](DPDFStream* s) { return s->Compress(ftJPX, nullptr); },
       ostrel_code::kNotSupported},
      {"Compress JBIG2", [](DPDFStream* s) { return s->Compress(ftJBIG2, nullptr); },
       ostrel_code::kBadArgument},
      {"Compress 42", [](DPDFStream* s) { return s->Compress((FilterType)42, nullptr); },
       ostrel_code::kBadArgument},
      {"Compress DCT without data", [](DPDFStream* s) { return s->Compress(ftDCT, nullptr); },
       ostrel_code::kBadArgument},
      {"CompressBy Flate without p", [](DPDFStream* s) { return s->CompressBy(ftFlate, nullptr); },
       ostrel_code::kBadArgument},
      {"CompressBy CCITT without p",
       [](DPDFStream* s) { return s->CompressBy(ftCCITTFax, nullptr); }, ostrel_code::kBadArgument},
      {"CompressBy DCT without p", [](DPDFStream* s) { return s->CompressBy(ftDCT, nullptr); },
       ostrel_code::kBadArgument},
      {"CompressBy JPX without p", [](DPDFStream* s) { return s->CompressBy(ftJPX, nullptr); },
       ostrel_code::kBadArgument},
      {"CompressBy JBIG2", [&](DPDFStream* s) { return s->CompressBy(ftJBIG2, &p); },
       ostrel_code::kBadArgument},
      {"CompressBy Crypt", [&](DPDFStream* s) { return s->CompressBy(ftCrypt, &p); },
       ostrel_code::kBadArgument},
      {"CompressBy None", [&](DPDFStream* s) { return s->CompressBy(ftNone, &p); },
       ostrel_code::kBadArgument},
      {"Flate level 13",
       [](DPDFStream* s) {
         _tag_Ostp_CompressParam q = FlateAt(13);
         return s->CompressBy(ftFlate, &q);
       },
       ostrel_code::kBadArgument},
      {"CCITT rows beyond the data",
       [&](DPDFStream* s) { return s->CompressBy(ftCCITTFax, &tall); },
       ostrel_code::kBufferTooSmall},
      {"DCT without sizes", [&](DPDFStream* s) { return s->CompressBy(ftDCT, &noSize); },
       ostrel_code::kBadArgument},
      {"Compress DCT without sizes", [&](DPDFStream* s) { return s->Compress(ftDCT, &jpg); },
       ostrel_code::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("AHx")}}), "414243>")->stream;
    // The hex text becomes the three bytes ABC. A CCITT row of 64 pixels alone needs 8 bytes, so
    // the case with 1000 rows runs out of data at once.
    ASSERT_EQ(s->DecodeOne(), 0);  // the data in a block of its own
    Snapshot before(s);
    EXPECT_EQ(c.call(s), c.expect);
    EXPECT_TRUE(Snapshot(s) == before);
  }
  DPDFStream orphan;
  // A stream that belongs to no document has to be refused before the document is used.
  EXPECT_EQ(orphan.Compress(ftFlate, nullptr), ostrel_code::kBadArgument);
  // ASCII85 is given no parameters here, but those are not the cause: ASCIIHex is accepted without
  // them on a stream that has a document.
  EXPECT_EQ(orphan.CompressBy(ftASCII85, nullptr), ostrel_code::kBadArgument);
  EXPECT_EQ(orphan.OptimizeCompression(0), ostrel_code::kNoPasswordSet);
}

TEST(StreamCompress, AllocationFailuresLeaveTheStreamUnchanged) {
  const std::string plain = Text(200000);
  const std::string hex = ts::AsciiHex(plain);
  _tag_Ostp_CompressParam p = FlateAt(6);
  struct Case {
    const char* name;
    std::function<DResult(DPDFStream*)> call;
    // The optimiser's peeled layers stay peeled when a later step fails:
    // the stream then holds consistent data one layer further down.
    bool keepsDoneSteps = false;
  } cases[] = {
      {"CompressBy Flate", [&](DPDFStream* s) { return s->CompressBy(ftFlate, &p); }},
      {"CompressBy LZW", [&](DPDFStream* s) { return s->CompressBy(ftLZW, &p); }},
      {"Compress Flate", [](DPDFStream* s) { return s->Compress(ftFlate, nullptr); }},
      {"OptimizeCompression", [](DPDFStream* s) { return s->OptimizeCompression(0); }, true},
      {"WriteEncodedDataFromBuffer",
       [](DPDFStream* s) {
         DVector<DecodeParams> chain;
         DecodeParams c;
         SetDefaultDecodeParams(c, ftCrypt);
         // Allocated without exceptions, so that a failure in the test's own set-up comes back as
         // a result code like a failure inside the stream.
         c.crypt.Name = new (std::nothrow) DPDFString((const unsigned char*)"Identity", 8);
         if (!c.crypt.Name || chain.Append(c) < 0) {
           // The chain did not take the entry, so the name has no other owner; deleting null is
           // harmless when the allocation itself failed.
           delete c.crypt.Name;
           return ostrel_code::kOutOfMemory;
         }
         DResult r = s->WriteEncodedDataFromBuffer((const uint8_t*)"abc", 3, chain);
         FreeDecodeParams(chain);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fails the first allocation, then the second and so on, with a new document each time, until
    // a run finishes without reaching the failing one. That covers each point where the call can
    // run out of memory.
    for (uint64_t n = 1;; ++n) {
      ASSERT_LT(n, 5000u) << "never got through";
      StreamDoc sd;
      DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("AHx")}}), hex)->stream;
      Snapshot before(s);
      // Armed only after the document and the snapshot exist, so that n counts from the start of
      // the call under test.
      MKFailAllocationAt(n);
      DResult r = c.call(s);
      // Read and disarmed before anything else, because the snapshots and decoding below allocate
      // too and must not fail or be counted.
      uint64_t made = MKAllocationCount();
      MKFailAllocationAt(0);
      // A failed call must leave the snapshot as it was. The exception is the optimiser once it
      // has taken off the hex layer: its chain is then empty, and the next branch asks that the
      // data be the plain text.
      if (r < 0 && !(c.keepsDoneSteps && Snapshot(s).chain.empty())) {
        EXPECT_TRUE(Snapshot(s) == before) << "allocation " << n;
      } else if (r < 0) {
        EXPECT_TRUE(CurrentBytes(s) == plain) << "allocation " << n;
      } else {
        // The Crypt entry leaves its bytes as they are, so abc is seen even before decoding and
        // marks that case. The other calls must decode to the plain text.
        std::string want = CurrentBytes(s) == "abc" ? "abc" : plain;
        // A call may also succeed although an allocation failed, for example when it has another
        // way to go on; its data must then be complete.
        EXPECT_EQ(s->Decode(), 0) << "allocation " << n;
        EXPECT_TRUE(CurrentBytes(s) == want) << "allocation " << n;
      }
      // Fewer than n allocations means that the failing one was never reached. The call ran
      // undisturbed, so it has to succeed, and larger values of n would add nothing.
      if (made < n) {
        EXPECT_GE(r, 0);
        break;
      }
    }
  }
}

TEST(StreamCompress, OptimizeCompressionPeelsGeneralLayers) {
  const std::string plain = Text(5000);
  {
    SCOPED_TRACE("ASCII85 then LZW");
    StreamDoc sd;
    // The array names the outermost layer first, so the data is built the other way round: LZW on
    // the inside, ASCII85 around it.
    DPDFStream* s = sd.AddStream(Dict({{"Filter", Arr({Name("A85"), Name("LZW")})}}),
                                 ts::Ascii85(ts::Lzw(plain)))
                        ->stream;
    ASSERT_EQ(s->OptimizeCompression(7), 0);
    // Both layers are gone and a single Flate layer stands in their place; if Flate had been put
    // on top, the count would be 3.
    ASSERT_EQ(s->workingChain.count, 1u);
    EXPECT_EQ(s->workingChain[0].type, ftFlate);
    EXPECT_EQ(s->flags, (uint32_t)DPDFStream::dfChanged);
    EXPECT_EQ(s->RevertToOriginal(), ostrel_code::kMissingItem);
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_EQ(CurrentBytes(s), plain);
  }
  {
    SCOPED_TRACE("ASCIIHex then DCT");
    const std::string pixels = ct::ToString(ct::TestImage(16, 16, 1));
    auto in = ts::Block(pixels);
    auto out = ts::Block("");
    ASSERT_EQ(DCT_Encode(out.get(), in.get(), 16, 16, 1, 90), 0);
    const std::string jpeg = ts::Read(out.get(), 0, out->dataEnd);
    StreamDoc sd;
    DPDFStream* s =
        sd.AddStream(Dict({{"Filter", Arr({Name("AHx"), Name("DCT")})}}), ts::AsciiHex(jpeg))
            ->stream;
    ASSERT_EQ(s->OptimizeCompression(0), 0);
    // Peeling stops at the image filter. The JPEG is kept byte for byte and gets no Flate layer
    // around it.
    ASSERT_EQ(s->workingChain.count, 1u);
    EXPECT_EQ(s->workingChain[0].type, ftDCT);
    EXPECT_EQ(CurrentBytes(s), jpeg);
  }
  // The bytes are not valid data for these filters, so an attempt to decode them would show as a
  // failure or as changed bytes. Success with the same bytes means that the layer was left alone.
  for (const char* filter : {"FlateDecode", "DCTDecode", "JBIG2Decode"}) {
    SCOPED_TRACE(filter);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(Dict({{"Filter", Name(filter)}}), "raw data")->stream;
    ASSERT_EQ(s->OptimizeCompression(0), 0);
    EXPECT_EQ(CurrentBytes(s), "raw data");
    EXPECT_EQ(s->workingChain.count, 1u);
    // The source is still the stream's data here, but dfChanged is set all the same.
    EXPECT_EQ(s->flags, (uint32_t)(DPDFStream::dfSource | DPDFStream::dfChanged));
  }
  {
    SCOPED_TRACE("empty and plain");
    StreamDoc sd;
    DPDFStream* empty = sd.AddStream(Dict({{"Filter", Name("AHx")}}), "")->stream;
    ASSERT_EQ(empty->OptimizeCompression(0), 0);
    // With no data there is nothing to peel, and the filter entry stays although ASCIIHex would
    // otherwise be removed.
    EXPECT_EQ(empty->workingChain.count, 1u);
    EXPECT_EQ(empty->flags, (uint32_t)(DPDFStream::dfSource | DPDFStream::dfChanged));
    DPDFStream* flat = sd.AddStream(Dict({}), plain)->stream;
    ASSERT_EQ(flat->OptimizeCompression(0), 0);
    // Plain data gets the same bytes as the Flate encoder at level 9.
    EXPECT_EQ(CurrentBytes(flat), ts::Deflate(plain));
    // A layer put over empty source data is peeled down to nothing.
    DPDFStream* none = sd.AddStream(Dict({}), "")->stream;
    ASSERT_EQ(none->CompressBy(ftASCIIHex, nullptr), 0);
    ASSERT_EQ(none->OptimizeCompression(0), 0);
    // Unlike the empty source data above, this layer was put on by the encoder and is taken off.
    // The result is empty, so no Flate layer is added and the chain ends up empty.
    EXPECT_EQ(none->workingChain.count, 0u);
    EXPECT_EQ(CurrentBytes(none), "");
    // A layer that does not decode stops the peeling with its code.
    DPDFStream* bad = sd.AddStream(Dict({{"Filter", Name("AHx")}}), "zz")->stream;
    EXPECT_LT(bad->OptimizeCompression(0), 0);
    // The letter z is not a hex digit, so the layer cannot be undone and its entry has to stay
    // with the data.
    EXPECT_EQ(bad->workingChain.count, 1u);
  }
}
