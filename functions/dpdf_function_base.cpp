/*
 * Reads the entries PDF functions have in common and makes the object for a dictionary's kind.
 * Construct looks at FunctionType alone and hands back an object with nothing read; Init then
 * reads the type again together with Domain and Range, into arrays the destructor frees. The
 * derived kinds come in through InitBase, which also refuses a dictionary of another kind.
 */
#include "functions/dpdf_function_base.h"

#include <new>

#include "functions/function_entries_internal.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

using namespace function_entries;

namespace {

// FunctionType as an integer; kinds 0, 2, 3 and 4 exist.
DResult ReadType(DPDFDictionary* d, int32_t& type) {
  DResult r = 0;
  DPDFVariant* v = Find(d, "FunctionType", kMaskInteger, true, r);
  if (!v) return r;
  switch (v->intValue) {
    case 0:
    case 2:
    case 3:
    case 4:
      type = (int32_t)v->intValue;
      return 0;
    default:
      return ostrel_code::kInvalidPropertyValue;
  }
}

// Domain and Range: a non-empty array of pairs of numbers.
DResult ReadPairs(DPDFDictionary* d, const char* key, bool required, double*& out,
                  uint32_t& pairs) {
  uint32_t count = 0;
  DResult r = ReadNumberArray(d, key, required, out, count);
  if (r < 0) return r;
  pairs = count / 2;
  // Only an optional entry that is absent passes here. An entry that is present but empty goes on
  // to the count check and is refused.
  if (!out && !required && !d->Get(key)) return 0;
  // [0 1 -1 1] gives two pairs; [0 1 0] has an odd count and is refused.
  if (count == 0 || count % 2) {
    Free(out);
    pairs = 0;
    return ostrel_code::kInvalidPropertyValue;
  }
  return 0;
}

}  // namespace

DPDF_Function_Base::DPDF_Function_Base()
    : dictionary(nullptr),
      document(nullptr),
      functionType(-1),
      inCount(0),
      outCount(0),
      domain(nullptr),
      range(nullptr) {}

DPDF_Function_Base::~DPDF_Function_Base() {
  Free(domain);
  Free(range);
}

DResult DPDF_Function_Base::Init(DPDFDictionary* d, DPDFStream* /*s*/) {
  if (!d) return ostrel_code::kBadArgument;
  // Init may run again on the same object, so the old arrays, counts and type go before anything
  // can fail.
  Free(domain);
  Free(range);
  inCount = outCount = 0;
  functionType = -1;
  dictionary = d;
  int32_t type = -1;
  if (DResult r = ReadType(d, type); r < 0) return r;
  functionType = type;
  if (DResult r = ReadPairs(d, "Domain", true, domain, inCount); r < 0) return r;
  return ReadPairs(d, "Range", false, range, outCount);
}

DResult DPDF_Function_Base::InitBase(DPDFDictionary* d, int32_t type) {
  // The qualified name bypasses virtual dispatch. A plain Init call would enter the derived Init,
  // which calls back here without end.
  if (DResult r = DPDF_Function_Base::Init(d, nullptr); r < 0) return r;
  return functionType == type ? 0 : ostrel_code::kInvalidPropertyValue;
}

DResult DPDF_Function_Base::Construct(DPDFDictionary* d, DPDF_Function_Base** out) {
  if (!out) return ostrel_code::kBadArgument;
  *out = nullptr;
  if (!d) return ostrel_code::kBadArgument;
  int32_t type = -1;
  if (DResult r = ReadType(d, type); r < 0) return r;
  DPDF_Function_Base* f = nullptr;
  switch (type) {
    case 0:
      f = new (std::nothrow) DPDF_Function_Sampled();
      break;
    case 2:
      f = new (std::nothrow) DPDF_Function_Exponential();
      break;
    case 3:
      f = new (std::nothrow) DPDF_Function_Stitching();
      break;
    case 4:
      f = new (std::nothrow) DPDF_Function_PostScript();
      break;
  }
  // ReadType lets through just the four types handled above, so a null f can only mean that the
  // allocation failed.
  if (!f) return ostrel_code::kOutOfMemory;
  *out = f;
  return 0;
}
