// Object reading: one object from its offset, the stream data behind a
// stream dictionary (with its crypt set-up), the objects of an object
// stream, and resolving the temporary references of the trailer.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/object_limits.h"
#include "objects/value_helpers.h"
#include "reader/doc_parser.h"
#include "reader/object_prefetch.h"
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
// optional LF, after any spaces or tabs before them. Without an end of line
// after the padding, the data begins at once (the padding is data).
int64_t StreamDataStart(DSIO* io, int64_t pos) {
  uint8_t b[ostrel_limit::kStreamEolSlack + 2];
  int64_t left = io->dataEnd - pos;
  uint32_t n = left <= 0 ? 0 : left < (int64_t)sizeof b ? (uint32_t)left : (uint32_t)sizeof b;
  if (n == 0 || io->RandomRead(pos, b, n) < 0) return pos;
  uint32_t i = 0;
  while (i < n && i < ostrel_limit::kStreamEolSlack && (b[i] == ' ' || b[i] == '\t')) ++i;
  if (i < n && b[i] == '\n') return pos + i + 1;
  if (i < n && b[i] == '\r') return pos + i + (i + 1 < n && b[i + 1] == '\n' ? 2 : 1);
  return pos;
}

bool IsWhite(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

constexpr char kEndStream[] = "endstream";
constexpr uint32_t kEndStreamLen = sizeof kEndStream - 1;

// True when "endstream" follows pos after at most the slack of white space.
bool EndStreamAt(DSIO* io, int64_t pos) {
  uint8_t b[ostrel_limit::kStreamEolSlack + kEndStreamLen];
  int64_t left = io->dataEnd - pos;
  if (pos < 0 || left < (int64_t)kEndStreamLen) return false;
  uint32_t n = left < (int64_t)sizeof b ? (uint32_t)left : (uint32_t)sizeof b;
  if (io->RandomRead(pos, b, n) < 0) return false;
  uint32_t i = 0;
  while (i < ostrel_limit::kStreamEolSlack && i < n && IsWhite(b[i])) ++i;
  return n - i >= kEndStreamLen && std::memcmp(b + i, kEndStream, kEndStreamLen) == 0;
}

// The first "endstream" in [from, limit), or -1. Windows overlap by the
// keyword's length so that one split between them is found.
int64_t ScanEndStream(DSIO* io, int64_t from, int64_t limit) {
  constexpr uint32_t kWindow = 1u << 20;
  for (int64_t pos = from; limit - pos >= (int64_t)kEndStreamLen;) {
    uint32_t n = limit - pos < (int64_t)kWindow ? (uint32_t)(limit - pos) : kWindow;
    int64_t status = 0;
    const uint8_t* b = io->GetReadBuffer(dsioFromStart, pos, n, &status);
    if (!b) return -1;
    if (const void* hit = memmem(b, n, kEndStream, kEndStreamLen)) {
      return pos + ((const uint8_t*)hit - b);
    }
    if (pos + n >= limit) return -1;
    pos += n - (kEndStreamLen - 1);
  }
  return -1;
}

// The last search of a reader's own source (which does not change while
// the reader reads it; other streams are not remembered): none of the
// keyword starts in [from, found) (found -1: none lies inside [from,
// limit)). Streams of a damaged file search the same bytes one after the
// other; with this, all of them together read each byte about once.
struct EndStreamMemo {
  const DSIO* io = nullptr;
  int64_t from = 0, limit = 0, found = -1;
};
thread_local EndStreamMemo tEndStream;

int64_t FindEndStream(DSIO* io, int64_t from, int64_t limit, bool remember) {
  if (!remember) return ScanEndStream(io, from, limit);
  EndStreamMemo& m = tEndStream;
  int64_t start = from;
  if (m.io == io && from >= m.from) {
    if (m.found >= 0 && from <= m.found) return m.found + kEndStreamLen <= limit ? m.found : -1;
    if (m.found < 0 && from < m.limit)
      start = std::max(from, m.limit - (int64_t)(kEndStreamLen - 1));
  }
  int64_t at = ScanEndStream(io, start, limit);
  m.io = io;
  m.from = from;
  m.limit = limit;
  m.found = at;
  return at;
}

// The length of stream data that starts at start. The /Length (length; -1
// when there is none) holds when "endstream" follows it; otherwise the data
// ends at the first "endstream" within the search bound, less the end of
// line before the keyword. No keyword found: the /Length when the source
// holds it, else -1.
int64_t StreamDataLength(DSIO* io, int64_t start, int64_t length, bool remember) {
  int64_t end = io->dataEnd;
  bool fits = length >= 0 && start >= 0 && length <= end - start;
  if (fits && EndStreamAt(io, start + length)) return length;
  int64_t limit = end - start > (int64_t)ostrel_limit::kMaxStreamEndSearch
                      ? start + ostrel_limit::kMaxStreamEndSearch
                      : end;
  int64_t at = start >= 0 ? FindEndStream(io, start, limit, remember) : -1;
  if (at < 0) return fits ? length : -1;
  uint8_t eol[2] = {0, 0};
  int64_t k = at;
  if (k - start >= 2 && io->RandomRead(k - 2, eol, 2) >= 0) {
    if (eol[1] == '\n') --k;
    if (eol[1] == '\r' || (eol[1] == '\n' && eol[0] == '\r')) --k;
  } else if (k - start == 1 && io->RandomRead(k - 1, eol + 1, 1) >= 0 &&
             (eol[1] == '\n' || eol[1] == '\r')) {
    --k;
  }
  return k - start;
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

// ReadObjectAt's steps, here so that they inline into it. The header
// "n g obj" from the token in next (its status), with the object's string
// key set up (encryptNumber: the encryption dictionary's, never
// encrypted); next becomes the token after it.
DResult ReadObjectHeader(SyntaxParser* lex, const DPDFObject* obj, uint32_t& number,
                         uint32_t& generation, bool* noObject, Encrypt* encrypt,
                         uint32_t encryptNumber, bool detached, DResult& next) {
  // What is there may be no object at all (noObject set,
  // kInvalidObjectStructure returned).
  auto none = [noObject]() {
    if (noObject) *noObject = true;
    return ostrel_code::kInvalidObjectStructure;
  };
  DResult r = next;
  if (r == ostrel_code::kTokenError) return none();  // nothing there
  if (r < 0) return r;
  if (lex->tokenKind != SyntaxParser::tkInteger) return none();
  number = ClampU32(lex->intValue);
  if ((r = lex->GetNextElement()) == ostrel_code::kTokenError) return none();
  if (r < 0) return r;
  if (lex->tokenKind != SyntaxParser::tkInteger) return none();
  generation = ClampU32(lex->intValue);
  if ((r = lex->GetNextElement()) == ostrel_code::kTokenError) return none();
  if (r < 0) return r;
  if (lex->tokenKind != SyntaxParser::tkKeyword || !IsText(lex->tokenText, "obj")) return none();
  // A header of another object means the cross-reference data is wrong;
  // its value must not be taken for this one.
  if (obj && obj->number != 0 && obj->number != number) return none();
  // Strings of this object are decrypted with its own key, made from the
  // header just read. The encryption dictionary itself is never encrypted.
  bool isEncryptDict = encryptNumber != 0 && number == encryptNumber;
  if (encrypt && encrypt->DecryptStringNeeded() && !isEncryptDict) {
    if (detached) return ostrel_code::kNotSupported;
    if ((r = encrypt->GenerateObjKey(number, generation, encrypt->strMethod)) < 0) return r;
    lex->encrypt = encrypt;
  }
  next = lex->GetNextElement();
  return next < 0 && next != ostrel_code::kTokenError ? next : 0;
}

// The value and what trails it up to "endobj" into obj; stream set when
// "stream" follows. References resolve against doc's table.
DResult ReadObjectValue(SyntaxParser* lex, DPDFDocument* doc, DPDFObject* obj, bool& stream) {
  stream = false;
  bool haveValue = false;
  // An integer value followed by "g R" is a reference (an object whose
  // value is a reference to another).
  int refState = 0;
  uint32_t refGeneration = 0;
  uint32_t trailing = 0;
  for (;;) {
    int kind = lex->tokenKind;
    if (kind == SyntaxParser::tkStream) {
      stream = true;
      return 0;
    }
    if (kind == SyntaxParser::tkEndObj) return 0;
    if (!haveValue) {
      if (kind == SyntaxParser::tkValue) {
        DPDFVariant* v = lex->element;
        lex->element = nullptr;
        if (v) {
          obj->value.SwapWith(v);
          delete v;
        }
      } else if (DResult r = TokenValue(*lex, obj->value); r < 0) {
        return r;
      }
      haveValue = true;
      refState = kind == SyntaxParser::tkInteger ? 1 : 0;
    } else {
      if (refState == 1 && kind == SyntaxParser::tkInteger) {
        refState = 2;
        refGeneration = ClampU32(lex->intValue);
      } else if (refState == 2 && kind == SyntaxParser::tkRef) {
        uint32_t n = ClampU32(obj->value.intValue);
        DPDFObject* target = nullptr;
        if (!lex->doc) {
          obj->value.SetTempRef(n, refGeneration);
        } else if (doc->GetObjectByIndex(target, n, 0) >= 0 && target) {
          obj->value.SetValue(target);
        } else {
          obj->value.SetNull();  // a reference to no object
        }
        refState = 0;
      } else {
        refState = 0;
        // A header of the next object: this one's "endobj" is missing.
        if (kind == SyntaxParser::tkKeyword && IsText(lex->tokenText, "obj")) return 0;
      }
      if (++trailing > ostrel_limit::kMaxTrailingElements) return 0;
    }
    DResult r = lex->GetNextElement();
    if (r == ostrel_code::kTokenError) return 0;
    if (r < 0) return r;
  }
}

}  // namespace

void DocParser::ForgetStreamEnds() { tEndStream = EndStreamMemo(); }

DResult DocParser::ParseObject(DPDFObject* obj) {
  if (!obj) return ostrel_code::kBadArgument;
  if (obj->loadState == DPDFObject::lsLoaded) return 0;
  if (!io || !syntax || !doc) return ostrel_code::kIONotInitialized;
  if (LoadDepth::TooDeep()) return ostrel_code::kInvalidObjectStructure;
  LoadDepth depth;
  DocLink link(syntax, doc);

  // Loaded at once, so that a reference cycle met while reading ends here.
  obj->loadState = DPDFObject::lsLoaded;
  if (prefetch && prefetch->Take(obj)) return 0;
  DResult r = 0;
  // An entry in use that leads to no object (offset 0 or outside the file,
  // no header of this object there, an object stream that is none or does
  // not hold it) is a free entry: the object reads as null, as a
  // reference to a free object does.
  bool noObject = false;
  if (obj->inObjStream == 1) {
    uint32_t sn = (uint32_t)obj->location;
    DPDFObject* so = nullptr;
    if (sn == 0) {
      r = ostrel_code::kInvalidObjectNumber2;
    } else if (sn >= doc->objects.count) {
      noObject = true;
    } else if ((r = doc->GetObjectByIndex(so, sn, 1)) >= 0) {
      if (!so->stream) {
        noObject = true;
      } else {
        bool filled = false;
        if (!prefetch || !prefetch->TakeFromStream(sn, obj, r, filled)) {
          r = ParseObjStreamFor(sn, obj, &filled);
        }
        if (r >= 0 && !filled) noObject = true;
      }
    }
  } else if (obj->location <= 0 || obj->location >= SourceEnd()) {
    noObject = true;
  } else {
    DPDFObject* o = obj;
    r = ReadObjectAt(o, io, obj->location, -1, 1, &noObject);
  }
  if (noObject) {
    obj->Empty();
    // With repair on, a damaged table is the likelier reason: look for the
    // object before reading it as null.
    if (repair) {
      obj->loadState = DPDFObject::lsNotLoaded;
      if (repair->RetryObject(*this, obj, ostrel_code::kInvalidObjectStructure) >= 0) return 0;
      obj->Empty();
    }
    obj->value.SetNull();
    obj->loadState = DPDFObject::lsLoaded;
    return 0;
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
  return ReadObjectAt(obj, source, offset, length, withHeader, nullptr);
}

DResult DocParser::ReadObjectAt(DPDFObject*& obj, DSIO* source, int64_t offset, int32_t length,
                                int withHeader, bool* noObject, DetachedRead* detached) {
  // Detached: read with a lexer of the caller's, off the document (no
  // table, no key; of a stream only the dictionary); see ObjectPrefetch.
  SyntaxParser* lex = detached ? detached->lex : syntax;
  if (!source) source = io;
  if (!source || !lex) return ostrel_code::kIONotInitialized;
  // SetIO reads "no length" as "to the end"; an empty range stays empty.
  if (length == 0) {
    lex->SetIO(source, source->dataEnd, 0);
  } else {
    lex->SetIO(source, offset, length < 0 ? 0 : length);
  }
  lex->encrypt = nullptr;

  DResult r = lex->GetNextElement();
  uint32_t number = 0;
  uint32_t generation = 0;
  if (withHeader) {
    DResult h = ReadObjectHeader(lex, obj, number, generation, noObject, encrypt,
                                 trailer.encryptRef.number, detached != nullptr, r);
    if (h < 0) return h;
  } else if (r < 0) {
    return r;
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
  bool stream = false;
  if ((r = ReadObjectValue(lex, doc, obj, stream)) < 0) return fail(r);
  if (stream) {
    // Stream data must live in the file: an entry of an object stream
    // would point into data that is later freed.
    if (!withHeader) return fail(ostrel_code::kInvalidObjectStructure);
    int64_t dataOffset = StreamDataStart(source, lex->GetCurOffset());
    if (detached) {
      detached->streamData = dataOffset;
      detached->number = number;
      detached->generation = generation;
      // The usual case checked here, off the document's thread: a direct
      // /Length that "endstream" follows.
      DPDFDictionary* d = obj->GetDict();
      DPDFVariant* lv = d ? d->Get("Length") : nullptr;
      if (lv && lv->type == vtInteger && lv->intValue >= 0 && dataOffset >= 0 &&
          lv->intValue <= source->dataEnd - dataOffset &&
          EndStreamAt(source, dataOffset + lv->intValue)) {
        detached->checkedLength = lv->intValue;
      }
    } else if ((r = ParseToStreamObject(obj, source, dataOffset, number, generation)) < 0) {
      return fail(r);
    }
  }
  obj->loadState = DPDFObject::lsLoaded;
  return r;  // what setting up the stream data gave
}

DResult DocParser::ParseToStreamObject(DPDFObject* obj, DSIO* source, int64_t dataOffset,
                                       int64_t number, int64_t generation, int64_t checkedLength) {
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

  // /Length as given, when it names a length at all: null, a reference to
  // no object or a value of another kind give none.
  DPDFVariant* lv = dict->Get("Length");
  int64_t given = -1;
  DResult r = 0;
  if (lv && lv->type == vtTempREF) {
    DPDFObject* target = nullptr;
    if (doc && doc->GetObjectByIndex(target, lv->tempRef.number, 0) >= 0 && target) {
      lv->SetValue(target);
    } else {
      lv->SetNull();
    }
  }
  if (lv) {
    DPDFVariant* len = GetOneOfVariants(lv, r, kMaskInteger);
    if (r == ostrel_code::kOutOfMemory) return r;
    if (len && r >= 0 && len->intValue >= 0) given = len->intValue;
  }
  // The data ends at "endstream": a /Length that does not end there is
  // wrong, whatever it says.
  // checkedLength: a length a task found "endstream" after (the same test).
  int64_t length = given >= 0 && given == checkedLength
                       ? given
                       : StreamDataLength(source, dataOffset, given, source == io);
  if (length < 0 || dataOffset < 0) return ostrel_code::kInvalidObjectStructure;
  s->srcLength = length;
  if (lv) {
    lv->SetValue(length);
  } else {
    DPDFVariant v;
    v.SetValue(length);
    if ((r = dict->Set("Length", &v)) < 0) return r;
  }

  int32_t lastCrypt = -1;
  if ((r = FilterParsing::LoadChain(doc, dict, s->srcChain, &lastCrypt)) < 0) return r;
  s->srcChain.ShrinkToFit();
  if ((r = SetStreamCrypt(s, obj->number, obj->generation, lastCrypt)) < 0) return r;
  return s->LoadOriginalFiltersData();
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
      if (type &&
          (IsText(*type, "XRef") || (!encrypt->EncryptMetadata && IsText(*type, "Metadata")))) {
        method = emNone;
      }
      // Embedded files have a crypt filter of their own when /EFF names one.
      if (type && encrypt->EFF.length && IsText(*type, "EmbeddedFile")) {
        method = encrypt->FilterMethod(encrypt->EFF);
        if (method == emUnknown) return ostrel_code::kUnknownCryptFilter;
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
        } else if (IsText(*m, "AESV2") || IsText(*m, "AESV3")) {
          // Without DocParser::decryptAES the data stays encrypted, without key.
          method = IsText(*m, "AESV2") ? emAESV2 : emAESV3;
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
    if (method == emRC4 || IsAESMethod(method)) {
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
  s->srcState = encrypted           ? DPDFStream::dsEncrypted
                : s->srcChain.count ? DPDFStream::dsEncoded
                                    : DPDFStream::dsPlain;
  return 0;
}

DResult DocParser::ParseObjStream(uint32_t number) {
  return ParseObjStreamFor(number, nullptr, nullptr);
}

DResult DocParser::ObjStreamShape(DPDFDictionary* d, uint32_t& n, uint32_t& first) {
  if (!d) return ostrel_code::kInvalidObjectStream;
  DPDFVariant* nv = d->Get("N");
  DPDFVariant* fv = d->Get("First");
  if (!nv || nv->type != vtInteger || !fv || fv->type != vtInteger) {
    return ostrel_code::kInvalidObjectStream;
  }
  n = ClampU32(nv->intValue);
  first = ClampU32(fv->intValue);
  if (n == 0 || first == 0) return ostrel_code::kInvalidObjectStream;
  return 0;
}

DResult DocParser::ReadObjStreamEntries(DSIO* data, int64_t dataOffset, int64_t dataLength,
                                        uint32_t n, uint32_t first, DVector<ObjStmEntry>& entries) {
  // The pairs come before /First, each at least "n o" and a separator:
  // /N cannot be larger than the bytes there, whatever it says.
  if ((int64_t)first > dataLength || ((uint64_t)n * 4 - 1) > first) {
    return ostrel_code::kInvalidObjectStream;
  }
  if (DResult r = entries.Reserve(n); r < 0) return r;
  SyntaxParser pairs;
  pairs.SetIO(data, dataOffset, first);
  uint32_t span =
      (uint32_t)(dataLength - first < (int64_t)UINT32_MAX ? dataLength - first : UINT32_MAX);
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
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return entries[a].offset < entries[b].offset; });
  uint32_t nextStart = span;
  for (uint32_t k = n; k-- > 0;) {
    ObjStmEntry& e = entries[order[k]];
    e.end = nextStart;
    if (k > 0 && entries[order[k - 1]].offset < e.offset) nextStart = e.offset;
  }
  return 0;
}

DResult DocParser::LoadObjStreamMembers(
    uint32_t number, const DVector<ObjStmEntry>& entries, DPDFObject* requester,
    bool& requesterFilled, bool& complete,
    const std::function<DResult(uint32_t, DPDFObject*&)>& read) {
  DVector<DPDFObject*>& table = doc->objects;
  complete = true;
  requesterFilled = false;
  for (uint32_t i = 0; i < entries.count; ++i) {
    const ObjStmEntry& e = entries[i];
    if (e.number == 0 || e.number >= table.count) continue;
    DPDFObject* o = table[e.number];
    // Only objects that the cross-reference data places in this stream:
    // an older copy of an object must not replace a newer definition.
    if (!o || o->inObjStream != 1 || (uint32_t)o->location != number) continue;
    if (o != requester && o->loadState == DPDFObject::lsLoaded) continue;
    DPDFObject* target = o;
    DResult r = read(i, target);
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
  return 0;
}

DResult DocParser::ParseObjStreamFor(uint32_t number, DPDFObject* requester, bool* filled) {
  if (!doc || !syntax) return ostrel_code::kIONotInitialized;
  // A task reading this stream ahead reads its chain: it goes first.
  if (prefetch) prefetch->Drop(number);
  DPDFObject* so = nullptr;
  if (DResult r = doc->GetObjectByIndex(so, number, 1); r < 0) return r;
  if (!so->stream) return ostrel_code::kInvalidObjectStream;
  if (DResult r = so->stream->Decode(); r < 0) return r;
  uint32_t n = 0, first = 0;
  if (DResult r = ObjStreamShape(so->GetDict(), n, first); r < 0) return r;

  DSIO* data = nullptr;
  int64_t dataOffset = 0;
  int64_t dataLength = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  so->stream->GetCurIO(data, dataOffset, dataLength, st);
  if (!data) return ostrel_code::kInvalidObjectStream;
  DVector<ObjStmEntry> entries;
  if (DResult r = ReadObjStreamEntries(data, dataOffset, dataLength, n, first, entries); r < 0) {
    return r;
  }
  bool complete = true;
  bool requesterFilled = false;
  DResult r = LoadObjStreamMembers(
      number, entries, requester, requesterFilled, complete, [&](uint32_t i, DPDFObject*& target) {
        const ObjStmEntry& e = entries[i];
        uint32_t len = e.end - e.offset;
        return ParseToDPDFObject(target, data, dataOffset + first + e.offset,
                                 len > (uint32_t)INT32_MAX ? -1 : (int32_t)len, 0);
      });
  if (r < 0) return r;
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
      if (n == 0 || n >= doc->objects.count) {
        v->SetNull();  // a reference to no object, as the lexer reads one
        return 0;
      }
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
