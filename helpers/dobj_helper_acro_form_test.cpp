// DObjHelper_AcroForm on forms the tests assemble: the field walk with its
// fully qualified and top-level names, actions, resource names, the
// diagnostics, removal of fields on deleted pages, and trees that loop.
#include "helpers/dobj_helper_acro_form.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "helpers/helpers_limits.h"
#include "objects/object_limits.h"
#include "objects/value_helpers.h"
#include "platform/codec/test_codec_util.h"
#include "reader/test_pdf_builder.h"

namespace {

using namespace ostrel_code;
using Objects = std::vector<std::pair<uint32_t, std::string>>;

// Catalog 1, pages node 2 with pages 3 and 5, form 4 (`form` inside its
// dictionary), then the objects given (fields from 10 on).
std::string FormFile(const std::string& form, const Objects& objects) {
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R /AcroForm 4 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 2>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R>>");
  b.Obj(4, "<<" + form + ">>");
  // Page 5 opens with the action in object 9, so a field that sits on page 5 brings that action
  // along with its own.
  b.Obj(5, "<</Type /Page /Parent 2 0 R /AA <</O 9 0 R>>>>");
  b.Obj(9, "<</S /JavaScript /JS (open)>>");
  // Numbers 1 to 5 and 9 are taken above, which is why the tests number their objects from 10.
  for (const auto& [n, body] : objects) b.Obj(n, body);
  b.Table("/Root 1 0 R");
  return b.text;
}

// A null string turns into visible text, so a missing name fails a comparison instead of crashing.
// The length is passed on, so zero bytes inside a name survive.
std::string Text(const DPDFString* s) {
  return s ? std::string((const char*)s->data, s->length) : "<null>";
}

// An opened document together with a helper on its form, object 4. The constructor only binds the
// helper and parses nothing, so each test decides whether Parse or ParseAllFormFields runs first.
struct Form {
  Form(const std::string& form, const Objects& objects)
      : pdf(FormFile(form, objects)), helper(nullptr) {
    // ASSERT_EQ returns from the function and cannot be used in a constructor, so a file that
    // fails to open is recorded here and the test runs on.
    EXPECT_EQ(pdf.result, 0);
    helper.SetNewObject(pdf.Get(4));
  }
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    for (const auto* info : helper.fieldsInfo) out.push_back(Text(&info->name));
    return out;
  }
  // Object numbers tell records apart where their fully qualified names are equal.
  std::vector<uint32_t> RecordObjects() const {
    std::vector<uint32_t> out;
    for (const auto* info : helper.fieldsInfo) out.push_back(info->field.obj->number);
    return out;
  }
  std::vector<std::string> TopLevel() const {
    std::vector<std::string> out;
    for (const DPDFString* s : helper.topLevelNames) out.push_back(Text(s));
    return out;
  }
  std::vector<std::string> ResNames() const {
    std::vector<std::string> out;
    for (const DPDFString* s : helper.resNames) out.push_back(Text(s));
    return out;
  }
  // Declared before helper, so it is built first and destroyed last: the helper points into this
  // document.
  pdftest::Opened pdf;
  DObjHelper_AcroForm helper;
};

using Names = std::vector<std::string>;

