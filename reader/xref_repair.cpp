// Repairing damaged cross-reference data: the section near a startxref
// value, an object's header near its offset, and the scan of the whole
// file that the table is rebuilt from.
#include "reader/xref_repair.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/syntax_parser.h"
#include "streams/dpdf_stream.h"

// What the scan found, by object number.
struct XRefScan {
  struct Slot {
    int64_t pos;       // where the definition lies (its header, or its object stream's)
    int64_t location;  // a table location: the offset, or stream number | index << 32
    uint16_t generation;
    uint8_t type;    // 0 not found, 1 at an offset, 2 in an object stream
    uint8_t listed;  // an object stream whose objects are in the slots
  };
  DVector<Slot> slots;
  DVector<uint32_t> objStreams;  // numbers whose header began an object stream
  DVector<DPDFVariant*>
      trailers;                // trailer and cross-reference stream dictionaries, file order; owned
  DVector<uint32_t> catalogs;  // objects that mention /Catalog, the candidates for the catalog
  int indexed = 0;             // the object streams' contents are in slots
  const DSIO* io = nullptr;    // the source scanned, and its length then
  int64_t end = 0;

  XRefScan() = default;
  XRefScan(const XRefScan&) = delete;
  XRefScan& operator=(const XRefScan&) = delete;
  ~XRefScan() {
    for (DPDFVariant* t : trailers) delete t;
  }
};

