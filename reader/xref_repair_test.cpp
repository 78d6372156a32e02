// Opening damaged files with repair on: byte edits of good files, one
// shape of damage each, read with the right pages and objects, the repair
// named in the report; without repair the same bytes are rejected.
#include "reader/xref_repair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/codec/test_codec_util.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/test_pdf_builder.h"

namespace {

using pdftest::Bytes;
using pdftest::Decoded;
using pdftest::Edit;
using pdftest::Opened;
using pdftest::PdfBuilder;
using pdftest::Rc4Handler;

// A reader with repair on over bytes in memory.
struct Repaired {
  // Members are destroyed in reverse order, so `repair` has to stay above `f`. Swapped, the parser
  // would be left pointing at a dead object while it is torn down.
  XRefRepair repair;  // outlives the reader's loads
  Opened f;
  // The false holds back the parse in the constructor of `f`. The repair pointer must be set
  // before ParseDocument runs, since finding the last section is already part of that call.
  explicit Repaired(const std::string& bytes) : f(bytes, false) {
    f.parser.repair = &repair;
    f.result = f.parser.ParseDocument(&f.io, &f.doc, 0);
  }
};

// Catalog 1, pages 2 with three pages 3-5, content 6 (after the pages, so
// that a cut can spare them), info 7; `pad` bytes of stream data in 8.
PdfBuilder Good(size_t pad = 0) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R >>")
      .Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>")
      .Obj(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 500] >>");
  // The padding goes in ahead of objects 6 and 7, so it pushes them and the table towards the end
  // of the file while objects 1-5 keep their offsets.
  if (pad) b.Stream(8, "", std::string(pad, 'x'));
  b.Stream(6, "", "0 0 m 10 10 l S").Obj(7, "<< /Title (seven) >>");
  return b;
}

// Cuts at the first match. When `at` is missing, find gives npos and the whole string comes back,
// so a caller that needs real damage has to compare the result with the original.
std::string Cut(const std::string& s, const std::string& at) { return s.substr(0, s.find(at)); }

// The text to look for when an edit replaces the final offset. It follows the last section
// written, so take it after the last Table call.
std::string Startxref(const PdfBuilder& b) { return "startxref\n" + std::to_string(b.LastXref()); }

// The third number of the box is its right edge, which equals the width because the boxes in these
// tests start at 0. The result is -1 when the key is missing, is no array, has other than four
// elements, or holds a non-integer there.
int64_t MediaBoxWidth(Opened& f, uint32_t page) {
  DPDFVariant* v = f.Key(page, "MediaBox");
  DPDFArray* a = v ? v->GetArray() : nullptr;
  return a && a->GetCount() == 4 && a->Get(2)->type == vtInteger ? a->Get(2)->intValue : -1;
}

// One damaged file and what the repaired read must yield. `kinds` is a minimum: a repair that is
// not listed does not fail the shape.
struct Shape {
  const char* name;
  std::string bytes;
  int32_t pages;
  std::vector<int32_t> kinds;  // repairs the report must hold
  uint32_t unreadable;         // objects of the table that fail to load
};

// Reads each shape twice, first without repair to prove that the damage matters, then with it. The
// ASSERTs leave this helper at the first failure, so later shapes go unchecked while the calling
// test carries on.
void ExpectShapes(const std::string& good, const std::vector<Shape>& shapes) {
  for (const Shape& c : shapes) {
    SCOPED_TRACE(c.name);
    // An edit that matched nothing would leave the good file, and the shape would then test
    // nothing.
    ASSERT_NE(good, c.bytes);
    Opened strict(c.bytes);
    // Some damage still lets the strict read succeed, so a page count other than the expected one
    // also counts as damage.
    EXPECT_TRUE(strict.result < 0 || strict.doc.GetPagesCount() != c.pages)
        << "the damage did not take effect";
    Repaired r(c.bytes);
    ASSERT_EQ(0, r.f.result) << std::hex << r.f.result;
    EXPECT_EQ(c.pages, r.f.doc.GetPagesCount());
    for (int32_t k : c.kinds) EXPECT_GE(r.repair.Count(k), 1u) << "repair kind " << k;
    // Pages 3 and 5 are the first and last of the tree; their widths show that the numbers lead to
    // the right objects, which a bare page count would not.
    if (c.pages == 3) {
      EXPECT_EQ(300, MediaBoxWidth(r.f, 3));
      EXPECT_EQ(500, MediaBoxWidth(r.f, 5));
    }
    EXPECT_EQ(c.unreadable, r.repair.CountUnreadable(r.f.parser));
  }
}

