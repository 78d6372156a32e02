/*
 * Walks a font's dictionary from Type and Subtype, through the single descendant of a Type0 font,
 * to the FontDescriptor, and records what it finds in the helper's members. The local functions
 * resolve entries through references and keep two outcomes apart: a parse failure goes up with its
 * own code, while a missing or wrong entry becomes a structure error or is tolerated. ValidateFont
 * must set fontDict before it calls ReadDescriptor, which starts from it, and sets ffValidated
 * last, once all checks have passed.
 */
#include "helpers/dhlp_font.h"

#include <initializer_list>

#include "objects/dpdf_array.h"
#include "objects/dpdf_string.h"
#include "objects/value_helpers.h"

namespace {

using namespace ostrel_code;

// A failure that resolving met on the way (a parse error), as opposed to
// an entry that is missing or of the wrong kind.
bool IsParseFailure(DResult r) {
  return r < 0 && r != kInvalidPropertyType && r != kRequiredPropertyNotSet;
}

// The name held by key (through references), or null; r keeps a parse
// failure met on the way.
DPDFString* NameEntry(DPDFDictionary* d, const char* key, DResult& r) {
  // Cleared first, so an absent key returns null with r at 0; CheckName then reports a structure
  // error and not a parse failure.
  r = 0;
  DPDFVariant* v = d->Get(key);
  if (!v) return nullptr;
  DPDFVariant* n = GetOneOfVariants(v, r, kMaskName);
  return n ? n->stringValue : nullptr;
}

// key must name `expected` (Type) or any name (expected null, Subtype).
DResult CheckName(DPDFDictionary* d, const char* key, const char* expected, DPDFString** out) {
  DResult r;
  DPDFString* n = NameEntry(d, key, r);
  if (!n) return IsParseFailure(r) ? r : kInvalidFontStructure;
  if (expected && !n->IsEqual(expected, -1)) return kInvalidFontStructure;
  if (out) *out = n;
  return 0;
}

// Only a reference counts; the object is not parsed.
DPDFObject* TakeReference(DPDFDictionary* d, const char* key) {
  // A direct value gives null, so a ToUnicode name such as /Identity-H counts as no entry.
  DPDFVariant* v = d->Get(key);
  if (!v || v->type != vtReference) return nullptr;
  DResult r = 0;
  return v->GetObjectA(0, r);
}

DPDFDictionary* ResolveDict(DPDFVariant* v, DResult& r) {
  r = 0;
  DPDFVariant* d = v ? GetOneOfVariants(v, r, kMaskDictionary) : nullptr;
  return d ? d->dictValue : nullptr;
}

}  // namespace

DHlpFont::DHlpFont(DPDFObject* font)
    : DObjHelper(font),
      fontFlags(0),
      fontKind(fkNone),
      fontDict(nullptr),
      fontDescriptor(nullptr),
      toUnicode(nullptr),
      fontFile(nullptr) {}

DHlpFont::~DHlpFont() = default;

void DHlpFont::Reset() {
  fontFlags = 0;
  fontKind = fkNone;
  fontDict = fontDescriptor = nullptr;
  toUnicode = fontFile = nullptr;
  fontName.Free();
  subsetTag.Free();
}

DResult DHlpFont::ValidateFont() {
  if (!obj) return kBadArgument;
  if (DResult r = obj->PreParse(); r < 0) return r;
  Reset();
  DResult r = 0;
  DPDFDictionary* dict = ResolveDict(&obj->value, r);
  if (!dict) return r < 0 ? r : kInvalidPropertyType;
  DPDFString* subtype = nullptr;
  if (DResult c = CheckName(dict, "Type", "Font", nullptr); c < 0) return c;
  if (DResult c = CheckName(dict, "Subtype", nullptr, &subtype); c < 0) return c;

  if (subtype->IsEqual("Type0", -1)) {
    // Taken before the descendant is checked, so it stays set if those checks fail. A ToUnicode
    // reference in the descendant replaces it further down.
    toUnicode = TakeReference(dict, "ToUnicode");
    DPDFVariant* list = dict->Get("DescendantFonts");
    DPDFVariant* a = list ? GetOneOfVariants(list, r, kMaskArray) : nullptr;
    if (!a) return IsParseFailure(r) ? r : kInvalidFontStructure;
    if (!a->arrayValue || a->arrayValue->GetCount() != 1) return kInvalidFontStructure;
    DPDFDictionary* descendant = ResolveDict(a->arrayValue->Get(0), r);
    if (!descendant) return IsParseFailure(r) ? r : kInvalidFontStructure;
    if (DResult c = CheckName(descendant, "Type", "Font", nullptr); c < 0) return c;
    // Overwrites the Type0 name with the descendant's. The descent goes one level only: a font
    // that lists itself shows Type0 again here and ends as unsupported.
    if (DResult c = CheckName(descendant, "Subtype", nullptr, &subtype); c < 0) return c;
    if (subtype->IsEqual("CIDFontType0", -1)) {
      fontKind = fkCIDType0;
    } else if (subtype->IsEqual("CIDFontType2", -1)) {
      fontKind = fkCIDType2;
    } else {
      return kUnsupportedFontType;
    }
    // From here on the descriptor and ToUnicode are read from the descendant.
    dict = descendant;
  } else if (subtype->IsEqual("Type1", -1)) {
    fontKind = fkType1;
  } else if (subtype->IsEqual("Type3", -1)) {
    fontKind = fkType3;
  } else if (subtype->IsEqual("TrueType", -1)) {
    fontKind = fkTrueType;
  } else {
    return kUnsupportedFontType;
  }
  if (fontKind != fkCIDType0 && fontKind != fkCIDType2) fontFlags |= ffSimpleFont;

  fontDict = dict;
  if (DPDFObject* own = TakeReference(dict, "ToUnicode")) toUnicode = own;
  if (DResult c = ReadDescriptor(); c < 0) return c;
  fontFlags |= ffValidated;
  return 0;
}

DResult DHlpFont::ReadDescriptor() {
  DPDFVariant* v = fontDict->Get("FontDescriptor");
  if (!v) return 0;
  DResult r = 0;
  DPDFDictionary* d = ResolveDict(v, r);
  if (!d) return IsParseFailure(r) ? r : 0;  // another kind: no descriptor
  if (DResult c = CheckName(d, "Type", "FontDescriptor", nullptr); c < 0) return c;
  DPDFString* name = nullptr;
  if (DResult c = CheckName(d, "FontName", nullptr, &name); c < 0) return c;
  // Set only after both checks, so a non-null descriptor has the right Type and a FontName that is
  // a name.
  fontDescriptor = d;
  if (int32_t n = name->ToUnicode(fontName, (AdobeSTDencodings)-3); n < 0) return n;
  // "ABCDEF+Name": the six characters before the "+" are the subset tag.
  if (fontName.GetLength() > 7 && fontName.At(6) == u'+') {
    // The tag must be copied first, because the next call overwrites fontName with its own tail.
    // "ABCDEF+X" gives "ABCDEF" and "X"; "ABCDEF+" has only seven characters and stays whole.
    if (DResult c = fontName.Mid(0, 6, subsetTag); c < 0) return c;
    if (DResult c = fontName.Mid(7, fontName.GetLength() - 7, fontName); c < 0) return c;
  }
  // The order of this list decides, not the order in the dictionary; the first key that holds a
  // reference wins.
  for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
    if (DPDFObject* f = TakeReference(d, key)) {
      fontFile = f;
      fontFlags |= ffEmbedded;
      break;
    }
  }
  return 0;
}
