// DPDFString::ToUnicode and the encoding table behind it, with every byte
// of every encoding checked against tables this project did not write.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objects/dpdf_string.h"
#include "platform/runtime/test_corpus.h"

namespace {

using ostrel_test::Quote;
using ostrel_test::RunShell;
using ostrel_test::ShellRun;

// The output starts out holding "stale", so a ToUnicode that appended to it, or left it alone,
// would fail the comparisons below. The text is copied by length, which keeps U+0000 units that a
// terminated copy would cut off. e is a plain integer so that cases can pass values outside the
// enumeration, such as -3.
std::u16string Decode(const std::string& bytes, int32_t e, int32_t* result = nullptr) {
  DPDFString s((const unsigned char*)bytes.data(), (uint32_t)bytes.size());
  DStringW out;
  out.Append(u"stale");
  int32_t r = s.ToUnicode(out, (AdobeSTDencodings)e);
  if (result) *result = r;
  return std::u16string(out.CStr(), out.GetLength());
}

// Indexed by the AdobeSTDencodings value, and in the same order as the encoding names in
// kGsProgram; the three must change together.
const char* const kNames[] = {"Standard", "MacRoman", "WinAnsi", "PDFDoc", "MacExpert", "Symbol"};

}  // namespace

TEST(TextEncodings, RowsThatTellTheEncodingsApart) {
  // Bytes picked because the encodings disagree on them. 0x80, for example, is unassigned in
  // Standard, MacExpert and Symbol, but U+00C4 in MacRoman, U+20AC in WinAnsi and U+2022 in
  // PDFDoc, so a swapped column or a wrong index shows up at once.
  struct Row {
    uint8_t byte;
    char16_t unicode[6];  // Standard MacRoman WinAnsi PDFDoc MacExpert Symbol
  } rows[] = {
      {0x27, {0x2019, 0x0027, 0x0027, 0x0027, 0xF7B4, 0x220B}},
      {0x60, {0x2018, 0x0060, 0x0060, 0x0060, 0xF760, 0xF8E5}},
      {0x7F, {0, 0, 0x2022, 0, 0, 0}},
      {0x80, {0, 0x00C4, 0x20AC, 0x2022, 0, 0}},
      {0xA0, {0, 0x2020, 0x0020, 0x20AC, 0, 0x20AC}},
      {0xA4, {0x2044, 0x00A7, 0x00A4, 0x00A4, 0x2086, 0x2044}},
      {0xAD, {0x203A, 0, 0x002D, 0, 0, 0x2191}},
      {0x61, {0x61, 0x61, 0x61, 0x61, 0xF761, 0x03B1}},
      {0x00, {0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    for (int e = 0; e < 6; ++e) {
      SCOPED_TRACE(std::string(kNames[e]) + " byte " + std::to_string(row.byte));
      int32_t r = -1;
      // The expected string has one unit even where the table says 0, so an unassigned byte has to
      // decode to a single U+0000 and not to nothing.
      EXPECT_EQ(Decode(std::string(1, (char)row.byte), e, &r), std::u16string(1, row.unicode[e]));
      EXPECT_EQ(r, 1);
    }
  }
}

TEST(TextEncodings, StringsDecodeByteByByte) {
  // Literals such as "\x80" "A" are split because a hexadecimal escape takes every hex digit that
  // follows, and "\x80A" would be one oversized escape. Expected texts that contain U+0000 are
  // built with an explicit length, since construction from a bare pointer stops at the first zero.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t encoding;
    std::u16string text;
  } cases[] = {
      {"WinAnsi euro",
       "\x80"
       "A",
       aseWinAnsi,
       u"\u20AC"
       u"A"},
      {"unassigned byte stays as U+0000",
       "\x80"
       "A",
       aseStandard, std::u16string(u"\0A", 2)},
      {"PDFDoc spacing accents", "\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", asePDFDoc,
       u"\u02D8\u02C7\u02C6\u02D9\u02DD\u02DB\u02DA\u02DC"},
      {"PDFDoc keeps line breaks and tabs", "a\tb\nc\rd", asePDFDoc, u"a\tb\nc\rd"},
      {"other control bytes are unassigned in PDFDoc", "\x01\x17", asePDFDoc,
       std::u16string(2, u'\0')},
      {"control bytes are unassigned in WinAnsi", "\t\n", aseWinAnsi, std::u16string(2, u'\0')},
      {"runtime conversion for other values", "caf\xE9\x80", -3, u"caf\u00E9\u0080"},
      {"runtime conversion above the six", "\xA4", 6, u"\u00A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t r = -1;
    EXPECT_EQ(Decode(c.bytes, c.encoding, &r), c.text);
    // The result counts UTF-16 units, zeros included: the two bytes 0x80 0x41 in Standard give 2,
    // although the first is unassigned.
    EXPECT_EQ(r, (int32_t)c.text.size());
  }
}

TEST(TextEncodings, ByteOrderMarksChooseUnicodeWhateverTheEncoding) {
  // Inputs with zero bytes pass their length, or the string would end at the first zero. In the
  // five-byte case the mark takes two bytes, 00 41 gives "A", and the last 00 is half a unit and
  // is dropped.
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"big-endian", std::string("\xFE\xFF\x00\x41\x00\x42", 6), u"AB"},
      {"little-endian", std::string("\xFF\xFE\x41\x00\x42\x00", 6), u"AB"},
      {"odd last byte dropped", std::string("\xFE\xFF\x00\x41\x00", 5), u"A"},
      {"mark alone", "\xFE\xFF", u""},
      {"surrogate pair kept as two units", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6),
       u"\U0001F600"},
      {"UTF-8 without its mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       u"caf\u00E9"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", u""},
      {"UTF-8 with a bad byte",
       "\xEF\xBB\xBF"
       "a\xFF",
       u"a\uFFFD"},
  };
  for (const Case& c : cases) {
    // Two encodings that use the table and one value that asks for the runtime conversion, so the
    // mark has to win over both ways of decoding.
    for (int32_t e : {(int32_t)aseStandard, (int32_t)asePDFDoc, -3}) {
      SCOPED_TRACE(std::string(c.name) + ", encoding " + std::to_string(e));
      int32_t r = -1;
      EXPECT_EQ(Decode(c.bytes, e, &r), c.text);
      // Units are counted, not characters or bytes: D83D DE00 is the single character U+1F600 but
      // gives 2, and a mark alone gives 0.
      EXPECT_EQ(r, (int32_t)c.text.size());
    }
  }
}

