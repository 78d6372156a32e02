// DPDFDictionary: a PDF dictionary with its keys kept sorted (shorter keys
// first, equal lengths by their bytes: DPDFString::Compare), so lookups are
// binary searches and index order is the order the writer emits. It owns
// its values through pointers; plain operations copy, nc operations take
// over or give up the pointer itself. Keys are name bytes without the
// solidus and never empty.
//
// The two data members and the entry record are the binary interface. Do
// not reorder or add members.
#pragma once

#include <cstdint>
#include <cstring>

#include "objects/dpdf_variant.h"
#include "platform/runtime/d_vector.h"

// One entry. The record and its key copy are one allocation, which starts
// with a value cell: entries made by Set, AppendFrom and MoveIn keep their
// value there, so an entry costs one allocation. A value in the cell is the
// allocation's start, so a caller that takes it over with ncClearValue
// frees the whole block with delete.
struct DPDFDictionaryEntry {
  uint8_t* key;  // exactly keyLength bytes, not terminated
  uint32_t keyLength;
  DPDFVariant* value;  // owned, never null
};

class OSTREL_API DPDFDictionary {
 public:
  OSTREL_ALLOC_OPERATORS

  DVector<DPDFDictionaryEntry*> entries;  // in key order
  DPDFVariant* missingValue;              // what Get answers for a missing key: null

  // Empty (growth step -2), then AppendFrom(src); null src: empty. An
  // allocation failure leaves the dictionary empty.
  explicit DPDFDictionary(const DPDFDictionary* src = nullptr);
  DPDFDictionary(const DPDFDictionary&) = delete;
  DPDFDictionary& operator=(const DPDFDictionary&) = delete;
  ~DPDFDictionary();

  uint32_t GetCount() const { return entries.count; }

  // Every key form: a null bytes pointer is the empty key; the const char*
  // forms take NUL-terminated text.

  // The value, or null when the key is absent (or empty).
  DPDFVariant* Get(const DPDFString& key) const { return Get(key.data, key.length); }
  DPDFVariant* Get(const unsigned char* key, uint32_t n) const;
  DPDFVariant* Get(const char* key) const { return Get((const unsigned char*)key, Len(key)); }

  // For an index below the count: value := the entry's value and the key
  // output (if any) := its key; the result is that Set's. At or beyond the
  // count: 0, outputs untouched.
  DResult GetPair(uint32_t index, DPDFString* key, DPDFVariant*& value) const;
  DResult GetPair(uint32_t index, DPDFString& key, DPDFVariant*& value) const;

  // Existing key: v is copied into its value (pointers from Get stay valid).
  // New key: an entry with a copy of v at its sorted place. Empty key:
  // nothing stored, result 0. Failure leaves the dictionary as it was.
  DResult Set(const DPDFString& key, const DPDFVariant* v) { return Set(key.data, key.length, v); }
  DResult Set(const unsigned char* key, uint32_t n, const DPDFVariant* v);
  DResult Set(const char* key, const DPDFVariant* v) {
    return Set((const unsigned char*)key, Len(key), v);
  }

  // As Set but storing v itself: an existing value is destroyed (pointers
  // to it die). The dictionary owns v from then on, except for an empty
  // key or a failure, where the caller keeps it. Null v: kBadArgument.
  DResult ncSet(const DPDFString& key, DPDFVariant* v) { return ncSet(key.data, key.length, v); }
  DResult ncSet(const unsigned char* key, uint32_t n, DPDFVariant* v);
  DResult ncSet(const char* key, DPDFVariant* v) {
    return ncSet((const unsigned char*)key, Len(key), v);
  }

  // Removes the entry and destroys its value; absent key: 0.
  DResult ClearValue(const DPDFString& key) { return ClearValue(key.data, key.length); }
  DResult ClearValue(const unsigned char* key, uint32_t n);
  DResult ClearValue(const char* key) { return ClearValue((const unsigned char*)key, Len(key)); }
  // Removes the entry; the value is the caller's (who got it from Get).
  // Moves v's value into the entry for key (v is left empty): what a
  // parser needs, without a heap value of its own. An existing key's
  // value is replaced in place. An empty key stores nothing and leaves v.
  DResult MoveIn(const unsigned char* key, uint32_t n, DPDFVariant* v);

  DResult ncClearValue(const DPDFString& key) { return ncClearValue(key.data, key.length); }
  DResult ncClearValue(const unsigned char* key, uint32_t n);
  DResult ncClearValue(const char* key) {
    return ncClearValue((const unsigned char*)key, Len(key));
  }

  // Set of every entry of src, existing keys overwritten by copies. All or
  // nothing: on failure the dictionary is as it was.
  DResult AppendFrom(const DPDFDictionary* src);
  void ClearAll();

  // Same keys with equal values (order-independent, since both are sorted).
  bool IsEqual(const DPDFDictionary* other) const;

  // Binary search: true with the entry's index, or false with the index
  // where the key would go.
  bool Find(const unsigned char* key, uint32_t n, uint32_t& index) const;

 private:
  static uint32_t Len(const char* s) { return s ? (uint32_t)std::strlen(s) : 0; }
  // A new entry for a key known to be absent, at its sorted index.
  DResult InsertEntry(uint32_t index, const unsigned char* key, uint32_t n, DPDFVariant* v);
};
