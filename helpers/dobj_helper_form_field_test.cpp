// DObjHelper_Annot and DObjHelper_FormField: which dictionaries are fields,
// and which entries are read as they stand, resolved or not at all.
#include "helpers/dobj_helper_form_field.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/dobj_helper_annot.h"
#include "reader/test_pdf_builder.h"

namespace {

// Object 5 carries `entries`; 2 is a field, 3 a page, 4 an action, 6 an
// array, 7 a string.
struct FieldFile {
  explicit FieldFile(const std::string& entries) : pdf(Build(entries)) { EXPECT_EQ(pdf.result, 0); }
  static std::string Build(const std::string& entries) {
    pdftest::PdfBuilder b;
    b.Obj(1, "<</Type /Catalog /Pages 8 0 R>>");
    b.Obj(2, "<</FT /Tx /T (parent)>>");
    b.Obj(3, "<</Type /Page /Parent 8 0 R>>");
    b.Obj(4, "<</S /JavaScript /JS (1)>>");
    b.Obj(5, "<<" + entries + ">>");
    b.Obj(6, "[2 0 R]");
    b.Obj(7, "(name)");
    b.Obj(8, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    b.Obj(9, "[1 2]");
    b.Table("/Root 1 0 R");
    return b.text;
  }
  pdftest::Opened pdf;
};

TEST(FieldHelpers, IsFormField) {
  const struct {
    const char* entries;
    int field;
  } cases[] = {
      {"/FT /Tx", 1},
      {"/Parent 2 0 R", 1},  // a widget kid of a field
      {"/FT (Tx)", 0},       // a string is not a type
      {"/FT (Tx) /Parent 2 0 R", 1},
      {"/Parent 2", 0},
      {"/Parent <</FT /Tx>>", 0},
      {"/Subtype /Widget", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    FieldFile f(c.entries);
    EXPECT_EQ(DObjHelper_FormField(f.pdf.Get(5)).IsFormField(), c.field);
    EXPECT_EQ(DObjHelper_Annot(f.pdf.Get(5)).IsFormField(), c.field);
  }
  EXPECT_EQ(DObjHelper_Annot(nullptr).IsFormField(), 0);
  FieldFile f("");
  EXPECT_EQ(DObjHelper_FormField(f.pdf.Get(7)).IsFormField(), 0);  // not a dictionary
}

TEST(FieldHelpers, DirectEntries) {
  // Partial name and type only as held in the dictionary itself.
  const struct {
    const char* entries;
    const char* name;  // null: none
    const char* type;
  } cases[] = {
      {"/T (amount) /FT /Tx", "amount", "Tx"},
      {"/T 7 0 R /FT (Tx)", nullptr, nullptr},
      {"/T /amount /FT 2 0 R", nullptr, nullptr},
      {"/Parent 2 0 R", nullptr, nullptr},  // not inherited
      {"/T () /FT /Btn", "", "Btn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    FieldFile f(c.entries);
    DObjHelper_FormField field(f.pdf.Get(5));
    DPDFString* t = field.GetPartialName();
    DPDFString* ft = field.GetType();
    ASSERT_EQ(t != nullptr, c.name != nullptr);
    if (t) {
      EXPECT_EQ(std::string((const char*)t->data, t->length), c.name);
    }
    ASSERT_EQ(ft != nullptr, c.type != nullptr);
    if (ft) {
      EXPECT_EQ(std::string((const char*)ft->data, ft->length), c.type);
    }
    EXPECT_EQ(DObjHelper_Annot(f.pdf.Get(5)).GetPartialName(), t);
  }
}

TEST(FieldHelpers, LinkedObjects) {
  FieldFile f(
      "/Parent 2 0 R /P 3 0 R /Kids 6 0 R /Fields 9 0 R /A 4 0 R /AA <</K 4 0 R>> /DA (/F1 9 Tf)");
  DObjHelper_FormField field(f.pdf.Get(5));
  // Without parse, the parent is handed over as it is: not loaded yet.
  DPDFObject* parent = field.GetParentOfField(0);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->number, 2u);
  EXPECT_EQ(parent->loadState, DPDFObject::lsNotLoaded);
  EXPECT_EQ(field.GetParentOfField(1), parent);
  EXPECT_EQ(parent->loadState, DPDFObject::lsLoaded);

  DPDFObject* page = field.GetPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->number, 3u);
  EXPECT_EQ(page->loadState, DPDFObject::lsLoaded);

  ASSERT_NE(field.GetKidsArray(), nullptr);  // through the reference
  EXPECT_EQ(field.GetKidsArray()->GetCount(), 1u);
  DObjHelper_Annot annot(f.pdf.Get(5));
  EXPECT_EQ(annot.GetKidsArray(), field.GetKidsArray());
  ASSERT_NE(annot.GetFieldsArray(), nullptr);
  EXPECT_EQ(annot.GetFieldsArray()->GetCount(), 2u);
  EXPECT_EQ(annot.GetParentOfField(0), parent);

  // The action entries are raw: the reference is not followed.
  ASSERT_NE(field.Get_A(), nullptr);
  EXPECT_EQ(field.Get_A()->type, vtReference);
  ASSERT_NE(field.Get_AA(), nullptr);
  EXPECT_EQ(field.Get_AA()->type, vtDictionary);
  ASSERT_NE(field.Get_DA(), nullptr);
  EXPECT_EQ(field.Get_DA()->type, vtString);
}

TEST(FieldHelpers, LinksOfTheWrongKind) {
  const char* cases[] = {
      "/Parent 5 /P <</Type /Page>> /Kids 2 0 R /Fields (x)",
      "/Parent [2 0 R] /P 7 /Kids <<>> /Fields 7 0 R",
      "/P 99 0 R",
      "",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    FieldFile f(c);
    DObjHelper_FormField field(f.pdf.Get(5));
    EXPECT_EQ(field.GetParentOfField(1), nullptr);
    EXPECT_EQ(field.GetPage(), nullptr);
    EXPECT_EQ(field.GetKidsArray(), nullptr);
    EXPECT_EQ(DObjHelper_Annot(f.pdf.Get(5)).GetFieldsArray(), nullptr);
    EXPECT_EQ(field.Get_A(), nullptr);
  }
}

TEST(FieldHelpers, ViewsCopyAndRebind) {
  FieldFile f("/T (a)");
  DObjHelper_FormField a(f.pdf.Get(5));
  DObjHelper_FormField b(a);
  EXPECT_EQ(b.obj, a.obj);
  b.SetNewObject(f.pdf.Get(2));
  EXPECT_EQ(std::string((const char*)b.GetPartialName()->data), "parent");
  a = b;
  EXPECT_EQ(a.obj, f.pdf.Get(2));
}

}  // namespace
