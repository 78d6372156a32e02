// Helpers for the writer tests: an output stream whose bytes a test reads,
// small documents built in memory, an RC4 handler set up the way a host
// does it, and the command-line oracles (qpdf, pdftoppm) run on written
// files in a private temporary folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "objects/test_object_builders.h"
#include "platform/codec/flate_codec.h"
#include "platform/codec/pdf_security.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_corpus.h"
#include "security/encrypt.h"
#include "streams/test_stream_builders.h"

namespace testwriter {

// A memory output; Bytes() is everything written so far.
class MemOut {
 public:
  MemOut() { block.Create(0, -2); }
  std::string Bytes() const {
    return block.dataEnd ? std::string((const char*)block.data, (size_t)block.dataEnd)
                         : std::string();
  }
  DSizedMemoryBlock block;
};

// The bytes a literal string's text stands for (the part between the
// outer parentheses), undoing the writer's escapes.
inline std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char e = text[++i];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'f' ? '\f' : e;
  }
  return out;
}

// Inflates a zlib stream held in a string.
inline std::string Inflate(const std::string& packed) {
  auto in = teststream::Block(packed);
  auto out = teststream::Block("");
  if (InflateBuff(out.get(), in.get(), (uint32_t)packed.size(), 0) < 0) return "<inflate failed>";
  return teststream::Read(out.get(), 0, out->dataEnd);
}

// An RC4 handler for a new file, as a host makes one: O and U from the
// passwords, then the user password checked to get the file key.
inline std::unique_ptr<Encrypt> MakeRC4(uint32_t bits, const std::string& user,
                                        const std::string& owner, const uint8_t id[16],
                                        int32_t P = -4) {
  auto e = std::make_unique<Encrypt>();
  const int32_t R = bits == 40 ? 2 : 3;
  e->V = bits == 40 ? 1 : 2;
  e->R = R;
  e->Length = (int32_t)bits;
  e->P = P;
  e->Filter.Set((const unsigned char*)"Standard", 8);
  e->fileID.Set(id, 16);
  uint8_t O[32], U[32];
  if (PDF_ComputeOEntry((const uint8_t*)owner.data(), (uint32_t)owner.size(),
                        (const uint8_t*)user.data(), (uint32_t)user.size(), R, bits / 8, O) < 0) {
    return nullptr;
  }
  if (PDF_ComputeUEntry((const uint8_t*)user.data(), (uint32_t)user.size(), O, 32, P, id, 16, R,
                        bits / 8, 1, U, nullptr) < 0) {
    return nullptr;
  }
  e->O.Set(O, 32);
  e->U.Set(U, 32);
  if (e->CheckPassword((const uint8_t*)user.data(), (uint32_t)user.size()) <= 0) return nullptr;
  return e;
}

// ---- Documents in memory ----------------------------------------------------

// The dictionary a builder variant holds, taken out of it (for a trailer).
inline DPDFDictionary* TakeDict(DPDFVariant* v) {
  DPDFDictionary* d = v->GetDict();
  v->type = vtEmpty;
  v->raw = 0;
  delete v;
  return d;
}

// A document with a catalog, a page tree of `pages` pages (each with a
// small content stream and a font resource) and an Info dictionary.
class SmallDoc : public teststream::StreamDoc {
 public:
  explicit SmallDoc(int pages = 2, bool withInfo = true) {
    using namespace testobj;
    font = Add(Dict(
        {{"Type", Name("Font")}, {"Subtype", Name("Type1")}, {"BaseFont", Name("Helvetica")}}));
    pagesObj = Add();
    std::vector<DPDFVariant*> kids;
    for (int i = 0; i < pages; ++i) {
      std::string text = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET";
      DPDFObject* content = AddStream(Dict({{"Length", Int((int64_t)text.size())}}), text);
      DPDFObject* page = Add(Dict({{"Type", Name("Page")},
                                   {"Parent", Ref(pagesObj)},
                                   {"MediaBox", Arr({Int(0), Int(0), Real(612), Real(792)})},
                                   {"Contents", Ref(content)},
                                   {"Resources", Dict({{"Font", Dict({{"F1", Ref(font)}})}})}}));
      kids.push_back(Ref(page));
      pageObjs.push_back(page);
    }
    SetValue(pagesObj,
             Dict({{"Type", Name("Pages")}, {"Kids", ArrOf(kids)}, {"Count", Int(pages)}}));
    catalog = SetCatalog(Dict({{"Type", Name("Catalog")}, {"Pages", Ref(pagesObj)}}));
    auto* t = new DPDFDictionary(nullptr);
    t->ncSet("Root", Ref(catalog));
    if (withInfo) {
      info = Add(Dict({{"Title", Str("A (small) test")}, {"Producer", Str("writer tests")}}));
      t->ncSet("Info", Ref(info));
    }
    doc.trailer = t;
  }

  DPDFObject* font = nullptr;
  DPDFObject* pagesObj = nullptr;
  DPDFObject* catalog = nullptr;
  DPDFObject* info = nullptr;
  std::vector<DPDFObject*> pageObjs;
};

// ---- Oracles ----------------------------------------------------------------

using ToolRun = ostrel_test::ShellRun;
using ostrel_test::HaveTool;
using ostrel_test::Quote;

// Runs a shell command (arguments already quoted), stdout and stderr.
inline ToolRun RunTool(const std::string& command) {
  return ostrel_test::RunShell(command + " 2>&1");
}

// A private folder for written files, removed with its contents.
class TempDir : public ostrel_test::TempDir {
 public:
  TempDir() : ostrel_test::TempDir("ostrel-writer") {}
  std::string Save(const std::string& name, const std::string& bytes) const {
    std::string p = File(name);
    FILE* f = fopen(p.c_str(), "wb");
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return p;
  }
};

inline std::string PasswordArg(const std::string& password) {
  return password.empty() ? std::string() : " --password=" + Quote(password);
}

// qpdf --check: status 0 (clean) or the output when it is not.
inline ToolRun QpdfCheck(const std::string& file, const std::string& password = "") {
  return RunTool("qpdf --check" + PasswordArg(password) + " " + Quote(file));
}

inline int QpdfPages(const std::string& file, const std::string& password = "") {
  ToolRun r = RunTool("qpdf --show-npages" + PasswordArg(password) + " " + Quote(file));
  return r.status == 0 ? atoi(r.output.c_str()) : -1;
}

// The file decrypted and uncompressed by qpdf, for looking at plain text.
inline std::string QpdfPlain(const TempDir& dir, const std::string& file,
                             const std::string& password = "") {
  std::string out = dir.File("plain.pdf");
  ToolRun r = RunTool("qpdf --decrypt --stream-data=uncompress --object-streams=disable" +
                      PasswordArg(password) + " " + Quote(file) + " " + Quote(out));
  if (r.status != 0 && r.status != 3) return "<qpdf failed: " + r.output + ">";
  std::string bytes;
  if (FILE* f = fopen(out.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  return bytes;
}

}  // namespace testwriter
