// DHlpFont::ValidateFont over fonts read from small files: every font
// kind, descendants, descriptors, subset tags and each failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/dhlp_font.h"
#include "reader/test_pdf_builder.h"

namespace {

using namespace ostrel_code;

// Converts to UTF-8 in a std::string, so that expectations can be written as plain literals and a
// mismatch prints readably.
std::string Text(const DStringW& s) {
  DString u;
  s.ToUTF8(u);
  return std::string(u.CStr(), u.GetLength());
}

// A file whose object 10 is the font; `more` adds objects 11 and up.
struct FontFile {
  // Owned. The objects that Obj returns live in its document, so a FontFile must outlive the use
  // of the DHlpFont built on it.
  pdftest::Opened* pdf;
  explicit FontFile(const std::string& font, const std::vector<std::string>& more = {}) {
    pdftest::PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Obj(10, font);
    // more[0] becomes object 11 and more[2] object 13. At most 19 entries fit before they would
    // reach the stream's number, 30.
    for (size_t i = 0; i < more.size(); ++i) b.Obj(11 + (uint32_t)i, more[i]);
    // The common target for ToUnicode and font-file references. The tests compare only which
    // object was found, so the data need not be a real font or character map.
    b.Stream(30, "", "stream data");
    b.Table("/Root 1 0 R");
    pdf = new pdftest::Opened(b.text);
  }
  ~FontFile() { delete pdf; }
  DPDFObject* Obj(uint32_t n) { return pdf->doc.objects[n]; }
};

// Left open inside the FontName: a case appends the rest of the name, further entries and the
// closing brackets.
const std::string kDescriptor = "<< /Type /FontDescriptor /FontName /";

}  // namespace

