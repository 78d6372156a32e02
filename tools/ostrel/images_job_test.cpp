// `ostrel images`: which images are written and how, what is refused, the
// output directory, and a comparison with poppler's pdfimages over the
// corpus.
#include "tools/ostrel/images_job.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "platform/runtime/test_corpus.h"
#include "objects/value_helpers.h"
#include "reader/test_pdf_builder.h"
#include "streams/dpdf_image_decoder.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/pdf_session.h"

namespace fs = std::filesystem;

namespace {

using ostrel_test::TempDir;

// Runs RunImages on PDF files built in memory or taken from a corpus, then checks its exit status,
// its listing and the PNG files it leaves behind. The built files pass from FixtureFile or a
// PdfBuilder through WriteFile into a temporary directory and on to Images; Lines picks lines out
// of the listing, while ReadPng and Pixel turn each output file back into comparable RGBA bytes.
// The corpus test runs pdfimages on the same file, pairs the two outputs by object number and
// compares pixels. Where pdfimages is no fit reference, SampleOracle computes the expected colours
// from the decoded samples instead. The tests share no state and can run in any order.
struct ImagesRun {
  int status;
  std::string out, err;
};

// Collects both streams in strings, so a test can tell the listing on out from the problems on
// err. The aggregate leaves noRepair at its default, false.
ImagesRun Images(const std::string& file, const std::string& dir,
                 const std::string& password = "") {
  std::ostringstream out, err;
  ostrel_tool::ImagesOptions o{file, dir, password};
  int status = ostrel_tool::RunImages(o, ostrel_tool::Streams{out, err});
  return {status, out.str(), err.str()};
}

// A PNG as RGBA bytes, with what its header said.
struct Png {
  // Becomes true only after the whole file was read through its end chunk. After an error halfway
  // the other fields may be partly filled, so test this one first.
  bool ok = false;
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = -1;
  // Taken before libpng expands the image, so it tells a transparency chunk in the file from the
  // opaque alpha that reading adds.
  bool hasTrns = false;
  // Four bytes per pixel, rows from the top without padding.
  std::vector<uint8_t> rgba;
};

bool ReadPngRows(FILE* f, Png& p, png_structp png, png_infop info) {
  // libpng reports an error by jumping back to this line. The structures belong to ReadPng, which
  // frees them whichever way this function returns, and no local object with a destructor is
  // skipped by the jump.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_read_info(png, info);
  // The header has to be queried before png_read_update_info, which rewrites info to describe the
  // transformed rows: a 2-bit palette image would then report 8 bits and a different colour type.
  p.width = png_get_image_width(png, info);
  p.height = png_get_image_height(png, info);
  p.depth = png_get_bit_depth(png, info);
  p.colorType = png_get_color_type(png, info);
  p.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Together these calls bring every PNG to 8-bit RGBA: palettes and small grey depths are
  // expanded, a tRNS chunk becomes alpha, grey is tripled, 16 bits are scaled to 8, and images
  // without alpha get 0xFF.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_scale_16(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // The buffer and row offsets below assume exactly four bytes per pixel, so any other row size
  // ends the read. The cast keeps the product from wrapping in 32 bits.
  if (png_get_rowbytes(png, info) != 4 * (size_t)p.width) return false;
  p.rgba.resize(4 * (size_t)p.width * p.height);
  for (uint32_t y = 0; y < p.height; ++y)
    png_read_row(png, p.rgba.data() + 4 * (size_t)p.width * y, nullptr);
  // Reads on to the end chunk, so a file cut off after its last row still counts as unreadable.
  png_read_end(png, nullptr);
  return true;
}

Png ReadPng(const fs::path& path) {
  Png p;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return p;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info) p.rgba.reserve(1);
  p.ok = info && ReadPngRows(f, p, png, info);
  // Reached on success and on failure alike; libpng accepts null for a structure that was never
  // created.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return p;
}

// Needs an image that was read successfully, with x below width and y below height. The result is
// red, green, blue, alpha, so a vector comparison prints all four on failure.
std::vector<int> Pixel(const Png& p, uint32_t x, uint32_t y) {
  const uint8_t* q = p.rgba.data() + 4 * ((size_t)y * p.width + x);
  return {q[0], q[1], q[2], q[3]};
}

