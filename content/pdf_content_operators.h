// pdf_ContentOperators: the codes of the content-stream operators, and the
// perfect-hash lookup from an operator's text to its code.
//
// The values (0 unknown, then the operators in alphabetical order with the
// two quotation-mark operators last) are part of the binary interface.
#pragma once

#include <array>
#include <cstdint>

#include "objects/dpdf_string.h"
#include "platform/runtime/ostrel_api.h"

enum pdf_ContentOperators : uint32_t {
  pdfop_Unknown = 0,
  pdfop_b = 1,
  pdfop_B = 2,
  pdfop_bStar = 3,
  pdfop_BStar = 4,
  pdfop_BDC = 5,
  pdfop_BI = 6,
  pdfop_BMC = 7,
  pdfop_BT = 8,
  pdfop_BX = 9,
  pdfop_c = 10,
  pdfop_cm = 11,
  pdfop_CS = 12,
  pdfop_cs = 13,
  pdfop_d = 14,
  pdfop_d0 = 15,
  pdfop_d1 = 16,
  pdfop_Do = 17,
  pdfop_DP = 18,
  pdfop_EI = 19,
  pdfop_EMC = 20,
  pdfop_ET = 21,
  pdfop_EX = 22,
  pdfop_f = 23,
  pdfop_F = 24,
  pdfop_fStar = 25,
  pdfop_G = 26,
  pdfop_g = 27,
  pdfop_gs = 28,
  pdfop_h = 29,
  pdfop_i = 30,
  pdfop_ID = 31,
  pdfop_j = 32,
  pdfop_J = 33,
  pdfop_K = 34,
  pdfop_k = 35,
  pdfop_l = 36,
  pdfop_m = 37,
  pdfop_M = 38,
  pdfop_MP = 39,
  pdfop_n = 40,
  pdfop_q = 41,
  pdfop_Q = 42,
  pdfop_re = 43,
  pdfop_RG = 44,
  pdfop_rg = 45,
  pdfop_ri = 46,
  pdfop_s = 47,
  pdfop_S = 48,
  pdfop_SC = 49,
  pdfop_sc = 50,
  pdfop_SCN = 51,
  pdfop_scn = 52,
  pdfop_sh = 53,
  pdfop_TStar = 54,
  pdfop_Tc = 55,
  pdfop_Td = 56,
  pdfop_TD = 57,
  pdfop_Tf = 58,
  pdfop_Tj = 59,
  pdfop_TJ = 60,
  pdfop_TL = 61,
  pdfop_Tm = 62,
  pdfop_Tr = 63,
  pdfop_Ts = 64,
  pdfop_Tw = 65,
  pdfop_Tz = 66,
  pdfop_v = 67,
  pdfop_w = 68,
  pdfop_W = 69,
  pdfop_WStar = 70,
  pdfop_y = 71,
  pdfop_Quote = 72,
  pdfop_DoubleQuote = 73,
};

// Codes 0 to 73: the size of the per-code tables.
constexpr uint32_t kPdfContentOperatorCount = 74;

// The three constant tables behind the lookup, shared by every thread:
// code by hash value (0 where no operator hashes), the text of each code
// (code 0: the empty text) and its length in bytes (code 0: 0).
OSTREL_API extern const std::array<uint8_t, 256> pdfContentOpHashTable;
OSTREL_API extern const std::array<const char*, kPdfContentOperatorCount> pdfContentOpText;
OSTREL_API extern const std::array<uint8_t, kPdfContentOperatorCount> pdfContentOpLength;

// The code of the operator whose text equals the bytes exactly (case
// matters), or pdfop_Unknown. No allocation, no search.
OSTREL_API pdf_ContentOperators PdfContentOperator2OpCode(const DPDFString& text);
// The same for bytes that are not held in a string (the lexer's window).
OSTREL_API pdf_ContentOperators PdfContentOperator2OpCode(const uint8_t* bytes, uint32_t length);
