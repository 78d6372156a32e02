/*
 * Computes c0 + x^N (c1 - c0) for each output from a single input. Init reads the base entries,
 * then N, C0 and C1, settles the number of outputs and fills in whichever coefficient array is
 * absent, so Evaluate can index both up to outCount.
 */
#include <cmath>

#include "functions/dpdf_function_base.h"
#include "functions/function_entries_internal.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

using namespace function_entries;

DPDF_Function_Exponential::DPDF_Function_Exponential()
    : exponentKind(ekReal), realExponent(0), intExponent(0), c0(nullptr), c1(nullptr) {}

DPDF_Function_Exponential::~DPDF_Function_Exponential() { Release(); }

void DPDF_Function_Exponential::Release() {
  Free(c0);
  Free(c1);
}

DResult DPDF_Function_Exponential::Init(DPDFDictionary* d, DPDFStream* /*s*/) {
  Release();
  if (DResult r = InitBase(d, 2); r < 0) return r;
  if (inCount != 1) return ostrel_code::kInvalidPropertyValue;

  DResult r = 0;
  DPDFVariant* v = Find(d, "N", kMaskNumber, true, r);
  if (!v) return r;
  if (v->type == vtInteger) {
    exponentKind = ekInteger;
    int64_t e = v->intValue;
    // Clamped before the cast so that a large N keeps its sign: 3000000000 becomes 2147483647.
    intExponent = e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : (int32_t)e;
  } else {
    exponentKind = ekReal;
    realExponent = v->realValue;
  }

  uint32_t n0 = 0, n1 = 0;
  if ((r = ReadNumberArray(d, "C0", false, c0, n0)) < 0) return r;
  if ((r = ReadNumberArray(d, "C1", false, c1, n1)) < 0) return r;
  bool has0 = d->Get("C0"), has1 = d->Get("C1");
  if ((has0 && n0 == 0) || (has1 && n1 == 0)) return ostrel_code::kInvalidPropertyValue;

  // Range decides the output count first, then C0, then C1, and 1 is the fallback. With C0 [0 0 0]
  // and neither Range nor C1, n is 3 and c1 becomes three ones. A given array of another length is
  // refused.
  uint32_t n = range ? outCount : has0 ? n0 : has1 ? n1 : 1;
  if ((has0 && n0 != n) || (has1 && n1 != n)) return ostrel_code::kInvalidPropertyValue;
  outCount = n;
  if (!has0) {
    if (!(c0 = NewDoubles(n))) return ostrel_code::kOutOfMemory;
    for (uint32_t j = 0; j < n; ++j) c0[j] = 0;
  }
  if (!has1) {
    if (!(c1 = NewDoubles(n))) return ostrel_code::kOutOfMemory;
    for (uint32_t j = 0; j < n; ++j) c1[j] = 1;
  }
  return 0;
}

void DPDF_Function_Exponential::Evaluate(const double* in, double* out) const {
  if (!c0 || !c1) {  // not initialised
    for (uint32_t j = 0; j < outCount; ++j) out[j] = 0;
    return;
  }
  double x = Clamp(in[0], domain[0], domain[1]);
  // The power does not depend on the output, so it is computed once.
  double y =
      exponentKind == ekInteger ? std::pow(x, (double)intExponent) : std::pow(x, realExponent);
  for (uint32_t j = 0; j < outCount; ++j) {
    // With c0 = 0, c1 = 10, N = 2 and x = 0.5, y is 0.25 and v is 2.5.
    double v = c0[j] + y * (c1[j] - c0[j]);
    out[j] = range ? Clamp(v, range[2 * j], range[2 * j + 1]) : v;
  }
}
