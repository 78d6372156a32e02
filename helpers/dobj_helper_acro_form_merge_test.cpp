// Merging one form into another on documents the tests assemble (both forms
// in one file, as a caller has them once the source fields are cloned
// over): names, resources, DA strings, actions, a target without a form,
// copies of a terminal field, and allocation failures at every step.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpers/dobj_helper_acro_form.h"
#include "objects/dpdf_document.h"
#include "platform/codec/test_codec_util.h"
#include "reader/test_pdf_builder.h"

namespace {

using namespace ostrel_code;
using Objects = std::vector<std::pair<uint32_t, std::string>>;

// Catalog 1 (with `catalog` inside), pages 2 and 3, target form 4, source
// form 6, then the objects given.
std::string TwoForms(const std::string& target, const std::string& source, const Objects& objects,
                     const std::string& catalog = "/AcroForm 4 0 R") {
  // Objects 4 and 6 are written for every document, even when `catalog` doesn't refer to 4. The
  // numbers in `objects` must therefore stay clear of 1 to 4 and 6; the tests use 10 and up.
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R " + catalog + ">>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 10 10]>>");
  b.Obj(4, "<<" + target + ">>");
  b.Obj(6, "<<" + source + ">>");
  for (const auto& [n, body] : objects) b.Obj(n, body);
  b.Table("/Root 1 0 R");
  return b.text;
}

// Copies by length, not up to a zero byte. A null pointer gives "<null>", so a missing string
// shows up as a text mismatch instead of a crash.
std::string Text(const DPDFString* s) {
  return s ? std::string((const char*)s->data, s->length) : "<null>";
}

// A value in PDF-like text: file objects by number, objects made in memory
// as "new" (entered once, in full).
void Dump(const DPDFVariant* v, std::string& out, std::set<const DPDFObject*>& seen) {
  // The recursion ends because numbered objects are printed as a reference and not entered, while
  // numberless ones are entered once per `seen` set.
  switch (v->type) {
    case vtNull:
      out += "null";
      break;
    case vtInteger:
      out += std::to_string(v->intValue);
      break;
    case vtBoolean:
      out += v->boolValue ? "true" : "false";
      break;
    case vtName:
      out += "/" + Text(v->stringValue);
      break;
    case vtString:
      out += "(" + Text(v->stringValue) + ")";
      break;
    case vtArray:
      out += "[";
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i) {
        if (i) out += " ";
        Dump(v->arrayValue->Get(i), out, seen);
      }
      out += "]";
      break;
    case vtDictionary:
      out += "<<";
      // Entries come out in stored order, so the expected texts depend on it: shorter keys first,
      // then by bytes, as in /T, /DA, /Kids, /Parent. A new expectation has to follow that order,
      // not the order in the source text.
      for (uint32_t i = 0; i < v->dictValue->GetCount(); ++i) {
        const DPDFDictionaryEntry* e = v->dictValue->entries[i];
        out += "/" + std::string((const char*)e->key, e->keyLength) + " ";
        Dump(e->value, out, seen);
      }
      out += ">>";
      break;
    case vtReference:
      // Number 0 marks an object made in memory. It goes into `seen` before its value is dumped;
      // otherwise a new parent whose kid points back with /Parent would recurse without end.
      if (v->objectValue->number) {
        out += std::to_string(v->objectValue->number) + "R";
      } else if (seen.insert(v->objectValue).second) {
        out += "new";
        Dump(&v->objectValue->value, out, seen);
      } else {
        // Carries no identity: two different new objects met a second time both print as "newR".
        out += "newR";
      }
      break;
    // Types without a case above print the same "?" whatever their value, so a text comparison
    // can't tell two such values apart.
    default:
      out += "?";
      break;
  }
}

