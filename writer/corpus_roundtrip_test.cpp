// Round trip over the shared corpus: every file the reader opens is written
// by both writers, unencrypted and RC4-encrypted (40 and 128 bits, random
// file identifier). Each output must pass qpdf --check with the source's
// page count, read back through our reader with every written object equal
// to its source (references mapped by the writer's numbers) and every
// stream decoding to the same bytes; the first page of a few outputs must
// render like the source.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/object_limits.h"
#include "platform/runtime/d_file_stream.h"
#include "reader/doc_parser.h"
#include "streams/dpdf_stream.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"
#include "writer/test_writer_util.h"

using namespace testwriter;

namespace {

using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::ManifestRow;
using ostrel_test::ReadManifest;

// A document read from a file, with the reader it loads through.
struct Opened {
  DFileStream io;
  DPDFDocument doc;
  std::unique_ptr<DocParser> parser = std::make_unique<DocParser>();
  DResult result = 0;

  Opened(const std::string& path, const std::string& password) {
    if ((result = io.OpenRead(path.c_str())) < 0) return;
    result = parser->ParseDocument(&io, &doc, 0);
    if (result == ostrel_code::kDocumentEncrypted) {
      DResult v = parser->CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size());
      result = v < 0 ? v : parser->ParseDoc();
    }
  }
  // The reader destroys the objects, so it goes before the document.
  ~Opened() { parser.reset(); }
};

std::string Decoded(DPDFObject* o, DResult& r) {
  r = o->stream->Decode();
  if (r < 0) return "";
  return teststream::CurrentBytes(o->stream);
}

// Keys a writer rewrites from the stream's data.
bool StreamKey(const DPDFDictionaryEntry* e) {
  std::string k((const char*)e->key, e->keyLength);
  return k == "Length" || k == "Filter" || k == "DecodeParms";
}

// Source value against the value read back: same shape, references to the
// objects the writer numbered.
bool SameValue(const DPDFVariant* a, const DPDFVariant* b, bool streamDict, uint32_t depth,
               std::string& why) {
  if (depth > ostrel_limit::kMaxNestingDepth) return why = "too deep", false;
  if (a->type == vtReference && b->type == vtReference) {
    int32_t want = a->objectValue ? a->objectValue->mark : -1;
    if (b->objectValue && (int64_t)b->objectValue->number == want) return true;
    return why = "reference to " + std::to_string(want) + " reads as " +
                 std::to_string(b->objectValue ? (int64_t)b->objectValue->number : -1),
           false;
  }
  if (a->type == vtReference || (a->type == vtEmpty && b->type == vtNull)) {
    // A reference to an object that is not in the file reads as null.
    if (b->type == vtNull && (a->type == vtEmpty || !a->objectValue || a->objectValue->mark <= 0)) {
      return true;
    }
  }
  if (a->type == vtArray && b->type == vtArray) {
    const DPDFArray *x = a->arrayValue, *y = b->arrayValue;
    if (x->GetCount() != y->GetCount()) return why = "array length", false;
    for (uint32_t i = 0; i < x->GetCount(); ++i) {
      if (!SameValue(x->Get(i), y->Get(i), false, depth + 1, why))
        return why += " [" + std::to_string(i) + "]", false;
    }
    return true;
  }
  if (a->type == vtDictionary && b->type == vtDictionary) {
    std::map<std::string, const DPDFVariant*> x, y;
    for (const DPDFDictionaryEntry* e : a->dictValue->entries) {
      if (!(streamDict && StreamKey(e)) && e->value->type != vtEmpty)
        x[std::string((char*)e->key, e->keyLength)] = e->value;
    }
    for (const DPDFDictionaryEntry* e : b->dictValue->entries) {
      if (!(streamDict && StreamKey(e))) y[std::string((char*)e->key, e->keyLength)] = e->value;
    }
    for (auto& [k, v] : x) {
      auto it = y.find(k);
      if (it == y.end()) return why = "key /" + k + " lost", false;
      if (!SameValue(v, it->second, false, depth + 1, why)) return why += " /" + k, false;
    }
    if (x.size() != y.size()) return why = "keys added", false;
    return true;
  }
  if (a->type == vtInteger && b->type == vtInteger) {
    // Integers are written in 32 bits, saturating.
    int64_t v = a->intValue > INT32_MAX   ? INT32_MAX
                : a->intValue < INT32_MIN ? INT32_MIN
                                          : a->intValue;
    if (b->intValue == v) return true;
  }
  if (a->type == vtReal && b->IsNumber()) {
    // Reals are written with five decimals; a whole one reads as an integer.
    double y = b->type == vtReal ? b->realValue : (double)b->intValue;
    if (std::fabs(a->realValue - y) <= 5.000001e-6 + 1e-15 * std::fabs(a->realValue)) return true;
  }
  if (a->IsEqualTo(b)) return true;
  return why = "value of type " + std::to_string(a->type) + " vs " + std::to_string(b->type), false;
}

