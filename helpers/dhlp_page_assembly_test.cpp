// DHlpPageAssembly on documents the tests assemble: what is shared is
// copied once, a page chosen twice is copied twice, the source is left as
// it was, and allocation failures end cleanly.
#include "helpers/dhlp_page_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "platform/codec/test_codec_util.h"
#include "reader/test_pdf_builder.h"
#include "streams/dpdf_stream.h"

namespace {

using namespace ostrel_code;

// Pages 3 and 4 share font 8 through the inherited Resources 5; page 4 has
// its own Rotate.
std::string Source() {
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2,
        "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 5 0 R /MediaBox [0 0 10 20] "
        "/Rotate 180>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R>>");
  b.Obj(4, "<</Type /Page /Parent 2 0 R /Rotate 90>>");
  b.Obj(5, "<</Font <</F1 8 0 R>>>>");
  b.Obj(8, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  b.Table("/Root 1 0 R");
  return b.text;
}

// Null when any step is missing.
DPDFObject* FontOf(DPDFObject* page) {
  DResult r = 0;
  DPDFVariant* res = page && page->GetDict() ? page->GetDict()->Get("Resources") : nullptr;
  DPDFObject* o = res ? res->GetObjectA(1, r) : nullptr;
  DPDFVariant* font = o && o->GetDict() ? o->GetDict()->Get("Font") : nullptr;
  DPDFVariant* f1 = font && font->GetDict() ? font->GetDict()->Get("F1") : nullptr;
  return f1 ? f1->GetObjectA(1, r) : nullptr;
}

TEST(PageAssembly, SharedObjectsOnceAndRepeatedPagesTwice) {
  pdftest::Opened src(Source());
  ASSERT_EQ(src.result, 0);
  DHlpPageAssembly a;
  const uint32_t pages[] = {1, 0, 0};
  ASSERT_EQ(a.AppendPages(src.doc, pages, 3, 0), 0);
  ASSERT_EQ(a.GetPagesCount(), 3u);
  ASSERT_EQ(a.doc.GetPagesCount(), 3);
  DPDFObject* p0 = a.doc.GetPage(0);
  DPDFObject* p1 = a.doc.GetPage(1);
  DPDFObject* p2 = a.doc.GetPage(2);
  EXPECT_NE(p1, p2);                                       // chosen twice: two pages
  EXPECT_EQ(FontOf(p0), FontOf(p1));                       // one selection: the font once
  EXPECT_NE(FontOf(p1), FontOf(p2));                       // the repeat is a selection of its own
  EXPECT_EQ(p0->GetDict()->Get("Rotate")->intValue, 90);   // its own
  EXPECT_EQ(p1->GetDict()->Get("Rotate")->intValue, 180);  // inherited, made explicit
  EXPECT_NE(p1->GetDict()->Get("MediaBox"), nullptr);
  DResult r = 0;
  EXPECT_EQ(p1->GetDict()->Get("Parent")->GetObjectA(0, r),
            a.doc.root->GetDict()->Get("Pages")->objectValue);
  for (DPDFObject* o : src.doc.objects) {
    if (!o) continue;
    EXPECT_EQ(o->mark, clNone);
    EXPECT_EQ(o->copy, nullptr);
  }
  const uint32_t beyond[] = {2};
  EXPECT_EQ(a.AppendPages(src.doc, beyond, 1, 0), kBadArgument);
  EXPECT_EQ(a.AppendPages(src.doc, nullptr, 1, 0), kBadArgument);
  EXPECT_EQ(a.GetPagesCount(), 3u);
}

// Two page-tree nodes under the root, each with a direct Resources and
// MediaBox its pages inherit; page 7 has a MediaBox of its own. Each page
// has a content stream.
std::string DirectInheritance() {
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /Rotate 90>>");
  b.Obj(3,
        "<</Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 "
        "/Resources <</Font <</F1 9 0 R>>>> /MediaBox [0 0 10 20]>>");
  b.Obj(4,
        "<</Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 "
        "/Resources <</Font <</F1 9 0 R>>>> /MediaBox [0 0 30 40]>>");
  for (uint32_t n = 5; n <= 8; ++n) {
    std::string box = n == 7 ? " /MediaBox [0 0 50 60]" : "";
    b.Obj(n, "<</Type /Page /Parent " + std::string(n < 7 ? "3" : "4") + " 0 R /Contents " +
                 std::to_string(n + 10) + " 0 R" + box + ">>");
    b.Stream(n + 10, "", "page " + std::to_string(n));
  }
  b.Obj(9, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
  b.Table("/Root 1 0 R");
  return b.text;
}

// The object a page's key refers to; null for a direct value.
DPDFObject* Referred(DPDFObject* page, const char* key) {
  DPDFVariant* v = page->GetDict()->Get(key);
  return v && v->type == vtReference ? v->objectValue : nullptr;
}

TEST(PageAssembly, InheritedValuesSharedAndStreamDataOutlivesTheSource) {
  DHlpPageAssembly a;
  {
    pdftest::Opened src(DirectInheritance());
    ASSERT_EQ(src.result, 0);
    const uint32_t pages[] = {0, 1, 2, 3};
    ASSERT_EQ(a.AppendPages(src.doc, pages, 4, 0), 0);
  }  // the source is gone: the copies must not need it
  ASSERT_EQ(a.doc.GetPagesCount(), 4);
  DPDFObject* p[4];
  for (uint32_t i = 0; i < 4; ++i) ASSERT_NE(p[i] = a.doc.GetPage(i), nullptr);
  const struct {
    const char* key;
    int first, second;  // pages that must refer to one object
    int other;          // a page that must refer to another one (-1: none)
  } shared[] = {
      {"Resources", 0, 1, 2},  // one node's pages share; the other node's have their own
      {"Resources", 2, 3, 0},
      {"MediaBox", 0, 1, 3},
  };
  for (const auto& c : shared) {
    SCOPED_TRACE(std::string(c.key) + " of page " + std::to_string(c.first));
    DPDFObject* o = Referred(p[c.first], c.key);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o, Referred(p[c.second], c.key));
    EXPECT_NE(o, Referred(p[c.other], c.key));
  }
  EXPECT_EQ(Referred(p[3], "MediaBox")->GetDict(), nullptr);
  ASSERT_NE(Referred(p[3], "MediaBox")->value.GetArray(), nullptr);
  EXPECT_EQ(Referred(p[3], "MediaBox")->value.GetArray()->Get(2)->intValue, 30);
  // Its own value stays on the page, as it was.
  ASSERT_NE(p[2]->GetDict()->Get("MediaBox")->GetArray(), nullptr);
  EXPECT_EQ(p[2]->GetDict()->Get("MediaBox")->GetArray()->Get(2)->intValue, 50);
  // A number is written on each page.
  EXPECT_EQ(p[1]->GetDict()->Get("Rotate")->type, vtInteger);
  EXPECT_EQ(p[1]->GetDict()->Get("Rotate")->intValue, 90);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    DPDFObject* content = Referred(p[i], "Contents");
    ASSERT_NE(content, nullptr);
    ASSERT_NE(content->stream, nullptr);
    EXPECT_EQ(content->stream->storage.io, nullptr);  // spooled, no block of its own
    ASSERT_EQ(content->stream->Decode(), 0);
    DSIO* io;
    int64_t offset, length;
    DPDFDocument::pdfStorage* st;
    content->stream->GetCurIO(io, offset, length, st);
    std::string data((size_t)length, '\0');
    ASSERT_GE(io->RandomRead(offset, data.data(), (uint32_t)length), 0);
    EXPECT_EQ(data, "page " + std::to_string(i + 5));
  }
}

