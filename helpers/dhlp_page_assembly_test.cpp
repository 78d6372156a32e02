// DHlpPageAssembly on documents the tests assemble: what is shared is
// copied once, a page chosen twice is copied twice, the source is left as
// it was, and allocation failures end cleanly.
#include "helpers/dhlp_page_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"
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

// Three pages (3, 4, 5), each with one link annotation (13, 14, 15) whose
// destination is given; names as `names` (the catalog's /Names /Dests tree,
// through one intermediate node, or with `asDictionary` the catalog /Dests).
std::string NamedSource(const std::string& names, bool asDictionary, const std::string links[3]) {
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R " +
               std::string(asDictionary ? "/Dests 30 0 R" : "/Names <</Dests 30 0 R>>") + ">>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 10 10]>>");
  for (uint32_t n = 3; n <= 5; ++n) {
    b.Obj(n, "<</Type /Page /Parent 2 0 R /Annots [" + std::to_string(n + 10) + " 0 R]>>");
    b.Obj(n + 10, "<</Type /Annot /Subtype /Link /Rect [0 0 1 1] " + links[n - 3] + ">>");
  }
  b.Obj(20, "[3 0 R /FitH 10]");
  if (asDictionary) {
    b.Obj(30, "<<" + names + ">>");
  } else {
    b.Obj(30, "<</Kids [31 0 R]>>");
    b.Obj(31, "<</Names [" + names + "] /Limits [(a) (z)]>>");
  }
  b.Table("/Root 1 0 R");
  return b.text;
}

// The page object a destination (an explicit one, or a dictionary with D)
// leads to; null for none or a null page.
DPDFObject* PageOf(DPDFVariant* dest) {
  DResult r = 0;
  DPDFVariant* d = dest ? GetOneOfVariants(dest, r, kMaskArray | kMaskDictionary) : nullptr;
  if (d && d->type == vtDictionary) d = GetOneOfVariants(d->dictValue->Get("D"), r, kMaskArray);
  DPDFVariant* page = d && d->type == vtArray ? d->arrayValue->Get(0) : nullptr;
  DPDFObject* o = page ? page->GetObjectA(1, r) : nullptr;
  return o && o->value.type != vtNull ? o : nullptr;
}

DPDFDictionary* ResolveDict(DPDFVariant* v) {
  DResult r = 0;
  DPDFVariant* d = v ? GetOneOfVariants(v, r, kMaskDictionary) : nullptr;
  return d ? d->dictValue : nullptr;
}

DPDFDictionary* LinkOf(DPDFObject* page) {
  DResult r = 0;
  DPDFVariant* annots = page->GetDict()->Get("Annots");
  DPDFVariant* a = annots ? GetOneOfVariants(annots, r, kMaskArray) : nullptr;
  DPDFVariant* link = a && a->arrayValue->GetCount() ? a->arrayValue->Get(0) : nullptr;
  DPDFObject* o = link ? link->GetObjectA(1, r) : nullptr;
  return o ? o->GetDict() : nullptr;
}

std::string Text(DPDFVariant* v) {
  return v && v->stringValue
             ? std::string((const char*)v->stringValue->data, v->stringValue->length)
             : std::string();
}