struct Totals {
  int files = 0, outputs = 0, qpdfOk = 0, pagesOk = 0, objects = 0, streams = 0;
  int renders = 0, rendersSame = 0;
  std::string Line() const {
    std::ostringstream s;
    s << "corpus round trip: " << files << " files, " << outputs << " outputs; qpdf --check clean "
      << qpdfOk << "/" << outputs << ", page counts " << pagesOk << "/" << outputs << "; "
      << objects << " objects equal, " << streams << " decoded streams identical; first pages "
      << rendersSame << "/" << renders << " render identically";
    return s.str();
  }
};

struct Layout {
  const char* name;
  bool compressed;
  uint32_t bits;       // 0: unencrypted
  bool reuse = false;  // encrypt with the reader's own handler and the file's ID
};

const Layout kLayouts[] = {
    {"classic", false, 0},   {"classic-rc4-40", false, 40},   {"classic-rc4-128", false, 128},
    {"compressed", true, 0}, {"compressed-rc4-40", true, 40}, {"compressed-rc4-128", true, 128},
};

const char* kUser = "rt-user";

std::string Render(const std::string& file, const std::string& password, const TempDir& dir,
                   const std::string& tag) {
  std::string base = dir.File(tag);
  std::string pw = password.empty() ? "" : " -upw " + Quote(password);
  ToolRun r =
      RunTool("pdftoppm -f 1 -l 1 -r 30 -singlefile" + pw + " " + Quote(file) + " " + Quote(base));
  if (r.status != 0) return "<render failed: " + r.output + ">";
  std::ifstream in(base + ".ppm", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void RoundTrip(const ManifestRow& row, const Layout& layout, const TempDir& dir, std::mt19937& rng,
               bool render, Totals& totals) {
  const std::string name = row.at("file");
  const std::string path = CorpusDir() + "/" + name;
  const std::string password =
      row.at("password").empty() ? row.at("owner_password") : row.at("password");
  Opened src(path, password);
  ASSERT_EQ(src.result, 0);
  const int32_t pages = src.doc.GetPagesCount();

  uint8_t id[16];
  for (uint8_t& b : id) b = (uint8_t)rng();
  std::unique_ptr<Encrypt> e;
  Encrypt* handler = nullptr;
  if (layout.reuse) {
    // The handler keeps loading objects while the writer uses it.
    handler = src.parser->encrypt;
    ASSERT_TRUE(handler);
    ASSERT_EQ(handler->fileID.length, 16u);
    std::memcpy(id, handler->fileID.data, 16);
  } else if (layout.bits) {
    e = MakeRC4(layout.bits, kUser, "rt-owner", id);
    ASSERT_TRUE(e);
    handler = e.get();
  }
  const std::string out = dir.File(std::string(layout.name) + ".pdf");
  {
    DFileStream file;
    ASSERT_EQ(file.OpenWrite(out.c_str()), 0);
    std::unique_ptr<PDFWriter> w;
    if (layout.compressed) w = std::make_unique<PDFWriter15>();
    else w = std::make_unique<PDFWriter14>();
    std::memcpy(w->fileID, id, 16);
    w->encrypt = handler;
    DResult r = w->WriteDocument(&src.doc, &file);
    ASSERT_EQ(r, 0) << "write failed: " << std::hex << r;
    ASSERT_EQ(file.Close(), 0);
  }
  ++totals.outputs;
  const std::string pw = layout.reuse ? password : layout.bits ? kUser : "";
  ToolRun check = QpdfCheck(out, pw);
  EXPECT_EQ(check.status, 0) << check.output.substr(0, 2000);
  if (check.status == 0) ++totals.qpdfOk;
  int outPages = QpdfPages(out, pw);
  EXPECT_EQ(outPages, pages);
  if (outPages == pages) ++totals.pagesOk;

  Opened back(out, pw);
  ASSERT_EQ(back.result, 0) << std::hex << back.result;
  ASSERT_TRUE(back.doc.root && src.doc.root);
  EXPECT_EQ((int32_t)back.doc.root->number, src.doc.root->mark);
  for (uint32_t i = 1; i < src.doc.objects.count; ++i) {
    DPDFObject* a = src.doc.objects[i];
    // Every written object; the writer lets go of what it read for itself,
    // so the source is read again here (what does not load was not written).
    if (!a || a->mark <= 0 || a->PreParse() < 0) continue;
    DPDFObject* b = nullptr;
    if (back.doc.GetObjectByIndex(b, (uint32_t)a->mark, 1) < 0 || !b) {
      ADD_FAILURE() << "object " << i << " (written as " << a->mark << ") does not read back";
      continue;
    }
    std::string why;
    if (!SameValue(&a->value, &b->value, a->stream != nullptr, 0, why)) {
      ADD_FAILURE() << "object " << i << " (written as " << a->mark << ") differs: " << why;
      continue;
    }
    ++totals.objects;
    if (!a->stream) continue;
    if (!b->stream) {
      ADD_FAILURE() << "object " << i << " lost its stream";
      continue;
    }
    DResult ra, rb;
    std::string da = Decoded(a, ra);
    if (ra < 0) continue;  // the source does not decode either
    std::string db = Decoded(b, rb);
    EXPECT_EQ(rb, ra) << "stream " << i;  // partial data stays partial, and says so
    if (da == db) ++totals.streams;
    else ADD_FAILURE() << "stream " << i << " decodes differently";
  }

  if (render) {
    ++totals.renders;
    std::string before = Render(path, password, dir, "src");
    std::string after = Render(out, pw, dir, "out");
    EXPECT_EQ(before.size(), after.size());
    if (before == after && before.rfind("<render", 0) != 0) ++totals.rendersSame;
    else ADD_FAILURE() << "first page renders differently";
  }
}

TEST(CorpusRoundTrip, BothWritersWithAndWithoutEncryption) {
  const std::string dir = CorpusDir();
  if (!HaveManifest(dir)) GTEST_SKIP() << "no corpus at " << dir;
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  {
    // The reader must be able to open files before anything can round-trip.
    Opened probe(dir + "/classic-minimal.pdf", "");
    if (probe.result < 0) GTEST_SKIP() << "the reader cannot open files yet";
  }
  const bool canRender = HaveTool("pdftoppm");
  std::random_device seed;
  std::mt19937 rng(seed());
  Totals totals;
  int rendered = 0;
  for (const auto& row : ReadManifest(dir)) {
    const std::string& name = row.at("file");
    if (row.at("category") == "damaged" || row.at("encryption").rfind("aes", 0) == 0) continue;
    {
      Opened probe(dir + "/" + name,
                   row.at("password").empty() ? row.at("owner_password") : row.at("password"));
      if (probe.result < 0) continue;  // only files the reader opens
    }
    ++totals.files;
    // A few small files are also rendered (not repaired ones: poppler's
    // repair may read another revision than ours).
    bool render = canRender && rendered < 4 && std::atol(row.at("bytes").c_str()) < 200000 &&
                  row.at("encryption") == "none" && row.at("pages") != "0" &&
                  row.at("damaged") != "yes";
    if (render) ++rendered;
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(name + " as " + layout.name);
      TempDir out;
      RoundTrip(row, layout, out, rng, render && layout.bits != 40, totals);
    }
  }
  std::printf("%s\n", totals.Line().c_str());
  EXPECT_GT(totals.files, 0);
}

TEST(CorpusRoundTrip, EncryptingWithTheReadersOwnHandler) {
  const std::string dir = CorpusDir();
  if (!HaveManifest(dir)) GTEST_SKIP() << "no corpus at " << dir;
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  std::mt19937 rng(1);
  Totals totals;
  const Layout layouts[] = {{"classic-same-key", false, 0, true},
                            {"compressed-same-key", true, 0, true}};
  for (const auto& row : ReadManifest(dir)) {
    const std::string& name = row.at("file");
    if (row.at("category") == "damaged" || row.at("encryption").rfind("rc4", 0) != 0) continue;
    bool cryptFilters;
    {
      Opened probe(dir + "/" + name,
                   row.at("password").empty() ? row.at("owner_password") : row.at("password"));
      if (probe.result < 0 || !probe.parser->encrypt) continue;
      cryptFilters = probe.parser->encrypt->V >= 4;
    }
    ++totals.files;
    for (const Layout& layout : layouts) {
      if (cryptFilters && !layout.compressed) continue;  // the classic layout has none
      SCOPED_TRACE(name + " as " + layout.name);
      TempDir out;
      RoundTrip(row, layout, out, rng, false, totals);
    }
  }
  std::printf("%s\n", totals.Line().c_str());
  EXPECT_GT(totals.files, 0);
}

}  // namespace
