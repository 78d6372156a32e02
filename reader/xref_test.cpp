// Cross-reference data and trailers: finding the last section, classic
// tables, cross-reference streams, hybrid files and /Prev chains, on files
// assembled by the tests (and byte edits of them).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/syntax_parser.h"
#include "reader/test_pdf_builder.h"

namespace {

using pdftest::Edit;
using pdftest::Opened;
using pdftest::PdfBuilder;

// Catalog 1, pages 2, one page 3.
PdfBuilder ThreeObjects() {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  return b;
}

// One edit of a good file (from replaced by to) and the result it opens with.
struct EditCase {
  const char* name;
  std::string from, to;
  DResult expected;
};

template <size_t N>
void ExpectEditsGive(const std::string& good, const EditCase (&cases)[N]) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Edit(good, c.from, c.to);
    ASSERT_NE(text, good);
    Opened f(text);
    EXPECT_EQ(c.expected, f.result);
  }
}

TEST(FindXrefOffset, TakesTheLastStartxrefFollowedByAnInteger) {
  PdfBuilder b = ThreeObjects();
  int64_t xref = b.Table("/Root 1 0 R");
  struct Case {
    const char* name;
    std::string tail;
    int64_t expected;  // -1: not found
  };
  const Case cases[] = {
      {"later one wins", "startxref\n" + std::to_string(xref) + "\n%%EOF\n", xref},
      {"later one followed by a word", "startxref\nbroken\n%%EOF\n", xref},
      {"later one followed by a string", "startxref(x)\n", xref},
      {"junk after %%EOF", std::string(5000, 'j'), xref},
      {"keyword at the very end", "startxref", xref},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened f(b.text + c.tail, false);
    f.parser.ParseDocument(&f.io, &f.doc, 0);
    int64_t offset = -5;
    ASSERT_EQ(0, f.parser.FindXrefOffset(offset, 0));
    EXPECT_EQ(c.expected, offset);
  }
}

