// The object model over a document read from bytes: objects load on first
// use through the reader, and Revert goes back to what the file says.
#include <gtest/gtest.h>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"
#include "reader/test_pdf_builder.h"
#include "streams/dpdf_stream.h"

using pdftest::Opened;
using pdftest::PdfBuilder;

namespace {

std::string SmallFile() {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 7 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /Title (first) >>")
      .Obj(4, "6 0 R")
      .Obj(5, "<< /Kids [7 0 R] >>")  // a node without /Type
      .Obj(6, "<< /Answer 42 >>")
      .Obj(7, "<< /Type /Page /Parent 5 0 R /Next 4 0 R >>");
  b.Table(" /Root 1 0 R");
  return b.text;
}

}  // namespace

TEST(LoadedDocument, RevertGoesBackToTheFile) {
  Opened f(SmallFile());
  ASSERT_EQ(f.result, 0);
  DPDFObject* page = f.Get(3);
  ASSERT_NE(page, nullptr);
  DPDFVariant changed;
  changed.SetValue((int64_t)5);
  page->GetDict()->Set("Title", &changed);
  page->GetDict()->ClearValue("Type");
  EXPECT_EQ(page->Revert(), 0);
  EXPECT_EQ(page->loadState, DPDFObject::lsNotLoaded);
  ASSERT_EQ(page->PreParse(), 0);
  DPDFString* title = page->GetDict()->Get("Title")->GetString();
  EXPECT_EQ(pdftest::Bytes(title), "first");
  EXPECT_NE(page->GetDict()->Get("Type"), nullptr);
}

TEST(LoadedDocument, ReferenceChainsParseWhatTheyPass) {
  Opened f(SmallFile());
  ASSERT_EQ(f.result, 0);
  DPDFObject* hop = f.doc.objects[4];
  DPDFObject* target = f.doc.objects[6];
  ASSERT_EQ(hop->loadState, DPDFObject::lsNotLoaded);
  ASSERT_EQ(target->loadState, DPDFObject::lsNotLoaded);
  DPDFVariant ref;
  ref.SetValue(hop);
  DResult r;
  DPDFVariant* v = GetOneOfVariants(&ref, r, kMaskDictionary);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(v, &target->value);
  EXPECT_EQ(hop->loadState, DPDFObject::lsLoaded);
  EXPECT_EQ(target->loadState, DPDFObject::lsLoaded);
  EXPECT_EQ(v->dictValue->Get("Answer")->intValue, 42);
}

TEST(LoadedDocument, PagesLoadOnTheWay) {
  Opened f(SmallFile());
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.doc.GetPagesCount(), 2);  // /Count 7 is not trusted
  EXPECT_EQ(f.doc.GetPage(0), f.doc.objects[3]);
  EXPECT_EQ(f.doc.GetPage(1), f.doc.objects[7]);
  EXPECT_EQ(f.doc.GetPage(2), nullptr);
}

TEST(LoadedDocument, CloneLoadsWhatItCopies) {
  Opened f(SmallFile());
  ASSERT_EQ(f.result, 0);
  DPDFObject* page = f.doc.objects[7];
  EXPECT_EQ(f.doc.ResolveAllRawObjects(), 1);  // marking parses nothing
  // The page, the chain it refers to, but not its parent.
  page->SetMarkRecursive(clCopy, 2);
  f.doc.objects[5]->SetMark(clCandidate);
  DPDFDocument target;
  DPDFObject* c = page->Clone(&target);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(target.objects.count, 3u);  // 7, 4 and 6
  EXPECT_EQ(c->GetDict()->Get("Parent"), nullptr);
  DResult r;
  DPDFVariant* answer = GetOneOfVariants(c->GetDict()->Get("Next"), r, kMaskDictionary);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->dictValue->Get("Answer")->intValue, 42);
  for (DPDFObject* o : target.objects) delete o;
}

TEST(LoadedDocument, LoopingPageTreeInAFile) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Pages /Kids [4 0 R 2 0 R] /Count 1 >>")
      .Obj(4, "<< /Type /Page >>");
  b.Table(" /Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.doc.GetPagesCount(), ostrel_code::kInvalidObjectStructure);
  EXPECT_EQ(f.doc.GetPage(0), f.doc.objects[4]);
  EXPECT_EQ(f.doc.GetPage(1), nullptr);
}

