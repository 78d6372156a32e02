#include "helpers/dhlp_page_assembly.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "helpers/dobj_helper_acro_form.h"
#include "helpers/dobj_helper_page.h"
#include "helpers/helpers_limits.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/object_limits.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_temp_file.h"
#include "streams/dpdf_stream.h"

using namespace ostrel_code;

namespace {

// Page attributes a page may take from its ancestors.
constexpr const char* kInherited[] = {"Resources", "MediaBox", "CropBox", "Rotate"};
// Catalog entries of the document as a whole that carry over as they are.
constexpr const char* kCatalogEntries[] = {"Metadata", "PageMode", "PageLayout",
                                           "ViewerPreferences", "Lang"};

DPDFDictionary* ResolveDict(DPDFVariant* v) {
  if (!v) return nullptr;
  DResult r = 0;
  DPDFVariant* d = GetOneOfVariants(v, r, kMaskDictionary);
  return d ? d->GetDict() : nullptr;
}

DResult PutName(DPDFDictionary* d, const char* key, const char* name) {
  DPDFString s((const uint8_t*)name, (uint32_t)std::strlen(name));
  DPDFVariant v;
  v.SetName(&s);
  if (!v.stringValue || v.stringValue->length != s.length) return kOutOfMemory;
  return d->Set(key, &v);
}

DResult PutRef(DPDFDictionary* d, const char* key, DPDFObject* o) {
  DPDFVariant v;
  v.SetValue(o);
  return d->Set(key, &v);
}

DResult PutInt(DPDFDictionary* d, const char* key, int64_t n) {
  DPDFVariant v;
  v.SetValue(n);
  return d->Set(key, &v);
}

// d[key] := a copy of v made for target (what it refers to is cloned, its
// stream data spooled).
DResult PutClone(DPDFDictionary* d, const char* key, DPDFVariant* v, DPDFDocument* target,
                 DSIO* spool) {
  DPDFVariant* c = DPDFObject::CloneVariantSpooled(v, target, spool);
  if (!c) return kOutOfMemory;
  DResult r = d->ncSet(key, c);
  if (r < 0) delete c;
  return r;
}

// A new object holding an empty dictionary.
DResult NewDictObject(DPDFDocument& doc, DPDFObject*& out) {
  if (DResult r = doc.CreateNewObject(out); r < 0) return r;
  DPDFDictionary empty;
  out->value.SetValue(&empty);
  return out->value.dictValue ? 0 : kOutOfMemory;
}

// Clone reports a value it could not copy only by leaving it out (a key
// dropped, an array element made null), which is what an allocation
// failure inside it looks like too. This walk compares the copies with
// their sources: a value may be missing only where the source refers to an
// object that cannot be read. Objects are entered once per Check (marked
// clLoaded while it runs, clCopy again before it returns: cloning refuses
// an object marked otherwise, and may go on between two checks).
class CopyCheck {
 public:
  explicit CopyCheck(const DPDFObject* dropped) : dropped_(dropped) {}
  CopyCheck(const CopyCheck&) = delete;
  CopyCheck& operator=(const CopyCheck&) = delete;
  // kOutOfMemory when the copy lost something.
  DResult Check(DPDFVariant* source, DPDFVariant* copy) {
    DResult r = Walk(source, copy);
    for (DPDFObject* o : entered_) o->mark = clCopy;
    entered_.Clear();
    return r;
  }

