/*
 * Holds the steps of writing a whole document that do not depend on one file layout: vetting the
 * encryption handler, writing the header, building and writing the Encrypt dictionary, finding the
 * catalog and Info, and cleaning the trailer. The functions work on the caller's PDFWriter and
 * trailer and return negative codes on failure. CheckHandler belongs before any output, since it
 * refuses handlers that cannot be written. WriteEncryptObject needs both a document and a handler,
 * and leaves the writer set to encrypt what follows.
 */
#include "writer/writer_common_internal.h"

#include <new>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "writer/pdf_writer.h"

namespace ostrel_writer {

namespace {

// AES counts as usable only when the handler has it enabled; no cipher and RC4 need no such
// switch.
bool Usable(pdfEncryptMethod m, const Encrypt& e) {
  return m == emNone || m == emRC4 || (IsAESMethod(m) && e.aesEnabled);
}

// Failure is not reported here. The key is then simply absent, which BuildEncryptDict notices by
// counting entries.
void SetInt(DPDFDictionary* d, const char* key, int64_t v) {
  DPDFVariant* x = new (std::nothrow) DPDFVariant();
  if (!x) return;
  x->SetValue(v);
  if (d->ncSet(key, x) < 0) delete x;
}

DResult SetString(DPDFDictionary* d, const char* key, const DPDFString& s, bool name) {
  DPDFVariant* x = new (std::nothrow) DPDFVariant();
  if (!x) return ostrel_code::kOutOfMemory;
  if (name) {
    x->SetName(&s);
  } else {
    x->SetValue(&s);
  }
  // A null stringValue after setting is the sign that the text could not be stored.
  if (!x->stringValue) {
    delete x;
    return ostrel_code::kOutOfMemory;
  }
  // The dictionary owns x only if ncSet succeeds, so on failure it is freed here.
  if (DResult r = d->ncSet(key, x); r < 0) {
    delete x;
    return r;
  }
  return 0;
}

DResult SetName(DPDFDictionary* d, const char* key, const char* text) {
  DPDFString s((const unsigned char*)text, (uint32_t)__builtin_strlen(text));
  return SetString(d, key, s, true);
}

// Copies CF[name] into cf under the same name and writes name as key.
DResult CopyCryptFilter(const Encrypt& e, const DPDFString& name, const char* key,
                        DPDFDictionary* dict, DPDFDictionary* cf) {
  if (name.length == 0) return 0;
  // A name with no entry in CF is still written as the key's value; the predefined Identity filter
  // is such a name.
  if (const DPDFVariant* entry = e.CF.Get(name)) {
    if (DResult r = cf->Set(name, entry); r < 0) return r;
  }
  return SetString(dict, key, name, true);
}

}  // namespace

DResult CheckHandler(const PDFWriter& w, bool withoutCryptFilters) {
  const Encrypt* e = w.encrypt;
  if (!e) return 0;
  if (!Usable(e->strMethod, *e) || !Usable(e->stmMethod, *e)) return ostrel_code::kNotSupported;
  bool ciphers = e->strMethod != emNone || e->stmMethod != emNone;
  // Without an accepted password there is no file key to encrypt with. A handler that uses no
  // cipher does not need one.
  if (ciphers && !e->passwordOK) return ostrel_code::kNoPasswordSet;
  // From V 4 on, the ciphers are named through crypt filters, so a layout that cannot write those
  // has to refuse.
  if (withoutCryptFilters && ciphers && e->V >= 4) return ostrel_code::kInvalidPropertyValue;
  return 0;
}

bool WritesAES(const PDFWriter& w) {
  const Encrypt* e = w.encrypt;
  return e && e->aesEnabled && (IsAESMethod(e->strMethod) || IsAESMethod(e->stmMethod));
}

bool LeavesMetadataPlain(const Encrypt* e) { return e && e->V >= 4 && !e->EncryptMetadata; }

DResult WriteHeader(PDFWriter& w) {
  // Never below the version the file read declared: features of 1.6 to
  // 2.0 that the objects carry would otherwise be declared away.
  int32_t v = w.version;
  if (w.doc && w.doc->headerVersion > v) v = w.doc->headerVersion;
  // The version holds the major number in the upper four bits and the minor in the lower: 0x17
  // prints as 1.7. The last percent sign opens a comment line for the bytes below.
  if (DResult r = w.Writef("%%PDF-%d.%d\n%%", (v >> 4) & 15, v & 15); r < 0) return r;
  // Four bytes above 127 tell transfer tools that the file is binary.
  return w.Write("\xE2\xE3\xCF\xD3\n", 5);
}

// Requires w.encrypt to be set and dict to be empty, as the count check below relies on it.
DResult BuildEncryptDict(const PDFWriter& w, DPDFDictionary* dict, bool cryptFilters) {
  const Encrypt& e = *w.encrypt;
  // An empty Filter is accepted as the standard handler when reading, but
  // "/Filter /" would name nothing in the file.
  DResult r = e.Filter.length ? SetString(dict, "Filter", e.Filter, true)
                              : SetName(dict, "Filter", "Standard");
  if (r < 0) return r;
  SetInt(dict, "V", e.V);
  SetInt(dict, "P", e.P);
  SetInt(dict, "R", e.R);
  SetInt(dict, "Length", e.Length);
  if ((r = SetString(dict, "O", e.O, false)) < 0) return r;
  if ((r = SetString(dict, "U", e.U, false)) < 0) return r;
  // Filter, V, P, R, Length, O and U make seven; fewer means that one of the SetInt calls ran out
  // of memory.
  if (dict->GetCount() != 7) return ostrel_code::kOutOfMemory;
  if (e.R >= 5) {
    // The file key of revisions 5 and 6 is wrapped in these.
    if ((r = SetString(dict, "OE", e.OE, false)) < 0) return r;
    if ((r = SetString(dict, "UE", e.UE, false)) < 0) return r;
    if ((r = SetString(dict, "Perms", e.Perms, false)) < 0) return r;
  }
  if (!cryptFilters) return 0;
  if (LeavesMetadataPlain(&e)) {
    // Without it the file key a reader derives is another one.
    DPDFVariant* no = new (std::nothrow) DPDFVariant();
    if (!no) return ostrel_code::kOutOfMemory;
    no->SetValue(0);
    if ((r = dict->ncSet("EncryptMetadata", no)) < 0) {
      delete no;
      return r;
    }
  }

  DPDFDictionary* cf = new (std::nothrow) DPDFDictionary(nullptr);
  if (!cf) return ostrel_code::kOutOfMemory;
  r = CopyCryptFilter(e, e.StrF, "StrF", dict, cf);
  if (r >= 0) r = CopyCryptFilter(e, e.StmF, "StmF", dict, cf);
  if (r >= 0 && cf->GetCount()) {
    DPDFVariant* v = new (std::nothrow) DPDFVariant();
    if (!v) {
      r = ostrel_code::kOutOfMemory;
    } else {
      v->ncSetValue(cf);
      // The variant owns cf from here on, so the pointer is cleared to keep the final delete from
      // freeing it twice.
      cf = nullptr;
      if ((r = dict->ncSet("CF", v)) < 0) delete v;
    }
  }
  delete cf;
  return r;
}

DResult WriteEncryptObject(PDFWriter& w, DPDFDictionary* trailer, bool cryptFilters,
                           uint32_t beginFlags) {
  DPDFObject* obj = nullptr;
  if (DResult r = w.doc->CreateNewObject(obj); r < 0) return r;
  w.doc->encryptObj = obj;
  obj->value.Empty();
  DPDFDictionary* dict = new (std::nothrow) DPDFDictionary(nullptr);
  if (!dict) return ostrel_code::kOutOfMemory;
  // Attached before it is filled, so the object holds the dictionary on every later error return.
  obj->value.ncSetValue(dict);
  if (DResult r = BuildEncryptDict(w, dict, cryptFilters); r < 0) return r;

  w.cryptFlags = 0;
  if (DResult r = w.AllocID(obj->mark); r < 0) return r;
  if (DResult r = w.BeginObject(obj->mark, beginFlags); r < 0) return r;
  // Cleared again after BeginObject, because a reader needs these strings in plain form to derive
  // the key in the first place.
  w.cryptFlags = 0;
  w.inlineDict = 1;
  DResult r = w.WriteDict(dict, 1);
  // Reset before the result is checked, so a failed write does not leave the inline style on.
  w.inlineDict = 0;
  if (r < 0) return r;
  if ((r = w.EndObject()) < 0) return r;

  DPDFVariant ref;
  ref.SetValue(obj);
  if ((r = trailer->Set("Encrypt", &ref)) < 0) return r;
  w.cryptFlags = 3;
  return 0;
}

// A null return with result 0 means that the trailer names no catalog; a negative result means
// that loading it failed. A catalog found through the trailer is remembered in the document.
DPDFObject* FindCatalog(PDFWriter& w, DPDFDictionary* trailer, DResult& result) {
  result = 0;
  DPDFObject* root = w.doc->root;
  if (!root) {
    if (DPDFVariant* v = trailer->Get("Root")) {
      if (v->type != vtReference || IsNoObject(v->objectValue)) return nullptr;
      root = v->GetObjectA(1, result);
      if (result < 0) return nullptr;
      w.doc->root = root;
    }
  } else if (root->loadState != DPDFObject::lsLoaded) {
    if ((result = root->PreParse()) < 0) return nullptr;
  }
  return root;
}

DPDFObject* FindInfo(DPDFDictionary* trailer, DResult& result) {
  result = 0;
  DPDFVariant* v = trailer->Get("Info");
  if (!v || v->type != vtReference || IsNoObject(v->objectValue)) return nullptr;
  DPDFObject* info = v->GetObjectA(1, result);
  return result < 0 ? nullptr : info;
}

// These keys describe the cross-reference data of the file that was read and would be wrong for
// the new one. Index is removed only on request.
void CleanTrailer(DPDFDictionary* trailer, bool index) {
  static const char* const kKeys[] = {"Prev",   "XRefStm", "ID",          "Size", "W",
                                      "Length", "Filter",  "DecodeParms", "Type"};
  for (const char* k : kKeys) trailer->ClearValue(k);
  if (index) trailer->ClearValue("Index");
}

void TakeHandlerMethods(PDFWriter& w) {
  w.cryptOn = w.encrypt ? 1 : 0;
  w.strMethod = w.encrypt ? w.encrypt->strMethod : emNone;
  w.stmMethod = w.encrypt ? w.encrypt->stmMethod : emNone;
}

// Decides without changing the writer; the caller has to store next. With maxObjNum 7, number 3 is
// accepted, 8 is refused, and 0, meaning not yet numbered, sets fresh and gives 8.
DResult CheckOrNextNumber(const PDFWriter& w, int32_t number, bool& fresh, int32_t& next) {
  fresh = false;
  if (number == -1) return ostrel_code::kMissingItem;
  if (number != 0) return number >= 1 && number <= w.maxObjNum ? 0 : ostrel_code::kMissingItem;
  // Adding one to the largest 32-bit value would overflow.
  if (w.maxObjNum == INT32_MAX) return ostrel_code::kInvalidObjectNumber;
  fresh = true;
  next = w.maxObjNum + 1;
  return 0;
}

}  // namespace ostrel_writer
