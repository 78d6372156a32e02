// What the form walk and the merge share: the index of actions met (equal
// actions as one, in constant time each) and the small tree-walk helpers.
#pragma once

#include <cstdint>
#include <cstring>

#include "helpers/dobj_helper_acro_form.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/mk_memory.h"

namespace ostrel_helpers {

inline uint64_t Mix(uint64_t h, uint64_t v) {
  return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

inline uint64_t HashBytes(uint64_t h, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Levels of a value that take part in its hash: enough to tell actions
// apart, and a hash stays cheap however deep the value.
constexpr int kHashDepth = 4;

// Agrees with DPDFVariant::IsEqualTo: equal values hash alike.
inline uint64_t HashOf(const DPDFVariant* v, int depth) {
  uint64_t h = Mix(0xCBF29CE484222325ull, (uint64_t)v->type);
  switch (v->type) {
    case vtBoolean:
      return Mix(h, (uint64_t)(uint32_t)v->boolValue);
    case vtInteger:
      return Mix(h, (uint64_t)v->intValue);
    case vtReal: {
      double d = v->realValue == 0 ? 0.0 : v->realValue;  // -0 equals 0
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return Mix(h, bits);
    }
    case vtName:
    case vtString:
      return v->stringValue ? HashBytes(h, v->stringValue->data, v->stringValue->length) : h;
    case vtArray: {
      const DPDFArray* a = v->arrayValue;
      if (!a) return h;
      h = Mix(h, a->GetCount());
      for (uint32_t i = 0; depth > 0 && i < a->GetCount(); ++i)
        h = Mix(h, HashOf(a->Get(i), depth - 1));
      return h;
    }
    case vtDictionary: {
      const DPDFDictionary* d = v->dictValue;
      if (!d) return h;
      h = Mix(h, d->GetCount());
      for (uint32_t i = 0; depth > 0 && i < d->GetCount(); ++i) {
        const DPDFDictionaryEntry* e = d->entries[i];
        h = Mix(HashBytes(h, e->key, e->keyLength), HashOf(e->value, depth - 1));
      }
      return h;
    }
    case vtReference:
      return Mix(h, (uint64_t)(uintptr_t)v->objectValue);
    default:
      return h;
  }
}

// Fields the walk is inside of, to keep a kid that leads back up the path
// from being entered again.
inline bool OnPath(const DVector<DPDFObject*>& path, const DPDFObject* o) {
  for (const DPDFObject* p : path)
    if (p == o) return true;
  return false;
}

// The kid an element leads to, or null.
inline DPDFObject* KidObject(DPDFVariant* e) {
  DResult r = 0;
  return e ? e->GetObjectA(1, r) : nullptr;
}

}  // namespace ostrel_helpers

// The actions met so far, hashed, so that adding one costs the same however
// many there are. Open addressing over the runtime allocator, kept at most
// half full.
class DObjHelper_AcroForm::ActionIndex {
 public:
  ActionIndex() = default;
  ActionIndex(const ActionIndex&) = delete;
  ActionIndex& operator=(const ActionIndex&) = delete;
  ~ActionIndex() {
    if (slots_) MKfree(slots_);
  }

  // Notes the entries of existing (equal ones as one).
  DResult Seed(const DVector<DPDFVariant*>& existing) {
    for (DPDFVariant* v : existing) {
      bool seen = false;
      if (DResult r = Add(v, seen); r < 0) return r;
    }
    return 0;
  }
  // seen := an equal entry is known already; otherwise v is noted.
  DResult Add(DPDFVariant* v, bool& seen) {
    seen = false;
    if ((count_ + 1) * 2 > capacity_) {
      if (DResult r = Grow(); r < 0) return r;
    }
    uint64_t h = ostrel_helpers::HashOf(v, ostrel_helpers::kHashDepth);
    size_t i = (size_t)(h * 0x9E3779B97F4A7C15ull >> 7) & mask_;
    for (; slots_[i].value; i = (i + 1) & mask_) {
      if (slots_[i].hash == h && slots_[i].value->IsEqualTo(v)) {
        seen = true;
        return 0;
      }
    }
    slots_[i] = Slot{h, v};
    ++count_;
    return 0;
  }

 private:
  struct Slot {
    uint64_t hash;
    DPDFVariant* value;  // null: free
  };

  DResult Grow() {
    size_t cap = capacity_ ? capacity_ * 2 : 64;
    auto* fresh = (Slot*)MKallocI(cap * sizeof(Slot), 255);
    if (!fresh) return ostrel_code::kOutOfMemory;
    mki_ZeroMemory(fresh, cap * sizeof(Slot));
    for (size_t k = 0; k < capacity_; ++k) {
      if (!slots_[k].value) continue;
      size_t i = (size_t)(slots_[k].hash * 0x9E3779B97F4A7C15ull >> 7) & (cap - 1);
      while (fresh[i].value) i = (i + 1) & (cap - 1);
      fresh[i] = slots_[k];
    }
    if (slots_) MKfree(slots_);
    slots_ = fresh;
    capacity_ = cap;
    mask_ = cap - 1;
    return 0;
  }

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t count_ = 0;
};