 private:
  DResult Walk(DPDFVariant* source, DPDFVariant* copy) {
    DVector<Pair> work(-2);
    if (DResult r = Push(work, source, copy); r < 0) return r;
    while (work.count) {
      Pair p = work[work.count - 1];
      work.RemoveAt(work.count - 1);
      if (DResult r = Compare(work, p.s, p.c); r < 0) return r;
    }
    return 0;
  }
  struct Pair {
    DPDFVariant* s;
    DPDFVariant* c;
  };
  // A reference Clone could not follow because its object cannot be read.
  static bool Unreadable(DPDFVariant* s) {
    return s->type == vtReference && !s->objectValue->copy && s->objectValue->PreParse() < 0;
  }
  DResult Push(DVector<Pair>& work, DPDFVariant* s, DPDFVariant* c) {
    if (!s) return 0;
    if (!c || c->type == vtNull) return s->type == vtNull || Unreadable(s) ? 0 : kOutOfMemory;
    return work.Append(Pair{s, c});
  }
  DResult Compare(DVector<Pair>& work, DPDFVariant* s, DPDFVariant* c) {
    switch (s->type) {
      case vtReference: {
        DPDFObject* o = s->objectValue;
        if (o->copy == dropped_ || o->mark == clLoaded) return 0;
        if (c->type != vtReference || c->objectValue != o->copy) return kOutOfMemory;
        if (o->stream && !o->copy->stream) return kOutOfMemory;
        o->mark = clLoaded;
        if (DResult r = entered_.Append(o); r < 0) {
          o->mark = clCopy;
          return r;
        }
        return Push(work, &o->value, &o->copy->value);
      }
      case vtDictionary: {
        DPDFDictionary* sd = s->dictValue;
        DPDFDictionary* cd = c->GetDict();
        if (!sd) return 0;
        if (!cd) return kOutOfMemory;
        for (uint32_t i = 0; i < sd->GetCount(); ++i) {
          const DPDFDictionaryEntry* e = sd->entries[i];
          if (DResult r = Push(work, e->value, cd->Get(e->key, e->keyLength)); r < 0) return r;
        }
        return 0;
      }
      case vtArray: {
        DPDFArray* sa = s->arrayValue;
        DPDFArray* ca = c->GetArray();
        if (!sa) return 0;
        if (!ca || ca->GetCount() != sa->GetCount()) return kOutOfMemory;
        for (uint32_t i = 0; i < sa->GetCount(); ++i)
          if (DResult r = Push(work, sa->Get(i), ca->Get(i)); r < 0) return r;
        return 0;
      }
      case vtName:
      case vtString:
        return c->type == s->type &&
                       (!s->stringValue ||
                        (c->stringValue && c->stringValue->length == s->stringValue->length))
                   ? 0
                   : kOutOfMemory;
      default:
        return c->type == s->type ? 0 : kOutOfMemory;
    }
  }
  const DPDFObject* dropped_;
  DVector<DPDFObject*> entered_{-2};
};

using NamedDests = DAssArray<DPDFVariant*>;

// The explicit destination (an array) a named destination's value stands
// for, when it leads to a page that came along; else null.
DPDFVariant* KeptExplicit(DPDFVariant* named, const DPDFObject* dropped) {
  DResult r = 0;
  DPDFVariant* explicitDest = GetOneOfVariants(named, r, kMaskArray | kMaskDictionary);
  if (explicitDest && explicitDest->type == vtDictionary) {
    DPDFVariant* inner = explicitDest->dictValue->Get("D");
    explicitDest = inner ? GetOneOfVariants(inner, r, kMaskArray) : nullptr;
  }
  DPDFVariant* page =
      explicitDest && explicitDest->type == vtArray ? explicitDest->arrayValue->Get(0) : nullptr;
  if (!page || page->type != vtReference || !page->objectValue->copy ||
      page->objectValue->copy == dropped)
    return nullptr;
  return explicitDest;
}

// The source's value for a destination's name, or null.
DPDFVariant* NamedValue(DPDFVariant* name, NamedDests& source) {
  DPDFVariant* named = nullptr;
  if (name->stringValue) source.Get(name->stringValue->data, name->stringValue->length, &named);
  return named;
}

// True when a destination cannot be followed in the new document. A named
// destination is looked up in the source and, when it leads to a page that
// came along, written out as an explicit destination in its place.
bool LeadsNowhere(DPDFVariant* dest, NamedDests& source, DPDFDocument& target,
                  const DPDFObject* dropped) {
  if (!dest) return false;
  DResult r = 0;
  DPDFVariant* d = GetOneOfVariants(dest, r, kMaskArray | kMaskName | kMaskString);
  if (!d) return false;
  if (d->type != vtArray) {
    if (d != dest) return true;  // an indirect name: left alone, not followed
    DPDFVariant* named = NamedValue(d, source);
    DPDFVariant* explicitDest = named ? KeptExplicit(named, dropped) : nullptr;
    if (!explicitDest) return true;
    DPDFVariant* copy = DPDFObject::CloneVariant(explicitDest, &target);
    if (!copy) return true;
    dest->SwapWith(copy);
    delete copy;
    return false;
  }
  DPDFVariant* page = d->arrayValue->Get(0);
  if (!page || page->type == vtNull) return true;
  return page->type == vtReference && page->objectValue == dropped;
}

// [dropped /Fit]: a destination that leads nowhere, as a link to a page
// left behind does.
DResult PutNowhereDest(DPDFVariant& v, DPDFObject* dropped) {
  DPDFArray empty;
  v.SetValue(&empty);
  DPDFVariant page, fit;
  page.SetValue(dropped);
  DPDFString name((const uint8_t*)"Fit", 3);
  fit.SetName(&name);
  if (!v.arrayValue || !fit.stringValue) return kOutOfMemory;
  if (DResult r = v.arrayValue->InsertAt(-1, &page); r < 0) return r;
  return v.arrayValue->InsertAt(-1, &fit);
}

// A destination given by name in a source whose names are not carried
// (they could clash with the names of the first source) becomes the
// explicit destination the name stands for, or one leading nowhere when
// the name leads to a page left behind or to nothing at all. The explicit
// destinations are objects, one for each made (`made`, by the address of
// the source's value; null for nowhere): many links may use one name.
DResult MakeExplicit(DPDFVariant* dest, NamedDests& source, DPDFDocument& target, DSIO* spool,
                     DPDFObject* dropped, DAssArray<DPDFObject*>& made) {
  if (!dest) return 0;
  DResult r = 0;
  DPDFVariant* d = GetOneOfVariants(dest, r, kMaskArray | kMaskName | kMaskString);
  if (!d || d->type == vtArray) return 0;
  DPDFVariant* named = NamedValue(d, source);
  DPDFVariant* explicitDest = named ? KeptExplicit(named, dropped) : nullptr;
  DPDFObject* o = nullptr;
  if (!made.Get(&explicitDest, sizeof explicitDest, &o)) {
    if ((r = target.CreateNewObject(o)) < 0) return r;
    if (!explicitDest) {
      r = PutNowhereDest(o->value, dropped);
    } else if (DPDFVariant* copy = DPDFObject::CloneVariantSpooled(explicitDest, &target, spool)) {
      o->value.SwapWith(copy);
      delete copy;
    } else {
      r = kOutOfMemory;
    }
    if (r >= 0) r = made.Set(&explicitDest, sizeof explicitDest, o);
    if (r < 0) return r;
  }
  DPDFVariant ref;
  ref.SetValue(o);
  dest->SwapWith(&ref);
  return 0;
}

bool IsName(DPDFVariant* v, const char* name) {
  return v && v->GetName() && v->GetName()->IsEqual(name, -1);
}

// The annotations of a page as an array, or null.
DPDFArray* AnnotsOf(DPDFObject* page) {
  DPDFDictionary* d = page ? page->GetDict() : nullptr;
  DPDFVariant* annots = d ? d->Get("Annots") : nullptr;
  DResult r = 0;
  DPDFVariant* a = annots ? GetOneOfVariants(annots, r, kMaskArray) : nullptr;
  return a ? a->arrayValue : nullptr;
}

bool ItemLeadsNowhere(DPDFDictionary* item, NamedDests& source, DPDFDocument& target,
                      const DPDFObject* dropped) {
  if (LeadsNowhere(item->Get("Dest"), source, target, dropped)) return true;
  DPDFDictionary* a = ResolveDict(item->Get("A"));
  if (a && IsName(a->Get("S"), "GoTo")) return LeadsNowhere(a->Get("D"), source, target, dropped);
  return false;
}

// Keeps the items of an outline level (and below) that lead somewhere,
// relinking First, Last, Prev, Next and Count. Returns the number of items
// shown when the level is open.
int64_t PruneOutline(DPDFObject* parent, NamedDests& source, DPDFDocument& target,
                     const DPDFObject* dropped, uint32_t depth, uint32_t& budget) {
  DPDFDictionary* pd = parent->GetDict();
  if (!pd) return 0;
  DVector<DPDFObject*> kept(-2);
  DResult r = 0;
  DPDFVariant* first = pd->Get("First");
  DPDFObject* item = first ? first->GetObjectA(1, r) : nullptr;
  int64_t shown = 0;
  while (item && budget > 0) {
    --budget;
    DPDFDictionary* d = item->GetDict();
    if (!d) break;
    DPDFVariant* next = d->Get("Next");
    DPDFObject* following = next ? next->GetObjectA(1, r) : nullptr;
    if (!ItemLeadsNowhere(d, source, target, dropped) && depth < ostrel_limit::kMaxOutlineDepth &&
        kept.Append(item) >= 0) {
      DPDFVariant* count = d->Get("Count");
      bool closed = count && count->type == vtInteger && count->intValue < 0;
      int64_t below = PruneOutline(item, source, target, dropped, depth + 1, budget);
      if (d->Get("First")) PutInt(d, "Count", closed ? -below : below);
      shown += 1 + (closed ? 0 : below);
    }
    item = following;
  }
  for (uint32_t i = 0; i < kept.count; ++i) {
    DPDFDictionary* d = kept[i]->GetDict();
    d->ClearValue("Prev");
    d->ClearValue("Next");
    if (i > 0) PutRef(d, "Prev", kept[i - 1]);
    if (i + 1 < kept.count) PutRef(d, "Next", kept[i + 1]);
    PutRef(d, "Parent", parent);
  }
  if (kept.count == 0) {
    pd->ClearValue("First");
    pd->ClearValue("Last");
    pd->ClearValue("Count");
    return 0;
  }
  PutRef(pd, "First", kept[0]);
  PutRef(pd, "Last", kept[kept.count - 1]);
  return shown;
}

// The data of a copied stream moves from its temporary file into memory
// when small enough (see kAssemblyMemoryStream). A failure leaves it where
// it was.
void KeepInMemory(DPDFDocument& doc, DPDFObject* o) {
  DPDFStream* st = o->stream;
  if (!st || st->storage.kind != DPDFDocument::skTempFile || !st->storage.io) return;
  DPDFDocument::pdfStorage& old = st->storage;
  if (old.length > ostrel_limit::kAssemblyMemoryStream) return;
  DPDFDocument::pdfStorage block;
  if (doc.AllocStorage(block, old.length, nullptr, DPDFDocument::asPreferMemory) < 0) return;
  int64_t s = block.io->Seek(dsioFromStart, block.offset);
  if (s >= 0) s = block.io->CopyFrom(old.io, dsioFromStart, old.offset, old.length);
  if (s < 0 || block.io->position - block.offset != old.length) {
    doc.FreeStorage(block);
    return;
  }
  block.length = old.length;
  doc.FreeStorage(old);
  st->storage = block;
}

}  // namespace

