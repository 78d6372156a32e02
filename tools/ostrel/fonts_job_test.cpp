// `ostrel fonts`: which fonts each page lists, what is said of each, bad
// font dictionaries, and a comparison with poppler's pdffonts over the
// corpus.
#include "tools/ostrel/fonts_job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"

namespace {

using nlohmann::json;
using ostrel_test::Quote;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

// Pages 3, 4, ... with the given page dictionaries' bodies (after
// /Type /Page /Parent 2 0 R); objects from 20 on as given.
std::string Pdf(const std::vector<std::string>& pages, const std::vector<std::string>& objects,
                const std::string& pagesExtra = "") {
  // Page i becomes object 3 + i and the extra objects start at 20, so up to 17 pages fit before
  // the two ranges meet.
  pdftest::PdfBuilder b;
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // pagesExtra goes into the /Pages node, the parent of every page here, which is how a test gives
  // its pages inherited resources.
  b.Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
               pagesExtra + " >>");
  for (size_t i = 0; i < pages.size(); ++i)
    b.Obj(3 + (uint32_t)i,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + pages[i] + " >>");
  for (size_t i = 0; i < objects.size(); ++i) {
    const std::string& o = objects[i];
    // A body that starts with FORM becomes an empty form stream: substr(4) drops the marker and
    // the rest is added to the stream's dictionary. The content can stay empty because these tests
    // expect fonts to be found through resources alone.
    if (o.rfind("FORM", 0) == 0) {
      b.Stream(20 + (uint32_t)i, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] " + o.substr(4),
               "");
    } else {
      b.Obj(20 + (uint32_t)i, o);
    }
  }
  b.Table("/Root 1 0 R");
  return b.text;
}

// What one run of CollectFonts gave. tree also stays 0 when the file did not open, so a test has
// to check open before it reads anything into the other fields.
struct Listing {
  DResult open = 0, tree = 0;
  std::vector<ostrel_tool::FontRecord> fonts;
  std::vector<uint32_t> pageFailures;
};

// Takes the PDF through a real file, because PdfSession opens paths. The records hold their own
// strings and numbers, so they remain usable after the session has ended with this function.
Listing List(const std::string& bytes) {
  TempDir dir;
  std::string path = dir.File("in.pdf");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Open reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
  Listing l;
  ostrel_tool::PdfSession pdf;
  l.open = pdf.Open(path, "");
  if (l.open >= 0) l.tree = ostrel_tool::CollectFonts(pdf, l.fonts, l.pageFailures);
  return l;
}

// Page, resource name and object number in one string, such as "1 F1 20"; a direct font dictionary
// ends in 0. Comparing these strings checks the set of fonts and their order at once.
std::string Brief(const ostrel_tool::FontRecord& f) {
  return std::to_string(f.page) + " " + f.resource + " " + std::to_string(f.object);
}

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

}  // namespace

