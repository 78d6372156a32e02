// The compressed layout: object streams, the cross-reference stream,
// encryption with the catalog at top level, stale marks; checked by taking
// the written file apart and with qpdf.
#include "writer/pdf_writer15.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "platform/runtime/d_file_stream.h"
#include "reader/doc_parser.h"
#include "reader/test_pdf_builder.h"
#include "writer/obj_walker.h"
#include "writer/test_writer_util.h"

using namespace testobj;
using namespace testwriter;

namespace {

const uint8_t kId[16] = {0x15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x51};

std::string Write15(DPDFDocument* doc, Encrypt* e = nullptr, DResult* result = nullptr,
                    uint32_t threads = 1) {
  MemOut out;
  PDFWriter15 w;
  w.threads = threads;
  std::memcpy(w.fileID, kId, 16);
  w.encrypt = e;
  DResult r = w.WriteDocument(doc, &out.block);
  if (result) *result = r;
  else EXPECT_EQ(r, 0);
  return out.Bytes();
}

long Field(const std::string& dict, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(dict, m, std::regex("/" + key + " (-?[0-9]+)"))) return -1;
  return std::stol(m[1]);
}

// One top-level stream object of the file: its number, dictionary text and
// the stream data as stored.
struct TopStream {
  int number = -1;
  std::string dict, data;
};

TopStream StreamAt(const std::string& pdf, size_t offset) {
  TopStream s;
  size_t head = pdf.find(" 0 obj\n", offset);
  if (head == std::string::npos) return s;
  s.number = std::stoi(pdf.substr(offset, head - offset));
  size_t start = pdf.find("stream\r\n", head);
  if (start == std::string::npos) return s;
  s.dict = pdf.substr(head, start - head);
  long length = Field(s.dict, "Length");
  if (length < 0) return s;
  s.data = pdf.substr(start + 8, (size_t)length);
  EXPECT_EQ(pdf.compare(start + 8 + length, 18, "\rendstream\nendobj\n"), 0);
  return s;
}

struct Row {
  int type;
  uint32_t f2, f3;
};

struct Xref {
  TopStream obj;
  size_t offset = 0;
  long w2 = 0, w3 = 0, size = 0;
  std::vector<Row> rows;
};

Xref ReadXref(const std::string& pdf) {
  Xref x;
  size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) return x;
  x.offset = std::stoul(pdf.substr(sx + 10));
  x.obj = StreamAt(pdf, x.offset);
  std::smatch m;
  if (std::regex_search(x.obj.dict, m, std::regex("/W \\[1 ([0-9]) ([0-9])\\]"))) {
    x.w2 = std::stol(m[1]);
    x.w3 = std::stol(m[2]);
  }
  x.size = Field(x.obj.dict, "Size");
  // Rows are predicted (PNG Up, a tag byte before each): undone here by
  // hand, so that the test does not lean on the reader's predictor.
  std::string packed = Inflate(x.obj.data);
  size_t row = 1 + x.w2 + x.w3;
  EXPECT_NE(
      x.obj.dict.find("/DecodeParms << /Columns " + std::to_string(row) + " /Predictor 12 >>"),
      std::string::npos);
  std::string raw, prev(row, '\0');
  for (size_t p = 0; row > 1 && p + row + 1 <= packed.size(); p += row + 1) {
    EXPECT_EQ(packed[p], 2);
    for (size_t i = 0; i < row; ++i) prev[i] = (char)(uint8_t)(prev[i] + packed[p + 1 + i]);
    raw += prev;
  }
  for (size_t p = 0; row > 1 && p + row <= raw.size(); p += row) {
    auto be = [&](size_t at, long w) {
      uint32_t v = 0;
      for (long i = 0; i < w; ++i) v = v << 8 | (uint8_t)raw[at + i];
      return v;
    };
    x.rows.push_back(Row{(uint8_t)raw[p], be(p + 1, x.w2), be(p + 1 + x.w2, x.w3)});
  }
  return x;
}

// The objects of an object stream: number, offset in the text, and text.
struct Packed {
  int n = -1, first = -1;
  std::vector<std::pair<int, size_t>> pairs;
  std::string text;
  std::string Object(size_t i) const {
    size_t end = i + 1 < pairs.size() ? pairs[i + 1].second : text.size() - first;
    return text.substr(first + pairs[i].second, end - pairs[i].second);
  }
};

