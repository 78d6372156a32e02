// The colour spaces of the corpus's colour file against poppler's
// rendering of the same page: each fill colour the page's content sets,
// converted by GetRGB, must be the colour pdftoppm paints. Spaces whose
// built-in formulas differ from poppler's by design (CalRGB and CalGray
// shown through their gammas alone, DeviceCMYK by the subtractive formula,
// ICCBased through its alternate) are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/test_corpus.h"
#include "reader/doc_parser.h"

namespace fs = std::filesystem;

namespace {

// A binary PPM (P6, maxval 255) as RGB bytes.
struct Ppm {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return false;
    rgb.resize((size_t)width * height * 3);
    in.read((char*)rgb.data(), (std::streamsize)rgb.size());
    return (size_t)in.gcount() == rgb.size();
  }
  std::vector<int> At(int x, int y) const {
    const uint8_t* p = rgb.data() + 3 * ((size_t)y * width + x);
    return {p[0], p[1], p[2]};
  }
};

}  // namespace

TEST(ColourCorpus, FillColoursMatchPoppler) {
  const fs::path file = fs::path(ostrel_test::CorpusDir()) / "colour-spaces-functions.pdf";
  if (!fs::exists(file)) GTEST_SKIP() << "corpus lacks " << file;
  if (!ostrel_test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  Ppm page;
  {
    ostrel_test::TempDir dir;
    const std::string cmd =
        "pdftoppm -r 72 -f 1 -l 1 '" + file.string() + "' '" + dir.File("page") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(page.Read(dir.File("page-1.ppm")));
  }

  DFileStream io;
  ASSERT_EQ(io.OpenRead(file.c_str()), 0);
  DPDFDocument doc;
  {
    DocParser parser;
    ASSERT_GE(parser.ParseDocument(&io, &doc, 0), 0);
    DPDFObject* p = doc.GetPage(0);
    ASSERT_NE(p, nullptr);
    DResult r = 0;
    DPDFVariant* res = GetOneOfVariants(p->GetDict()->Get("Resources"), r, kMaskDictionary);
    ASSERT_NE(res, nullptr);
    DPDFVariant* spaces = GetOneOfVariants(res->dictValue->Get("ColorSpace"), r, kMaskDictionary);
    ASSERT_NE(spaces, nullptr);
    // Name, the colour the content sets, and the top of its filled box
    // (72 wide, 30 high, from x 72; PDF units, origin at the bottom).
    struct Case {
      const char* name;
      std::vector<double> colour;
      int top;
    } cases[] = {
        {"Lab", {60, 40, -30}, 650}, {"IndexedRGB", {2}, 570}, {"SepType2", {0.7}, 490},
        {"SepType4", {0.3}, 450},    {"SepType3", {0.8}, 410},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      DPDFVariant* a = GetOneOfVariants(spaces->dictValue->Get(c.name), r, kMaskArray);
      ASSERT_NE(a, nullptr);
      DPDF_ColorSpace* cs = doc.GetColorSpace(a->arrayValue, r);
      ASSERT_NE(cs, nullptr) << std::hex << r;
      double rgb[3] = {-1, -1, -1};
      cs->GetRGB(c.colour.data(), rgb);
      std::vector<int> want = page.At(132, page.height - (c.top - 15));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i] * 255, want[i], 1.5) << "channel " << i;
    }
    // The parser goes first: it destroys the objects the spaces were
    // read from; the document keeps only what it owns.
  }
}
