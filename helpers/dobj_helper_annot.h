// DObjHelper_Annot: a view of a widget annotation (or of an AcroForm
// dictionary, for GetFieldsArray). It never changes the document; the
// returned pointers point into it.
//
// Same layout as DObjHelper: no members of its own.
#pragma once

#include "helpers/dobj_helper.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_string.h"

class OSTREL_API DObjHelper_Annot : public DObjHelper {
 public:
  explicit DObjHelper_Annot(DPDFObject* object = nullptr) : DObjHelper(object) {}

  // 1 when FT is a name, or otherwise Parent is a reference (a widget that
  // is a kid of a field has only Parent); else 0.
  int IsFormField() const;
  // T when it is a string held in the dictionary itself; not inherited.
  DPDFString* GetPartialName() const;
  // The object Parent refers to (parsed first when parse is non-zero);
  // null when Parent is absent or not a reference.
  DPDFObject* GetParentOfField(int parse) const;
  // Kids resolved to an array, or null.
  DPDFArray* GetKidsArray() const;
  // Fields resolved to an array (on an AcroForm dictionary), or null.
  DPDFArray* GetFieldsArray() const;
};