Packed ReadObjStm(const TopStream& s) {
  Packed p;
  p.n = (int)Field(s.dict, "N");
  p.first = (int)Field(s.dict, "First");
  p.text = Inflate(s.data);
  std::istringstream pairs(p.text.substr(0, p.first));
  for (int i = 0; i < p.n; ++i) {
    int num;
    size_t off;
    pairs >> num >> off;
    p.pairs.emplace_back(num, off);
  }
  return p;
}

// A catalog reaching `count - 1` further objects without stream data.
struct ManyObjects : MemDoc {
  explicit ManyObjects(int count) {
    std::vector<DPDFVariant*> refs;
    for (int i = 1; i < count; ++i) refs.push_back(Ref(Add(Int(i))));
    catalog = SetCatalog(Dict({{"Type", Name("Catalog")}, {"Items", ArrOf(refs)}}));
    doc.trailer = new DPDFDictionary(nullptr);
    doc.trailer->ncSet("Root", Ref(catalog));
  }
  DPDFObject* catalog;
};

TEST(PDFWriter15, PacksAtMost96ObjectsPerObjectStream) {
  ManyObjects m(200);
  std::string pdf = Write15(&m.doc);
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  Xref x = ReadXref(pdf);
  std::vector<int> counts;
  std::map<int, Packed> streams;
  for (size_t n = 1; n < x.rows.size(); ++n) {
    if (x.rows[n].type != 1 || (int)n == x.obj.number) continue;
    TopStream s = StreamAt(pdf, x.rows[n].f2);
    ASSERT_EQ(s.number, (int)n);
    ASSERT_NE(s.dict.find("/Type /ObjStm\n"), std::string::npos);
    streams[(int)n] = ReadObjStm(s);
    counts.push_back(streams[(int)n].n);
  }
  EXPECT_EQ(counts, (std::vector<int>{96, 96, 8}));
  // Every packed row names its stream and index, and the pair there is it.
  int packed = 0;
  for (size_t n = 1; n < x.rows.size(); ++n) {
    if (x.rows[n].type != 2) continue;
    ++packed;
    const Packed& p = streams.at((int)x.rows[n].f2);
    ASSERT_LT(x.rows[n].f3, p.pairs.size());
    EXPECT_EQ(p.pairs[x.rows[n].f3].first, (int)n);
  }
  EXPECT_EQ(packed, 200);
  // The catalog is the first object of the first stream.
  const Packed& first = streams.begin()->second;
  EXPECT_EQ(first.pairs[0].first, 1);
  EXPECT_EQ(first.Object(0).substr(0, 20), "<<\n/Type /Catalog\n/I");
  EXPECT_EQ(first.Object(1), "1\n");  // each object followed by one white-space byte
}

// Object streams compressed on threads are written in their turn: pages
// interleave packed objects with content streams written at top level,
// so offsets of objects held behind a batch are fixed when it is written;
// enough pages that the window of batches fills at low thread counts.
TEST(PDFWriter15, OutputDoesNotDependOnTheThreadCount) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "RC4" : "plain");
    std::string one;
    for (uint32_t threads = 1; threads <= 16; ++threads) {
      SCOPED_TRACE(threads);
      SmallDoc d(1500);
      std::unique_ptr<Encrypt> e = encrypted ? MakeRC4(128, "u", "o", kId) : nullptr;
      std::string pdf = Write15(&d.doc, e.get(), nullptr, threads);
      if (threads == 1) {
        one = pdf;
        Xref x = ReadXref(pdf);
        EXPECT_GT(x.rows.size(), 3000u);
      } else {
        ASSERT_EQ(pdf.size(), one.size());
        EXPECT_TRUE(pdf == one);
      }
    }
  }
}

// An object that writes its own text, as a host's subclass may.
class GivenText final : public DPDFObject {
 public:
  DResult Write(PDFWriter& w) override {
    if (DResult r = w.AllocID(mark); r < 0) return r;
    DResult r = w.BeginObject(mark, 0);
    if (r == ostrel_code::kAlreadyWritten) return 0;
    if (r < 0) return r;
    if ((r = w.Write("(given by the host)", -1)) < 0) return r;
    return w.EndObject();
  }
};

