// Reading the entries of function dictionaries, shared by the kinds.
#pragma once

#include <cstdint>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/result_codes.h"

class DPDFArray;
class DPDFDictionary;
class DPDFVariant;

namespace function_entries {

// The entry's value with references followed, when it is of a kind in mask.
// Null with result: kRequiredPropertyNotSet for a missing entry (result
// left 0 when !required), kInvalidPropertyType for another kind, or the
// failure of an object's parse.
DPDFVariant* Find(DPDFDictionary* d, const char* key, uint32_t mask, bool required,
                  DResult& result);

// out := a new array of the numbers of a (elements may be references);
// count := their number. kInvalidPropertyValue for a non-number. An empty a
// gives a null out.
DResult ReadNumbers(DPDFArray* a, double*& out, uint32_t& count);

// Find for an array, then ReadNumbers. Absent and not required: 0, null
// out, count 0.
DResult ReadNumberArray(DPDFDictionary* d, const char* key, bool required, double*& out,
                        uint32_t& count);

// n doubles on the runtime allocator (null for n = 0 or when it fails).
double* NewDoubles(uint32_t n);

// Frees p (when set) and clears it.
template <typename T>
void Free(T*& p) {
  if (p) MKfree(p);
  p = nullptr;
}

inline double Clamp(double v, double a, double b) {
  if (!(v >= a)) return a;
  return v > b ? b : v;
}

}  // namespace function_entries
