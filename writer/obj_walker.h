// Object-graph walkers. A walker visits the values reachable from an
// indirect object or a dictionary, depth-first and pre-order (arrays in
// index order, dictionaries in key order), and calls Do on every indirect
// object it reaches before anything inside it. Do answers
// kInfoAlreadyVisited to keep the walk out of an object; the subclasses
// decide that from DPDFObject::mark and move every object they enter into
// one mark state, which is the result of the walk:
//
//   UpAll         parses everything, resolves temporary references  -> 123 clLoaded
//   idClener      parses everything; an object at 0 blocks the walk  -> 0 clNone
//   MarkForCopy   enters only clCandidate (-100) objects             -> -99 clCopy
//   NoDelete,
//   VerifyDelete  parse objects never parsed                         -> -98 clDeletion
//
// The walk keeps its own stack, so reference chains of any length (long
// outline or annotation chains) cost heap, not call stack. The base class
// never answers visited and so does not end on a cyclic graph; run the
// subclasses. Walkers hold no state besides UpAll's document and may be
// reused. A walk changes shared marks: one walk, write or clone per
// document at a time.
//
// Virtual slots are in the order of the binary interface (destructor, Do,
// ProcessTempREF, ProcessVariant). Do not reorder or add members.
#pragma once

#include <cstdint>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class DPDFArray;
class DPDFDictionary;
class DPDFDocument;
class DPDFObject;
class DPDFVariant;

class OSTREL_API ObjWalker {
 public:
  OSTREL_ALLOC_OPERATORS

  ObjWalker() = default;
  virtual ~ObjWalker();

  // The hook for each object reached: negative stops the walk,
  // kInfoAlreadyVisited keeps it out of the object. Base: 0.
  virtual DResult Do(DPDFObject* object);  // 1
  // Called for a temporary reference before it is followed; if the value is
  // a reference afterwards, the walk goes on into it. Base: 0.
  virtual DResult ProcessTempREF(DPDFVariant* value);  // 2

  // Do(object), then, unless visited, its value. A failure of that first Do
  // does not stop the walk. kBadArgument for null.
  DResult Start(DPDFObject* object);
  // The dictionary's values, with no hook for the dictionary itself.
  DResult Start(DPDFDictionary* dict);

 protected:
  // The whole walk below value (an override replaces it for that value).
  virtual DResult ProcessVariant(DPDFVariant* value);  // 3

  // The object's value, without calling Do. kBadArgument for null.
  DResult WalkObject(DPDFObject* object);
  // ProcessVariant of each element or value in order; the first failure is
  // returned. kBadArgument for null.
  DResult WalkArray(DPDFArray* array);
  DResult WalkDictionary(DPDFDictionary* dict);

 private:
  DResult Traverse(DPDFVariant* value);
};

// Loads everything reachable: marks 123, parses, and turns temporary
// references into references to the document's objects.
class OSTREL_API UpAll : public ObjWalker {
 public:
  DPDFDocument& doc;

  explicit UpAll(DPDFDocument& document) : doc(document) {}
  ~UpAll() override;
  DResult Do(DPDFObject* object) override;
  // The document's object of the same number (kInvalidObjectNumber or
  // kMissingItem when there is none).
  DResult ProcessTempREF(DPDFVariant* value) override;
};

// Clears marks to 0, parsing what it enters; objects already at 0 are not
// entered.
class OSTREL_API idClener : public ObjWalker {
 public:
  idClener() = default;
  ~idClener() override;
  DResult Do(DPDFObject* object) override;
};

// Moves candidates (-100) to clCopy (-99); any other mark is neither
// changed nor entered, so a copy selection stays within the candidates.
class OSTREL_API MarkForCopy : public ObjWalker {
 public:
  MarkForCopy() = default;
  ~MarkForCopy() override;
  DResult Do(DPDFObject* object) override;
};

// Marks everything reachable clDeletion (-98): what still hangs on a kept
// object must not be deleted.
class OSTREL_API NoDelete : public ObjWalker {
 public:
  NoDelete() = default;
  ~NoDelete() override;
  DResult Do(DPDFObject* object) override;
};

// The same walk as NoDelete, for the caller's verification pass.
class OSTREL_API VerifyDelete : public ObjWalker {
 public:
  VerifyDelete() = default;
  ~VerifyDelete() override;
  DResult Do(DPDFObject* object) override;
};