namespace {

bool IsWhite(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool IsDelimiter(uint8_t c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsName(DPDFVariant* v, const char* text) {
  DPDFString* s = v ? v->GetName() : nullptr;
  return s && s->IsEqual(text, -1);
}

// Bytes [from, to) of the source, clipped to its end; null when there are
// none or the read fails. Valid until the next read of the source.
const uint8_t* Bytes(DSIO* io, int64_t from, int64_t to, uint32_t& n) {
  n = 0;
  if (from < 0) from = 0;
  if (to > io->dataEnd) to = io->dataEnd;
  if (from >= to) return nullptr;
  n = (uint32_t)(to - from);
  int64_t status = 0;
  const uint8_t* b = io->GetReadBuffer(dsioFromStart, from, n, &status);
  if (!b && DSIOStatus(status) == ostrel_code::kNotEnoughData && DSIOCount(status)) {
    n = DSIOCount(status);
    b = io->GetReadBuffer(dsioFromStart, from, n, &status);
  }
  if (!b) n = 0;
  return b;
}

int ByteAt(DSIO* io, int64_t at) {
  uint32_t n = 0;
  const uint8_t* b = Bytes(io, at, at + 1, n);
  return b ? b[0] : -1;
}

// A keyword ends here: the end of the data, white space or a delimiter.
bool EndsToken(DSIO* io, int64_t at) {
  int c = ByteAt(io, at);
  return c < 0 || IsWhite((uint8_t)c) || IsDelimiter((uint8_t)c);
}

bool Preceded(DSIO* io, int64_t at, const char* word) {
  int64_t n = (int64_t)std::strlen(word);
  uint32_t got = 0;
  const uint8_t* b = at >= n ? Bytes(io, at - n, at, got) : nullptr;
  return b && got == n && std::memcmp(b, word, (size_t)n) == 0;
}

// "n g " ending at `obj` (the offset of the keyword obj): the header's
// offset, number and generation; false when the bytes before are not one.
bool HeaderBefore(DSIO* io, int64_t obj, int64_t& start, uint32_t& number, uint16_t& generation) {
  constexpr int64_t kLook = 40;  // two numbers and the white space between them
  uint32_t n = 0;
  int64_t from = obj > kLook ? obj - kLook : 0;
  const uint8_t* b = Bytes(io, from, obj, n);
  if (!b || n != obj - from) return false;
  int64_t i = (int64_t)n;
  auto white = [&] {
    int64_t k = i;
    while (i > 0 && IsWhite(b[i - 1])) --i;
    return i < k;
  };
  auto digits = [&](uint64_t& v, int maxDigits) {
    int64_t k = i;
    while (i > 0 && IsDigit(b[i - 1]) && k - i < maxDigits) --i;
    if (i == k || (i > 0 && IsDigit(b[i - 1]))) return false;
    v = 0;
    for (int64_t j = i; j < k; ++j) v = v * 10 + (b[j] - '0');
    return true;
  };
  uint64_t g = 0, num = 0;
  if (!white() || !digits(g, 5) || !white() || !digits(num, 10)) return false;
  // The number is a token of its own.
  if (i > 0 && !IsWhite(b[i - 1]) && !IsDelimiter(b[i - 1])) return false;
  if (i == 0 && from > 0) return false;
  if (num == 0 || num > ostrel_limit::kMaxObjectNumber || g > 0xFFFF) return false;
  start = from + i;
  number = (uint32_t)num;
  generation = (uint16_t)g;
  return true;
}

// Where stream data begins after the keyword: past one LF, or CR and an
// optional LF.
int64_t DataStart(DSIO* io, int64_t pos) {
  int c = ByteAt(io, pos);
  if (c == '\n') return pos + 1;
  if (c == '\r') return pos + (ByteAt(io, pos + 1) == '\n' ? 2 : 1);
  return pos;
}

// A /Length that lands on "endstream" lets the scan skip the data, where
// headers of embedded files must not count; any other leaves the data to
// be searched like the rest. The position to go on from.
int64_t SkipData(DSIO* io, int64_t data, int64_t length, int64_t pos) {
  if (length < 0 || length > io->dataEnd - data) return pos;
  int64_t at = data + length;
  for (int k = 0; k < 4 && at < io->dataEnd && IsWhite((uint8_t)ByteAt(io, at)); ++k) ++at;
  uint32_t got = 0;
  const uint8_t* b = Bytes(io, at, at + 9, got);
  return b && got == 9 && std::memcmp(b, "endstream", 9) == 0 ? at + 9 : pos;
}

// The integer after the key /Length in a dictionary's bytes, when it is
// not a reference.
bool DirectLength(const uint8_t* b, uint32_t n, int64_t& length) {
  for (const uint8_t* p = b; (p = (const uint8_t*)memmem(p, (size_t)(b + n - p), "/Length", 7));) {
    p += 7;
    if (p < b + n && !IsWhite(*p) && !IsDelimiter(*p)) continue;  // /Length1 of a font
    while (p < b + n && IsWhite(*p)) ++p;
    int64_t v = 0;
    const uint8_t* d = p;
    while (p < b + n && IsDigit(*p) && p - d < 18) v = v * 10 + (*p++ - '0');
    if (p == d) return false;
    while (p < b + n && IsWhite(*p)) ++p;
    if (p < b + n && IsDigit(*p)) return false;  // "n g R"
    length = v;
    return true;
  }
  return false;
}

// The first occurrence of a word at or after a position, searched in steps
// and remembered, so that asking again from a later position costs nothing
// until the scan passes it: all searches together read each byte about once.
class Finder {
 public:
  // `anchor`: the index of the word's rarest byte, which memchr looks for.
  Finder(DSIO* io, const char* word, uint32_t anchor)
      : io_(io), word_(word), len_((uint32_t)std::strlen(word)), anchor_(anchor) {}

  // Where the word starts in [pos, limit), or -1.
  int64_t Next(int64_t pos, int64_t limit) {
    if (pos >= lo_ && pos <= hi_) {
      if (first_ >= pos) return first_ < limit ? first_ : -1;
      if (first_ < 0) {
        if (limit <= hi_) return -1;
        Search(hi_, limit);
        return first_;
      }
    }
    lo_ = pos;
    Search(pos, limit);
    return first_;
  }

 private:
  void Search(int64_t from, int64_t limit) {
    hi_ = limit;
    first_ = -1;
    uint32_t n = 0;
    const uint8_t* b = Bytes(io_, from, limit + len_ - 1, n);
    if (!b || n < len_) return;
    const uint8_t* last = b + n - (len_ - 1 - anchor_);
    for (const uint8_t* p = b + anchor_; p < last;) {
      p = (const uint8_t*)std::memchr(p, word_[anchor_], (size_t)(last - p));
      if (!p) return;
      if (std::memcmp(p - anchor_, word_, len_) == 0) {
        first_ = from + (p - anchor_ - b);
        return;
      }
      ++p;
    }
  }

  DSIO* io_;
  const char* word_;
  uint32_t len_;
  uint32_t anchor_;
  int64_t lo_ = -1, hi_ = -1;  // every start in [lo_, hi_) is known:
  int64_t first_ = -1;         // the first of them, -1 for none
};

// Takes over a trailer dictionary found by the scan (holder becomes null);
// beyond the limit the oldest is dropped, since the newest count most.
DResult KeepTrailer(XRefScan& scan, DPDFVariant*& holder) {
  DVector<DPDFVariant*>& t = scan.trailers;
  if (t.count >= ostrel_limit::kMaxXrefSections) {
    delete t[0];
    t.RemoveAt(0);
  }
  DResult r = t.Append(holder);
  if (r < 0) delete holder;
  holder = nullptr;
  return r;
}

// The object numbers an object stream holds, in order.
DResult ObjStmNumbers(DPDFObject* so, DVector<uint32_t>& numbers, bool& catalog) {
  DPDFDictionary* d = so->GetDict();
  DPDFVariant* nv = d ? d->Get("N") : nullptr;
  DPDFVariant* fv = d ? d->Get("First") : nullptr;
  if (!so->stream || !nv || nv->type != vtInteger || !fv || fv->type != vtInteger ||
      nv->intValue <= 0 || fv->intValue <= 0) {
    return ostrel_code::kInvalidObjectStream;
  }
  if (DResult r = so->stream->Decode(); r < 0) return r;
  DSIO* data = nullptr;
  int64_t offset = 0, length = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  so->stream->GetCurIO(data, offset, length, st);
  if (!data || fv->intValue > length) return ostrel_code::kInvalidObjectStream;
  // Each pair takes at least four bytes: /N cannot promise more.
  int64_t n = nv->intValue;
  if (n > fv->intValue / 4 + 1) n = fv->intValue / 4 + 1;
  uint32_t got = 0;
  const uint8_t* b = Bytes(data, offset, offset + length, got);
  catalog = b && memmem(b, got, "/Catalog", 8);
  SyntaxParser pairs;
  pairs.SetIO(data, offset, fv->intValue);
  for (int64_t i = 0; i < n; ++i) {
    int64_t v[2];
    for (int k = 0; k < 2; ++k) {
      if (pairs.GetNextElement() < 0 || pairs.tokenKind != SyntaxParser::tkInteger) return 0;
      v[k] = pairs.intValue;
    }
    uint32_t num = v[0] > 0 && v[0] <= ostrel_limit::kMaxObjectNumber ? (uint32_t)v[0] : 0;
    if (DResult r = numbers.Append(num); r < 0) return r;
  }
  return 0;
}

// The table slot's object is free again: the table forgets where it was.
void Forget(DPDFObject* o) {
  o->inObjStream = 0;
  o->location = 0;
  o->generation = 0;
  o->number = 0;
  o->doc = nullptr;
}

void Place(DPDFObject* o, uint32_t number, const XRefScan::Slot& s, DPDFDocument* doc) {
  o->inObjStream = s.type == 2 ? 1 : 0;
  o->location = s.location;
  o->generation = s.type == 2 ? 0 : s.generation;
  o->number = number;
  o->doc = doc;
}

// Back to the state before any cross-reference data was read: the objects
// not loaded forget their places and the merged trailer goes.
void ResetTable(DocParser& p) {
  DVector<DPDFObject*>& table = p.doc->objects;
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table[i] && table[i]->loadState != DPDFObject::lsLoaded) Forget(table[i]);
  }
  delete p.doc->trailer;
  p.doc->trailer = nullptr;
  p.trailer.Init();
}

// The header of object `number` nearest to `near`, within the repair
// distance; -1 when there is none.
int64_t NearbyHeader(DSIO* io, int64_t near, uint32_t number) {
  int64_t from = near > ostrel_limit::kRepairNearBytes ? near - ostrel_limit::kRepairNearBytes : 0;
  int64_t to = near + ostrel_limit::kRepairNearBytes;
  if (near < 0 || from >= io->dataEnd) return -1;
  Finder objs(io, "obj", 2);
  int64_t best = -1;
  for (int64_t pos = from;;) {
    int64_t o = objs.Next(pos, to);
    if (o < 0) break;
    pos = o + 3;
    int64_t start = 0;
    uint32_t n = 0;
    uint16_t g = 0;
    if (!EndsToken(io, o + 3) || !HeaderBefore(io, o, start, n, g) || n != number) continue;
    int64_t d = start > near ? start - near : near - start;
    if (best < 0 || d < (best > near ? best - near : near - best)) best = start;
  }
  return best;
}

}  // namespace