TEST(XRefRepair, EachShapeOfDamageOpensWithItsPages) {
  PdfBuilder b = Good();
  b.Table("/Root 1 0 R /Info 7 0 R");
  const std::string good = b.text;
  const int64_t xref = b.LastXref();

  // With 6000 bytes of padding the table lies thousands of bytes from offset 5, too far for the
  // search near startxref. That forces the full scan, whereas an offset wrong by 3 is mended by
  // the nearby search.
  PdfBuilder far = Good(6000);
  far.Table("/Root 1 0 R /Info 7 0 R");

  PdfBuilder upd = Good();
  upd.Table("/Root 1 0 R");
  // Redefines page 4 with width 444 in place of 400, so the width tells which definition was read.
  upd.Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 444 444] >>");
  upd.Table("/Root 1 0 R");
  // Puts a digit in front of the old offset: 700, for example, would read as 9700, far past the
  // end of this small file.
  std::string prevIntoNowhere = Edit(upd.text, "/Prev ", "/Prev 9");

  char entry[32];
  // Ten digits of offset, five of generation and the mark make 18 characters, the exact text of a
  // table entry, so the edit hits the entry of object 4.
  std::snprintf(entry, sizeof entry, "%010lld 00000 n", (long long)b.Offset(4));
  char moved[32];
  // "4 0 obj" is seven characters long, so adding 7 points just behind the object's header, where
  // no header can be read.
  std::snprintf(moved, sizeof moved, "%010lld 00000 n", (long long)b.Offset(4) + 7);

  using K = XRefRepair;
  // Distance decides the repair: 60 bytes of junk leave the section within reach of the nearby
  // search, and then the object offsets need correcting too, while 9000 bytes lead to a full scan.
  // Cutting at startxref keeps the trailer and its /Root; cutting at the table loses both, so the
  // catalog must be found as well. The literal 0000000015 relies on the builder placing object 1
  // at byte 15.
  const std::vector<Shape> shapes = {
      {"startxref a few bytes off",
       Edit(good, Startxref(b), "startxref\n" + std::to_string(xref + 3)),
       3,
       {K::rkSectionFound},
       0},
      {"startxref far off",
       Edit(far.text, Startxref(far), "startxref\n5"),
       3,
       {K::rkRebuiltByScan},
       0},
      {"junk before the header, a few bytes",
       std::string(60, 'J') + good,
       3,
       {K::rkSectionFound, K::rkOffsetCorrected},
       0},
      {"junk before the header, many bytes",
       std::string(9000, '\n') + good,
       3,
       {K::rkRebuiltByScan},
       0},
      {"no startxref", Cut(good, "startxref"), 3, {K::rkRebuiltByScan}, 0},
      {"no xref section at all",
       Cut(good, "xref\n0 "),
       3,
       {K::rkRebuiltByScan, K::rkCatalogFound},
       0},
      {"startxref past the end",
       Edit(good, Startxref(b), "startxref\n99999999"),
       3,
       {K::rkRebuiltByScan},
       0},
      {"xref keyword damaged", Edit(good, "xref\n0 ", "xrez\n0 "), 3, {K::rkRebuiltByScan}, 0},
      {"offset into the middle of an object",
       Edit(good, entry, moved),
       3,
       {K::rkOffsetCorrected},
       0},
      {"offset of the catalog into another object",
       Edit(good, "0000000015 00000 n", "0000000070 00000 n"),
       3,
       {K::rkOffsetCorrected},
       0},
  };
  ExpectShapes(good, shapes);

  // /Prev into nowhere: the scan still finds the update's object 4.
  {
    // Kept out of the list above because it checks page 4, whose width depends on the update being
    // honoured.
    SCOPED_TRACE("/Prev into nowhere");
    Opened strict(prevIntoNowhere);
    EXPECT_LT(strict.result, 0);
    Repaired r(prevIntoNowhere);
    ASSERT_EQ(0, r.f.result);
    EXPECT_EQ(3, r.f.doc.GetPagesCount());
    // 400 here would mean that the older object 4 had won.
    EXPECT_EQ(444, MediaBoxWidth(r.f, 4));
    EXPECT_EQ(1u, r.repair.Count(XRefRepair::rkRebuiltByScan));
  }
}