TEST(LoadedDocument, CloneCopiesStreamData) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Stream(3, "/Kind /Test /Self 3 0 R", "stream bytes");
  b.Table(" /Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(f.result, 0);
  DPDFObject* s = f.Get(3);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->stream, nullptr);
  s->SetMark(clCopy);
  DPDFDocument target;
  DPDFObject* c = s->Clone(&target);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->stream, nullptr);
  EXPECT_NE(c->stream, s->stream);
  EXPECT_EQ(c->stream->dict, c->GetDict());  // the copy's own dictionary
  EXPECT_EQ(c->GetDict()->Get("Self")->objectValue, c);
  DSIO* io;
  int64_t offset, length;
  DPDFDocument::pdfStorage* st;
  c->stream->GetCurIO(io, offset, length, st);
  ASSERT_NE(io, nullptr);
  std::string data((size_t)length, '\0');
  ASSERT_GE(io->RandomRead(offset, data.data(), (uint32_t)length), 0);
  EXPECT_EQ(data, "stream bytes");
  for (DPDFObject* o : target.objects) delete o;
}

// References to a free object (7), to an object the table does not hold (99,
// and 0) and to an entry that leads to no object (8, offset 0) read as null
// wherever they are resolved. They used to fail with kBadArgument, failing
// the page walk, `show` of the referring object and every rewrite.
TEST(LoadedDocument, ReferencesToNoObjectReadAsNull) {
  struct Case {
    const char* name;
    std::string kids;
    int32_t pages;
  };
  const Case cases[] = {
      {"free object", "[3 0 R 7 0 R]", 1},
      {"beyond the table", "[99 0 R 3 0 R]", 1},
      {"object 0", "[0 0 R 3 0 R]", 1},
      {"entry with offset 0", "[8 0 R 3 0 R]", 1},
      {"through a chain", "[3 0 R 5 0 R]", 1},  // 5 is "7 0 R"
      {"only nulls", "[7 0 R 99 0 R]", 0},
      // Bad input of the same shape: a kid that is something else.
      {"a kid that is an integer", "[3 0 R 6 0 R]", ostrel_code::kInvalidPropertyType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Extra [7 0 R 99 0 R] >>")
        .Obj(2, "<< /Type /Pages /Kids " + c.kids + " /Count 2 >>")
        .Obj(3, "<< /Type /Page /Parent 2 0 R /Resources 7 0 R >>")
        .Obj(5, "7 0 R")
        .Obj(6, "12")
        .Obj(8, "(not reached)")
        .Free(7);
    b.Table("/Root 1 0 R /Size 10");
    char eight[16];
    std::snprintf(eight, sizeof eight, "%010lld", (long long)b.Offset(8));
    Opened f(pdftest::Edit(b.text, std::string(eight) + " 00000 n", "0000000000 00000 n"));
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(f.doc.GetPagesCount(), c.pages);
    if (c.pages > 0) {
      DPDFObject* page = f.doc.GetPage(0);
      ASSERT_NE(page, nullptr);
      DResult r = 0;  // set on failure only
      DPDFVariant* res = GetLastVariant(page->GetDict()->Get("Resources"), r);
      EXPECT_EQ(r, 0);
      ASSERT_NE(res, nullptr);
      EXPECT_EQ(res->type, vtNull);
    }
    // The referring object reads with its references as null.
    DPDFVariant* extra = f.Key(1, "Extra");
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->type, vtArray);
    DResult r = 0;
    EXPECT_EQ(GetLastVariant(extra->arrayValue->Get(0), r)->type, vtNull);
    EXPECT_EQ(extra->arrayValue->Get(1)->type, vtNull);
    // Every slot of the table loads, the free one as null.
    for (uint32_t n = 1; n < f.doc.objects.count; ++n) {
      EXPECT_EQ(f.doc.objects[n]->PreParse(), 0) << n;
    }
    EXPECT_EQ(f.Get(7)->value.type, vtNull);
    EXPECT_EQ(f.Get(8)->value.type, vtNull);
    EXPECT_EQ(f.doc.objects[7]->doc, nullptr);  // still a free slot
  }
}