XRefRepair::XRefRepair() : scan_(nullptr), rebuilt_(0), nearbySearches_(0) {}

XRefRepair::~XRefRepair() { delete scan_; }

uint32_t XRefRepair::Count(int32_t kind) const {
  uint32_t n = 0;
  for (const XRefRepairEntry& e : entries) n += e.kind == kind;
  return n;
}

DResult XRefRepair::Note(int32_t kind, int64_t offset, uint32_t object) {
  return entries.Append(XRefRepairEntry{kind, offset, object});
}

uint32_t XRefRepair::CountUnreadable(DocParser& p) {
  if (!p.doc) return 0;
  uint32_t bad = 0;
  DVector<DPDFObject*>& table = p.doc->objects;
  for (uint32_t i = 1; i < table.count; ++i) {
    DPDFObject* o = table[i];
    if (!o || !o->doc || o->number == 0) continue;
    if (o->PreParse() < 0) ++bad;
  }
  return bad;
}

DResult XRefRepair::Rebuild(DocParser& p, DResult failure) {
  if (failure == ostrel_code::kOutOfMemory || failure == ostrel_code::kIONotInitialized || !p.io ||
      !p.doc) {
    return failure;
  }
  // A new read: what an earlier one scanned may be another file.
  rebuilt_ = 0;
  nearbySearches_ = 0;
  delete scan_;
  scan_ = nullptr;
  if (FindSection(p) >= 0) return 0;
  ResetTable(p);
  if (DResult r = Scan(p); r < 0) return r == ostrel_code::kOutOfMemory ? r : failure;

  bool any = false;
  DVector<XRefScan::Slot>& slots = scan_->slots;
  if (slots.count) {
    if (DResult r = p.GrowTable(slots.count); r < 0) return r;
  }
  // Slots that only the broken data made are dropped: nothing refers to
  // them yet, since no object has been loaded.
  DVector<DPDFObject*>& table = p.doc->objects;
  while (table.count > slots.count && table.count > 1 && table[table.count - 1] &&
         table[table.count - 1]->loadState != DPDFObject::lsLoaded) {
    delete table[table.count - 1];
    table.RemoveAt(table.count - 1);
  }
  for (uint32_t n = 1; n < slots.count; ++n) {
    if (slots[n].type != 1) continue;
    DPDFObject* o = p.doc->objects[n];
    if (o && o->loadState != DPDFObject::lsLoaded) Place(o, n, slots[n], p.doc);
    any = true;
  }
  if (!any) return failure;
  // Newest first: AddToTrailer keeps the first value of each key.
  for (uint32_t i = scan_->trailers.count; i-- > 0;) {
    if (DResult r = p.doc->AddToTrailer(scan_->trailers[i]->GetDict()); r < 0) return r;
  }
  if (p.doc->trailer) {
    if (DResult r = p.LoadDataToTrailer(p.doc->trailer); r < 0) return r;
    p.trailer.prev = 0;
  }
  p.trailer.size = slots.count;
  rebuilt_ = 1;
  return Note(rkRebuiltByScan, -1, 0);
}

