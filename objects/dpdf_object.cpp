#include "objects/dpdf_object.h"

#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/object_limits.h"
#include "reader/doc_parser.h"
#include "streams/dpdf_stream.h"
#include "writer/pdf_writer.h"

// ---- Stream data ----------------------------------------------------------
// The only places where an object touches its DPDFStream: destroying it,
// copying it for Clone, and pointing the copy at its cloned dictionary.

namespace {

void DestroyStream(DPDFObject* o) {
  delete o->stream;
  o->stream = nullptr;
}

// Gives `to` a stream with a copy of `from`'s current data (spooled when
// spool is not null).
DResult CopyStream(DPDFObject* from, DPDFObject* to, DSIO* spool) {
  return from->stream->MakeCopyTo(to, spool);
}

// The copied stream's dictionary is the copy's own value.
void LinkClonedStreamDict(DPDFObject* copy) {
  if (copy->stream) copy->stream->dict = copy->value.GetDict();
}

}  // namespace
// ---------------------------------------------------------------------------

DPDFObjectAttachment::~DPDFObjectAttachment() = default;

DPDFObject::DPDFObject()
    : loadState(lsNotLoaded),
      doc(nullptr),
      stream(nullptr),
      attachment(nullptr),
      number(0),
      generation(0),
      inObjStream(0),
      location(0),
      mark(clNone),
      copy(nullptr) {}

DPDFObject::~DPDFObject() {
  // Only a loaded object should hold these, but never leak them.
  if (stream) DestroyStream(this);
  delete attachment;
  attachment = nullptr;
  value.Empty();
}

DResult DPDFObject::PreParse() {
  if (loadState == lsLoaded) return 0;
  if (loadState == lsNotLoaded && number != 0 && !doc) {
    // A table slot that the cross-reference data leaves free: a reference
    // to it is a reference to no object, which is null.
    value.SetNull();
    loadState = lsLoaded;
    return 0;
  }
  if (loadState != lsNotLoaded || number == 0 || !doc || !doc->parser) {
    return ostrel_code::kBadArgument;
  }
  return doc->parser->ParseObject(this);
}

DPDFObject* DPDFVariant::GetObjectA(int parse, DResult& result) {
  result = 0;
  if (type != vtReference) return nullptr;
  if (parse && objectValue) result = objectValue->PreParse();
  return objectValue;
}

void DPDFObject::Empty() {
  if (loadState != lsLoaded) return;
  if (stream) DestroyStream(this);
  delete attachment;
  attachment = nullptr;
  copy = nullptr;
  value.Empty();
  loadState = lsNotLoaded;
}

DResult DPDFObject::Revert() {
  if (loadState == lsLoaded) {
    Empty();
  } else {
    loadState = lsNotLoaded;
  }
  return 0;
}

// The per-object protocol is the writer's own code.
DResult DPDFObject::Write(PDFWriter& writer) { return WriteIndirectObject(*this, writer); }

void DPDFObject::SetMarkRecursive(ClonFlags m, uint32_t depth) {
  if (mark == m) return;
  mark = m;
  if (depth == 0) return;

  // Depth-first in value order, as a recursive walk would go (which object
  // a shared target is first reached through decides how far it is
  // followed), but on an explicit stack: reference chains can be long.
  struct Item {
    const DPDFVariant* v;
    uint32_t budget;
  };
  DVector<Item> stack(-2);
  if (stack.Append(Item{&value, depth - 1}) < 0) return;
  while (stack.count) {
    Item it = stack[stack.count - 1];
    stack.RemoveAt(stack.count - 1);
    const DPDFVariant* v = it.v;
    if (v->type == vtArray && v->arrayValue) {
      const DPDFArray* a = v->arrayValue;
      if (stack.Reserve((uint64_t)stack.count + a->GetCount()) < 0) return;
      for (uint32_t i = a->GetCount(); i-- > 0;) stack.Append(Item{a->Get(i), it.budget});
    } else if (v->type == vtDictionary && v->dictValue) {
      const DPDFDictionary* d = v->dictValue;
      if (stack.Reserve((uint64_t)stack.count + d->GetCount()) < 0) return;
      for (uint32_t i = d->GetCount(); i-- > 0;)
        stack.Append(Item{d->entries[i]->value, it.budget});
    } else if (v->type == vtReference && v->objectValue) {
      DPDFObject* t = v->objectValue;
      if (t->mark == m) continue;
      t->mark = m;
      if (it.budget == 0) continue;
      if (stack.Append(Item{&t->value, it.budget - 1}) < 0) return;
    }
  }
}

namespace {

// One Clone or CloneVariant call. Objects reached through references get
// their copy at once (so cycles and shared targets find it) but their value
// is cloned later from a work list: a long reference chain must not become
// deep recursion.
class CloneSession {
 public:
  CloneSession(DPDFDocument* target, DSIO* spool) : target_(target), spool_(spool), pending_(-2) {}

