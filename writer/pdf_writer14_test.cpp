// The classic layout: header, numbering, cross-reference table, trailer,
// RC4 encryption, repeated writes; checked byte by byte and with qpdf.
#include "writer/pdf_writer14.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "writer/obj_walker.h"
#include "writer/test_writer_util.h"

using namespace testobj;
using namespace testwriter;

namespace {

const uint8_t kIdA[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAF};
// Both identifiers are 16 bytes, so files that differ only in them have equal length.
const uint8_t kIdB[16] = {0xB0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0xBF};

// Without result a failing write fails the test; with it the caller judges the code. Either way
// the bytes written up to that point are returned.
std::string Write14(DPDFDocument* doc, const uint8_t id[16] = kIdA, Encrypt* e = nullptr,
                    DResult* result = nullptr) {
  MemOut out;
  PDFWriter14 w;
  std::memcpy(w.fileID, id, 16);
  w.encrypt = e;
  DResult r = w.WriteDocument(doc, &out.block);
  if (result) *result = r;
  else EXPECT_EQ(r, 0);
  return out.Bytes();
}

int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  // The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Checks the table against the file: every in-use entry points at its
// object's line, startxref at "xref". Returns the entry count.
int CheckXrefTable(const std::string& pdf) {
  // Searched from the end, so the same word inside an object cannot be taken for the real one. The
  // number starts ten characters later, after the keyword and its line end.
  size_t sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  if (sx == std::string::npos) return -1;
  size_t xref = std::stoul(pdf.substr(sx + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  size_t line = pdf.find('\n', xref + 5);
  // The count lies between "xref\n0 ", seven characters, and the line end.
  int count = std::stoi(pdf.substr(xref + 7, line - xref - 7));
  EXPECT_EQ(pdf.compare(xref + 5, 2, "0 "), 0);
  size_t entries = line + 1;
  EXPECT_EQ(pdf.compare(entries, 20, "0000000000 65535 f \n"), 0);
  for (int n = 1; n < count; ++n) {
    // The fixed entry size lets number n be found at 20 * n. A free entry fails the next check, so
    // this helper suits only files in which every number was written.
    std::string e = pdf.substr(entries + 20 * n, 20);
    EXPECT_EQ(e.substr(10), " 00000 n \n") << n;
    size_t off = std::stoul(e.substr(0, 10));
    std::string head = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(off, head.size(), head), 0) << n;
  }
  // The trailer must follow the last counted entry directly, which catches a count that is too
  // small or too large.
  EXPECT_EQ(pdf.compare(entries + 20 * count, 8, "trailer\n"), 0);
  return count;
}

TEST(PDFWriter14, ClassicFileLayout) {
  SmallDoc d(1);
  std::string pdf = Write14(&d.doc);
  // The header is 15 bytes: nine for the version line, then a percent sign, four high bytes and a
  // line end. The first object therefore starts at 15.
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  const std::string catalog = "1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n2 0 obj\n";
  EXPECT_EQ(pdf.substr(15, catalog.size()), catalog);
  // catalog, pages, page, contents, font, info
  EXPECT_EQ(CheckXrefTable(pdf), 7);
  // The marks keep the numbers of the finished write. The catalog is met first; the information
  // dictionary gets 6 because everything below the catalog is written before it.
  EXPECT_EQ(d.catalog->mark, 1);
  EXPECT_EQ(d.info->mark, 6);
  EXPECT_NE(pdf.find("trailer\n<<\n/Info 6 0 R\n/Root 1 0 R\n/Size 7\n/ID [<A0010203040506070809"
                     "0A0B0C0D0EAF><A00102030405060708090A0B0C0D0EAF>]\n>>\nstartxref\n"),
            std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "\n%%EOF");
  // Length 37 covers the text from BT to ET and leaves out the CR before endstream.
  EXPECT_NE(pdf.find("4 0 obj\n<<\n/Length 37\n>>\nstream\r\nBT /F1 24 Tf 72 700 Td (Page 1) Tj "
                     "ET\rendstream\nendobj\n"),
            std::string::npos);
}

TEST(PDFWriter14, QpdfAcceptsTheFileAndCountsItsPages) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  for (int pages : {1, 3}) {
    SCOPED_TRACE(pages);
    SmallDoc d(pages);
    std::string file = dir.Save("classic.pdf", Write14(&d.doc));
    // An independent parser reads the file here, so a mistake shared by the writer and the checks
    // above would still show.
    ToolRun check = QpdfCheck(file);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(QpdfPages(file), pages);
  }
}

TEST(PDFWriter14, OnlyTheCatalogAndInfoAreReachedAndSharedObjectsWrittenOnce) {
  struct Case {
    const char* name;
    bool info;
    bool shared;
    // Expected count of the table: the objects written plus entry 0, so a lone catalog gives 2.
    int size;
  } cases[] = {
      {"lone catalog", false, false, 2},
      {"catalog and info", true, false, 3},
      {"info reaching the catalog's child", true, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemDoc m;
    DPDFObject* child = m.Add(Str("child"));
    // Belongs to the document but hangs from neither root, so it must get no number and leave no
    // trace in the output.
    DPDFObject* unreachable = m.Add(Str("nobody refers to me"));
    (void)unreachable;
    DPDFObject* catalog = m.SetCatalog(Dict({{"Type", Name("Catalog")}}));
    // In the shared case the child is reached from both roots. The catalog takes 1, the child 2
    // and the information dictionary 3; the second reference finds the child numbered and does not
    // queue it again.
    if (c.shared) catalog->GetDict()->ncSet("Kid", Ref(child));
    auto* t = new DPDFDictionary(nullptr);
    t->ncSet("Root", Ref(catalog));
    if (c.info) {
      DPDFObject* info = m.Add(c.shared ? Dict({{"Child", Ref(child)}}) : Dict({}));
      t->ncSet("Info", Ref(info));
    }
    m.doc.trailer = t;
    std::string pdf = Write14(&m.doc);
    EXPECT_EQ(CheckXrefTable(pdf), c.size);
    EXPECT_EQ(CountOf(pdf, " 0 obj\n"), c.size - 1);
    EXPECT_EQ(CountOf(pdf, "nobody"), 0);
    EXPECT_EQ(CountOf(pdf, "(child)"), c.shared ? 1 : 0);
  }
}

TEST(PDFWriter14, TrailerLosesCrossReferenceEntriesAndKeepsOthers) {
  MemDoc m;
  DPDFObject* catalog = m.SetCatalog(Dict({{"Type", Name("Catalog")}}));
  // Only the trailer refers to this object, and the trailer is written after the numbering has
  // ended.
  DPDFObject* orphan = m.Add(Int(1));
  m.doc.trailer = TakeDict(Dict({{"Root", Ref(catalog)},
                                 {"Prev", Int(1234)},
                                 {"XRefStm", Int(99)},
                                 {"W", Arr({Int(1), Int(2), Int(1)})},
                                 {"Type", Name("XRef")},
                                 {"ID", Arr({Str("old"), Str("old")})},
                                 {"Size", Int(77)},
                                 {"Custom", Str("kept")},
                                 {"Orphan", Ref(orphan)}}));
  std::string pdf = Write14(&m.doc);
  size_t t = pdf.find("trailer\n");
  ASSERT_NE(t, std::string::npos);
  // Cut before the identifier, which is written from fileID and not from the trailer's own ID
  // entry.
  std::string trailer = pdf.substr(t, pdf.find("/ID [<", t) - t);
  // An entry leading to an object that is not in the file reads as null.
  EXPECT_EQ(trailer, "trailer\n<<\n/Root 1 0 R\n/Size 2\n/Custom (kept)\n/Orphan null\n");
  // Cleaning works on the document's own trailer, not on a copy, so the entry is gone from the
  // model after the write.
  EXPECT_EQ(m.doc.trailer->Get("Prev"), nullptr);
  EXPECT_EQ(orphan->mark, 0);
}

TEST(PDFWriter14, WritingTwiceGivesTheSameFileApartFromTheId) {
  SmallDoc d(2);
  std::string first = Write14(&d.doc, kIdA);
  std::string second = Write14(&d.doc, kIdB);
  ASSERT_EQ(first.size(), second.size());
  size_t id = first.find("/ID [<");
  EXPECT_EQ(first.substr(0, id), second.substr(0, id));
  // The identifier part is 72 characters: six for its opening, 32 hexadecimal digits, two for the
  // separator and 32 digits more. Everything outside it must match.
  EXPECT_EQ(first.substr(id + 72), second.substr(id + 72));
  EXPECT_NE(first.substr(id, 72), second.substr(id, 72));
  // A third write starts from marks and a trailer the earlier two have changed and must still give
  // the first file again.
  EXPECT_EQ(Write14(&d.doc, kIdA), first);
}

TEST(PDFWriter14, NumbersFromAnEarlierWriteNeverCollide) {
  // Y is written first through the catalog; then the catalog reaches it only
  // through a new object X, below which the clean-up walk cannot pass.
  MemDoc m;
  // Takes number 2 in both writes, which puts y at 3 in the first and leaves 3 for x in the
  // second.
  DPDFObject* filler = m.Add(Str("filler"));
  DPDFObject* y = m.Add(Str("why"));
  DPDFObject* catalog = m.SetCatalog(Dict({{"A", Ref(filler)}, {"B", Ref(y)}}));
  m.doc.trailer = new DPDFDictionary(nullptr);
  m.doc.trailer->ncSet("Root", Ref(catalog));
  Write14(&m.doc);
  ASSERT_EQ(y->mark, 3);
  // x is new and has mark 0, so the walk stops at it and does not reach y, which still holds 3.
  // Were that kept, x and y would both be object 3; cleared, y becomes 4.
  DPDFObject* x = m.Add(Arr({Ref(y)}));
  catalog->GetDict()->ClearValue("B");
  catalog->GetDict()->ncSet("C", Ref(x));
  std::string pdf = Write14(&m.doc);
  // Catalog, filler, x and y, plus entry 0.
  EXPECT_EQ(CheckXrefTable(pdf), 5);
  EXPECT_EQ(CountOf(pdf, "(why)"), 1);
  EXPECT_EQ(CountOf(pdf, "(filler)"), 1);
  EXPECT_NE(pdf.find(std::to_string(x->mark) + " 0 obj\n[" + std::to_string(y->mark) + " 0 R]"),
            std::string::npos);
}

TEST(PDFWriter14, LongChainsAreWrittenWithoutRecursion) {
  MemDoc m;
  const int n = 100000;
  std::vector<DPDFObject*> items;
  // The objects are made first and filled afterwards, because each one refers to its successor.
  for (int i = 0; i < n; ++i) items.push_back(m.Add());
  for (int i = 0; i < n; ++i) {
    MemDoc::SetValue(items[i], i + 1 < n ? Dict({{"Next", Ref(items[i + 1])}}) : Dict({}));
  }
  DPDFObject* catalog = m.SetCatalog(Dict({{"First", Ref(items[0])}}));
  m.doc.trailer = new DPDFDictionary(nullptr);
  m.doc.trailer->ncSet("Root", Ref(catalog));
  std::string pdf = Write14(&m.doc);
  // The catalog is 1 and items[i] gets i + 2, so the last item, at index n - 1, gets n + 1. Each
  // reference is queued and not followed at once, so the call depth does not grow with the chain.
  EXPECT_EQ(items[n - 1]->mark, n + 1);
  EXPECT_EQ(CountOf(pdf, " 0 obj\n"), n + 1);
}

TEST(PDFWriter14, Rc4EncryptedFilesOpenWithTheirPassword) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  struct Case {
    uint32_t bits;
    const char* user;
  } cases[] = {{40, "user"}, {128, ""}, {128, "pass word"}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, user '" + c.user + "'");
    SmallDoc d(2);
    // Made with the same identifier the file carries, since the reader derives the key from the ID
    // it finds there.
    auto e = MakeRC4(c.bits, c.user, "owner", kIdA);
    ASSERT_TRUE(e);
    std::string pdf = Write14(&d.doc, kIdA, e.get());
    // The encryption dictionary is written first, straight after the 15-byte header, so it is
    // object 1 and the catalog moves to 2.
    EXPECT_EQ(pdf.compare(15, 13, "1 0 obj\n<</O "), 0);
    EXPECT_NE(pdf.find("/Filter /Standard /Length " + std::to_string(c.bits) +
                       " >>\nendobj\n2 0 obj\n<<\n/Type /Catalog"),
              std::string::npos);
    EXPECT_EQ(pdf.find("(Page 1)"), std::string::npos);  // stream data is ciphered
    EXPECT_EQ(pdf.find("small"), std::string::npos);     // so are strings
    EXPECT_NE(pdf.find("/Encrypt 1 0 R"), std::string::npos);
    std::string file = dir.Save("rc4.pdf", pdf);
    ToolRun check = QpdfCheck(file, c.user);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(QpdfPages(file, c.user), 2);
    // Decrypted text proves that the keys fit the object numbers; the absence of readable text
    // above would also hold for garbage.
    std::string plain = QpdfPlain(dir, file, c.user);
    EXPECT_NE(plain.find("(Page 2) Tj"), std::string::npos);
    EXPECT_NE(plain.find("/Title (A \\(small\\) test)"), std::string::npos);
    // With an empty user password the file opens without one, so refusal can be tested only for
    // the other cases.
    if (*c.user) {
      EXPECT_NE(QpdfCheck(file).status, 0);
    }
  }
}

TEST(PDFWriter14, HandlersItCannotHonourAreRefusedBeforeWriting) {
  // Each handler starts as a usable RC4 one and has a single field changed, so the code returned
  // can be traced to that field.
  auto v4 = MakeRC4(128, "", "o", kIdA);
  v4->V = 4;
  auto aes = MakeRC4(128, "", "o", kIdA);
  aes->stmMethod = emAESV2;
  auto noKey = MakeRC4(40, "", "o", kIdA);
  noKey->passwordOK = 0;
  struct Case {
    const char* name;
    Encrypt* e;
    DResult code;
  } cases[] = {
      {"V 4 needs crypt filters this layout lacks", v4.get(), ostrel_code::kInvalidPropertyValue},
      {"AES", aes.get(), ostrel_code::kNotSupported},
      {"no accepted password", noKey.get(), ostrel_code::kNoPasswordSet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDoc d(1);
    DResult r = 0;
    std::string pdf = Write14(&d.doc, kIdA, c.e, &r);
    EXPECT_EQ(r, c.code);
    // The handler is checked before the header goes out, so a refused write leaves the output
    // empty.
    EXPECT_EQ(pdf, "");
  }
}

// Collects the progress events in the order they arrive, ignoring their two values.
struct Events {
  std::vector<int32_t> seen;
  static int Hook(void* ctx, int32_t event, int64_t, int64_t) {
    ((Events*)ctx)->seen.push_back(event);
    return 1;
  }
};

TEST(PDFWriter14, MissingTrailerOrCatalogIsNotARead) {
  MemDoc m;
  DResult r = 0;
  // Without a trailer the write stops before progress has started.
  Write14(&m.doc, kIdA, nullptr, &r);
  EXPECT_EQ(r, ostrel_code::kDocNotRead2);

  m.doc.trailer = new DPDFDictionary(nullptr);
  Events ev;
  m.doc.progress->SetHook(&Events::Hook, &ev);
  Write14(&m.doc, kIdA, nullptr, &r);
  EXPECT_EQ(r, ostrel_code::kDocNotRead2);
  // An empty trailer passes the first check and fails inside WriteBody while looking for the
  // catalog, so the start has been reported and the finish must follow.
  EXPECT_EQ(ev.seen, (std::vector<int32_t>{dcbStart, dcbFinish}));
}

// An output that keeps nothing, starting at a given position.
class FarSink : public DSIO {
 public:
  // Starting far out lets a test reach large offsets without producing gigabytes of data.
  explicit FarSink(int64_t at) { position = dataEnd = totalSize = at; }
  int64_t Seek(int32_t, int64_t o) override { return position = o; }
  int64_t Read(void*, uint32_t) override { return DSIOResult(ostrel_code::kRtAccessDenied, 0); }
  // Drops the bytes and only moves the position, which is what offsets are taken from.
  int64_t Write(const void*, uint32_t n) override {
    position += n;
    if (position > dataEnd) dataEnd = totalSize = position;
    return n;
  }
  const uint8_t* GetReadBuffer(int32_t, int64_t, uint32_t, int64_t* s) override {
    *s = DSIOResult(ostrel_code::kRtAccessDenied, 0);
    return nullptr;
  }
  uint8_t* GetWriteBuffer(int32_t, int64_t, uint32_t, int64_t* s) override {
    *s = DSIOResult(ostrel_code::kRtAccessDenied, 0);
    return nullptr;
  }
  int64_t RandomRead(int64_t, void*, uint32_t) override {
    return DSIOResult(ostrel_code::kRtAccessDenied, 0);
  }
  // Counts stream data as written without touching the source.
  int64_t CopyFrom(DSIO*, int64_t, int64_t n) override { return Write(nullptr, (uint32_t)n); }
  using DSIO::CopyFrom;
  int64_t SetNewSize(int64_t s) override { return dataEnd = totalSize = s; }
  int64_t Collapse() override { return 0; }
  int64_t FreeTempBuffers() override { return 0; }
  int64_t SetAvaibleSize(uint32_t) override { return 0; }
  uint32_t GetAvaibleSize() override { return 4096; }
  int64_t Close() override { return 0; }
  int32_t GetType() override { return dsioUnknown; }
};

TEST(PDFWriter14, OffsetsBeyondFourGigabytesAreRefusedNotTruncated) {
  SmallDoc d(1);
  // Eight bytes below 4 GiB: the 15-byte header ends at 0x100000007, so the first object's offset
  // no longer fits 32 bits.
  FarSink near(0xFFFFFFF8LL);
  PDFWriter14 w;
  EXPECT_EQ(w.WriteDocument(&d.doc, &near), ostrel_code::kNotSupported);
  SmallDoc e(1);
  // 256 bytes below 2 GiB, so the file crosses the limit of signed 32-bit numbers; such offsets
  // are still valid and must be accepted.
  FarSink fine(0x7FFFFF00LL);
  EXPECT_EQ(PDFWriter14().WriteDocument(&e.doc, &fine), 0);
}

}  // namespace