DResult XRefRepair::FindSection(DocParser& p) {
  int64_t xref = 0;
  if (p.FindXrefOffset(xref, 0) < 0) return ostrel_code::kXrefNotFound;
  // A section that reads where startxref says was not missed: what broke
  // lies further down the chain, and only the scan finds what it held.
  ResetTable(p);
  DResult first = p.ReadXRefSection(xref);
  ResetTable(p);
  if (first >= 0 || first == ostrel_code::kOutOfMemory) return ostrel_code::kXrefNotFound;
  // Sections that begin near the value: "xref", or a stream's header.
  int64_t candidates[ostrel_limit::kSectionCandidates];
  uint32_t count = 0;
  int64_t from = xref > ostrel_limit::kRepairNearBytes ? xref - ostrel_limit::kRepairNearBytes : 0;
  int64_t to = xref + ostrel_limit::kRepairNearBytes;
  auto dist = [&](int64_t a) { return a > xref ? a - xref : xref - a; };
  auto consider = [&](int64_t at) {
    if (at == xref) return;
    if (count < ostrel_limit::kSectionCandidates) {
      candidates[count++] = at;
    } else {
      uint32_t worst = 0;
      for (uint32_t k = 1; k < count; ++k) {
        if (dist(candidates[k]) > dist(candidates[worst])) worst = k;
      }
      if (dist(at) >= dist(candidates[worst])) return;
      candidates[worst] = at;
    }
  };
  Finder tables(p.io, "xref", 1), objs(p.io, "obj", 2);
  for (int64_t pos = from;;) {
    int64_t t = tables.Next(pos, to);
    if (t < 0) break;
    pos = t + 4;
    if (EndsToken(p.io, t + 4) && (t == 0 || EndsToken(p.io, t - 1)) &&
        !Preceded(p.io, t, "start")) {
      consider(t);
    }
  }
  for (int64_t pos = from;;) {
    int64_t o = objs.Next(pos, to);
    if (o < 0) break;
    pos = o + 3;
    int64_t start = 0;
    uint32_t n = 0;
    uint16_t g = 0;
    if (EndsToken(p.io, o + 3) && HeaderBefore(p.io, o, start, n, g)) consider(start);
  }
  // Nearest first.
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t k = i + 1; k < count; ++k) {
      if (dist(candidates[k]) < dist(candidates[i])) std::swap(candidates[i], candidates[k]);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    ResetTable(p);
    DResult r = p.ParseXRef(candidates[i]);
    if (r == ostrel_code::kOutOfMemory) return r;
    if (r >= 0) return Note(rkSectionFound, candidates[i], 0);
  }
  ResetTable(p);
  return ostrel_code::kXrefNotFound;
}