TEST(XRefRepair, TheReportSaysWhereAndWhichObject) {
  PdfBuilder b = Good();
  b.Table("/Root 1 0 R /Info 7 0 R");
  char entry[32], moved[32];
  std::snprintf(entry, sizeof entry, "%010lld 00000 n", (long long)b.Offset(4));
  std::snprintf(moved, sizeof moved, "%010lld 00000 n", (long long)b.Offset(4) - 9);
  // Both edits leave the offsets known to `b` valid: the entry is replaced by one of equal length,
  // and the startxref number comes after the section it points to.
  std::string bytes = Edit(
      Edit(b.text, Startxref(b), "startxref\n" + std::to_string(b.LastXref() - 2)), entry, moved);
  Repaired r(bytes);
  ASSERT_EQ(0, r.f.result);
  // Loads object 4 before the report is examined, so a correction made while loading is already in
  // it.
  EXPECT_EQ(400, MediaBoxWidth(r.f, 4));
  // An exact count, so a superfluous repair fails here; the ASSERT also guards the indexing below.
  ASSERT_EQ(2u, r.repair.entries.count);
  EXPECT_EQ(XRefRepair::rkSectionFound, r.repair.entries[0].kind);
  // The report gives the place where the section really is, not the wrong offset the file named.
  EXPECT_EQ(b.LastXref(), r.repair.entries[0].offset);
  // A section belongs to no object, so the number stays 0.
  EXPECT_EQ(0u, r.repair.entries[0].object);
  EXPECT_EQ(XRefRepair::rkOffsetCorrected, r.repair.entries[1].kind);
  EXPECT_EQ(b.Offset(4), r.repair.entries[1].offset);
  EXPECT_EQ(4u, r.repair.entries[1].object);
}