// With threads the text of packed objects is made on the pool from the
// numbers the writer's thread gave, in the order it met the references:
// unresolved references, references to nothing and to one object twice,
// values that write nothing and text a host's object writes itself must
// all come out as on one thread.
TEST(PDFWriter15, PackedTextMadeOnThePoolIsTheOneThreadText) {
  std::string one;
  for (uint32_t threads : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    MemDoc m;
    DPDFObject* givens[2];
    for (DPDFObject*& g : givens) {
      g = new GivenText();
      g->loadState = DPDFObject::lsLoaded;
      ASSERT_EQ(m.doc.AddObject(g), 0);
      g->number = m.doc.objects.count - 1;
    }
    DPDFObject* given = givens[0];
    DPDFObject* empty = m.Add();
    std::vector<DPDFVariant*> items;
    for (int i = 0; i < 400; ++i) {
      DPDFObject* leaf = m.Add(Dict({{"I", Int(i)}, {"R", Real(i / 8.0)}}));
      DPDFObject* shared = m.Add(Arr({Ref(leaf), Str("s(" + std::to_string(i) + ")")}));
      auto* unresolved = new DPDFVariant();
      unresolved->SetTempRef(leaf->number, 0);
      auto* nowhere = new DPDFVariant();
      nowhere->SetTempRef(900000, 0);
      DPDFObject* node = m.Add(Dict({{"A", Ref(shared)},
                                     {"B", Arr({Ref(shared), Dict({{"T", unresolved}}), nowhere})},
                                     {"E", Ref(empty)},
                                     {"G", i % 50 == 0 ? Ref(given) : Null()}}));
      items.push_back(Ref(node));
    }
    DPDFObject* cat = m.SetCatalog(Dict({{"Type", Name("Catalog")},
                                         {"Given", Arr({Ref(givens[1]), Ref(givens[0])})},
                                         {"Items", ArrOf(items)}}));
    m.doc.trailer = new DPDFDictionary(nullptr);
    m.doc.trailer->ncSet("Root", Ref(cat));
    std::string pdf = Write15(&m.doc, nullptr, nullptr, threads);
    if (threads == 1) {
      one = pdf;
      EXPECT_NE(one.find("/ID"), std::string::npos);
    } else {
      ASSERT_EQ(pdf.size(), one.size());
      EXPECT_TRUE(pdf == one);
    }
  }
  // What the text holds, read back from the one-thread file.
  Xref x = ReadXref(one);
  std::string all;
  for (size_t n = 1; n < x.rows.size(); ++n) {
    if (x.rows[n].type != 1 || (int)n == x.obj.number) continue;
    TopStream s = StreamAt(one, x.rows[n].f2);
    if (s.dict.find("/Type /ObjStm\n") == std::string::npos) continue;
    Packed p = ReadObjStm(s);
    for (size_t i = 0; i < p.pairs.size(); ++i) all += p.Object(i);
  }
  EXPECT_NE(all.find("(given by the host)\n(given by the host)\n"), std::string::npos);
  EXPECT_NE(all.find("null\n"), std::string::npos);  // the object that writes nothing
  EXPECT_NE(all.find(" null]"), std::string::npos);  // the reference to no object
}

// With threads, a stream object of the input written behind an object
// stream in flight has its whole text made on the pool, its references
// numbered on the writer's thread: shared, forward and missing targets,
// an indirect /Length that the writer makes direct, a one-filter array
// it makes a name, empty data and data too long to be held (written the
// old way, between the others) must all come out as on one thread.
TEST(PDFWriter15, StreamObjectsMadeOnThePoolAreTheOneThreadText) {
  pdftest::PdfBuilder b;
  const uint32_t kItems = 700, kFirst = 10;
  std::string items;
  for (uint32_t i = 0; i < kItems; ++i) {
    const uint32_t n = kFirst + 3 * i;  // n: the item, n + 1: a dictionary, n + 2: a length
    const uint32_t later = kFirst + 3 * ((i + 7) % kItems);
    items += std::to_string(n) + " 0 R ";
    b.Obj(n + 1, "<< /I " + std::to_string(i) + " /Next " + std::to_string(later) + " 0 R >>");
    std::string data = i % 97 == 5   ? std::string(300 * 1024, 'x')
                       : i % 50 == 3 ? std::string()
                                     : "q " + std::to_string(i) + " 0 0 1 0 0 cm Q";
    if (i % 3 == 0) {
      b.Obj(n, "<< /Shared " + std::to_string(n + 1) + " 0 R >>");
    } else {
      std::string dict = " /Res << /D " + std::to_string(n + 1) + " 0 R /F " +
                         std::to_string(later) + " 0 R /Gone 99999 0 R >> /M [1.5 0 0 -2.25 " +
                         std::to_string(i) + " 0]";
      if (i % 4 == 1) {
        dict += " /Length " + std::to_string(n + 2) + " 0 R";
        b.Obj(n + 2, std::to_string(data.size()));
      }
      if (i % 5 == 2) dict += " /Filter [/ASCIIHexDecode]", data = "41 42>";
      b.Stream(n, dict, data);
    }
  }
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Items [" + items + "] >>");
  b.Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Table(" /Root 1 0 R");
  TempDir dir;
  const std::string path = dir.Save("streams.pdf", b.text);

  std::string one;
  for (uint32_t threads : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    DFileStream io;
    ASSERT_GE(io.OpenRead(path.c_str()), 0);
    DPDFDocument doc;
    auto parser = std::make_unique<DocParser>();
    ASSERT_EQ(parser->ParseDocument(&io, &doc, 0), 0);
    std::string pdf = Write15(&doc, nullptr, nullptr, threads);
    parser.reset();  // the reader destroys the objects, before the document
    if (threads == 1) {
      one = pdf;
      Xref x = ReadXref(pdf);
      EXPECT_GT(x.rows.size(), (size_t)(2 * kItems));
    } else {
      ASSERT_EQ(pdf.size(), one.size());
      EXPECT_TRUE(pdf == one);
    }
  }
  if (!HaveTool("qpdf")) return;
  ToolRun q = QpdfCheck(dir.Save("out.pdf", one));
  EXPECT_EQ(q.status, 0) << q.output;
}

