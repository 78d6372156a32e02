// Object reading: one object from its offset, the stream data behind a
// stream dictionary (with its crypt set-up), the objects of an object
// stream, and resolving the temporary references of the trailer.
#include <algorithm>
#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/object_limits.h"
#include "objects/value_helpers.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/syntax_parser.h"
#include "reader/xref_repair.h"
#include "security/encrypt.h"
#include "streams/dpdf_stream.h"
#include "streams/filter_parsing.h"

namespace {

// Loads nested inside loads (an indirect /Length, the object stream that
// holds an object, the stream of that stream...). Per thread, since the
// chain runs through PreParse calls that carry no context; the library
// itself starts no threads.
thread_local uint32_t tLoadDepth = 0;

class LoadDepth {
 public:
  LoadDepth() { ++tLoadDepth; }
  ~LoadDepth() { --tLoadDepth; }
  LoadDepth(const LoadDepth&) = delete;
  LoadDepth& operator=(const LoadDepth&) = delete;
  static bool TooDeep() { return tLoadDepth >= ostrel_limit::kMaxLoadNesting; }
};

// The lexer's document link for the time of one load: objects always
// resolve their references against the table, even when they are loaded
// while cross-reference data is read without it.
class DocLink {
 public:
  DocLink(SyntaxParser* p, DPDFDocument* d) : p_(p), saved_(p->doc) { p->doc = d; }
  ~DocLink() { p_->doc = saved_; }
  DocLink(const DocLink&) = delete;
  DocLink& operator=(const DocLink&) = delete;

 private:
  SyntaxParser* p_;
  DPDFDocument* saved_;
};

bool IsText(const DPDFString& s, const char* text) { return s.IsEqual(text, -1); }

uint32_t ClampU32(int64_t v) {
  if (v < 0) return 0;
  if (v > (int64_t)UINT32_MAX) return UINT32_MAX;
  return (uint32_t)v;
}

// The value of the current token for an object whose value is still empty.
DResult TokenValue(SyntaxParser& p, DPDFVariant& out) {
  switch (p.tokenKind) {
    case SyntaxParser::tkString: {
      auto* s = new (std::nothrow) DPDFString(&p.tokenText);
      if (!s || (p.tokenText.length && !s->data)) {
        delete s;
        return ostrel_code::kOutOfMemory;
      }
      out.ncSetValue(s);
      return 0;
    }
    case SyntaxParser::tkKeyword:
      if (IsText(p.tokenText, "null")) {
        out.SetNull();
      } else if (IsText(p.tokenText, "true") || IsText(p.tokenText, "false")) {
        out.SetValue((int)(p.tokenText.length == 4));
      } else {
        auto* s = new (std::nothrow) DPDFString(&p.tokenText);
        if (!s || (p.tokenText.length && !s->data)) {
          delete s;
          return ostrel_code::kOutOfMemory;
        }
        s->flags |= DPDFString::sfBareWord;
        out.ncSetValue(s);
      }
      return 0;
    case SyntaxParser::tkName: {
      auto* s = new (std::nothrow) DPDFString(&p.tokenText);
      if (!s || (p.tokenText.length && !s->data)) {
        delete s;
        return ostrel_code::kOutOfMemory;
      }
      out.ncSetName(s);
      return 0;
    }
    case SyntaxParser::tkInteger:
      out.SetValue(p.intValue);
      return 0;
    case SyntaxParser::tkReal:
      out.SetValue(p.realValue);
      return 0;
    default:
      return ostrel_code::kInvalidObjectStructure;
  }
}

// Where stream data begins after the keyword: past one LF, or CR and an
// optional LF.
int64_t StreamDataStart(DSIO* io, int64_t pos) {
  uint8_t eol[2] = {0, 0};
  int64_t got = io->RandomRead(pos, eol, 2);
  uint32_t n = 2;
  if (got < 0) {
    if (DSIOStatus(got) != ostrel_code::kNotEnoughData) return pos;
    n = DSIOCount(got);
    if (n == 0 || io->RandomRead(pos, eol, n) < 0) return pos;
  }
  if (eol[0] == '\n') return pos + 1;
  if (eol[0] == '\r') return pos + (n > 1 && eol[1] == '\n' ? 2 : 1);
  return pos;
}

// Drops /Filter[index] and /DecodeParms[index] of a stream dictionary,
// for a Crypt filter that is not the first (RemoveFromDict drops leading
// filters only).
void RemoveFilterAt(DPDFDictionary* d, uint32_t index) {
  if (DPDFVariant* f = d->Get("Filter"); f && f->GetArray()) {
    f->GetArray()->DeleteAt(index);
    if (f->GetArray()->GetCount() == 0) d->ClearValue("Filter");
  }
  if (DPDFVariant* p = d->Get("DecodeParms"); p && p->GetArray()) p->GetArray()->DeleteAt(index);
}

}  // namespace