// Covers the ways to reach a font and the ways a walk could go wrong: forms 22 and 21 lead back to
// themselves, form 25 is both a down appearance and a normal one, and object 34 must never be
// listed.
TEST(ToolFonts, FindsFontsWherePagesUseThem) {
  Listing l = List(Pdf(
      {// Page 1: inherited resources (from /Pages), a form drawing a form
       // that draws itself, an annotation with appearance states.
       // Only the normal appearance counts, and of its states the one
       // /AS names.
       "/Annots [<< /Subtype /Widget /AS /On /AP << /N << /On 24 0 R /Off 33 0 R >> /D 25 0 R >> "
       ">> "
       "<< /Subtype /Widget /AP << /N << /On 33 0 R >> >> >> << /Subtype /Text /AP << /N 25 0 R >> "
       ">>]",
       // Page 2: own resources; the same font twice, a direct font, a
       // pattern and a soft mask group.
       "/Resources << /Font << /A 20 0 R /B 20 0 R /C " + kHelvetica +
           " >> /Pattern << /P 26 0 R >> /ExtGState << /G << /SMask << /G 27 0 R >> >> >> >>"},
      {kHelvetica,                                                              // 20
       "FORM/Resources << /Font << /F2 21 0 R >> /XObject << /X 23 0 R >> >>",  // 21: not a font
       "FORM/Resources << /Font << /F3 28 0 R >> /XObject << /Self 22 0 R /Up 21 0 R >> >>",  // 22
       "FORM/Resources << /XObject << /In 22 0 R >> >>",                                      // 23
       "FORM/Resources << /Font << /On 29 0 R >> >>",                                         // 24
       "FORM/Resources << /Font << /Down 30 0 R >> >>",                                       // 25
       "FORM/Resources << /Font << /Pat 31 0 R >> >>",                                        // 26
       "FORM/Resources << /Font << /Mask 32 0 R >> >>",                                       // 27
       kHelvetica, kHelvetica, kHelvetica, kHelvetica, kHelvetica,   // 28-32
       "FORM/Resources << /Font << /Off 34 0 R >> >>", kHelvetica},  // 33, 34
      " /Resources << /Font << /F1 20 0 R >> /XObject << /X 21 0 R >> >>"));
  ASSERT_EQ(l.open, 0);
  EXPECT_TRUE(l.pageFailures.empty());
  std::vector<std::string> got;
  for (const auto& f : l.fonts) got.push_back(Brief(f));
  // Page 1 goes from its inherited F1 to form 21, then through 23 to 22, which gives F3. The first
  // annotation adds On through /AS, the second adds nothing as it has no /AS, and the third adds
  // Down. On page 2, B is dropped as the same object as A, while the direct font C is listed with
  // object 0.
  std::vector<std::string> want = {"1 F1 20", "1 F2 21", "1 F3 28",  "1 On 29",  "1 Down 30",
                                   "2 A 20",  "2 C 0",   "2 Pat 31", "2 Mask 32"};
  EXPECT_EQ(got, want);
  // F2 names a form, not a font: listed, and refused.
  EXPECT_EQ(l.fonts[1].code, ostrel_code::kInvalidFontStructure);
}

// Each resource name stands for one case. The records are checked through FontsJson, so the test
// covers the JSON keys as well as the values collected.
TEST(ToolFonts, DescribesEachFontAndItsValidation) {
  Listing l = List(Pdf(
      {"/Resources << /Font << /T 20 0 R /C 21 0 R /Three 24 0 R /Bad 25 0 R /MM 26 0 R "
       "/Std 27 0 R /Loop 28 0 R >> >>"},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /FontDescriptor 22 0 R >>",  // 20
       "<< /Type /Font /Subtype /Type0 /BaseFont /XYZABC+Noto-Identity-H /ToUnicode 23 0 R "
       "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /FontDescriptor "
       "<< /Type /FontDescriptor /FontName /XYZABC+Noto /FontFile3 23 0 R >> >>] >>",  // 21
       "<< /Type /FontDescriptor /FontName /ABCDEF+Arial /FontFile2 23 0 R >>",        // 22
       "<< /Length 0 >>",                                                              // 23
       "<< /Type /Font /Subtype /Type3 /CharProcs << >> >>",                           // 24
       // No /Type: refused, but still described from what it says.
       "<< /Subtype /TrueType /BaseFont /QWERTY+Times /ToUnicode 23 0 R /FontDescriptor 22 0 R >>",
       "<< /Type /Font /Subtype /MMType1 /BaseFont /Minion >>",         // 26
       "<< /Type /Font /Subtype /Type1 >>",                             // 27: no BaseFont
       "<< /Type /Font /Subtype /Type0 /DescendantFonts 28 0 R >>"}));  // 28
  ASSERT_EQ(l.open, 0);
  // Refused fonts count too: all seven entries must be there, the self-referring Loop included.
  ASSERT_EQ(l.fonts.size(), 7u);
  json j = ostrel_tool::FontsJson(l.fonts);
  EXPECT_EQ(j["format"], 1);
  // Keyed by resource name, so the checks below do not depend on the order of the records.
  std::map<std::string, json> byResource;
  for (const json& f : j["fonts"]) byResource[f["resource"].get<std::string>()] = f;
  // A null error means that the font must be valid and its "error" null; otherwise the text must
  // match exactly, code and message.
  auto expect = [&](const char* res, const char* name, const char* subset, const char* kind,
                    bool emb, bool uni, const char* error) {
    SCOPED_TRACE(res);
    // at() throws for a resource that was not listed, which fails the test instead of comparing
    // with an empty value.
    const json& f = byResource.at(res);
    EXPECT_EQ(f["page"], 1);
    EXPECT_EQ(f["name"], name);
    EXPECT_EQ(f["subset"], subset);
    EXPECT_EQ(f["kind"], kind);
    EXPECT_EQ(f["embedded"], emb);
    EXPECT_EQ(f["tounicode"], uni);
    EXPECT_EQ(f["valid"], error == nullptr);
    if (error) {
      EXPECT_EQ(f["error"], error);
    } else {
      EXPECT_TRUE(f["error"].is_null());
    }
    EXPECT_TRUE(f["object"].is_number());
  };
  // Embedded because its descriptor, object 22, has a /FontFile2. The tag is split off at the plus
  // sign: ABCDEF+Arial gives subset ABCDEF and name Arial.
  expect("T", "Arial", "ABCDEF", "TrueType", true, false, nullptr);
  // A composite font draws on two dictionaries: the name and /ToUnicode come from the Type0 font,
  // the kind and the embedded font file from its descendant.
  expect("C", "Noto-Identity-H", "XYZABC", "CIDFontType0", true, true, nullptr);
  // No font file is needed here, since the glyphs of a Type 3 font are procedures inside the PDF
  // itself.
  expect("Three", "", "", "Type3", true, false, nullptr);
  expect("Bad", "Times", "QWERTY", "TrueType", true, true, "0x820F2773 Invalid font structure");
  expect("MM", "Minion", "", "unknown", false, false, "0x820F2774 Unsupported font type");
  expect("Std", "", "", "Type1", false, false, nullptr);
  // /DescendantFonts points back at the font itself, so the lookup of the kind has to end without
  // following it round.
  expect("Loop", "", "", "unknown", false, false, "0x820F2773 Invalid font structure");
}

