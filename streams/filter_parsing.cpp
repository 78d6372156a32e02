#include "streams/filter_parsing.h"

#include <cstring>
#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/dpdf_string.h"
#include "objects/dpdf_variant.h"
#include "streams/stream_limits.h"

namespace {

using ostrel_code::kBadArgument;
using ostrel_code::kInvalidObjectStructure;

struct NameEntry {
  const char* name;
  FilterType type;
};

// Names by first byte, 'A' to 'R'; full names and inline-image
// abbreviations alike.
constexpr NameEntry kNamesA[] = {{"ASCIIHexDecode", ftASCIIHex},
                                 {"ASCII85Decode", ftASCII85},
                                 {"AHx", ftASCIIHex},
                                 {"A85", ftASCII85}};
constexpr NameEntry kNamesC[] = {
    {"CCITTFaxDecode", ftCCITTFax}, {"CCF", ftCCITTFax}, {"Crypt", ftCrypt}};
constexpr NameEntry kNamesD[] = {{"DCTDecode", ftDCT}, {"DCT", ftDCT}};
constexpr NameEntry kNamesF[] = {{"FlateDecode", ftFlate}, {"Fl", ftFlate}};
constexpr NameEntry kNamesJ[] = {{"JBIG2Decode", ftJBIG2}, {"JPXDecode", ftJPX}};
constexpr NameEntry kNamesL[] = {{"LZWDecode", ftLZW}, {"LZW", ftLZW}};
constexpr NameEntry kNamesR[] = {{"RunLengthDecode", ftRunLength}, {"RL", ftRunLength}};

template <size_t N>
FilterType Match(const NameEntry (&table)[N], const DPDFString& s) {
  for (const NameEntry& e : table) {
    if (s.IsEqual(e.name, -1)) return e.type;
  }
  return ftNone;
}

constexpr const char* kWrittenNames[] = {nullptr,          "ASCIIHexDecode", "ASCII85Decode",
                                         "LZWDecode",      "FlateDecode",    "RunLengthDecode",
                                         "CCITTFaxDecode", "JBIG2Decode",    "DCTDecode",
                                         "JPXDecode",      "Crypt"};

uint32_t ClampUnsigned(int64_t v) {
  if (v < 0) return 0;
  return v > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

int32_t SaturateSigned(int64_t v) {
  if (v < INT32_MIN) return INT32_MIN;
  return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Integers come only from vtInteger, booleans only from vtBoolean; anything
// else keeps the default.
void ReadUnsigned(const DPDFDictionary* d, const char* key, uint32_t& field) {
  const DPDFVariant* v = d->Get(key);
  if (v && v->type == vtInteger) field = ClampUnsigned(v->intValue);
}

void ReadSigned(const DPDFDictionary* d, const char* key, int32_t& field) {
  const DPDFVariant* v = d->Get(key);
  if (v && v->type == vtInteger) field = SaturateSigned(v->intValue);
}

void ReadBool(const DPDFDictionary* d, const char* key, int32_t& field) {
  const DPDFVariant* v = d->Get(key);
  if (v && v->type == vtBoolean) field = v->boolValue ? 1 : 0;
}

// Turns a temporary reference into a reference to the table's object;
// *none is set (and v left alone) when the table has no object for it.
DResult ResolveTempRef(DPDFDocument* doc, DPDFVariant* v, bool* none) {
  if (!doc) return kBadArgument;
  *none = false;
  const uint32_t n = v->tempRef.number;
  if (n == 0 || n >= doc->objects.count || IsNoObject(doc->objects[n])) {
    *none = true;
    return 0;
  }
  v->SetValue(doc->objects[n]);
  return 0;
}

// One step along a reference: *v becomes the target's value, or null (the
// target is no object). A parse failure of the target is returned.
DResult StepReference(DPDFDocument* doc, DPDFVariant*& v) {
  if (v->type == vtTempREF) {
    bool none = false;
    if (DResult r = ResolveTempRef(doc, v, &none); r < 0) return r;
    if (none) {
      v = nullptr;
      return 0;
    }
  }
  DPDFObject* obj = v->objectValue;
  if (IsNoObject(obj)) {
    v = nullptr;
    return 0;
  }
  DResult r = 0;
  v->GetObjectA(1, r);
  if (r < 0) return r;
  v = &obj->value;
  return 0;
}

bool IsReference(const DPDFVariant* v) { return v->type == vtReference || v->type == vtTempREF; }

// The value v stands for after its references, at most
// kMaxFilterReferences of them; null for null and for a reference to no
// object. A parse failure and a longer chain give kInvalidObjectStructure.
DResult Follow(DPDFDocument* doc, DPDFVariant*& v) {
  for (uint32_t hops = 0; v && IsReference(v); ++hops) {
    if (hops >= ostrel_limit::kMaxFilterReferences) return kInvalidObjectStructure;
    if (StepReference(doc, v) < 0) return kInvalidObjectStructure;
  }
  if (v && v->type == vtNull) v = nullptr;
  return 0;
}

DResult ReadJBIG2Globals(DPDFDocument* doc, DPDFDictionary* d, DecodeParams& e) {
  DPDFVariant* v = d->Get("JBIG2Globals");
  if (!v) return 0;
  e.jbig2.JBIG2Globals = nullptr;
  if (v->type == vtTempREF) {
    bool none = false;
    if (DResult r = ResolveTempRef(doc, v, &none); r < 0 || none) return r;
  }
  if (v->type != vtReference || IsNoObject(v->objectValue)) return 0;
  DResult r = 0;
  DPDFObject* obj = v->GetObjectA(1, r);
  if (r < 0) return r;
  e.jbig2.JBIG2Globals = obj;
  return 0;
}

DResult ReadCrypt(DPDFDictionary* d, DecodeParams& e) {
  if (const DPDFString* type = d->Get("Type") ? d->Get("Type")->GetName() : nullptr) {
    if (!type->IsEqual("CryptFilterDecodeParms", -1)) return ostrel_code::kWrongDecodeParams;
  }
  const DPDFVariant* v = d->Get("Name");
  const DPDFString* name = v ? v->GetName() : nullptr;
  if (!name) return 0;
  auto* copy = new (std::nothrow) DPDFString(name);
  if (copy && copy->length != name->length) {  // the bytes could not be had
    delete copy;
    copy = nullptr;
  }
  delete e.crypt.Name;
  e.crypt.Name = copy;
  return 0;
}

// One element of a DecodeParms array: a dictionary, or a reference to one;
// null, a reference to null or to no object, and direct values of other
// kinds keep the defaults.
DResult ParseElement(DPDFDocument* doc, DecodeParams& e, DPDFVariant* v) {
  if (IsReference(v)) {
    if (DResult r = Follow(doc, v); r < 0) return r;
    if (!v) return 0;
    if (v->type != vtDictionary) return kInvalidObjectStructure;
  }
  if (v->type == vtDictionary) return FilterParsing::ParseOneDecodeParm(doc, e, v->dictValue);
  return 0;
}

}  // namespace

FilterType FilterParsing::FTfromString(const DPDFString* name) {
  if (!name || name->length == 0) return ftNone;
  switch (name->data[0]) {
    case 'A':
      return Match(kNamesA, *name);
    case 'C':
      return Match(kNamesC, *name);
    case 'D':
      return Match(kNamesD, *name);
    case 'F':
      return Match(kNamesF, *name);
    case 'J':
      return Match(kNamesJ, *name);
    case 'L':
      return Match(kNamesL, *name);
    case 'R':
      return Match(kNamesR, *name);
    default:
      return ftNone;
  }
}

const char* FilterParsing::FilterName(FilterType t) {
  return t >= ftASCIIHex && t <= ftCrypt ? kWrittenNames[t] : nullptr;
}

DResult FilterParsing::ParseOneDecodeParm(DPDFDocument* doc, DecodeParams& e, DPDFDictionary* d) {
  if (!d) return kBadArgument;
  if (d->GetCount() == 0 || !FilterHasParams(e.type)) return 0;
  switch (e.type) {
    case ftLZW:
    case ftFlate:
      ReadUnsigned(d, "Predictor", e.flate.Predictor);
      ReadUnsigned(d, "Columns", e.flate.Columns);
      ReadUnsigned(d, "Colors", e.flate.Colors);
      ReadUnsigned(d, "EarlyChange", e.flate.EarlyChange);
      ReadUnsigned(d, "BitsPerComponent", e.flate.BitsPerComponent);
      return 0;
    case ftCCITTFax:
      ReadSigned(d, "K", e.ccitt.K);
      ReadBool(d, "EndOfLine", e.ccitt.EndOfLine);
      ReadBool(d, "EncodedByteAlign", e.ccitt.EncodedByteAlign);
      ReadBool(d, "EndOfBlock", e.ccitt.EndOfBlock);
      ReadBool(d, "BlackIs1", e.ccitt.BlackIs1);
      ReadUnsigned(d, "Columns", e.ccitt.Columns);
      ReadUnsigned(d, "Rows", e.ccitt.Rows);
      ReadUnsigned(d, "DamagedRowsBeforeError", e.ccitt.DamagedRowsBeforeError);
      return 0;
    case ftJBIG2:
      return ReadJBIG2Globals(doc, d, e);
    case ftDCT: {
      uint32_t ct = (uint32_t)e.dct.ColorTransform;
      ReadUnsigned(d, "ColorTransform", ct);
      e.dct.ColorTransform = (int32_t)ct;
      return 0;
    }
    case ftCrypt:
      return ReadCrypt(d, e);
    default:
      return 0;
  }
}

DResult FilterParsing::ParseDecodeParams(DPDFDocument* doc, DVector<DecodeParams>& chain,
                                         DPDFVariant* value) {
  // References are followed iteratively, so a loop ends at the limit.
  for (uint32_t hops = 0;; ++hops) {
    if (!value || value->type == vtEmpty) return kBadArgument;
    if (value->type < vtNull || value->type > vtTempREF) return kInvalidObjectStructure;
    switch (value->type) {
      case vtNull:
        return 0;
      case vtDictionary:
        if (chain.count == 0) return 0;  // parameters without a filter: nothing to fill
        return ParseOneDecodeParm(doc, chain[0], value->dictValue);
      case vtArray: {
        DPDFArray* a = value->arrayValue;
        if (!a || a->GetCount() != chain.count) return kInvalidObjectStructure;
        for (uint32_t i = 0; i < chain.count; ++i) {
          if (DResult r = ParseElement(doc, chain[i], a->Get(i)); r < 0) return r;
        }
        return 0;
      }
      case vtTempREF:
      case vtReference: {
        if (hops >= ostrel_limit::kMaxFilterReferences) return kInvalidObjectStructure;
        if (DResult r = StepReference(doc, value); r < 0) return r;
        if (!value) return 0;  // a reference to no object is null
        continue;
      }
      default:
        return kInvalidObjectStructure;
    }
  }
}

DResult FilterParsing::LoadChain(DPDFDocument* doc, DPDFDictionary* dict,
                                 DVector<DecodeParams>& chain, int32_t* lastCrypt) {
  FreeDecodeParams(chain);
  if (lastCrypt) *lastCrypt = -1;
  if (!dict) return kBadArgument;
  auto add = [&](const DPDFVariant* name) -> DResult {
    FilterType t = name ? FTfromString(name->GetName()) : ftNone;
    if (t == ftNone || chain.count >= ostrel_limit::kMaxFilterChain) {
      return kInvalidObjectStructure;
    }
    DecodeParams e;
    SetDefaultDecodeParams(e, t);
    if (t == ftCrypt && lastCrypt) *lastCrypt = (int32_t)chain.count;
    return chain.Append(e);
  };
  // Null, and a reference to null or to no object, is no Filter at all.
  DPDFVariant* f = dict->Get("Filter");
  DResult r = Follow(doc, f);
  if (r >= 0 && f) {
    if (f->type == vtName) {
      r = add(f);
    } else if (f->type == vtArray && f->arrayValue) {
      for (uint32_t i = 0; r >= 0 && i < f->arrayValue->GetCount(); ++i) {
        DPDFVariant* name = f->arrayValue->Get(i);
        r = Follow(doc, name);
        if (r >= 0) r = add(name);
      }
    } else {
      r = kInvalidObjectStructure;
    }
  }
  if (r >= 0) {
    // A DecodeParms of null is absent: DP may stand in for it.
    DPDFVariant* params = dict->Get("DecodeParms");
    if (!params || params->type == vtNull) params = dict->Get("DP");
    if (params) r = ParseDecodeParams(doc, chain, params);
  }
  if (r < 0) {
    FreeDecodeParams(chain);
    if (lastCrypt) *lastCrypt = -1;
  }
  return r;
}
