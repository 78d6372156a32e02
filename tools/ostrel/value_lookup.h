// Lenient lookups the tool's page walks share: references are followed,
// and a value of another kind reads as absent.
#pragma once

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_string.h"
#include "objects/dpdf_variant.h"
#include "objects/value_helpers.h"

namespace ostrel_tool {

// The dictionary v is or refers to; null for anything else.
inline DPDFDictionary* DictOf(DPDFVariant* v) {
  DResult r = 0;
  DPDFVariant* d = v ? GetOneOfVariants(v, r, kMaskDictionary) : nullptr;
  return d ? d->dictValue : nullptr;
}

// The name under key in d (references followed); null when there is none.
inline DPDFString* NameOf(DPDFDictionary* d, const char* key) {
  DResult r = 0;
  DPDFVariant* v = d ? d->Get(key) : nullptr;
  DPDFVariant* n = v ? GetOneOfVariants(v, r, kMaskName) : nullptr;
  return n ? n->stringValue : nullptr;
}

inline bool IsName(DPDFString* s, const char* text) { return s && s->IsEqual(text, -1); }

}  // namespace ostrel_tool
