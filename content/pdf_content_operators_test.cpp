// Operator lookup: the perfect hash and its three tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "content/pdf_content_operators.h"

namespace {

// The expected values are literals rather than results of the hash function, so a changed hash
// fails here even if it is still free of collisions.
struct Row {
  pdf_ContentOperators code;
  const char* text;
  // For "b*": 42 * 206 = 8652, which is 204 in 8 bits, and 98 xor 204 = 174. A third byte is
  // multiplied by 4 and mixed in the same way.
  uint32_t hash;
};

// Every operator with the hash value it must have.
constexpr Row kRows[] = {
    {pdfop_b, "b", 98},
    {pdfop_B, "B", 66},
    {pdfop_bStar, "b*", 174},
    {pdfop_BStar, "B*", 142},
    {pdfop_BDC, "BDC", 246},
    {pdfop_BI, "BI", 252},
    {pdfop_BMC, "BMC", 184},
    {pdfop_BT, "BT", 218},
    {pdfop_BX, "BX", 146},
    {pdfop_c, "c", 99},
    {pdfop_cm, "cm", 213},
    {pdfop_CS, "CS", 137},
    {pdfop_cs, "cs", 233},
    {pdfop_d, "d", 100},
    {pdfop_d0, "d0", 196},
    {pdfop_d1, "d1", 10},
    {pdfop_Do, "Do", 22},
    {pdfop_DP, "DP", 36},
    {pdfop_EI, "EI", 251},
    {pdfop_EMC, "EMC", 191},
    {pdfop_ET, "ET", 221},
    {pdfop_EX, "EX", 149},
    {pdfop_f, "f", 102},
    {pdfop_F, "F", 70},
    {pdfop_fStar, "f*", 170},
    {pdfop_G, "G", 71},
    {pdfop_g, "g", 103},
    {pdfop_gs, "gs", 237},
    {pdfop_h, "h", 104},
    {pdfop_i, "i", 105},
    {pdfop_ID, "ID", 241},
    {pdfop_j, "j", 106},
    {pdfop_J, "J", 74},
    {pdfop_K, "K", 75},
    {pdfop_k, "k", 107},
    {pdfop_l, "l", 108},
    {pdfop_m, "m", 109},
    {pdfop_M, "M", 77},
    {pdfop_MP, "MP", 45},
    {pdfop_n, "n", 110},
    {pdfop_q, "q", 113},
    {pdfop_Q, "Q", 81},
    {pdfop_re, "re", 52},
    {pdfop_RG, "RG", 112},
    {pdfop_rg, "rg", 144},
    {pdfop_ri, "ri", 12},
    {pdfop_s, "s", 115},
    {pdfop_S, "S", 83},
    {pdfop_SC, "SC", 185},
    {pdfop_sc, "sc", 217},
    {pdfop_SCN, "SCN", 129},
    {pdfop_scn, "scn", 97},
    {pdfop_sh, "sh", 195},
    {pdfop_TStar, "T*", 152},
    {pdfop_Tc, "Tc", 254},
    {pdfop_Td, "Td", 44},
    {pdfop_TD, "TD", 236},
    {pdfop_Tf, "Tf", 64},
    {pdfop_Tj, "Tj", 24},
    {pdfop_TJ, "TJ", 216},
    {pdfop_TL, "TL", 124},
    {pdfop_Tm, "Tm", 226},
    {pdfop_Tr, "Tr", 232},
    {pdfop_Ts, "Ts", 222},
    {pdfop_Tw, "Tw", 150},
    {pdfop_Tz, "Tz", 120},
    {pdfop_v, "v", 118},
    {pdfop_w, "w", 119},
    {pdfop_W, "W", 87},
    {pdfop_WStar, "W*", 155},
    {pdfop_y, "y", 121},
    {pdfop_Quote, "'", 39},
    {pdfop_DoubleQuote, "\"", 34},
};

// Passes the size explicitly, so NUL bytes inside the text reach the lookup.
pdf_ContentOperators Lookup(const std::string& s) {
  return PdfContentOperator2OpCode((const uint8_t*)s.data(), (uint32_t)s.size());
}

}  // namespace

