// The parse driver: binding a source to a document, the order of the whole
// read, the security handler, the declared version, and tearing the
// document's objects down.
#include "reader/doc_parser.h"

#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/value_helpers.h"
#include "reader/reader_limits.h"
#include "reader/syntax_parser.h"
#include "reader/xref_repair.h"
#include "security/encrypt.h"
#include "streams/filter_parsing.h"

namespace {

int32_t Saturate32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// The value behind v, references followed (null when the chain breaks).
DPDFVariant* Resolved(DPDFVariant* v) {
  if (!v || v->type != vtReference) return v;
  DResult r = 0;
  DPDFVariant* last = GetLastVariant(v, r);
  return r < 0 ? nullptr : last;
}

DResult CopyName(DPDFString& dst, DPDFVariant* v) {
  DPDFString* s = v ? v->GetName() : nullptr;
  return s ? dst.Set(*s) : 0;
}

// Strings keep their flag word: the handler compares bytes only, but a
// writer that copies them back needs to know how they were written.
DResult CopyString(DPDFString& dst, DPDFVariant* v) {
  DPDFString* s = v ? v->GetString() : nullptr;
  if (!s) return 0;
  if (DResult r = dst.Set(*s); r < 0) return r;
  dst.flags = s->flags;
  return 0;
}

void CopyInt(int32_t& dst, DPDFVariant* v) {
  if (v && v->type == vtInteger) dst = Saturate32(v->intValue);
}

// /CF with each crypt filter's dictionary made direct, since the handler
// looks its entries up by kind.
DResult CopyCryptFilters(DPDFDictionary& dst, DPDFDictionary* src) {
  dst.ClearAll();
  for (uint32_t i = 0; i < src->GetCount(); ++i) {
    const DPDFDictionaryEntry* e = src->entries[i];
    DPDFVariant* v = Resolved(e->value);
    if (!v) continue;
    if (DResult r = dst.Set(e->key, e->keyLength, v); r < 0) return r;
  }
  return 0;
}

// An encryption dictionary written directly in the trailer: rare, but such
// a file read as unencrypted would give garbage strings and streams.
DPDFDictionary* DirectEncryptDict(DPDFDocument* doc) {
  DPDFVariant* v = doc && doc->trailer ? doc->trailer->Get("Encrypt") : nullptr;
  return v ? v->GetDict() : nullptr;
}

// The %PDF-x.y header in the first bytes of io, as 0xXY; 0 when none.
DResult HeaderVersion(DSIO* io, int32_t& version) {
  version = 0;
  uint32_t want = ostrel_limit::kHeaderSearchBytes;
  int64_t status = 0;
  const uint8_t* b = io->GetReadBuffer(dsioFromStart, 0, want, &status);
  if (!b && DSIOStatus(status) == ostrel_code::kNotEnoughData) {
    want = DSIOCount(status);
    if (want == 0) return 0;
    b = io->GetReadBuffer(dsioFromStart, 0, want, &status);
  }
  if (!b) return status < 0 ? DSIOStatus(status) : ostrel_code::kRtIOError;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  for (uint32_t i = 0; i + 8 <= want; ++i) {
    if (b[i] == '%' && b[i + 1] == 'P' && b[i + 2] == 'D' && b[i + 3] == 'F' && b[i + 4] == '-' &&
        digit(b[i + 5]) && b[i + 6] == '.' && digit(b[i + 7])) {
      version = (b[i + 5] - '0') << 4 | (b[i + 7] - '0');
      return 0;
    }
  }
  return 0;
}

}  // namespace

DocParser::DocParser()
    : io(nullptr),
      syntax(nullptr),
      encrypt(nullptr),
      readState(rsStart),
      markRead(0),
      doc(nullptr),
      decryptAES(0),
      repair(nullptr),
      prefetch(nullptr) {}