TEST(FindXrefOffset, FailsWithoutAUsableKeywordInTheWindow) {
  PdfBuilder b = ThreeObjects();
  b.Table("/Root 1 0 R");
  struct Case {
    const char* name;
    std::string bytes;
    DResult expected;
  };
  const Case cases[] = {
      {"keyword pushed out of the window", b.text + std::string(9000, ' '),
       ostrel_code::kXrefNotFound},
      {"no integer after any keyword", Edit(b.text, "startxref\n", "startxref\nx"),
       ostrel_code::kXrefNotFound},
      {"eleven bytes", "startxref 0", ostrel_code::kXrefNotFound},
      {"empty source", "", ostrel_code::kXrefNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened f(c.bytes);
    EXPECT_EQ(c.expected, f.result);
  }
  DocParser lone;
  int64_t offset = 0;
  EXPECT_EQ(ostrel_code::kIONotInitialized, lone.FindXrefOffset(offset, 0));
}

TEST(FindXrefOffset, SmallWindowsAreWidenedAndLargeOnesCut) {
  PdfBuilder b = ThreeObjects();
  int64_t xref = b.Table("/Root 1 0 R");
  Opened f(b.text + std::string(100, ' '));
  ASSERT_EQ(0, f.result);
  for (uint32_t w : {0u, 9u, 8193u, 0xFFFFFFFFu}) {
    int64_t offset = 0;
    EXPECT_EQ(0, f.parser.FindXrefOffset(offset, w)) << w;
    EXPECT_EQ(xref, offset);
  }
  int64_t offset = 0;
  // 50 bytes hold only the padding: the keyword is out of reach.
  EXPECT_EQ(ostrel_code::kXrefNotFound, f.parser.FindXrefOffset(offset, 50));
}

TEST(ClassicTable, AcceptsEntriesSeparatedByAnyWhiteSpace) {
  // Each end of line, with one entry (first, middle or last) laid out
  // with odd white space between its fields.
  for (const char* eol : {" \n", "\r\n", " \r", "\n\n\n", "\t \f \r\n"}) {
    for (uint32_t odd = 1; odd <= 3; ++odd) {
      PdfBuilder b = ThreeObjects();
      b.Table("/Root 1 0 R", eol);
      char entry[32];
      std::snprintf(entry, sizeof entry, "%010lld 00000 n", (long long)b.Offset(odd));
      std::string text = Edit(b.text, entry, std::to_string(b.Offset(odd)) + "\t\r\n 0 \n\n n");
      text = Edit(text, "xref\n0 4", "xref  \r\n  0 \n 4");
      Opened f(text);
      SCOPED_TRACE(::testing::PrintToString(eol) + " odd entry " + std::to_string(odd));
      ASSERT_EQ(0, f.result);
      ASSERT_EQ(4u, f.doc.objects.count);
      for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(b.Offset(n), f.doc.objects[n]->location) << n;
      EXPECT_EQ(f.doc.objects[1], f.doc.root);
    }
  }
}

TEST(ClassicTable, StandardEntriesKeepTheirGenerationsAndFreeMarks) {
  PdfBuilder b = ThreeObjects();
  b.Obj(4, "(four)", 7);
  b.Table("/Root 1 0 R");
  // A generation of five digits beyond 16 bits keeps its low 16 bits.
  char from[32];
  std::snprintf(from, sizeof from, "%010lld 00007 n", (long long)b.Offset(4));
  char to[32];
  std::snprintf(to, sizeof to, "%010lld 65543 n", (long long)b.Offset(4));
  Opened f(Edit(b.text, from, to));
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(7, f.doc.objects[4]->generation);
  EXPECT_EQ(nullptr, f.doc.objects[0]->doc);  // the free head
}

TEST(ClassicTable, IncrementalUpdatesRedefineAndFreeObjects) {
  PdfBuilder b = ThreeObjects();
  b.Obj(4, "(old four)").Obj(5, "(old five)").Obj(6, "(six)");
  b.Table("/Root 1 0 R /Info 6 0 R");
  // Update 1 redefines 5; update 2 frees 4 and 6 (which leaves the older
  // definitions in place) and adds 7.
  b.Obj(5, "(new five)");
  b.Table("/Root 1 0 R");
  b.Free(4).Free(6, 2).Obj(7, "(seven)");
  b.Table("/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ("new five", pdftest::Bytes(f.Get(5)->value.GetString()));
  EXPECT_EQ("old four", pdftest::Bytes(f.Get(4)->value.GetString()));
  EXPECT_EQ("six", pdftest::Bytes(f.Get(6)->value.GetString()));
  EXPECT_EQ("seven", pdftest::Bytes(f.Get(7)->value.GetString()));
  EXPECT_EQ(6u, f.parser.trailer.infoRef.number);  // from the oldest trailer that has it
  EXPECT_EQ(0, f.parser.trailer.prev);
}

TEST(ClassicTable, MalformedSectionsAreRejected) {
  PdfBuilder b = ThreeObjects();
  b.Table("/Root 1 0 R");
  const EditCase cases[] = {
      {"keyword other than xref", "xref\n", "xraf\n", ostrel_code::kInvalidXref},
      {"name instead of a count", "0 4\n", "0 /x\n", ostrel_code::kInvalidXref},
      {"real generation", "65535 f", "65535.0 f", ostrel_code::kInvalidXref},
      {"no keyword after an entry", "00000 n", "00000 5", ostrel_code::kInvalidXref},
      {"trailer without a dictionary", "trailer\n<<", "trailer\n[", ostrel_code::kInvalidXref},
      {"no trailer keyword", "trailer", "trailor", ostrel_code::kInvalidXref},
      {"count beyond the bytes left", "0 4\n", "0 4294967295\n", ostrel_code::kInvalidXref},
      {"object number near 2^32", "0 4\n", "4294967290 4\n", ostrel_code::kInvalidXref},
      {"count larger than the file backs", "0 4\n", "0 40\n", ostrel_code::kInvalidXref},
      {"startxref past the end", "startxref\n", "startxref\n99999", ostrel_code::kInvalidXref},
      {"negative startxref", "startxref\n", "startxref\n-", ostrel_code::kInvalidXref},
  };
  ExpectEditsGive(b.text, cases);
}

TEST(ClassicTable, SparseNumberingBeyondTheFileLengthIsRefused) {
  // One object numbered a million in a file of a few hundred bytes would
  // need a million table slots.
  PdfBuilder b = ThreeObjects();
  b.Obj(1000000, "1");
  b.Table("/Root 1 0 R");
  Opened f(b.text);
  EXPECT_EQ(ostrel_code::kInvalidXref, f.result);
  EXPECT_LE(f.doc.objects.count,
            b.text.size() * ostrel_limit::kTableSlotsPerByte + ostrel_limit::kTableSlack);
  // Sparse numbering within the bound opens: an update of a file that was
  // larger (numbers up to 1.5 per byte of the file) used to be refused.
  PdfBuilder s = ThreeObjects();
  s.Table("/Root 1 0 R");
  uint32_t high = (uint32_t)(s.text.size() * 3 / 2) + ostrel_limit::kTableSlack;
  s.Obj(high, "(high)");
  s.Table("/Root 1 0 R");
  Opened h(s.text);
  ASSERT_EQ(0, h.result);
  EXPECT_EQ("high", pdftest::Bytes(h.Get(high)->value.GetString()));

  // An empty subsection holds nothing, whatever its first number.
  PdfBuilder e = ThreeObjects();
  e.Table("/Root 1 0 R");
  Opened g(Edit(e.text, "xref\n0 4\n", "xref\n4294967290 0\n0 4\n"));
  EXPECT_EQ(0, g.result);
  EXPECT_EQ(4u, g.doc.objects.count);
}

TEST(PrevChain, ACycleEndsAfterOnePass) {
  PdfBuilder b = ThreeObjects();
  b.Table("/Root 1 0 R /Zzzz 0000000000 ");
  b.Obj(4, "(four)");
  int64_t second = b.Table("/Root 1 0 R");
  // The oldest section points back at the newest.
  char prev[32];
  std::snprintf(prev, sizeof prev, "/Prev %010lld", (long long)second);
  Opened f(Edit(b.text, "/Zzzz 0000000000", prev));
  ASSERT_EQ(0, f.result);
  EXPECT_EQ("four", pdftest::Bytes(f.Get(4)->value.GetString()));
  EXPECT_NE(nullptr, f.Get(3));
}

TEST(PrevChain, APrevIntoNothingFailsTheRead) {
  PdfBuilder b = ThreeObjects();
  b.Table("/Root 1 0 R");
  b.Obj(4, "(four)");
  b.Table("/Root 1 0 R");
  std::string text = b.text;
  size_t p = text.rfind("/Prev ");
  text.replace(p, 6, "/Prev 9999");  // /Prev 9999<offset>: far past the end
  Opened f(text);
  EXPECT_EQ(ostrel_code::kInvalidXref, f.result);
}

TEST(Trailer, ValuesComeFromTheRightSections) {
  PdfBuilder b = ThreeObjects();
  b.Obj(4, "<< /Producer (x) >>");
  b.Table("/Root 1 0 R /ID [<0102><0304>] /Encrypt 9 0 R");
  b.Obj(5, "(five)");
  b.Table("/Root 3 0 R /Info 4 0 R /ID [(a)(b)] /Encrypt 8 0 R");
  Opened f(b.text);
  // There is no encryption dictionary to read, but the walk is complete.
  EXPECT_EQ(ostrel_code::kWrongEncryptDictionary, f.result);
  const Trailer& t = f.parser.trailer;
  EXPECT_EQ(3u, t.rootRef.number);  // newest
  EXPECT_EQ(4u, t.infoRef.number);
  EXPECT_EQ(9u, t.encryptRef.number);  // oldest that has it
  EXPECT_EQ("\x01\x02", pdftest::Bytes(&t.id0));
  EXPECT_EQ("\x03\x04", pdftest::Bytes(&t.id1));
  EXPECT_EQ(5u, t.size);
  EXPECT_EQ(0, t.prev);

  Trailer fresh;
  EXPECT_EQ(0u, fresh.size);
  EXPECT_EQ(0u, fresh.rootRef.number);
  EXPECT_EQ(0u, fresh.id0.length);
}

TEST(Trailer, MergedTrailerKeepsTheNewestValueResolved) {
  PdfBuilder b = ThreeObjects();
  b.Table("/Root 1 0 R /Custom (old) /Old 1");
  b.Table("/Root 3 0 R /Custom (new)");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  DPDFVariant* root = f.doc.trailer->Get("Root");
  ASSERT_NE(nullptr, root);
  ASSERT_EQ(vtReference, root->type);
  EXPECT_EQ(f.doc.objects[3], root->objectValue);
  EXPECT_EQ(f.doc.objects[3], f.doc.root);
  EXPECT_EQ("new", pdftest::Bytes(f.doc.trailer->Get("Custom")->GetString()));
  EXPECT_NE(nullptr, f.doc.trailer->Get("Old"));
}

// ---- Cross-reference streams ----

// The stream data of a cross-reference stream with the given rows.
std::string Rows(std::initializer_list<std::string> rows) {
  std::string s;
  for (const std::string& r : rows) s += r;
  return s;
}
std::string Row121(int type, int f2, int f3) {
  return std::string(1, (char)type) + PdfBuilder::BigEndian(f2, 2) + std::string(1, (char)f3);
}

TEST(XrefStream, IndexPairsDefineObjectsInOrder) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Obj(10, "(ten)").Obj(11, "(eleven)");
  int64_t at = (int64_t)b.text.size();
  std::string data =
      Rows({Row121(0, 0, 255), Row121(1, (int)b.Offset(1), 0), Row121(1, (int)b.Offset(2), 0),
            Row121(1, (int)b.Offset(10), 0), Row121(1, (int)b.Offset(11), 0)});
  b.Stream(12, "/Type /XRef /Size 13 /Root 1 0 R /W [1 2 1] /Index [0 3 10 2]", data);
  b.Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(12u, f.doc.objects.count);
  for (uint32_t n : {1u, 2u, 10u, 11u}) EXPECT_EQ(b.Offset(n), f.doc.objects[n]->location) << n;
  for (uint32_t n = 3; n < 10; ++n) EXPECT_EQ(nullptr, f.doc.objects[n]->doc) << n;
  EXPECT_EQ("eleven", pdftest::Bytes(f.Get(11)->value.GetString()));
  // The stream's dictionary joined the merged trailer.
  EXPECT_NE(nullptr, f.doc.trailer->Get("W"));
}

TEST(XrefStream, MalformedDictionariesAndDataAreRejected) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>");
  int64_t at = (int64_t)b.text.size();
  std::string data = Rows({Row121(0, 0, 255), Row121(1, (int)b.Offset(1), 0)});
  b.Stream(2, "/Type /XRef /Size 2 /Root 1 0 R /W [1 2 1] /Index [0 2]", data);
  b.Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  ASSERT_EQ(0, Opened(b.text).result);
  const EditCase cases[] = {
      {"size 0 without index", "/Size 2 /Root 1 0 R /W [1 2 1] /Index [0 2]",
       "/Size 0 /Root 1 0 R /W [1 2 1]          ", ostrel_code::kInvalidXref},
      {"index of names", "/Index [0 2]", "/Index [/a 2]", ostrel_code::kInvalidXref},
      {"widths of reals", "/W [1 2 1]", "/W [1 2.0 1]", ostrel_code::kInvalidXref},
      {"no widths", "/W [1 2 1]", "/W [1 2]  ", ostrel_code::kInvalidXref},
      {"a width beyond 64 bits", "/W [1 2 1]", "/W [1 9 1]", ostrel_code::kInvalidXref},
      {"numbers near 2^32", "/Index [0 2]", "/Index [4294967290 2]", ostrel_code::kInvalidXref},
      {"not a stream", "stream\n", "strean\n", ostrel_code::kInvalidXref},
      {"unknown filter", "/Type /XRef", "/Filter /Foo /Type /XRef", ostrel_code::kInvalidXref},
      // Data shorter than its entries keeps the entries it holds (it used
      // to fail the section); a wrong /Length ends at "endstream".
      {"more entries than data", "/Index [0 2]", "/Index [0 3]", 0},
      {"a count of 2^32-1", "/Index [0 2]", "/Index [0 4294967295]", 0},
      {"length past the end", "/Length 8", "/Length 8000000", 0},
      {"length too short", "/Length 8", "/Length 3", 0},
      // A null entry is an absent one.
      {"prev null", "/Type /XRef", "/Prev null /Type /XRef", 0},
      {"index null", "/Index [0 2]", "/Index null  ", 0},
      {"widths null", "/W [1 2 1]", "/W null   ", ostrel_code::kInvalidXref},
      {"size null without index", "/Size 2 /Root 1 0 R /W [1 2 1] /Index [0 2]",
       "/Size null /Root 1 0 R /W [1 2 1]      ", ostrel_code::kInvalidXref},
  };
  ExpectEditsGive(b.text, cases);
}

