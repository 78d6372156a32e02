// Writes the seeds of the font-validator fuzz target (fuzz/inputs/fuzz_fonts)
// when OSTREL_WRITE_FONT_FUZZ_SEEDS names a folder: one file with a font
// of each kind and the usual faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/test_pdf_builder.h"

TEST(FontFuzzSeeds, WrittenWhenAsked) {
  const char* dir = std::getenv("OSTREL_WRITE_FONT_FUZZ_SEEDS");
  if (!dir || !*dir)
    GTEST_SKIP() << "set OSTREL_WRITE_FONT_FUZZ_SEEDS to a folder to write the seeds";
  // The faults are in the links: object 8 lists itself as its descendant, 10 has an array for its
  // FontDescriptor, and stream 9, a single byte, serves both as font program and as ToUnicode. The
  // page tree is empty, so the fonts can be found only by going through the objects, not from a
  // page.
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .Obj(4, "<< /Type /Font /Subtype /TrueType /FontDescriptor 5 0 R /ToUnicode 9 0 R >>")
      .Obj(5, "<< /Type /FontDescriptor /FontName /ABCDEF+Arial /FontFile2 9 0 R >>")
      .Obj(6, "<< /Type /Font /Subtype /Type0 /DescendantFonts [7 0 R] /ToUnicode /Identity-H >>")
      .Obj(7, "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 5 0 R >>")
      .Obj(8, "<< /Type /Font /Subtype /Type0 /DescendantFonts [8 0 R] >>")
      .Stream(9, "", "x")
      .Obj(10, "<< /Type /Font /Subtype /Type3 /FontDescriptor [1] >>");
  b.Table("/Root 1 0 R");
  std::string path = std::string(dir) + "/seed-fonts.pdf";
  // The folder must exist already, as fopen creates only the file; binary mode keeps the bytes as
  // built.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path;
  std::fwrite(b.text.data(), 1, b.text.size(), f);
  std::fclose(f);
}