DHlpPageAssembly::DHlpPageAssembly() = default;

DHlpPageAssembly::~DHlpPageAssembly() {
  for (uint32_t i = 0; i < doc.objects.count; ++i) {
    delete doc.objects[i];
    doc.objects[i] = nullptr;
  }
  delete spool_;  // after the streams reading from it
}

DResult DHlpPageAssembly::Init() {
  if (pagesNode_) return 0;
  DPDFObject* catalog = nullptr;
  DPDFObject* pages = nullptr;
  if (DResult r = NewDictObject(doc, catalog); r < 0) return r;
  if (DResult r = NewDictObject(doc, pages); r < 0) return r;
  DPDFObject* dropped = nullptr;
  if (DResult r = doc.CreateNewObject(dropped); r < 0) return r;
  dropped->value.SetNull();
  DPDFDictionary* cd = catalog->GetDict();
  DPDFDictionary* pd = pages->GetDict();
  DPDFArray none;
  DPDFVariant kids;
  kids.SetValue(&none);
  DResult r = kids.arrayValue ? 0 : kOutOfMemory;
  if (r >= 0) r = PutName(cd, "Type", "Catalog");
  if (r >= 0) r = PutRef(cd, "Pages", pages);
  if (r >= 0) r = PutName(pd, "Type", "Pages");
  if (r >= 0) r = pd->Set("Kids", &kids);
  if (r >= 0) r = PutInt(pd, "Count", 0);
  if (r < 0) return r;
  if (!doc.trailer) {
    doc.trailer = new (std::nothrow) DPDFDictionary();
    if (!doc.trailer) return kOutOfMemory;
  }
  if ((r = PutRef(doc.trailer, "Root", catalog)) < 0) return r;
  doc.root = catalog;
  pagesNode_ = pages;
  dropped_ = dropped;
  // Without a spool (no temporary file) copies hold their data in blocks.
  auto* spool = new (std::nothrow) DTempFile();
  if (spool && spool->Create(nullptr, nullptr) >= 0) {
    spool->SetAvaibleSize(ostrel_limit::kAssemblySpoolWindow);
    spool_ = spool;
  } else {
    delete spool;
  }
  return 0;
}

