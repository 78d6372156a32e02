/*
 * Fetches and validates the raw pieces of a colour-space array, so that code building a space gets
 * either usable values or a result code. Dictionary lookups go through Find, which ReadNumbers
 * builds on to copy numeric arrays. For stream parameters, StreamData yields a checked range and
 * ReadBytes copies bytes out of such a range. CheckNesting follows nested arrays by family name
 * alone, while SpaceFor asks the document for the actual space. No state is kept between calls.
 */
#include "colour/colour_entries_internal.h"

#include "colour/colour_limits.h"
#include "colour/dpdf_color_space.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"
#include "streams/dpdf_stream.h"

namespace colour_entries {

DResult ParamDict(DPDFArray* a, DPDFDictionary*& out) {
  out = nullptr;
  DPDFVariant* e = a ? a->Get(1) : nullptr;
  if (!e) return ostrel_code::kInvalidPropertyType;
  DResult r = 0;
  DPDFVariant* v = GetOneOfVariants(e, r, kMaskDictionary);
  if (!v) return r;
  out = v->dictValue;
  return out ? 0 : ostrel_code::kInvalidPropertyType;
}

DPDFVariant* Find(DPDFDictionary* d, const char* key, uint32_t mask, bool required,
                  DResult& result) {
  result = 0;
  // A null dictionary counts as a missing entry, so callers may pass one on unchecked.
  DPDFVariant* e = d ? d->Get(key) : nullptr;
  if (!e) {
    if (required) result = ostrel_code::kRequiredPropertyNotSet;
    return nullptr;
  }
  return GetOneOfVariants(e, result, mask);
}

DResult ReadNumbers(DPDFDictionary* d, const char* key, bool required, double* out, uint32_t n) {
  DResult r = 0;
  DPDFVariant* v = Find(d, key, kMaskArray, required, r);
  if (!v) return r;
  DPDFArray* a = v->arrayValue;
  if (!a || a->GetCount() < n) return ostrel_code::kInvalidPropertyValue;
  double values[16];
  // The local buffer bounds n at 16; a larger request is refused before any element is stored.
  if (n > sizeof(values) / sizeof(values[0])) return ostrel_code::kInvalidPropertyValue;
  for (uint32_t i = 0; i < n; ++i) {
    DPDFVariant* x = GetOneOfVariants(a->Get(i), r, kMaskNumber);
    // The array itself had the right kind, so an element of the wrong kind is reported as a bad
    // value; other failures pass through unchanged.
    if (!x) return r == ostrel_code::kInvalidPropertyType ? ostrel_code::kInvalidPropertyValue : r;
    values[i] = x->type == vtInteger ? (double)x->intValue : x->realValue;
  }
  // Nothing is written unless the whole array is good.
  for (uint32_t i = 0; i < n; ++i) out[i] = values[i];
  return 0;
}

DResult StreamData(DPDFStream* s, DSIO*& io, int64_t& offset, int64_t& length) {
  io = nullptr;
  offset = length = 0;
  if (!s) return ostrel_code::kBadArgument;
  if (DResult r = s->Decode(); r < 0) return r;
  DPDFDocument::pdfStorage* st = nullptr;
  s->GetCurIO(io, offset, length, st);
  // Empty data is a success and skips the check of io, so callers must look at length before they
  // use io.
  if (length <= 0) {
    length = 0;
    return 0;
  }
  // Data still in the source claims its /Length; the file may hold less.
  if (!io || offset < 0 || offset > io->dataEnd || length > io->dataEnd - offset)
    return ostrel_code::kNotEnoughDataInStream;
  return 0;
}

DResult ReadBytes(DSIO* io, int64_t offset, uint8_t* out, uint32_t n) {
  while (n > 0) {
    int64_t got = io ? io->RandomRead(offset, out, n) : -1;
    if (got < 0) {
      // A short read names what is there: take it and ask for the rest.
      uint32_t avail = DSIOStatus(got) == ostrel_code::kNotEnoughData ? DSIOCount(got) : 0;
      // With n = 10 and 4 bytes available, this pass takes 4 and the loop then asks for 6 at
      // offset + 4. A count of 0 or of at least n cannot belong to a short read, so it ends in
      // failure.
      if (avail == 0 || avail >= n) return ostrel_code::kNotEnoughDataInStream;
      got = io->RandomRead(offset, out, avail);
      if (got < 0) return ostrel_code::kNotEnoughDataInStream;
    }
    uint32_t c = DSIOCount(got);
    // A read without progress would otherwise repeat forever.
    if (c == 0) return ostrel_code::kNotEnoughDataInStream;
    offset += c;
    out += c;
    n -= c;
  }
  return 0;
}

int32_t FamilyOf(const DPDFArray* a) {
  const DPDFVariant* first = a ? a->Get(0) : nullptr;
  if (!first || first->type != vtName) return csUnknown;
  return DPDF_ColorSpace::NameToType(first->stringValue);
}

DResult CheckNesting(DPDFArray* a) {
  // Only Separation and Indexed arrays count towards the limit, since any other family returns
  // before the depth test. The limit also ends a walk through a cycle, with no record of visited
  // arrays.
  for (uint32_t depth = 1; a; ++depth) {
    uint32_t next;
    switch (FamilyOf(a)) {
      case csSeparation:
        next = 2;
        break;
      case csIndexed:
        next = 1;
        break;
      default:
        return 0;
    }
    if (depth > ostrel_limit::kMaxColorSpaceNesting) return ostrel_code::kInvalidObjectStructure;
    DResult r = 0;
    DPDFVariant* v =
        a->Get(next) ? GetOneOfVariants(a->Get(next), r, kMaskArray | kMaskName) : nullptr;
    a = v ? v->GetArray() : nullptr;
  }
  return 0;
}

DPDF_ColorSpace* SpaceFor(DPDFDocument* doc, DPDFVariant* v, DResult& result) {
  result = 0;
  if (!doc) {
    result = ostrel_code::kBadArgument;
    return nullptr;
  }
  if (!v) {
    result = ostrel_code::kInvalidPropertyType;
    return nullptr;
  }
  DPDFVariant* x = GetOneOfVariants(v, result, kMaskName | kMaskArray);
  if (!x) return nullptr;
  DPDF_ColorSpace* cs = nullptr;
  if (x->type == vtName) {
    cs = x->stringValue ? doc->GetColorSpace(*x->stringValue) : nullptr;
    if (!cs) result = ostrel_code::kInvalidPropertyValue;
    return cs;
  }
  cs = doc->GetColorSpace(x->arrayValue, result);
  if (!cs && result != ostrel_code::kOutOfMemory && result != ostrel_code::kInvalidObjectStructure)
    result = ostrel_code::kInvalidPropertyValue;
  return cs;
}

}  // namespace colour_entries
