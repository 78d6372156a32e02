#include "objects/dpdf_dictionary.h"

#include <cstring>
#include <new>

namespace {

// Key order: length first, then bytes (memcmp's unsigned byte order, the
// order mki_CompareMemory defines). This is the innermost step of every
// lookup: most keys differ in length or in their first byte, which are
// decided without a call.
inline int CompareKey(const DPDFDictionaryEntry* e, const unsigned char* key, uint32_t n) {
  if (e->keyLength != n) return e->keyLength < n ? -1 : 1;
  if (n == 0) return 0;
  if (e->key[0] != key[0]) return e->key[0] < key[0] ? -1 : 1;
  return std::memcmp(e->key + 1, key + 1, n - 1);
}

// Block layout: [value cell][entry record][key bytes]. The cell comes
// first so that delete on a value handed out by ncClearValue frees it all.
constexpr size_t kCell = sizeof(DPDFVariant);
static_assert(kCell % alignof(DPDFDictionaryEntry) == 0, "entry record alignment");

inline DPDFVariant* Cell(DPDFDictionaryEntry* e) {
  return reinterpret_cast<DPDFVariant*>(reinterpret_cast<uint8_t*>(e) - kCell);
}

DPDFDictionaryEntry* NewEntry(const unsigned char* key, uint32_t n) {
  auto* block = (uint8_t*)MKallocI(kCell + sizeof(DPDFDictionaryEntry) + n, 255);
  if (!block) return nullptr;
  new (block) DPDFVariant();
  auto* e = reinterpret_cast<DPDFDictionaryEntry*>(block + kCell);
  e->key = (uint8_t*)(e + 1);
  e->keyLength = n;
  e->value = Cell(e);
  mki_CopyMemory(e->key, key, n);
  return e;
}

// Frees the block; the value too unless `keepValue` (the caller took it).
void FreeEntry(DPDFDictionaryEntry* e, bool keepValue = false) {
  DPDFVariant* cell = Cell(e);
  if (e->value == cell) {
    if (keepValue) return;  // the cell is the block: the caller's delete frees it
    cell->Empty();
  } else if (!keepValue) {
    delete e->value;
  }
  MKfree(cell);
}

// Replaces an entry's value by v, which the entry owns from then on.
void Replace(DPDFDictionaryEntry* e, DPDFVariant* v) {
  if (e->value == v) return;
  if (e->value == Cell(e)) {
    e->value->Empty();  // the cell stays: it is the block
  } else {
    delete e->value;
  }
  e->value = v;
}

// One source entry of AppendFrom, staged before anything changes.
// Nothing of the source is read once changes begin: it may live inside a
// value that the changes replace.
struct Staged {
  DPDFVariant* copy;
  DPDFDictionaryEntry* fresh;     // a new entry, or null when the key exists
  DPDFDictionaryEntry* existing;  // our entry for the key, or null
};

void Discard(const Staged& st) {
  if (st.fresh) {
    FreeEntry(st.fresh);  // the copy is its cell
  } else {
    delete st.copy;
  }
}

}  // namespace

DPDFDictionary::DPDFDictionary(const DPDFDictionary* src) : entries(-2), missingValue(nullptr) {
  AppendFrom(src);
}

DPDFDictionary::~DPDFDictionary() { ClearAll(); }

bool DPDFDictionary::Find(const unsigned char* key, uint32_t n, uint32_t& index) const {
  uint32_t low = 0, high = entries.count;
  // Keys often arrive in order (copies, sorted writers): try the end first.
  if (high) {
    int c = CompareKey(entries.start[high - 1], key, n);
    if (c < 0) {
      index = high;
      return false;
    }
    if (c == 0) {
      index = high - 1;
      return true;
    }
    --high;
  }
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    int c = CompareKey(entries.start[mid], key, n);
    if (c == 0) {
      index = mid;
      return true;
    }
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  index = low;
  return false;
}

DPDFVariant* DPDFDictionary::Get(const unsigned char* key, uint32_t n) const {
  if (!key || n == 0) return missingValue;
  uint32_t i;
  return Find(key, n, i) ? entries.start[i]->value : missingValue;
}

DResult DPDFDictionary::GetPair(uint32_t index, DPDFString* key, DPDFVariant*& value) const {
  if (index >= entries.count) return 0;
  const DPDFDictionaryEntry* e = entries.start[index];
  value = e->value;
  return key ? key->Set(e->key, e->keyLength) : 0;
}

DResult DPDFDictionary::GetPair(uint32_t index, DPDFString& key, DPDFVariant*& value) const {
  return GetPair(index, &key, value);
}

DResult DPDFDictionary::InsertEntry(uint32_t index, const unsigned char* key, uint32_t n,
                                    DPDFVariant* v) {
  // Grow first so that a failure leaves nothing half-made.
  if (DResult r = entries.Reserve((uint64_t)entries.count + 1); r < 0) return r;
  DPDFDictionaryEntry* e = NewEntry(key, n);
  if (!e) return ostrel_code::kOutOfMemory;
  if (v) e->value = v;
  entries.InsertAt(index, e);
  return 0;
}