DResult DHlpPageAssembly::AppendPages(DPDFDocument& source, const uint32_t* pages, uint32_t count,
                                      uint32_t flags) {
  if (count && !pages) return kBadArgument;
  if (DResult r = Init(); r < 0) return r;
  DVector<DPDFObject*> all(-2);
  if (DResult r = source.GetPagesArray(all); r < 0) return r;
  for (uint32_t i = 0; i < count; ++i)
    if (pages[i] >= all.count) return kBadArgument;
  // A page chosen twice is copied twice: the list is cut into runs of
  // distinct pages, one clone selection each.
  DVector<uint32_t> lastRun(-2);
  if (DResult r = lastRun.Reserve(all.count); r < 0) return r;
  for (uint32_t i = 0; i < all.count; ++i) lastRun.Append(UINT32_MAX);
  uint32_t runStart = 0, run = 0;
  for (uint32_t i = 0; i <= count; ++i) {
    if (i < count && lastRun[pages[i]] != run) {
      lastRun[pages[i]] = run;
      continue;
    }
    if (DResult r =
            AppendDistinct(source, all, pages + runStart, i - runStart, runStart == 0 ? flags : 0);
        r < 0)
      return r;
    if (i == count) break;
    runStart = i;
    lastRun[pages[i]] = ++run;
  }
  return 0;
}