TEST(ContentOperators, EveryOperatorHasItsCodeHashTextAndLength) {
  // Must stop the test on failure, because the loop below indexes 73 rows.
  ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), 73u);
  for (uint32_t i = 0; i < 73; ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.text);
    // Row 0 holds code 1, since code 0 stands for no operator and has no row.
    EXPECT_EQ((uint32_t)r.code, i + 1) << "codes follow the table order";
    EXPECT_EQ(pdfContentOpHashTable[r.hash], r.code);
    EXPECT_STREQ(pdfContentOpText[r.code], r.text);
    EXPECT_EQ(pdfContentOpLength[r.code], std::string(r.text).size());
    EXPECT_EQ(Lookup(r.text), r.code);
    DPDFString s((const unsigned char*)r.text, (uint32_t)std::string(r.text).size());
    EXPECT_EQ(PdfContentOperator2OpCode(s), r.code);
  }
  // Code 0 is outside the loop, so its empty text and zero length are checked here.
  EXPECT_STREQ(pdfContentOpText[0], "");
  EXPECT_EQ(pdfContentOpLength[0], 0u);
}

TEST(ContentOperators, HashTableHoldsOnlyTheOperators) {
  std::set<uint32_t> used;
  for (const Row& r : kRows) used.insert(r.hash);
  // The set drops duplicates, so a size of 73 proves the values distinct. The other 183 slots must
  // then hold 0.
  EXPECT_EQ(used.size(), 73u) << "hash values must all differ";
  for (uint32_t h = 0; h < 256; ++h) {
    if (!used.count(h)) {
      EXPECT_EQ(pdfContentOpHashTable[h], 0) << "slot " << h;
    }
  }
}

// Several cases land on an occupied slot and are turned down only by the key comparison: "bdc"
// hashes to 150 like "Tw", the byte E2 to 226 like "Tm", and "b" with a NUL to 98 like "b", where
// only the length differs. The lone NUL reaches slot 0, whose code 0 has a key of length 0.
TEST(ContentOperators, TextsThatAreNotOperatorsGiveZero) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"four bytes", "BDCX"},
      {"five bytes", "Tjabc"},
      {"a real operator followed by more", "scn "},
      {"BT with a lower-case t", "Bt"},
      {"b followed by x", "bx"},
      {"BDC in lower case", "bdc"},
      {"SCN with one lower-case letter", "SCn"},
      {"the first two bytes of a three-byte operator", "BD"},
      {"a one-byte operator's byte with a NUL", std::string("b\0", 2)},
      {"a NUL byte", std::string(1, '\0')},
      {"a high byte", "\xE2"},
      {"a keyword of the file syntax", "obj"},
      {"true", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lookup(c.text), pdfop_Unknown);
  }
  // A null pointer is treated as length 0, so the stated 2 bytes are not read.
  EXPECT_EQ(PdfContentOperator2OpCode(nullptr, 2), pdfop_Unknown);
  EXPECT_EQ(PdfContentOperator2OpCode(DPDFString()), pdfop_Unknown);
}

// Every byte string of one to three bytes: exactly the 73 operators match.
// Catches a skipped byte compare or a length check that lets a colliding
// text through.
TEST(ContentOperators, NoOtherShortTextMatches) {
  std::set<std::string> ops;
  for (const Row& r : kRows) ops.insert(r.text);
  uint32_t matches = 0;
  uint8_t b[3];
  for (uint32_t n = 1; n <= 3; ++n) {
    // 256, 65536 and 16777216 strings for the three lengths.
    uint32_t total = 1u << (8 * n);
    for (uint32_t v = 0; v < total; ++v) {
      // The low byte of v comes first: v = 0x2A62 with n = 2 gives 62 2A, the text "b*".
      for (uint32_t i = 0; i < n; ++i) b[i] = (uint8_t)(v >> (8 * i));
      pdf_ContentOperators code = PdfContentOperator2OpCode(b, n);
      if (code == pdfop_Unknown) continue;
      ++matches;
      // Built with its length, so a wrongly accepted text with a trailing NUL is not mistaken for
      // the shorter operator.
      std::string text((const char*)b, n);
      ASSERT_TRUE(ops.count(text)) << "matched " << text;
      ASSERT_STREQ(pdfContentOpText[code], text.c_str());
    }
  }
  // Each string is tried once and each match is a known operator, so a total of 73 also shows that
  // none was missed.
  EXPECT_EQ(matches, 73u);
}
