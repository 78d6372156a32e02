#include "content/pdf_content_operators.h"

namespace {

// Texts in code order. The lengths and the hash table are derived from them
// at compile time, so the three tables cannot disagree.
constexpr std::array<const char*, kPdfContentOperatorCount> kTexts = {
    "",   "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",
    "d0", "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",
    "i",  "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG",
    "rg", "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj",
    "TJ", "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\"",
};

constexpr uint32_t TextLength(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// For lengths 1 to 3 only; the multiplications wrap to 8 bits.
constexpr uint32_t Hash(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t n) {
  uint32_t h = c0;
  if (n >= 2) h ^= (c1 * 206u) & 0xFFu;
  if (n == 3) h ^= (c2 * 4u) & 0xFFu;
  return h & 0xFFu;
}

constexpr uint32_t HashOfText(const char* s) {
  uint32_t n = TextLength(s);
  auto at = [&](uint32_t i) { return i < n ? (uint32_t)(uint8_t)s[i] : 0u; };
  return Hash(at(0), at(1), at(2), n);
}

constexpr std::array<uint8_t, kPdfContentOperatorCount> MakeLengths() {
  std::array<uint8_t, kPdfContentOperatorCount> t{};
  for (uint32_t i = 0; i < kPdfContentOperatorCount; ++i) t[i] = (uint8_t)TextLength(kTexts[i]);
  return t;
}

constexpr std::array<uint8_t, 256> MakeHashTable() {
  std::array<uint8_t, 256> t{};
  for (uint32_t code = 1; code < kPdfContentOperatorCount; ++code) {
    t[HashOfText(kTexts[code])] = (uint8_t)code;
  }
  return t;
}

// An operator's length and bytes packed into one word: byte i at bits 8i,
// the length in the top byte.
constexpr uint32_t Key(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t n) {
  return c0 | c1 << 8 | c2 << 16 | n << 24;
}

constexpr std::array<uint32_t, kPdfContentOperatorCount> MakeKeys() {
  std::array<uint32_t, kPdfContentOperatorCount> t{};
  for (uint32_t i = 0; i < kPdfContentOperatorCount; ++i) {
    const char* s = kTexts[i];
    uint32_t n = TextLength(s);
    auto at = [&](uint32_t k) { return k < n ? (uint32_t)(uint8_t)s[k] : 0u; };
    t[i] = Key(at(0), at(1), at(2), n);
  }
  return t;
}

constexpr std::array<uint8_t, kPdfContentOperatorCount> kLengths = MakeLengths();
constexpr std::array<uint32_t, kPdfContentOperatorCount> kKeys = MakeKeys();
constexpr std::array<uint8_t, 256> kHashTable = MakeHashTable();

// The hash is perfect over the operators: each one owns its slot, and only
// lengths 1 to 3 occur, which the lookup relies on.
constexpr bool EveryOperatorOwnsItsSlot() {
  for (uint32_t code = 1; code < kPdfContentOperatorCount; ++code) {
    if (kLengths[code] < 1 || kLengths[code] > 3) return false;
    if (kHashTable[HashOfText(kTexts[code])] != code) return false;
  }
  return kLengths[0] == 0;
}
static_assert(EveryOperatorOwnsItsSlot(), "operator hash collision or bad operator text");

}  // namespace

// The exported copies; the lookup reads the internal ones, which need no
// indirection through the symbol table.
constinit const std::array<uint8_t, 256> pdfContentOpHashTable = kHashTable;
constinit const std::array<const char*, kPdfContentOperatorCount> pdfContentOpText = kTexts;
constinit const std::array<uint8_t, kPdfContentOperatorCount> pdfContentOpLength = kLengths;

namespace {

// One hash, one table read and one comparison that covers the length and
// every byte: no search, no allocation.
inline pdf_ContentOperators Lookup(const uint8_t* s, uint32_t n) {
  uint32_t h, key;
  switch (s ? n : 0) {
    case 1:
      h = s[0];
      key = Key(s[0], 0, 0, 1);
      break;
    case 2:
      h = Hash(s[0], s[1], 0, 2);
      key = Key(s[0], s[1], 0, 2);
      break;
    case 3:
      h = Hash(s[0], s[1], s[2], 3);
      key = Key(s[0], s[1], s[2], 3);
      break;
    default:
      return pdfop_Unknown;
  }
  uint32_t code = kHashTable[h];
  // Length and bytes in one comparison; code 0's key (length 0) never
  // matches.
  return kKeys[code] == key ? (pdf_ContentOperators)code : pdfop_Unknown;
}

}  // namespace

pdf_ContentOperators PdfContentOperator2OpCode(const uint8_t* s, uint32_t n) {
  return Lookup(s, n);
}

pdf_ContentOperators PdfContentOperator2OpCode(const DPDFString& text) {
  return Lookup(text.data, text.length);
}
