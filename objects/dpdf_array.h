// DPDFArray: a PDF array. It owns its elements through pointers, so a
// DPDFVariant* from Get stays valid while other elements come and go.
// Plain operations copy what they are given; nc operations take over (or
// give up) the pointer itself.
//
// The one data member is the binary interface. Do not add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_variant.h"
#include "platform/runtime/d_vector.h"

class OSTREL_API DPDFArray {
 public:
  OSTREL_ALLOC_OPERATORS

  DVector<DPDFVariant*> items;  // array order; never holds null

  // Empty (growth step -2), then AppendFrom(src); null src: empty. An
  // allocation failure leaves the array empty.
  explicit DPDFArray(const DPDFArray* src = nullptr);
  DPDFArray(const DPDFArray&) = delete;
  DPDFArray& operator=(const DPDFArray&) = delete;
  ~DPDFArray();

  uint32_t GetCount() const { return items.count; }
  // The element, or null for an index at or beyond the count.
  DPDFVariant* Get(uint32_t index) const {
    return index < items.count ? items.start[index] : nullptr;
  }

  // Index-taking operations ignore an index at or beyond the count and
  // return 0. Every failure leaves the array as it was.

  // Copies v into the element (the element pointer stays the same).
  DResult Set(uint32_t index, const DPDFVariant* v);
  // Destroys the element and stores v, which the array then owns.
  // Null v: kBadArgument.
  DResult ncSet(uint32_t index, DPDFVariant* v);
  // Inserts before index; a negative index or one beyond the count appends.
  DResult InsertAt(int32_t index, const DPDFVariant* v);
  // As InsertAt, storing v itself. On failure the caller keeps v.
  DResult ncInsertAt(int32_t index, DPDFVariant* v);
  DResult DeleteAt(uint32_t index);
  // Removes the element without destroying it (the caller got it by Get).
  DResult ncDeleteAt(uint32_t index);
  // Inserts deep copies of src's elements at pos (negative or beyond the
  // count: appends), reserving room for both counts at once.
  DResult AppendFrom(const DPDFArray* src, int32_t pos);
  // Destroys every element; the capacity stays.
  void ClearAll();

  // True when every element has the tag (or the array is empty).
  bool IsArrayOf(DPDFVariant_Type t) const;
  bool IsArrayOfNumbers() const;
  bool IsEqual(const DPDFArray* other) const;
};
