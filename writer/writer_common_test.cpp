// What both writers do alike with files read from elsewhere: references
// to no object, the version the output declares, and stream data that is
// partial.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "reader/test_pdf_builder.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"
#include "writer/test_writer_util.h"

using namespace std::string_literals;
using pdftest::Opened;
using pdftest::PdfBuilder;
using testwriter::MemOut;

namespace {

std::unique_ptr<PDFWriter> MakeWriter(int layout) {
  if (layout == 15) return std::make_unique<PDFWriter15>();
  return std::make_unique<PDFWriter14>();
}

struct Written {
  DResult result;
  std::string bytes;
};

// Writes what `in` reads as with one layout.
Written Rewrite(const std::string& in, int layout, int32_t version = 0) {
  Opened src(in);
  if (src.result < 0) return {src.result, ""};
  auto w = MakeWriter(layout);
  for (int i = 0; i < 16; ++i) w->fileID[i] = (uint8_t)i;
  if (version) w->version = version;
  MemOut out;
  DResult r = w->WriteDocument(&src.doc, &out.block);
  return {r, out.Bytes()};
}

// The written object that the catalog's /Test entry refers to, as text.
std::string TestValue(Opened& o, const char* key) {
  DPDFObject* catalog = o.doc.root;
  DPDFDictionary* d = catalog ? catalog->GetDict() : nullptr;
  DPDFVariant* v = d ? d->Get("Test") : nullptr;
  DResult r = 0;
  DPDFObject* t = v ? v->GetObjectA(1, r) : nullptr;
  DPDFDictionary* td = t ? t->GetDict() : nullptr;
  DPDFVariant* x = td ? td->Get(key) : nullptr;
  if (!x) return "<absent>";
  if (x->type == vtNull) return "null";
  if (x->type == vtArray) {
    std::string s;
    for (uint32_t i = 0; i < x->arrayValue->GetCount(); ++i) {
      DPDFVariant* e = x->arrayValue->Get(i);
      s += e->type == vtNull      ? "null "
           : e->type == vtInteger ? std::to_string(e->intValue) + " "
                                  : "? ";
    }
    return s;
  }
  if (x->type == vtReference) {
    DPDFObject* target = x->GetObjectA(1, r);
    return target && target->value.type == vtNull ? "null" : "a reference";
  }
  return "?";
}

const char* kLayouts[] = {"classic", "compressed"};

}  // namespace

// A reference to a free entry, or to a number no section gives an object,
// reads as null; the writers failed the whole write on it (0x820F0001).
TEST(BothWriters, ReferencesToNoObjectAreWrittenAsNull) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Test 3 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Obj(3,
           "<< /InArray [1 8 0 R 2 9 0 R 3] /InDict 8 0 R /Gap 9 0 R /Whole 4 0 R /Kept 5 0 R >>")
      .Obj(4, "8 0 R")
      .Obj(5, "(kept)")
      .Free(8)
      .Obj(10, "(after the gap)");
  b.Table("/Root 1 0 R /Info 8 0 R");
  struct Case {
    const char* key;
    std::string want;
  } cases[] = {
      {"InArray", "1 null 2 null 3 "},
      {"InDict", "null"},
      {"Gap", "null"},
      {"Whole", "null"},  // an object whose value was the reference
      {"Kept", "a reference"},
  };
  for (int layout : {14, 15}) {
    SCOPED_TRACE(kLayouts[layout - 14]);
    Written w = Rewrite(b.text, layout);
    ASSERT_EQ(w.result, 0);
    EXPECT_NE(w.bytes.find("/Info null"), std::string::npos);
    Opened back(w.bytes);
    ASSERT_EQ(back.result, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(TestValue(back, c.key), c.want);
    }
  }
}