DResult DocParser::ParseObject(DPDFObject* obj) {
  if (!obj) return ostrel_code::kBadArgument;
  if (obj->loadState == DPDFObject::lsLoaded) return 0;
  if (!io || !syntax || !doc) return ostrel_code::kIONotInitialized;
  if (LoadDepth::TooDeep()) return ostrel_code::kInvalidObjectStructure;
  LoadDepth depth;
  DocLink link(syntax, doc);

  // Loaded at once, so that a reference cycle met while reading ends here.
  obj->loadState = DPDFObject::lsLoaded;
  DResult r = 0;
  if (obj->inObjStream == 1) {
    uint32_t sn = (uint32_t)obj->location;
    DPDFObject* so = nullptr;
    if (sn == 0) {
      r = ostrel_code::kInvalidObjectNumber2;
    } else if ((r = doc->GetObjectByIndex(so, sn, 1)) >= 0) {
      if (!so->stream) {
        r = ostrel_code::kInvalidObjectStructure;
      } else {
        bool filled = false;
        r = ParseObjStreamFor(sn, obj, &filled);
        if (r >= 0 && !filled) r = ostrel_code::kInvalidObjectStream;
      }
    }
  } else {
    DPDFObject* o = obj;
    r = ParseToDPDFObject(o, io, obj->location, -1, 1);
  }
  if (r < 0) {
    obj->Empty();
    obj->loadState = DPDFObject::lsNotLoaded;
  }
  if (r < 0 && repair) r = repair->RetryObject(*this, obj, r);
  return r;
}