// Keeps every line that starts with prefix, each with its newline. Comparing the result with one
// full line therefore also proves that no second line starts that way.
std::string Lines(const std::string& text, const std::string& prefix) {
  std::string found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found += line + "\n";
  return found;
}

// One page with an RGB image, an Indexed image with a colour key, a
// DeviceN image, an image whose data is short, and a form that draws
// itself, a 1-bit image with its soft mask; a second page shows the RGB
// image again.
std::string FixtureFile() {
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R 12 0 R] /Count 2 >>");
  b.Obj(3,
        "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /A 4 0 R /B 5 0 R /C 6 0 R "
        "/D 8 0 R /F 9 0 R >> >> >>");
  // The top row is red, green and the bottom row blue, white. The length is given because the zero
  // bytes would otherwise end the string early.
  b.Stream(4,
           "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace "
           "/DeviceRGB",
           std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12));
  // The byte 0x1b is 00 01 10 11 in binary, so the four pixels have indices 0, 1, 2 and 3. The
  // table ends at index 2, which makes the last pixel an index past the end, and the mask [1 1]
  // keys out the green entry.
  b.Stream(5,
           "/Subtype /Image /Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace "
           "[/Indexed /DeviceRGB 2 <ff000000ff000000ff>] /Mask [1 1]",
           "\x1b");
  // Two components of 8 bits for one pixel take two bytes, and "ab" supplies both, so the data is
  // not what gets this image refused.
  b.Stream(6,
           "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
           "[/DeviceN [/A /B] /DeviceRGB 7 0 R]",
           "ab");
  b.Obj(7, "<< /FunctionType 2 /Domain [0 1 0 1] /N 1 /C0 [0 0 0] /C1 [1 1 1] >>");
  // 4 x 4 grey pixels of 8 bits need 16 bytes and the stream holds 8, so decoding fails on the
  // data.
  b.Stream(8, "/Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray",
           "12345678");
  // The resources name this same form as Self, so a search that does not remember the forms it has
  // entered would never end. Object 10 can be reached only through here.
  b.Stream(9,
           "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Self 9 0 R "
           "/I 10 0 R >> >>",
           "/I Do");
  // 0xf0 is four 1 bits and then four 0 bits. With Decode [1 0] the left half is black and the
  // right half white.
  b.Stream(10,
           "/Subtype /Image /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray "
           "/Decode [1 0] /SMask 11 0 R",
           "\xf0");
  // The first sample is a zero byte, hence the explicit length of 2.
  b.Stream(11, "/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
           std::string("\x00\x80", 2));
  // The second page gives object 4 another name. Objects are told apart by number, so this must
  // not lead to a second file.
  b.Obj(12, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Again 4 0 R >> >> >>");
  b.Table("/Root 1 0 R");
  return b.text;
}

std::string WriteFile(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // path is handed on. Binary mode keeps the offsets in the cross-reference table valid.
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

}  // namespace

