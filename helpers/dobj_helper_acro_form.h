// DObjHelper_AcroForm: a document's interactive form (the object the
// catalog's AcroForm refers to). ParseAllFormFields walks the field tree
// once and keeps every named field with its fully qualified name (the
// partial names of the field and its named ancestors joined with "."; a
// field without T adds nothing), the top-level names, the resource names
// of DR and the actions met on the fields. The lists point into the
// document, which must outlive the helper; the helper changes the document
// only in SetNewResDictionary and CleanDelPagesFields.
//
// Field trees come from the file: a kid that leads back to a field on the
// current path is not entered, the walks descend at most
// ostrel_limit::kMaxFieldTreeDepth levels and visit at most as many fields
// as the document has objects (plus ostrel_limit::kTreeVisitSlack), so a
// looping or shared tree ends.
//
// Members are in the order of the binary interface. Do not reorder or add
// members.
#pragma once

#include "helpers/dobj_helper.h"
#include "helpers/dobj_helper_form_field.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_string.h"
#include "platform/runtime/d_vector.h"

class OSTREL_API DObjHelper_AcroForm : public DObjHelper {
 public:
  // One named field: a view of its object and its fully qualified name.
  struct FieldInfo {
    OSTREL_ALLOC_OPERATORS
    DObjHelper_FormField field;
    DPDFString name;
  };

  DPDFArray* fields;                  // the form's Fields, set by Parse; not owned
  DPDFString curName;                 // the name being built during a walk
  DVector<FieldInfo*> fieldsInfo;     // named fields in visiting order; owned
  DVector<DPDFString*> topLevelNames; // partial names of top-level fields; the document's
  DVector<DPDFString*> resNames;      // every key of every category of DR; owned copies
  DVector<DPDFObject*> terminalPages; // only ever emptied here
  DVector<DPDFVariant*> actions;      // distinct action entries met; the document's

  explicit DObjHelper_AcroForm(DPDFObject* form = nullptr);
  DObjHelper_AcroForm(const DObjHelper_AcroForm&) = delete;
  DObjHelper_AcroForm& operator=(const DObjHelper_AcroForm&) = delete;
  ~DObjHelper_AcroForm() override;

  // fields := the form dictionary's Fields resolved to an array.
  // kInvalidAcroForm without an object, a dictionary or Fields; the
  // resolution's code (kInvalidPropertyType) for a Fields of another type.
  DResult Parse() override;

  // Parse, then collects fieldsInfo, resNames and (appending: they are not
  // emptied first) topLevelNames and actions. A field that is not a
  // dictionary is skipped. Writes the top-level names to the debugger
  // channel (DebugOutput). 0, Parse's failure, or kOutOfMemory (what was
  // collected until then stays).
  DResult ParseAllFormFields();

  // Elements of Fields; 0 before Parse.
  uint32_t GetFieldsCount() const { return fields ? fields->GetCount() : 0; }
  // The view of the first named field with that fully qualified name, or
  // null. It belongs to the record: valid until the next
  // ParseAllFormFields or the helper's destruction.
  DObjHelper_FormField* GetFieldByFQName(DPDFString& name);
  // 1 when name is one of topLevelNames.
  int IsTopLevelName(DPDFString& name);
  // Appends the partial names of the top-level fields, looking through
  // fields without a name to their kids. kInvalidFormField before Parse.
  DResult GetAllTopLevelNames();
  // resNames := a copy of every key of every category of DR (a flat list:
  // a name in two categories appears twice). kInvalidAcroForm without DR;
  // a failure resolving DR to a dictionary.
  DResult GetAllResNames();
  // DR resolved to a dictionary, or null.
  DPDFDictionary* GetResDict();
  // DR := a deep copy of resources (the caller keeps its dictionary).
  // 0 when the form object is null or not a dictionary.
  DResult SetNewResDictionary(DPDFDictionary* resources);
  // The raw DA entry, or null.
  DPDFVariant* Get_DA();

  // Removes the fields whose widgets all lie on deleted pages (mark
  // clDeletion): terminal fields whose P is such a page, then every parent
  // left without kids. Kids that lead back up the current path are kept as
  // they are. Removed objects stay in the document. Needs Parse; 0, or
  // kOutOfMemory with the removals made so far.
  DResult CleanDelPagesFields();

 private:
  class ActionIndex;

  DResult VisitField(DPDFObject* field, ActionIndex& index, uint64_t& nameBudget, uint32_t& visits);
  DResult GetTopLevelNamesFromField(DPDFObject* field, uint32_t& visits);
  DResult CollectResNamesFromDict(DPDFDictionary* category);
  DResult AddToActions(DPDFVariant* entry, ActionIndex& index);
  DResult AddFromAAToActions(DPDFVariant* entry, ActionIndex& index);
  void ClearAllFieldsInfo();
  void ClearResNames();
  uint32_t VisitBudget() const;
};