DResult DHlpPageAssembly::AppendDistinct(DPDFDocument& source, const DVector<DPDFObject*>& all,
                                         const uint32_t* pages, uint32_t count, uint32_t flags) {
  if (count == 0 && !(flags & apDocumentEntries)) return 0;
  const uint32_t firstNew = doc.objects.count;
  // Everything may be copied except the old page tree, the catalog and the
  // pages left behind: references to those become the dropped object.
  for (DPDFObject* o : source.objects) {
    if (!o) continue;
    o->mark = clCopy;
    o->copy = nullptr;
  }
  auto leave = [&](DPDFObject* o) {
    o->mark = clCopy;
    o->copy = dropped_;
  };
  for (DPDFObject* page : all) leave(page);
  for (uint32_t i = 0; i < count; ++i) all[pages[i]]->copy = nullptr;
  for (DPDFObject* page : all) {
    DPDFObject* node = page;
    for (uint32_t up = 0; up < ostrel_limit::kMaxPageTreeDepth; ++up) {
      DPDFDictionary* d = node->GetDict();
      DPDFVariant* parent = d ? d->Get("Parent") : nullptr;
      DResult r = 0;
      node = parent ? parent->GetObjectA(1, r) : nullptr;
      if (!node || (node->mark == clCopy && node->copy == dropped_)) break;
      leave(node);
    }
  }
  if (source.root) leave(source.root);

  struct Inherited {
    uint32_t page;
    uint32_t key;
    DPDFVariant* value;
  };
  DVector<Inherited> inherited(-2);
  DAssArray<DPDFObject*> shared;  // by the address of the inherited value
  DVector<DPDFObject*> copies(-2);
  DResult r = 0;
  for (uint32_t i = 0; i < count && r >= 0; ++i) {
    DObjHelper_Page page(all[pages[i]]);
    DPDFDictionary* own = all[pages[i]]->GetDict();
    for (uint32_t k = 0; k < sizeof kInherited / sizeof *kInherited && r >= 0; ++k) {
      if (own && own->Get(kInherited[k])) continue;
      if (DPDFVariant* v = page._GetByInheritance(kInherited[k]))
        r = inherited.Append(Inherited{i, k, v});
    }
  }
  DPDFDictionary* tree = pagesNode_->GetDict();
  DPDFArray* kids = tree->Get("Kids")->GetArray();
  uint32_t homed = firstNew;  // objects before it had their data moved already
  auto keepInMemory = [&] {
    for (; homed < doc.objects.count; ++homed)
      if (doc.objects[homed]) KeepInMemory(doc, doc.objects[homed]);
  };
  for (uint32_t i = 0; i < count && r >= 0; ++i, keepInMemory()) {
    DPDFObject* copy = all[pages[i]]->CloneSpooled(&doc, spool_);
    DPDFDictionary* cd = copy ? copy->GetDict() : nullptr;
    if (!cd) {
      r = kOutOfMemory;
      break;
    }
    CopyCheck check(dropped_);
    r = check.Check(&all[pages[i]]->value, &copy->value);
    for (const Inherited& in : inherited) {
      if (r < 0) break;
      if (in.page != i) continue;
      if (in.value->type != vtDictionary && in.value->type != vtArray) {
        if ((r = PutClone(cd, kInherited[in.key], in.value, &doc, spool_)) >= 0)
          r = check.Check(in.value, cd->Get(kInherited[in.key]));
        continue;
      }
      // A direct value several pages inherit is copied once, into an
      // object they all refer to, not once on every page.
      DPDFObject* held = nullptr;
      if (!shared.Get(&in.value, sizeof in.value, &held)) {
        if ((r = doc.CreateNewObject(held)) < 0) break;
        DPDFVariant* c = DPDFObject::CloneVariantSpooled(in.value, &doc, spool_);
        if (!c) {
          r = kOutOfMemory;
          break;
        }
        held->value.SwapWith(c);
        delete c;
        if ((r = check.Check(in.value, &held->value)) < 0) break;
        if ((r = shared.Set(&in.value, sizeof in.value, held)) < 0) break;
      }
      r = PutRef(cd, kInherited[in.key], held);
    }
    if (r >= 0) r = PutRef(cd, "Parent", pagesNode_);
    DPDFVariant ref;
    ref.SetValue(copy);
    if (r >= 0) r = kids->InsertAt(-1, &ref);
    if (r >= 0) r = copies.Append(copy);
    if (r >= 0) ++pageCount_;
  }
  if (r >= 0) r = PutInt(tree, "Count", pageCount_);
  // Named destinations are looked up once: a name tree walk per use would
  // cost the tree's size each time.
  static const DPDFString kDests((const uint8_t*)"Dests", 5);
  NamedDests dests;
  if (r >= 0 && source.ResolveAllNames(&kDests, dests) == kOutOfMemory) r = kOutOfMemory;
  if (r >= 0 && !(flags & apDocumentEntries)) r = ExplicitLinks(dests, copies);
  if (r >= 0) r = CopyForm(source, all, pages, count);
  if (r >= 0 && (flags & apDocumentEntries)) r = CopyDocumentEntries(source, dests);

  for (DPDFObject* o : source.objects) {
    if (!o) continue;
    o->mark = clNone;
    o->copy = nullptr;
  }
  keepInMemory();
  return r;
}

