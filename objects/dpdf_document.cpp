/*
 * Ties together the state of one PDF: the object table, the merged trailer, the stored stream and
 * the caches of colour spaces and functions. Lookups that start from an object load it with
 * PreParse, pick the array or dictionary out of its value and pass that to the overload that
 * searches the cache and builds on a miss. Cached items are matched by the address of their source
 * array or dictionary, not by content. The document deletes its trailer, stream and cached items,
 * but not the objects in its table.
 */
#include "objects/dpdf_document.h"

#include <new>

#include "colour/dpdf_color_manager.h"
#include "functions/dpdf_function_base.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/value_helpers.h"

namespace {

// Positions of the device spaces in the colour-space cache.
constexpr uint32_t kGraySlot = 0;
constexpr uint32_t kRGBSlot = 1;
constexpr uint32_t kCMYKSlot = 2;
// Spaces built from arrays follow the device spaces, so the search by array starts here.
constexpr uint32_t kFirstBuiltSlot = 3;

}  // namespace

DPDFDocument::DPDFDocument()
    : root(nullptr),
      parser(nullptr),
      encryptObj(nullptr),
      objects(-2),
      trailer(nullptr),
      progress(&ownProgress),
      docIO(nullptr),
      colorManager(nullptr),
      functionCache(-2),
      colorSpaceCache(-2),
      headerVersion(0) {
  // A space that cannot be allocated leaves a null slot, so the slots keep
  // their meaning; GetColorSpace then answers null for it.
  DPDF_ColorSpace* device[3] = {new (std::nothrow) DPDF_ColorSpace_DeviceGray(),
                                new (std::nothrow) DPDF_ColorSpace_DeviceRGB(),
                                new (std::nothrow) DPDF_ColorSpace_DeviceCMYK()};
  // Room is reserved before anything is appended, so the three appends below need no allocation.
  // On failure the cache stays empty and the spaces are deleted here, since nothing else holds
  // them.
  if (colorSpaceCache.Reserve(8) < 0) {
    for (DPDF_ColorSpace* cs : device) delete cs;
    return;
  }
  for (DPDF_ColorSpace* cs : device) {
    if (cs) cs->doc = this;
    colorSpaceCache.Append(cs);
  }
}

DPDFDocument::~DPDFDocument() {
  delete trailer;
  for (DPDF_Function_Base* f : functionCache) delete f;
  functionCache.Free();
  delete docIO;
  for (DPDF_ColorSpace* cs : colorSpaceCache) delete cs;
  colorSpaceCache.Free();
  // Releases the table's storage only; the objects themselves have to be destroyed by whoever
  // manages them.
  objects.Free();
}

void DPDFDocument::StoreDocIO(DSIO* io) {
  // Storing the current stream again must not destroy it. A null io drops the stream.
  if (docIO != io) delete docIO;
  docIO = io;
}

DPDF_ColorManager* DPDFDocument::SetColorManager(DPDF_ColorManager* cm) {
  // Neither manager is deleted here; the caller gets the old one back and decides what happens to
  // it.
  DPDF_ColorManager* previous = colorManager;
  colorManager = cm;
  return previous;
}

// ---- Object table ----

DResult DPDFDocument::AddObject(DPDFObject* obj) {
  if (!obj) return ostrel_code::kBadArgument;
  // A failed append leaves obj unchanged and still the caller's, which is why CreateNewObject
  // deletes it in that case.
  if (DResult r = objects.Append(obj); r < 0) return r;
  obj->doc = this;
  return 0;
}

DResult DPDFDocument::CreateNewObject(DPDFObject*& out) {
  out = nullptr;
  DPDFObject* obj = new (std::nothrow) DPDFObject();
  if (!obj) return ostrel_code::kOutOfMemory;
  // There is nothing to read for a new object, so GetObjectByIndex must not try to parse it.
  obj->loadState = DPDFObject::lsLoaded;
  if (DResult r = AddObject(obj); r < 0) {
    delete obj;
    return r;
  }
  out = obj;
  return 0;
}

DResult DPDFDocument::GetObjectByIndex(DPDFObject*& out, uint32_t number, int parse) {
  // The number is the table index and slot 0 is never handed out: a count of 4 accepts 1 to 3.
  if (number == 0 || number >= objects.count) return ostrel_code::kInvalidObjectNumber;
  out = objects[number];
  if (!out) return ostrel_code::kMissingItem;
  if (parse && out->loadState != DPDFObject::lsLoaded) return out->PreParse();
  return 0;
}

int32_t DPDFDocument::ResolveAllRawObjects() {
  // The count is read on every round: loading may grow the table.
  for (uint32_t i = 1; i < objects.count; ++i) {
    DPDFObject* o = objects[i];
    // The result is dropped so that one unreadable object does not stop the rest from loading.
    if (o && o->loadState != DPDFObject::lsLoaded) o->PreParse();
  }
  return 1;
}