DResult XRefRepair::Scan(DocParser& p) {
  if (scan_ && scan_->io == p.io && scan_->end == p.io->dataEnd) return 0;
  delete scan_;
  scan_ = new (std::nothrow) XRefScan();
  if (!scan_) return ostrel_code::kOutOfMemory;
  DSIO* io = p.io;
  const int64_t end = io->dataEnd;
  // Numbers the table could hold at all (as DocParser::GrowTable allows).
  uint64_t maxSlots = (uint64_t)ostrel_limit::kMaxObjectNumber + 1;
  if ((uint64_t)end + ostrel_limit::kTableSlack < maxSlots)
    maxSlots = (uint64_t)end + ostrel_limit::kTableSlack;

  auto put = [&](uint32_t number, const XRefScan::Slot& s) -> DResult {
    if (number >= maxSlots) return 0;
    DVector<XRefScan::Slot>& slots = scan_->slots;
    if (number >= slots.count) {
      if (DResult r = slots.Reserve((uint64_t)number + 1); r < 0) return r;
      while (slots.count <= number) slots.Append(XRefScan::Slot{-1, 0, 0, 0, 0});
    }
    // The later definition is the newer one.
    if (slots[number].type == 0 || s.pos >= slots[number].pos) slots[number] = s;
    return 0;
  };

  SyntaxParser lex;
  lex.doc = nullptr;
  lex.encrypt = nullptr;
  Finder objs(io, "obj", 2), streams(io, "stream", 5), trailers(io, "trailer", 4);
  Finder catalogs(io, "/Catalog", 5);
  int64_t trailerBudget = end * ostrel_limit::kScanTrailerBudget + ostrel_limit::kScanTrailerBytes;
  // The object whose header was seen last, until its end.
  int64_t openHeader = -1, openBody = 0;
  uint32_t openNumber = 0;

  for (int64_t pos = 0; pos < end;) {
    int64_t limit =
        end - pos > ostrel_limit::kScanStepBytes ? pos + ostrel_limit::kScanStepBytes : end;
    int64_t o = objs.Next(pos, limit), s = streams.Next(pos, limit), t = trailers.Next(pos, limit);
    int64_t cat = catalogs.Next(pos, limit);
    int64_t e = -1;
    for (int64_t c : {o, s, t, cat}) {
      if (c >= 0 && (e < 0 || c < e)) e = c;
    }
    if (e < 0) {
      pos = limit;
      continue;
    }
    if (e == cat) {
      pos = cat + 8;
      DVector<uint32_t>& c = scan_->catalogs;
      if (openHeader >= 0 && (c.count == 0 || c[c.count - 1] != openNumber)) {
        if (DResult r = c.Append(openNumber); r < 0) return r;
      }
    } else if (e == o) {
      pos = o + 3;
      if (!EndsToken(io, o + 3)) continue;
      if (Preceded(io, o, "end")) {
        openHeader = -1;
        continue;
      }
      int64_t start = 0;
      uint32_t n = 0;
      uint16_t g = 0;
      if (!HeaderBefore(io, o, start, n, g)) continue;
      if (DResult r = put(n, XRefScan::Slot{start, start, g, 1, 0}); r < 0) return r;
      openHeader = start;
      openBody = o + 3;
      openNumber = n;
    } else if (e == s) {
      pos = s + 6;
      if (openHeader < 0 || Preceded(io, s, "end") || !EndsToken(io, s + 6)) continue;
      openHeader = -1;
      int64_t data = DataStart(io, s + 6);
      // Most stream dictionaries need no parsing: a direct /Length is read
      // from the bytes. Object streams and cross-reference streams are
      // parsed, the second for their trailer entries.
      uint32_t got = 0;
      const uint8_t* dictBytes = Bytes(io, openBody, s, got);
      if (!dictBytes || got != s - openBody) continue;
      if (!memmem(dictBytes, got, "/ObjStm", 7) && !memmem(dictBytes, got, "/XRef", 5)) {
        int64_t length = -1;
        if (DirectLength(dictBytes, got, length)) pos = SkipData(io, data, length, pos);
        continue;
      }
      // The dictionary lies between the header and this keyword, so each
      // byte is read once whatever the dictionary holds.
      lex.SetIO(io, openBody, s + 6 - openBody);
      DResult r = lex.GetNextElement();
      DPDFVariant* holder = lex.tokenKind == SyntaxParser::tkValue ? lex.element : nullptr;
      lex.element = nullptr;
      DPDFDictionary* d = holder ? holder->GetDict() : nullptr;
      if (r < 0 || !d || lex.GetNextElement() < 0 || lex.tokenKind != SyntaxParser::tkStream) {
        if (r == ostrel_code::kOutOfMemory) {
          delete holder;
          return r;
        }
        delete holder;
        continue;
      }
      DPDFVariant* type = d->Get("Type");
      if (IsName(type, "ObjStm")) {
        if ((r = scan_->objStreams.Append(openNumber)) < 0) {
          delete holder;
          return r;
        }
      }
      DPDFVariant* lv = d->Get("Length");
      if (IsName(type, "XRef") && (r = KeepTrailer(*scan_, holder)) < 0) return r;
      if (lv && lv->type == vtInteger) pos = SkipData(io, data, lv->intValue, pos);
      delete holder;
    } else {
      pos = t + 7;
      if (!EndsToken(io, t + 7) || (t > 0 && !EndsToken(io, t - 1)) || trailerBudget <= 0) continue;
      int64_t span =
          end - pos < ostrel_limit::kScanTrailerBytes ? end - pos : ostrel_limit::kScanTrailerBytes;
      lex.SetIO(io, pos, span);
      DResult r = lex.GetNextElement();
      trailerBudget -= lex.GetCurOffset() - pos;  // what the parse read
      DPDFVariant* holder = lex.tokenKind == SyntaxParser::tkValue ? lex.element : nullptr;
      lex.element = nullptr;
      if (r == ostrel_code::kOutOfMemory) {
        delete holder;
        return r;
      }
      if (r >= 0 && holder && holder->GetDict()) {
        if ((r = KeepTrailer(*scan_, holder)) < 0) return r;
        pos = lex.GetCurOffset();
      } else {
        delete holder;
      }
    }
  }
  // Complete: a later call may use it (a scan cut short is done again).
  scan_->io = io;
  scan_->end = end;
  return 0;
}

