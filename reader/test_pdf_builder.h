// Test helper: assembles PDF files as text, keeps every object's offset and
// writes the cross-reference sections (classic tables or streams) itself,
// so a test states its file in a few lines and byte edits on the result
// inject one fault each. Also opens such bytes with the reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/codec/aac.h"
#include "platform/codec/pdf_security.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"
#include "streams/test_stream_builders.h"

namespace pdftest {

class PdfBuilder {
 public:
  explicit PdfBuilder(const std::string& header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") : text(header) {}

  std::string text;

  // "n g obj\n<body>\nendobj\n"; the next section lists it.
  PdfBuilder& Obj(uint32_t n, const std::string& body, uint16_t gen = 0) {
    Mark(n, gen);
    text += std::to_string(n) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
    return *this;
  }
  // A stream object; /Length is added unless `dict` already has one.
  PdfBuilder& Stream(uint32_t n, const std::string& dict, const std::string& data, uint16_t gen = 0,
                     const std::string& eol = "\n") {
    std::string d = dict;
    if (d.find("/Length") == std::string::npos) d += " /Length " + std::to_string(data.size());
    Mark(n, gen);
    text += std::to_string(n) + " " + std::to_string(gen) + " obj\n<<" + d + ">>\nstream" + eol +
            data + "\nendstream\nendobj\n";
    return *this;
  }
  // An object stream holding the given objects (uncompressed unless
  // deflate), which the next cross-reference stream lists as type 2 entries.
  PdfBuilder& ObjStm(uint32_t n, const std::vector<std::pair<uint32_t, std::string>>& objs,
                     const std::string& extra = "", bool deflate = false) {
    std::string head, body;
    for (size_t i = 0; i < objs.size(); ++i) {
      head += std::to_string(objs[i].first) + " " + std::to_string(body.size()) + " ";
      body += objs[i].second + "\n";
      pending_[objs[i].first] = Entry{2, n, (uint32_t)i};
    }
    return Stream(n,
                  "/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                      std::to_string(head.size()) + extra +
                      (deflate ? " /Filter /FlateDecode" : ""),
                  deflate ? teststream::Deflate(head + body) : head + body);
  }
  // A free entry in the next section.
  PdfBuilder& Free(uint32_t n, uint16_t nextGen = 1) {
    pending_[n] = Entry{0, 0, nextGen};
    return *this;
  }
  PdfBuilder& Raw(const std::string& s) {
    text += s;
    return *this;
  }
  int64_t Offset(uint32_t n) const { return offsets_.at(n); }
  int64_t LastXref() const { return lastXref_; }

  // A classic section for the objects added since the last section, with
  // the trailer entries given (plus /Size and /Prev). Returns its offset.
  int64_t Table(const std::string& trailerEntries, const std::string& eol = " \n") {
    int64_t at = (int64_t)text.size();
    std::map<uint32_t, Entry> entries = TakePending();
    if (lastXref_ < 0) entries.emplace(0, Entry{0, 0, 65535});
    text += "xref\n";
    for (auto it = entries.begin(); it != entries.end();) {
      auto end = it;
      uint32_t count = 0;
      while (end != entries.end() && end->first == it->first + count) ++end, ++count;
      text += std::to_string(it->first) + " " + std::to_string(count) + "\n";
      for (; it != end; ++it) {
        char line[32];
        bool used = it->second.type == 1;
        std::snprintf(line, sizeof line, "%010lld %05u %c", (long long)(used ? it->second.a : 0),
                      (unsigned)it->second.b, used ? 'n' : 'f');
        text += line + eol;
      }
    }
    text += "trailer\n<<" + SizePrev() + trailerEntries + ">>\n";
    Finish(at);
    return at;
  }

  // A cross-reference stream object `n` for the objects added since the
  // last section (and itself), uncompressed, /W [1 w2 w3].
  int64_t XrefStream(uint32_t n, const std::string& dictEntries, uint32_t w2 = 4, uint32_t w3 = 2) {
    int64_t at = (int64_t)text.size();
    pending_[n] = Entry{1, (uint64_t)at, 0};
    std::map<uint32_t, Entry> entries = TakePending();
    if (lastXref_ < 0) entries.emplace(0, Entry{0, 0, 65535});
    std::string data, index;
    for (auto it = entries.begin(); it != entries.end();) {
      auto end = it;
      uint32_t count = 0;
      while (end != entries.end() && end->first == it->first + count) ++end, ++count;
      index += std::to_string(it->first) + " " + std::to_string(count) + " ";
      for (; it != end; ++it) {
        data += (char)it->second.type;
        data += BigEndian(it->second.a, w2);
        data += BigEndian(it->second.b, w3);
      }
    }
    std::string d = "/Type /XRef " + SizePrev() + "/W [1 " + std::to_string(w2) + " " +
                    std::to_string(w3) + "] /Index [" + index + "]" + dictEntries;
    text += std::to_string(n) + " 0 obj\n<<" + d + " /Length " + std::to_string(data.size()) +
            ">>\nstream\n" + data + "\nendstream\nendobj\n";
    Finish(at);
    return at;
  }

  static std::string BigEndian(uint64_t v, uint32_t width) {
    std::string s(width, '\0');
    for (uint32_t i = width; i-- > 0; v >>= 8) s[i] = (char)(v & 0xFF);
    return s;
  }

 private:
  struct Entry {
    uint8_t type;  // 0 free, 1 in use, 2 compressed
    uint64_t a;    // offset or object stream
    uint32_t b;    // generation or index
  };

  void Mark(uint32_t n, uint16_t gen) {
    offsets_[n] = (int64_t)text.size();
    pending_[n] = Entry{1, (uint64_t)text.size(), gen};
    if (n + 1 > size_) size_ = n + 1;
  }
  std::map<uint32_t, Entry> TakePending() {
    std::map<uint32_t, Entry> e;
    e.swap(pending_);
    for (auto& [n, x] : e) {
      if (n + 1 > size_) size_ = n + 1;
    }
    return e;
  }
  std::string SizePrev() const {
    std::string s = "/Size " + std::to_string(size_) + " ";
    if (lastXref_ >= 0) s += "/Prev " + std::to_string(lastXref_) + " ";
    return s;
  }
  void Finish(int64_t at) {
    text += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    lastXref_ = at;
  }

  std::map<uint32_t, int64_t> offsets_;
  std::map<uint32_t, Entry> pending_;
  uint32_t size_ = 1;
  int64_t lastXref_ = -1;
};

// A hybrid file as word processors write it: b's objects 1-3 in a classic
// table, and a cross-reference stream (/XRefStm) for object 4 "(compressed
// four)" in object stream 5, 5 and the stream 6 itself. `stm` is the
// stream's dictionary entries besides /Type, /W and /Length; its rows
// cover objects 0-6. The trailer has /Size 9 and /Root 1 0 R.
inline std::string Hybrid(PdfBuilder b, const std::string& stm,
                          const std::string& trailerExtra = "") {
  b.ObjStm(5, {{4, "(compressed four)"}});
  auto row = [](int type, int64_t a, uint32_t c) {
    return std::string(1, (char)type) + PdfBuilder::BigEndian((uint64_t)a, 4) +
           PdfBuilder::BigEndian(c, 2);
  };
  int64_t at = (int64_t)b.text.size();
  std::string data = row(0, 0, 65535) + row(0, 0, 0) + row(0, 0, 0) + row(0, 0, 0) + row(2, 5, 0) +
                     row(1, b.Offset(5), 0) + row(1, at, 0);
  b.Raw("6 0 obj\n<</Type /XRef " + stm + " /W [1 4 2] /Length " + std::to_string(data.size()) +
        ">>\nstream\n" + data + "\nendstream\nendobj\n");
  int64_t table = (int64_t)b.text.size();
  b.Raw("xref\n0 4\n0000000000 65535 f \n");
  for (uint32_t n = 1; n <= 3; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", (long long)b.Offset(n));
    b.Raw(line);
  }
  b.Raw("trailer\n<< /Size 9 /Root 1 0 R /XRefStm " + std::to_string(at) + trailerExtra +
        " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n");
  return b.text;
}

// Replaces the first occurrence of `from` (which must exist) by `to`.
inline std::string Edit(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A reader over bytes in memory. Members go in the order the library wants
// them destroyed: reader, then document, then source.
struct Opened {
  DSizedMemoryBlock io;
  DPDFDocument doc;
  DocParser parser;
  DResult result = 0;

  explicit Opened(const std::string& bytes, bool open = true) {
    // Under the allocation-failure tests the block itself may not come.
    DResult made = io.Create((int64_t)bytes.size(), -2);
    if (made < 0 || (!bytes.empty() && !io.data)) {
      result = made < 0 ? made : ostrel_code::kOutOfMemory;
      return;
    }
    if (!bytes.empty()) std::memcpy(io.data, bytes.data(), bytes.size());
    if (open) result = parser.ParseDocument(&io, &doc, 0);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // The object with that number, loaded (null on any failure).
  DPDFObject* Get(uint32_t n, DResult* r = nullptr) {
    DPDFObject* o = nullptr;
    DResult x = doc.GetObjectByIndex(o, n, 1);
    if (r) *r = x;
    return x < 0 ? nullptr : o;
  }
  // The value of key in object n's dictionary (null if absent).
  DPDFVariant* Key(uint32_t n, const char* key) {
    DPDFObject* o = Get(n);
    DPDFDictionary* d = o ? o->GetDict() : nullptr;
    return d ? d->Get(key) : nullptr;
  }
  int64_t Int(uint32_t n, const char* key) {
    DPDFVariant* v = Key(n, key);
    return v && v->type == vtInteger ? v->intValue : -999999;
  }
};

// A literal string token for any bytes.
inline std::string Literal(const std::string& bytes) {
  std::string s = "(";
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') s += '\\';
    s += c;
  }
  return s + ")";
}

inline std::string Bytes(const DPDFString* s) {
  return s ? std::string((const char*)s->data, s->length) : std::string("<null>");
}

// The standard security handler of a test file: O, U and the file key for
// a user and an owner password (RC4, revision 2 with 40 bits, 3 or 4 with
// `keyBytes`).
struct Rc4Handler {
  uint8_t O[32];
  uint8_t U[32];
  uint8_t key[16];
  uint32_t keyBytes;
  int32_t R;
  int32_t P;
  std::string id;
  std::string pWritten;  // /P as written, when not P in decimal

  Rc4Handler(const std::string& user, const std::string& owner, int32_t r, uint32_t bytes,
             int32_t p, const std::string& fileId = "0123456789abcdef")
      : keyBytes(bytes), R(r), P(p), id(fileId) {
    PDF_ComputeOEntry((const uint8_t*)owner.data(), (uint32_t)owner.size(),
                      (const uint8_t*)user.data(), (uint32_t)user.size(), R, keyBytes, O);
    PDF_ComputeUEntry((const uint8_t*)user.data(), (uint32_t)user.size(), O, 32, P,
                      (const uint8_t*)id.data(), (uint32_t)id.size(), R, keyBytes, 1, U, key);
  }

  // RC4 of data with the key of object (n, g).
  std::string Crypt(uint32_t n, uint16_t g, const std::string& data) const {
    uint8_t k[16];
    uint32_t kl = 0;
    PDF_GenerateRC4Key(key, keyBytes, n, g, k, &kl);
    AAC c;
    c.Init(k, kl);
    std::string out(data.size(), '\0');
    if (!data.empty())
      c.Process((const uint8_t*)data.data(), (uint8_t*)out.data(), (uint32_t)data.size());
    return out;
  }
  static std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string h = "<";
    for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
    return h + ">";
  }
  static std::string Hex(const uint8_t* p, size_t n) { return Hex(std::string((const char*)p, n)); }
  // The encryption dictionary's entries (V 1/2, or V 4 with `cf`).
  std::string Dict(const std::string& extra = "") const {
    int v = R == 2 ? 1 : R == 4 ? 4 : 2;
    return "<< /Filter /Standard /V " + std::to_string(v) + " /R " + std::to_string(R) +
           " /Length " + std::to_string(keyBytes * 8) + " /P " +
           (pWritten.empty() ? std::to_string(P) : pWritten) + " /O " + Hex(O, 32) + " /U " +
           Hex(U, 32) + extra + " >>";
  }
  std::string IdEntry() const { return " /ID [" + Hex(id) + Hex(id) + "]"; }
};

// The decoded bytes of an object's stream: "<no stream>" without one,
// "<error>" when decoding fails (its code in result).
inline std::string Decoded(DPDFObject* o, DResult* result = nullptr) {
  if (!o || !o->stream) return "<no stream>";
  DResult r = o->stream->Decode();
  if (result) *result = r;
  if (r < 0) return "<error>";
  return teststream::CurrentBytes(o->stream);
}

}  // namespace pdftest
