// The compression pass of `ostrel rewrite`: which streams it encodes and
// which it leaves, that the output does not depend on the thread count,
// and, over the corpus, that every output passes qpdf --check with its
// page count, every stream decodes as in the input, and the first page
// renders as before.
#include "tools/ostrel/compress_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec/dct_codec.h"
#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"
#include "streams/test_stream_builders.h"
#include "tools/ostrel/pdf_session.h"

namespace {

using ostrel_tool::CompressCounts;
using ostrel_tool::CompressDocumentStreams;
using ostrel_tool::CompressOptions;
namespace ts = teststream;
using ostrel_test::HaveTool;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Text(size_t n) {
  std::string s;
  for (uint32_t x = 1; s.size() < n;) {
    x = x * 1103515245u + 12345u;
    s += "BT /F1 12 Tf " + std::to_string((x >> 8) % 612) + " 700 Td (line) Tj ET\n";
  }
  return s.substr(0, n);
}

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, 0);
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = (char)(seed >> 24);
  }
  return s;
}

std::string DeflateAt(const std::string& plain, int32_t level) {
  return ts::Encode(
      plain, [level](DSIO* o, DSIO* i, size_t n) { DeflateBuff(o, i, level, (uint32_t)n, 0); });
}

// Rows of 30 bytes under PNG tag 0 (None), so the predictor is kept but
// the bytes are easy to state.
std::string TaggedRows(const std::string& rows) {
  std::string s;
  for (size_t i = 0; i < rows.size(); i += 30) s += '\0' + rows.substr(i, 30);
  return s;
}

const std::string kContent = Text(20000);
const std::string kRows = Text(30 * 200);

// A one-page file with a stream of each kind the pass tells apart.
std::string Fixture() {
  std::string pixels(16 * 16 * 3, 0);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (char)(i * 7 % 251);
  auto in = ts::Block(pixels);
  auto out = ts::Block("");
  DCT_Encode(out.get(), in.get(), 16, 16, 3, 80);
  const std::string jpeg = ts::Read(out.get(), 0, out->dataEnd);
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R]"
           " /Resources << /XObject << /A 6 0 R /B 8 0 R /C 9 0 R /D 10 0 R >> >> >>")
      .Stream(4, "", kContent)  // plain, compresses
      .Stream(5, "", "q Q")     // plain, too small to gain
      .Stream(6,
              " /Type /XObject /Subtype /Image /Width 30 /Height 200 /ColorSpace /DeviceGray"
              " /BitsPerComponent 8 /Filter /FlateDecode"
              " /DecodeParms << /Predictor 12 /Columns 30 >>",
              DeflateAt(TaggedRows(kRows), 1))  // Flate at level 1: recompresses
      .Stream(7, " /Type /Metadata /Subtype /XML", "<x:xmpmeta>" + Text(3000) + "</x:xmpmeta>")
      .Stream(8,
              " /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB"
              " /BitsPerComponent 8 /Filter /DCTDecode",
              jpeg)
      .Stream(9, " /Filter /FlateDecode", DeflateAt(Noise(5000, 3), 9))  // cannot shrink
      .Stream(10, "", Noise(5000, 4));                                   // cannot shrink
  b.Table(" /Root 1 0 R");
  return b.text;
}

std::vector<FilterType> Chain(DPDFObject* o) {
  std::vector<FilterType> c;
  for (const DecodeParams& e : o->stream->workingChain) c.push_back(e.type);
  return c;
}

std::string Decoded(DPDFObject* o) {
  if (!o || !o->stream || o->stream->Decode() < 0) return "<no decode>";
  return ts::CurrentBytes(o->stream);
}

struct MemOut {
  MemOut() { block.Create(0, -2); }
  std::string Bytes() const { return std::string((const char*)block.data, (size_t)block.dataEnd); }
  DSizedMemoryBlock block;
};

std::string Written(DPDFDocument& doc) {
  PDFWriter14 w;
  std::memset(w.fileID, 7, 16);
  MemOut out;
  EXPECT_EQ(w.WriteDocument(&doc, &out.block), 0);
  return out.Bytes();
}

}  // namespace

