// DObjHelper_AcroForm: a document's interactive form (the object the
// catalog's AcroForm refers to). ParseAllFormFields walks the field tree
// once and keeps every named field with its fully qualified name (the
// partial names of the field and its named ancestors joined with "."; a
// field without T adds nothing), the top-level names, the resource names
// of DR and the actions met on the fields. The lists point into the
// document, which must outlive the helper; the helper changes the document
// only in SetNewResDictionary, CleanDelPagesFields, MakeCopyOfTerminalField
// and the merge.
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
#include "platform/runtime/d_ass_array.h"
#include "platform/runtime/d_vector.h"

class DPDFDocument;

class OSTREL_API DObjHelper_AcroForm : public DObjHelper {
 public:
  // One named field: a view of its object and its fully qualified name.
  struct FieldInfo {
    OSTREL_ALLOC_OPERATORS
    DObjHelper_FormField field;
    DPDFString name;
  };

  DPDFArray* fields;                   // the form's Fields, set by Parse; not owned
  DPDFString curName;                  // the name being built during a walk
  DVector<FieldInfo*> fieldsInfo;      // named fields in visiting order; owned
  DVector<DPDFString*> topLevelNames;  // partial names of top-level fields; the document's
  DVector<DPDFString*> resNames;       // every key of every category of DR; owned copies
  DVector<DPDFObject*> terminalPages;  // only ever emptied here
  DVector<DPDFVariant*> actions;       // distinct action entries met; the document's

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

  // ---- Merging: this helper is the source form, the target is another ----
  // The source field objects must already belong to the target document
  // (moved or cloned there); they are not copied.

  // Merges into the target catalog's form: MergeWith its form object when
  // it has fields; otherwise the catalog's AcroForm := this form. A form
  // held directly in the catalog is moved into an object of its own first,
  // so it is merged, not dropped. kBadArgument without a target or catalog.
  DResult MergeIntoDoc(DPDFDocument* target);
  // Puts every top-level source field under one new field of the target
  // ("Merged" made unique: Merged-0, Merged-1, ...), renames clashing DR
  // names (in the merged DR and the DA strings), prefixes field names in
  // JavaScript string actions and SubmitForm/ResetForm field lists. Parses
  // this helper when it was not. A failure leaves both forms as they were
  // and usable (at most an unreferenced new object, or DR entries nothing
  // uses yet, stay in the target).
  DResult MergeWith(DPDFObject* targetForm);
  // Makes count more widgets of field (a new parent keeps T, Ff, FT and
  // takes V, DA, TU; the field and its copies become its kids), or for a
  // nameless kid count siblings. The new widgets are appended to
  // newWidgets; the caller places them on pages. kBadArgument for no field
  // or count 0, kInvalidAcroForm before Parse or with no fields,
  // kInvalidFormField for a field not found in its container.
  DResult MakeCopyOfTerminalField(DVector<DPDFObject*>& newWidgets, DPDFObject* field,
                                  uint32_t unused, uint32_t count);

  // Building blocks of the merge, public for tests and hosts.
  using NameTable = DAssArray<DPDFString*>;  // owned replacement strings
  // Appends "-N" (N from 0) to name until it is free of the lists (and the
  // table's keys).
  static DResult GenerateUniqueName(DPDFString& name, const DVector<DPDFString*>& list);
  static DResult GenerateUniqueName2(DPDFString& name, const DVector<DPDFString*>& list1,
                                     const DVector<DPDFString*>& list2);
  static DResult GenerateUniqueName3(DPDFString& name, const DVector<DPDFString*>& list1,
                                     const DVector<DPDFString*>& list2, const NameTable& table);
  static int IsPresentInArr(const DPDFString& name, const DVector<DPDFString*>& list);
  // First position where pattern occurs in text and is followed by at least
  // one more byte; null when none or an argument is empty.
  static const uint8_t* FindSeq(const uint8_t* text, uint32_t n, const uint8_t* pattern,
                                uint32_t m);
  // out := text with each name token /K of the table (the bytes K after a
  // solidus, ended by white space, a delimiter or the end) renamed.
  static DResult ChangeNamesInDA(const DPDFString& text, const NameTable& table, DPDFString& out);
  // out := script with prefix and "." inserted after the first quote that
  // follows every getField; script unchanged (out equal) when there is no
  // getField or one has no quote after it.
  static DResult AppendFieldNameBefore_getF(const DPDFString& script, const DPDFString& prefix,
                                            DPDFString& out);
  // target[renamed key] := a copy of every source entry.
  static DResult MergeDictionaries(DPDFDictionary* source, DPDFDictionary* target,
                                   const NameTable& table);
  // MergeDictionaries for every category of source; a category the target
  // lacks is made.
  static DResult MergeResources(DPDFDictionary* source, DPDFDictionary* target,
                                const NameTable& table);
  static void ClearNameSubstitutes(NameTable& table);

 private:
  class ActionIndex;
  class Rewrites;

  DResult BuildSubstitutesForresNames(DObjHelper_AcroForm& target, NameTable& table);
  DResult WalkField(DPDFObject* field, const NameTable& table, int topLevel, ActionIndex& index,
                    Rewrites& rewrites);
  DResult ChangeNamesInActions(const DPDFString& prefix, Rewrites& rewrites);
  static DResult ChangeFieldNameInJSAction(DPDFVariant* entry, const DPDFString& prefix,
                                           Rewrites& rewrites);
  static DResult ChangeFieldNameInAdditionalActions(DPDFVariant* entry, const DPDFString& prefix,
                                                    Rewrites& rewrites);
  static DResult FindIndexInParentsArray(DPDFArray* container, DPDFObject* field, uint32_t& index);
  static DResult CopyAllFieldKeysIntoDict(DPDFDictionary* field, DPDFDictionary* parent);

  DResult VisitField(DPDFObject* field, ActionIndex& index, uint64_t& nameBudget, uint32_t& visits);
  DResult GetTopLevelNamesFromField(DPDFObject* field, uint32_t& visits);
  DResult CollectResNamesFromDict(DPDFDictionary* category);
  DResult AddToActions(DPDFVariant* entry, ActionIndex& index);
  DResult AddFromAAToActions(DPDFVariant* entry, ActionIndex& index);
  void ClearAllFieldsInfo();
  void ClearResNames();
  uint32_t VisitBudget() const;
};
