// DObjHelper_FormField: a view of one form field (or of a widget that is a
// kid of a field). Entries are read from the field's own dictionary: type
// and value are not looked up on ancestors. It never changes the document;
// the returned pointers point into it.
//
// Same layout as DObjHelper: no members of its own.
#pragma once

#include "helpers/dobj_helper.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_string.h"

class OSTREL_API DObjHelper_FormField : public DObjHelper {
 public:
  explicit DObjHelper_FormField(DPDFObject* object = nullptr) : DObjHelper(object) {}

  // As in DObjHelper_Annot.
  int IsFormField() const;
  DPDFString* GetPartialName() const;
  DPDFObject* GetParentOfField(int parse) const;
  DPDFArray* GetKidsArray() const;

  // FT when it is a name held in the dictionary itself, else null.
  DPDFString* GetType() const;
  // The object P refers to, parsed; null when P is absent, not a
  // reference, or its object fails to load.
  DPDFObject* GetPage() const;
  // The raw A, AA and DA entries (references not followed), or null.
  DPDFVariant* Get_A() const;
  DPDFVariant* Get_AA() const;
  DPDFVariant* Get_DA() const;
};