TEST(XRefRepair, ManyShiftedObjectsAreAllCorrected) {
  // Past a few searches near the offsets, one scan serves the rest.
  PdfBuilder b;
  std::string kids;
  // Objects 3 to 62, which makes 60 pages.
  for (uint32_t n = 3; n < 63; ++n) kids += std::to_string(n) + " 0 R ";
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 60 >>");
  for (uint32_t n = 3; n < 63; ++n) b.Obj(n, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
  b.Table("/Root 1 0 R");
  // The junk shifts every object by 60 bytes while the table keeps the old offsets, so not one
  // entry is right.
  Repaired r(std::string(60, 'J') + b.text);
  ASSERT_EQ(0, r.f.result);
  EXPECT_EQ(60, r.f.doc.GetPagesCount());
  // Comes before the count of corrections below, so that all objects have been tried by then.
  EXPECT_EQ(0u, r.repair.CountUnreadable(r.f.parser));
  // Catalog, page tree node and 60 pages: 62 objects, each reported once and not again on later
  // loads.
  EXPECT_EQ(62u, r.repair.Count(XRefRepair::rkOffsetCorrected));
  EXPECT_EQ(90, r.f.Int(62, "Rotate"));
}

TEST(XRefRepair, TruncatedFilesKeepWhatLiesBeforeTheCut) {
  PdfBuilder b = Good();
  b.Table("/Root 1 0 R /Info 7 0 R");
  const std::string& t = b.text;
  struct Case {
    const char* name;
    size_t at;
    int32_t pages;
    uint32_t unreadable;
  };
  // The cuts move from the end of the file towards its start. The first leaves /Root in the half
  // trailer, while the second drops the trailer altogether. A negative `pages` means that the page
  // count must fail. In the last case `unreadable` is still 0, because the cut page loads as a
  // partial value even though it no longer serves as a page.
  const Case cases[] = {
      {"inside the trailer", t.find("/Info 7"), 3, 0},
      {"inside the table", t.find("xref\n0 ") + 40, 3, 0},
      // A value cut short reads as far as it goes.
      {"inside the last object", (size_t)b.Offset(7) + 12, 3, 0},
      {"inside the content stream's data", (size_t)b.Offset(6) + 30, 3, 1},
      {"inside the last page", (size_t)b.Offset(5) + 20, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cut = t.substr(0, c.at);
    Opened strict(cut);
    EXPECT_LT(strict.result, 0);
    Repaired r(cut);
    ASSERT_EQ(0, r.f.result) << std::hex << r.f.result;
    EXPECT_EQ(1u, r.repair.Count(XRefRepair::rkRebuiltByScan));
    if (c.pages >= 0) {
      EXPECT_EQ(c.pages, r.f.doc.GetPagesCount());
    } else {
      EXPECT_LT(r.f.doc.GetPagesCount(), 0);  // a page of the tree cannot be read
    }
    EXPECT_EQ(c.unreadable, r.repair.CountUnreadable(r.f.parser));
  }
}

TEST(XRefRepair, TheLastOfDuplicateNumbersWins) {
  PdfBuilder b;
  // There is no table and no startxref, so the definitions can be found by the scan alone. Object
  // 3 appears twice, and file order decides, as it would for an object redefined by an update.
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
      .Raw("trailer\n<< /Root 1 0 R >>\n%%EOF\n");
  Repaired r(b.text);
  ASSERT_EQ(0, r.f.result);
  EXPECT_EQ(1, r.f.doc.GetPagesCount());
  EXPECT_EQ(200, MediaBoxWidth(r.f, 3));
  EXPECT_EQ(0u, r.repair.Count(XRefRepair::rkCatalogFound));  // the trailer named it
}

TEST(XRefRepair, TheNewestOfManyTrailersWins) {
  PdfBuilder b = Good();
  b.Table("/Root 1 0 R /Info 7 0 R");
  // Updates 10 to 109 add 100 trailers to the first one, each naming a different /Info.
  for (uint32_t n = 10; n < 110; ++n) {
    b.Obj(n, "<< /Title (update " + std::to_string(n) + ") >>");
    b.Table("/Root 1 0 R /Info " + std::to_string(n) + " 0 R");
  }
  // No startxref is left to read any of the sections.
  std::string text = b.text;
  // Index 8 is the final f, so the word becomes "startxrex". The length is unchanged, the tables
  // keep their own xref keyword, and the loop ends because a changed word no longer matches.
  for (size_t at; (at = text.find("startxref")) != std::string::npos;) text[at + 8] = 'x';
  Repaired r(text);
  ASSERT_EQ(0, r.f.result);
  EXPECT_EQ(1u, r.repair.Count(XRefRepair::rkRebuiltByScan));
  // 109 belongs to the last update; 7 would mean the first trailer had been taken.
  EXPECT_EQ(109u, r.f.parser.trailer.infoRef.number);
}

TEST(XRefRepair, ObjectStreamsAreIndexed) {
  // Builds a file whose page tree lives in object stream 10, with a cross-reference stream as
  // object 11.
  auto file = [](bool loseStreamEntry) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.ObjStm(10, {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
                  {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Rotate 90 >>"}});
    // Must come between ObjStm and XrefStream: the entry is marked free when the section is
    // written, while the bytes of stream 10 remain in the file.
    if (loseStreamEntry) b.Free(10);
    b.XrefStream(11, "/Root 1 0 R");
    return b;
  };
  {
    SCOPED_TRACE("the object stream's own entry is lost");
    PdfBuilder b = file(true);
    Opened strict(b.text);
    // Judged by the page count because the section itself is intact; the failure shows when the
    // pages are looked up in stream 10.
    EXPECT_LT(strict.doc.GetPagesCount(), 0);
    Repaired r(b.text);
    ASSERT_EQ(0, r.f.result);
    EXPECT_EQ(2, r.f.doc.GetPagesCount());
    EXPECT_EQ(90, r.f.Int(4, "Rotate"));
    // One correction, for stream 10, is enough: the entries of objects 2-4 name that stream and
    // become usable with it.
    EXPECT_EQ(1u, r.repair.Count(XRefRepair::rkOffsetCorrected));
  }
  {
    SCOPED_TRACE("no cross-reference stream at all");
    PdfBuilder b = file(false);
    // Object 11 carried the trailer keys as well, so /Root goes with it.
    std::string cut = Cut(b.text, "11 0 obj");
    Repaired r(cut);
    ASSERT_EQ(0, r.f.result);
    EXPECT_EQ(1u, r.repair.Count(XRefRepair::rkRebuiltByScan));
    EXPECT_EQ(2, r.f.doc.GetPagesCount());
    EXPECT_EQ(90, r.f.Int(4, "Rotate"));
    // Guards the index below, since a rebuilt table may be shorter than expected.
    ASSERT_GT(r.f.doc.objects.count, 4u);
    // The scan has to look inside the object stream: object 4 has no header of its own in the
    // file.
    EXPECT_EQ(1, r.f.doc.objects[4]->inObjStream);
    EXPECT_EQ(0u, r.repair.CountUnreadable(r.f.parser));
  }
  {
    SCOPED_TRACE("a broken cross-reference stream: its dictionary is still the trailer");
    PdfBuilder b = file(false);
    // The named filter does not fit the stream's data, so the rows cannot be decoded while the
    // dictionary with /Root stays readable. The edit lies in the last object and moves no earlier
    // one.
    std::string broken = Edit(b.text, "/Type /XRef", "/Type /XRef /Filter /FlateDecode");
    Opened strict(broken);
    EXPECT_LT(strict.result, 0);
    Repaired r(broken);
    ASSERT_EQ(0, r.f.result);
    EXPECT_EQ(2, r.f.doc.GetPagesCount());
    // Zero shows that /Root came from that dictionary and not from a search for a catalog.
    EXPECT_EQ(0u, r.repair.Count(XRefRepair::rkCatalogFound));
  }
}

TEST(XRefRepair, EncryptedFileWithABrokenTable) {
  Rc4Handler h("", "owner", 3, 16, -4);
  PdfBuilder b;
  // The numbers given to Crypt must match the objects that hold the data, because the RC4 key of a
  // string or stream depends on object number and generation. A rebuild that assigned wrong
  // numbers would yield garbage.
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .Stream(4, "", h.Crypt(4, 0, "BT ET"))
      .Obj(5, h.Dict())
      .Obj(6, "<< /Title " + Rc4Handler::Hex(h.Crypt(6, 0, "secret title")) + " >>");
  b.Table("/Root 1 0 R /Encrypt 5 0 R /Info 6 0 R" + h.IdEntry());
  // Drops one letter of the keyword. That moves the bytes after it by one, but the objects lie
  // before the table and keep their offsets.
  std::string broken = Edit(b.text, "xref\n0 ", "xre\n0 ");
  Opened strict(broken);
  EXPECT_EQ(ostrel_code::kInvalidXref, strict.result);
  Repaired r(broken);
  ASSERT_EQ(0, r.f.result) << std::hex << r.f.result;
  EXPECT_EQ(1u, r.repair.Count(XRefRepair::rkRebuiltByScan));
  // The rebuild must also recover /Encrypt and /ID from the trailer, or the two decrypted values
  // below could not come out right.
  ASSERT_NE(nullptr, r.f.parser.encrypt);
  EXPECT_EQ(1, r.f.doc.GetPagesCount());
  DPDFVariant* title = r.f.Key(6, "Title");
  EXPECT_EQ("secret title", Bytes(title ? title->GetString() : nullptr));
  EXPECT_EQ("BT ET", Decoded(r.f.Get(4)));
}

TEST(XRefRepair, GoodFilesNeedNoRepair) {
  PdfBuilder b = Good();
  b.Table("/Root 1 0 R /Info 7 0 R");
  Repaired r(b.text);
  ASSERT_EQ(0, r.f.result);
  EXPECT_EQ(3, r.f.doc.GetPagesCount());
  // Tries the objects of the table first, so the check below also covers repairs made while
  // loading.
  EXPECT_EQ(0u, r.repair.CountUnreadable(r.f.parser));
  EXPECT_FALSE(r.repair.Repaired());
}

TEST(XRefRepair, HopelessInputIsStillRejected) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Ordered by how much there is to work with: nothing, a bare header, a trailer naming an object
  // that does not exist, and an object that is no catalog.
  const Case cases[] = {
      {"empty", ""},
      {"five bytes", "%PDF-"},
      {"no object at all", "%PDF-1.4\nsome text\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"},
      {"objects but no catalog", "%PDF-1.4\n1 0 obj\n<< /Type /Pages /Kids [] >>\nendobj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repaired r(c.bytes);
    // The sign alone is checked, so the error code may differ between the cases.
    EXPECT_LT(r.f.result, 0);
  }
}

TEST(XRefRepair, StreamDataIsNotSearchedForHeaders) {
  // An embedded file whose bytes hold an object 3 of their own: with a
  // /Length that lands on "endstream" the scan passes over it.
  std::string embedded = "3 0 obj\n<< /Type /Page /MediaBox [0 0 9 9] >>\nendobj\n";
  // The embedded copy lies after the real page 3. Since the last duplicate wins, a scan that
  // looked into stream data would report width 9 in place of 300.
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>")
      .Stream(4, "/Type /EmbeddedFile", embedded)
      .Raw("trailer\n<< /Root 1 0 R >>\n");
  Repaired r(b.text);
  ASSERT_EQ(0, r.f.result);
  EXPECT_EQ(300, MediaBoxWidth(r.f, 3));
}

// Inputs of the fuzz target fuzz_reader_repair, kept when
// OSTREL_WRITE_FUZZ_SEEDS is set: a good file of each layout and the
// shapes of damage above.
TEST(RepairFuzzSeeds, WrittenOnRequest) {
  // GTEST_SKIP returns from the test, so an ordinary run writes nothing.
  if (!std::getenv("OSTREL_WRITE_FUZZ_SEEDS"))
    GTEST_SKIP() << "set OSTREL_WRITE_FUZZ_SEEDS to keep the seeds";
  auto keep = [](const std::string& name, const std::string& text) {
    codec_test::KeepSeed("fuzz_reader_repair", name + ".pdf",
                         codec_test::Bytes(text.begin(), text.end()));
  };
  // The 300 bytes of padding sit before object 6, so the truncated seed still holds one complete
  // stream.
  PdfBuilder b = Good(300);
  b.Table("/Root 1 0 R /Info 7 0 R");
  keep("classic", b.text);
  keep("startxref-off",
       Edit(b.text, Startxref(b), "startxref\n" + std::to_string(b.LastXref() + 3)));
  keep("junk-before-header", std::string(60, 'J') + b.text);
  keep("no-xref", Cut(b.text, "xref\n0 "));
  keep("truncated", b.text.substr(0, (size_t)b.Offset(6) + 30));
  // Appends to the same builder, so the seeds of the single-section file have to be kept before
  // this point. The second table brings the /Prev that the next edit needs.
  b.Obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 444 444] >>");
  b.Table("/Root 1 0 R");
  keep("prev-into-nowhere", Edit(b.text, "/Prev ", "/Prev 9"));

  PdfBuilder s;
  s.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  s.ObjStm(10, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"}});
  // Frees the entry of the object stream before the section is written, as in the object stream
  // test above.
  s.Free(10);
  s.XrefStream(11, "/Root 1 0 R");
  keep("objstm-entry-lost", s.text);
  // Cutting off object 11 removes the section with the freed entry, leaving stream 10 to be found
  // by scanning.
  keep("objstm-no-xref", Cut(s.text, "11 0 obj"));

  Rc4Handler h("", "owner", 3, 16, -4);
  PdfBuilder e;
  // An empty page tree keeps the seed small; stream 3 still gives the decryption something to work
  // on.
  e.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Stream(3, "", h.Crypt(3, 0, "BT ET"))
      .Obj(5, h.Dict());
  e.Table("/Root 1 0 R /Encrypt 5 0 R" + h.IdEntry());
  keep("rc4-broken-table", Edit(e.text, "xref\n0 ", "xre\n0 "));
}

}  // namespace