TEST(CompressJob, PlainStreamsGetFlateWhereItPays) {
  const std::string file = Fixture();
  pdftest::Opened pdf(file), ref(file);
  ASSERT_EQ(pdf.result, 0);
  CompressCounts counts;
  ASSERT_EQ(CompressDocumentStreams(pdf.doc, CompressOptions{true, false, 9, 2}, &counts), 0);
  EXPECT_EQ(counts.compressed, 1u);
  EXPECT_EQ(counts.recompressed, 0u);
  EXPECT_EQ(counts.kept, 2u);  // objects 5 and 10
  const std::vector<FilterType> flate{ftFlate}, none{};
  EXPECT_EQ(Chain(pdf.Get(4)), flate);
  EXPECT_LT(ts::CurrentBytes(pdf.Get(4)->stream).size(), kContent.size() / 3);
  EXPECT_EQ(Chain(pdf.Get(5)), none);
  EXPECT_EQ(Chain(pdf.Get(7)), none);  // XMP stays text
  EXPECT_EQ(Chain(pdf.Get(10)), none);
  EXPECT_EQ(pdf.Get(6)->stream->storage.io, nullptr);  // Flate left alone
  EXPECT_EQ(pdf.Get(8)->stream->storage.io, nullptr);  // so is the JPEG
  for (uint32_t n = 4; n <= 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(Decoded(pdf.Get(n)) == Decoded(ref.Get(n)));
  }
}

TEST(CompressJob, FlateStreamsAreRecompressedWithTheirPredictor) {
  const std::string file = Fixture();
  pdftest::Opened pdf(file), ref(file);
  ASSERT_EQ(pdf.result, 0);
  const std::string before = ts::CurrentBytes(pdf.Get(6)->stream);
  CompressCounts counts;
  ASSERT_EQ(CompressDocumentStreams(pdf.doc, CompressOptions{false, true, 9, 2}, &counts), 0);
  EXPECT_EQ(counts.recompressed, 1u);
  EXPECT_EQ(counts.compressed, 0u);
  EXPECT_EQ(counts.kept, 1u);  // object 9
  DPDFStream* s = pdf.Get(6)->stream;
  ASSERT_EQ(s->workingChain.count, 1u);
  EXPECT_EQ(s->workingChain[0].flate.Predictor, 12u);
  EXPECT_EQ(s->workingChain[0].flate.Columns, 30u);
  EXPECT_LT(ts::CurrentBytes(s).size(), before.size());
  EXPECT_EQ(Chain(pdf.Get(4)), std::vector<FilterType>{});
  EXPECT_EQ(pdf.Get(9)->stream->storage.io, nullptr);
  for (uint32_t n = 4; n <= 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(Decoded(pdf.Get(n)) == Decoded(ref.Get(n)));
  }
  EXPECT_TRUE(Decoded(pdf.Get(6)) == kRows);
}

TEST(CompressJob, FlateBombsAreLeftAsTheyAre) {
  // 300 MiB of zeros in some 300 KB: beyond what one thread may inflate.
  DSizedMemoryBlock zeros, packed;
  ASSERT_EQ(zeros.Create(int64_t(300) << 20, -2), 0);
  ASSERT_EQ(DeflateBuff(&packed, &zeros, 1, (uint32_t)zeros.dataEnd, 0), 0);
  zeros.Close();
  const std::string data((const char*)packed.data, (size_t)packed.dataEnd);
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Stream(3, " /Filter /FlateDecode", data);
  b.Table(" /Root 1 0 R");
  pdftest::Opened pdf(b.text);
  ASSERT_EQ(pdf.result, 0);
  CompressCounts counts;
  ASSERT_EQ(CompressDocumentStreams(pdf.doc, CompressOptions{false, true, 9, 2}, &counts), 0);
  EXPECT_EQ(counts.kept, 1u);
  EXPECT_EQ(pdf.Get(3)->stream->storage.io, nullptr);
}

TEST(CompressJob, OutputDoesNotDependOnTheThreadCount) {
  const std::string file = Fixture();
  std::string first;
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    pdftest::Opened pdf(file);
    ASSERT_EQ(pdf.result, 0);
    ASSERT_EQ(CompressDocumentStreams(pdf.doc, CompressOptions{true, true, 6, threads}), 0);
    std::string out = Written(pdf.doc);
    if (first.empty()) first = out;
    EXPECT_TRUE(out == first);
  }
}

