// DObjHelper_Page on files the tests assemble: inheritance through the page
// tree (and a Parent chain that loops), boxes, rotation, content streams.
#include "helpers/dobj_helper_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/test_pdf_builder.h"

namespace {

using namespace ostrel_code;

// Catalog 1, page-tree node 2 (with `node` entries), page 3 (with `page`
// entries), then the extra objects; streams 20, 21 and 22 are there for
// Contents to use.
std::string PageFile(const std::string& page, const std::string& node = "",
                     const std::vector<std::pair<uint32_t, std::string>>& extra = {}) {
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1 " + node + ">>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R " + page + ">>");
  for (const auto& [n, body] : extra) b.Obj(n, body);
  for (uint32_t n : {20u, 21u, 22u}) b.Stream(n, "", "q Q");
  b.Table("/Root 1 0 R");
  return b.text;
}

// Opens the text and sets the helper on object 3. The helper points into the opened document, so a
// fixture has to outlive the pointers a test takes from it.
struct PageFixture {
  explicit PageFixture(const std::string& text) : pdf(text) {
    // EXPECT rather than ASSERT: the fatal form returns from the function, which does not compile
    // in a constructor.
    EXPECT_EQ(pdf.result, 0);
    page.SetNewObject(pdf.Get(3));
  }
  // pdf stands before page so that it is built first and destroyed last; page is a view into it.
  pdftest::Opened pdf;
  DObjHelper_Page page;
};

TEST(PageHelper, Rotation) {
  // The quotient is truncated toward zero and multiplied back: 100 gives 1 * 90 = 90, -100 gives
  // -90 and 45 gives 0. The huge value is first clamped to 2147483647; divided by 90 that is
  // 23860929 and a rest, and 23860929 * 90 = 2147483610.
  const struct {
    const char* page;
    const char* node;
    int32_t rotation;
    DResult result;
  } cases[] = {
      {"", "/Rotate 270", 270, 0},  // inherited
      {"/Rotate 90", "/Rotate 270", 90, 0},
      {"", "", 0, kInfoRotateAbsent},
      {"/Rotate 360", "", 360, 0},
      {"/Rotate 450", "", 450, 0},
      {"/Rotate -90", "", -90, 0},
      {"/Rotate 45", "", 0, kInfoRotateNotMultiple},
      {"/Rotate 100", "", 90, kInfoRotateNotMultiple},
      {"/Rotate -100", "", -90, kInfoRotateNotMultiple},
      {"/Rotate 90.0", "", 90, 0},
      {"/Rotate 180.7", "", 180, 0},  // truncated first, then a multiple
      {"/Rotate 10 0 R", "", 270, 0},
      {"/Rotate 99999999999", "", 2147483610, kInfoRotateNotMultiple},  // saturated
      {"/Rotate /R90", "", 0, kInvalidPropertyType},
      {"/Rotate 11 0 R", "", 0, kInvalidPropertyType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " | " + c.node);
    // Objects 10 and 11 exist in each case: the reference to the number resolves to 270, while the
    // string (90) is refused although its text looks like a number.
    PageFixture f(PageFile(c.page, c.node, {{10, "270"}, {11, "(90)"}}));
    // -1 appears in no expected result, so the cases expecting 0 prove that the method writes the
    // output on its error and info paths as well.
    int32_t rotation = -1;
    EXPECT_EQ(f.page.GetPageRotation(rotation), c.result);
    EXPECT_EQ(rotation, c.rotation);
  }
}

TEST(PageHelper, Boxes) {
  // Flags are sums: 3 is gbInherited | gbNormalise, 1 only inherits, 2 only normalises.
  // Normalising treats x and y apart, so [0 792 612 0] swaps only the second and fourth numbers.
  const struct {
    const char* page;
    const char* node;
    const char* key;
    uint32_t flags;
    int32_t result;
    std::vector<double> box;
  } cases[] = {
      {"/MediaBox [612 792 0 0]", "", "MediaBox", 3, 4, {0, 0, 612, 792}},
      {"/MediaBox [612 792 0 0]", "", "MediaBox", 1, 4, {612, 792, 0, 0}},  // not normalised
      {"/MediaBox [0 792 612 0]", "", "MediaBox", 3, 4, {0, 0, 612, 792}},
      {"/MediaBox [0 0 612.5 -10]", "", "MediaBox", 3, 4, {0, -10, 612.5, 0}},
      {"", "/MediaBox [0 0 300 400]", "MediaBox", 3, 4, {0, 0, 300, 400}},          // inherited
      {"", "/MediaBox [0 0 300 400]", "MediaBox", 2, kRequiredPropertyNotSet, {}},  // own only
      {"/MediaBox 10 0 R", "", "MediaBox", 3, 4, {1, 2, 3, 4}},
      {"/MediaBox [0 0 612]", "", "MediaBox", 3, kInvalidPropertyType, {}},
      {"/MediaBox [0 0 612 792 5]", "", "MediaBox", 3, kInvalidPropertyType, {}},
      {"/MediaBox [0 0 612 /Tall]", "", "MediaBox", 3, kInvalidPropertyType, {}},
      {"/MediaBox [0 0 612 11 0 R]", "", "MediaBox", 3, kInvalidPropertyType, {}},
      {"/MediaBox (letter)", "", "MediaBox", 3, kInvalidPropertyType, {}},
      {"", "", "MediaBox", 3, kRequiredPropertyNotSet, {}},
      {"/MediaBox [0 0 612 792] /CropBox [10 10 20 20]", "", "CropBox", 3, 4, {10, 10, 20, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " | " + c.node + " | " + std::to_string(c.flags));
    // Object 10 is a whole box, which may be given by reference. Object 11 is a single number: a
    // box of four elements is still refused when one of them is a reference to it.
    PageFixture f(PageFile(c.page, c.node, {{10, "[1 2 3 4]"}, {11, "792"}}));
    double box[4] = {-1, -1, -1, -1};
    ASSERT_EQ(f.page.GetBox(c.key, box, c.flags), c.result);
    if (c.result > 0) {
      EXPECT_EQ(std::vector<double>(box, box + 4), c.box);
    }
  }
}

TEST(PageHelper, CropBoxFallsBackToInheritedMediaBox) {
  // The crop box is looked up through the whole chain before the media box is considered, so the
  // node's CropBox wins over its MediaBox. The fallback happens for an absent crop box only.
  const struct {
    const char* page;
    const char* node;
    int32_t result;
    std::vector<double> box;
  } cases[] = {
      {"", "/MediaBox [0 0 300 400]", 4, {0, 0, 300, 400}},
      {"/CropBox [5 5 1 1]", "/MediaBox [0 0 300 400]", 4, {1, 1, 5, 5}},
      {"", "/CropBox [1 2 3 4] /MediaBox [0 0 300 400]", 4, {1, 2, 3, 4}},
      // A malformed crop box is reported, not replaced by the media box.
      {"/CropBox [1 2 3]", "/MediaBox [0 0 300 400]", kInvalidPropertyType, {}},
      {"", "", kRequiredPropertyNotSet, {}},  // no default page size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " | " + c.node);
    PageFixture f(PageFile(c.page, c.node));
    double box[4] = {-1, -1, -1, -1};
    ASSERT_EQ(f.page.GetCropBox(box), c.result);
    if (c.result > 0) {
      EXPECT_EQ(std::vector<double>(box, box + 4), c.box);
    }
    double media[4];
    // True for the first case alone: with no CropBox on either level, the crop box just returned
    // must equal what GetMediaBox returns.
    if (c.result > 0 && std::string(c.page).empty() &&
        std::string(c.node).find("CropBox") == std::string::npos) {
      ASSERT_EQ(f.page.GetMediaBox(media), 4);
      EXPECT_EQ(std::vector<double>(media, media + 4), c.box);
    }
  }
}

TEST(PageHelper, ContentsArray) {
  const struct {
    const char* page;
    DResult result;
    std::vector<uint32_t> objects;
  } cases[] = {
      {"", 0, {}},
      {"/Contents 20 0 R", 0, {20}},
      {"/Contents [20 0 R 21 0 R 22 0 R]", 0, {20, 21, 22}},
      {"/Contents [22 0 R 20 0 R]", 0, {22, 20}},
      {"/Contents []", 0, {}},
      {"/Contents 10 0 R", 0, {21, 20}},  // a reference to an array
      {"/Contents [20 0 R 5]", kInvalidPropertyType, {20}},
      {"/Contents [20 0 R 11 0 R 21 0 R]", kInvalidPropertyType, {20}},  // no stream data
      {"/Contents [12 0 R]", 0, {22}},  // a reference to a reference
      {"/Contents 11 0 R", kInvalidPropertyType, {}},
      {"/Contents 5", kInvalidPropertyType, {}},
      {"/Contents (q Q)", kInvalidPropertyType, {}},
      {"/Contents 99 0 R", kInvalidPropertyType, {}},  // beyond the table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The node carries Contents in each case, so the first one, with nothing on the page, would
    // deliver object 20 if the entry were inherited. Object 11 is a dictionary without a stream;
    // 12 is only a reference to 22.
    PageFixture f(PageFile(c.page, "/Contents 20 0 R",
                           {{10, "[21 0 R 20 0 R]"}, {11, "<</Length 3>>"}, {12, "22 0 R"}}));
    DVector<DPDFObject*> streams(-2);
    EXPECT_EQ(f.page.GetContentsArray(streams), c.result);
    // The vector is compared after failures too: [20 0 R 11 0 R 21 0 R] leaves 20 in it and never
    // reaches 21.
    std::vector<uint32_t> got;
    for (DPDFObject* o : streams) got.push_back(o->number);
    EXPECT_EQ(got, c.objects);
  }
}

TEST(PageHelper, InheritanceSearch) {
  // Node 2's Parent goes to node 4, whose Parent leads back to node 2.
  PageFixture f(PageFile("/Resources <</Font <</F1 1 0 R>>>>", "/Parent 4 0 R /Rotate 90",
                         {{4, "<</Type /Pages /Parent 2 0 R /Tag (four) /MediaBox [0 0 1 1]>>"}}));
  // Tag is on node 4 alone, two steps up: page 3, node 2, node 4.
  DPDFVariant* v = f.page._GetByInheritance("Tag");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, vtString);
  EXPECT_EQ(f.page._GetByInheritance("Missing"), nullptr);  // ends despite the loop
  EXPECT_EQ(f.page._GetByInheritance(nullptr), nullptr);
  DPDFVariant* parent = f.page._GetByInheritance("Parent");  // the page's own, as it is
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->type, vtReference);
  DResult r = -1;
  DPDFDictionary* res = f.page.GetResources(r);
  EXPECT_EQ(r, 0);
  ASSERT_NE(res, nullptr);
  EXPECT_NE(res->Get("Font"), nullptr);
  double box[4];
  EXPECT_EQ(f.page.GetMediaBox(box), 4);

