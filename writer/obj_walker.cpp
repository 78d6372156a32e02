/*
 * Walks a graph of PDF objects with one iterative loop and lets a subclass decide, object by
 * object, whether to go in. Start and the Walk helpers hand values to ProcessVariant, which by
 * default runs Traverse; Traverse calls back into ProcessTempREF and Do as it meets references.
 * The subclasses remember where they have been only through the mark on the objects, so marks left
 * by an earlier pass decide what the next one enters.
 */
#include "writer/obj_walker.h"

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_vector.h"
#include "writer/writer_common_internal.h"

namespace {

// A container being walked and the next element to visit.
struct Frame {
  DPDFArray* array;
  DPDFDictionary* dict;
  uint32_t next;
};

// Must not be negative: Traverse tests for failure first and would end the walk instead of
// stepping over the object.
constexpr DResult kVisited = ostrel_code::kInfoAlreadyVisited;

// Not loaded yet: only the location is known.
bool NeverParsed(const DPDFObject* o) { return o->loadState != DPDFObject::lsLoaded; }

}  // namespace

ObjWalker::~ObjWalker() = default;
UpAll::~UpAll() = default;
idClener::~idClener() = default;
MarkForCopy::~MarkForCopy() = default;
NoDelete::~NoDelete() = default;
VerifyDelete::~VerifyDelete() = default;

DResult ObjWalker::Do(DPDFObject*) { return 0; }
DResult ObjWalker::ProcessTempREF(DPDFVariant*) { return 0; }
// Traverse does not come back here for nested values, so an override sees just those passed in by
// Start and the Walk helpers.
DResult ObjWalker::ProcessVariant(DPDFVariant* value) { return Traverse(value); }

DResult ObjWalker::Start(DPDFObject* object) {
  if (!object) return ostrel_code::kBadArgument;
  if (Do(object) == kVisited) return 0;
  DResult r = ProcessVariant(&object->value);
  return r < 0 ? r : 0;
}

DResult ObjWalker::Start(DPDFDictionary* dict) {
  if (!dict) return ostrel_code::kBadArgument;
  DResult r = WalkDictionary(dict);
  return r < 0 ? r : 0;
}

DResult ObjWalker::WalkObject(DPDFObject* object) {
  if (!object) return ostrel_code::kBadArgument;
  return ProcessVariant(&object->value);
}

DResult ObjWalker::WalkArray(DPDFArray* array) {
  if (!array) return ostrel_code::kBadArgument;
  for (uint32_t i = 0; i < array->GetCount(); ++i) {
    DPDFVariant* e = array->Get(i);
    if (!e) continue;
    if (DResult r = ProcessVariant(e); r < 0) return r;
  }
  return 0;
}

DResult ObjWalker::WalkDictionary(DPDFDictionary* dict) {
  if (!dict) return ostrel_code::kBadArgument;
  for (uint32_t i = 0; i < dict->GetCount(); ++i) {
    DPDFVariant* v = nullptr;
    // An entry that cannot be fetched is skipped and does not end the walk.
    if (dict->GetPair(i, nullptr, v) < 0 || !v) continue;
    if (DResult r = ProcessVariant(v); r < 0) return r;
  }
  return 0;
}

// The recursive walk of the traversal rules, unrolled onto a heap stack of
// open containers: an element is finished (its references followed into
// their objects, depth-first) before the next element of its container.
DResult ObjWalker::Traverse(DPDFVariant* value) {
  DVector<Frame> stack(-2);
  DPDFVariant* cur = value;
  for (;;) {
    while (cur) {
      DResult r = 0;
      if (cur->type == vtTempREF) {
        if ((r = ProcessTempREF(cur)) < 0) return r;
        if (cur->type != vtReference) break;
      }
      if (cur->type == vtReference) {
        DPDFObject* target = cur->GetObjectA(0, r);
        if (r < 0) return r;
        if (IsNoObject(target)) break;  // null: nothing to walk
        if ((r = Do(target)) < 0) return r;
        if (r == kVisited) break;
        // No frame is pushed for a reference; its container, if any, is already on the stack with
        // the index advanced.
        cur = &target->value;
        continue;
      }
      if (cur->type == vtArray && cur->arrayValue) {
        if ((r = stack.Append(Frame{cur->arrayValue, nullptr, 0})) < 0) return r;
      } else if (cur->type == vtDictionary && cur->dictValue) {
        if ((r = stack.Append(Frame{nullptr, cur->dictValue, 0})) < 0) return r;
      }
      break;
    }
    cur = nullptr;
    while (!cur && stack.count) {
      Frame& f = stack[stack.count - 1];
      // Read again on each visit, since a hook may have changed the container meanwhile.
      uint32_t n = f.array ? f.array->GetCount() : f.dict->GetCount();
      if (f.next >= n) {
        stack.RemoveAt(stack.count - 1);
        continue;
      }
      // Advanced before descending: in [5 0 R 7], next is already 1 when object 5 is entered, so
      // the walk resumes at 7.
      uint32_t i = f.next++;
      cur = f.array ? f.array->Get(i) : f.dict->entries[i]->value;
    }
    if (!cur) return 0;
  }
}

// ---- Subclasses -------------------------------------------------------------

DResult UpAll::Do(DPDFObject* object) {
  if (object->mark == clLoaded) return kVisited;
  // Set before the parse, so an object that failed to load still counts as visited afterwards.
  object->mark = clLoaded;
  return object->PreParse();
}

DResult UpAll::ProcessTempREF(DPDFVariant* value) {
  DPDFObject* target = nullptr;
  DResult r = doc.GetObjectByIndex(target, value->tempRef.number, 0);
  if (r < 0) return r;
  value->SetValue(target);
  return 0;
}

DResult idClener::Do(DPDFObject* object) {
  // Parsing comes before the mark test, so even an object that blocks the walk gets loaded. With
  // marks A=123, B=0, C=123 and A to B to C the only path, C keeps 123.
  if (DResult r = object->PreParse(); r < 0) return r;
  if (object->mark == clNone) return kVisited;
  object->mark = clNone;
  return 0;
}

DResult MarkForCopy::Do(DPDFObject* object) {
  if (object->mark != clCandidate) return kVisited;
  // Loading comes first; on failure the object stays a candidate.
  if (NeverParsed(object)) {
    if (DResult r = object->PreParse(); r < 0) return r;
  }
  object->mark = clCopy;
  return 0;
}

namespace {

// The mark is set before the object's value is walked, which ends cycles: in A to B to A, the
// second arrival at A finds clDeletion.
DResult MarkDeletion(DPDFObject* object) {
  if (object->mark == clDeletion) return kVisited;
  if (NeverParsed(object)) {
    if (DResult r = object->PreParse(); r < 0) return r;
  }
  object->mark = clDeletion;
  return 0;
}

}  // namespace

DResult NoDelete::Do(DPDFObject* object) { return MarkDeletion(object); }
DResult VerifyDelete::Do(DPDFObject* object) { return MarkDeletion(object); }
