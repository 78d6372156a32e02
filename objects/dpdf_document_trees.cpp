// The page-tree and name-tree walks of DPDFDocument. Both keep their path
// on an explicit stack (trees from files may be arbitrarily deep), fail at
// once when /Kids lead back to a node on that path, and stop after as many
// node visits as the table has objects, so shared subtrees cannot make a
// walk exponential either.
#include <cstring>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/object_limits.h"
#include "objects/value_helpers.h"

namespace {

using ostrel_code::kInvalidObjectStructure;

// The nodes on the current path of a walk, so that /Kids leading back to
// one of them are found at once. Open addressing with linear probing and
// backward-shift deletion: pushes and pops are O(1) however deep the path.
class PathSet {
 public:
  PathSet() = default;
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;
  ~PathSet() {
    if (slots_) MKfree(slots_);
  }

  bool Contains(const void* p) const {
    if (!slots_) return false;
    for (size_t i = Hash(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return true;
      if (!slots_[i]) return false;
    }
  }

  DResult Insert(const void* p) {
    if ((count_ + 1) * 2 > capacity_) {
      if (DResult r = Grow(); r < 0) return r;
    }
    size_t i = Hash(p);
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = p;
    ++count_;
    return 0;
  }

  void Erase(const void* p) {
    if (!slots_) return;
    size_t i = Hash(p);
    while (slots_[i] != p) {
      if (!slots_[i]) return;
      i = (i + 1) & mask_;
    }
    // Shift back later entries of the run that belong before the hole.
    for (size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
      size_t home = Hash(slots_[j]);
      bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!between) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    --count_;
  }

 private:
  size_t Hash(const void* p) const {
    uint64_t x = (uint64_t)(uintptr_t)p;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return (size_t)x & mask_;
  }

  DResult Grow() {
    size_t cap = capacity_ ? capacity_ * 2 : 64;
    auto* fresh = (const void**)MKallocI(cap * sizeof(void*), 255);
    if (!fresh) return ostrel_code::kOutOfMemory;
    mki_ZeroMemory(fresh, cap * sizeof(void*));
    const void** old = slots_;
    size_t oldCap = capacity_;
    slots_ = fresh;
    capacity_ = cap;
    mask_ = cap - 1;
    count_ = 0;
    for (size_t i = 0; i < oldCap; ++i) {
      if (old[i]) Insert(old[i]);
    }
    if (old) MKfree(old);
    return 0;
  }

  const void** slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t count_ = 0;
};

uint64_t VisitBudget(const DPDFDocument* doc) {
  return (uint64_t)doc->objects.count + ostrel_limit::kTreeVisitSlack;
}

// The catalog dictionary; root is taken from the trailer when not set yet.
DPDFDictionary* Catalog(DPDFDocument* doc, DResult& result) {
  result = 0;
  if (!doc->root) {
    DPDFVariant* r = doc->trailer ? doc->trailer->Get("Root") : nullptr;
    if (!r) {
      result = ostrel_code::kMissingItem;
      return nullptr;
    }
    DPDFObject* obj = r->GetObjectA(1, result);
    if (!obj) {
      // A /Root that is no reference names no catalog.
      result = 0;
      return nullptr;
    }
    if (result < 0) return nullptr;
    doc->root = obj;
  }
  DPDFObject* holder = GetLastObjWithDict(doc->root, result);
  return holder ? holder->GetDict() : nullptr;
}

// The value of key resolved to the kinds of mask, or null; a missing key is
// no failure.
DPDFVariant* Lookup(DPDFDictionary* d, const char* key, uint32_t mask, DResult& result) {
  result = 0;
  DPDFVariant* v = d->Get(key);
  if (!v) return nullptr;
  return GetOneOfVariants(v, result, mask);
}

template <size_t N>
bool IsName(DPDFVariant* v, const char (&text)[N]) {
  return v && v->type == vtName && v->stringValue &&
         v->stringValue->IsEqual((const unsigned char*)text, N - 1);
}

// ---- Page tree ----

struct PageWalk {
  DVector<DPDFObject*>* out = nullptr;  // collecting
  int64_t target = -1;                  // searching for this index
  DPDFObject* found = nullptr;
  uint32_t counter = 0;
};

struct KidsFrame {
  DPDFDictionary* node;
  DPDFArray* kids;
  uint32_t next;
};

// An intermediate node: /Type /Pages, or no name /Type but /Kids.
bool IsPagesNode(DPDFDictionary* d) {
  // GetPage visits every kid before its target, so the common case of a
  // direct name is decided without the general lookup.
  DPDFVariant* type = d->Get((const unsigned char*)"Type", 4);
  if (type && type->type != vtName) {
    DResult r;
    type = GetOneOfVariants(type, r, kMaskName);
  }
  if (type) return IsName(type, "Pages");
  return d->Get((const unsigned char*)"Kids", 4) != nullptr;
}

// The object holding the kid's dictionary; loaded dictionaries directly.
DPDFObject* KidHolder(DPDFObject* o, DResult& result) {
  if (o->loadState == DPDFObject::lsLoaded && o->value.type == vtDictionary) return o;
  return GetLastObjWithDict(o, result);
}

DResult EnterPagesNode(DPDFDocument* doc, DPDFDictionary* node, PageWalk& w,
                       DVector<KidsFrame>& stack, PathSet& path) {
  if (path.Contains(node)) return kInvalidObjectStructure;
  if (w.out && !w.out->start) {
    // A hint only, and never more than the table can hold.
    DResult r;
    DPDFVariant* count = Lookup(node, "Count", kMaskInteger, r);
    if (count && count->intValue > 0) {
      uint64_t want = (uint64_t)count->intValue;
      if (want > doc->objects.count) want = doc->objects.count;
      w.out->Reserve((uint64_t)w.out->count + want);
    }
  }
  DPDFVariant* kids = node->Get("Kids");
  if (!kids) return ostrel_code::kRequiredPropertyNotSet;
  DResult r;
  DPDFVariant* arr = GetOneOfVariants(kids, r, kMaskArray);
  if (!arr) return r;
  if (!arr->arrayValue) return ostrel_code::kMissingItem;
  if ((r = stack.Reserve((uint64_t)stack.count + 1)) < 0) return r;
  if ((r = path.Insert(node)) < 0) return r;
  stack.Append(KidsFrame{node, arr->arrayValue, 0});
  return 0;
}

DResult WalkPages(DPDFDocument* doc, PageWalk& w) {
  DResult r;
  DPDFDictionary* catalog = Catalog(doc, r);
  if (!catalog) return r;
  DPDFVariant* pagesRef = catalog->Get("Pages");
  if (!pagesRef) return 0;
  DPDFVariant* pages = GetOneOfVariants(pagesRef, r, kMaskDictionary);
  if (!pages) return r;

  DVector<KidsFrame> stack(-2);
  PathSet path;
  if ((r = EnterPagesNode(doc, pages->dictValue, w, stack, path)) < 0) return r;
  uint64_t budget = VisitBudget(doc);
  while (stack.count) {
    KidsFrame& top = stack[stack.count - 1];
    if (top.next >= top.kids->GetCount()) {
      path.Erase(top.node);
      stack.RemoveAt(stack.count - 1);
      continue;
    }
    DPDFVariant* kid = top.kids->Get(top.next++);
    if (kid->type != vtReference) continue;  // direct dictionaries are not pages
    if (!kid->objectValue) return ostrel_code::kMissingItem;
    if (budget-- == 0) return kInvalidObjectStructure;
    DPDFObject* holder = KidHolder(kid->objectValue, r);
    if (!holder) {
      // A reference to a free object, or to one the file does not hold,
      // reads as null: no kid.
      DResult end = 0;
      DPDFVariant* v = GetLastVariant(kid, end);
      if (v && v->type == vtNull) continue;
      return r;
    }
    DPDFDictionary* d = holder->GetDict();
    if (IsPagesNode(d)) {
      // May grow the stack: `top` is not used after this.
      if ((r = EnterPagesNode(doc, d, w, stack, path)) < 0) return r;
      continue;
    }
    if (w.target >= 0) {
      if (w.counter == (uint64_t)w.target) {
        w.found = holder;
        return 0;
      }
    } else if (w.out) {
      if ((r = w.out->Append(holder)) < 0) return r;
    }
    ++w.counter;
  }
  return 0;
}

// ---- Name trees ----

// Byte order, unsigned, a proper prefix first.
int CompareBytes(const DPDFString* a, const DPDFString* b) {
  uint32_t n = a->length < b->length ? a->length : b->length;
  int c = n ? std::memcmp(a->data, b->data, n) : 0;
  if (c != 0) return c;
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

DPDFString* StringOrName(DPDFVariant* v) {
  if (!v || (v->type != vtString && v->type != vtName)) return nullptr;
  return v->stringValue;
}

struct NameWalk {
  const DPDFString* wanted = nullptr;  // null: collect every pair
  DAssArray<DPDFVariant*>* out = nullptr;
  DPDFVariant* found = nullptr;
  bool done = false;
};

// Outside the /Limits of this node.
bool OutsideLimits(DPDFDictionary* node, const DPDFString* wanted) {
  DResult r;
  DPDFVariant* limits = Lookup(node, "Limits", kMaskArray, r);
  if (!limits || !limits->arrayValue || limits->arrayValue->GetCount() != 2) return false;
  DPDFString* low = limits->arrayValue->Get(0)->GetString();
  DPDFString* high = limits->arrayValue->Get(1)->GetString();
  return (low && CompareBytes(wanted, low) < 0) || (high && CompareBytes(wanted, high) > 0);
}

DResult ReadNamesLeaf(DPDFDictionary* node, NameWalk& w) {
  DResult r;
  DPDFVariant* names = GetOneOfVariants(node->Get("Names"), r, kMaskArray);
  if (!names) return r;
  DPDFArray* a = names->arrayValue;
  uint32_t n = a ? a->GetCount() / 2 * 2 : 0;
  for (uint32_t i = 0; i < n; i += 2) {
    DPDFString* key = StringOrName(a->Get(i));
    if (!key) continue;
    DPDFVariant* value = a->Get(i + 1);
    if (w.wanted) {
      if (!key->IsEqual(*w.wanted)) continue;
      w.found = value;
      w.done = true;
      return 0;
    }
    if ((r = w.out->Set(key->data, key->length, value)) < 0) return r;
  }
  return 0;
}

struct NameFrame {
  DPDFDictionary* node;
  DPDFArray* kids;
  uint32_t next;
};

// Walks one node: a leaf is read at once, a node with /Kids is pushed.
// Failures are the node's own; the caller decides whether they count.
DResult VisitNameNode(DPDFDictionary* node, NameWalk& w, DVector<NameFrame>& stack, PathSet& path) {
  if (path.Contains(node)) return kInvalidObjectStructure;
  if (w.wanted && OutsideLimits(node, w.wanted)) return 0;
  if (DPDFVariant* kids = node->Get("Kids")) {
    DResult r;
    DPDFVariant* arr = GetOneOfVariants(kids, r, kMaskArray);
    if (!arr) return r;
    if (!arr->arrayValue) return ostrel_code::kMissingItem;
    if ((r = stack.Reserve((uint64_t)stack.count + 1)) < 0) return r;
    if ((r = path.Insert(node)) < 0) return r;
    stack.Append(NameFrame{node, arr->arrayValue, 0});
    return 0;
  }
  return ReadNamesLeaf(node, w);
}

// A failure inside a kid's walk is ignored and the next kid follows; only
// the root's own failures, running out of memory and looping /Kids end the
// walk with a failure.
DResult WalkNameTree(DPDFDocument* doc, DPDFDictionary* root, NameWalk& w) {
  DVector<NameFrame> stack(-2);
  PathSet path;
  DResult r = VisitNameNode(root, w, stack, path);
  if (r < 0 || w.done) return r;
  uint64_t budget = VisitBudget(doc);
  while (stack.count && !w.done) {
    NameFrame& top = stack[stack.count - 1];
    if (top.next >= top.kids->GetCount()) {
      path.Erase(top.node);
      stack.RemoveAt(stack.count - 1);
      continue;
    }
    DPDFVariant* kid = top.kids->Get(top.next++);
    if (budget-- == 0) return kInvalidObjectStructure;
    DPDFVariant* d = GetOneOfVariants(kid, r, kMaskDictionary);
    if (!d) {
      // The failing kid ends its parent's walk, which the grandparent
      // ignores; at the root the failure is the walk's.
      if (stack.count == 1) return r;
      path.Erase(top.node);
      stack.RemoveAt(stack.count - 1);
      continue;
    }
    r = VisitNameNode(d->dictValue, w, stack, path);
    // Looping /Kids and lack of memory end the whole walk.
    if (r == ostrel_code::kOutOfMemory || r == kInvalidObjectStructure) return r;
  }
  return 0;
}

// catalog /Names /<category> as a dictionary, or null.
DPDFDictionary* NameTreeRoot(DPDFDictionary* catalog, const DPDFString* category, DResult& result) {
  DPDFVariant* names = Lookup(catalog, "Names", kMaskDictionary, result);
  if (!names || !names->dictValue) return nullptr;
  DPDFVariant* tree = names->dictValue->Get(*category);
  if (!tree) return nullptr;
  tree = GetOneOfVariants(tree, result, kMaskDictionary);
  return tree ? tree->dictValue : nullptr;
}

bool IsDests(const DPDFString* category) { return category->IsEqual("Dests", -1); }

}  // namespace

int32_t DPDFDocument::GetPagesCount() {
  PageWalk w;
  DResult r = WalkPages(this, w);
  return r < 0 ? r : (int32_t)w.counter;
}

DPDFObject* DPDFDocument::GetPage(uint32_t index) {
  PageWalk w;
  w.target = index;
  return WalkPages(this, w) < 0 ? nullptr : w.found;
}

DResult DPDFDocument::GetPagesArray(DVector<DPDFObject*>& out) {
  PageWalk w;
  w.out = &out;
  return WalkPages(this, w);
}

DPDFVariant* DPDFDocument::ResolveName(const DPDFString* category, const DPDFString* name) {
  if (!category || !name) return nullptr;
  DResult r;
  DPDFDictionary* catalog = Catalog(this, r);
  if (!catalog) return nullptr;
  if (IsDests(category)) {
    DPDFVariant* dests = Lookup(catalog, "Dests", kMaskDictionary, r);
    return dests && dests->dictValue ? dests->dictValue->Get(*name) : nullptr;
  }
  DPDFDictionary* tree = NameTreeRoot(catalog, category, r);
  if (!tree) return nullptr;
  NameWalk w;
  w.wanted = name;
  return WalkNameTree(this, tree, w) < 0 ? nullptr : w.found;
}

DResult DPDFDocument::ResolveAllNames(const DPDFString* category, DAssArray<DPDFVariant*>& out) {
  if (!category) return ostrel_code::kBadArgument;
  DResult r;
  DPDFDictionary* catalog = Catalog(this, r);
  if (!catalog) return r < 0 ? r : ostrel_code::kMissingItem;
  if (IsDests(category)) {
    DPDFVariant* dests = Lookup(catalog, "Dests", kMaskDictionary, r);
    if (dests && dests->dictValue && dests->dictValue->GetCount()) {
      DPDFDictionary* d = dests->dictValue;
      for (uint32_t i = 0; i < d->GetCount(); ++i) {
        const DPDFDictionaryEntry* e = d->entries[i];
        if ((r = out.Set(e->key, e->keyLength, e->value)) < 0) return r;
      }
      // The dictionary takes precedence over a name tree.
      return 0;
    }
  }
  DPDFDictionary* tree = NameTreeRoot(catalog, category, r);
  if (!tree) return 0;
  NameWalk w;
  w.out = &out;
  return WalkNameTree(this, tree, w);
}