TEST(TextEncodings, EmptyStringsAndFlagsThatDisagreeWithTheBytes) {
  // Covers values inside the table's range and on both sides of it; an empty string must clear the
  // output and return 0 whichever way it would have been decoded.
  for (int32_t e : {0, 3, 5, -3, 99}) {
    int32_t r = -1;
    EXPECT_EQ(Decode("", e, &r), u"");
    EXPECT_EQ(r, 0);
  }
  // A host may set the flags by hand: a one-byte "UTF-16" string has no units.
  DPDFString s((const unsigned char*)"x", 1);
  // The flags are set after construction, so they contradict the single byte "x", which is shorter
  // than a two-byte mark or one UTF-16 unit.
  s.flags = DPDFString::sfUTF16 | DPDFString::sfBigEndian;
  DStringW out;
  EXPECT_EQ(s.ToUnicode(out, asePDFDoc), 0);
  EXPECT_EQ(out.GetLength(), 0u);
}

TEST(TextEncodings, GeneratedTableMatchesItsSource) {
  if (!ostrel_test::HaveTool("python3")) GTEST_SKIP() << "no python3 to run the generator";
  ostrel_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string src = OSTREL_SOURCE_DIR;
  // The generator writes into the temporary directory, so the test compares with the source tree's
  // copy without overwriting it.
  std::string out = dir.File("pdf_encodings.cpp");
  ShellRun run = RunShell("python3 " + Quote(src + "/scripts/gen_pdf_encodings.py") + " " +
                          Quote(src + "/scripts/pdf_encodings.txt") + " " + Quote(out) + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  // Binary mode keeps line endings as they are, which makes the comparison below byte for byte.
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  EXPECT_EQ(slurp(out), slurp(src + "/objects/pdf_encodings.cpp"))
      << "objects/pdf_encodings.cpp is stale: run scripts/gen_pdf_encodings.py";
}

namespace {

// Prints, per encoding, 256 hexadecimal Unicode values (0 unassigned, ?
// for a glyph name the list lacks), from the interpreter's own encoding
// vectors and glyph list.
constexpr const char* kGsProgram = R"(
[/StandardEncoding /MacRomanEncoding /WinAnsiEncoding /PDFDocEncoding /MacExpertEncoding /SymbolEncoding] {
  findencoding {
    dup /.notdef eq { pop (0) print } {
      AdobeGlyphList exch 2 copy known { get 16 10 string cvrs print } { pop pop (?) print } ifelse
    } ifelse ( ) print
  } forall (\n) print
} forall
)";

// Bytes whose values this library gives on purpose where the reference
// leaves them unassigned: PDFDoc text keeps tab, line feed and return.
bool IsKnownDeparture(int e, int b) {
  return e == asePDFDoc && (b == 0x09 || b == 0x0A || b == 0x0D);
}

}  // namespace

