// Object reading: values and stream data from their offsets, object
// streams, and what hostile numbers, lengths and chains do to them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"
#include "reader/syntax_parser.h"
#include "reader/test_pdf_builder.h"
#include "streams/dpdf_stream.h"

namespace {

using pdftest::Bytes;
using pdftest::Edit;
using pdftest::Opened;
using pdftest::PdfBuilder;

PdfBuilder Catalog() {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  return b;
}

// The decoded bytes of object n's stream ("<error>" when it fails).
std::string Decoded(Opened& f, uint32_t n, DResult* result = nullptr) {
  return pdftest::Decoded(f.Get(n), result);
}

// One row of a cross-reference stream with /W [1 4 2].
std::string Row(int type, int64_t a, uint32_t b) {
  return std::string(1, (char)type) + PdfBuilder::BigEndian((uint64_t)a, 4) +
         PdfBuilder::BigEndian(b, 2);
}

// The file of b finished by one cross-reference stream with these rows for
// objects 0, 1, 2, ...
std::string WithXrefRows(PdfBuilder b, const std::vector<std::string>& rows) {
  int64_t at = (int64_t)b.text.size();
  std::string data;
  for (const std::string& r : rows) data += r;
  b.Stream(99999, "/Type /XRef /Size " + std::to_string(rows.size()) + " /Root 1 0 R /W [1 4 2]",
           data);
  b.Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  return b.text;
}

TEST(ObjectValue, KeepsTheFirstOfSeveralValues) {
  struct Case {
    const char* body;
    DPDFVariant_Type type;
  };
  const Case cases[] = {
      {"5 << /A 1 >>", vtInteger},
      {"<< /A 1 >> 5", vtDictionary},
      {"(s) /n [1]", vtString},
      {"/Name", vtName},
      {"-.5", vtReal},
      {"null", vtNull},
      {"true false", vtBoolean},
      {"someword", vtString},
      {"[1 2 3]", vtArray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    PdfBuilder b = Catalog();
    b.Obj(3, c.body).Table("/Root 1 0 R");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    DPDFObject* o = f.Get(3);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(c.type, o->value.type);
    EXPECT_EQ(3u, o->number);
  }
}

TEST(ObjectValue, AReferenceAsTheWholeValueStaysAReference) {
  PdfBuilder b = Catalog();
  b.Obj(3, "4 0 R").Obj(4, "(target)").Obj(5, "4 0").Table("/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  DPDFObject* o = f.Get(3);
  ASSERT_EQ(vtReference, o->value.type);
  EXPECT_EQ(f.doc.objects[4], o->value.objectValue);
  EXPECT_EQ(vtInteger, f.Get(5)->value.type);
}

TEST(ObjectValue, EmptyObjectsAndMissingEndobjs) {
  PdfBuilder b = Catalog();
  b.Obj(3, "");
  // Object 4 lacks endobj: its read stops at the header of object 5 rather
  // than taking object 5's stream for its own.
  int64_t four = (int64_t)b.text.size();
  b.Raw("4 0 obj\n<< /A 1 >>\n");
  b.Stream(5, "/B 2", "data");
  b.Table("/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(vtEmpty, f.Get(3)->value.type);
  EXPECT_EQ(4, f.Get(3)->loadState);
  ASSERT_NE(nullptr, f.Get(5));
  EXPECT_NE(nullptr, f.Get(5)->stream);

  DPDFObject* made = nullptr;
  ASSERT_EQ(0, f.parser.ParseToDPDFObject(made, nullptr, four, -1, 1));
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(vtDictionary, made->value.type);
  EXPECT_EQ(nullptr, made->stream);
  EXPECT_EQ(4u, made->number);
  delete made;

  // Without a header the range is one value.
  DPDFObject* bare = nullptr;
  ASSERT_EQ(0, f.parser.ParseToDPDFObject(bare, nullptr, four + 8, 11, 0));
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(vtDictionary, bare->value.type);
  EXPECT_EQ(0u, bare->number);
  delete bare;
}

// An entry in use that leads to no object is a free entry: the object
// reads as null, and so does every reference to it (it used to fail with
// kInvalidObjectStructure, failing the page walk and every rewrite).
TEST(ObjectValue, AnEntryThatLeadsToNoObjectReadsAsNull) {
  PdfBuilder b = Catalog();
  b.Obj(3, "(three)").Obj(4, "[3 0 R 5 0 R]").Obj(5, "(five)").Table("/Root 1 0 R");
  char three[16];
  std::snprintf(three, sizeof three, "%010lld", (long long)b.Offset(3));
  auto entry = [&](const std::string& offset) {
    return Edit(b.text, std::string(three) + " 00000 n", offset + " 00000 n");
  };
  auto at = [](int64_t v) {
    char s[24];
    std::snprintf(s, sizeof s, "%010lld", (long long)v);
    return std::string(s);
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"the header of another object", entry(at(b.Offset(2)))},
      {"offset 0", entry(at(0))},
      {"offset past the end", entry(at((int64_t)b.text.size() + 100))},
      {"offset at the end", entry(at((int64_t)b.text.size()))},
      {"offset inside a value", entry(at(b.Offset(5) + 9))},
      {"negative offset", entry("-000000001")},
      {"no obj keyword", Edit(b.text, "3 0 obj", "3 0 obx")},
      {"header without a generation", Edit(b.text, "3 0 obj", "3 /a obj")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, b.text);
    Opened f(c.bytes);
    ASSERT_EQ(0, f.result);
    DResult r = -1;
    DPDFObject* o = f.Get(3, &r);
    EXPECT_EQ(0, r);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(vtNull, o->value.type);
    EXPECT_EQ(DPDFObject::lsLoaded, o->loadState);
    // The object that refers to it keeps its other element.
    DPDFObject* four = f.Get(4);
    ASSERT_NE(nullptr, four);
    DPDFArray* a = four->value.GetArray();
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(2u, a->GetCount());
    DResult rr = 0;
    DPDFVariant* v = GetLastVariant(a->Get(0), rr);
    EXPECT_EQ(0, rr);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(vtNull, v->type);
    EXPECT_EQ("five", Bytes(GetLastVariant(a->Get(1), rr)->GetString()));
  }
  // The same shape in an object stream: the stream does not list it.
  PdfBuilder s = Catalog();
  s.Stream(10, "/Type /ObjStm /N 1 /First 4", "5 0 (five!)");
  Opened f(WithXrefRows(s, {Row(0, 0, 65535), Row(1, s.Offset(1), 0), Row(1, s.Offset(2), 0),
                            Row(2, 10, 0), Row(0, 0, 0), Row(2, 10, 1), Row(1, 0, 0), Row(2, 11, 0),
                            Row(2, 3, 0), Row(0, 0, 0), Row(1, s.Offset(10), 0)}));
  ASSERT_EQ(0, f.result);
  // 3: not listed; 5: listed, so it loads; 6: offset 0 (free); 7: in a
  // stream beyond the table; 8: in an object that is no stream.
  for (uint32_t n : {3u, 6u, 7u, 8u}) {
    DResult r = -1;
    DPDFObject* o = f.Get(n, &r);
    EXPECT_EQ(0, r) << n;
    ASSERT_NE(nullptr, o) << n;
    EXPECT_EQ(vtNull, o->value.type) << n;
  }
  EXPECT_EQ("five!", Bytes(f.Get(5)->value.GetString()));
}

TEST(ObjectValue, BrokenObjectsFailAndStayNotLoaded) {
  struct Case {
    const char* name;
    std::string body;
    DResult expected;
  };
  const Case cases[] = {
      {"unbalanced dictionary", "<< /A [1 2 >>", ostrel_code::kInvalidObjectStructure},
      {"a lone >>", ">>", ostrel_code::kInvalidObjectStructure},
      {"a lone R", "R", ostrel_code::kInvalidObjectStructure},
      {"nesting too deep", std::string(2000, '[') + std::string(2000, ']'),
       ostrel_code::kInvalidObjectStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b = Catalog();
    b.Obj(3, c.body).Table("/Root 1 0 R");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    DResult r = 0;
    EXPECT_EQ(nullptr, f.Get(3, &r));
    EXPECT_EQ(c.expected, r);
    EXPECT_EQ(0, f.doc.objects[3]->loadState);
    // A later access tries again, with the same verdict.
    EXPECT_EQ(c.expected, f.doc.objects[3]->PreParse());
  }
}

// ---- Streams ----

TEST(StreamData, BeginsAfterTheEndOfLineOfTheKeyword) {
  struct Case {
    const char* name;
    std::string eol;
    size_t padding;  // bytes after the keyword that are not data
  };
  const Case cases[] = {
      {"LF", "\n", 1},
      {"CR LF", "\r\n", 2},
      {"CR", "\r", 1},
      {"none", "", 0},
      // Spaces or tabs before the end of line are not data (they used to
      // be, so a rewrite wrote every such stream broken).
      {"spaces then LF", "  \n", 3},
      {"tab then CR LF", "\t\r\n", 3},
      {"space then CR", " \r", 2},
      {"spaces and tabs then LF", " \t \t\n", 5},
      // Padding without an end of line after it is data, as it always was.
      {"spaces without an end of line", "  ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b = Catalog();
    // Data that starts with a delimiter can follow the keyword directly.
    b.Stream(3, "", "(raw)\n", 0, c.eol).Table("/Root 1 0 R");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    DPDFObject* o = f.Get(3);
    ASSERT_NE(nullptr, o);
    ASSERT_NE(nullptr, o->stream);
    size_t kw = b.text.find("stream", (size_t)b.Offset(3));
    EXPECT_EQ((int64_t)(kw + 6 + c.padding), o->stream->srcOffset);
    std::string data = c.eol.substr(c.padding) + "(raw)\n";
    EXPECT_EQ((int64_t)data.size(), o->stream->srcLength);
    EXPECT_EQ(DPDFStream::dsPlain, o->stream->state);
    EXPECT_EQ(data, Decoded(f, 3));
  }
}

TEST(StreamData, IndirectLengthDefinedLaterBecomesDirect) {
  PdfBuilder b = Catalog();
  b.Stream(3, "/Length 4 0 R", "0123456789").Obj(4, "10").Table("/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  DPDFObject* o = f.Get(3);
  ASSERT_NE(nullptr, o);
  ASSERT_NE(nullptr, o->stream);
  EXPECT_EQ(10, o->stream->srcLength);
  DPDFVariant* len = o->GetDict()->Get("Length");
  ASSERT_EQ(vtInteger, len->type);
  EXPECT_EQ(10, len->intValue);
  EXPECT_EQ(4, f.doc.objects[4]->loadState);
  EXPECT_EQ("0123456789", Decoded(f, 3));
}

// Stream data ends at "endstream": a /Length that does not end there
// (missing, null, of another kind, too short, too long, past the end of the
// file, a reference to nothing or to no integer) is replaced by the real
// length. They used to fail the object (or, too short, cut the data).
TEST(StreamData, ARealEndIsFoundFromEndstream) {
  struct Case {
    const char* name;
    std::string dict;
    std::string extra;  // object 4
  };
  const Case cases[] = {
      {"no length", "/Lengthx 10", ""},
      {"null", "/Length null", ""},
      {"far past the end", "/Length 100000000", ""},
      {"longer than the object", "/Length 60", ""},
      {"too long", "/Length 17", ""},
      {"too short", "/Length 4", ""},
      {"zero", "/Length 0", ""},
      {"negative", "/Length -1", ""},
      {"a name", "/Length /Ten", ""},
      {"a real", "/Length 10.0", ""},
      {"reference to nothing", "/Length 9 0 R", ""},
      {"reference to a free object", "/Length 6 0 R", ""},
      {"reference to null", "/Length 4 0 R", "null"},
      {"reference to a dictionary", "/Length 4 0 R", "<< /A 1 >>"},
      {"reference to itself", "/Length 3 0 R", "1"},
      {"reference loop", "/Length 4 0 R", "5 0 R"},
      {"reference to a wrong length", "/Length 4 0 R", "3"},
  };
  for (const Case& c : cases) {
    for (const char* eol : {"\n", "\r\n", "\r", ""}) {
      SCOPED_TRACE(std::string(c.name) + ", end of line " + std::to_string(strlen(eol)));
      PdfBuilder b = Catalog();
      // Data with the keyword's first letters, a near miss for the search.
      std::string data = "0123endst6789";
      b.Obj(3, "<<" + c.dict + ">>\nstream\n" + data + eol + "endstream");
      if (!c.extra.empty()) b.Obj(4, c.extra).Obj(5, "4 0 R");
      b.Free(6).Table("/Root 1 0 R");
      Opened f(b.text);
      ASSERT_EQ(0, f.result);
      DResult r = -1;
      DPDFObject* o = f.Get(3, &r);
      ASSERT_EQ(0, r) << std::hex << r;
      ASSERT_NE(nullptr, o->stream);
      EXPECT_EQ((int64_t)data.size(), o->stream->srcLength);
      EXPECT_EQ(data, Decoded(f, 3));
      // The dictionary says what the data is.
      EXPECT_EQ((int64_t)data.size(), f.Int(3, "Length"));
    }
  }
}

TEST(StreamData, BrokenStreamsOneAfterAnotherEachFindTheirOwnEnd) {
  // The search remembers what it has read of the file; loading in any
  // order must still give each stream its own data.
  PdfBuilder b = Catalog();
  b.Obj(3, "<< /Length 1 >>\nstream\nthree\nendstream")
      .Obj(4, "<< /Length 100 >>\nstream\nfour\nendstream")
      .Obj(5, "<< /Length 1 >>\nstream\nfive, no keyword")
      .Obj(6, "<< /Length 2 >>\nstream\nsix\nendstream")
      .Table("/Root 1 0 R");
  for (const std::vector<uint32_t>& order :
       {std::vector<uint32_t>{3, 4, 5, 6}, std::vector<uint32_t>{6, 5, 4, 3},
        std::vector<uint32_t>{5, 3, 6, 4}}) {
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    for (uint32_t n : order) {
      SCOPED_TRACE(n);
      // 5 has no "endstream" of its own: the next one ends it, data and all.
      const char* want = n == 3 ? "three" : n == 4 ? "four" : n == 6 ? "six" : nullptr;
      if (want) {
        EXPECT_EQ(want, Decoded(f, n));
      } else {
        EXPECT_EQ(0u, Decoded(f, n).find("five, no keyword\nendobj\n6 0 obj"));
      }
    }
  }
}

TEST(StreamData, ALengthThatEndsAtEndstreamIsKept) {
  // "endstream" inside the data does not shorten it when /Length ends at
  // the real keyword, with the white space producers put before it.
  const std::string data = "(x endstream y)";
  for (const char* gap : {"", "\n", "\r\n", " \r\n", "\n\n\n", "\t \f\n"}) {
    SCOPED_TRACE(std::string("gap of ") + std::to_string(strlen(gap)));
    PdfBuilder b = Catalog();
    b.Obj(3, "<< /Length 15 >>\nstream\n" + data + gap + "endstream").Table("/Root 1 0 R");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    EXPECT_EQ(data, Decoded(f, 3));
  }
}

TEST(StreamData, WithoutEndstreamOnlyAFittingLengthHolds) {
  struct Case {
    const char* name;
    std::string dict;
    bool loads;
  };
  const Case cases[] = {
      {"length that fits", "/Length 4", true},
      {"no length", "", false},
      {"length past the end", "/Length 1000", false},
      {"negative length", "/Length -4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b = Catalog();
    b.Table("/Root 1 0 R");
    // The last object of the file, cut after its data.
    std::string text = b.text + "3 0 obj\n<</Type /X " + c.dict + ">>\nstream\nabcd";
    Opened f(text);
    // Object 3 is not in the table: read it at its offset.
    DPDFObject* o = nullptr;
    DResult r = f.parser.ParseToDPDFObject(o, nullptr, (int64_t)b.text.size(), -1, 1);
    if (c.loads) {
      ASSERT_EQ(0, r);
      ASSERT_NE(nullptr, o->stream);
      EXPECT_EQ(4, o->stream->srcLength);
    } else {
      EXPECT_EQ(ostrel_code::kInvalidObjectStructure, r);
      EXPECT_EQ(nullptr, o);
    }
    delete o;
  }
}

TEST(StreamData, ChainsOfIndirectLengthsAreBounded) {
  // Each stream's /Length is the next stream object: loading the first
  // nests one load per link. Deep chains stop at the nesting limit instead
  // of exhausting the stack; a /Length that is a stream dictionary is no
  // length, so every data ends at its "endstream".
  for (uint32_t links : {3u, 5000u}) {
    SCOPED_TRACE(links);
    PdfBuilder b = Catalog();
    for (uint32_t i = 0; i < links; ++i) {
      b.Stream(10 + i, "/Length " + std::to_string(11 + i) + " 0 R", "x");
    }
    b.Obj(10 + links, "1").Table("/Root 1 0 R");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    EXPECT_EQ("x", Decoded(f, 10));
    EXPECT_EQ("x", Decoded(f, 9 + links));
  }
}

TEST(StreamData, LengthReferenceThroughPlainObjects) {
  // /Length 10 0 R, where 10 is "11 0 R", 11 is "12 0 R" ... and the last
  // the integer: followed one object after the other, not nested, so a
  // long chain resolves.
  for (uint32_t links : {1u, 2000u}) {
    SCOPED_TRACE(links);
    PdfBuilder b = Catalog();
    b.Stream(3, "/Length 10 0 R", "abc");
    for (uint32_t i = 0; i < links; ++i) b.Obj(10 + i, std::to_string(11 + i) + " 0 R");
    b.Obj(10 + links, "3").Table("/Root 1 0 R");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    EXPECT_EQ("abc", Decoded(f, 3));
  }
}

TEST(StreamData, FilterChainIsReadFromTheDictionary) {
  PdfBuilder b = Catalog();
  b.Stream(3, "/Filter [/AHx /A85]", "7E3E>").Obj(4, "1").Table("/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  DPDFObject* o = f.Get(3);
  ASSERT_NE(nullptr, o->stream);
  EXPECT_EQ(2u, o->stream->srcChain.count);
  EXPECT_EQ(DPDFStream::dsEncoded, o->stream->state);
  EXPECT_EQ("", Decoded(f, 3));

  PdfBuilder bad = Catalog();
  bad.Stream(3, "/Filter /flatedecode", "x").Table("/Root 1 0 R");
  Opened g(bad.text);
  DResult r = 0;
  EXPECT_EQ(nullptr, g.Get(3, &r));
  EXPECT_EQ(ostrel_code::kInvalidObjectStructure, r);
}

TEST(ParseToStreamObject, RefusesObjectsWithoutADictionary) {
  Opened f("", false);
  DPDFObject o;
  EXPECT_EQ(ostrel_code::kBadArgument, f.parser.ParseToStreamObject(nullptr, &f.io, 0, 1, 0));
  EXPECT_EQ(ostrel_code::kBadArgument, f.parser.ParseToStreamObject(&o, nullptr, 0, 1, 0));
  o.value.SetValue((int64_t)1);
  EXPECT_EQ(ostrel_code::kBadArgument, f.parser.ParseToStreamObject(&o, &f.io, 0, 1, 0));
  o.value.ncSetValue(new DPDFDictionary(nullptr));
  EXPECT_EQ(ostrel_code::kBadArgument, f.parser.ParseToStreamObject(&o, &f.io, 0, 1, 0));
}

// ---- Object streams ----

TEST(ObjectStream, LoadsEveryObjectItHolds) {
  PdfBuilder b;
  b.ObjStm(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"}});
  b.Stream(4, "", "BT ET");
  b.XrefStream(11, "/Root 1 0 R");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  // Fetching the catalog loaded its neighbours in the same stream.
  EXPECT_EQ(4, f.doc.objects[2]->loadState);
  EXPECT_EQ(4, f.doc.objects[3]->loadState);
  EXPECT_EQ(0, f.doc.objects[4]->loadState);
  DPDFVariant* kids = f.Key(2, "Kids");
  ASSERT_NE(nullptr, kids);
  ASSERT_EQ(vtReference, kids->GetArray()->Get(0)->type);
  EXPECT_EQ(f.doc.objects[3], kids->GetArray()->Get(0)->objectValue);
  EXPECT_EQ(1, f.doc.GetPagesCount());
  EXPECT_EQ("BT ET", Decoded(f, 4));
}

TEST(ObjectStream, EntriesOutOfOrderReadOnlyTheirOwnBytes) {
  PdfBuilder b = Catalog();
  std::string head = "5 6 4 0 ";
  b.Stream(10, "/Type /ObjStm /N 2 /First " + std::to_string(head.size()), head + "(four)(five)");
  Opened f(WithXrefRows(b, {Row(0, 0, 65535), Row(1, b.Offset(1), 0), Row(1, b.Offset(2), 0),
                            Row(0, 0, 0), Row(2, 10, 1), Row(2, 10, 0), Row(0, 0, 0), Row(0, 0, 0),
                            Row(0, 0, 0), Row(0, 0, 0), Row(1, b.Offset(10), 0)}));
  ASSERT_EQ(0, f.result);
  EXPECT_EQ("five", Bytes(f.Get(5)->value.GetString()));
  EXPECT_EQ("four", Bytes(f.Get(4)->value.GetString()));
}

TEST(ObjectStream, AnObjectLoadedFromANewerSectionIsLeftAlone) {
  // The older section keeps 3 and 4 in object stream 10; the update
  // redefines 3 in the file.
  PdfBuilder b = Catalog();
  b.ObjStm(10, {{3, "(old three)"}, {4, "(four)"}});
  b.XrefStream(11, "/Root 1 0 R");
  b.Obj(3, "(new three)");
  b.Table("/Root 1 0 R");
  for (bool threeFirst : {true, false}) {
    SCOPED_TRACE(threeFirst);
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    if (threeFirst) {
      EXPECT_EQ("new three", Bytes(f.Get(3)->value.GetString()));
      EXPECT_EQ("four", Bytes(f.Get(4)->value.GetString()));
    } else {
      EXPECT_EQ("four", Bytes(f.Get(4)->value.GetString()));
      EXPECT_EQ(0, f.doc.objects[3]->loadState);  // not filled from the older copy
    }
    EXPECT_EQ("new three", Bytes(f.Get(3)->value.GetString()));
  }
}

TEST(ObjectStream, NullExtendsAndLengthAreAbsent) {
  for (const char* extra : {" /Extends null", " /Length null", " /Extends null /Length null"}) {
    SCOPED_TRACE(extra);
    PdfBuilder b = Catalog();
    b.ObjStm(10, {{3, "(three)"}, {4, "[4 0 R 3 0 R 99 0 R]"}}, extra);
    b.XrefStream(11, "/Root 1 0 R /Prev null");
    Opened f(b.text);
    ASSERT_EQ(0, f.result);
    DPDFObject* o = f.Get(3);
    ASSERT_NE(nullptr, o);
    EXPECT_EQ("three", Bytes(o->value.GetString()));
    DPDFObject* four = f.Get(4);
    ASSERT_NE(nullptr, four);
    ASSERT_EQ(vtArray, four->value.type);
    EXPECT_EQ(vtNull, four->value.arrayValue->Get(2)->type);
  }
}

TEST(ObjectStream, MalformedHeadersAreRejected) {
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    DResult expected;
  };
  const std::string good = "3 0 (three)";
  const Case cases[] = {
      // Null entries are absent ones.
      {"N null", "/N null /First 4", good, ostrel_code::kInvalidObjectStream},
      {"First null", "/N 1 /First null", good, ostrel_code::kInvalidObjectStream},
      {"N 0", "/N 0 /First 4", good, ostrel_code::kInvalidObjectStream},
      {"First 0", "/N 1 /First 0", good, ostrel_code::kInvalidObjectStream},
      {"no N", "/First 4", good, ostrel_code::kInvalidObjectStream},
      {"N of 2^32-1", "/N 4294967295 /First 4", good, ostrel_code::kInvalidObjectStream},
      {"N beyond the pairs", "/N 3 /First 4", good, ostrel_code::kInvalidObjectStream},
      {"First past the data", "/N 1 /First 4000", good, ostrel_code::kInvalidObjectStream},
      {"First a real", "/N 1 /First 4.0", good, ostrel_code::kInvalidObjectStream},
      {"offset past the data", "/N 1 /First 4", "3 99 (three)", ostrel_code::kInvalidObjectStream},
      {"negative offset", "/N 1 /First 5", "3 -1 (three)", ostrel_code::kInvalidObjectStream},
      {"a name for a number", "/N 1 /First 4", "/a 0 (three)", ostrel_code::kInvalidObjectStream},
      {"missing pair", "/N 2 /First 4", "3 0 (three)", ostrel_code::kInvalidObjectStream},
      {"a stream inside", "/N 1 /First 4", "3 0 <</Length 1>>stream\nx",
       ostrel_code::kInvalidObjectStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b = Catalog();
    b.Stream(10, "/Type /ObjStm " + c.dict, c.data);
    Opened f(WithXrefRows(b, {Row(0, 0, 65535), Row(1, b.Offset(1), 0), Row(1, b.Offset(2), 0),
                              Row(2, 10, 0), Row(0, 0, 0), Row(0, 0, 0), Row(0, 0, 0), Row(0, 0, 0),
                              Row(0, 0, 0), Row(0, 0, 0), Row(1, b.Offset(10), 0)}));
    ASSERT_EQ(0, f.result);
    DResult r = 0;
    EXPECT_EQ(nullptr, f.Get(3, &r));
    EXPECT_EQ(c.expected, r);
    EXPECT_EQ(0, f.doc.objects[3]->loadState);
  }
}

TEST(ObjectStream, StreamsThatHoldThemselvesOrEachOtherLeadToNoObject) {
  // 3 in 10, 4 in 12; 10 claims to be inside 11 and 11 inside 10; 12
  // inside itself. None of them leads to an object: each reads as null
  // (they used to fail), and the loops end.
  PdfBuilder b = Catalog();
  std::vector<std::string> rows = {Row(0, 0, 65535), Row(1, b.Offset(1), 0), Row(1, b.Offset(2), 0),
                                   Row(2, 10, 0), Row(2, 12, 0)};
  for (int i = 5; i < 10; ++i) rows.push_back(Row(0, 0, 0));
  rows.push_back(Row(2, 11, 0));
  rows.push_back(Row(2, 10, 0));
  rows.push_back(Row(2, 12, 0));
  Opened f(WithXrefRows(b, rows));
  ASSERT_EQ(0, f.result);
  for (uint32_t n : {3u, 4u, 10u, 11u, 12u}) {
    DResult r = -1;
    DPDFObject* o = f.Get(n, &r);
    EXPECT_EQ(0, r) << n;
    ASSERT_NE(nullptr, o) << n;
    EXPECT_EQ(vtNull, o->value.type) << n;
    EXPECT_EQ(nullptr, o->stream) << n;
  }
}

TEST(ObjectStream, DeepChainsOfObjectStreamsAreBounded) {
  // Object 3 lives in stream 100, which lives in 101, ... in 4100.
  const uint32_t kDepth = 4000;
  PdfBuilder b = Catalog();
  std::vector<std::string> rows = {Row(0, 0, 65535), Row(1, b.Offset(1), 0), Row(1, b.Offset(2), 0),
                                   Row(2, 100, 0)};
  for (uint32_t n = 4; n < 100; ++n) rows.push_back(Row(0, 0, 0));
  for (uint32_t n = 100; n < 100 + kDepth; ++n) rows.push_back(Row(2, n + 1, 0));
  Opened f(WithXrefRows(b, rows));
  ASSERT_EQ(0, f.result);
  DResult r = 0;
  EXPECT_EQ(nullptr, f.Get(3, &r));
  EXPECT_EQ(ostrel_code::kInvalidObjectStructure, r);
  EXPECT_EQ(0, f.doc.objects[100]->loadState);
}

TEST(ResLinks, TrailerReferencesResolveAfterTheTableIsComplete) {
  PdfBuilder b = Catalog();
  b.Obj(3, "(info)").Table("/Root 1 0 R /Info 3 0 R /Extra [<< /Deep [3 0 R] >> 99 0 R]");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  DPDFVariant* info = f.doc.trailer->Get("Info");
  ASSERT_EQ(vtReference, info->type);
  EXPECT_EQ(4, info->objectValue->loadState);
  DPDFArray* extra = f.doc.trailer->Get("Extra")->GetArray();
  DPDFVariant* deep = extra->Get(0)->GetDict()->Get("Deep")->GetArray()->Get(0);
  EXPECT_EQ(vtReference, deep->type);
  // Beyond the table: no object, null (it used to stay temporary, which
  // no writer can write).
  EXPECT_EQ(vtNull, extra->Get(1)->type);
}

}  // namespace