// One assembled document with target form 4 and source form 6. Building it doesn't merge anything,
// so tests may also use it just to get a document.
struct Merge {
  Merge(const std::string& target, const std::string& source, const Objects& objects,
        const std::string& catalog = "/AcroForm 4 0 R")
      : pdf(TwoForms(target, source, objects, catalog)) {
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and can't
    // be used in a constructor.
    EXPECT_EQ(pdf.result, 0);
    // Done while building, so this work is already over when a test starts to make allocations
    // fail.
    pdf.doc.ResolveAllRawObjects();
  }
  // Object n as text.
  std::string Obj(uint32_t n) {
    // The set is fresh for each call, so every dump shows a new object in full at its first
    // mention, whatever earlier dumps printed. An object that isn't found gives an empty text.
    std::set<const DPDFObject*> seen;
    std::string out;
    DPDFObject* o = pdf.Get(n);
    if (o) Dump(&o->value, out, seen);
    return out;
  }
  // Every object of the file, as text: what a failed merge must leave as it was.
  std::string All(uint32_t skip) {
    std::string out;
    // Walks the table by index from 1 and passes over empty slots and numberless entries. `skip`
    // leaves out an object that is allowed to change.
    for (uint32_t n = 1; n < pdf.doc.objects.GetCount(); ++n)
      if (n != skip && pdf.doc.objects[n] && pdf.doc.objects[n]->number)
        out += std::to_string(n) + ":" + Obj(n) + "\n";
    return out;
  }
  // A negative result from Parse is returned before the target is touched. The helper is gone when
  // this returns, so a later Obj() shows what the document itself holds.
  DResult Run() {
    DObjHelper_AcroForm source(pdf.Get(6));
    if (DResult r = source.Parse(); r < 0) return r;
    return source.MergeWith(pdf.Get(4));
  }
  pdftest::Opened pdf;
};

