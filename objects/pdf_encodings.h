// The six single-byte encodings that DPDFString::ToUnicode decodes with:
// one 16-bit Unicode value per byte and encoding, 0 for a byte the
// encoding leaves unassigned. The table is constant data, safe to share
// between threads; objects/pdf_encodings.cpp is generated from
// scripts/pdf_encodings.txt by scripts/gen_pdf_encodings.py.
#pragma once

#include <cstdint>

#include "platform/runtime/ostrel_api.h"

enum AdobeSTDencodings : int32_t {
  aseStandard = 0,
  aseMacRoman = 1,
  aseWinAnsi = 2,
  asePDFDoc = 3,
  aseMacExpert = 4,
  aseSymbol = 5,  // the built-in encoding of the standard Symbol font
  // Any other value asks for the runtime's 8-bit conversion.
};

constexpr int kPdfEncodingCount = 6;

OSTREL_API extern const char16_t kPdfEncodingTable[256][kPdfEncodingCount];

// The Unicode value of byte b in encoding e (0 to 5); 0 when unassigned.
inline char16_t PdfEncodingUnicode(AdobeSTDencodings e, uint8_t b) {
  return kPdfEncodingTable[b][e];
}