// The writers declared 1.4 (1.5 with object streams) whatever the input
// said, so a 1.7 or 2.0 file came out declaring less than it uses.
TEST(BothWriters, OutputDeclaresTheInputsVersionOrHigher) {
  struct Case {
    const char* header;
    int32_t writerVersion;  // 0: the writer's default
    const char* want14;
    const char* want15;
  } cases[] = {
      {"%PDF-1.3", 0, "%PDF-1.4\n", "%PDF-1.5\n"},
      {"%PDF-1.4", 0, "%PDF-1.4\n", "%PDF-1.5\n"},
      {"%PDF-1.5", 0, "%PDF-1.5\n", "%PDF-1.5\n"},
      {"%PDF-1.7", 0, "%PDF-1.7\n", "%PDF-1.7\n"},
      {"%PDF-2.0", 0, "%PDF-2.0\n", "%PDF-2.0\n"},
      {"%PDF-1.7", 0x16, "%PDF-1.7\n", "%PDF-1.7\n"},  // never lower than asked, nor than read
      {"%PDF-1.4", 0x16, "%PDF-1.6\n", "%PDF-1.6\n"},
      {"junk before %PDF-1.6", 0, "%PDF-1.6\n", "%PDF-1.6\n"},
      {"%PDF-x.y", 0, "%PDF-1.4\n", "%PDF-1.5\n"},  // no version to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    PdfBuilder b(std::string(c.header) + "\n%\xE2\xE3\xCF\xD3\n");
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Table("/Root 1 0 R");
    for (int layout : {14, 15}) {
      Written w = Rewrite(b.text, layout, c.writerVersion);
      ASSERT_EQ(w.result, 0);
      EXPECT_EQ(w.bytes.substr(0, 9), layout == 14 ? c.want14 : c.want15) << layout;
    }
  }
  // A later version in the catalog stays there; a document made in memory
  // has the writers' own.
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Version /1.7 >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Table("/Root 1 0 R");
  Written w = Rewrite(b.text, 15);
  ASSERT_EQ(w.result, 0);
  Opened back(w.bytes);
  DocParser& p = back.parser;
  uint32_t minor = 0;
  ASSERT_EQ(p.RetriveSpecVersion(minor), 0);
  EXPECT_EQ(minor, 7u);
  testwriter::SmallDoc mem;
  MemOut out;
  PDFWriter14 w14;
  ASSERT_EQ(w14.WriteDocument(&mem.doc, &out.block), 0);
  EXPECT_EQ(out.Bytes().substr(0, 9), "%PDF-1.4\n");
}

// Flate data without its end is copied as it was read, and reads back the
// same (and says so); decoded first, it is written plain.
TEST(BothWriters, PartialFlateStreamsRewriteAsTheyRead) {
  const std::string content = "0 0 1 rg 0 0 10 10 re f";
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>")
      .Stream(4, "/Filter /FlateDecode", teststream::UnfinishedDeflate(content));
  b.Table("/Root 1 0 R");
  for (int layout : {14, 15}) {
    SCOPED_TRACE(kLayouts[layout - 14]);
    for (bool decodeFirst : {false, true}) {
      Opened src(b.text);
      ASSERT_EQ(src.result, 0);
      DResult r = 0;
      if (decodeFirst) {
        EXPECT_EQ(pdftest::Decoded(src.Get(4), &r), content);
        EXPECT_EQ(r, codec_code::kInflateIncomplete);
      }
      auto w = MakeWriter(layout);
      MemOut out;
      ASSERT_EQ(w->WriteDocument(&src.doc, &out.block), 0);
      Opened back(out.Bytes());
      ASSERT_EQ(back.result, 0);
      // The one stream other than the layout's own.
      DPDFObject* contents = nullptr;
      for (uint32_t n = 1; n < back.doc.objects.count; ++n) {
        DPDFObject* o = back.Get(n);
        DPDFDictionary* d = o && o->stream ? o->GetDict() : nullptr;
        if (d && !d->Get("Type")) contents = o;
      }
      ASSERT_NE(contents, nullptr);
      EXPECT_EQ(pdftest::Decoded(contents, &r), content);
      EXPECT_EQ(r, decodeFirst ? 0 : codec_code::kInflateIncomplete);
    }
  }
}

// Reals stand in the output as they stood in the input: read as the
// nearest double (not digit by digit, which made 0.3 0.30000000000000004)
// and written with the fewest decimals that read back.
TEST(BothWriters, RealsReadFromAFileAreWrittenAsTheyStood) {
  const std::vector<std::string> reals = {
      "0.3", "0.001845",   "0.00048828125",       "72.5", "-0.1",
      "1.1", "123456.789", "0.30000000000000004", "612",  "-0"};
  std::string array = "[";
  for (const std::string& r : reals)
    array += (r.find('.') == std::string::npos ? r + ".0" : r) + " ";
  array.back() = ']';
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Test 3 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Obj(3, "<< /Reals " + array + " >>");
  b.Table("/Root 1 0 R");
  std::string written;
  for (const std::string& r : reals) written += r + " ";
  written.back() = ']';
  for (int layout : {14, 15}) {
    SCOPED_TRACE(kLayouts[layout - 14]);
    Written w = Rewrite(b.text, layout);
    ASSERT_EQ(w.result, 0);
    if (layout == 14) {
      EXPECT_NE(w.bytes.find("/Reals [" + written), std::string::npos) << w.bytes;
    }
    Opened back(w.bytes);
    ASSERT_EQ(back.result, 0);
    DPDFVariant* t = back.doc.root->GetDict()->Get("Test");
    DResult r = 0;
    DPDFObject* o = t->GetObjectA(1, r);
    ASSERT_NE(o, nullptr);
    DPDFArray* a = o->GetDict()->Get("Reals")->GetArray();
    ASSERT_EQ(a->GetCount(), reals.size());
    for (uint32_t i = 0; i < a->GetCount(); ++i) {
      // Whole numbers come back as integers, as they always did.
      const DPDFVariant* e = a->Get(i);
      double got = e->type == vtInteger ? (double)e->intValue : e->realValue;
      EXPECT_EQ(got, std::strtod(reals[i].c_str(), nullptr)) << reals[i];
    }
  }
}