  // Steps 1 to 5 of a copy; the value follows in Drain.
  DPDFObject* CopyOf(DPDFObject* o) {
    if (!o || !target_ || o->mark != clCopy) return nullptr;
    if (o->copy) return o->copy;
    if (o->PreParse() < 0) return nullptr;
    if (pending_.Reserve((uint64_t)pending_.count + 1) < 0) return nullptr;
    DPDFObject* c = new (std::nothrow) DPDFObject();
    if (!c) return nullptr;
    c->doc = target_;
    o->copy = c;
    o->mark = clCopy;
    if (o->stream && CopyStream(o, c, spool_) < 0) {
      delete c;
      o->copy = nullptr;
      o->mark = clCandidate;
      return nullptr;
    }
    c->loadState = DPDFObject::lsLoaded;
    if (target_->AddObject(c) < 0) {
      delete c;
      o->copy = nullptr;
      o->mark = clCandidate;
      return nullptr;
    }
    pending_.Append(o);  // room reserved above
    return c;
  }

  DPDFVariant* CloneValue(const DPDFVariant* v, uint32_t depth) {
    if (!v || depth > ostrel_limit::kMaxNestingDepth) return nullptr;
    switch (v->type) {
      case vtArray:
        return CloneArray(v->arrayValue, depth);
      case vtDictionary:
        return CloneDict(v->dictValue, depth);
      case vtReference: {
        DResult r;
        DPDFObject* o = const_cast<DPDFVariant*>(v)->GetObjectA(1, r);
        DPDFObject* c = CopyOf(o);
        if (!c) return nullptr;
        DPDFVariant* out = new (std::nothrow) DPDFVariant();
        if (out) out->SetValue(c);
        return out;
      }
      default: {
        DPDFVariant* out = new (std::nothrow) DPDFVariant();
        if (out && CopyVariantChecked(out, v) < 0) {
          delete out;
          out = nullptr;
        }
        return out;
      }
    }
  }

  void Drain() {
    while (pending_.count) {
      DPDFObject* o = pending_[pending_.count - 1];
      pending_.RemoveAt(pending_.count - 1);
      DPDFObject* c = o->copy;
      if (DPDFVariant* nv = CloneValue(&o->value, 0)) {
        c->value.SwapWith(nv);
        delete nv;
      }
      LinkClonedStreamDict(c);
    }
  }

 private:
  DPDFVariant* CloneArray(const DPDFArray* a, uint32_t depth) {
    DPDFVariant* out = new (std::nothrow) DPDFVariant();
    DPDFArray* na = new (std::nothrow) DPDFArray(nullptr);
    if (!out || !na) {
      delete out;
      delete na;
      return nullptr;
    }
    out->ncSetValue(na);
    uint32_t n = a ? a->GetCount() : 0;
    if (na->items.Reserve(n) < 0) {
      delete out;
      return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
      DPDFVariant* e = CloneValue(a->Get(i), depth + 1);
      if (!e) {
        // What cannot be copied stays in place as null.
        e = new (std::nothrow) DPDFVariant();
        if (!e) continue;
        e->SetNull();
      }
      na->ncInsertAt(-1, e);  // room reserved above
    }
    return out;
  }

  DPDFVariant* CloneDict(const DPDFDictionary* d, uint32_t depth) {
    DPDFVariant* out = new (std::nothrow) DPDFVariant();
    DPDFDictionary* nd = new (std::nothrow) DPDFDictionary(nullptr);
    if (!out || !nd) {
      delete out;
      delete nd;
      return nullptr;
    }
    out->ncSetValue(nd);
    uint32_t n = d ? d->GetCount() : 0;
    if (nd->entries.Reserve(n) < 0) {
      delete out;
      return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const DPDFDictionaryEntry* e = d->entries[i];
      DPDFVariant* nv = CloneValue(e->value, depth + 1);
      if (!nv) continue;  // what cannot be copied is left out
      if (nd->ncSet(e->key, e->keyLength, nv) < 0) delete nv;
    }
    return out;
  }

  DPDFDocument* target_;
  DSIO* spool_;
  DVector<DPDFObject*> pending_;
};

}  // namespace

DPDFObject* DPDFObject::Clone(DPDFDocument* target) { return CloneSpooled(target, nullptr); }

DPDFObject* DPDFObject::CloneSpooled(DPDFDocument* target, DSIO* spool) {
  CloneSession session(target, spool);
  DPDFObject* c = session.CopyOf(this);
  session.Drain();
  return c;
}

DPDFVariant* DPDFObject::CloneVariant(DPDFVariant* v, DPDFDocument* target) {
  return CloneVariantSpooled(v, target, nullptr);
}

DPDFVariant* DPDFObject::CloneVariantSpooled(DPDFVariant* v, DPDFDocument* target, DSIO* spool) {
  if (!v) return nullptr;
  CloneSession session(target, spool);
  DPDFVariant* out = session.CloneValue(v, 0);
  session.Drain();
  return out;
}
