/*
 * Fills, copies, swaps and compares tagged cells that own their strings, arrays and dictionaries
 * but merely point at referenced objects. The copying setters build a deep copy first and hand it
 * to the matching nc setter, which destroys the old value and takes the pointer over.
 * CopyVariantChecked instead builds a whole temporary cell and swaps it in, and it passes
 * allocation failures on to its caller, which the setters do not.
 */
#include "objects/dpdf_variant.h"

#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"

namespace {

// The copy constructor's job (bytes and flags), in one allocation, with
// the failure reported.
DResult CopyString(const DPDFString* from, DPDFString*& out) {
  DPDFString* s = from ? DPDFString::NewCompact(from->data, from->length, from->flags)
                       : new (std::nothrow) DPDFString();
  if (!s) return ostrel_code::kOutOfMemory;
  out = s;
  return 0;
}

DResult CopyArray(const DPDFArray* from, DPDFArray*& out) {
  DPDFArray* a = new (std::nothrow) DPDFArray(nullptr);
  if (!a) return ostrel_code::kOutOfMemory;
  if (DResult r = a->AppendFrom(from, -1); r < 0) {
    // The partly filled array is destroyed, so out is written only when the whole copy succeeded.
    delete a;
    return r;
  }
  out = a;
  return 0;
}

DResult CopyDict(const DPDFDictionary* from, DPDFDictionary*& out) {
  DPDFDictionary* d = new (std::nothrow) DPDFDictionary(nullptr);
  if (!d) return ostrel_code::kOutOfMemory;
  if (DResult r = d->AppendFrom(from); r < 0) {
    delete d;
    return r;
  }
  out = d;
  return 0;
}

}  // namespace

// The copy is swapped in last, so a failure leaves dst with its old value. A null src leaves the
// temporary empty, and the swap then empties dst.
DResult CopyVariantChecked(DPDFVariant* dst, const DPDFVariant* src) {
  if (!dst || dst == src) return 0;
  DPDFVariant tmp;
  if (src) {
    DResult r = 0;
    switch (src->type) {
      case vtName:
      case vtString:
        r = CopyString(src->stringValue, tmp.stringValue);
        break;
      case vtArray:
        r = CopyArray(src->arrayValue, tmp.arrayValue);
        break;
      case vtDictionary:
        r = CopyDict(src->dictValue, tmp.dictValue);
        break;
      default:
        // Copies all 8 bytes whichever member is in use; for a reference that is the pointer, and
        // the object stays with the document.
        tmp.raw = src->raw;
        break;
    }
    if (r < 0) return r;
    // Set only once the pointee exists; until then tmp is vtEmpty and its destructor has nothing
    // to delete.
    tmp.type = src->type;
  }
  // The old value goes with tmp, after the copy exists: src may live in it.
  dst->SwapWith(&tmp);
  return 0;
}

DPDFVariant::DPDFVariant() : type(vtEmpty), raw(0) {}

DPDFVariant::DPDFVariant(const DPDFVariant* src) : DPDFVariant() { CopyFrom(src); }

DPDFVariant::~DPDFVariant() { Empty(); }

void DPDFVariant::Empty() {
  // References fall to the default case because the document owns their objects. An owning tag may
  // carry a null pointer, which delete accepts.
  switch (type) {
    case vtName:
    case vtString:
      delete stringValue;
      break;
    case vtArray:
      delete arrayValue;
      break;
    case vtDictionary:
      delete dictValue;
      break;
    default:
      break;
  }
  type = vtEmpty;
  raw = 0;
}

void DPDFVariant::SetValue(int64_t v) {
  Empty();
  type = vtInteger;
  intValue = v;
}

void DPDFVariant::SetValue(double v) {
  Empty();
  type = vtReal;
  realValue = v;
}

void DPDFVariant::SetValue(int b) {
  Empty();
  type = vtBoolean;
  boolValue = b;
}

void DPDFVariant::SetValue(DPDFObject* obj) {
  Empty();
  type = vtReference;
  objectValue = obj;
}

void DPDFVariant::SetNull() {
  Empty();
  type = vtNull;
}

void DPDFVariant::SetTempRef(uint32_t number, uint32_t generation) {
  Empty();
  type = vtTempREF;
  tempRef.number = number;
  tempRef.generation = generation;
}

// The copying setters build the copy first, so a source that lives inside
// the current value survives until it has been copied.
void DPDFVariant::SetValue(const DPDFString* s) {
  // CopyString writes its output only on success. When it fails, copy is still null, so ncSetValue
  // stores vtString with a null pointer and the error code is dropped.
  DPDFString* copy = nullptr;
  CopyString(s, copy);
  ncSetValue(copy);
}

void DPDFVariant::SetName(const DPDFString* s) {
  DPDFString* copy = nullptr;
  CopyString(s, copy);
  ncSetName(copy);
}

void DPDFVariant::SetValue(const DPDFArray* a) {
  DPDFArray* copy = nullptr;
  CopyArray(a, copy);
  ncSetValue(copy);
}

void DPDFVariant::SetValue(const DPDFDictionary* d) {
  DPDFDictionary* copy = nullptr;
  CopyDict(d, copy);
  ncSetValue(copy);
}

// Takes ownership of s, which must not be the string already held here: Empty would delete it
// before it is stored.
void DPDFVariant::ncSetValue(DPDFString* s) {
  Empty();
  type = vtString;
  stringValue = s;
}

void DPDFVariant::ncSetName(DPDFString* s) {
  Empty();
  type = vtName;
  stringValue = s;
}

void DPDFVariant::ncSetValue(DPDFArray* a) {
  Empty();
  type = vtArray;
  arrayValue = a;
}

void DPDFVariant::ncSetValue(DPDFDictionary* d) {
  Empty();
  type = vtDictionary;
  dictValue = d;
}

void DPDFVariant::CopyFrom(const DPDFVariant* src) {
  if (src == this) return;
  if (!src) {
    Empty();
    return;
  }
  if (CopyVariantChecked(this, src) < 0) {
    Empty();
    type = src->type;
  }
}

void DPDFVariant::SwapWith(DPDFVariant* other) {
  if (!other) return;
  // raw spans every union member, so exchanging it together with the tag moves ownership without
  // allocating or copying a pointee.
  DPDFVariant_Type t = type;
  uint64_t v = raw;
  type = other->type;
  raw = other->raw;
  other->type = t;
  other->raw = v;
}

int DPDFVariant::IsEqualTo(const DPDFVariant* other) const {
  if (!other) return 0;
  if (other == this) return 1;
  // No conversion takes place: integer 1 and real 1.0 differ by tag.
  if (type != other->type) return 0;
  switch (type) {
    case vtBoolean:
      return boolValue == other->boolValue;
    case vtInteger:
      return intValue == other->intValue;
    case vtReal:
      return realValue == other->realValue;
    case vtName:
    case vtString:
      // A null pointer equals only another null pointer, not an empty string; arrays and
      // dictionaries below follow the same rule.
      if (!stringValue || !other->stringValue) return stringValue == other->stringValue;
      return stringValue->IsEqual(*other->stringValue);
    case vtArray:
      if (!arrayValue || !other->arrayValue) return arrayValue == other->arrayValue;
      return arrayValue->IsEqual(other->arrayValue);
    case vtDictionary:
      if (!dictValue || !other->dictValue) return dictValue == other->dictValue;
      return dictValue->IsEqual(other->dictValue);
    case vtReference:
      return objectValue == other->objectValue;
    default:  // empty, null, temporary reference
      return 1;
  }
}

int DPDFVariant::IsEqualTo(const DPDFVariant& other) const { return IsEqualTo(&other); }