// Fields may be an array or a reference to one, and an empty array is fine. A missing entry and an
// entry of the wrong kind give different errors, and the full walk must hand back the same code as
// Parse.
TEST(AcroForm, ParseNeedsAFieldsArray) {
  const struct {
    const char* form;
    DResult result;
  } cases[] = {
      {"/Fields []", 0},
      {"/Fields 10 0 R", 0},
      {"", kInvalidAcroForm},
      {"/Fields 5", kInvalidPropertyType},
      {"/Fields 11 0 R", kInvalidPropertyType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Form f(c.form, {{10, "[12 0 R]"}, {11, "<<>>"}, {12, "<</T (x)>>"}});
    // Nothing is parsed yet, so the count is 0 even where object 10 holds an array with one field.
    EXPECT_EQ(f.helper.GetFieldsCount(), 0u);
    EXPECT_EQ(f.helper.Parse(), c.result);
    EXPECT_EQ(f.helper.ParseAllFormFields(), c.result);
  }
  DObjHelper_AcroForm none(nullptr);
  EXPECT_EQ(none.Parse(), kInvalidAcroForm);
  EXPECT_EQ(none.GetAllTopLevelNames(), kInvalidFormField);  // before Parse
  // Object 10 is an array here, so the helper is bound to something that is no dictionary and must
  // report it like a missing form.
  Form notDict("/Fields []", {{10, "[1 2]"}});
  notDict.helper.SetNewObject(notDict.pdf.Get(10));
  EXPECT_EQ(notDict.helper.Parse(), kInvalidAcroForm);
}

// A record's name joins the partial names on the way down with dots. A node without a string T
// adds nothing to the name and gets no record, so the kids of nameless 11 under p become p.x and
// p.y. In the looping case 11 lists its parent 10, itself and 12; only 12 is new on that path,
// which leaves a, a.b and a.b.c.
TEST(AcroForm, FullyQualifiedAndTopLevelNames) {
  const struct {
    const char* what;
    const char* fields;
    Objects objects;
    Names records;
    Names topLevel;
  } cases[] = {
      {"a with kids b and c, then d",
       "[10 0 R 13 0 R]",
       {{10, "<</T (a) /Kids [11 0 R 12 0 R]>>"},
        {11, "<</T (b) /Parent 10 0 R>>"},
        {12, "<</T (c) /Parent 10 0 R>>"},
        {13, "<</T (d)>>"}},
       {"a", "a.b", "a.c", "d"},
       {"a", "d"}},
      {"a nameless field between p and x, y",
       "[10 0 R]",
       {{10, "<</T (p) /Kids [11 0 R]>>"},
        {11, "<</Kids [12 0 R 13 0 R]>>"},
        {12, "<</T (x)>>"},
        {13, "<</T (y)>>"}},
       {"p", "p.x", "p.y"},
       {"p"}},
      {"a nameless top-level field is looked through",
       "[10 0 R]",
       {{10, "<</Kids [12 0 R 13 0 R]>>"}, {12, "<</T (x)>>"}, {13, "<</T (y)>>"}},
       {"x", "y"},
       {"x", "y"}},
      {"nameless widgets are not records",
       "[10 0 R]",
       {{10, "<</T (r) /FT /Btn /Kids [11 0 R 12 0 R]>>"},
        {11, "<</Parent 10 0 R /Subtype /Widget>>"},
        {12, "<</Parent 10 0 R /Subtype /Widget>>"}},
       {"r"},
       {"r"}},
      {"elements that are not fields are skipped",
       "[10 0 R 5 11 0 R 12 0 R]",
       {{10, "<</T (a) /Kids [14 0 R (junk) 13 0 R]>>"},
        {11, "[1 2]"},
        {12, "<</T (z)>>"},
        {13, "<</T (b)>>"},
        {14, "17"}},
       {"a", "a.b", "z"},
       {"a", "z"}},
      {"a partial name that is not a string",
       "[10 0 R]",
       {{10, "<</T /a /Kids [11 0 R]>>"}, {11, "<</T (b)>>"}},
       {"b"},
       {"b"}},
      {"kids that loop back to their ancestor",
       "[10 0 R]",
       {{10, "<</T (a) /Kids [11 0 R]>>"},
        {11, "<</T (b) /Kids [10 0 R 11 0 R 12 0 R]>>"},
        {12, "<</T (c)>>"}},
       {"a", "a.b", "a.b.c"},
       {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Form f(std::string("/Fields ") + c.fields, c.objects);
    ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
    EXPECT_EQ(f.Records(), c.records);
    EXPECT_EQ(f.TopLevel(), c.topLevel);
    // GetAllTopLevelNames appends the same names again.
    ASSERT_EQ(f.helper.GetAllTopLevelNames(), 0);
    // For the first case {a, d} has to grow to {a, d, a, d}.
    Names twice = c.topLevel;
    twice.insert(twice.end(), c.topLevel.begin(), c.topLevel.end());
    EXPECT_EQ(f.TopLevel(), twice);
  }
}

TEST(AcroForm, QueriesAndSecondWalk) {
  Form f("/Fields [10 0 R 13 0 R]", {{10, "<</T (a) /Kids [11 0 R 12 0 R]>>"},
                                     {11, "<</T (b)>>"},
                                     {12, "<</T (b)>>"},
                                     {13, "<</T (d) /A <</S /ResetForm>>>>"}});
  ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
  // This counts the elements of Fields, 10 and 13, and not the four records of the walk.
  EXPECT_EQ(f.helper.GetFieldsCount(), 2u);
  DPDFString ab((const unsigned char*)"a.b", 3), b((const unsigned char*)"b", 1),
      d((const unsigned char*)"d", 1);
  DObjHelper_FormField* field = f.helper.GetFieldByFQName(ab);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->obj->number, 11u);  // the first of two equal names
  // The lookup compares the whole qualified name, so the partial name b finds nothing although two
  // fields carry it.
  EXPECT_EQ(f.helper.GetFieldByFQName(b), nullptr);
  EXPECT_EQ(f.helper.IsTopLevelName(d), 1);
  EXPECT_EQ(f.helper.IsTopLevelName(b), 0);
  EXPECT_EQ(f.helper.actions.GetCount(), 1u);
  // A second walk makes the records anew but appends the top-level names;
  // an action it meets again is not added twice.
  ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
  // Four numbers and not eight show that the old records were replaced. The numbers also keep 11
  // and 12 apart, which are both named a.b.
  EXPECT_EQ(f.RecordObjects(), (std::vector<uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(f.TopLevel(), (Names{"a", "d", "a", "d"}));
  EXPECT_EQ(f.helper.actions.GetCount(), 1u);
}

// Actions count as the same when they refer to one object or when their direct contents are equal.
// The list keeps the order in which the walk first meets them.
TEST(AcroForm, ActionsAreDistinctEntries) {
  // Two widgets of one field whose A refer to one action object; equal
  // direct actions; additional actions of the fields and of their pages.
  Form f("/Fields [10 0 R 14 0 R 15 0 R]",
         {{10, "<</T (t) /Kids [11 0 R 12 0 R]>>"},
          {11, "<</Parent 10 0 R /A 13 0 R /P 3 0 R>>"},
          {12, "<</Parent 10 0 R /A 13 0 R /P 5 0 R>>"},
          {13, "<</S /JavaScript /JS (app.alert\\(1\\))>>"},
          {14, "<</T (u) /A <</S /ResetForm>> /AA <</K 13 0 R /F <</S /ResetForm>> /V 16 0 R>>>>"},
          {15, "<</T (w) /A <</S /ResetForm>> /AA 17 0 R /Kids []>>"},  // not terminal
          {16, "<</S /JavaScript /JS (v)>>"},
          {17, "<</C <</S /Named /N /Print>>>>"}});
  ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
  std::vector<std::string> kinds;
  for (DPDFVariant* a : f.helper.actions) {
    DResult r = 0;
    // An entry may still be a reference, as the A of widget 11 is, so it is resolved before its
    // keys are read.
    DPDFVariant* d = GetOneOfVariants(a, r, kMaskDictionary);
    ASSERT_NE(d, nullptr);
    DPDFVariant* js = d->GetDict()->Get("JS");
    // S is read without a check, so each action in this test must have one. JS is optional: a
    // script gives "JavaScript:v", a form reset just "ResetForm".
    kinds.push_back(Text(d->GetDict()->Get("S")->GetName()) +
                    (js ? ":" + Text(js->GetString()) : ""));
  }
  // 13 once, then the open action of page 5 (widget 12's page); u's A and
  // its equal F once; 16. w has kids, so its actions are not met.
  EXPECT_EQ(kinds,
            (Names{"JavaScript:app.alert(1)", "JavaScript:open", "ResetForm", "JavaScript:v"}));
}

// Names are gathered from the dictionaries inside DR, one category after another. The ProcSet
// array adds none, and F1 appears twice because Font and XObject both define it. Within a category
// the names come in key order: Helv precedes ZaDb although object 11 writes them the other way
// round.
TEST(AcroForm, ResourceNames) {
  const struct {
    const char* form;
    DResult result;
    Names names;
  } cases[] = {
      {"/Fields [] /DR <</Font <</F1 1 0 R /F2 1 0 R>> /XObject <</F1 1 0 R>> /ProcSet [/PDF]>>",
       0,
       {"F1", "F2", "F1"}},
      {"/Fields [] /DR 10 0 R", 0, {"Helv", "ZaDb"}},
      {"/Fields []", kInvalidAcroForm, {}},
      {"/Fields [] /DR [1]", kInvalidPropertyType, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    Form f(c.form, {{10, "<</Font 11 0 R>>"}, {11, "<</ZaDb 1 0 R /Helv 1 0 R>>"}});
    EXPECT_EQ(f.helper.GetAllResNames(), c.result);
    EXPECT_EQ(f.ResNames(), c.names);
    EXPECT_EQ(f.helper.GetResDict() != nullptr, c.result == 0);
    // The walk collects them too, and ignores a missing DR.
    ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
    // The walk succeeds even in the last two cases, where DR is missing or an array. The list must
    // equal the earlier one and not its double: unlike the top-level names, resource names do not
    // pile up.
    EXPECT_EQ(f.ResNames(), c.names);
  }
}

TEST(AcroForm, NewResourcesAndDefaultAppearance) {
  Form f("/Fields [] /DA (/Helv 0 Tf 0 g)", {});
  EXPECT_EQ(Text(f.helper.Get_DA()->GetString()), "/Helv 0 Tf 0 g");
  // The value under Font is only a marker; the test looks for the key and not for a usable font.
  DPDFDictionary mine;
  DPDFVariant one;
  one.SetValue((int64_t)1);
  mine.Set("Font", &one);
  ASSERT_EQ(f.helper.SetNewResDictionary(&mine), 0);
  mine.ClearAll();  // the form keeps its own copy
  ASSERT_NE(f.helper.GetResDict(), nullptr);
  EXPECT_NE(f.helper.GetResDict()->Get("Font"), nullptr);
  DObjHelper_AcroForm none(nullptr);
  // Without a form the call reports 0 but stores nothing, as the null from GetResDict below shows.
  EXPECT_EQ(none.SetNewResDictionary(&mine), 0);
  EXPECT_EQ(none.Get_DA(), nullptr);
  EXPECT_EQ(none.GetResDict(), nullptr);
}

// Appends each piece to the string behind ctx, so a message written in several calls can be
// compared as one text.
void CollectDebug(const char* text, size_t n, void* ctx) {
  static_cast<std::string*>(ctx)->append(text, n);
}

TEST(AcroForm, DiagnosticsGoToTheDebugChannel) {
  Form f("/Fields [10 0 R 13 0 R]", {{10, "<</T (p) /Kids [11 0 R]>>"},
                                     {11, "<</Kids [12 0 R]>>"},
                                     {12, "<</T (x)>>"},
                                     {13, "<</T (q)>>"}});
  std::string seen;
  // The sink holds a pointer to seen, so it has to be taken out again before seen goes out of
  // scope. The earlier sink is kept for that.
  DebugOutputSink before = SetDebugOutputSink(CollectDebug, &seen);
  EXPECT_EQ(f.helper.ParseAllFormFields(), 0);
  SetDebugOutputSink(before, nullptr);
  // The first line comes from object 11, which has a kid but no T. The top-level names p and q
  // follow one another with no separator, hence "pq" right before the closing rule.
  EXPECT_EQ(seen,
            "<<<<---- FormField with kids, but without partial name --->>>>"
            "\nTop level names\n----------------\npq----------------\n");
  seen.clear();
  EXPECT_EQ(f.helper.ParseAllFormFields(), 0);  // no sink: nothing
  EXPECT_EQ(seen, "");
}

// A field goes when its page is marked deleted or when the cleaning leaves it without kids, and
// null elements are dropped on the way. Field 10 loses widget 12 but keeps 11 and stays. Both kids
// of 17 sit on page 5, so 17 empties, is removed from 16, and 16 leaves Fields in turn. Field 14
// names no page and stays.
TEST(AcroForm, CleanDelPagesFieldsRemovesFieldsOfDeletedPages) {
  Form f("/Fields [10 0 R 13 0 R 14 0 R 15 0 R null 16 0 R 20 0 R]",
         {{10, "<</T (both) /Kids [11 0 R 12 0 R]>>"},
          {11, "<</Parent 10 0 R /P 3 0 R>>"},
          {12, "<</Parent 10 0 R /P 5 0 R>>"},
          {13, "<</T (on2) /P 5 0 R>>"},
          {14, "<</T (noP)>>"},
          {15, "<</T (on1) /P 3 0 R>>"},
          {16, "<</T (group) /Kids [17 0 R]>>"},
          {17, "<</T (sub) /Kids [18 0 R null 19 0 R]>>"},
          {18, "<</Parent 17 0 R /P 5 0 R>>"},
          {19, "<</Parent 17 0 R /P 5 0 R>>"},
          {20, "<</T (loop) /Kids [21 0 R]>>"},
          {21, "<</T (back) /Kids [20 0 R 22 0 R]>>"},
          {22, "<</P 5 0 R>>"}});
  // Parse fills helper.fields, which the cleaning works on and the loop below reads.
  ASSERT_EQ(f.helper.Parse(), 0);
  f.pdf.Get(5)->SetMark(clDeletion);  // page 2
  ASSERT_EQ(f.helper.CleanDelPagesFields(), 0);
  std::vector<uint32_t> kept;
  // Reading objectValue takes each remaining element for a reference, which holds only if the null
  // between 15 and 16 is gone.
  for (uint32_t i = 0; i < f.helper.fields->GetCount(); ++i)
    kept.push_back(f.helper.fields->Get(i)->objectValue->number);
  // The loop's way back is kept as it is, so "loop" stays.
  EXPECT_EQ(kept, (std::vector<uint32_t>{10, 14, 15, 20}));
  DPDFArray* kids = DObjHelper_FormField(f.pdf.Get(10)).GetKidsArray();
  ASSERT_EQ(kids->GetCount(), 1u);
  EXPECT_EQ(kids->Get(0)->objectValue->number, 11u);
  EXPECT_EQ(DObjHelper_FormField(f.pdf.Get(17)).GetKidsArray()->GetCount(), 0u);
  // Object 21 loses 22 but keeps its link back to 20, so it is not empty and neither field is
  // removed.
  EXPECT_EQ(DObjHelper_FormField(f.pdf.Get(21)).GetKidsArray()->GetCount(), 1u);
  EXPECT_NE(f.pdf.Get(13), nullptr);  // removed objects stay in the document
}

TEST(AcroForm, FailedAllocationsAreReportedAndFreed) {
  Form f("/Fields [10 0 R 13 0 R] /DR <</Font <</F1 1 0 R /F2 1 0 R>>>>",
         {{10, "<</T (alpha) /Kids [11 0 R 12 0 R]>>"},
          {11, "<</T (beta) /A <</S /JavaScript /JS (1)>>>>"},
          {12, "<</T (gamma) /AA <</K <</S /ResetForm>> /F <</S /ResetForm /Flags 4>>>>>>"},
          {13, "<</T (delta) /P 5 0 R>>"}});
  f.pdf.doc.ResolveAllRawObjects();  // loading is not what is tested
  // Records, top-level names, resource names and actions, as one text.
  auto walk = [&]() -> codec_test::Outcome {
    // The helper is local, so each run starts with empty lists and releases them on return;
    // nothing carries over from one run to the next.
    DObjHelper_AcroForm form(f.pdf.Get(4));
    DResult r = form.ParseAllFormFields();
    std::string text;
    for (const auto* info : form.fieldsInfo) text += Text(&info->name) + ",";
    for (const DPDFString* t : form.topLevelNames) text += "|" + Text(t);
    for (const DPDFString* n : form.resNames) text += "/" + Text(n);
    text += "#" + std::to_string(form.actions.GetCount());
    return {r, codec_test::ToBytes(text)};
  };
  // The 4 actions are the script of beta, the two of gamma, which differ by Flags, and the open
  // action of page 5, where delta sits.
  codec_test::ExpectCleanAllocationFailures(
      walk, codec_test::ToBytes("alpha,alpha.beta,alpha.gamma,delta,|alpha|delta/F1/F2#4"));
}

TEST(AcroForm, SharedSubtreesEndWithinTheVisitBudget) {
  // Each level refers to the next one 40 times: 40^4 paths through six
  // objects. The walk stops after about as many visits as there are objects.
  std::string kids40;
  Objects objs;
  // Object 10 + level lists object 11 + level 40 times, and 13 lists the leaf 14. That makes
  // 2,560,000 ways down to the leaf.
  for (uint32_t level = 0; level < 4; ++level) {
    std::string k;
    for (int i = 0; i < 40; ++i) k += std::to_string(11 + level) + " 0 R ";
    objs.push_back({10 + level, "<</T (n" + std::to_string(level) + ") /Kids [" + k + "]>>"});
  }
  objs.push_back({14, "<</T (leaf)>>"});
  Form f("/Fields [10 0 R]", objs);
  ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
  // The bound grows with the number of objects in the document, not with the number of paths.
  EXPECT_LE(f.helper.fieldsInfo.GetCount(),
            f.pdf.doc.objects.GetCount() + ostrel_limit::kTreeVisitSlack);
  EXPECT_GE(f.helper.fieldsInfo.GetCount(), 5u);
  // The walk goes down before it goes sideways, so the first five records are one straight path
  // and the leaf has index 4.
  EXPECT_EQ(f.Records()[4], "n0.n1.n2.n3.leaf");
}

TEST(AcroForm, DeepTreesStopAtTheDepthLimit) {
  // The chain is 20 levels longer than the limit, so its last kid, which refers to an object that
  // is not in the file, is never reached.
  const uint32_t depth = ostrel_limit::kMaxFieldTreeDepth + 20;
  Objects objs;
  for (uint32_t i = 0; i < depth; ++i)
    objs.push_back({10 + i, "<</T (x) /Kids [" + std::to_string(11 + i) + " 0 R]>>"});
  Form f("/Fields [10 0 R]", objs);
  ASSERT_EQ(f.helper.ParseAllFormFields(), 0);
  // Each level holds one named field, so the records count the levels visited. Cutting the tree
  // off is not an error: the walk above still returns 0.
  EXPECT_EQ(f.helper.fieldsInfo.GetCount(), ostrel_limit::kMaxFieldTreeDepth);
}

}  // namespace
