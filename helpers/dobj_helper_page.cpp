/*
 * Reads page attributes, some of which a page may inherit. _GetByInheritance climbs from the
 * page's dictionary through Parent, and the nearest entry wins; resources, boxes and rotation
 * build on it, while Contents is read from the page alone. Result codes keep an absent entry apart
 * from a malformed one.
 */
#include "helpers/dobj_helper_page.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "objects/chain_guard.h"
#include "objects/dpdf_array.h"
#include "objects/value_helpers.h"

namespace {

using namespace ostrel_code;

// The dictionary Parent resolves to, or null.
DPDFDictionary* ParentDict(DPDFDictionary* d) {
  DResult r = 0;
  DPDFVariant* p = GetOneOfVariants(d->Get("Parent"), r, kMaskDictionary);
  return p ? p->GetDict() : nullptr;
}

// A number read from the file as a 32-bit value: saturated, reals
// truncated toward zero.
int32_t Saturate(const DPDFVariant* v) {
  if (v->type == vtInteger) {
    if (v->intValue > INT32_MAX) return INT32_MAX;
    if (v->intValue < INT32_MIN) return INT32_MIN;
    return (int32_t)v->intValue;
  }
  // Whatever is not an integer is read as a real, so callers must pass a number. The limits are
  // checked before the cast, which is undefined for NaN and for values out of range: 3e9 gives
  // INT32_MAX.
  double d = std::trunc(v->realValue);
  if (!(d == d)) return 0;
  if (d >= (double)INT32_MAX) return INT32_MAX;
  if (d <= (double)INT32_MIN) return INT32_MIN;
  return (int32_t)d;
}

// The content stream object a reference leads to, appended to streams.
DResult AppendStream(DPDFVariant* ref, DVector<DPDFObject*>& streams) {
  DResult r = 0;
  DPDFObject* target = ref->GetObjectA(1, r);
  DPDFObject* holder = GetLastObjWithDict(target, r);
  if (!holder) return r < 0 ? r : kInvalidPropertyType;
  if (!holder->stream) return kInvalidPropertyType;
  return streams.Append(holder);
}

}  // namespace

DPDFVariant* DObjHelper_Page::_GetByInheritance(const char* key) {
  const unsigned char* k = (const unsigned char*)key;
  uint32_t n = key ? (uint32_t)std::strlen(key) : 0;
  ChainGuard guard;
  // Parent links come from the file and may loop, so the climb goes on only while guard accepts
  // the dictionary.
  for (DPDFDictionary* d = Dict(); d && guard.Step(d); d = ParentDict(d)) {
    if (DPDFVariant* v = d->Get(k, n)) return v;
  }
  return nullptr;
}

DPDFDictionary* DObjHelper_Page::GetResources(DResult& result) {
  result = 0;
  DPDFVariant* v = _GetByInheritance("Resources");
  if (!v) return nullptr;
  DPDFVariant* d = GetOneOfVariants(v, result, kMaskDictionary);
  return d ? d->GetDict() : nullptr;
}

int32_t DObjHelper_Page::GetBox(const char* key, double* box, uint32_t flags) {
  DPDFDictionary* own = Dict();
  DPDFVariant* v = (flags & gbInherited) ? _GetByInheritance(key) : own ? own->Get(key) : nullptr;
  if (!v) return kRequiredPropertyNotSet;
  DResult r = 0;
  DPDFVariant* a = GetOneOfVariants(v, r, kMaskArray);
  if (!a) return r;
  DPDFArray* arr = a->GetArray();
  if (!arr || arr->GetCount() != 4 || !arr->IsArrayOfNumbers()) return kInvalidPropertyType;
  int32_t got = ArrToDoubles(arr, box, 4);
  if (got < 0) return got;
  if (flags & gbNormalise) {
    // Corners may come in either order: [0 792 612 0] becomes [0 0 612 792].
    if (box[1] > box[3]) std::swap(box[1], box[3]);
    if (box[0] > box[2]) std::swap(box[0], box[2]);
  }
  return got;
}

int32_t DObjHelper_Page::GetMediaBox(double* box) {
  return GetBox("MediaBox", box, gbInherited | gbNormalise);
}

int32_t DObjHelper_Page::GetCropBox(double* box) {
  int32_t r = GetBox("CropBox", box, gbInherited | gbNormalise);
  // Only an absent CropBox falls back to the MediaBox; a malformed one returns its own error.
  return r == kRequiredPropertyNotSet ? GetMediaBox(box) : r;
}

DResult DObjHelper_Page::GetPageRotation(int32_t& rotation) {
  rotation = 0;
  DPDFVariant* v = _GetByInheritance("Rotate");
  if (!v) return kInfoRotateAbsent;
  DResult r = 0;
  DPDFVariant* num = GetOneOfVariants(v, r, kMaskNumber);
  if (!num) return r;
  int32_t value = Saturate(num);
  // Integer division cuts toward zero: 100 gives 90 and -100 gives -90, both with the info code.
  // 450 stays 450, as full turns are not taken off.
  rotation = value / 90 * 90;
  return rotation == value ? 0 : kInfoRotateNotMultiple;
}

DResult DObjHelper_Page::GetContentsArray(DVector<DPDFObject*>& streams) {
  DPDFDictionary* d = Dict();
  DPDFVariant* c = d ? d->Get("Contents") : nullptr;
  if (!c) return 0;
  DResult r = 0;
  if (DPDFVariant* a = GetOneOfVariants(c, r, kMaskArray)) {
    DPDFArray* arr = a->GetArray();
    for (uint32_t i = 0; arr && i < arr->GetCount(); ++i) {
      DPDFVariant* e = arr->Get(i);
      if (e->type != vtReference) return kInvalidPropertyType;
      // Streams appended before a bad element stay in the list when the error is returned.
      if ((r = AppendStream(e, streams)) < 0) return r;
    }
    return 0;
  }
  if (c->type != vtReference) return kInvalidPropertyType;
  return AppendStream(c, streams);
}