TEST(PageAssembly, NamedDestinationsOfTheFirstSourceCarriedLaterOnesMadeExplicit) {
  // The first source: pages 1 and 2 kept, page 3 left behind.
  const std::string firstLinks[3] = {"/Dest (kept)", "/Dest (gone)", "/Dest (kept)"};
  const std::string firstNames =
      "(kept) [3 0 R /Fit] (dict) <</D [4 0 R /XYZ 0 0 0]>> (gone) [5 0 R /Fit] "
      "(indirect) 20 0 R";
  // Later sources have a name `kept` of their own, on their third page;
  // pages 1 and 3 of the second are taken, page 1 of the third.
  const std::string laterLinks[3] = {"/A <</S /GoTo /D (kept)>>", "", "/Dest (gone)"};
  const std::string thirdLinks[3] = {"/Dest (missing)", "", ""};
  const std::string laterNames = "(kept) [5 0 R /Fit] (gone) [4 0 R /Fit]";
  DHlpPageAssembly a;
  const uint32_t firstPages[] = {0, 1};
  const uint32_t laterPages[] = {0, 2};
  {
    pdftest::Opened first(NamedSource(firstNames, false, firstLinks));
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(a.AppendPages(first.doc, firstPages, 2, DHlpPageAssembly::apDocumentEntries), 0);
    pdftest::Opened later(NamedSource(laterNames, false, laterLinks));
    ASSERT_EQ(later.result, 0);
    ASSERT_EQ(a.AppendPages(later.doc, laterPages, 2, 0), 0);
    pdftest::Opened third(NamedSource(laterNames, false, thirdLinks));
    ASSERT_EQ(third.result, 0);
    ASSERT_EQ(a.AppendPages(third.doc, laterPages, 1, 0), 0);
  }
  ASSERT_EQ(a.doc.GetPagesCount(), 5);
  DPDFObject* page[5];
  for (uint32_t i = 0; i < 5; ++i) ASSERT_NE(page[i] = a.doc.GetPage(i), nullptr);

  // The carried tree: one leaf, keys in byte order, what led to page 3 gone.
  DPDFDictionary* names = ResolveDict(a.doc.root->GetDict()->Get("Names"));
  ASSERT_NE(names, nullptr);
  DPDFDictionary* tree = ResolveDict(names->Get("Dests"));
  ASSERT_NE(tree, nullptr);
  DPDFArray* leaf = tree->Get("Names") ? tree->Get("Names")->GetArray() : nullptr;
  ASSERT_NE(leaf, nullptr);
  const struct {
    const char* name;
    int page;
  } carried[] = {{"dict", 1}, {"indirect", 0}, {"kept", 0}};
  ASSERT_EQ(leaf->GetCount(), 2 * (sizeof carried / sizeof *carried));
  for (uint32_t i = 0; i < sizeof carried / sizeof *carried; ++i) {
    SCOPED_TRACE(carried[i].name);
    EXPECT_EQ(Text(leaf->Get(2 * i)), carried[i].name);
    EXPECT_EQ(PageOf(leaf->Get(2 * i + 1)), page[carried[i].page]);
  }

  // Links: the first source's keep their names; the later source's lead
  // to its own pages, never to the first source's name `kept`.
  const struct {
    const char* what;
    int page;
    const char* name;  // the name kept, or null for an explicit destination
    int leadsTo;       // the page the destination leads to; -1: nowhere
  } links[] = {
      {"first source, a name carried", 0, "kept", -1},
      {"first source, a name not carried", 1, "gone", -1},
      {"later source, GoTo by a name of its own", 2, nullptr, 3},
      {"later source, a name of a page left out", 3, nullptr, -1},
      {"later source, a name it does not have", 4, nullptr, -1},
  };
  for (const auto& c : links) {
    SCOPED_TRACE(c.what);
    DPDFDictionary* link = LinkOf(page[c.page]);
    ASSERT_NE(link, nullptr);
    DPDFVariant* dest = link->Get("Dest");
    if (!dest) {
      DPDFDictionary* action = ResolveDict(link->Get("A"));
      ASSERT_NE(action, nullptr);
      dest = action->Get("D");
    }
    ASSERT_NE(dest, nullptr);
    if (c.name) {
      EXPECT_EQ(Text(dest), c.name);
      continue;
    }
    DResult r = 0;
    ASSERT_NE(GetOneOfVariants(dest, r, kMaskArray), nullptr);
    EXPECT_EQ(PageOf(dest), c.leadsTo < 0 ? nullptr : page[c.leadsTo]);
  }
}

TEST(PageAssembly, CatalogDestsCarriedAsADictionary) {
  const std::string links[3] = {"/Dest /Kept", "/Dest /Kept", "/Dest /Kept"};
  pdftest::Opened src(NamedSource("/Kept [4 0 R /Fit] /Gone [5 0 R /Fit]", true, links));
  ASSERT_EQ(src.result, 0);
  DHlpPageAssembly a;
  const uint32_t pages[] = {0, 1};
  ASSERT_EQ(a.AppendPages(src.doc, pages, 2, DHlpPageAssembly::apDocumentEntries), 0);
  DPDFDictionary* dests = ResolveDict(a.doc.root->GetDict()->Get("Dests"));
  ASSERT_NE(dests, nullptr);
  EXPECT_EQ(dests->GetCount(), 1u);
  EXPECT_EQ(PageOf(dests->Get("Kept")), a.doc.GetPage(1));
  EXPECT_EQ(a.doc.root->GetDict()->Get("Names"), nullptr);
}