// ---- Over the corpus --------------------------------------------------------

namespace {

using ostrel_test::CorpusDir;
using ostrel_test::Quote;
using ostrel_test::RunShell;

struct Totals {
  int files = 0, outputs = 0, qpdfOk = 0, pagesOk = 0, streams = 0, streamsSame = 0;
  int renders = 0, rendersSame = 0, rendersAsRewrite = 0, skipped = 0;
  uint32_t compressed = 0, recompressed = 0;
  std::string Line() const {
    std::ostringstream s;
    s << "corpus compression: " << files << " files, " << outputs << " outputs; qpdf --check clean "
      << qpdfOk << "/" << outputs << ", page counts " << pagesOk << "/" << outputs << "; "
      << streamsSame << "/" << streams << " streams decode identically (" << compressed
      << " compressed, " << recompressed << " recompressed); first pages " << rendersSame << "/"
      << renders << " render identically, " << rendersAsRewrite << " as a plain rewrite does; "
      << skipped << " uncompressed copies skipped (not clean "
      << "after a plain rewrite)";
    return s.str();
  }
};

std::string PasswordArg(const std::string& pw, const char* flag) {
  return pw.empty() ? "" : std::string(" ") + flag + Quote(pw);
}

std::string Render(const std::string& file, const std::string& pw, const std::string& base) {
  ostrel_test::ShellRun r =
      RunShell("pdftoppm -f 1 -l 1 -r 30 -singlefile" + PasswordArg(pw, "-upw ") + " " +
               Quote(file) + " " + Quote(base) + " 2>/dev/null");
  if (r.status != 0) return "<render failed>";
  return ReadAll(base + ".ppm");
}

// Compresses `in` as `ostrel rewrite` does (its encryption kept) into
// `out`, then checks the output against a fresh reading of the input.
void CheckOne(const std::string& in, const std::string& pw, const CompressOptions& o,
              const std::string& out, const std::string& dir, bool render, Totals& t) {
  ostrel_tool::PdfSession pdf, ref;
  ASSERT_EQ(pdf.Open(in, pw), 0);
  ASSERT_EQ(ref.Open(in, pw), 0);
  CompressCounts counts;
  ASSERT_EQ(CompressDocumentStreams(pdf.doc, o, &counts), 0);
  t.compressed += counts.compressed;
  t.recompressed += counts.recompressed;
  // Crypt filters need the layout with object streams.
  const bool cryptFilters = pdf.parser.encrypt && pdf.parser.encrypt->V >= 4;
  std::unique_ptr<PDFWriter> w;
  if (cryptFilters) {
    w = std::make_unique<PDFWriter15>();
  } else {
    w = std::make_unique<PDFWriter14>();
  }
  Encrypt handler;
  const Trailer& tr = pdf.parser.trailer;
  if (tr.id0.length == 16) std::memcpy(w->fileID, tr.id0.data, 16);
  if (pdf.parser.encrypt) {
    ASSERT_EQ(tr.id0.length, 16u);
    ASSERT_EQ(pdf.parser.encrypt->CopyTo(handler), 0);
    w->encrypt = &handler;
  }
  {
    DFileStream file;
    ASSERT_EQ(file.OpenWrite(out.c_str()), 0);
    ASSERT_EQ(w->WriteDocument(&pdf.doc, &file), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  ++t.outputs;
  ostrel_test::ShellRun check =
      RunShell("qpdf --check" + PasswordArg(pw, "--password=") + " " + Quote(out) + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.output.substr(0, 1000);
  t.qpdfOk += check.status == 0;
  ostrel_test::ShellRun pages =
      RunShell("qpdf --show-npages" + PasswordArg(pw, "--password=") + " " + Quote(out));
  bool samePages = pages.status == 0 && atoi(pages.output.c_str()) == ref.doc.GetPagesCount();
  EXPECT_TRUE(samePages) << pages.output;
  t.pagesOk += samePages;

  ostrel_tool::PdfSession back;
  ASSERT_EQ(back.Open(out, pw), 0);
  for (uint32_t n = 1; n < pdf.doc.objects.GetCount(); ++n) {
    DPDFObject* a = pdf.doc.objects[n];
    if (!a || a->mark <= 0 || !a->stream) continue;
    DPDFObject *orig = nullptr, *b = nullptr;
    if (ref.doc.GetObjectByIndex(orig, n, 1) < 0 || !orig || !orig->stream) continue;
    if (orig->stream->Decode() < 0) continue;  // the input does not decode either
    ++t.streams;
    if (back.doc.GetObjectByIndex(b, (uint32_t)a->mark, 1) < 0 || !b || !b->stream ||
        b->stream->Decode() < 0) {
      ADD_FAILURE() << "stream " << n << " does not decode in the output";
      continue;
    }
    if (ts::CurrentBytes(orig->stream) == ts::CurrentBytes(b->stream)) {
      ++t.streamsSame;
    } else {
      ADD_FAILURE() << "stream " << n << " decodes differently";
    }
  }
  std::string before;
  if (render && ref.doc.GetPagesCount() > 0 && HaveTool("pdftoppm") &&
      (before = Render(in, pw, dir + "/before")).rfind("<render", 0) != 0) {
    ++t.renders;
    std::string after = Render(out, pw, dir + "/after");
    if (before == after) {
      ++t.rendersSame;
    } else {
      // An input that poppler reads otherwise than we do (a damaged stream,
      // say) renders differently after any rewrite; compression must then
      // render as the plain rewrite does.
      const std::string base = dir + "/base.pdf";
      // Encrypted inputs keep their handler, whose crypt filters may need
      // the layout with object streams.
      std::string args = pw.empty() ? "" : " --password " + Quote(pw) + " --object-streams";
      RunShell(Quote(OSTREL_TOOL_PATH) + " rewrite" + args + " " + Quote(in) + " " + Quote(base));
      EXPECT_EQ(Render(base, pw, dir + "/base"), after) << "first page renders differently";
      ++t.rendersAsRewrite;
    }
  }
}

}  // namespace

TEST(CorpusCompression, OutputsKeepEveryStreamAndPage) {
  const std::string dir = CorpusDir();
  if (!ostrel_test::HaveManifest(dir)) GTEST_SKIP() << "no corpus at " << dir;
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  Totals t;
  for (const auto& row : ostrel_test::ReadManifest(dir)) {
    const std::string in = dir + "/" + row["file"];
    const std::string pw = row["password"].empty() ? row["owner_password"] : row["password"];
    {
      ostrel_tool::PdfSession probe;
      // Only files the reader opens as they stand: a repaired one may lose
      // objects, and qpdf would then say so of any rewrite.
      if (probe.Open(in, pw, false) < 0) continue;
    }
    ++t.files;
    SCOPED_TRACE(row["file"]);
    ostrel_test::TempDir work;
    // poppler's repair of a damaged input may read another revision.
    const bool render = row["damaged"] != "yes";
    CheckOne(in, pw, CompressOptions{true, false, 9, 4}, work.File("c.pdf"), work.path(), render,
             t);
    CheckOne(in, pw, CompressOptions{false, true, 9, 4}, work.File("r.pdf"), work.path(), render,
             t);
    // The same file with every stream it can undo plain, compressed again.
    if (row["encryption"] == "none" && row["damaged"] != "yes") {
      std::string plain = work.File("plain.pdf");
      ostrel_test::ShellRun u = RunShell("qpdf --stream-data=uncompress " + Quote(in) + " " +
                                         Quote(plain) + " >/dev/null 2>&1");
      // Only copies that a plain rewrite keeps clean: qpdf's text of a
      // damaged name, say, is beyond this pass.
      const std::string base = work.File("base.pdf");
      RunShell(Quote(OSTREL_TOOL_PATH) + " rewrite " + Quote(plain) + " " + Quote(base));
      if ((u.status == 0 || u.status == 3) &&
          RunShell("qpdf --check " + Quote(base) + " >/dev/null 2>&1").status != 0) {
        ++t.skipped;
      } else if (u.status == 0 || u.status == 3) {
        CheckOne(plain, "", CompressOptions{true, true, 9, 4}, work.File("p.pdf"), work.path(),
                 true, t);
      }
    }
  }
  std::printf("%s\n", t.Line().c_str());
  EXPECT_GT(t.files, 0);
}