DResult XRefRepair::IndexObjectStreams(DocParser& p) {
  if (!scan_ || scan_->indexed) return 0;
  scan_->indexed = 1;
  DVector<XRefScan::Slot>& slots = scan_->slots;
  for (uint32_t sn : scan_->objStreams) {
    // A number defined many times is read once, as its last definition.
    if (sn >= slots.count || slots[sn].type != 1 || slots[sn].listed) continue;
    slots[sn].listed = 1;
    XRefScan::Slot stm = slots[sn];
    // Read apart from the table, which may not know this stream or may
    // place it elsewhere.
    DPDFObject* so = nullptr;
    DResult r = p.ParseToDPDFObject(so, p.io, stm.location, -1, 1);
    DVector<uint32_t> numbers;
    bool catalog = false;
    if (r >= 0 && so && so->number == sn) r = ObjStmNumbers(so, numbers, catalog);
    delete so;
    if (r == ostrel_code::kOutOfMemory) return r;
    for (uint32_t i = 0; r >= 0 && i < numbers.count; ++i) {
      uint32_t n = numbers[i];
      if (n == 0 || n == sn) continue;
      if (n < slots.count && slots[n].type != 0 && slots[n].pos > stm.pos) continue;
      XRefScan::Slot in{stm.pos, (int64_t)((uint64_t)sn | ((uint64_t)i << 32)), 0, 2, 0};
      if (n >= slots.count) {
        uint64_t limit = (uint64_t)p.io->dataEnd + ostrel_limit::kTableSlack;
        if (n > ostrel_limit::kMaxObjectNumber || n >= limit) continue;
        if ((r = slots.Reserve((uint64_t)n + 1)) < 0) return r;
        while (slots.count <= n) slots.Append(XRefScan::Slot{-1, 0, 0, 0, 0});
      }
      slots[n] = in;
      if (catalog && (r = scan_->catalogs.Append(n)) < 0) return r;
    }
  }
  return 0;
}

