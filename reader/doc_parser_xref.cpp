// Cross-reference data: finding the last section, reading classic tables
// and cross-reference streams along the /Prev chain, and collecting the
// trailer values. Counts and numbers from the file are checked against the
// bytes that back them before they size the object table.
#include <cstring>
#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/syntax_parser.h"
#include "security/encrypt.h"
#include "streams/dpdf_stream.h"

namespace {

uint32_t ClampU32(int64_t v) {
  if (v < 0) return 0;
  if (v > (int64_t)UINT32_MAX) return UINT32_MAX;
  return (uint32_t)v;
}

bool IsKeyword(const SyntaxParser& p, const char* word) {
  return p.tokenKind == SyntaxParser::tkKeyword && p.tokenText.IsEqual(word, -1);
}

uint64_t BigEndian(const uint8_t* p, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Cross-reference data is parsed without a document (so references stay
// temporary until the table is complete) and without decryption (it is
// never encrypted); the reader's settings come back afterwards.
class XRefScope {
 public:
  explicit XRefScope(DocParser& r) : r_(r), doc_(r.syntax->doc), encrypt_(r.encrypt) {
    r.syntax->doc = nullptr;
    r.syntax->encrypt = nullptr;
    r.encrypt = nullptr;
  }
  ~XRefScope() {
    r_.syntax->doc = doc_;
    r_.encrypt = encrypt_;
  }
  XRefScope(const XRefScope&) = delete;
  XRefScope& operator=(const XRefScope&) = delete;

 private:
  DocParser& r_;
  DPDFDocument* doc_;
  Encrypt* encrypt_;
};

}  // namespace

DResult DocParser::FindXrefOffset(int64_t& offset, uint32_t window) {
  if (!io || !syntax) return ostrel_code::kIONotInitialized;
  if (window < 10 || window > ostrel_limit::kXrefSearchWindow) {
    window = ostrel_limit::kXrefSearchWindow;
  }
  int64_t size = io->dataEnd;
  uint32_t n = size < (int64_t)window ? (uint32_t)(size < 0 ? 0 : size) : window;
  int64_t start = size - n;
  // Copied out: the lexer's reads below may move the stream's window.
  uint8_t tail[ostrel_limit::kXrefSearchWindow];
  if (n) {
    int64_t status = 0;
    const uint8_t* b = io->GetReadBuffer(dsioFromStart, start, n, &status);
    if (!b) return status < 0 ? DSIOStatus(status) : ostrel_code::kRtIOError;
    std::memcpy(tail, b, n);
  }
  if (size <= 11) return ostrel_code::kXrefNotFound;

  static const char kKey[] = "startxref";
  constexpr uint32_t kLen = sizeof(kKey) - 1;
  // The keyword's last byte, from the second-to-last byte of the tail
  // backwards: a value must be able to follow it.
  for (int64_t last = (int64_t)n - 2; last >= (int64_t)kLen - 1; --last) {
    if (tail[last] != 'f' || std::memcmp(tail + last - (kLen - 1), kKey, kLen) != 0) continue;
    syntax->SetIO(io, start + last + 1, 0);
    DPDFDocument* saved = syntax->doc;
    syntax->doc = nullptr;
    syntax->encrypt = nullptr;
    DResult r = syntax->GetNextElement();
    syntax->doc = saved;
    if (r >= 0 && syntax->tokenKind == SyntaxParser::tkInteger) {
      offset = syntax->intValue;
      return 0;
    }
  }
  return ostrel_code::kXrefNotFound;
}

DResult DocParser::ParseXRef(int64_t offset) {
  if (!io || !syntax || !doc) return ostrel_code::kIONotInitialized;
  DVector<int64_t> seen;
  for (;;) {
    if (seen.count >= ostrel_limit::kMaxXrefSections) return ostrel_code::kInvalidXref;
    if (DResult r = seen.Append(offset); r < 0) return r;
    if (DResult r = ReadXRefSection(offset); r < 0) return r;
    if (trailer.prev == 0) return 0;
    offset = trailer.prev;
    for (int64_t o : seen) {
      if (o == offset) return 0;
    }
  }
}

DResult DocParser::ReadXRefSection(int64_t offset) {
  if (offset < 0 || offset >= SourceEnd()) return ostrel_code::kInvalidXref;
  if (int64_t s = io->Seek(dsioFromStart, offset); s < 0) return DSIOStatus(s);
  XRefScope scope(*this);
  syntax->SetIO(io, offset, 0);
  if (DResult r = syntax->GetNextElement(); r < 0) return r;

  if (syntax->tokenKind == SyntaxParser::tkInteger) return ReadXRefStream(offset, 1);
  if (!IsKeyword(*syntax, "xref")) return ostrel_code::kInvalidXref;

  if (DResult r = ParseXRefChunk(); r < 0) return r;
  if (!IsKeyword(*syntax, "trailer")) return ostrel_code::kInvalidXref;
  DResult r = syntax->GetNextElement();
  if (r < 0 || syntax->tokenKind != SyntaxParser::tkValue || !syntax->element ||
      !syntax->element->GetDict()) {
    return r == ostrel_code::kOutOfMemory ? r : ostrel_code::kInvalidXref;
  }
  DPDFVariant* holder = syntax->element;
  syntax->element = nullptr;
  DPDFDictionary* dict = holder->GetDict();
  r = LoadDataToTrailer(dict) < 0 ? ostrel_code::kInvalidTrailer : 0;
  if (r >= 0) r = doc->AddToTrailer(dict);
  // A broken /XRefStm fails the read: the classic view of the file lacks
  // every object it places in object streams.
  if (r >= 0) r = ParseHybridDoc(dict);
  delete holder;
  return r;
}

DResult DocParser::ParseXRefChunk() {
  for (;;) {
    if (DResult r = syntax->GetNextElement(); r < 0) return r;
    if (syntax->tokenKind == SyntaxParser::tkKeyword) return 0;
    if (syntax->tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidXref;
    uint32_t first = ClampU32(syntax->intValue);
    if (DResult r = syntax->GetNextElement(); r < 0) return r;
    if (syntax->tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidXref;
    uint32_t count = ClampU32(syntax->intValue);

    // Every entry takes bytes of the file: a count they cannot back is not
    // allowed to grow the table.
    int64_t left = SourceEnd() - syntax->GetCurOffset();
    if ((uint64_t)count * ostrel_limit::kMinClassicEntryBytes > (uint64_t)(left < 0 ? 0 : left)) {
      return ostrel_code::kInvalidXref;
    }
    if (count == 0) continue;  // an empty subsection holds nothing
    if (DResult r = GrowTable((uint64_t)first + count); r < 0) return r;

    uint32_t i = 0;
    if (DResult r = ReadStandardEntries(first, count, i); r < 0) return r;
    for (; i < count; ++i) {
      DResult r = syntax->GetNextElement();
      if (r < 0) return r;
      if (syntax->tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidXref;
      int64_t location = syntax->intValue;
      if ((r = syntax->GetNextElement()) < 0) return r;
      if (syntax->tokenKind != SyntaxParser::tkInteger) return ostrel_code::kInvalidXref;
      int64_t g = syntax->intValue;
      uint16_t generation = g < 0 ? 0 : g > (int64_t)UINT32_MAX ? 0xFFFF : (uint16_t)g;
      if ((r = syntax->GetNextElement()) < 0) return r;
      if (syntax->tokenKind != SyntaxParser::tkKeyword) return ostrel_code::kInvalidXref;
      if (syntax->tokenText.length && syntax->tokenText.data[0] == 'f') continue;
      SetClassicEntry(first + i, location, generation);
    }
  }
}

void DocParser::SetClassicEntry(uint32_t number, int64_t location, uint16_t generation) {
  DPDFObject* o = doc->objects[number];
  // Slot 0 heads the free list and is never an object; offset 0 is the
  // header, never an object, so such an entry is free.
  if (number == 0 || !o || o->location != 0 || location == 0) return;
  o->inObjStream = 0;
  o->location = location;
  o->generation = generation;
  o->number = number;
  o->doc = doc;
}

// Entries in the standard layout ("oooooooooo ggggg n" and a two-byte end of
// line, 20 bytes each) are read straight from the window, which is most of
// the work of opening a large classic file. The first entry in any other
// layout hands over to the tokens, from where it begins: the result is the
// same either way. `done` counts the entries read here.
DResult DocParser::ReadStandardEntries(uint32_t first, uint32_t count, uint32_t& done) {
  constexpr uint32_t kEntry = 20;
  constexpr uint32_t kChunk = 3276;  // entries per window, about 64 KiB
  int64_t pos = syntax->GetCurOffset();
  int64_t end = SourceEnd();
  // The end of line after the count.
  for (int n = 0; n < 2 && pos < end; ++n) {
    uint8_t c = 0;
    if (io->RandomRead(pos, &c, 1) < 0 || (c != ' ' && c != '\r' && c != '\n')) break;
    ++pos;
  }
  auto digits = [](const uint8_t* p, uint32_t n, int64_t& v) {
    v = 0;
    for (uint32_t k = 0; k < n; ++k) {
      if (p[k] < '0' || p[k] > '9') return false;
      v = v * 10 + (p[k] - '0');
    }
    return true;
  };
  auto isEol = [](uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; };
  bool standard = true;
  while (done < count && standard) {
    uint32_t n = count - done < kChunk ? count - done : kChunk;
    if ((int64_t)n * kEntry > end - pos) n = (uint32_t)((end - pos) / kEntry);
    if (n == 0) break;
    int64_t status = 0;
    const uint8_t* b = io->GetReadBuffer(dsioFromStart, pos, n * kEntry, &status);
    if (!b) break;
    for (uint32_t k = 0; k < n; ++k, b += kEntry) {
      int64_t location, generation;
      if (!digits(b, 10, location) || b[10] != ' ' || !digits(b + 11, 5, generation) ||
          b[16] != ' ' || (b[17] != 'n' && b[17] != 'f') || !isEol(b[18]) || !isEol(b[19])) {
        standard = false;
        break;
      }
      if (b[17] == 'n') SetClassicEntry(first + done, location, (uint16_t)generation);
      ++done;
      pos += kEntry;
    }
  }
  // The tokens go on from the first entry not read here.
  syntax->SetIO(io, pos, 0);
  return 0;
}

DResult DocParser::GrowTable(uint64_t size) {
  DVector<DPDFObject*>& table = doc->objects;
  if (size <= table.count) return 0;
  uint64_t limit = (uint64_t)ostrel_limit::kMaxObjectNumber + 1;
  uint64_t backed =
      (uint64_t)(SourceEnd() < 0 ? 0 : SourceEnd()) * ostrel_limit::kTableSlotsPerByte +
      ostrel_limit::kTableSlack;
  if (backed < limit) limit = backed;
  if (size > limit) return ostrel_code::kInvalidXref;
  if (DResult r = table.Reserve(size); r < 0) return r;
  while (table.count < size) {
    auto* o = new (std::nothrow) DPDFObject();
    if (!o) return ostrel_code::kOutOfMemory;
    // A free slot knows its number, so that a reference to it reads as null.
    o->number = table.count;
    table.Append(o);  // cannot fail: reserved
  }
  return 0;
}

DResult DocParser::ReadXRefStream(int64_t offset, int loadTrailer) {
  DPDFObject* obj = nullptr;
  DResult r = ParseToDPDFObject(obj, io, offset, -1, 1);
  if (r < 0 || !obj || !obj->stream) {
    delete obj;
    return r == ostrel_code::kOutOfMemory ? r : ostrel_code::kInvalidXref;
  }
  r = obj->stream->Decode();
  DPDFDictionary* dict = obj->GetDict();
  if (r >= 0 && !dict) r = ostrel_code::kInvalidXref;
  if (r >= 0 && loadTrailer) {
    r = LoadDataToTrailer(dict) < 0 ? ostrel_code::kInvalidTrailer : 0;
    if (r >= 0) r = doc->AddToTrailer(dict);
  }
  if (r >= 0) r = ParseXRef15Chunk(dict, obj->stream);
  delete obj;
  return r;
}

DResult DocParser::ParseHybridDoc(DPDFDictionary* trailerDict) {
  if (!trailerDict) return ostrel_code::kBadArgument;
  if (!io || !syntax || !doc) return ostrel_code::kIONotInitialized;
  DPDFVariant* v = trailerDict->Get("XRefStm");
  if (!v || v->type != vtInteger) return 0;
  int64_t offset = v->intValue;
  DResult r = ostrel_code::kInvalidXref;
  if (offset >= 0 && offset < SourceEnd()) {
    XRefScope scope(*this);
    r = ReadXRefStream(offset, 0);
  }
  trailerDict->ClearValue("XRefStm");
  return r;
}

DResult DocParser::ParseXRef15Chunk(DPDFDictionary* dict, DPDFStream* stream) {
  if (!dict || !stream) return ostrel_code::kBadArgument;

  // /Index pairs; without them one pair covers the whole /Size.
  DVector<uint32_t> pairs;
  DPDFVariant* index = dict->Get("Index");
  DPDFArray* ia = index ? index->GetArray() : nullptr;
  if (ia && ia->GetCount() >= 2) {
    uint32_t n = ia->GetCount() & ~1u;
    if (DResult r = pairs.Reserve(n); r < 0) return r;
    for (uint32_t i = 0; i < n; ++i) {
      DPDFVariant* e = ia->Get(i);
      if (e->type != vtInteger) return ostrel_code::kInvalidXref;
      pairs.Append(ClampU32(e->intValue));
    }
  } else {
    // The stream's own /Size: the stream of a hybrid file covers fewer
    // objects than its trailer's /Size.
    DPDFVariant* sv = dict->Get("Size");
    uint32_t size = sv && sv->type == vtInteger ? ClampU32(sv->intValue) : trailer.size;
    if (size == 0) return ostrel_code::kInvalidXref;
    if (DResult r = pairs.Append(0); r < 0) return r;
    if (DResult r = pairs.Append(size); r < 0) return r;
  }

  // /W: field widths. Entries without bytes, or fields wider than a 64-bit
  // value, cannot describe anything real.
  uint32_t widths[3] = {0, 0, 0};
  DPDFVariant* w = dict->Get("W");
  DPDFArray* wa = w ? w->GetArray() : nullptr;
  if (wa && wa->GetCount() == 3) {
    for (uint32_t i = 0; i < 3; ++i) {
      DPDFVariant* e = wa->Get(i);
      if (e->type != vtInteger) return ostrel_code::kInvalidXref;
      widths[i] = ClampU32(e->intValue);
      if (widths[i] > ostrel_limit::kMaxXrefFieldWidth) return ostrel_code::kInvalidXref;
    }
  }
  uint32_t entrySize = widths[0] + widths[1] + widths[2];
  if (entrySize == 0) return ostrel_code::kInvalidXref;

  DSIO* data = nullptr;
  int64_t dataOffset = 0;
  int64_t dataLength = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  stream->GetCurIO(data, dataOffset, dataLength, st);
  if (!data) return ostrel_code::kIONotInitialized;

  uint32_t window = data->GetAvaibleSize();
  uint32_t perWindow = window / entrySize;
  if (perWindow == 0) perWindow = 1;
  if (perWindow > (1u << 20)) perWindow = 1u << 20;

  uint64_t pos = 0;
  for (uint32_t p = 0; p < pairs.count; p += 2) {
    uint32_t first = pairs[p];
    uint32_t count = pairs[p + 1];
    // Entries the data does not hold cannot size the table; those it holds
    // are kept.
    uint64_t left = (uint64_t)(dataLength < 0 ? 0 : dataLength) - pos;
    if ((uint64_t)count * entrySize > left) count = (uint32_t)(left / entrySize);
    if (count == 0) continue;
    if (DResult r = GrowTable((uint64_t)first + count); r < 0) return r;
    for (uint32_t done = 0; done < count;) {
      uint32_t n = count - done < perWindow ? count - done : perWindow;
      int64_t status = 0;
      const uint8_t* b =
          data->GetReadBuffer(dsioFromStart, dataOffset + (int64_t)pos, n * entrySize, &status);
      if (!b) return status < 0 ? DSIOStatus(status) : ostrel_code::kRtIOError;
      if (DResult r = ApplyXRefEntries(b, n, first + done, widths); r < 0) return r;
      done += n;
      pos += (uint64_t)n * entrySize;
    }
  }
  return 0;
}

DResult DocParser::ApplyXRefEntries(const uint8_t* b, uint32_t entries, uint32_t first,
                                    const uint32_t* widths) {
  uint32_t entrySize = widths[0] + widths[1] + widths[2];
  DVector<DPDFObject*>& table = doc->objects;
  for (uint32_t i = 0; i < entries; ++i, b += entrySize) {
    uint64_t type = widths[0] ? BigEndian(b, widths[0]) : 1;
    if (type != 1 && type != 2) continue;
    uint64_t f2 = BigEndian(b + widths[0], widths[1]);
    uint64_t f3 = BigEndian(b + widths[0] + widths[1], widths[2]);
    uint32_t number = first + i;
    if (number == 0 || (type == 1 && f2 == 0)) continue;  // offset 0: free, as in a table
    DPDFObject* o = table[number];
    if (!o) return ostrel_code::kMissingItem;
    if (o->inObjStream == 1 || o->location != 0) continue;
    if (type == 1) {
      o->inObjStream = 0;
      o->location = (int64_t)f2;
      o->generation = (uint16_t)f3;
    } else {
      o->inObjStream = 1;
      o->location = (int64_t)((f2 & 0xFFFFFFFFu) | (f3 << 32));
    }
    o->number = number;
    o->doc = doc;
  }
  return 0;
}

DResult DocParser::LoadDataToTrailer(DPDFDictionary* dict) {
  if (!dict) return ostrel_code::kInvalidTrailer;
  DPDFVariant* v = dict->Get("Prev");
  trailer.prev = v && v->type == vtInteger ? v->intValue : 0;
  if ((v = dict->Get("Size")) && v->type == vtInteger) trailer.size = ClampU32(v->intValue);
  if ((v = dict->Get("Root")) && v->type == vtTempREF && trailer.rootRef.number == 0) {
    trailer.rootRef = {v->tempRef.number, v->tempRef.generation};
  }
  if ((v = dict->Get("Info")) && v->type == vtTempREF && trailer.infoRef.number == 0) {
    trailer.infoRef = {v->tempRef.number, v->tempRef.generation};
  }
  if ((v = dict->Get("ID"))) {
    DPDFArray* a = v->GetArray();
    if (a && a->GetCount() == 2 && a->Get(0)->GetString() && a->Get(1)->GetString()) {
      if (DResult r = trailer.id0.Set(*a->Get(0)->GetString()); r < 0) return r;
      if (DResult r = trailer.id1.Set(*a->Get(1)->GetString()); r < 0) return r;
    } else if (v->type == vtTempREF) {
      trailer.idRef = {v->tempRef.number, v->tempRef.generation};
    }
  }
  if ((v = dict->Get("Encrypt")) && v->type == vtTempREF) {
    trailer.encryptRef = {v->tempRef.number, v->tempRef.generation};
  }
  return 0;
}