DResult DHlpPageAssembly::ExplicitLinks(DAssArray<DPDFVariant*>& dests,
                                        const DVector<DPDFObject*>& copies) {
  DAssArray<DPDFObject*> made;
  for (DPDFObject* page : copies) {
    DPDFArray* annots = AnnotsOf(page);
    for (uint32_t i = 0; annots && i < annots->GetCount(); ++i) {
      DPDFDictionary* link = ResolveDict(annots->Get(i));
      if (!link || !IsName(link->Get("Subtype"), "Link")) continue;
      if (DResult r = MakeExplicit(link->Get("Dest"), dests, doc, spool_, dropped_, made); r < 0)
        return r;
      DPDFDictionary* a = ResolveDict(link->Get("A"));
      if (a && IsName(a->Get("S"), "GoTo"))
        if (DResult r = MakeExplicit(a->Get("D"), dests, doc, spool_, dropped_, made); r < 0)
          return r;
    }
  }
  return 0;
}

DResult DHlpPageAssembly::PointWidgetsAtDropped(const DVector<DPDFObject*>& all,
                                                const uint32_t* pages, uint32_t count) {
  DAssArray<uint8_t> onKept;  // by object address
  for (uint32_t i = 0; i < count; ++i) {
    DPDFArray* annots = AnnotsOf(all[pages[i]]);
    for (uint32_t k = 0; annots && k < annots->GetCount(); ++k) {
      DPDFVariant* e = annots->Get(k);
      if (e->type != vtReference) continue;
      if (DResult r = onKept.Set(&e->objectValue, sizeof e->objectValue, 1); r < 0) return r;
    }
  }
  for (DPDFObject* page : all) {
    if (page->copy != dropped_) continue;  // a page that came along
    DPDFArray* annots = AnnotsOf(page);
    for (uint32_t k = 0; annots && k < annots->GetCount(); ++k) {
      DPDFVariant* e = annots->Get(k);
      DResult r = 0;
      DPDFObject* w = e->GetObjectA(1, r);
      if (!w || onKept.Lookup(&w, sizeof w)) continue;
      DPDFDictionary* wd = w->GetDict();
      if (!wd || wd->Get("P") || !IsName(wd->Get("Subtype"), "Widget")) continue;
      if (!w->copy || w->copy == dropped_ || !w->copy->GetDict()) continue;
      if ((r = PutRef(w->copy->GetDict(), "P", dropped_)) < 0) return r;
    }
  }
  return 0;
}