DResult XRefRepair::Complete(DocParser& p) {
  if (rebuilt_ && scan_ && !scan_->indexed) {
    if (DResult r = IndexObjectStreams(p); r < 0) return r;
    DVector<XRefScan::Slot>& slots = scan_->slots;
    if (DResult r = p.GrowTable(slots.count); r < 0) return r;
    for (uint32_t n = 1; n < slots.count; ++n) {
      DPDFObject* o = p.doc->objects[n];
      if (slots[n].type == 2 && o && o->loadState != DPDFObject::lsLoaded)
        Place(o, n, slots[n], p.doc);
    }
  }
  DPDFObject* root = nullptr;
  if (p.trailer.rootRef.number != 0 &&
      p.doc->GetObjectByIndex(root, p.trailer.rootRef.number, 1) >= 0 && root->GetDict()) {
    return 0;
  }
  DResult r = FindCatalog(p);
  return r == ostrel_code::kOutOfMemory ? r : 0;
}

DResult XRefRepair::FindCatalog(DocParser& p) {
  // The candidates are the objects that the scan saw mention /Catalog,
  // directly or inside an object stream; only they are loaded.
  if (DResult r = Scan(p); r < 0) return r;
  if (DResult r = IndexObjectStreams(p); r < 0) return r;
  DVector<DPDFObject*>& table = p.doc->objects;
  uint32_t best = 0;
  int64_t bestPos = -1;
  for (uint32_t n : scan_->catalogs) {
    DPDFObject* o = n < table.count ? table[n] : nullptr;
    if (!o || !o->doc || o->number == 0) continue;
    int64_t pos = o->location;
    if (o->inObjStream == 1) {
      uint32_t sn = (uint32_t)o->location;
      pos = sn < table.count && table[sn] ? table[sn]->location : -1;
    }
    if (o->PreParse() < 0) continue;
    DPDFDictionary* d = o->GetDict();
    if (!d || !IsName(d->Get("Type"), "Catalog") || !d->Get("Pages")) continue;
    if (pos >= bestPos) {
      best = n;
      bestPos = pos;
    }
  }
  if (best == 0) return ostrel_code::kNoRoot;
  p.trailer.rootRef = {best, table[best]->generation};
  if (!p.doc->trailer) {
    p.doc->trailer = new (std::nothrow) DPDFDictionary();
    if (!p.doc->trailer) return ostrel_code::kOutOfMemory;
  }
  DPDFVariant ref;
  ref.SetValue(table[best]);
  if (DResult r = p.doc->trailer->Set("Root", &ref); r < 0) return r;
  return Note(rkCatalogFound, table[best]->inObjStream ? -1 : table[best]->location, best);
}