TEST(ToolImages, WritesEachImageOnceAndListsRefusals) {
  TempDir tmp;
  const std::string pdf = WriteFile(tmp.File("in.pdf"), FixtureFile());
  const fs::path out = tmp.File("out");
  ImagesRun r = Images(pdf, out.string());
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the short image failed
  EXPECT_EQ(Lines(r.out, "p1-obj6"), "p1-obj6 1x1: refused, 0x820F271E Invalid color space\n");
  EXPECT_EQ(Lines(r.out, "p1-obj8"),
            "p1-obj8 4x4 DeviceGray 8-bit: failed, 0x820F271D Not enough data in stream\n");
  // Listed once, not again on stderr.
  EXPECT_EQ(r.err.find("0x820F271D"), std::string::npos) << r.err;
  // Objects 4, 5, 10 and 11 are written, 6 is refused and 8 fails.
  EXPECT_NE(r.out.find("4 written, 1 refused, 1 failed"), std::string::npos) << r.out;
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(out)) files.insert(e.path().filename().string());
  // Comparing the whole set also catches files that should not exist, such as one for object 6 or
  // 8 or a p2-obj4.png.
  EXPECT_EQ(files,
            (std::set<std::string>{"p1-obj4.png", "p1-obj5.png", "p1-obj10.png", "p1-obj11.png"}));

  Png rgb = ReadPng(out / "p1-obj4.png");
  ASSERT_TRUE(rgb.ok);
  EXPECT_EQ(rgb.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(Pixel(rgb, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(rgb, 0, 1), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(rgb, 1, 1), (std::vector<int>{255, 255, 255, 255}));

  // A palette PNG of 2-bit depth whose keyed entry is transparent.
  Png indexed = ReadPng(out / "p1-obj5.png");
  ASSERT_TRUE(indexed.ok);
  EXPECT_EQ(indexed.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(indexed.depth, 2);
  EXPECT_TRUE(indexed.hasTrns);
  EXPECT_EQ(Pixel(indexed, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  // The keyed pixel keeps its green and only its alpha drops to 0.
  EXPECT_EQ(Pixel(indexed, 1, 0), (std::vector<int>{0, 255, 0, 0}));
  EXPECT_EQ(Pixel(indexed, 2, 0), (std::vector<int>{0, 0, 255, 255}));
  // Index 3 lies past the table and is drawn with its last entry, index 2, which is blue.
  EXPECT_EQ(Pixel(indexed, 3, 0), (std::vector<int>{0, 0, 255, 255}));

  Png bits = ReadPng(out / "p1-obj10.png");
  ASSERT_TRUE(bits.ok);
  EXPECT_EQ(bits.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(bits.depth, 1);
  // Alpha stays 255 although the soft mask is 0 at this end: the mask goes to a file of its own
  // and is not applied here.
  EXPECT_EQ(Pixel(bits, 0, 0), (std::vector<int>{0, 0, 0, 255}));  // Decode [1 0]: 1 is black
  EXPECT_EQ(Pixel(bits, 7, 0), (std::vector<int>{255, 255, 255, 255}));

  Png smask = ReadPng(out / "p1-obj11.png");
  ASSERT_TRUE(smask.ok);
  EXPECT_EQ(smask.depth, 8);
  // The sample 0x80 is 128, repeated in the three colour channels by the reader; the alpha is the
  // filler for an image without one.
  EXPECT_EQ(Pixel(smask, 1, 0), (std::vector<int>{128, 128, 128, 255}));
}

TEST(ToolImages, StaysInsideItsDirectory) {
  TempDir tmp;
  const std::string pdf = WriteFile(tmp.File("in.pdf"), FixtureFile());

  // A missing directory is made, parents included.
  const fs::path nested = tmp.File("a/b");
  // The status is 1 because of the short image in the fixture, not because of the directory, so
  // the next line checks that a file was really made.
  EXPECT_EQ(Images(pdf, nested.string()).status, 1);
  EXPECT_TRUE(fs::exists(nested / "p1-obj4.png"));

  // A link planted under an output name is not followed.
  const fs::path dir = tmp.File("linked");
  fs::create_directory(dir);
  const std::string outside = WriteFile(tmp.File("outside.txt"), "keep");
  // The target exists and holds known text, so a write through the link would show up as a change
  // in outside.txt.
  fs::create_symlink(outside, dir / "p1-obj4.png");
  ImagesRun r = Images(pdf, dir.string());
  // The short image alone would give this status; the listing and the message on err are what
  // prove that the link was rejected.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("p1-obj4 2x2 DeviceRGB 8-bit: not written"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("p1-obj4.png: "), std::string::npos) << r.err;
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  // One output that cannot be written does not stop the images after it.
  EXPECT_TRUE(fs::exists(dir / "p1-obj5.png"));

  // A directory that is a file, and a file that is not there.
  ImagesRun notDir = Images(pdf, outside);
  EXPECT_EQ(notDir.status, 1);
  EXPECT_EQ(notDir.err, "ostrel: " + outside + ": Not a directory\n");
  ImagesRun missing = Images(tmp.File("none.pdf"), dir.string());
  EXPECT_EQ(missing.status, 1);
  // Only the start of the message is compared, up to the 0x that opens the error code.
  EXPECT_EQ(missing.err.rfind("ostrel: " + tmp.File("none.pdf") + ": 0x", 0), 0u) << missing.err;
}

// Each case puts one odd image dictionary into an otherwise plain one-page file and expects a
// certain line in the listing. The first image would need about 1.38e19 bytes, more than a signed
// 64-bit number holds, and the second a row of 34359738360 bytes, more than 32 bits hold, so sizes
// must not wrap into something that seems to fit the few bytes given.
TEST(ToolImages, HostileDictionariesFailCleanly) {
  struct Case {
    const char* name;
    // line is the text expected after p1-obj4. It may stop early, as most cases do after the error
    // code, because it is searched for and not compared whole.
    std::string dict, data, line;
  } cases[] = {
      {"a huge image over three bytes",
       "/Width 2147483647 /Height 2147483647 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "abc",
       "2147483647x2147483647 DeviceRGB 8-bit: failed, 0x820F271D"},
      {"the widest 16-bit CMYK row",
       "/Width 4294967295 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceCMYK", "abcdefgh",
       "4294967295x1 DeviceCMYK 16-bit: failed, 0x820F271D"},
      {"a depth of 1000", "/Width 4 /Height 4 /BitsPerComponent 1000 /ColorSpace /DeviceGray",
       "abcd", "4x4 DeviceGray 1000-bit: refused, 0x820F271E"},
      {"a depth of 3", "/Width 4 /Height 4 /BitsPerComponent 3 /ColorSpace /DeviceGray", "abcdef",
       "4x4 DeviceGray 3-bit: refused, 0x820F271E"},
      {"a width of 0", "/Width 0 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abcd",
       ": failed, 0x820F2718"},
      {"a negative height", "/Width 4 /Height -4 /BitsPerComponent 8 /ColorSpace /DeviceGray",
       "abcd", ": failed, 0x820F2718"},
      {"no depth", "/Width 1 /Height 1 /ColorSpace /DeviceGray", "a", "1x1: failed, 0x820F2716"},
      {"hival 255 over a short table",
       "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 <ff0000>]", "a",
       "1x1: failed, 0x820F2718"},
      {"the pattern space", "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /Pattern", "a",
       "1x1: refused, 0x820F271E"},
      {"a colour key of the wrong length",
       "/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0]", "a",
       ".png 1x1 DeviceGray 8-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdftest::PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X 4 0 R >> >> >>");
    b.Stream(4, "/Subtype /Image " + c.dict, c.data);
    b.Table("/Root 1 0 R");
    // A new directory for each case keeps an earlier case's p1-obj4.png out of the way.
    TempDir tmp;
    ImagesRun r = Images(WriteFile(tmp.File("in.pdf"), b.text), tmp.File("out"));
    // Text starting with a dot or colon follows the name directly, as in "p1-obj4.png 1x1" or
    // "p1-obj4: failed"; other text comes after a space, as in "p1-obj4 4x4". The last case
    // expects a .png name, so a malformed colour key does not prevent the image from being
    // written.
    EXPECT_NE(
        r.out.find("p1-obj4" + (c.line[0] == '.' || c.line[0] == ':' ? c.line : " " + c.line)),
        std::string::npos)
        << r.out;
  }
}

// ---- Against pdfimages ----

namespace {

using ostrel_test::Quote;
using ostrel_test::RunShell;

// Two separators in a row give an empty cell between them, but a separator at the end adds none,
// and an empty line gives no cells at all.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) cells.push_back(cell);
  return cells;
}

struct Listed {
  // num is the number pdfimages puts into its output file name. For the smask and mask types,
  // object is the image that carries the mask.
  uint32_t num, page, object;
  std::string type;  // image, smask, mask, stencil
};

// pdfimages -list rows of images in objects (inline images left out).
std::vector<Listed> PdfimagesList(const std::string& file, const std::string& password) {
  std::vector<Listed> rows;
  std::string pw = password.empty() ? "" : " -upw " + Quote(password);
  std::istringstream in(
      RunShell("pdfimages -list" + pw + " " + Quote(file) + " 2>/dev/null").output);
  std::string line;
  // The first two lines are the column titles and the rule below them.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::vector<std::string> c;
    for (std::string w; cells >> w;) c.push_back(w);
    // A full row has the page, number and type in its first three columns and the object number in
    // the eleventh. Inline images have text there, on which stoul would throw.
    if (c.size() < 12 || c[10] == "[inline]") continue;
    rows.push_back({(uint32_t)std::stoul(c[1]), (uint32_t)std::stoul(c[0]),
                    (uint32_t)std::stoul(c[10]), c[2]});
  }
  return rows;
}

// What pixel x, y of an image should be by the single-colour conversion:
// the raw samples of our own decoding, through the decode array, into the
// space's GetRGB.
struct SampleOracle {
  // Borrowed from the open document, which has to outlive this struct.
  DPDF_ColorSpace* cs = nullptr;
  uint32_t bpc = 0, width = 0, n = 0;
  // A low and a high value for each of the n components, so 2 * n numbers.
  std::vector<double> decode;
  std::vector<uint8_t> data;

  // Finds each component by its bit position, which lets one loop serve every depth. With width 3,
  // one component and 4 bits, a row is 12 bits padded to 2 bytes; pixel (1, 1) then starts at bit
  // 16 + 4 = 20, the low half of byte 2.
  std::vector<double> Rgb(uint32_t x, uint32_t y) const {
    const uint64_t rowBits = (uint64_t)width * n * bpc;
    const uint64_t rowBytes = (rowBits + 7) / 8;
    std::vector<double> v(n);
    // The largest raw sample, 255 for 8 bits. The depth must be between 1 and 31 for the shift and
    // the division below to work.
    const double top = (double)((1u << bpc) - 1);
    for (uint32_t c = 0; c < n; ++c) {
      uint64_t bit = rowBytes * 8 * y + ((uint64_t)x * n + c) * bpc;
      uint32_t raw = 0;
      // Takes the highest bit first, which also reads 16-bit samples with their high byte first,
      // as PDF stores them.
      for (uint32_t b = 0; b < bpc; ++b, ++bit)
        raw = raw << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
      // A raw 0 maps to the low value and top to the high one. With Decode [1 0] and 8 bits, 128
      // becomes 1 - 128/255, about 0.498.
      v[c] = decode[2 * c] + raw * (decode[2 * c + 1] - decode[2 * c]) / top;
    }
    std::vector<double> rgb(3, 0);
    cs->GetRGB(v.data(), rgb.data());
    return rgb;
  }
};

}  // namespace

TEST(ToolImagesCorpus, MatchesPdfimages) {
  const std::string corpus = ostrel_test::CorpusDir();
  if (!ostrel_test::HaveManifest(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (!ostrel_test::HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";

  std::map<std::string, int> exact, byFormula;
  int compared = 0, refused = 0;
  std::string unextracted;
  for (const ostrel_test::ManifestRow& entry : ostrel_test::ReadManifest(corpus)) {
    const std::string& images = entry["images"];
    // Files whose images are all inline have nothing to compare. The "0" in front turns an empty
    // cell into 0 and leaves other numbers unchanged, as stoi reads decimal.
    if (images.empty() || std::stoi(images) <= std::stoi("0" + entry["inline_images"])) continue;
    const std::string file = corpus + "/" + entry["file"];
    const std::string password = entry["password"];
    SCOPED_TRACE(entry["file"]);

    TempDir ours, theirs;
    ImagesRun run = Images(file, ours.path(), password);
    std::string pw = password.empty() ? "" : " -upw " + Quote(password);
    RunShell("pdfimages -png" + pw + " " + Quote(file) + " " + Quote(theirs.File("x")) +
             " 2>/dev/null");

    // Our listing: object number -> file and what it was, or the line of
    // an image not written.
    std::map<uint32_t, std::pair<std::string, std::string>> written;
    std::map<uint32_t, std::string> notWritten;
    std::istringstream listing(run.out);
    for (std::string l; std::getline(listing, l);) {
      // For "p3-obj12.png 16x8 DeviceRGB 8-bit" the number is 12, the file name ends with .png and
      // the description starts after the space. Page and summary lines have no -obj and are passed
      // over.
      size_t obj = l.find("-obj"), png = l.find(".png ");
      if (obj == std::string::npos) continue;
      const uint32_t number = (uint32_t)std::stoul(l.substr(obj + 4));
      if (png == std::string::npos) notWritten[number] = l;
      else written[number] = {l.substr(0, png + 4), l.substr(png + 5)};
    }
    // Opened a second time here to reach the dictionaries and streams behind the listing.
    ostrel_tool::PdfSession pdf;
    ASSERT_GE(pdf.Open(file, password), 0);
    std::set<uint32_t> done;
    for (const Listed& row : PdfimagesList(file, password)) {
      uint32_t object = row.object;
      DPDFObject* o = nullptr;
      ASSERT_GE(pdf.doc.GetObjectByIndex(o, object, 1), 0);
      if (row.type == "smask" || row.type == "mask") {
        // pdfimages names the image that carries the mask; ours is the mask.
        DPDFVariant* m = o->GetDict()->Get(row.type == "smask" ? "SMask" : "Mask");
        // A Mask entry can also be a colour key array, which is no image and has no object number
        // to look up.
        if (!m || m->type != vtReference) continue;
        object = m->objectValue->number;
        o = m->objectValue;
        o->PreParse();
      }
      // pdfimages lists an image again for every use, while ours is written once, so later rows of
      // the same object are passed over.
      if (!done.insert(object).second) continue;
      char name[64];
      // Three digits at least: number 7 gives x-007.png and 1234 gives x-1234.png.
      std::snprintf(name, sizeof name, "x-%03u.png", row.num);
      Png want = ReadPng(theirs.File(name));
      auto it = written.find(object);
      if (it == written.end()) {
        // Not written: refused as DeviceN, or failed with the code that
        // stopped it (its data, most often); either way listed.
        auto listed = notWritten.find(object);
        if (listed == notWritten.end()) {
          ADD_FAILURE() << "object " << object << " is missing from the listing: " << run.out;
        } else if (listed->second.find("refused, 0x820F271E") != std::string::npos) {
          ++refused;
        } else {
          EXPECT_NE(listed->second.find(": failed, 0x"), std::string::npos) << listed->second;
          unextracted += " " + entry["file"] + " " + listed->second;
        }
        continue;
      }
      SCOPED_TRACE(it->second.first + " " + it->second.second);
      Png got = ReadPng(ours.File(it->second.first));
      // An unreadable file would leave both sizes at 0, so this comes before they are compared.
      ASSERT_TRUE(got.ok && want.ok);
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      ++compared;

      const std::string what = it->second.second;  // "16x8 DeviceRGB 8-bit"
      std::vector<std::string> parts = Split(what, ' ');
      const std::string space = parts.size() > 1 ? parts[1] : "";
      // The space in front keeps a depth that merely ends in 1 from matching.
      const bool oneBit = what.find(" 1-bit") != std::string::npos;
      const bool dct = o->stream && [&] {
        for (uint32_t i = 0; i < o->stream->srcChain.GetCount(); ++i)
          if (o->stream->srcChain[i].type == ftDCT) return true;
        return false;
      }();
      const bool sixteen = what.find("16-bit") != std::string::npos;
      // pdfimages writes 16-bit RGB samples shifted by a pixel, so those are
      // checked by the formulas.
      if ((space == "DeviceGray" || space == "DeviceRGB" || space == "Indexed" || oneBit) &&
          !(sixteen && space == "DeviceRGB")) {
        // The same pixels; 16-bit samples and JPEG decoders may round
        // differently by one.
        const int tolerance = sixteen || dct ? 1 : 0;
        int worst = 0;
        // Alpha is left out because ours may hold a colour key there. Keeping only the largest
        // difference gives one failure per image, not one per byte.
        for (size_t i = 0; i < got.rgba.size(); ++i)
          if (i % 4 != 3) worst = std::max(worst, std::abs(got.rgba[i] - want.rgba[i]));
        EXPECT_LE(worst, tolerance);
        ++exact[oneBit ? "1-bit" : space];
        continue;
      }
      // Other spaces: our rows against the single-colour conversion of the
      // decoded samples.
      uint32_t comps = 0, csInfo = 0, bits = 0;
      // From here until RevertToOriginal the stream stands for its decoded data, which is what
      // GetCurIO has to return further down.
      ASSERT_GE(o->stream->DecodeImage(comps, csInfo, bits), 0);
      DResult r = 0;
      DPDFVariant* csEntry = o->GetDict()->Get("ColorSpace");
      DPDFVariant* v = GetOneOfVariants(csEntry, r, kMaskName | kMaskArray);
      ASSERT_NE(v, nullptr);
      SampleOracle oracle;
      oracle.cs = v->type == vtName ? pdf.doc.GetColorSpace(*v->stringValue)
                                    : pdf.doc.GetColorSpace(v->arrayValue, r);
      ASSERT_NE(oracle.cs, nullptr);
      oracle.n = oracle.cs->GetComponentsCount();
      oracle.width = got.width;
      DPDFVariant* b = o->GetDict()->Get("BitsPerComponent");
      // When decoding reports components, its own depth is used; otherwise the dictionary's depth
      // counts, or 8 when that has none.
      oracle.bpc = comps ? bits : b && b->type == vtInteger ? (uint32_t)b->intValue : 8;
      oracle.decode.resize(2 * oracle.n);
      DPDFVariant* d = o->GetDict()->Get("Decode");
      const bool jpx = [&] {
        for (uint32_t i = 0; i < o->stream->srcChain.GetCount(); ++i)
          if (o->stream->srcChain[i].type == ftJPX) return true;
        return false;
      }();
      // The array counts only if it yields all 2 * n numbers. JPEG 2000 images use the default
      // decode, since PDF ignores the entry for them.
      const bool given = d && d->type == vtArray && !jpx &&
                         ArrToDoubles(d->arrayValue, oracle.decode.data(), 2 * oracle.n) ==
                             (int32_t)(2 * oracle.n);
      if (!given) oracle.cs->GetDefaultDecode(oracle.decode.data());
      DSIO* io;
      int64_t offset, length;
      DPDFDocument::pdfStorage* st;
      o->stream->GetCurIO(io, offset, length, st);
      oracle.data.resize((size_t)length);
      ASSERT_GE(io->RandomRead(offset, oracle.data.data(), (uint32_t)length), 0);
      const int tolerance = oracle.cs->type == csLab ? 2 : 1;
      int worst = 0;
      for (uint32_t y = 0; y < got.height; ++y)
        for (uint32_t x = 0; x < got.width; ++x) {
          std::vector<double> rgb = oracle.Rgb(x, y);
          std::vector<int> px = Pixel(got, x, y);
          // GetRGB gives values from 0 to 1, so they are scaled to the PNG's 0 to 255 before
          // rounding the difference.
          for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst, (int)std::lround(std::fabs(px[ch] - rgb[ch] * 255)));
        }
      EXPECT_LE(worst, tolerance);
      // Comes after the samples have been copied out, and undoes DecodeImage before the next row.
      o->stream->RevertToOriginal();
      ++byFormula[sixteen ? space + "/16" : space];
    }
  }
  std::string summary =
      "images compared: " + std::to_string(compared) + "; same pixels as pdfimages:";
  for (auto& [k, n] : exact) summary += " " + k + " " + std::to_string(n);
  summary += "; by the formulas:";
  for (auto& [k, n] : byFormula) summary += " " + k + " " + std::to_string(n);
  summary += "; refused (DeviceN): " + std::to_string(refused);
  if (!unextracted.empty()) summary += "; not extracted:" + unextracted;
  std::printf("%s\n", summary.c_str());
  // Keeps the test from passing when nearly every image was skipped, refused or not extracted.
  EXPECT_GT(compared, 50);
}

TEST(ToolImages, InlineImagesAreSaidToBeSkipped) {
  TempDir tmp;
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  b.Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  // The content holds two one-pixel grey images inside the page's own operators, with no XObject
  // anywhere.
  b.Stream(4, "",
           "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q\nBI /W 1 /H 1 /BPC 8 /CS /G ID \x10 EI\n");
  b.Obj(5, "<< /Type /Page /Parent 2 0 R >>");
  b.Table("/Root 1 0 R");
  const std::string pdf = WriteFile(tmp.File("in.pdf"), b.text);
  ImagesRun r = Images(pdf, tmp.File("out"));
  // Skipping inline images is not a failure, so the status stays 0.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The second page has no content and must not get a line of its own.
  EXPECT_EQ(Lines(r.out, "page "),
            "page 1: 2 inline images skipped (inline images are not extracted)\n");
  EXPECT_NE(r.out.find("0 written, 0 refused, 0 failed, 2 inline skipped"), std::string::npos)
      << r.out;
}
