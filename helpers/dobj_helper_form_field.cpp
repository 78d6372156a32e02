/*
 * Reads the entries of one field from its own dictionary. Those shared with DObjHelper_Annot go
 * through common inline readers; type, page, actions and default appearance are read here. Without
 * a dictionary the pointer getters return null.
 */
#include "helpers/dobj_helper_form_field.h"

#include "helpers/dobj_helper_field_internal.h"

using namespace ostrel_helpers;

int DObjHelper_FormField::IsFormField() const { return IsFormFieldDict(Dict()); }

DPDFString* DObjHelper_FormField::GetPartialName() const { return PartialNameOf(Dict()); }

DPDFObject* DObjHelper_FormField::GetParentOfField(int parse) const {
  return ParentOf(Dict(), parse);
}

DPDFArray* DObjHelper_FormField::GetKidsArray() const { return ArrayEntry(Dict(), "Kids"); }

DPDFString* DObjHelper_FormField::GetType() const {
  DPDFDictionary* d = Dict();
  DPDFVariant* ft = d ? d->Get("FT") : nullptr;
  return ft ? ft->GetName() : nullptr;
}

DPDFObject* DObjHelper_FormField::GetPage() const {
  DPDFDictionary* d = Dict();
  DPDFVariant* p = d ? d->Get("P") : nullptr;
  if (!p || p->type != vtReference) return nullptr;
  DResult r = 0;
  DPDFObject* page = p->GetObjectA(1, r);
  // Only a negative result is a failure and discards the pointer; a positive code still returns
  // the page.
  return r < 0 ? nullptr : page;
}

DPDFVariant* DObjHelper_FormField::Get_A() const {
  DPDFDictionary* d = Dict();
  return d ? d->Get("A") : nullptr;
}

DPDFVariant* DObjHelper_FormField::Get_AA() const {
  DPDFDictionary* d = Dict();
  return d ? d->Get("AA") : nullptr;
}

DPDFVariant* DObjHelper_FormField::Get_DA() const {
  DPDFDictionary* d = Dict();
  return d ? d->Get("DA") : nullptr;
}