DResult DPDFDictionary::Set(const unsigned char* key, uint32_t n, const DPDFVariant* v) {
  if (!key || n == 0) return 0;
  uint32_t i;
  if (Find(key, n, i)) return CopyVariantChecked(entries[i]->value, v);
  // The copy is made before the entry joins: v may live in this dictionary.
  // A copy adds no entry, so i still holds.
  if (DResult r = entries.Reserve((uint64_t)entries.count + 1); r < 0) return r;
  DPDFDictionaryEntry* e = NewEntry(key, n);
  if (!e) return ostrel_code::kOutOfMemory;
  if (DResult r = CopyVariantChecked(e->value, v); r < 0) {
    FreeEntry(e);
    return r;
  }
  entries.InsertAt(i, e);
  return 0;
}

DResult DPDFDictionary::MoveIn(const unsigned char* key, uint32_t n, DPDFVariant* v) {
  if (!v) return ostrel_code::kBadArgument;
  if (!key || n == 0) return 0;
  uint32_t i;
  DPDFVariant* target;
  if (Find(key, n, i)) {
    target = entries[i]->value;
  } else {
    if (DResult r = InsertEntry(i, key, n, nullptr); r < 0) return r;
    target = entries[i]->value;
  }
  target->SwapWith(v);
  v->Empty();
  return 0;
}

DResult DPDFDictionary::ncSet(const unsigned char* key, uint32_t n, DPDFVariant* v) {
  if (!v) return ostrel_code::kBadArgument;
  if (!key || n == 0) return 0;
  uint32_t i;
  if (Find(key, n, i)) {
    Replace(entries[i], v);
    return 0;
  }
  return InsertEntry(i, key, n, v);
}

DResult DPDFDictionary::ClearValue(const unsigned char* key, uint32_t n) {
  uint32_t i;
  if (!key || n == 0 || !Find(key, n, i)) return 0;
  DPDFDictionaryEntry* e = entries[i];
  entries.RemoveAt(i);
  FreeEntry(e);
  return 0;
}

DResult DPDFDictionary::ncClearValue(const unsigned char* key, uint32_t n) {
  uint32_t i;
  if (!key || n == 0 || !Find(key, n, i)) return 0;
  DPDFDictionaryEntry* e = entries[i];
  entries.RemoveAt(i);
  FreeEntry(e, /*keepValue=*/true);
  return 0;
}

DResult DPDFDictionary::AppendFrom(const DPDFDictionary* src) {
  if (!src || src == this || src->entries.count == 0) return 0;
  uint32_t n = src->entries.count;
  if (DResult r = entries.Reserve((uint64_t)entries.count + n); r < 0) return r;

  // Every allocation happens before the first change, so that a failure
  // can hand back everything and leave this dictionary untouched.
  DVector<Staged> staged(-2);
  DResult r = staged.Reserve(n);
  for (uint32_t k = 0; r >= 0 && k < n; ++k) {
    const DPDFDictionaryEntry* s = src->entries[k];
    Staged st{nullptr, nullptr, nullptr};
    uint32_t at;
    if (Find(s->key, s->keyLength, at)) {
      st.existing = entries[at];
      st.copy = new (std::nothrow) DPDFVariant();
    } else if ((st.fresh = NewEntry(s->key, s->keyLength)) != nullptr) {
      st.copy = st.fresh->value;  // its own cell
    }
    r = st.copy ? CopyVariantChecked(st.copy, s->value) : ostrel_code::kOutOfMemory;
    if (r < 0) {
      Discard(st);
      break;
    }
    staged.Append(st);
  }
  if (r < 0) {
    for (const Staged& st : staged) Discard(st);
    return r;
  }

  for (const Staged& st : staged) {
    if (st.fresh) {
      uint32_t at;
      Find(st.fresh->key, st.fresh->keyLength, at);
      entries.InsertAt(at, st.fresh);  // room reserved above
    } else {
      // Keep the entry's variant, so pointers from Get stay valid.
      st.existing->value->SwapWith(st.copy);
      delete st.copy;
    }
  }
  return 0;
}

void DPDFDictionary::ClearAll() {
  for (uint32_t i = 0; i < entries.count; ++i) FreeEntry(entries[i]);
  entries.Clear();
}

bool DPDFDictionary::IsEqual(const DPDFDictionary* other) const {
  if (!other) return false;
  if (other == this) return true;
  if (other->entries.count != entries.count) return false;
  for (uint32_t i = 0; i < entries.count; ++i) {
    const DPDFDictionaryEntry* a = entries.start[i];
    const DPDFDictionaryEntry* b = other->entries.start[i];
    if (a->keyLength != b->keyLength || mki_CompareMemory(a->key, b->key, a->keyLength) != 0 ||
        !a->value->IsEqualTo(b->value)) {
      return false;
    }
  }
  return true;
}
