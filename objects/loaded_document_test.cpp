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