TEST(PageAssembly, WidgetsWithoutPageOnPagesLeftBehindLeaveTheForm) {
  // Page 3 is kept, page 4 left behind. Widgets lie where the pages' Annots
  // say; only 14 names its page.
  pdftest::PdfBuilder b;
  b.Obj(1,
        "<</Type /Catalog /Pages 2 0 R /AcroForm <</Fields [10 0 R 11 0 R 12 0 R 14 0 R "
        "15 0 R]>>>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 10 10]>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R /Annots [10 0 R 16 0 R 15 0 R]>>");
  b.Obj(4, "<</Type /Page /Parent 2 0 R /Annots [11 0 R 17 0 R 14 0 R 15 0 R]>>");
  const char* widget = "/Type /Annot /Subtype /Widget /Rect [0 0 1 1]";
  b.Obj(10, std::string("<<") + widget + " /FT /Tx /T (on the kept page)>>");
  b.Obj(11, std::string("<<") + widget + " /FT /Tx /T (on the page left behind)>>");
  b.Obj(12, "<</FT /Tx /T (one widget on each) /Kids [16 0 R 17 0 R]>>");
  b.Obj(16, std::string("<<") + widget + " /Parent 12 0 R>>");
  b.Obj(17, std::string("<<") + widget + " /Parent 12 0 R>>");
  b.Obj(14, std::string("<<") + widget + " /FT /Tx /T (naming the page left behind) /P 4 0 R>>");
  b.Obj(15, std::string("<<") + widget + " /FT /Tx /T (listed on both)>>");
  b.Table("/Root 1 0 R");
  pdftest::Opened src(b.text);
  ASSERT_EQ(src.result, 0);
  DHlpPageAssembly a;
  const uint32_t pages[] = {0};
  ASSERT_EQ(a.AppendPages(src.doc, pages, 1, 0), 0);
  DPDFDictionary* form = ResolveDict(a.doc.root->GetDict()->Get("AcroForm"));
  ASSERT_NE(form, nullptr);
  DPDFArray* fields = form->Get("Fields")->GetArray();
  ASSERT_NE(fields, nullptr);
  std::vector<std::string> kept;
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFDictionary* f = ResolveDict(fields->Get(i));
    ASSERT_NE(f, nullptr);
    kept.push_back(Text(f->Get("T")));
    if (kept.back() == "one widget on each") {
      EXPECT_EQ(f->Get("Kids")->GetArray()->GetCount(), 1u);  // the one left behind is gone
    }
  }
  EXPECT_EQ(kept,
            (std::vector<std::string>{"on the kept page", "one widget on each", "listed on both"}));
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

  // Names carried from a first source, made explicit for a later one.
  const std::string links[3] = {"/Dest (a)", "/A <</S /GoTo /D (b)>>", "/Dest (c)"};
  pdftest::Opened named(NamedSource("(a) [3 0 R /Fit] (b) 20 0 R (c) [5 0 R /Fit]", false, links));
  ASSERT_EQ(named.result, 0);
  named.doc.ResolveAllRawObjects();
  auto appendNamed = [&]() -> codec_test::Outcome {
    DHlpPageAssembly a;
    DResult r = a.AppendPages(named.doc, pages, 2, DHlpPageAssembly::apDocumentEntries);
    if (r >= 0) r = a.AppendPages(named.doc, pages, 2, 0);
    // Read without allocating, as above: names carried, later links explicit.
    std::string text = std::to_string(a.GetPagesCount());
    DPDFDictionary* catalog = a.doc.root ? a.doc.root->GetDict() : nullptr;
    DPDFDictionary* names = catalog ? ResolveDict(catalog->Get("Names")) : nullptr;
    DPDFDictionary* tree = names ? ResolveDict(names->Get("Dests")) : nullptr;
    DPDFVariant* leaf = tree ? tree->Get("Names") : nullptr;
    if (leaf && leaf->GetArray()) text += " names " + std::to_string(leaf->GetArray()->GetCount());
    DPDFObject* node = catalog ? catalog->Get("Pages")->objectValue : nullptr;
    DPDFVariant* kids = node ? node->GetDict()->Get("Kids") : nullptr;
    for (uint32_t i = 2; kids && kids->GetArray() && i < kids->GetArray()->GetCount(); ++i) {
      DPDFDictionary* link = LinkOf(kids->GetArray()->Get(i)->objectValue);
      DPDFDictionary* action = link ? ResolveDict(link->Get("A")) : nullptr;
      DPDFVariant* dest = link ? link->Get("Dest") : nullptr;
      if (!dest && action) dest = action->Get("D");
      DResult status = 0;
      text += dest && GetOneOfVariants(dest, status, kMaskArray) ? " explicit" : " named";
    }
    return {r, codec_test::ToBytes(text)};
  };
  codec_test::ExpectCleanAllocationFailures(appendNamed,
                                            codec_test::ToBytes("4 names 4 explicit explicit"));
  for (DPDFObject* o : named.doc.objects) {
    if (o) {
      EXPECT_EQ(o->mark, clNone);
    }
  }
}

}  // namespace