DResult DPDFDocument::AddToTrailer(const DPDFDictionary* d) {
  if (!d) return ostrel_code::kBadArgument;
  if (!trailer) {
    DPDFDictionary* t = new (std::nothrow) DPDFDictionary(nullptr);
    if (!t) return ostrel_code::kOutOfMemory;
    if (DResult r = t->AppendFrom(d); r < 0) {
      delete t;
      return r;
    }
    // The new trailer is published only when complete, so a failed first call leaves it null and
    // can be repeated.
    trailer = t;
    return 0;
  }
  // Collect the missing keys first so that a failure changes nothing.
  DPDFDictionary missing(nullptr);
  for (uint32_t i = 0; i < d->GetCount(); ++i) {
    const DPDFDictionaryEntry* e = d->entries[i];
    // A null value is an absent entry: an older trailer's value fills it.
    DPDFVariant* have = trailer->Get(e->key, e->keyLength);
    // Values already present win, so trailers must be added newest first. With Root 1 in the
    // trailer, an older Root 99 is skipped, while an Info it lacks is collected.
    if ((have && have->type != vtNull) || e->value->type == vtNull) continue;
    if (DResult r = missing.Set(e->key, e->keyLength, e->value); r < 0) return r;
  }
  // AppendFrom overwrites existing keys, but the only ones that can be in missing are those whose
  // value was null.
  return trailer->AppendFrom(&missing);
}

// ---- Caches ----

DPDF_ColorSpace* DPDFDocument::GetColorSpace(DPDF_ColorSpaceType t) {
  uint32_t slot;
  switch (t) {
    case csDeviceRGB:
      slot = kRGBSlot;
      break;
    case csDeviceCMYK:
      slot = kCMYKSlot;
      break;
    case csDeviceGray:
      slot = kGraySlot;
      break;
    default:
      return nullptr;
  }
  // The count check covers a document whose constructor could not reserve the cache.
  return slot < colorSpaceCache.count ? colorSpaceCache[slot] : nullptr;
}

DPDF_ColorSpace* DPDFDocument::GetColorSpace(const DPDFString& name) {
  return GetColorSpace(DPDF_ColorSpace::NameToType(&name));
}

DPDF_ColorSpace* DPDFDocument::GetColorSpace(DPDFArray* a, DResult& result) {
  result = 0;
  for (uint32_t i = kFirstBuiltSlot; i < colorSpaceCache.count; ++i) {
    DPDF_ColorSpace* cs = colorSpaceCache[i];
    // Two arrays with equal content at different addresses get separate spaces. A null array never
    // matches and goes on to Construct.
    if (a && cs && cs->sourceArray == a) return cs;
  }
  DPDF_ColorSpace* cs = nullptr;
  if (DResult r = DPDF_ColorSpace::Construct(a, &cs); r < 0) {
    result = r;
    return nullptr;
  }
  // Both links are set before Init runs, and the space enters the cache only after Init succeeds,
  // so a later lookup cannot find a half-built one.
  cs->sourceArray = a;
  cs->doc = this;
  DResult r = cs->Init();
  if (r >= 0) r = colorSpaceCache.Append(cs);
  if (r < 0) {
    delete cs;
    result = r;
    return nullptr;
  }
  return cs;
}

DPDF_ColorSpace* DPDFDocument::GetColorSpace(DPDFObject* o, DResult& result) {
  result = 0;
  if (!o) {
    result = ostrel_code::kBadArgument;
    return nullptr;
  }
  if ((result = o->PreParse()) < 0) return nullptr;
  DPDFVariant* v = GetOneOfVariants(&o->value, result, kMaskArray);
  if (!v) return nullptr;
  return GetColorSpace(v->arrayValue, result);
}

DPDF_Function_Base* DPDFDocument::GetFunction(DPDFDictionary* d, DPDFStream* s, DResult& result) {
  result = 0;
  for (DPDF_Function_Base* f : functionCache) {
    // Only the dictionary is the key: on a hit, s is not looked at.
    if (d && f->dictionary == d) return f;
  }
  DPDF_Function_Base* f = nullptr;
  // Construct can also succeed without yielding a function, so callers need to test the returned
  // pointer and not just result.
  if (DResult r = DPDF_Function_Base::Construct(d, &f); r < 0 || !f) {
    result = r;
    return nullptr;
  }
  f->dictionary = d;
  f->document = this;
  DResult r = f->Init(d, s);
  if (r >= 0) r = functionCache.Append(f);
  if (r < 0) {
    delete f;
    result = r;
    return nullptr;
  }
  return f;
}

DPDF_Function_Base* DPDFDocument::GetFunction(DPDFObject* o, DResult& result) {
  result = 0;
  if (!o) {
    result = ostrel_code::kBadArgument;
    return nullptr;
  }
  if ((result = o->PreParse()) < 0) return nullptr;
  DPDFVariant* v = GetOneOfVariants(&o->value, result, kMaskDictionary);
  if (!v) return nullptr;
  // The object's stream goes along because Init takes it together with the dictionary.
  return GetFunction(v->dictValue, o->stream, result);
}