DResult DHlpPageAssembly::CopyForm(DPDFDocument& source, const DVector<DPDFObject*>& all,
                                   const uint32_t* pages, uint32_t count) {
  DPDFDictionary* catalog = source.root ? source.root->GetDict() : nullptr;
  DPDFVariant* entry = catalog ? catalog->Get("AcroForm") : nullptr;
  if (!entry) return 0;
  DPDFObject* form = nullptr;
  if (entry->type == vtReference) {
    DResult r = 0;
    DPDFObject* o = entry->GetObjectA(1, r);
    if (!o || !o->GetDict()) return 0;  // a form that cannot be read is not carried
    if (!(form = o->CloneSpooled(&doc, spool_))) return kOutOfMemory;
    CopyCheck check(dropped_);
    if ((r = check.Check(&o->value, &form->value)) < 0) return r;
  } else if (entry->GetDict()) {
    if (DResult r = doc.CreateNewObject(form); r < 0) return r;
    DPDFVariant* v = DPDFObject::CloneVariantSpooled(entry, &doc, spool_);
    if (!v) return kOutOfMemory;
    form->value.SwapWith(v);
    delete v;
    CopyCheck check(dropped_);
    if (DResult r = check.Check(entry, &form->value); r < 0) return r;
  } else {
    return 0;
  }
  // Fields whose widgets all lie on pages left behind go; a widget without
  // P is known to lie there from the page's Annots.
  if (DResult r = PointWidgetsAtDropped(all, pages, count); r < 0) return r;
  DObjHelper_AcroForm fields(form);
  if (fields.Parse() < 0) return 0;
  dropped_->mark = clDeletion;
  DResult r = fields.CleanDelPagesFields();
  dropped_->mark = clNone;
  if (r < 0) return r;
  if (fields.GetFieldsCount() == 0) return 0;
  DPDFVariant* need = form->GetDict()->Get("NeedAppearances");
  bool needAppearances = need && need->type == vtBoolean && need->boolValue;
  if ((r = fields.MergeIntoDoc(&doc)) < 0) return r;
  if (!needAppearances) return 0;
  DPDFDictionary* merged = ResolveDict(doc.root->GetDict()->Get("AcroForm"));
  if (!merged) return 0;
  DPDFVariant yes;
  yes.SetValue(1);
  return merged->Set("NeedAppearances", &yes);
}