// The new parent takes the first free Merged-N over the top-level names of both forms: with
// Merged-0 in the target and Merged-1 below a nameless source field, it becomes Merged-2. Source
// fields keep their own /T and get a /Parent. Resources are renamed only on a clash: F1 finds F1
// and F1-0 taken and becomes F1-1, while F2 stays F2.
TEST(AcroFormMerge, MergedFieldsAndResourcesTakeFreshNames) {
  // In scripts, "\\(" in C++ is "\(" in the file, which keeps the parenthesis inside the PDF
  // string; Dump prints it without the backslash. The rewrite of a script is all or nothing: one
  // getField without a quoted name leaves even the earlier getField('a') as it was.
  const struct {
    const char* what;
    const char* target;
    const char* source;
    Objects objects;
    uint32_t object;  // whose text is checked after the merge
    const char* expect;
  } cases[] = {
      {"Merged-1 beside Name and Merged-0",
       "/Fields [10 0 R 11 0 R]",
       "/Fields [20 0 R 21 0 R]",
       {{10, "<</T (Name)>>"},
        {11, "<</T (Merged-0)>>"},
        {20, "<</T (Name)>>"},
        {21, "<</T (Date)>>"}},
       4,
       "<</Fields [10R 11R new<</T (Merged-1)/Kids [20R 21R]>>]>>"},
      {"a source field points at the new parent",
       "/Fields [10 0 R]",
       "/Fields [20 0 R]",
       {{10, "<</T (Name)>>"}, {20, "<</T (Name)>>"}},
       20,
       "<</T (Name)/Parent new<</T (Merged-0)/Kids [20R]>>>>"},
      {"F1 clashes with F1 and F1-0: F1-1 in the target's fonts",
       "/Fields [10 0 R] /DR <</Font <</F1 30 0 R /F1-0 31 0 R>>>>",
       "/Fields [20 0 R] /DR <</Font <</F1 32 0 R /F2 33 0 R>>>>",
       {{10, "<</T (a)>>"},
        {20, "<</T (b) /DA (/F1 9 Tf 0 g)>>"},
        {30, "<<>>"},
        {31, "<<>>"},
        {32, "<<>>"},
        {33, "<<>>"}},
       4,
       "<</DR <</Font <</F1 30R/F2 33R/F1-0 31R/F1-1 32R>>>>/Fields [10R new<</T (Merged-0)/Kids "
       "[20R]>>]>>"},
      {"the field's DA names the renamed font",
       "/Fields [10 0 R] /DR <</Font <</F1 30 0 R /F1-0 31 0 R>>>>",
       "/Fields [20 0 R] /DR <</Font <</F1 32 0 R>>>>",
       {{10, "<</T (a)>>"},
        {20, "<</T (b) /DA (/F1 9 Tf 0 g)>>"},
        {30, "<<>>"},
        {31, "<<>>"},
        {32, "<<>>"}},
       20,
       "<</T (b)/DA (/F1-1 9 Tf 0 g)/Parent new<</T (Merged-0)/Kids [20R]>>>>"},
      {"the form's DA is rewritten and copied to the new parent",
       "/Fields [10 0 R] /DR <</Font <</Helv 30 0 R>>>>",
       "/Fields [20 0 R] /DA (/Helv 0 Tf 0 g) /DR <</Font <</Helv 32 0 R>>>>",
       {{10, "<</T (a)>>"}, {20, "<</T (b)>>"}, {30, "<<>>"}, {32, "<<>>"}},
       4,
       "<</DR <</Font <</Helv 30R/Helv-0 32R>>>>/Fields [10R new<</T (Merged-0)/DA (/Helv-0 0 Tf 0 "
       "g)"
       "/Kids [20R]>>]>>"},
      {"an XObject category the target lacks is made",
       "/Fields [10 0 R] /DR <</Font <</F1 30 0 R>>>>",
       "/Fields [20 0 R] /DR <</XObject <</Im1 32 0 R>> /ProcSet [/PDF]>>",
       {{10, "<</T (a)>>"}, {20, "<</T (b)>>"}, {30, "<<>>"}, {32, "<<>>"}},
       4,
       "<</DR <</Font <</F1 30R>>/XObject <</Im1 32R>>>>/Fields [10R new<</T (Merged-0)/Kids "
       "[20R]>>]>>"},
      {"a target without DR gets the source's",
       "/Fields [10 0 R]",
       "/Fields [20 0 R] /DR <</Font <</F1 32 0 R>>>>",
       {{10, "<</T (a)>>"}, {20, "<</T (b)>>"}, {32, "<<>>"}},
       4,
       "<</DR <</Font <</F1 32R>>>>/Fields [10R new<</T (Merged-0)/Kids [20R]>>]>>"},
      {"JavaScript: getField names prefixed, AFSimple_Calculate unchanged",
       "/Fields [10 0 R]",
       "/Fields [20 0 R 21 0 R]",
       {{10, "<</T (a)>>"},
        {20,
         "<</T (a) /AA <</C <</S /JavaScript /JS (AFSimple_Calculate\\('SUM', new Array \\('a', "
         "'b'\\)\\))>>>>>>"},
        {21,
         "<</T (sum) /AA <</C <</S /JavaScript /JS "
         "(event.value = this.getField\\('a'\\).value + this.getField\\(\"b\"\\).value)>>>>>>"}},
       21,
       "<</T (sum)/AA <</C <</S /JavaScript/JS (event.value = this.getField('Merged-0.a').value + "
       "this.getField(\"Merged-0.b\").value)>>>>/Parent new<</T (Merged-0)/Kids [20R 21R]>>>>"},
      {"a getField with no quote after it leaves the script",
       "/Fields [10 0 R]",
       "/Fields [20 0 R]",
       {{10, "<</T (x)>>"},
        {20, "<</T (a) /A <</S /JavaScript /JS (getField\\('a'\\); f = getField;)>>>>"}},
       20,
       "<</A <</S /JavaScript/JS (getField('a'); f = getField;)>>/T (a)/Parent new<</T "
       "(Merged-0)/Kids [20R]>>>>"},
      {"SubmitForm: field names qualified, references kept",
       "/Fields [10 0 R]",
       "/Fields [20 0 R 12 0 R]",
       {{10, "<</T (x)>>"},
        {12, "<</T (Name)>>"},
        {20, "<</T (go) /A 40 0 R>>"},
        {40, "<</S /SubmitForm /Fields [(Name) 12 0 R]>>"}},
       40,
       "<</S /SubmitForm/Fields [(Merged-0.Name) 12R]>>"},
      {"a script in a stream is left alone; a page's AA is visited",
       "/Fields [10 0 R]",
       "/Fields [20 0 R]",
       {{10, "<</T (x)>>"},
        {20, "<</T (a) /P 3 0 R /A <</S /JavaScript /JS 41 0 R>>>>"},
        {41, "<</Length 0>>stream\n\nendstream"}},
       20,
       "<</A <</S /JavaScript/JS 41R>>/P 3R/T (a)/Parent new<</T (Merged-0)/Kids [20R]>>>>"},
      {"names below a nameless top-level field count as top-level",
       "/Fields [10 0 R]",
       "/Fields [20 0 R]",
       {{10, "<</T (Merged-0)>>"},
        {20, "<</Kids [21 0 R]>>"},
        {21, "<</T (Merged-1) /Parent 20 0 R>>"}},
       4,
       "<</Fields [10R new<</T (Merged-2)/Kids [20R]>>]>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A merge changes both forms and the source fields, so each case needs its own document.
    Merge m(c.target, c.source, c.objects);
    ASSERT_EQ(m.Run(), 0);
    EXPECT_EQ(m.Obj(c.object), c.expect);
  }
}

// What the catalog points at decides the path. With no form, or one with empty Fields, /AcroForm
// is set to 6R and nothing is merged. With fields present the target stays in place and grows. A
// form held directly in the catalog first becomes a numberless object, hence "new" in the last
// case.
TEST(AcroFormMerge, IntoDocument) {
  const struct {
    const char* what;
    const char* catalog;
    const char* target;
    const char* expect;  // the catalog after the merge
  } cases[] = {
      {"no form: the source form is taken as it is", "", "/Fields [10 0 R]",
       "<</Type /Catalog/Pages 2R/AcroForm 6R>>"},
      {"a form without fields is replaced", "/AcroForm 4 0 R", "/Fields []",
       "<</Type /Catalog/Pages 2R/AcroForm 6R>>"},
      {"a form with fields is merged into", "/AcroForm 4 0 R", "/Fields [10 0 R]",
       "<</Type /Catalog/Pages 2R/AcroForm 4R>>"},
      {"a form held in the catalog moves into an object and is merged into",
       "/AcroForm <</Fields [10 0 R]>>", "/Fields [10 0 R]",
       "<</Type /Catalog/Pages 2R/AcroForm new<</Fields [10R new<</T (Merged-0)/Kids [20R]>>]>>>>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Object 4 exists in each case, but counts as the target only where the catalog refers to it:
    // the first case has fields in 4 and still takes 6 as it is.
    Merge m(c.target, "/Fields [20 0 R]", {{10, "<</T (a)>>"}, {20, "<</T (b)>>"}}, c.catalog);
    DObjHelper_AcroForm source(m.pdf.Get(6));
    ASSERT_EQ(source.Parse(), 0);
    ASSERT_EQ(source.MergeIntoDoc(&m.pdf.doc), 0);
    EXPECT_EQ(m.Obj(1), c.expect);
  }
  // A helper without a form reports kBadArgument, both for a null document and for an empty one.
  DObjHelper_AcroForm none(nullptr);
  EXPECT_EQ(none.MergeIntoDoc(nullptr), kBadArgument);
  DPDFDocument empty;
  EXPECT_EQ(none.MergeIntoDoc(&empty), kBadArgument);
}

TEST(AcroFormMerge, FailedAllocationsLeaveBothFormsAsTheyWere) {
  // A fresh document for every run, made before the fault injector is set.
  auto make = [] {
    // The input makes one merge pass through many steps: a font clash, a DA on the form and on a
    // field, a missing XObject category, a script and a ResetForm list. Field 21 already has a
    // /Parent, so undoing a merge must put the old value back, not just remove the key.
    return std::make_unique<Merge>(
        "/Fields [10 0 R] /DR <</Font <</F1 30 0 R>>>>",
        "/Fields [20 0 R 21 0 R] /DA (/F1 0 Tf) /DR <</Font <</F1 32 0 R>> /XObject <</X 32 0 "
        "R>>>>",
        Objects{{10, "<</T (a)>>"},
                {20, "<</T (a) /DA (/F1 9 Tf) /A <</S /JavaScript /JS (getField\\('a'\\))>>>>"},
                {21, "<</T (b) /Parent 20 0 R /A <</S /ResetForm /Fields [(a)]>>>>"},
                {30, "<<>>"},
                {32, "<<>>"}});
  };
  std::vector<std::unique_ptr<Merge>> pool;
  // Each attempt uses up one document, since a failed merge may leave entries in DR and a
  // successful one changes the forms.
  for (int i = 0; i < 400; ++i) pool.push_back(make());
  // All documents are built alike, so the text of the first stands for each of them. Form 4 is
  // left out because its DR may differ after a failure.
  const std::string before = pool[0]->All(4);
  // F1 is taken in the target, so the source's font 32 enters as F1-0 and the form's DA, moved to
  // the new parent, follows it. X has no rival and keeps its name.
  const std::string merged =
      "<</DR <</Font <</F1 30R/F1-0 32R>>/XObject <</X 32R>>>>/Fields [10R new<</T (Merged-0)/DA "
      "(/F1-0 0 Tf)"
      "/Kids [20R 21R]>>]>>";
  size_t next = 0;
  auto merge = [&]() -> codec_test::Outcome {
    // A used-up pool reports success with no bytes, which can't equal `merged`, instead of
    // indexing past the end.
    if (next >= pool.size()) return {0, {}};
    Merge& m = *pool[next++];
    DResult r = m.Run();
    if (r < 0) {
      // Only DR may have gained entries, which nothing refers to yet.
      EXPECT_EQ(m.All(4), before);
      // The closing bracket matters: "[10R]" is found only if no new parent was left behind 10R.
      EXPECT_NE(m.Obj(4).find("/Fields [10R]"), std::string::npos) << m.Obj(4);
      return {r, {}};
    }
    return {r, codec_test::ToBytes(m.Obj(4))};
  };
  codec_test::ExpectCleanAllocationFailures(merge, codec_test::ToBytes(merged));
  // `next` counts the documents used, so this also fails when the last one was taken.
  EXPECT_LT(next, pool.size()) << "the pool ran out before the merge got through";
}

TEST(AcroFormMerge, TextRewrites) {
  DObjHelper_AcroForm::NameTable table;
  // The test has no delete of its own for f1; ClearNameSubstitutes below empties the table, and f1
  // must not be used after that.
  auto* f1 = new DPDFString((const uint8_t*)"F1-1", 4);
  ASSERT_EQ(table.Set("F1", 2, f1), 0);
  // The table key has no slash, but only a whole name after a slash is replaced. A space, another
  // slash or the end of the text ends a name, so /F1/F2 gives /F1-1/F2, while /F10, /AF1 and a
  // bare F1 stay.
  const struct {
    const char* in;
    const char* out;
  } da[] = {
      {"/F1 9 Tf 0 g", "/F1-1 9 Tf 0 g"},
      {"/F1/F2 9 Tf", "/F1-1/F2 9 Tf"},
      {"0 g /F1", "0 g /F1-1"},
      {"/F10 9 Tf /AF1 1 Tf F1 x", "/F10 9 Tf /AF1 1 Tf F1 x"},
      {"", ""},
  };
  for (const auto& c : da) {
    SCOPED_TRACE(c.in);
    DPDFString in((const uint8_t*)c.in, (uint32_t)strlen(c.in)), out;
    ASSERT_EQ(DObjHelper_AcroForm::ChangeNamesInDA(in, table, out), 0);
    EXPECT_EQ(Text(&out), c.out);
  }
  DObjHelper_AcroForm::ClearNameSubstitutes(table);
  EXPECT_EQ(table.GetCount(), 0u);

  // The prefix comes without a dot; the rewrite adds it, so 'Total' becomes 'Merged-0.Total'.
  DPDFString prefix((const uint8_t*)"Merged-0", 8);
  // Spaces between the parenthesis and the quote are kept, and either kind of quote works. In the
  // third case getField(x) keeps 'a' from being prefixed too.
  const struct {
    const char* in;
    const char* out;
  } js[] = {
      {"this.getField('Total').value", "this.getField('Merged-0.Total').value"},
      {"getField( \"a\" ); getField('b')", "getField( \"Merged-0.a\" ); getField('Merged-0.b')"},
      {"getField('a'); getField(x)", "getField('a'); getField(x)"},
      {"AFSimple_Calculate('SUM', new Array ('a'))", "AFSimple_Calculate('SUM', new Array ('a'))"},
  };
  for (const auto& c : js) {
    SCOPED_TRACE(c.in);
    DPDFString in((const uint8_t*)c.in, (uint32_t)strlen(c.in)), out;
    // Returns 0 and fills `out` with the whole text even when nothing is replaced.
    ASSERT_EQ(DObjHelper_AcroForm::AppendFieldNameBefore_getF(in, prefix, out), 0);
    EXPECT_EQ(Text(&out), c.out);
  }

  // Length 5 leaves out the array's closing zero. A match needs at least one byte after it: "ab"
  // at the start is followed by "c" and found, but in "bcab" it ends the text and gives null.
  const uint8_t text[] = "abcab";
  EXPECT_EQ(DObjHelper_AcroForm::FindSeq(text, 5, (const uint8_t*)"ab", 2), text);
  EXPECT_EQ(DObjHelper_AcroForm::FindSeq(text + 1, 4, (const uint8_t*)"ab", 2),
            nullptr);  // must be followed
  EXPECT_EQ(DObjHelper_AcroForm::FindSeq(text, 2, (const uint8_t*)"ab", 2), nullptr);
  EXPECT_EQ(DObjHelper_AcroForm::FindSeq(nullptr, 5, (const uint8_t*)"ab", 2), nullptr);
}

// The taken names are spread so that each variant sees one more: `a` has x-0, `b` has x-1, the
// table has x-2. The answers are thus x-1, x-2 and x-3. A suffix is added although plain "x" is
// free, and the name is changed in place.
TEST(AcroFormMerge, UniqueNames) {
  DVector<DPDFString*> a(-2), b(-2);
  DPDFString x0((const uint8_t*)"x-0", 3), x1((const uint8_t*)"x-1", 3);
  a.Append(&x0);
  b.Append(&x1);
  DObjHelper_AcroForm::NameTable table;
  // The key alone makes the name taken; its value may be null.
  table.Set("x-2", 3, nullptr);
  const struct {
    int which;
    const char* expect;
  } cases[] = {{1, "x-1"}, {2, "x-2"}, {3, "x-3"}};
  for (const auto& c : cases) {
    DPDFString name((const uint8_t*)"x", 1);
    DResult r = c.which == 1   ? DObjHelper_AcroForm::GenerateUniqueName(name, a)
                : c.which == 2 ? DObjHelper_AcroForm::GenerateUniqueName2(name, a, b)
                               : DObjHelper_AcroForm::GenerateUniqueName3(name, a, b, table);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Text(&name), c.expect);
  }
}

// A field with a name is split: /T and values such as /V or /DA move to a new parent, /Rect and
// /Subtype stay on the widget, /FT ends up on both. The original becomes the first kid, before the
// copies, and the new parent takes its old place in Fields or Kids. A nameless kid already has a
// parent holding the name, so the copies are just added there.
TEST(AcroFormMerge, CopiesOfATerminalField) {
  const struct {
    const char* what;
    const char* form;
    Objects objects;
    uint32_t field;
    // More than one object can be checked per case. The first case looks at the same loop from the
    // form and from field 20, so "new" and "newR" fall in different places.
    std::vector<std::pair<uint32_t, std::string>> expect;
  } cases[] = {
      {"a top-level field becomes a parent of itself and two copies",
       "/Fields [20 0 R]",
       {{20, "<</FT /Tx /T (Amount) /V 5 /Rect [0 0 1 1] /Subtype /Widget>>"}},
       20,
       {{6,
         "<</Fields [new<</T (Amount)/V 5/FT /Tx/Kids [20R new<</FT /Tx/Rect [0 0 1 1]/Parent "
         "newR/Subtype "
         "/Widget>> new<</FT /Tx/Rect [0 0 1 1]/Parent newR/Subtype /Widget>>]>>]>>"},
        {20,
         "<</FT /Tx/Rect [0 0 1 1]/Parent new<</T (Amount)/V 5/FT /Tx/Kids [20R new<</FT /Tx/Rect "
         "[0 0 1 "
         "1]/Parent newR/Subtype /Widget>> new<</FT /Tx/Rect [0 0 1 1]/Parent newR/Subtype "
         "/Widget>>]>>/Subtype "
         "/Widget>>"}}},
      {"a nameless kid gets siblings",
       "/Fields [20 0 R]",
       {{20, "<</FT /Tx /T (A) /Kids [21 0 R]>>"}, {21, "<</Parent 20 0 R /Rect [0 0 1 1]>>"}},
       21,
       {{20,
         "<</T (A)/FT /Tx/Kids [21R new<</Rect [0 0 1 1]/Parent 20R>> new<</Rect [0 0 1 1]/Parent "
         "20R>>]>>"}}},
      {"a named kid keeps its parent above the new one",
       "/Fields [20 0 R]",
       {{20, "<</T (A) /Kids [21 0 R]>>"}, {21, "<</Parent 20 0 R /T (b) /DA (x)>>"}},
       21,
       {{20,
         "<</T (A)/Kids [new<</T (b)/DA (x)/Kids [21R new<</Parent newR>> new<</Parent "
         "newR>>]/Parent 20R>>]>>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Merge m("/Fields []", c.form, c.objects);
    DObjHelper_AcroForm form(m.pdf.Get(6));
    ASSERT_EQ(form.Parse(), 0);
    // Receives only the copies, not the original field: two entries here, though the parent ends
    // up with three kids.
    DVector<DPDFObject*> widgets(-2);
    ASSERT_EQ(form.MakeCopyOfTerminalField(widgets, m.pdf.Get(c.field), 0, 2), 0);
    EXPECT_EQ(widgets.GetCount(), 2u);
    for (const auto& [n, text] : c.expect) EXPECT_EQ(m.Obj(n), text) << n;
  }
  Merge m("/Fields []", "/Fields [20 0 R]", {{20, "<</T (a)>>"}, {21, "<</T (b)>>"}, {22, "5"}});
  DObjHelper_AcroForm form(m.pdf.Get(6));
  DVector<DPDFObject*> widgets(-2);
  // Has to come before Parse(), as the same helper is parsed just below for the remaining checks.
  EXPECT_EQ(form.MakeCopyOfTerminalField(widgets, m.pdf.Get(20), 0, 1),
            kInvalidAcroForm);  // not parsed
  ASSERT_EQ(form.Parse(), 0);
  EXPECT_EQ(form.MakeCopyOfTerminalField(widgets, nullptr, 0, 1), kBadArgument);
  EXPECT_EQ(form.MakeCopyOfTerminalField(widgets, m.pdf.Get(20), 0, 0), kBadArgument);
  // Object 21 is a well-formed field, but it can't be reached from the form's Fields; object 22
  // below is an integer and no dictionary.
  EXPECT_EQ(form.MakeCopyOfTerminalField(widgets, m.pdf.Get(21), 0, 1),
            kInvalidFormField);  // not in Fields
  EXPECT_EQ(form.MakeCopyOfTerminalField(widgets, m.pdf.Get(22), 0, 1), kInvalidFormField);
}

TEST(AcroFormMerge, CopyFailuresLeaveTheFieldAsItWas) {
  // One document serves all runs, unlike the merge test above: a failed copy must restore it, so
  // the next run starts from the same state.
  Merge m("/Fields []", "/Fields [20 0 R]", {{20, "<</FT /Tx /T (Amount) /V 5 /TU (t)>>"}});
  const std::string before = m.Obj(6);
  auto copy = [&]() -> codec_test::Outcome {
    DObjHelper_AcroForm form(m.pdf.Get(6));
    form.Parse();
    DVector<DPDFObject*> widgets(-2);
    DResult r = form.MakeCopyOfTerminalField(widgets, m.pdf.Get(20), 0, 2);
    if (r < 0) {
      EXPECT_EQ(m.Obj(6), before);
      // A failed call must not hand out widgets, even if some copies were made before the
      // allocation that failed.
      EXPECT_EQ(widgets.GetCount(), 0u);
    }
    // The count is the output to compare: "2" for the two copies asked for.
    return {r, codec_test::ToBytes(std::to_string(widgets.GetCount()))};
  };
  codec_test::ExpectCleanAllocationFailures(copy, codec_test::ToBytes("2"));
}

}  // namespace
