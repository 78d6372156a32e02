/*
 * Splits the Domain of a single input into intervals and passes the input, rescaled, to the
 * subfunction of the interval it falls in. Init is InitWithSource with the document as the source.
 * The subfunctions are fetched first because they fix the number of intervals and outputs, against
 * which Bounds and Encode are then checked.
 */
#include "functions/dpdf_function_base.h"
#include "functions/function_entries_internal.h"
#include "functions/function_limits.h"
#include "functions/function_sources_internal.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

using namespace function_entries;

namespace {

// Stitching functions being initialised on this thread, outermost first.
// The document's cache cannot carry a depth down to the subfunction's Init,
// so the count lives here for the time of the calls.
thread_local uint32_t tNesting = 0;

class NestingGuard {
 public:
  // ok_ records whether this guard raised the count, so a refused guard does not lower it for the
  // levels outside.
  NestingGuard() : ok_(tNesting < ostrel_limit::kMaxFunctionNesting) {
    if (ok_) ++tNesting;
  }
  ~NestingGuard() {
    if (ok_) --tNesting;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace

DPDF_Function_Stitching::DPDF_Function_Stitching()
    : functions(nullptr), functionCount(0), encode(nullptr), bounds(nullptr) {}

DPDF_Function_Stitching::~DPDF_Function_Stitching() { Release(); }

void DPDF_Function_Stitching::Release() {
  // Frees only the array of pointers; the subfunctions belong to their source.
  Free(functions);
  Free(encode);
  Free(bounds);
  functionCount = 0;
}

DResult DPDF_Function_Stitching::Init(DPDFDictionary* d, DPDFStream* /*s*/) {
  return InitWithSource(d, &function_sources::FetchFromDocument, document);
}

DResult DPDF_Function_Stitching::InitWithSource(DPDFDictionary* d, DPDF_FunctionSource source,
                                                void* context) {
  Release();
  if (!source) return ostrel_code::kBadArgument;
  if (DResult r = InitBase(d, 3); r < 0) return r;
  if (inCount != 1) return ostrel_code::kInvalidPropertyValue;

  DResult r = 0;
  DPDFVariant* v = Find(d, "Functions", kMaskArray, true, r);
  if (!v) return r;
  DPDFArray* list = v->arrayValue;
  const uint32_t k = list->GetCount();
  if (k == 0) return ostrel_code::kInvalidPropertyValue;
  functions = static_cast<DPDF_Function_Base**>(MKallocI((size_t)k * sizeof(void*), 255));
  if (!functions) return ostrel_code::kOutOfMemory;

  // Has to be alive while source runs, since fetching a subfunction may initialise another
  // stitching function on this thread. Its destructor restores the count on the error returns too.
  NestingGuard nesting;
  if (!nesting.ok()) return ostrel_code::kInvalidObjectStructure;
  uint32_t n = 0;
  for (uint32_t i = 0; i < k; ++i) {
    DPDFVariant* e = list->Get(i);
    if (e->type != vtReference && e->type != vtDictionary) return ostrel_code::kInvalidPropertyType;
    DPDF_Function_Base* f = source(context, e, r);
    // A null without an error code becomes kMissingItem, so a missing subfunction is not reported
    // as success.
    if (!f) return r < 0 ? r : ostrel_code::kMissingItem;
    // The first subfunction fixes the output count and the others must match it, because Evaluate
    // lets whichever is chosen write straight into out.
    if (i == 0) n = f->GetOutValCnt();
    if (f->GetInValCnt() != 1 || f->GetOutValCnt() != n) return ostrel_code::kInvalidPropertyType;
    functions[i] = f;
    functionCount = i + 1;
  }
  if (range && outCount != n) return ostrel_code::kInvalidPropertyType;
  outCount = n;

  double* values = nullptr;
  uint32_t count = 0;
  if ((r = ReadNumberArray(d, "Bounds", true, values, count)) < 0) return r;
  // k intervals need k - 1 inner points; extra ones are ignored.
  if (count < k - 1) {
    Free(values);
    return ostrel_code::kInvalidPropertyValue;
  }
  bounds = NewDoubles(k + 1);
  if (!bounds) {
    Free(values);
    return ostrel_code::kOutOfMemory;
  }
  bounds[0] = domain[0];
  // Domain [0 1] with Bounds [0.3 0.6] becomes 0, 0.3, 0.6, 1.
  for (uint32_t i = 0; i + 1 < k; ++i) bounds[i + 1] = values[i];
  bounds[k] = domain[1];
  Free(values);
  // The negated test also refuses NaN. Strict order keeps p1 - p0 in Evaluate from being zero.
  for (uint32_t i = 0; i < k; ++i)
    if (!(bounds[i] < bounds[i + 1])) return ostrel_code::kInvalidPropertyValue;

  if ((r = ReadNumberArray(d, "Encode", true, encode, count)) < 0) return r;
  if (count < 2 * k) {
    Free(encode);
    return ostrel_code::kInvalidPropertyValue;
  }
  return 0;
}

void DPDF_Function_Stitching::Evaluate(const double* in, double* out) const {
  const uint32_t k = functionCount;
  if (!encode || !bounds || k == 0) {  // not initialised
    for (uint32_t j = 0; j < outCount; ++j) out[j] = 0;
    return;
  }
  double x = Clamp(in[0], domain[0], domain[1]);
  uint32_t i = 0;
  if (k > 1) {
    // bounds rise strictly: the first point above x, by bisection.
    uint32_t lo = 0, hi = k - 1;
    // A point on an inner bound belongs to the interval on its right: with 0, 0.3, 0.6, 1, x = 0.3
    // gives i = 1. hi starts at k - 1, so the Domain end falls in the last interval.
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (x < bounds[mid + 1]) hi = mid;
      else lo = mid + 1;
    }
    i = lo;
  }
  double p0 = bounds[i], p1 = bounds[i + 1];
  double e0 = encode[2 * i], e1 = encode[2 * i + 1];
  // Encode may run backwards: x = 0.45 in [0.3, 0.6] with Encode [1 0] gives 0.5.
  double xe = e0 + (x - p0) * (e1 - e0) / (p1 - p0);
  functions[i]->Evaluate(&xe, out);
  if (range)
    for (uint32_t j = 0; j < outCount; ++j) out[j] = Clamp(out[j], range[2 * j], range[2 * j + 1]);
}