DResult DHlpPageAssembly::CopyNamedDests(DPDFDocument& source, DAssArray<DPDFVariant*>& dests) {
  using Entry = DAssArray<DPDFVariant*>::Entry;
  DVector<const Entry*> kept(-2);
  for (const Entry& e : dests)
    if (KeptExplicit(e.value, dropped_))
      if (DResult r = kept.Append(&e); r < 0) return r;
  if (!kept.count) return 0;
  // Kept as the source held them (the dictionary when it has entries, as
  // names are looked up): links of the first source keep their names.
  DResult r = 0;
  DPDFVariant* d = source.root->GetDict()->Get("Dests");
  DPDFVariant* dd = d ? GetOneOfVariants(d, r, kMaskDictionary) : nullptr;
  const bool asDictionary = dd && dd->dictValue && dd->dictValue->GetCount();
  DPDFObject* holder = nullptr;
  if ((r = NewDictObject(doc, holder)) < 0) return r;
  DPDFDictionary* hd = holder->GetDict();
  CopyCheck check(dropped_);
  if (asDictionary) {
    for (const Entry* e : kept) {
      DPDFVariant* c = DPDFObject::CloneVariantSpooled(e->value, &doc, spool_);
      if (!c) return kOutOfMemory;
      if ((r = hd->ncSet(e->key, e->keyLength, c)) < 0) {
        delete c;
        return r;
      }
      if ((r = check.Check(e->value, c)) < 0) return r;
    }
    return PutRef(doc.root->GetDict(), "Dests", holder);
  }
  // One leaf: its keys in byte order, as a name tree needs them.
  std::sort(kept.begin(), kept.end(), [](const Entry* a, const Entry* b) {
    uint32_t n = a->keyLength < b->keyLength ? a->keyLength : b->keyLength;
    int c = n ? std::memcmp(a->key, b->key, n) : 0;
    return c < 0 || (c == 0 && a->keyLength < b->keyLength);
  });
  DPDFArray none;
  DPDFVariant list;
  list.SetValue(&none);
  if (!list.arrayValue) return kOutOfMemory;
  if ((r = hd->Set("Names", &list)) < 0) return r;
  DPDFArray* leaf = hd->Get("Names")->GetArray();
  for (const Entry* e : kept) {
    DPDFString text(e->key, e->keyLength);
    DPDFVariant key;
    key.SetValue(&text);
    if (!key.stringValue || key.stringValue->length != text.length) return kOutOfMemory;
    if ((r = leaf->InsertAt(-1, &key)) < 0) return r;
    DPDFVariant* c = DPDFObject::CloneVariantSpooled(e->value, &doc, spool_);
    if (!c) return kOutOfMemory;
    if ((r = leaf->ncInsertAt(-1, c)) < 0) {
      delete c;
      return r;
    }
    if ((r = check.Check(e->value, c)) < 0) return r;
  }
  DPDFDictionary* names = ResolveDict(doc.root->GetDict()->Get("Names"));
  if (!names) {
    DPDFObject* n = nullptr;
    if ((r = NewDictObject(doc, n)) < 0) return r;
    if ((r = PutRef(doc.root->GetDict(), "Names", n)) < 0) return r;
    names = n->GetDict();
  }
  return PutRef(names, "Dests", holder);
}

DResult DHlpPageAssembly::CopyDocumentEntries(DPDFDocument& source,
                                              DAssArray<DPDFVariant*>& dests) {
  DPDFDictionary* catalog = source.root ? source.root->GetDict() : nullptr;
  if (!catalog) return 0;
  DPDFDictionary* target = doc.root->GetDict();
  auto PutCheckedClone = [&](DPDFDictionary* d, const char* key, DPDFVariant* v) {
    DResult r = PutClone(d, key, v, &doc, spool_);
    CopyCheck check(dropped_);
    return r < 0 ? r : check.Check(v, d->Get(key));
  };
  if (DPDFVariant* info = source.trailer ? source.trailer->Get("Info") : nullptr) {
    if (info->type == vtReference)
      if (DResult r = PutCheckedClone(doc.trailer, "Info", info); r < 0) return r;
  }
  for (const char* key : kCatalogEntries)
    if (DPDFVariant* v = catalog->Get(key))
      if (DResult r = PutCheckedClone(target, key, v); r < 0) return r;
  if (DPDFDictionary* names = ResolveDict(catalog->Get("Names"))) {
    if (DPDFVariant* js = names->Get("JavaScript")) {
      DPDFObject* holder = nullptr;
      if (DResult r = NewDictObject(doc, holder); r < 0) return r;
      if (DResult r = PutCheckedClone(holder->GetDict(), "JavaScript", js); r < 0) return r;
      if (DResult r = PutRef(target, "Names", holder); r < 0) return r;
    }
  }
  if (DResult r = CopyNamedDests(source, dests); r < 0) return r;
  if (DPDFVariant* outlines = catalog->Get("Outlines")) {
    if (DResult r = PutCheckedClone(target, "Outlines", outlines); r < 0) return r;
    DResult r = 0;
    DPDFObject* root = target->Get("Outlines")->GetObjectA(1, r);
    if (root && root->GetDict()) {
      uint32_t budget = doc.objects.count + ostrel_limit::kTreeVisitSlack;
      int64_t shown = PruneOutline(root, dests, doc, dropped_, 0, budget);
      if (!root->GetDict()->Get("First")) {
        target->ClearValue("Outlines");
      } else {
        PutInt(root->GetDict(), "Count", shown);
      }
    }
  }
  return 0;
}
