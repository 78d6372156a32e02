// DPDFObject: one indirect object of a document: its numbers, its value,
// its stream data, where it lies in the file, and the two link fields the
// copy and write walks use. Objects load lazily: one entered from the
// cross-reference data knows only its location until PreParse reads it
// through the document's reader.
//
// Members and virtual slots (destructor, Clone, Write) are in the order of
// the binary interface. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_variant.h"

class DPDFDictionary;
class DPDFDocument;
class DPDFStream;
class DSIO;
class PDFWriter;

// Marks of the copy and walk passes. While a writer runs, `mark` holds the
// object's new number instead.
enum ClonFlags : int32_t {
  clNone = 0,
  clCandidate = -100,  // may be copied
  clCopy = -99,        // to be copied
  clDeletion = -98,    // counted as deleted by the deletion walkers
  clLoaded = 123,      // loaded by a walk
};

// Base of what a host hangs on an object. The object destroys it when it is
// emptied or destroyed; the library never creates one.
class OSTREL_API DPDFObjectAttachment {
 public:
  OSTREL_ALLOC_OPERATORS
  DPDFObjectAttachment() = default;
  virtual ~DPDFObjectAttachment();
};

class OSTREL_API DPDFObject {
 public:
  OSTREL_ALLOC_OPERATORS

  enum : int32_t {
    lsNotLoaded = 0,  // only the location is known
    lsLoaded = 4,     // value present: parsed, or created in memory
  };

  int32_t loadState;
  DPDFDocument* doc;                 // null for a free table slot (whose number is its index)
  DPDFVariant value;                 // vtEmpty while not loaded
  DPDFStream* stream;                // owned; null without stream data
  DPDFObjectAttachment* attachment;  // owned; the host's
  uint32_t number;                   // 0 for an object made in memory, until written
  uint16_t generation;
  uint16_t inObjStream;  // 1: stored in an object stream
  // inObjStream 0: file offset of the header; 1: low 32 bits the object
  // stream's number, high 32 bits the index in it.
  int64_t location;
  int32_t mark;      // a ClonFlags value, or a writer's new number
  DPDFObject* copy;  // the copy Clone made in the target; not owned

  DPDFObject();
  // Member-wise copies would share the value and the stream: use Clone.
  DPDFObject(const DPDFObject&) = delete;
  DPDFObject& operator=(const DPDFObject&) = delete;

  virtual ~DPDFObject();
  // The copy of this object in target, made once per selection: null unless
  // marked clCopy; objects it refers to that are marked clCopy are copied
  // too (shared and cyclic references kept), others are left out (null in
  // arrays, key dropped in dictionaries). New objects are appended to
  // target's table without numbers. Failure: null.
  virtual DPDFObject* Clone(DPDFDocument* target);
  // Writes the object through the writer's per-object protocol.
  virtual DResult Write(PDFWriter& writer);

  // The value's dictionary, or null.
  DPDFDictionary* GetDict() const { return value.GetDict(); }

  // Loads the object through the document's reader if it is not loaded.
  // A free table slot (a number but no document) loads as null.
  // kBadArgument for an odd loadState, number 0, or a document without a
  // reader.
  DResult PreParse();
  // A loaded object drops its stream, attachment, copy link and value and
  // becomes not loaded; others are left alone.
  void Empty();
  // As Empty, and any object becomes not loaded, so the next parsing access
  // reads it again from the file. Returns 0.
  DResult Revert();

  void SetMark(ClonFlags m) { mark = m; }
  // Marks this object, and with depth > 0 the objects reachable from its
  // value through at most depth references. Objects already carrying m are
  // not followed; nothing is parsed.
  void SetMarkRecursive(ClonFlags m, uint32_t depth);

  // A copy of v for target: references go through Clone as above. Null v or
  // failure: null. The caller owns the result.
  static DPDFVariant* CloneVariant(DPDFVariant* v, DPDFDocument* target);
  // Clone and CloneVariant with the copied stream data appended to spool,
  // which the copies then read it from (DPDFStream::MakeCopyTo with a
  // spool): for copies of many streams that should not each hold a block.
  // spool must outlive the copies. A null spool: Clone and CloneVariant.
  DPDFObject* CloneSpooled(DPDFDocument* target, DSIO* spool);
  static DPDFVariant* CloneVariantSpooled(DPDFVariant* v, DPDFDocument* target, DSIO* spool);
};

// A table slot that holds no object of the file: free (a number but no
// document, loaded as null or not yet), or never given one. A reference to
// it reads as null, and so it is written. An object made in memory and
// loaded is an object.
inline bool IsNoObject(const DPDFObject* o) {
  if (!o) return true;
  if (!o->doc && o->number != 0) {
    return o->loadState != DPDFObject::lsLoaded || o->value.type == vtNull;
  }
  return o->loadState != DPDFObject::lsLoaded && (!o->doc || o->number == 0);
}