TEST(PDFWriter15, CrossReferenceStreamIsTheLastObjectAndDescribesItself) {
  ManyObjects m(5);
  std::string pdf = Write15(&m.doc);
  Xref x = ReadXref(pdf);
  // 5 objects, one object stream, the xref stream itself.
  EXPECT_EQ(x.obj.number, 7);
  EXPECT_EQ(x.size, 8);
  ASSERT_EQ(x.rows.size(), 8u);
  EXPECT_EQ(x.w3, 1);
  EXPECT_EQ(x.rows[0].type, 0);
  EXPECT_EQ(x.rows[0].f2, 0u);
  EXPECT_EQ(x.rows[0].f3, 0xFFu);
  EXPECT_EQ(x.rows[7].type, 1);
  EXPECT_EQ(x.rows[7].f2, x.offset);
  EXPECT_NE(x.obj.dict.find("/Type /XRef\n/Size 8\n/Root 1 0 R\n/ID [<15010203"),
            std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  EXPECT_EQ(pdf.find("endobj\n", x.offset) + 7 + 10 + std::to_string(x.offset).size() + 7,
            pdf.size());
}

TEST(PDFWriter15, BareTokensInsideObjectStreamsStayApart) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  MemDoc m;
  DPDFObject* a = m.Add(Int(5));
  DPDFObject* b = m.Add(Bool(1));
  DPDFObject* c = m.Add(Null());
  DPDFObject* d = m.Add(Real(3.5));
  DPDFObject* cat =
      m.SetCatalog(Dict({{"Type", Name("Catalog")}, {"V", Arr({Ref(a), Ref(b), Ref(c), Ref(d)})}}));
  m.doc.trailer = new DPDFDictionary(nullptr);
  m.doc.trailer->ncSet("Root", Ref(cat));
  TempDir dir;
  std::string file = dir.Save("tokens.pdf", Write15(&m.doc));
  ToolRun r = RunTool("qpdf --show-object=1 " + Quote(file));
  // The object stream takes number 2.
  EXPECT_NE(r.output.find("/V [ 3 0 R 4 0 R 5 0 R 6 0 R ]"), std::string::npos) << r.output;
  const char* values[] = {"5", "true", "null", "3.5"};
  for (int n = 3; n <= 6; ++n) {
    ToolRun o = RunTool("qpdf --show-object=" + std::to_string(n) + " " + Quote(file));
    EXPECT_EQ(o.output.substr(0, o.output.find('\n')), values[n - 3]) << n;
  }
}

