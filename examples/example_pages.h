// What the guide's programs share: a page's inherited attributes, read
// with the object model as it is (the page dictionary and its /Parent
// chain).
#pragma once

#include "ostrel.h"

namespace example {

// How far up the page tree we look; a tree deeper than this is broken
// (and a /Parent loop must not keep us here).
constexpr int kMaxTreeDepth = 64;

// The value of key in the page's dictionary, else in its nearest ancestor
// that has it, following /Parent. References are followed (and their
// objects loaded) on the way; null when no node has the key. The value
// belongs to the document: do not delete it.
inline DPDFVariant* Inherited(DPDFObject* page, const char* key) {
  DPDFDictionary* node = page ? page->GetDict() : nullptr;
  for (int depth = 0; node && depth < kMaxTreeDepth; ++depth) {
    DResult r = 0;
    if (DPDFVariant* v = node->Get(key)) return GetLastVariant(v, r);
    DPDFVariant* parent = GetOneOfVariants(node->Get("Parent"), r, kMaskDictionary);
    node = parent ? parent->GetDict() : nullptr;
  }
  return nullptr;
}

// The page's /Resources dictionary, inherited if need be, or null.
inline DPDFDictionary* Resources(DPDFObject* page) {
  DPDFVariant* v = Inherited(page, "Resources");
  return v ? v->GetDict() : nullptr;
}

}  // namespace example