DResult XRefRepair::RetryObject(DocParser& p, DPDFObject* obj, DResult failure) {
  if (!obj || !p.io || !p.doc || obj->number == 0 || failure == ostrel_code::kOutOfMemory ||
      failure == ostrel_code::kNoPasswordSet || failure == ostrel_code::kCancelled) {
    return failure;
  }
  uint32_t n = obj->number;
  for (uint32_t b : busy_) {
    if (b == n) return failure;
  }
  if (DResult r = busy_.Append(n); r < 0) return failure;
  struct Done {
    DVector<uint32_t>& busy;
    ~Done() { busy.RemoveAt(busy.count - 1); }
  } done{busy_};

  const uint16_t savedStm = obj->inObjStream;
  const int64_t savedLocation = obj->location;
  const uint16_t savedGeneration = obj->generation;
  auto tryAt = [&](uint16_t inStm, int64_t location, uint16_t generation) {
    obj->inObjStream = inStm;
    obj->location = location;
    obj->generation = generation;
    DResult r = p.ParseObject(obj);
    if (r < 0) {
      obj->inObjStream = savedStm;
      obj->location = savedLocation;
      obj->generation = savedGeneration;
    }
    return r;
  };

  // Once the file is scanned the scan knows better than a search.
  if (savedStm == 0 && !scan_ && nearbySearches_ < ostrel_limit::kMaxNearbySearches) {
    ++nearbySearches_;
    int64_t at = NearbyHeader(p.io, savedLocation, n);
    if (at >= 0 && at != savedLocation && tryAt(0, at, savedGeneration) >= 0) {
      Note(rkOffsetCorrected, at, n);
      return 0;
    }
  }
  if (Scan(p) < 0) return failure;
  DVector<XRefScan::Slot>& slots = scan_->slots;
  DVector<DPDFObject*>& table = p.doc->objects;
  if (savedStm == 1) {
    // The object stream itself may be what the table lost.
    uint32_t sn = (uint32_t)savedLocation;
    DPDFObject* so = sn < table.count ? table[sn] : nullptr;
    // A free slot already read as null is a lost entry too.
    const bool lost = so && so->loadState == DPDFObject::lsLoaded && IsNoObject(so);
    if (so && sn < slots.count && slots[sn].type == 1 &&
        (so->loadState != DPDFObject::lsLoaded || lost) &&
        (so->number == 0 || so->inObjStream != 0 || so->location != slots[sn].location || lost)) {
      if (lost) {
        so->Empty();
        so->loadState = DPDFObject::lsNotLoaded;
      }
      Place(so, sn, slots[sn], p.doc);
      if (tryAt(savedStm, savedLocation, savedGeneration) >= 0) {
        Note(rkOffsetCorrected, slots[sn].location, sn);
        return 0;
      }
    }
  }
  if ((n >= slots.count || slots[n].type == 0) && IndexObjectStreams(p) < 0) return failure;
  if (n >= slots.count || slots[n].type == 0) return failure;
  XRefScan::Slot s = slots[n];
  uint16_t inStm = s.type == 2 ? 1 : 0;
  if (inStm == savedStm && s.location == savedLocation) return failure;
  if (tryAt(inStm, s.location, s.type == 2 ? 0 : s.generation) < 0) return failure;
  Note(rkOffsetCorrected, s.type == 2 ? -1 : s.location, n);
  return 0;
}
