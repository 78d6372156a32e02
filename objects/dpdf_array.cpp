/*
 * Implements a PDF array as a vector of owned variant pointers. Operations that insert copies
 * finish each copy before its pointer enters the vector, so a failed copy can be deleted without
 * leaving a hole. The nc operations skip the copy and move only the pointer. AppendFrom does the
 * bulk work, for the constructor as well, and undoes its own insertions on failure.
 */
#include "objects/dpdf_array.h"

#include <new>

namespace {

// With a count of 3, index 1 stays 1, while -1 and 5 both become 3, the append position.
uint32_t InsertIndex(int32_t index, uint32_t count) {
  return index < 0 || (uint32_t)index > count ? count : (uint32_t)index;
}

}  // namespace

DPDFArray::DPDFArray(const DPDFArray* src) : items(-2) { AppendFrom(src, -1); }

DPDFArray::~DPDFArray() { ClearAll(); }

DResult DPDFArray::Set(uint32_t index, const DPDFVariant* v) {
  if (index >= items.count) return 0;
  return CopyVariantChecked(items[index], v);
}

DResult DPDFArray::ncSet(uint32_t index, DPDFVariant* v) {
  if (!v) return ostrel_code::kBadArgument;
  if (index >= items.count) return 0;
  // Storing an element over itself must do nothing; otherwise it would be deleted and its dead
  // pointer kept.
  if (items[index] != v) {
    delete items[index];
    items[index] = v;
  }
  return 0;
}

DResult DPDFArray::InsertAt(int32_t index, const DPDFVariant* v) {
  DPDFVariant* copy = new (std::nothrow) DPDFVariant();
  if (!copy) return ostrel_code::kOutOfMemory;
  DResult r = CopyVariantChecked(copy, v);
  if (r >= 0) r = items.InsertAt(InsertIndex(index, items.count), copy);
  // The vector owns the copy only once the insertion has succeeded.
  if (r < 0) delete copy;
  return r;
}

DResult DPDFArray::ncInsertAt(int32_t index, DPDFVariant* v) {
  if (!v) return ostrel_code::kBadArgument;
  return items.InsertAt(InsertIndex(index, items.count), v);
}

DResult DPDFArray::DeleteAt(uint32_t index) {
  if (index >= items.count) return 0;
  DPDFVariant* v = items[index];
  items.RemoveAt(index);
  delete v;
  return 0;
}

DResult DPDFArray::ncDeleteAt(uint32_t index) {
  items.RemoveAt(index);
  return 0;
}

DResult DPDFArray::AppendFrom(const DPDFArray* src, int32_t pos) {
  if (!src || src->items.count == 0) return 0;
  if (src == this) {
    // Copy first: inserting into ourselves would shift the source.
    DPDFArray tmp(nullptr);
    if (DResult r = tmp.AppendFrom(this, -1); r < 0) return r;
    uint32_t at = InsertIndex(pos, items.count);
    // If this fails, tmp's destructor frees the copies. For [a, b] with pos 1, the gap opens at 1
    // and the result is [a, a', b', b].
    if (DResult r = items.InsertGap(at, tmp.items.count); r < 0) return r;
    mki_CopyMemory(items.start + at, tmp.items.start,
                   (size_t)tmp.items.count * sizeof(DPDFVariant*));
    // The pointers now belong to this array; emptying tmp keeps its destructor from deleting them.
    tmp.items.Clear();
    return 0;
  }
  uint32_t n = src->items.count;
  // Adding in 64 bits keeps the sum of two 32-bit counts from wrapping.
  if (DResult r = items.Reserve((uint64_t)items.count + n); r < 0) return r;
  uint32_t at = InsertIndex(pos, items.count);
  for (uint32_t i = 0; i < n; ++i) {
    DPDFVariant* copy = new (std::nothrow) DPDFVariant();
    DResult r = copy ? CopyVariantChecked(copy, src->items[i]) : ostrel_code::kOutOfMemory;
    if (r < 0) {
      delete copy;
      // Take back what this call inserted.
      for (uint32_t k = 0; k < i; ++k) {
        // Each removal shifts the next inserted copy down to the same index, so at stays fixed.
        delete items[at];
        items.RemoveAt(at);
      }
      return r;
    }
    items.InsertAt(at + i, copy);  // cannot fail: room is reserved
  }
  return 0;
}

void DPDFArray::ClearAll() {
  for (uint32_t i = 0; i < items.count; ++i) delete items[i];
  items.Clear();
}

bool DPDFArray::IsArrayOf(DPDFVariant_Type t) const {
  for (uint32_t i = 0; i < items.count; ++i) {
    if (items[i]->type != t) return false;
  }
  return true;
}

bool DPDFArray::IsArrayOfNumbers() const {
  for (uint32_t i = 0; i < items.count; ++i) {
    if (!items[i]->IsNumber()) return false;
  }
  return true;
}

bool DPDFArray::IsEqual(const DPDFArray* other) const {
  if (!other) return false;
  if (other == this) return true;
  // Equal counts also make every index below valid in the other array.
  if (other->items.count != items.count) return false;
  for (uint32_t i = 0; i < items.count; ++i) {
    if (!items[i]->IsEqualTo(other->items[i])) return false;
  }
  return true;
}
