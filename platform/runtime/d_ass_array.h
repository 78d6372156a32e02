// DAssArray<V>: an associative array keyed by byte strings, kept in the
// order of dictionary keys (shorter keys first, equal lengths by their bytes
// as mki_CompareMemory orders them), so lookups are binary searches and
// iteration by index visits the keys in that order.
//
// The array owns a copy of every key; the values are plain cells (a
// pointer, a number) that it never destroys: the caller frees what they
// point to, for example by walking the entries before Clear. An empty key
// is allowed; a null key pointer means the empty key. A failed insertion
// leaves the array unchanged.
#pragma once

#include <cstdint>
#include <type_traits>

#include "d_vector.h"
#include "mk_memory.h"
#include "result_codes.h"

template <typename V>
class DAssArray {
  static_assert(std::is_trivially_copyable_v<V>, "DAssArray holds plain values");

 public:
  struct Entry {
    uint8_t* key;  // keyLength bytes, not terminated; null when empty
    uint32_t keyLength;
    V value;
  };

  DVector<Entry> entries{-2};

  DAssArray() = default;
  DAssArray(const DAssArray&) = delete;
  DAssArray& operator=(const DAssArray&) = delete;
  ~DAssArray() { Clear(); }

  uint32_t GetCount() const { return entries.GetCount(); }
  const Entry& At(uint32_t i) const { return entries[i]; }
  Entry& At(uint32_t i) { return entries[i]; }
  Entry* begin() { return entries.begin(); }
  Entry* end() { return entries.end(); }
  const Entry* begin() const { return entries.begin(); }
  const Entry* end() const { return entries.end(); }

  // True and the entry's index when key is present; otherwise false and
  // the index at which it would be inserted.
  bool Find(const void* key, uint32_t length, uint32_t* index) const {
    if (!key) length = 0;
    uint32_t low = 0, high = entries.GetCount();
    while (low < high) {
      uint32_t mid = low + (high - low) / 2;
      int c = Compare(entries[mid], (const uint8_t*)key, length);
      if (c == 0) {
        if (index) *index = mid;
        return true;
      }
      if (c < 0) low = mid + 1;
      else high = mid;
    }
    if (index) *index = low;
    return false;
  }

  // The stored value of key, or null; valid until the array changes.
  V* Lookup(const void* key, uint32_t length) {
    uint32_t i;
    return Find(key, length, &i) ? &entries[i].value : nullptr;
  }
  bool Get(const void* key, uint32_t length, V* out) const {
    uint32_t i;
    if (!Find(key, length, &i)) return false;
    if (out) *out = entries[i].value;
    return true;
  }

  // Enters key -> value. Returns 0 for a new entry, 1 when an equal key
  // was present and its value replaced (the old value goes to *previous
  // when given), or kOutOfMemory with the array unchanged.
  DResult Set(const void* key, uint32_t length, V value, V* previous = nullptr) {
    uint32_t i;
    if (Find(key, length, &i)) {
      if (previous) *previous = entries[i].value;
      entries[i].value = value;
      return 1;
    }
    uint8_t* copy = nullptr;
    if (key && length) {
      copy = (uint8_t*)MKallocI(length, 255);
      if (!copy) return ostrel_code::kOutOfMemory;
      mki_CopyMemory(copy, key, length);
    }
    if (DResult r = entries.InsertAt(i, Entry{copy, copy ? length : 0, value}); r < 0) {
      if (copy) MKfree(copy);
      return r;
    }
    return 0;
  }

  // Removes key; true when it was present (its value goes to *removed).
  bool Remove(const void* key, uint32_t length, V* removed = nullptr) {
    uint32_t i;
    if (!Find(key, length, &i)) return false;
    if (removed) *removed = entries[i].value;
    if (entries[i].key) MKfree(entries[i].key);
    entries.RemoveAt(i);
    return true;
  }

  // Forgets every entry (key copies freed, values untouched); the capacity
  // stays.
  void Clear() {
    for (Entry& e : entries)
      if (e.key) MKfree(e.key);
    entries.Clear();
  }

 private:
  static int Compare(const Entry& e, const uint8_t* key, uint32_t length) {
    if (e.keyLength != length) return e.keyLength < length ? -1 : 1;
    return length ? mki_CompareMemory(e.key, key, length) : 0;
  }
};
