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

DPDFDictionaryEntry* NewEntry(const unsigned char* key, uint32_t n) {
  auto* e = (DPDFDictionaryEntry*)MKallocI(sizeof(DPDFDictionaryEntry) + n, 255);
  if (!e) return nullptr;
  e->key = (uint8_t*)(e + 1);
  e->keyLength = n;
  e->value = nullptr;
  mki_CopyMemory(e->key, key, n);
  return e;
}

void FreeEntry(DPDFDictionaryEntry* e) {
  delete e->value;
  MKfree(e);
}

// One source entry of AppendFrom, staged before anything changes.
// Nothing of the source is read once changes begin: it may live inside a
// value that the changes replace.
struct Staged {
  DPDFVariant* copy;
  DPDFDictionaryEntry* fresh;     // a new entry, or null when the key exists
  DPDFDictionaryEntry* existing;  // our entry for the key, or null
};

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
  e->value = v;
  entries.InsertAt(index, e);
  return 0;
}

DResult DPDFDictionary::Set(const unsigned char* key, uint32_t n, const DPDFVariant* v) {
  if (!key || n == 0) return 0;
  uint32_t i;
  if (Find(key, n, i)) return CopyVariantChecked(entries[i]->value, v);
  DPDFVariant* copy = new (std::nothrow) DPDFVariant();
  if (!copy) return ostrel_code::kOutOfMemory;
  DResult r = CopyVariantChecked(copy, v);
  // v may live in this dictionary, but a copy adds no entry: i still holds.
  if (r >= 0) r = InsertEntry(i, key, n, copy);
  if (r < 0) delete copy;
  return r;
}

DResult DPDFDictionary::ncSet(const unsigned char* key, uint32_t n, DPDFVariant* v) {
  if (!v) return ostrel_code::kBadArgument;
  if (!key || n == 0) return 0;
  uint32_t i;
  if (Find(key, n, i)) {
    DPDFDictionaryEntry* e = entries[i];
    if (e->value != v) {
      delete e->value;
      e->value = v;
    }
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
  MKfree(e);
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
    Staged st{new (std::nothrow) DPDFVariant(), nullptr, nullptr};
    r = st.copy ? CopyVariantChecked(st.copy, s->value) : ostrel_code::kOutOfMemory;
    uint32_t at;
    if (r >= 0) {
      if (Find(s->key, s->keyLength, at)) {
        st.existing = entries[at];
      } else {
        st.fresh = NewEntry(s->key, s->keyLength);
        if (!st.fresh) r = ostrel_code::kOutOfMemory;
      }
    }
    if (r < 0) {
      delete st.copy;
      if (st.fresh) MKfree(st.fresh);
      break;
    }
    staged.Append(st);
  }
  if (r < 0) {
    for (const Staged& st : staged) {
      delete st.copy;
      if (st.fresh) MKfree(st.fresh);
    }
    return r;
  }

  for (const Staged& st : staged) {
    if (st.fresh) {
      uint32_t at;
      Find(st.fresh->key, st.fresh->keyLength, at);
      st.fresh->value = st.copy;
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
    if (a->keyLength != b->keyLength ||
        mki_CompareMemory(a->key, b->key, a->keyLength) != 0 ||
        !a->value->IsEqualTo(b->value)) {
      return false;
    }
  }
  return true;
}