TEST(PDFWriter15, QpdfAcceptsPlainAndEncryptedFiles) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  struct Case {
    const char* name;
    uint32_t bits;  // 0: not encrypted
    const char* user;
    bool info;
  } cases[] = {
      {"plain", 0, "", true},
      {"RC4 40", 40, "user", true},
      {"RC4 128 without Info", 128, "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDoc d(3, c.info);
    std::unique_ptr<Encrypt> e;
    if (c.bits) {
      e = MakeRC4(c.bits, c.user, "owner", kId);
      ASSERT_TRUE(e);
    }
    std::string pdf = Write15(&d.doc, e.get());
    if (c.bits) {
      // The encryption dictionary, then the catalog at top level.
      EXPECT_EQ(pdf.compare(15, 13, "1 0 obj\n<</O "), 0);
      EXPECT_NE(pdf.find(">>endobj\n2 0 obj\n<<\n/Type /Catalog\n"), std::string::npos);
      EXPECT_EQ(pdf.find("(Page 1)"), std::string::npos);
    }
    std::string file = dir.Save("compressed.pdf", pdf);
    ToolRun check = QpdfCheck(file, c.user);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(QpdfPages(file, c.user), 3);
    std::string plain = QpdfPlain(dir, file, c.user);
    for (int p = 1; p <= 3; ++p) {
      EXPECT_NE(plain.find("(Page " + std::to_string(p) + ") Tj"), std::string::npos) << p;
    }
    EXPECT_NE(plain.find("/BaseFont /Helvetica"), std::string::npos);
    EXPECT_EQ(plain.find("/Title (A \\(small\\) test)") != std::string::npos, c.info);
  }
}

TEST(PDFWriter15, CryptFiltersOfAVersion4HandlerAreWritten) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  auto e = MakeRC4(128, "u", "o", kId);
  ASSERT_TRUE(e);
  // The same keys under V 4 with a V2 crypt filter for both.
  e->V = 4;
  e->R = 4;
  e->StrF.Set((const unsigned char*)"StdCF", 5);
  e->StmF.Set((const unsigned char*)"StdCF", 5);
  auto* cf = Dict({{"CFM", Name("V2")}, {"Length", Int(16)}, {"AuthEvent", Name("DocOpen")}});
  e->CF.ncSet("StdCF", cf);
  ASSERT_EQ(e->Init(), 0);
  ASSERT_EQ(e->strMethod, emRC4);
  SmallDoc d(2);
  std::string pdf = Write15(&d.doc, e.get());
  EXPECT_NE(pdf.find("/CF <</StdCF <</CFM /V2 /Length 16 /AuthEvent /DocOpen >> >> /StmF /StdCF "
                     "/StrF /StdCF"),
            std::string::npos);
  TempDir dir;
  std::string file = dir.Save("v4.pdf", pdf);
  ToolRun check = QpdfCheck(file, "u");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(QpdfPlain(dir, file, "u").find("(Page 2) Tj"), std::string::npos);
}

TEST(PDFWriter15, SecondWriteNeedsTheMarksCleared) {
  SmallDoc d(2);
  std::string first = Write15(&d.doc);
  DResult r = 0;
  Write15(&d.doc, nullptr, &r);
  EXPECT_EQ(r, ostrel_code::kMissingItem);
  idClener().Start(d.doc.trailer);
  EXPECT_EQ(Write15(&d.doc), first);
}

TEST(PDFWriter15, AnEncryptedCatalogMustBeADictionary) {
  MemDoc m;
  DPDFObject* cat = m.SetCatalog(Arr({}));
  m.doc.trailer = new DPDFDictionary(nullptr);
  m.doc.trailer->ncSet("Root", Ref(cat));
  auto e = MakeRC4(40, "", "o", kId);
  DResult r = 0;
  Write15(&m.doc, e.get(), &r);
  EXPECT_EQ(r, ostrel_code::kInvalidObjectStructure);
  EXPECT_EQ(PDFWriter15().WriteDocument(&m.doc, nullptr), ostrel_code::kBadArgument);
  MemDoc empty;
  Write15(&empty.doc, nullptr, &r);
  EXPECT_EQ(r, ostrel_code::kDocNotRead2);
}

TEST(PDFWriter15, ScratchStreamsAreReleasedOnFailure) {
  // Each allocation of a write failing in turn: the write fails cleanly
  // (no leak, no crash) or succeeds with the same file.
  SmallDoc ref(1);
  MKFailAllocationAt(0);
  const std::string good = Write15(&ref.doc);
  const uint64_t allocations = MKAllocationCount();
  ASSERT_GT(allocations, 0u);
  int failures = 0;
  for (uint64_t n = 1; n <= allocations; ++n) {
    SmallDoc d(1);
    MemOut out;
    PDFWriter15 w;
    std::memcpy(w.fileID, kId, 16);
    MKFailAllocationAt(n);
    DResult r = w.WriteDocument(&d.doc, &out.block);
    MKFailAllocationAt(0);
    EXPECT_EQ(w.objData, nullptr);
    EXPECT_EQ(w.objHeader, nullptr);
    if (r < 0) ++failures;
    else EXPECT_EQ(out.Bytes(), good) << n;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
