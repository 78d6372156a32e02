/*
 * Reads field entries of a widget annotation by handing the view's dictionary to shared inline
 * readers, so this view and DObjHelper_FormField give the same answers.
 */
#include "helpers/dobj_helper_annot.h"

#include "helpers/dobj_helper_field_internal.h"

using namespace ostrel_helpers;

int DObjHelper_Annot::IsFormField() const { return IsFormFieldDict(Dict()); }

DPDFString* DObjHelper_Annot::GetPartialName() const { return PartialNameOf(Dict()); }

DPDFObject* DObjHelper_Annot::GetParentOfField(int parse) const { return ParentOf(Dict(), parse); }

DPDFArray* DObjHelper_Annot::GetKidsArray() const { return ArrayEntry(Dict(), "Kids"); }

DPDFArray* DObjHelper_Annot::GetFieldsArray() const { return ArrayEntry(Dict(), "Fields"); }