TEST(TextEncodings, EveryByteOfEveryEncodingAgreesWithAnIndependentTable) {
  if (!ostrel_test::HaveTool("gs")) GTEST_SKIP() << "no gs (Ghostscript) for the reference tables";
  ostrel_test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string ps = dir.File("encodings.ps");
  // The stream is a temporary, destroyed at the end of this statement, so the program is flushed
  // and closed before gs opens it.
  std::ofstream(ps) << kGsProgram;
  ShellRun run = RunShell("gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + Quote(ps) + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(run.output);
  std::string line;
  int compared = 0, departures = 0, mismatches = 0;
  for (int e = 0; e < 6; ++e) {
    // Each encoding is read from its own line, so a line with too few cells fails at its own byte
    // and cannot borrow cells from the next encoding.
    ASSERT_TRUE(std::getline(lines, line)) << run.output;
    std::istringstream cells(line);
    std::string cell;
    for (int b = 0; b < 256; ++b) {
      ASSERT_TRUE(cells >> cell) << kNames[e] << " ends at byte " << b;
      // This has to come before the conversion, because std::stoul throws on "?".
      ASSERT_NE(cell, "?") << kNames[e] << " byte " << b << ": a glyph name the list lacks";
      char16_t expected = (char16_t)std::stoul(cell, nullptr, 16);
      char16_t ours = PdfEncodingUnicode((AdobeSTDencodings)e, (uint8_t)b);
      ++compared;
      if (IsKnownDeparture(e, b)) {
        // For a known departure the byte must map to itself, such as 0x09 to U+0009; the reference
        // value is ignored and the cell does not count as a mismatch.
        EXPECT_EQ(ours, (char16_t)b);
        ++departures;
        continue;
      }
      if (ours != expected) {
        ++mismatches;
        ADD_FAILURE() << kNames[e] << " byte 0x" << std::hex << b << ": ours U+" << (int)ours
                      << ", reference U+" << (int)expected;
      }
    }
  }
  // A run that reaches the end has compared 6 * 256 = 1536 cells, 3 of them departures.
  std::printf("encodings vs Ghostscript: %d cells compared, %d differ, %d known departures\n",
              compared, mismatches, departures);
}

// A second, separate reference for the text encoding: pikepdf's pdfdoc
// codec, which raises on the bytes it leaves unassigned.
TEST(TextEncodings, PDFDocAgreesWithPikepdf) {
  // The probe and the run below name the same interpreter by full path, since another python3 on
  // the path may have different modules installed.
  if (std::system("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") != 0)
    GTEST_SKIP() << "pikepdf is not installed for /usr/bin/python3";
  // Prints one cell per byte: the code point in hexadecimal, 0 where the codec raises, or ? where
  // the result is not exactly one character.
  ShellRun run = RunShell(
      "/usr/bin/python3 -c " +
      Quote(
          "import pikepdf\n"
          "for b in range(256):\n"
          "    try: s = bytes([b]).decode('pdfdoc'); print('%X' % ord(s) if len(s) == 1 else '?')\n"
          "    except Exception: print('0')\n"));
  ASSERT_EQ(run.status, 0);
  std::istringstream cells(run.output);
  std::string cell;
  int compared = 0, mismatches = 0;
  for (int b = 0; b < 256; ++b) {
    // The cell is read before the byte may be skipped, so that cells and b stay in step; skipping
    // first would compare later bytes with the wrong cells.
    ASSERT_TRUE(cells >> cell) << "output ends at byte " << b;
    // pikepdf passes every other control byte through; this library
    // keeps only the three that text uses.
    if (b < 0x18 && !IsKnownDeparture(asePDFDoc, b)) continue;
    // Of the 24 bytes below 0x18 only tab, line feed and return get here, so 256 - 21 = 235 bytes
    // are compared.
    ++compared;
    char16_t ours = PdfEncodingUnicode(asePDFDoc, (uint8_t)b);
    // The test for ? comes first and short-circuits, which keeps std::stoul from throwing on it.
    if (cell == "?" || ours != (char16_t)std::stoul(cell, nullptr, 16)) {
      ++mismatches;
      ADD_FAILURE() << "PDFDoc byte 0x" << std::hex << b << ": ours U+" << (int)ours << ", pikepdf "
                    << cell;
    }
  }
  std::printf("PDFDoc vs pikepdf: %d bytes compared, %d differ\n", compared, mismatches);
}
