/*
 * Follows chains of references to a value of a wanted kind, and copies numeric arrays into plain
 * buffers. Two templates do the work: one walks a chain, parsing each object before looking at its
 * value, and the other converts elements one by one. The public functions supply the test that
 * ends the walk or the conversion of one element. Walks return pointers into the existing values,
 * not copies, and report errors through result; array copies return either a count or an error
 * code.
 */
#include "objects/value_helpers.h"

#include <cmath>

#include "objects/chain_guard.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_object.h"

namespace {

inline bool InMask(const DPDFVariant* v, uint32_t mask) {
  // Shifting a 32-bit value by 32 or more is undefined, so the range is checked first; the cast
  // makes a negative tag large, and it fails too.
  return (uint32_t)v->type < 32 && ((mask >> (uint32_t)v->type) & 1u);
}

// Walks v's chain until accept(value) holds or the value is no reference.
// Returns that value, or null with result set; owner is the last object
// passed.
template <typename Accept>
DPDFVariant* FollowChain(DPDFVariant* v, DPDFObject*& owner, DResult& result, Accept accept) {
  ChainGuard guard;
  DPDFVariant* cur = v;
  // The test runs before the reference is followed, so a mask that includes vtReference stops at
  // the reference itself. Success does not write result; callers that need a 0 must set it
  // beforehand.
  while (!accept(cur)) {
    if (cur->type != vtReference || !cur->objectValue) {
      result = ostrel_code::kInvalidPropertyType;
      return nullptr;
    }
    DPDFObject* obj = cur->objectValue;
    // Set before the loop check and the parse, so that on failure owner names the object where the
    // walk stopped.
    owner = obj;
    if (!guard.Step(obj)) {
      result = ostrel_code::kInvalidPropertyType;
      return nullptr;
    }
    if (DResult r = obj->PreParse(); r < 0) {
      result = r;
      return nullptr;
    }
    cur = &obj->value;
  }
  return cur;
}

// Truncation toward zero into 64 bits without undefined conversions.
int64_t TruncateToInt64(double d) {
  // NaN fails both range comparisons below and would otherwise reach the cast, which is undefined
  // for it.
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, one more than INT64_MAX, so >= is needed to keep 2^63
  // itself from the cast.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return (int64_t)d;
}

template <typename T, typename Convert>
int32_t ConvertArray(DPDFArray* a, T* out, uint32_t n, Convert convert) {
  if (!a) return ostrel_code::kInvalidPropertyType;
  uint32_t m = a->GetCount() < n ? a->GetCount() : n;
  // The count is returned as an int32_t, so it must fit one.
  if (m > (uint32_t)INT32_MAX) m = (uint32_t)INT32_MAX;
  for (uint32_t i = 0; i < m; ++i) {
    if (!convert(a->Get(i), out[i])) return ostrel_code::kInvalidPropertyType;
  }
  return (int32_t)m;
}

template <typename T>
int32_t ArrToUnsigned(DPDFArray* a, T* out, uint32_t n, int allowReal) {
  return ConvertArray(a, out, n, [allowReal](const DPDFVariant* v, T& o) {
    if (v->type == vtInteger) {
      o = (T)(uint64_t)v->intValue;
    } else if (v->type == vtReal && allowReal) {
      // Going through 64 bits makes the narrowing wrap: for a WORD, 70000.9 becomes 70000 and then
      // 70000 - 65536 = 4464, and an integer -1 becomes 0xFFFF.
      o = (T)(uint64_t)TruncateToInt64(v->realValue);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

DPDFVariant* GetOneOfVariants(DPDFVariant* v, DResult& result, uint32_t mask) {
  result = 0;
  if (!v) {
    result = ostrel_code::kRequiredPropertyNotSet;
    return nullptr;
  }
  DPDFObject* owner = nullptr;
  return FollowChain(v, owner, result, [mask](const DPDFVariant* c) { return InMask(c, mask); });
}

DPDFObject* GetLastObjWithDict(DPDFObject* obj, DResult& result) {
  if (!obj) {
    result = ostrel_code::kBadArgument;
    return nullptr;
  }
  result = obj->PreParse();
  if (result < 0) return nullptr;
  if (obj->value.type == vtDictionary) return obj;
  DPDFObject* owner = obj;
  DPDFVariant* v = FollowChain(&obj->value, owner, result,
                               [](const DPDFVariant* c) { return c->type == vtDictionary; });
  // The walk has taken at least one step here, so owner is the object that holds v.
  return v ? owner : nullptr;
}

DPDFVariant* GetLastVariant(DPDFVariant* v, DPDFObject*& owner, DResult& result) {
  owner = nullptr;
  // A null v comes back as null without an error in result, unlike in GetOneOfVariants, so callers
  // must test the pointer as well.
  if (!v || v->type != vtReference) return v;
  return FollowChain(v, owner, result, [](const DPDFVariant* c) { return c->type != vtReference; });
}

DPDFVariant* GetLastVariant(DPDFVariant* v, DResult& result) {
  DPDFObject* owner;
  return GetLastVariant(v, owner, result);
}

int32_t ArrToDoubles(DPDFArray* a, double* out, uint32_t n) {
  return ConvertArray(a, out, n, [](const DPDFVariant* v, double& o) {
    if (v->type == vtInteger) {
      o = (double)v->intValue;
    } else if (v->type == vtReal) {
      o = v->realValue;
    } else {
      return false;
    }
    return true;
  });
}

int32_t ArrToFloats(DPDFArray* a, float* out, uint32_t n) {
  return ConvertArray(a, out, n, [](const DPDFVariant* v, float& o) {
    if (v->type == vtInteger) {
      o = (float)v->intValue;
    } else if (v->type == vtReal) {
      o = (float)v->realValue;
    } else {
      return false;
    }
    return true;
  });
}

int32_t ArrToDWORD(DPDFArray* a, uint32_t* out, uint32_t n, int allowReal) {
  return ArrToUnsigned(a, out, n, allowReal);
}

int32_t ArrToWORD(DPDFArray* a, uint16_t* out, uint32_t n, int allowReal) {
  return ArrToUnsigned(a, out, n, allowReal);
}