// Nodes 4 and 5 are each other's only child. Page 3 comes before the loop, and the walk must end
// with a negative code instead of running on.
TEST(ToolFonts, PageTreeThatLoopsEndsWithItsCode) {
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.Obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 6 0 R >> >> >>");
  b.Obj(4, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
  b.Obj(5, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  b.Obj(6, kHelvetica);
  b.Table("/Root 1 0 R");
  Listing l = List(b.text);
  ASSERT_EQ(l.open, 0);
  EXPECT_LT(l.tree, 0);
  TempDir dir;
  std::ofstream(dir.File("loop.pdf"), std::ios::binary) << b.text;
  std::ostringstream out, err;
  // The third value asks for JSON. Even when the page tree fails, standard output must hold a
  // complete JSON document, with the failure reported on the error stream only.
  EXPECT_EQ(ostrel_tool::RunFonts({dir.File("loop.pdf"), "", true}, {out, err}), 1);
  EXPECT_NE(err.str().find(": page tree: 0x"), std::string::npos) << err.str();
  EXPECT_TRUE(json::parse(out.str())["fonts"].is_array());
}

// Checks removal of duplicates at a size where a slow lookup would show, then entries that are no
// font dictionaries, then as many distinct fonts.
TEST(ToolFonts, ManyFontsAndBrokenPages) {
  std::string fonts;
  for (int i = 0; i < 10000; ++i) fonts += "/F" + std::to_string(i) + " 20 0 R ";
  // On page 2 only A is a dictionary, so it is listed and refused. B is a string, C an array and D
  // a number, and none of them gives a record: one font from each page makes two.
  Listing l = List(Pdf({"/Resources << /Font << " + fonts + ">> >>",
                        "/Resources << /Font << /A 21 0 R /B 22 0 R /C [1 2] /D 5 >> >>"},
                       {kHelvetica, "<< /Type /Font /Subtype 7 >>", "(not a font)"}));
  ASSERT_EQ(l.open, 0);
  // One object under ten thousand names is one font of the page.
  ASSERT_EQ(l.fonts.size(), 2u);
  EXPECT_EQ(l.fonts[0].object, 20u);
  EXPECT_EQ(l.fonts[1].code, ostrel_code::kInvalidFontStructure);

  std::string distinct, objects;
  std::vector<std::string> many;
  // Objects 20 to 10019, one for each name. Those with an even i are Type0 fonts without a
  // descendant, which the validator refuses, so exactly half of the 10000 must fail.
  for (int i = 0; i < 10000; ++i) {
    distinct += "/F" + std::to_string(i) + " " + std::to_string(20 + i) + " 0 R ";
    many.push_back(i % 2 ? kHelvetica : "<< /Type /Font /Subtype /Type0 /DescendantFonts [] >>");
  }
  l = List(Pdf({"/Resources << /Font << " + distinct + ">> >>"}, many));
  ASSERT_EQ(l.fonts.size(), 10000u);
  int refused = 0;
  // The comparison adds 1 for each refused font and 0 for the others.
  for (const auto& f : l.fonts) refused += f.code == ostrel_code::kInvalidFontStructure;
  EXPECT_EQ(refused, 5000);
}

TEST(ToolFonts, TextAndJsonOutput) {
  TempDir dir;
  std::string path = dir.File("in.pdf");
  std::ofstream(path, std::ios::binary)
      << Pdf({"/Resources << /Font << /F\xE9 20 0 R >> >>"},
             {"<< /Type /Font /Subtype /Type1 /BaseFont /Caf\xE9 >>"});
  std::ostringstream out, err;
  EXPECT_EQ(ostrel_tool::RunFonts({path, "", true}, {out, err}), 0);
  // Bytes that are not UTF-8 do not stop the JSON: each is kept as \udcXX.
  std::string t = out.str();
  EXPECT_NE(t.find("\"Caf\\udce9\""), std::string::npos) << t;
  for (size_t at; (at = t.find("\\udc")) != std::string::npos;) t.replace(at, 4, "\\u00");
  json j = json::parse(t);
  ASSERT_EQ(j["fonts"].size(), 1u);
  EXPECT_EQ(j["fonts"][0]["name"], "Caf\xC3\xA9");
  std::ostringstream text, err2;
  EXPECT_EQ(ostrel_tool::RunFonts({path, "", false}, {text, err2}), 0);
  EXPECT_NE(text.str().find("page"), std::string::npos);
  EXPECT_NE(text.str().find("Type1"), std::string::npos);
  // A valid font's row must end in "ok", where a refused one has its code.
  EXPECT_NE(text.str().find(" ok\n"), std::string::npos);

  // A file that cannot be opened gives status 1 and a message with the path and the code.
  std::ostringstream none, missing;
  EXPECT_EQ(ostrel_tool::RunFonts({dir.File("absent.pdf"), "", false}, {none, missing}), 1);
  EXPECT_NE(missing.str().find("ostrel: " + dir.File("absent.pdf") + ": 0x"), std::string::npos);
}

namespace {

// One pdffonts row.
struct PopplerFont {
  // The type is kept as pdffonts words it, for example "CID TrueType"; KindOfPopplerType maps it
  // to our names.
  std::string name, type;
  bool emb = false, sub = false, uni = false;
};

// pdffonts' rows by object number (direct fonts, which it lists without
// a number of their own, left out).
std::map<uint32_t, PopplerFont> Pdffonts(const std::string& file, const std::string& password) {
  std::map<uint32_t, PopplerFont> rows;
  std::string pw = password.empty() ? "" : " -upw " + Quote(password);
  // Warnings from pdffonts are thrown away, so that they cannot be mistaken for rows.
  std::istringstream in(RunShell("pdffonts" + pw + " " + Quote(file) + " 2>/dev/null").output);
  std::string line;
  std::getline(in, line);  // the header and the dashes
  std::getline(in, line);
  // name type encoding emb sub uni num gen. The name fills 36 columns and
  // may hold spaces; a longer one pushes the rest right.
  while (std::getline(in, line)) {
    std::string name, rest;
    // A space in column 36 means that the name kept to its columns, so spaces inside it are
    // preserved and only the padding is cut. With a name of 40 characters that column holds part
    // of the name, and the first space ends it instead.
    if (line.size() > 37 && line[36] == ' ') {
      name = line.substr(0, 36);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      rest = line.substr(37);
    } else {
      size_t space = line.find(' ');
      name = line.substr(0, space);
      rest = space == std::string::npos ? "" : line.substr(space);
    }
    std::istringstream cells(rest);
    std::vector<std::string> c;
    for (std::string w; cells >> w;) c.push_back(w);
    // A complete row has at least seven cells: a type of one word, the encoding, three flags and
    // two numbers. A direct font ends in [none] and has no number to be matched by.
    if (c.size() < 7 || c.back() == "[none]") continue;
    const size_t n = c.size();
    // Cells are counted from the end because the type may be several words. For "CID TrueType
    // Identity-H yes yes yes 12 0", n is 8: the number is c[6], the flags are c[3] to c[5], the
    // encoding is c[2] and the type is the first two cells.
    uint32_t gen = (uint32_t)std::stoul(c[n - 1]), num = (uint32_t)std::stoul(c[n - 2]);
    // Generation numbers in a PDF end at 65535, so a row with such a value does not name an object
    // of the file.
    if (gen >= 100000) continue;
    std::string type;
    for (size_t i = 0; i + 6 < n; ++i) type += (type.empty() ? "" : " ") + c[i];
    rows[num] = {name, type, c[n - 5] == "yes", c[n - 4] == "yes", c[n - 3] == "yes"};
  }
  return rows;
}

// Matches by prefix, so that variants such as "Type 1C" or "CID Type 0C" fall under their base
// kind. A type without a match becomes "unknown", the word that FontRecord::kind uses too.
std::string KindOfPopplerType(const std::string& t) {
  if (t.rfind("Type 1", 0) == 0) return "Type1";
  if (t == "Type 3") return "Type3";
  if (t.rfind("TrueType", 0) == 0) return "TrueType";
  if (t.rfind("CID Type 0", 0) == 0) return "CIDFontType0";
  if (t.rfind("CID TrueType", 0) == 0) return "CIDFontType2";
  return "unknown";
}

}  // namespace

// Needs both the corpus and pdffonts, and is skipped without either. Fonts are matched by object
// number, the only key that both listings share.
TEST(ToolFontsCorpus, MatchesPdffonts) {
  const std::string corpus = ostrel_test::CorpusDir();
  if (!ostrel_test::HaveManifest(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (!ostrel_test::HaveTool("pdffonts")) GTEST_SKIP() << "pdffonts is not installed";
  int files = 0, fonts = 0, differ = 0;
  for (const ostrel_test::ManifestRow& entry : ostrel_test::ReadManifest(corpus)) {
    const std::string file = corpus + "/" + entry["file"];
    ostrel_tool::PdfSession pdf;
    // Damaged files are left out: each reader repairs them its own way.
    if (pdf.Open(file, entry["password"], false) < 0) continue;
    SCOPED_TRACE(entry["file"]);
    std::vector<uint32_t> failures;
    std::map<uint32_t, ostrel_tool::FontRecord> ours;
    std::vector<ostrel_tool::FontRecord> list;
    // The result is not checked: if the page tree fails, the fonts met before that are still
    // compared.
    ostrel_tool::CollectFonts(pdf, list, failures);
    // emplace keeps the first record of an object that several pages use. Direct fonts have object
    // 0 and are left out here, as they are in Pdffonts.
    for (auto& f : list)
      if (f.object) ours.emplace(f.object, f);
    std::map<uint32_t, PopplerFont> theirs = Pdffonts(file, entry["password"]);
    ++files;
    // The union of both sides, so that a font which only one of them lists is met as well.
    std::set<uint32_t> all;
    for (auto& [n, f] : ours) all.insert(n);
    for (auto& [n, f] : theirs) all.insert(n);
    for (uint32_t n : all) {
      ++fonts;
      auto a = ours.find(n);
      auto b = theirs.find(n);
      if (a == ours.end() || b == theirs.end()) {
        ++differ;
        ADD_FAILURE() << "object " << n << " listed only by "
                      << (a == ours.end() ? "pdffonts" : "us");
        continue;
      }
      const ostrel_tool::FontRecord& f = a->second;
      const PopplerFont& p = b->second;
      // pdffonts prints the tag as part of the name, so ours is joined again: ABCDEF and Arial
      // give ABCDEF+Arial.
      std::string full = f.subset.empty() ? f.name : f.subset + "+" + f.name;
      std::string theirName = p.name == "[none]" ? "" : p.name;
      // A font is the same only if name, subset, embedding, /ToUnicode and kind all agree; the
      // encoding is not compared.
      bool same = full == theirName && !f.subset.empty() == p.sub && f.embedded == p.emb &&
                  f.toUnicode == p.uni && f.kind == KindOfPopplerType(p.type);
      if (!same) {
        ++differ;
        ADD_FAILURE() << "object " << n << ": ours " << full << " " << f.kind << " emb "
                      << f.embedded << " uni " << f.toUnicode << "; pdffonts " << p.name << " "
                      << p.type << " emb " << p.emb << " sub " << p.sub << " uni " << p.uni;
      }
    }
  }
  std::printf("fonts vs pdffonts: %d files, %d fonts compared, %d differ\n", files, fonts, differ);
}