  // The shortest loop, node 2 to node 2. Rotate is nowhere, so the search has to notice the repeat
  // before it can report absence.
  PageFixture self(PageFile("", "/Parent 2 0 R"));  // a node that is its own parent
  int32_t rot = 0;
  EXPECT_EQ(self.page.GetPageRotation(rot), kInfoRotateAbsent);
}

TEST(PageHelper, ResourcesAndViewsWithoutDictionary) {
  // The nearest entry decides even when its type is wrong: the array on the page hides the node's
  // usable dictionary and gives an error. No entry at all is result 0 with null, so callers have
  // to test the pointer as well as the result.
  const struct {
    const char* page;
    const char* node;
    bool found;
    DResult result;
  } cases[] = {
      {"", "/Resources <<>>", true, 0},
      {"/Resources 10 0 R", "", true, 0},
      {"", "", false, 0},
      {"/Resources [1 2]", "/Resources <<>>", false, kInvalidPropertyType},
      {"/Resources 11 0 R", "", false, kInvalidPropertyType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " | " + c.node);
    PageFixture f(PageFile(c.page, c.node, {{10, "<</Font <<>>>>"}, {11, "7"}}));
    DResult r = 1;
    EXPECT_EQ(f.page.GetResources(r) != nullptr, c.found);
    EXPECT_EQ(r, c.result);
  }
  // A view of nothing, or of an object that is not a dictionary, has no entries.
  PageFixture f(PageFile("", "", {{10, "[0 0 1 1]"}}));
  // The cast gives both list elements one type, DPDFObject*, which the loop's initializer list
  // needs. Object 10 has the shape of a box, but without a dictionary there is no key to find it
  // under.
  for (DPDFObject* o : {(DPDFObject*)nullptr, f.pdf.Get(10)}) {
    DObjHelper_Page p(o);
    double box[4];
    int32_t rot = 5;
    DVector<DPDFObject*> streams(-2);
    DResult r = 1;
    EXPECT_EQ(p._GetByInheritance("MediaBox"), nullptr);
    EXPECT_EQ(p.GetMediaBox(box), kRequiredPropertyNotSet);
    EXPECT_EQ(p.GetPageRotation(rot), kInfoRotateAbsent);
    EXPECT_EQ(rot, 0);
    EXPECT_EQ(p.GetContentsArray(streams), 0);
    EXPECT_EQ(p.GetResources(r), nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(p.Parse(), 0);
  }
}

}  // namespace
