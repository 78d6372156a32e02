// DHlpFont: checks that a font object has the structure the library
// supports and, once it has, points at what a text extractor or renderer
// needs next: the dictionary with the metrics (a composite font's
// descendant), the descriptor, the ToUnicode and font-file objects, and the
// font's name split from its subset tag. It reads the document and never
// changes it; every pointer is into the document and is not owned.
//
// Members follow the binary interface's order. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "helpers/dobj_helper.h"
#include "objects/dpdf_dictionary.h"
#include "platform/runtime/d_string.h"

class OSTREL_API DHlpFont : public DObjHelper {
 public:
  enum : uint32_t {
    ffValidated = 1,   // ValidateFont succeeded
    ffSimpleFont = 2,  // Type1, Type3 or TrueType
    ffEmbedded = 4,    // a FontFile, FontFile2 or FontFile3 reference was found
  };
  enum FontKind : int32_t {
    fkNone = 0,  // not validated
    fkTrueType = 1,
    fkType1 = 2,
    fkType3 = 4,
    fkCIDType0 = 5,  // Type0 over a CIDFontType0 descendant
    fkCIDType2 = 6,  // Type0 over a CIDFontType2 descendant
  };

  uint32_t fontFlags;
  int32_t fontKind;
  DPDFDictionary* fontDict;        // the font's dictionary, a Type0 font's descendant
  DPDFDictionary* fontDescriptor;  // fontDict's FontDescriptor, or null
  DPDFObject* toUnicode;           // not parsed; the descendant's wins over the Type0's
  DPDFObject* fontFile;            // not parsed
  DStringW fontName;               // the descriptor's FontName without a subset tag
  DStringW subsetTag;              // "ABCDEF" of "ABCDEF+Name", or empty

  explicit DHlpFont(DPDFObject* font);
  DHlpFont(const DHlpFont&) = default;
  DHlpFont& operator=(const DHlpFont&) = default;
  ~DHlpFont() override;

  // Parses the font object, resets every member and fills them in again.
  // 0 on success; kInvalidFontStructure for a missing or wrong Type, a
  // Subtype that is not a name, a bad DescendantFonts array or descendant,
  // a descriptor without Type FontDescriptor or a FontName name;
  // kUnsupportedFontType for any other Subtype, or a descendant that is
  // neither CIDFontType0 nor CIDFontType2; parse failures as they come;
  // kBadArgument without an object. After a failure the members hold what
  // was found before it.
  DResult ValidateFont();

 private:
  void Reset();
  DResult ReadDescriptor();
};