TEST(PageAssembly, FailedAllocationsEndCleanly) {
  pdftest::Opened src(Source());
  ASSERT_EQ(src.result, 0);
  src.doc.ResolveAllRawObjects();
  const uint32_t pages[] = {0, 1};
  auto append = [&]() -> codec_test::Outcome {
    DHlpPageAssembly a;
    DResult r = a.AppendPages(src.doc, pages, 2, DHlpPageAssembly::apDocumentEntries);
    // Read without allocating: the fault injector is still counting.
    std::string text = std::to_string(a.GetPagesCount());
    DPDFArray* kids = nullptr;
    if (a.doc.root && a.doc.root->GetDict()) {
      DPDFVariant* pagesRef = a.doc.root->GetDict()->Get("Pages");
      DPDFObject* node = pagesRef ? pagesRef->objectValue : nullptr;
      DPDFVariant* k = node && node->GetDict() ? node->GetDict()->Get("Kids") : nullptr;
      kids = k ? k->GetArray() : nullptr;
    }
    if (r >= 0 && kids && kids->GetCount() == 2) {
      DPDFObject* f = FontOf(kids->Get(0)->objectValue);
      text += f && f == FontOf(kids->Get(1)->objectValue) ? " shared" : "";
    }
    return {r, codec_test::ToBytes(text)};
  };
  codec_test::ExpectCleanAllocationFailures(append, codec_test::ToBytes("2 shared"));
  for (DPDFObject* o : src.doc.objects) {
    if (o) {
      EXPECT_EQ(o->mark, clNone);
    }
  }
}

}  // namespace