DResult DocParser::ParseToDPDFObject(DPDFObject*& obj, DSIO* source, int64_t offset, int32_t length,
                                     int withHeader) {
  if (!source) source = io;
  if (!source || !syntax) return ostrel_code::kIONotInitialized;
  // SetIO reads "no length" as "to the end"; an empty range stays empty.
  if (length == 0) {
    syntax->SetIO(source, source->dataEnd, 0);
  } else {
    syntax->SetIO(source, offset, length < 0 ? 0 : length);
  }
  syntax->encrypt = nullptr;

  DResult r = syntax->GetNextElement();
  if (r < 0) return r;
  uint32_t number = 0;
  uint32_t generation = 0;
  if (withHeader) {
    if (syntax->tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidObjectStructure;
    number = ClampU32(syntax->intValue);
    if ((r = syntax->GetNextElement()) < 0) return r;
    if (syntax->tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidObjectStructure;
    generation = ClampU32(syntax->intValue);
    if ((r = syntax->GetNextElement()) < 0) return r;
    if (syntax->tokenKind != SyntaxParser::tkKeyword || !IsText(syntax->tokenText, "obj")) {
      return ostrel_code::kInvalidObjectStructure;
    }
    // A header of another object means the cross-reference data is wrong;
    // its value must not be taken for this one.
    if (obj && obj->number != 0 && obj->number != number) {
      return ostrel_code::kInvalidObjectStructure;
    }
    // Strings of this object are decrypted with its own key, made from the
    // header just read. The encryption dictionary itself is never encrypted.
    bool isEncryptDict = trailer.encryptRef.number != 0 && number == trailer.encryptRef.number;
    if (encrypt && encrypt->DecryptStringNeeded() && !isEncryptDict) {
      if ((r = encrypt->GenerateObjKey(number, generation, encrypt->strMethod)) < 0) return r;
      syntax->encrypt = encrypt;
    }
    r = syntax->GetNextElement();
    if (r < 0 && r != ostrel_code::kTokenError) return r;
  }

  bool created = false;
  if (!obj) {
    obj = new (std::nothrow) DPDFObject();
    if (!obj) return ostrel_code::kOutOfMemory;
    obj->number = number;
    obj->generation = (uint16_t)generation;
    created = true;
  }
  obj->doc = doc;
  delete obj->stream;
  obj->stream = nullptr;
  delete obj->attachment;
  obj->attachment = nullptr;
  obj->value.Empty();

  auto fail = [&](DResult code) {
    if (created) {
      delete obj;
      obj = nullptr;
    }
    return code;
  };
  if (r == ostrel_code::kTokenError) {  // "n g obj" and then the end of the data
    obj->loadState = DPDFObject::lsLoaded;
    return 0;
  }

  bool haveValue = false;
  // An integer value followed by "g R" is a reference (an object whose
  // value is a reference to another).
  int refState = 0;
  uint32_t refGeneration = 0;
  uint32_t trailing = 0;
  for (;;) {
    int kind = syntax->tokenKind;
    if (kind == SyntaxParser::tkStream) {
      // Stream data must live in the file: an entry of an object stream
      // would point into data that is later freed.
      if (!withHeader) return fail(ostrel_code::kInvalidObjectStructure);
      int64_t dataOffset = StreamDataStart(source, syntax->GetCurOffset());
      r = ParseToStreamObject(obj, source, dataOffset, number, generation);
      if (r < 0) return fail(r);
      obj->loadState = DPDFObject::lsLoaded;
      return r;
    }
    if (kind == SyntaxParser::tkEndObj) break;
    if (!haveValue) {
      if (kind == SyntaxParser::tkValue) {
        DPDFVariant* v = syntax->element;
        syntax->element = nullptr;
        if (v) {
          obj->value.SwapWith(v);
          delete v;
        }
      } else if ((r = TokenValue(*syntax, obj->value)) < 0) {
        return fail(r);
      }
      haveValue = true;
      refState = kind == SyntaxParser::tkInteger ? 1 : 0;
    } else {
      if (refState == 1 && kind == SyntaxParser::tkInteger) {
        refState = 2;
        refGeneration = ClampU32(syntax->intValue);
      } else if (refState == 2 && kind == SyntaxParser::tkRef) {
        uint32_t n = ClampU32(obj->value.intValue);
        DPDFObject* target = nullptr;
        if (!syntax->doc) {
          obj->value.SetTempRef(n, refGeneration);
        } else if (doc->GetObjectByIndex(target, n, 0) >= 0) {
          obj->value.SetValue(target);
        }
        refState = 0;
      } else {
        refState = 0;
        // A header of the next object: this one's "endobj" is missing.
        if (kind == SyntaxParser::tkKeyword && IsText(syntax->tokenText, "obj")) break;
      }
      if (++trailing > ostrel_limit::kMaxTrailingElements) break;
    }
    r = syntax->GetNextElement();
    if (r == ostrel_code::kTokenError) break;
    if (r < 0) return fail(r);
  }
  obj->loadState = DPDFObject::lsLoaded;
  return 0;
}

DResult DocParser::ParseToStreamObject(DPDFObject* obj, DSIO* source, int64_t dataOffset,
                                       int64_t number, int64_t generation) {
  if (!obj || !source) return ostrel_code::kBadArgument;
  DPDFDictionary* dict = obj->GetDict();
  if (!dict || dict->GetCount() == 0) return ostrel_code::kBadArgument;

  auto* s = new (std::nothrow) DPDFStream();
  if (!s) return ostrel_code::kOutOfMemory;
  s->dict = dict;
  s->srcIO = source;
  s->srcOffset = dataOffset;
  s->SetRootDoc(doc);
  delete obj->stream;
  obj->stream = s;
  obj->number = ClampU32(number);
  obj->generation = (uint16_t)ClampU32(generation);

  DPDFVariant* lv = dict->Get("Length");
  if (!lv) return ostrel_code::kInvalidObjectStructure;
  if (lv->type == vtTempREF) {
    DPDFObject* target = nullptr;
    if (!doc || doc->GetObjectByIndex(target, lv->tempRef.number, 0) < 0) {
      return ostrel_code::kInvalidObjectStructure;
    }
    lv->SetValue(target);
  }
  DResult r = 0;
  DPDFVariant* len = GetOneOfVariants(lv, r, kMaskInteger);
  if (r < 0 || !len) return ostrel_code::kInvalidObjectStructure;
  int64_t length = len->intValue;
  // The length is trusted, not searched for "endstream"; but it cannot
  // reach past the data there is.
  int64_t available = source->dataEnd - dataOffset;
  if (length < 0 || dataOffset < 0 || length > available) return ostrel_code::kInvalidObjectStructure;
  s->srcLength = length;
  lv->SetValue(length);

  int32_t lastCrypt = -1;
  if ((r = FilterParsing::LoadChain(doc, dict, s->srcChain, &lastCrypt)) < 0) return r;
  s->srcChain.ShrinkToFit();
  if ((r = SetStreamCrypt(s, obj->number, obj->generation, lastCrypt)) < 0) return r;
  s->LoadOriginalFiltersData();
  return 0;
}

DResult DocParser::SetStreamCrypt(DPDFStream* s, uint32_t number, uint32_t generation,
                                  int32_t lastCrypt) {
  bool encrypted = false;
  if (encrypt) {
    pdfEncryptMethod method = emNone;
    if (lastCrypt < 0) {
      method = encrypt->stmMethod;
      DPDFVariant* t = s->dict->Get("Type");
      const DPDFString* type = t ? t->GetName() : nullptr;
      // Cross-reference streams are never encrypted; with /EncryptMetadata
      // false neither is the document's metadata.
      if (type && (IsText(*type, "XRef") || (!encrypt->EncryptMetadata && IsText(*type, "Metadata")))) {
        method = emNone;
      }
    } else {
      DecodeParams& e = s->srcChain[(uint32_t)lastCrypt];
      DPDFString* name = e.crypt.Name;
      bool keepDict = false;
      if (name && name->length && !IsText(*name, "Identity")) {
        DPDFVariant* cf = encrypt->CF.Get(*name);
        DPDFDictionary* cfd = cf ? cf->GetDict() : nullptr;
        DPDFVariant* cfm = cfd ? cfd->Get("CFM") : nullptr;
        DPDFString* m = cfm ? (cfm->GetName() ? cfm->GetName() : cfm->GetString()) : nullptr;
        if (!m) return ostrel_code::kUnknownCryptFilter;
        if (m->length == 0 || IsText(*m, "None")) {
          keepDict = true;
        } else if (IsText(*m, "V2")) {
          method = emRC4;
          keepDict = true;
        } else if (IsText(*m, "AESV2")) {
          // Recognised, not decrypted: the data stays encrypted, without key.
          method = emAESV2;
          keepDict = true;
        } else {
          return ostrel_code::kUnknownCryptFilter;
        }
      }
      delete e.crypt.Name;
      e.crypt.Name = nullptr;
      s->srcChain.RemoveAt((uint32_t)lastCrypt);
      if (!keepDict) {
        if (lastCrypt == 0) {
          s->RemoveFromDict(1);
        } else {
          RemoveFilterAt(s->dict, (uint32_t)lastCrypt);
        }
      }
    }
    if (method == emRC4 || method == emAESV2) {
      encrypted = true;
      // No key (AES, no accepted password) leaves the stream encrypted:
      // its data then fails to decode with kNoPasswordSet.
      if (encrypt->GenerateObjKey(number, generation, method) >= 0 && encrypt->objKey) {
        s->SetKey(encrypt->objKey, encrypt->objKeyLength, method);
      } else {
        s->SetKey(nullptr, 0, method);
      }
    } else {
      s->SetKey(nullptr, 0, emNone);
    }
  }
  s->srcState = encrypted ? DPDFStream::dsEncrypted
                          : s->srcChain.count ? DPDFStream::dsEncoded : DPDFStream::dsPlain;
  return 0;
}

DResult DocParser::ParseObjStream(uint32_t number) { return ParseObjStreamFor(number, nullptr, nullptr); }

DResult DocParser::ParseObjStreamFor(uint32_t number, DPDFObject* requester, bool* filled) {
  if (!doc || !syntax) return ostrel_code::kIONotInitialized;
  DPDFObject* so = nullptr;
  if (DResult r = doc->GetObjectByIndex(so, number, 1); r < 0) return r;
  if (!so->stream) return ostrel_code::kInvalidObjectStream;
  if (DResult r = so->stream->Decode(); r < 0) return r;
  DPDFDictionary* d = so->GetDict();
  if (!d) return ostrel_code::kInvalidObjectStream;
  DPDFVariant* nv = d->Get("N");
  DPDFVariant* fv = d->Get("First");
  if (!nv || nv->type != vtInteger || !fv || fv->type != vtInteger) {
    return ostrel_code::kInvalidObjectStream;
  }
  uint32_t n = ClampU32(nv->intValue);
  uint32_t first = ClampU32(fv->intValue);
  if (n == 0 || first == 0) return ostrel_code::kInvalidObjectStream;

  DSIO* data = nullptr;
  int64_t dataOffset = 0;
  int64_t dataLength = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  so->stream->GetCurIO(data, dataOffset, dataLength, st);
  if (!data) return ostrel_code::kInvalidObjectStream;
  // The pairs come before /First, each at least "n o" and a separator:
  // /N cannot be larger than the bytes there, whatever it says.
  if ((int64_t)first > dataLength || ((uint64_t)n * 4 - 1) > first) {
    return ostrel_code::kInvalidObjectStream;
  }

  struct Entry {
    uint32_t number;
    uint32_t offset;
    uint32_t end;
  };
  DVector<Entry> entries;
  if (DResult r = entries.Reserve(n); r < 0) return r;
  {
    SyntaxParser pairs;
    pairs.SetIO(data, dataOffset, first);
    uint32_t span = (uint32_t)(dataLength - first < (int64_t)UINT32_MAX ? dataLength - first
                                                                        : UINT32_MAX);
    for (uint32_t i = 0; i < n; ++i) {
      int64_t v[2];
      for (int k = 0; k < 2; ++k) {
        DResult r = pairs.GetNextElement();
        if (r == ostrel_code::kTokenError) return ostrel_code::kInvalidObjectStream;
        if (r < 0) return r;
        if (pairs.tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidObjectStream;
        v[k] = pairs.intValue;
      }
      if (v[1] < 0 || v[1] > (int64_t)span) return ostrel_code::kInvalidObjectStream;
      entries.Append({ClampU32(v[0]), (uint32_t)v[1], span});
    }
    // Each entry ends where the next one (by offset) begins, so that
    // entries out of order still read only their own bytes.
    DVector<uint32_t> order;
    if (DResult r = order.Reserve(n); r < 0) return r;
    for (uint32_t i = 0; i < n; ++i) order.Append(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return entries[a].offset < entries[b].offset;
    });
    uint32_t nextStart = span;
    for (uint32_t k = n; k-- > 0;) {
      Entry& e = entries[order[k]];
      e.end = nextStart;
      if (k > 0 && entries[order[k - 1]].offset < e.offset) nextStart = e.offset;
    }
  }

  DVector<DPDFObject*>& table = doc->objects;
  bool complete = true;
  bool requesterFilled = false;
  for (uint32_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    if (e.number == 0 || e.number >= table.count) continue;
    DPDFObject* o = table[e.number];
    // Only objects that the cross-reference data places in this stream:
    // an older copy of an object must not replace a newer definition.
    if (!o || o->inObjStream != 1 || (uint32_t)o->location != number) continue;
    if (o != requester && o->loadState == DPDFObject::lsLoaded) continue;
    uint32_t len = e.end - e.offset;
    DPDFObject* target = o;
    DResult r = ParseToDPDFObject(target, data, dataOffset + first + e.offset,
                                  len > (uint32_t)INT32_MAX ? -1 : (int32_t)len, 0);
    if (r < 0) {
      // Other entries keep loading; the broken one fails when it is asked for.
      if (o == requester) return r;
      o->value.Empty();
      o->loadState = DPDFObject::lsNotLoaded;
      complete = false;
      continue;
    }
    o->number = e.number;
    o->loadState = DPDFObject::lsLoaded;
    if (o == requester) requesterFilled = true;
  }
  if (filled) *filled = requesterFilled;
  // The objects placed here are loaded now: the decoded data is not needed
  // again unless one is reverted, and then it is decoded anew. After a
  // broken entry, or a requester the stream does not hold, it is kept, so
  // that asking again does not decode the whole stream again.
  if (complete && (!requester || requesterFilled)) so->stream->RevertToOriginal();
  return 0;
}

DResult DocParser::ResLinksInDictionary(DPDFDictionary* dict) {
  if (!dict) return ostrel_code::kBadArgument;
  for (uint32_t i = 0; i < dict->GetCount(); ++i) {
    if (DResult r = ResolveLink(dict->entries[i]->value); r < 0) return r;
  }
  return 0;
}

DResult DocParser::ResLinksInArray(DPDFArray* array) {
  if (!array) return ostrel_code::kBadArgument;
  for (uint32_t i = 0; i < array->GetCount(); ++i) {
    if (DResult r = ResolveLink(array->Get(i)); r < 0) return r;
  }
  return 0;
}

DResult DocParser::ResolveLink(DPDFVariant* v) {
  switch (v->type) {
    case vtArray:
      return v->arrayValue ? ResLinksInArray(v->arrayValue) : 0;
    case vtDictionary:
      return v->dictValue ? ResLinksInDictionary(v->dictValue) : 0;
    case vtTempREF: {
      uint32_t n = v->tempRef.number;
      if (n == 0 || n >= doc->objects.count) return 0;
      DPDFObject* o = doc->objects[n];
      if (!o) return ostrel_code::kMissingItem;
      o->PreParse();
      v->SetValue(o);
      return 0;
    }
    default:
      return 0;
  }
}