// Each row is a font that must validate, with the exact members expected. In the row with three
// font files, FontFile is a direct dictionary and is passed over, and FontFile2 wins although
// FontFile3 stands before it, so object 30 is expected and not object 2. The row with seven
// characters is the limit of the tag rule: nothing follows the plus, so nothing is split off.
TEST(FontValidation, KindsDescriptorsAndSubsetTags) {
  struct Case {
    const char* name;
    std::string font;
    std::vector<std::string> more;
    int32_t kind;
    // The sum of the flag bits: 1 validated, 2 simple font, 4 embedded. An embedded TrueType font
    // gives 7, an embedded composite font 5, and a composite font without a font file 1.
    uint32_t flags;
    std::string fontName, tag;
    bool descriptor;
    uint32_t toUnicode, fontFile;  // object numbers, 0 none
  } cases[] = {
      {"standard Type1 without descriptor",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       {},
       DHlpFont::fkType1,
       3,
       "",
       "",
       false,
       0,
       0},
      {"subset TrueType with FontFile2",
       "<< /Type /Font /Subtype /TrueType /FontDescriptor 11 0 R /ToUnicode 30 0 R >>",
       {kDescriptor + "ABCDEF+Arial /FontFile2 30 0 R >>"},
       DHlpFont::fkTrueType,
       7,
       "Arial",
       "ABCDEF",
       true,
       30,
       30},
      {"seven characters keep the plus",
       "<< /Type /Font /Subtype /Type1 /FontDescriptor 11 0 R >>",
       {kDescriptor + "ABCDEF+ >>"},
       DHlpFont::fkType1,
       3,
       "ABCDEF+",
       "",
       true,
       0,
       0},
      {"FontFile2 before FontFile3, a direct FontFile does not count",
       "<< /Type /Font /Subtype /Type1 /FontDescriptor << /Type /FontDescriptor /FontName /Times "
       "/FontFile << >> /FontFile3 2 0 R /FontFile2 30 0 R >> >>",
       {},
       DHlpFont::fkType1,
       7,
       "Times",
       "",
       true,
       0,
       30},
      {"Type3",
       "<< /Type /Font /Subtype /Type3 /CharProcs << >> >>",
       {},
       DHlpFont::fkType3,
       3,
       "",
       "",
       false,
       0,
       0},
      {"Type0 over CIDFontType2, descendant's ToUnicode wins",
       "<< /Type /Font /Subtype /Type0 /BaseFont /X /ToUnicode 12 0 R /DescendantFonts [11 0 R] >>",
       {"<< /Type /Font /Subtype /CIDFontType2 /ToUnicode 30 0 R /FontDescriptor 13 0 R >>",
        "<< >>", kDescriptor + "XYZABC+Noto /FontFile2 30 0 R >>"},
       DHlpFont::fkCIDType2,
       5,
       "Noto",
       "XYZABC",
       true,
       30,
       30},
      {"Type0 over CIDFontType0, its own ToUnicode kept",
       "<< /Type /Font /Subtype /Type0 /ToUnicode 30 0 R /DescendantFonts 11 0 R >>",
       {"[<< /Type /Font /Subtype /CIDFontType0 >>]"},
       DHlpFont::fkCIDType0,
       1,
       "",
       "",
       false,
       30,
       0},
      {"a ToUnicode name is ignored",
       "<< /Type /Font /Subtype /Type1 /ToUnicode /Identity-H >>",
       {},
       DHlpFont::fkType1,
       3,
       "",
       "",
       false,
       0,
       0},
      {"a descriptor of another kind is none",
       "<< /Type /Font /Subtype /TrueType /FontDescriptor [1 2] >>",
       {},
       DHlpFont::fkTrueType,
       3,
       "",
       "",
       false,
       0,
       0},
      {"names through references",
       "<< /Type 11 0 R /Subtype 12 0 R >>",
       {"/Font", "/Type1"},
       DHlpFont::fkType1,
       3,
       "",
       "",
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontFile file(c.font, c.more);
    DHlpFont f(file.Obj(10));
    // Ends the whole test on failure, since the members are not worth comparing after it; the
    // trace names the row.
    ASSERT_EQ(f.ValidateFont(), 0);
    EXPECT_EQ(f.fontKind, c.kind);
    EXPECT_EQ(f.fontFlags, c.flags);
    EXPECT_EQ(Text(f.fontName), c.fontName);
    EXPECT_EQ(Text(f.subsetTag), c.tag);
    EXPECT_EQ(f.fontDescriptor != nullptr, c.descriptor);
    // Compares object identity, so a ToUnicode taken from the Type0 dictionary in place of the
    // descendant's would show up here as object 12 and not 30.
    EXPECT_EQ(f.toUnicode, c.toUnicode ? file.Obj(c.toUnicode) : nullptr);
    EXPECT_EQ(f.fontFile, c.fontFile ? file.Obj(c.fontFile) : nullptr);
    // The metrics dictionary: the descendant's for a composite font.
    DPDFDictionary* expected = file.Obj(10)->GetDict();
    if (c.kind == DHlpFont::fkCIDType2) expected = file.Obj(11)->GetDict();
    // In the CIDFontType0 row the descendant is written directly inside the array of object 11. It
    // has no object number to fetch it by, so there is nothing to compare with.
    if (c.kind != DHlpFont::fkCIDType0) {
      EXPECT_EQ(f.fontDict, expected);
    }
    // A second run gives the same, from scratch.
    ASSERT_EQ(f.ValidateFont(), 0);
    // The name is read from the descriptor again, so the second run must strip the tag again and
    // come to the same result.
    EXPECT_EQ(Text(f.fontName), c.fontName);
  }
}

// Each row breaks one rule and expects the code for it. Reference loops count as a bad structure,
// because resolving them must not be reported as a parse failure. The font that is its own
// descendant passes the Type check and then fails on its Subtype, which is neither of the two
// CIDFont kinds.
TEST(FontValidation, BadStructuresGiveTheirCodes) {
  struct Case {
    const char* name;
    std::string font;
    std::vector<std::string> more;
    DResult code;
  } cases[] = {
      {"no Type", "<< /Subtype /Type1 >>", {}, kInvalidFontStructure},
      {"Type not Font", "<< /Type /XObject /Subtype /Type1 >>", {}, kInvalidFontStructure},
      {"Type as a string", "<< /Type (Font) /Subtype /Type1 >>", {}, kInvalidFontStructure},
      {"no Subtype", "<< /Type /Font >>", {}, kInvalidFontStructure},
      {"Subtype a number", "<< /Type /Font /Subtype 1 >>", {}, kInvalidFontStructure},
      {"Type1C", "<< /Type /Font /Subtype /Type1C >>", {}, kUnsupportedFontType},
      {"MMType1", "<< /Type /Font /Subtype /MMType1 >>", {}, kUnsupportedFontType},
      {"CIDFont at top level",
       "<< /Type /Font /Subtype /CIDFontType2 >>",
       {},
       kUnsupportedFontType},
      {"the value is not a dictionary", "[/Font]", {}, kInvalidPropertyType},
      {"Type0 without descendants", "<< /Type /Font /Subtype /Type0 >>", {}, kInvalidFontStructure},
      {"empty descendants",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [] >>",
       {},
       kInvalidFontStructure},
      {"two descendants",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [11 0 R 11 0 R] >>",
       {"<< /Type /Font /Subtype /CIDFontType2 >>"},
       kInvalidFontStructure},
      {"descendants a dictionary",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts << >> >>",
       {},
       kInvalidFontStructure},
      {"descendant a number",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [5] >>",
       {},
       kInvalidFontStructure},
      {"descendant reference loops",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [11 0 R] >>",
       {"12 0 R", "11 0 R"},
       kInvalidFontStructure},
      {"descendants array reference loops",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts 11 0 R >>",
       {"11 0 R"},
       kInvalidFontStructure},
      {"descendant is the font itself",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [10 0 R] >>",
       {},
       kUnsupportedFontType},
      {"descendant without Type",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>",
       {},
       kInvalidFontStructure},
      {"descendant of a simple kind",
       "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /Type /Font /Subtype /TrueType >>] >>",
       {},
       kUnsupportedFontType},
      {"descriptor without Type",
       "<< /Type /Font /Subtype /Type1 /FontDescriptor 11 0 R >>",
       {"<< /FontName /Arial >>"},
       kInvalidFontStructure},
      {"descriptor with a string FontName",
       "<< /Type /Font /Subtype /Type1 /FontDescriptor 11 0 R >>",
       {"<< /Type /FontDescriptor /FontName (Arial) >>"},
       kInvalidFontStructure},
      {"descriptor without FontName",
       "<< /Type /Font /Subtype /Type1 /FontDescriptor 11 0 R >>",
       {"<< /Type /FontDescriptor >>"},
       kInvalidFontStructure},
      {"descriptor that does not parse",
       "<< /Type /Font /Subtype /Type1 /FontDescriptor 11 0 R >>",
       {"<< /Type /FontDescriptor /FontName /A"},
       kInvalidObjectStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontFile file(c.font, c.more);
    DHlpFont f(file.Obj(10));
    DResult r = f.ValidateFont();
    // This code marks the row whose descriptor is cut off, and is not compared itself. What
    // matters is that the reader's own error comes through ReadDescriptor and is not turned into
    // kInvalidFontStructure.
    if (c.code == kInvalidObjectStructure) {
      EXPECT_LT(r, 0);  // whatever the reader says about the broken object
      EXPECT_NE(r, kInvalidFontStructure);
    } else {
      // Switches the stream to hexadecimal, so a mismatch also shows the code in that form.
      EXPECT_EQ(r, c.code) << std::hex << r;
    }
    // Only this bit is tested, because others may remain: a Type1 font with a bad descriptor has
    // already been given ffSimpleFont when it fails.
    EXPECT_EQ(f.fontFlags & DHlpFont::ffValidated, 0u);
  }
}

TEST(FontValidation, FailureKeepsWhatWasFoundAndCopiesAreDeep) {
  FontFile file("<< /Type /Font /Subtype /Type0 /ToUnicode 30 0 R /DescendantFonts [] >>");
  DHlpFont f(file.Obj(10));
  EXPECT_EQ(f.ValidateFont(), kInvalidFontStructure);
  // The Type0 font's own ToUnicode is taken before DescendantFonts is looked at, so it is still
  // there after the empty array has failed the font.
  EXPECT_EQ(f.toUnicode, file.Obj(30));

  FontFile named("<< /Type /Font /Subtype /Type1 /FontDescriptor 11 0 R >>",
                 {kDescriptor + "QWERTY+Font >>"});
  DHlpFont g(named.Obj(10));
  ASSERT_EQ(g.ValidateFont(), 0);
  DHlpFont copy(g);
  // Changing the original after the copy shows that the strings have separate contents; with a
  // shared buffer the copy would change too.
  g.fontName.Set(u"changed");
  EXPECT_EQ(Text(copy.fontName), "Font");
  // The document pointers are copied as they are. Both helpers refer to the same dictionary, so
  // the document must outlive both.
  EXPECT_EQ(copy.fontDescriptor, g.fontDescriptor);

  DHlpFont none(nullptr);
  EXPECT_EQ(none.ValidateFont(), kBadArgument);
  // Parse comes from the base class and is expected to return 0 without an object, whereas
  // ValidateFont reports a bad argument.
  EXPECT_EQ(none.Parse(), 0);
}