DocParser::~DocParser() {
  if (doc) {
    DVector<DPDFObject*>& table = doc->objects;
    DCallback* progress = doc->progress;
    if (progress) progress->Start(table.count, 1);
    for (uint32_t i = 0; i < table.count; ++i) {
      delete table[i];
      table[i] = nullptr;
      if (progress) progress->Tick(1);
    }
    if (progress) progress->Finish();
    if (doc->parser == this) doc->parser = nullptr;
  }
  delete syntax;
  delete encrypt;
  ForgetStreamEnds();
}

DResult DocParser::ParseDocument(DSIO* source, DPDFDocument* document, uint32_t /*flags*/) {
  if (!source || !document) return ostrel_code::kBadArgument;
  io = source;
  doc = document;
  if (!syntax) {
    syntax = new (std::nothrow) SyntaxParser();
    if (!syntax) return ostrel_code::kOutOfMemory;
  }
  doc->parser = this;
  syntax->doc = doc;
  readState = rsStart;
  ForgetStreamEnds();
  return ParseDoc();
}

DResult DocParser::ParseDoc() {
  if (!io || !syntax) return ostrel_code::kIONotInitialized;
  if (readState > rsAlreadyRead) return ostrel_code::kBadArgument;
  switch (readState) {
    case rsStart:
      break;
    case rsRead:
      return 0;
    case rsNeedPassword:
      if (!encrypt || !encrypt->CanEncrypt()) return ostrel_code::kDocumentEncrypted;
      return FinishRead();
    case rsAlreadyRead:
      return ostrel_code::kDocAlreadyRead;
    default:
      return ostrel_code::kBadArgument;
  }

  // A handler left from an earlier read would decrypt the cross-reference
  // streams and the encryption dictionary of this one.
  delete encrypt;
  encrypt = nullptr;

  // The writers keep the declared version; a header that cannot be read
  // does not stop the read.
  HeaderVersion(io, doc->headerVersion);
  int64_t offset = 0;
  DResult found = FindXrefOffset(offset, 0);
  if (found >= 0) {
    trailer.Init();
    found = ParseXRef(offset);
  }
  if (found < 0 && repair) found = repair->Rebuild(*this, found);
  if (found < 0) return found;

  if (trailer.encryptRef.number != 0 || DirectEncryptDict(doc)) {
    if (ParseEncryptDictionary() < 0 || !encrypt) return ostrel_code::kWrongEncryptDictionary;
    if (trailer.id0.length) {
      if (DResult r = encrypt->fileID.Set(trailer.id0); r < 0) return r;
    }
    if (encrypt->CheckPassword(nullptr, 0) < 0) {
      readState = rsNeedPassword;
      return ostrel_code::kDocumentEncrypted;
    }
  }
  return FinishRead();
}

DResult DocParser::FinishRead() {
  if (repair) {
    if (DResult r = repair->Complete(*this); r < 0) return r;
  }
  if (doc->trailer) {
    if (DResult r = ResLinksInDictionary(doc->trailer); r < 0) return r;
  }
  if (trailer.rootRef.number == 0) return ostrel_code::kNoRoot;
  DPDFObject* root = nullptr;
  if (DResult r = doc->GetObjectByIndex(root, trailer.rootRef.number, 1); r < 0) return r;
  // A /Root that leads to no object (it reads as null) leaves nothing to
  // read: the file is as broken as one whose catalog fails to parse.
  if (root->value.type == vtNull) return ostrel_code::kInvalidObjectStructure;
  doc->root = root;
  if (markRead) readState = rsRead;
  return 0;
}

DResult DocParser::CheckPassword(const uint8_t* password, uint32_t length) {
  if (readState == rsStart) return ostrel_code::kDocNotRead2;
  if (readState == rsAlreadyRead) return ostrel_code::kDocAlreadyRead;
  if (!encrypt) return ostrel_code::kDocumentNotEncrypted;
  if (DResult r = encrypt->CanCheckPassword(); r < 0) return r;
  return encrypt->CheckPassword(password, length);
}