TEST(XrefStream, NewerCompressedEntryIsKeptOverAnOlderOffset) {
  PdfBuilder b = ThreeObjects();
  b.Obj(4, "(in the file)");
  b.Table("/Root 1 0 R");
  // The update moves object 4 into an object stream (index 0).
  b.ObjStm(5, {{4, "(in the object stream)"}});
  b.XrefStream(6, "/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  DPDFObject* four = f.doc.objects[4];
  EXPECT_EQ(1, four->inObjStream);
  EXPECT_EQ(5, four->location & 0xFFFFFFFF);
  EXPECT_EQ(0, four->location >> 32);
  EXPECT_EQ("in the object stream", pdftest::Bytes(f.Get(4)->value.GetString()));
}

TEST(XrefStream, FreeEntriesLeaveTheOlderDefinition) {
  PdfBuilder b = ThreeObjects();
  b.Obj(4, "(four)");
  b.Table("/Root 1 0 R");
  b.Free(4);
  b.XrefStream(5, "/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ("four", pdftest::Bytes(f.Get(4)->value.GetString()));
}

TEST(XrefStream, EntriesWiderThanThirtyTwoBitsKeepTheirOffset) {
  PdfBuilder b = ThreeObjects();
  b.XrefStream(4, "/Root 1 0 R", 8, 2);
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(b.Offset(3), f.doc.objects[3]->location);
  ASSERT_NE(nullptr, f.Get(3));
}

TEST(XrefStream, PredictedFlateDataIsDecoded) {
  // /W [1 2 1] rows under PNG Up, deflated with stored blocks: the reader
  // must run the filter chain before reading the entries.
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>");
  int64_t at = (int64_t)b.text.size();
  std::string rows[] = {Row121(0, 0, 255), Row121(1, (int)b.Offset(1), 0)};
  std::string png, prev(4, '\0');
  for (const std::string& r : rows) {
    png += '\x02';
    for (int i = 0; i < 4; ++i) png += (char)(r[i] - prev[i]);
    prev = r;
  }
  // zlib header, one stored block, Adler-32.
  std::string z = "\x78\x01";
  z += '\x01';
  z += (char)(png.size() & 0xFF);
  z += (char)(png.size() >> 8);
  z += (char)(~png.size() & 0xFF);
  z += (char)((~png.size() >> 8) & 0xFF);
  z += png;
  uint32_t s1 = 1, s2 = 0;
  for (unsigned char c : png) s1 = (s1 + c) % 65521, s2 = (s2 + s1) % 65521;
  z += PdfBuilder::BigEndian(((uint64_t)s2 << 16) | s1, 4);
  b.Stream(2,
           "/Type /XRef /Size 2 /Root 1 0 R /W [1 2 1] /Filter /FlateDecode "
           "/DecodeParms << /Predictor 12 /Columns 4 >>",
           z);
  b.Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(b.Offset(1), f.doc.objects[1]->location);
}

// Objects 1-3 in a classic table, object 4 in object stream 5 behind
// /XRefStm (pdftest::Hybrid).
std::string Hybrid(const std::string& stm, const std::string& trailerExtra = "") {
  return pdftest::Hybrid(ThreeObjects(), stm, trailerExtra);
}

TEST(HybridFile, TheStreamsOwnSizeAndIndexPlaceTheCompressedObjects) {
  struct Case {
    const char* name;
    std::string stm;
  };
  const Case cases[] = {
      // Its /Size is smaller than the trailer's and it has no /Index: it
      // used to be read with the trailer's /Size, failed for want of data,
      // and the failure was ignored, losing every compressed object.
      {"own size, no index", "/Size 7"},
      {"index", "/Size 7 /Index [0 7]"},
      {"index, size as the trailer", "/Size 9 /Index [0 7]"},
      // More entries than data: those there are are kept.
      {"size larger than the data", "/Size 12"},
      {"null size: the trailer's, cut to the data", "/Size null"},
      {"no size: the trailer's, cut to the data", ""},
      {"null prev and index", "/Size 7 /Prev null /Index null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened f(Hybrid(c.stm));
    ASSERT_EQ(0, f.result) << std::hex << f.result;
    DPDFObject* four = f.Get(4);
    ASSERT_NE(nullptr, four);
    EXPECT_EQ("compressed four", pdftest::Bytes(four->value.GetString()));
    EXPECT_NE(nullptr, f.Get(3));
    EXPECT_EQ(1, f.doc.GetPagesCount());
    EXPECT_NE(nullptr, f.doc.trailer->Get("XRefStm"));  // the merged trailer keeps its copy
  }
}

TEST(HybridFile, AFailingXRefStmFailsTheRead) {
  const std::string good = Hybrid("/Size 7");
  size_t at = good.find("/XRefStm ") + 9;
  std::string offset = good.substr(at, good.find(' ', at) - at);
  int64_t stm = std::stoll(offset);
  int64_t table = (int64_t)good.find("xref\n0 4");
  // The classic view would lack object 4: the failure is the read's (it
  // used to be dropped, and the rewrite of such a file lost the object).
  const EditCase cases[] = {
      {"offset inside the stream", "/XRefStm " + offset, "/XRefStm " + std::to_string(stm + 1),
       ostrel_code::kInvalidXref},
      {"offset past the end", "/XRefStm " + offset, "/XRefStm 99999999", ostrel_code::kInvalidXref},
      {"offset of the table itself", "/XRefStm " + offset, "/XRefStm " + std::to_string(table),
       ostrel_code::kInvalidXref},
      {"widths broken", "/W [1 4 2]", "/W [1 9 2]", ostrel_code::kInvalidXref},
      {"size 0 without index", "/Size 7", "/Size 0", ostrel_code::kInvalidXref},
  };
  ExpectEditsGive(good, cases);
  // What is no offset names no stream, as if absent.
  const EditCase absent[] = {
      {"null", "/XRefStm " + offset, "/XRefStm null", 0},
      {"a name", "/XRefStm " + offset, "/XRefStm /No", 0},
  };
  ExpectEditsGive(good, absent);
}

// A trailer entry whose value is null is an absent entry: the older
// section's value stands, and nothing is taken from the null.
TEST(Trailer, NullEntriesAreAbsentEntries) {
  struct Case {
    const char* name;
    std::string entries;  // of the newest trailer
    DPDFVariant_Type info = vtReference;
  };
  const Case cases[] = {
      {"root null", "/Root null"},
      {"info and id null", "/Root 1 0 R /Info null /ID null"},
      {"encrypt null", "/Root 1 0 R /Encrypt null"},
      {"xrefstm null", "/Root 1 0 R /XRefStm null"},
      {"everything null", "/Root null /Info null /Encrypt null /ID null /XRefStm null"},
      // A reference to no object reads as null (it used to stay a
      // temporary reference); being the newest value, it stands.
      {"info beyond the table", "/Root 1 0 R /Info 99 0 R", vtNull},
      {"info 0", "/Root 1 0 R /Info 0 0 R", vtNull},
  };
  for (const Case& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stream ? " (cross-reference stream)" : ""));
      PdfBuilder b = ThreeObjects();
      b.Obj(4, "<< /Title (info) >>");
      b.Table("/Root 1 0 R /Info 4 0 R");
      b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>");
      if (stream) {
        b.XrefStream(5, c.entries);
      } else {
        b.Table(c.entries);
      }
      Opened f(b.text);
      ASSERT_EQ(0, f.result) << std::hex << f.result;
      EXPECT_EQ(nullptr, f.parser.encrypt);
      ASSERT_NE(nullptr, f.doc.root);
      EXPECT_EQ(1u, f.doc.root->number);
      EXPECT_EQ(1, f.doc.GetPagesCount());
      DPDFVariant* root = f.doc.trailer->Get("Root");
      ASSERT_NE(nullptr, root);
      EXPECT_EQ(vtReference, root->type);  // the older value fills the null
      DPDFVariant* info = f.doc.trailer->Get("Info");
      ASSERT_NE(nullptr, info);
      EXPECT_EQ(c.info, info->type);
    }
  }
}

TEST(ParseXRef15Chunk, RefusesNullArguments) {
  DocParser p;
  DPDFDictionary d(nullptr);
  EXPECT_EQ(ostrel_code::kBadArgument, p.ParseXRef15Chunk(nullptr, nullptr));
  EXPECT_EQ(ostrel_code::kBadArgument, p.ParseXRef15Chunk(&d, nullptr));
  EXPECT_EQ(ostrel_code::kBadArgument, p.ParseHybridDoc(nullptr));
}

}  // namespace
