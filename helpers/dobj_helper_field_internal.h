// The entries that DObjHelper_Annot and DObjHelper_FormField both read: one
// implementation behind the operations of the same name in the two views.
#pragma once

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

namespace ostrel_helpers {

inline int IsFormFieldDict(const DPDFDictionary* d) {
  if (!d) return 0;
  const DPDFVariant* ft = d->Get("FT");
  if (ft && ft->type == vtName) return 1;
  const DPDFVariant* parent = d->Get("Parent");
  return parent && parent->type == vtReference ? 1 : 0;
}

inline DPDFString* PartialNameOf(const DPDFDictionary* d) {
  const DPDFVariant* t = d ? d->Get("T") : nullptr;
  return t ? t->GetString() : nullptr;
}

inline DPDFObject* ParentOf(const DPDFDictionary* d, int parse) {
  DPDFVariant* p = d ? d->Get("Parent") : nullptr;
  if (!p || p->type != vtReference) return nullptr;
  DResult r = 0;
  return p->GetObjectA(parse, r);
}

// key resolved to an array, or null.
inline DPDFArray* ArrayEntry(const DPDFDictionary* d, const char* key) {
  DPDFVariant* v = d ? d->Get(key) : nullptr;
  if (!v) return nullptr;
  DResult r = 0;
  DPDFVariant* a = GetOneOfVariants(v, r, kMaskArray);
  return a ? a->GetArray() : nullptr;
}

}  // namespace ostrel_helpers