DResult DocParser::ParseEncryptDictionary() {
  if (!doc) return ostrel_code::kWrongEncryptDictionary;
  // The dictionary's strings are never encrypted: no handler may be in
  // place while it is read.
  delete encrypt;
  encrypt = nullptr;

  DPDFDictionary* d = nullptr;
  if (trailer.encryptRef.number != 0) {
    DPDFObject* obj = nullptr;
    if (DResult r = doc->GetObjectByIndex(obj, trailer.encryptRef.number, 1); r < 0) return r;
    doc->encryptObj = obj;
    d = obj->GetDict();
  } else {
    d = DirectEncryptDict(doc);
  }
  if (!d) return ostrel_code::kWrongEncryptDictionary;

  auto* e = new (std::nothrow) Encrypt();
  if (!e) return ostrel_code::kOutOfMemory;
  DResult r = CopyName(e->Filter, Resolved(d->Get("Filter")));
  if (r >= 0) r = CopyName(e->SubFilter, Resolved(d->Get("SubFilter")));
  CopyInt(e->V, Resolved(d->Get("V")));
  CopyInt(e->Length, Resolved(d->Get("Length")));
  if (r >= 0) r = CopyName(e->StmF, Resolved(d->Get("StmF")));
  if (r >= 0) r = CopyName(e->StrF, Resolved(d->Get("StrF")));
  if (r >= 0) r = CopyString(e->O, Resolved(d->Get("O")));
  if (r >= 0) r = CopyString(e->U, Resolved(d->Get("U")));
  if (r >= 0) r = CopyString(e->OE, Resolved(d->Get("OE")));
  if (r >= 0) r = CopyString(e->UE, Resolved(d->Get("UE")));
  if (r >= 0) r = CopyString(e->Perms, Resolved(d->Get("Perms")));
  if (r >= 0) r = CopyName(e->EFF, Resolved(d->Get("EFF")));
  e->aesEnabled = decryptAES ? 1 : 0;
  CopyInt(e->R, Resolved(d->Get("R")));
  // /P is a 32-bit field that producers also write unsigned; its bytes
  // enter the file key, so 4294967292 must stay -4 rather than saturate.
  if (DPDFVariant* p = Resolved(d->Get("P")); p && p->type == vtInteger) {
    int64_t v = p->intValue;
    e->P = v >= 0x80000000LL && v <= 0xFFFFFFFFLL ? (int32_t)(uint32_t)v : Saturate32(v);
  }
  if (DPDFVariant* m = Resolved(d->Get("EncryptMetadata")); m && m->type == vtBoolean) {
    e->EncryptMetadata = m->boolValue ? 1 : 0;
  }
  if (DPDFVariant* cf = Resolved(d->Get("CF")); r >= 0 && cf && cf->GetDict()) {
    r = CopyCryptFilters(e->CF, cf->GetDict());
  }
  if (r < 0) {
    delete e;
    return r;
  }
  encrypt = e;
  return 0;
}

DResult DocParser::RetriveSpecVersion(uint32_t& minor) {
  minor = 0;
  if (doc && doc->root && doc->root->loadState == DPDFObject::lsLoaded) {
    if (DPDFDictionary* d = doc->root->GetDict()) {
      DPDFVariant* v = d->Get("Version");
      DPDFString* n = v ? v->GetName() : nullptr;
      if (n && n->length == 3) {
        minor = (uint32_t)(uint8_t)(n->data[2] - '0');
        return 0;
      }
    }
  }
  if (!io) return ostrel_code::kIONotInitialized;
  int32_t version = 0;
  DResult r = HeaderVersion(io, version);
  minor = (uint32_t)version & 15;
  return r;
}

// ---- Filter chains ----

FilterType DocParser::FTfromString(const DPDFString* name) {
  return FilterParsing::FTfromString(name);
}

DResult DocParser::ParseDecodeParams(DVector<DecodeParams>& chain, DPDFVariant* value) {
  return FilterParsing::ParseDecodeParams(doc, chain, value);
}

DResult DocParser::ParseOneDecodeParm(DecodeParams& entry, DPDFDictionary* dict) {
  return FilterParsing::ParseOneDecodeParm(doc, entry, dict);
}

int64_t DocParser::SourceEnd() const { return io ? io->dataEnd : 0; }
