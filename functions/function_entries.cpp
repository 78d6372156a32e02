/*
 * Fetches typed dictionary entries and copies arrays of numbers into double buffers that the
 * caller then owns. ReadNumberArray looks the entry up with Find and hands its array to
 * ReadNumbers, which sets the outputs only once every element has converted.
 */
#include "functions/function_entries_internal.h"

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

namespace function_entries {

// A null return with `result` 0 means an optional entry is absent; callers must look at `result`
// to tell that from a failure.
DPDFVariant* Find(DPDFDictionary* d, const char* key, uint32_t mask, bool required,
                  DResult& result) {
  result = 0;
  DPDFVariant* v = d->Get(key);
  if (!v) {
    if (required) result = ostrel_code::kRequiredPropertyNotSet;
    return nullptr;
  }
  return GetOneOfVariants(v, result, mask);
}

double* NewDoubles(uint32_t n) {
  return n ? static_cast<double*>(MKallocI((size_t)n * sizeof(double), 255)) : nullptr;
}

// An empty array succeeds with a null `out` and count 0, so null alone is no error.
DResult ReadNumbers(DPDFArray* a, double*& out, uint32_t& count) {
  out = nullptr;
  count = 0;
  uint32_t n = a->GetCount();
  if (n == 0) return 0;
  double* values = NewDoubles(n);
  if (!values) return ostrel_code::kOutOfMemory;
  for (uint32_t i = 0; i < n; ++i) {
    DResult r = 0;
    DPDFVariant* e = GetOneOfVariants(a->Get(i), r, kMaskNumber);
    if (!e) {
      MKfree(values);
      // A reference to a non-number is a non-number; a failed parse stays.
      return r == ostrel_code::kInvalidPropertyType ? ostrel_code::kInvalidPropertyValue : r;
    }
    values[i] = e->type == vtInteger ? (double)e->intValue : e->realValue;
  }
  out = values;
  count = n;
  return 0;
}

DResult ReadNumberArray(DPDFDictionary* d, const char* key, bool required, double*& out,
                        uint32_t& count) {
  out = nullptr;
  count = 0;
  DResult r = 0;
  DPDFVariant* v = Find(d, key, kMaskArray, required, r);
  if (!v) return r;
  return ReadNumbers(v->arrayValue, out, count);
}

}  // namespace function_entries
