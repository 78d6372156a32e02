// Conformance over the shared corpus, driven by its manifest: every file
// that is not damaged opens (with its password when it needs one), has the
// manifest's pages and objects, loads every declared object and decodes
// every stream; decoded data is compared with qpdf's (through pikepdf) and,
// for image codecs, with poppler's pdfimages. Damaged files are rejected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/codec/flate_codec.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/test_corpus.h"
#include "reader/doc_parser.h"
#include "security/encrypt.h"
#include "streams/dpdf_stream.h"

namespace {

using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::ManifestRow;
using ostrel_test::Quote;
using ostrel_test::ReadManifest;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a command, writing `input` to its standard input. True on exit 0.
bool RunWithInput(const std::string& command, const std::string& input) {
  FILE* p = popen(command.c_str(), "w");
  if (!p) return false;
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), p);
  return pclose(p) == 0;
}

std::string StreamBytes(DPDFStream* s) {
  DSIO* io = nullptr;
  int64_t off = 0, len = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  s->GetCurIO(io, off, len, st);
  std::string out((size_t)len, '\0');
  for (int64_t done = 0; done < len;) {
    uint32_t n = (uint32_t)std::min<int64_t>(len - done, 1 << 20);
    if (io->RandomRead(off + done, out.data() + done, n) < 0) return "<read failure>";
    done += n;
  }
  return out;
}

bool HasImageFilter(DPDFStream* s) {
  for (const DecodeParams& e : s->srcChain) {
    if (e.type == ftDCT || e.type == ftJPX || e.type == ftJBIG2 || e.type == ftCCITTFax)
      return true;
  }
  return false;
}

// One image of `pdfimages -list`: object number and the file it wrote.
struct PopplerImage {
  uint32_t number;
  std::string file;
};

// Netpbm raster of pdfimages: header fields and the sample bytes.
bool ReadNetpbm(const std::string& path, std::string& kind, uint32_t& w, uint32_t& h,
                std::string& samples) {
  std::string s = ReadAll(path);
  size_t i = 0;
  auto field = [&]() -> std::string {
    while (i < s.size()) {
      if (s[i] == '#') {
        while (i < s.size() && s[i] != '\n') ++i;
      } else if (isspace((unsigned char)s[i])) {
        ++i;
      } else {
        break;
      }
    }
    size_t b = i;
    while (i < s.size() && !isspace((unsigned char)s[i])) ++i;
    return s.substr(b, i - b);
  };
  kind = field();
  w = (uint32_t)std::atoi(field().c_str());
  h = (uint32_t)std::atoi(field().c_str());
  if (kind != "P4") field();  // maxval
  ++i;
  if (i > s.size()) return false;
  samples = s.substr(i);
  return kind == "P4" || kind == "P5" || kind == "P6";
}

// Compares the decoded samples of image XObjects (DCT, JPX, JBIG2, CCITT)
// with the rasters pdfimages writes: 1-bit images as PBM (set bits black,
// which may be our bits inverted), others as PPM (grey repeated in three
// channels). Colour conversions (CMYK written as RGB) are not compared.
// Returns the number of images that match; a mismatch is a failure.
int CompareImages(const std::string& path, const std::string& passwordArgs, const std::string& dir,
                  DPDFDocument& doc) {
  std::string list =
      RunShell("pdfimages " + passwordArgs + " -list " + Quote(path) + " 2>/dev/null").output;
  if (list.empty()) return 0;
  if (std::system(("pdfimages " + passwordArgs + " " + Quote(path) + " " + Quote(dir + "/im") +
                   " 2>/dev/null")
                      .c_str()) != 0) {
    return 0;
  }
  std::istringstream lines(list);
  std::string line;
  std::set<uint32_t> done;
  int matched = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object;
    if (!(f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
          object))
      continue;
    if (page.empty() || !isdigit((unsigned char)page[0])) continue;
    if (enc != "jpeg" && enc != "jpx" && enc != "jbig2" && enc != "ccitt") continue;
    uint32_t n = (uint32_t)std::atoi(object.c_str());
    if (n == 0 || n >= doc.objects.count || done.count(n)) continue;
    DPDFObject* o = doc.objects[n];
    if (!o || !o->stream || o->stream->state != DPDFStream::dsPlain) continue;
    done.insert(n);
    char file[32];
    std::snprintf(file, sizeof file, "/im-%03d.", std::atoi(num.c_str()));
    std::string raster, kind;
    uint32_t w = 0, h = 0;
    bool read = false;
    for (const char* ext : {"pbm", "pgm", "ppm"}) {
      if (Exists(dir + file + ext)) read = ReadNetpbm(dir + file + ext, kind, w, h, raster);
    }
    if (!read) continue;
    std::string ours = StreamBytes(o->stream);
    int comps = std::atoi(comp.c_str());
    std::string expected;
    if (kind == "P4" || kind == "P5" || (kind == "P6" && comps == 3)) {
      expected = raster;
    } else if (kind == "P6" && comps == 1) {
      for (size_t i = 0; i < raster.size(); i += 3) expected += raster[i];
    } else {
      continue;
    }
    bool same = ours == expected;
    if (!same && kind == "P4" && w && ours.size() == expected.size()) {
      // Inverted, the bits that pad each row are not samples.
      uint32_t rowBytes = (w + 7) / 8;
      uint8_t lastMask = (uint8_t)(0xFF << ((8 - w % 8) % 8));
      same = true;
      for (size_t i = 0; same && i < ours.size(); ++i) {
        uint8_t mask = (i % rowBytes == rowBytes - 1) ? lastMask : 0xFF;
        same = (((uint8_t)ours[i] ^ (uint8_t)~expected[i]) & mask) == 0;
      }
    }
    if (same) {
      ++matched;
    } else {
      size_t at = 0;
      while (at < ours.size() && at < expected.size() && ours[at] == expected[at]) ++at;
      int maxDiff = 0;
      for (size_t i = 0; i < ours.size() && i < expected.size(); ++i) {
        maxDiff = std::max(maxDiff, std::abs((int)(uint8_t)ours[i] - (int)(uint8_t)expected[i]));
      }
      ADD_FAILURE() << "image " << n << " (" << enc << ", " << comp << "x" << bpc << " " << w << "x"
                    << h << ") differs from pdfimages: " << ours.size() << " vs " << expected.size()
                    << " bytes, first difference at " << at << ", largest sample difference "
                    << maxDiff;
    }
  }
  return matched;
}

struct Totals {
  int opened = 0, pagesMatched = 0, objectsMatched = 0, rejected = 0;
  int streamsDecoded = 0, streamsCompared = 0, imagesCompared = 0;
};

// Where this reader and qpdf (whose output the manifest records) see a file
// differently, and why. Everything else must match the manifest exactly.
struct Known {
  int objects = -1;                // objects in use here; -1: the manifest's
  std::set<uint32_t> unloadable;   // objects that fail to load
  std::set<uint32_t> undecodable;  // streams that fail to decode
  std::set<uint32_t> differing;    // streams whose data differ from qpdf's
  bool noReference = false;        // qpdf cannot open the file
};

Known K(int objects, std::set<uint32_t> unloadable = {}, std::set<uint32_t> undecodable = {},
        std::set<uint32_t> differing = {}, bool noReference = false) {
  Known k;
  k.objects = objects;
  k.unloadable = std::move(unloadable);
  k.undecodable = std::move(undecodable);
  k.differing = std::move(differing);
  k.noReference = noReference;
  return k;
}

const std::map<std::string, Known> kKnown = {
    // The last startxref is followed by a word: the reader opens the
    // revision before the last update, which qpdf repairs and reads (it
    // replaces object 33 and frees 34 and 95-106).
    {"edge-last-startxref-broken.pdf", K(107, {}, {}, {33})},
    // qpdf rebuilds the table and counts both generations of objects 1-4;
    // the table here holds one object per number.
    {"edge-prev-loop.pdf", K(6)},
    // qpdf looks for startxref in the last 1024 bytes only and cannot open
    // it (cut before the junk, qpdf finds the same 15 objects and 1 page).
    {"edge-startxref-before-trailing-junk.pdf", K(15, {}, {}, {}, true)},
    // The newest section frees 95-106 (free entries leave no trace, so
    // their older definitions count) and qpdf keeps 107/0 beside 107/1.
    {"incremental-delete-and-reuse.pdf", K(107)},
    // Same: 67-78 freed by the newest section; qpdf keeps 60/0 beside 60/1.
    {"incremental-on-linearized-4-sections.pdf", K(79)},
    // Object 4 is freed by the last update and in use before it.
    {"incremental-table-3-updates.pdf", K(11)},
    // Object 4 is freed and reused with generation 1: qpdf counts 4/0 and
    // 4/1, the table holds one object per number.
    {"incremental-two-updates-small.pdf", K(7)},
    // The cross-reference stream's entry for itself (109) points at the
    // header of object 1: it leads to no object 109, which reads as null
    // (qpdf keeps the stream it read there).
    {"hybrid-xref-with-prev.pdf", K(-1)},
    // Three Flate streams end in a sync flush without a final block: what
    // inflated is kept, as qpdf keeps it (with a warning), and the decode
    // says so with an informational result.
    {"form-filled-incremental.pdf", K(-1)},
};

// AES-256 files (revisions 5 and 6): their passwords are checked through
// the iterated hash, and a wrong one must still be refused.
const std::set<std::string> kAes256 = {
    "aes-256-r5-user-owner.pdf", "aes-256-r6-user-view-owner-master.pdf", "aes-256-user-owner.pdf"};

void CheckFile(const std::string& dir, const ManifestRow& row, Totals& totals) {
  const std::string& name = row["file"];
  SCOPED_TRACE(name);
  std::string path = dir + "/" + name;
  DFileStream io;
  ASSERT_EQ(0, io.OpenRead(path.c_str()));
  DPDFDocument doc;
  DocParser parser;
  DResult r = parser.ParseDocument(&io, &doc, 0);

  if (row["category"] == "damaged") {
    EXPECT_LT(r, 0) << "a damaged file opened";
    if (r < 0) ++totals.rejected;
    return;
  }
  const std::string& enc = row["encryption"];
  std::string password = row["password"].empty() ? row["owner_password"] : row["password"];
  if (r == ostrel_code::kDocumentEncrypted) {
    DResult v = parser.CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size());
    ASSERT_GT(v, 0) << "password refused";
    if (kAes256.count(name)) {
      EXPECT_EQ(ostrel_code::kWrongPassword, parser.CheckPassword((const uint8_t*)"x", 1));
      ASSERT_GT(parser.CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size()),
                0);
    }
    r = parser.ParseDoc();
  }
  ASSERT_EQ(0, r) << std::hex << r;
  ++totals.opened;

  static const Known kNone;
  auto k = kKnown.find(name);
  const Known& known = k == kKnown.end() ? kNone : k->second;

  const bool aes = enc.rfind("aes", 0) == 0;
  int32_t pages = doc.GetPagesCount();
  if (aes && pages == ostrel_code::kNoPasswordSet) {
    // The page tree lies in an AES-encrypted object stream.
  } else if (!row["pages"].empty()) {
    EXPECT_EQ(std::atoi(row["pages"].c_str()), pages);
    if (pages == std::atoi(row["pages"].c_str())) ++totals.pagesMatched;
  }

  int used = 0;
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DPDFObject* o = doc.objects[i];
    if (o && o->doc) ++used;
  }
  int expected = std::atoi(row["objects"].c_str());
  if (known.objects >= 0) {
    EXPECT_EQ(known.objects, used) << "objects in use (the manifest says " << expected << ")";
  } else {
    EXPECT_EQ(expected, used) << "objects in use";
    if (expected == used) ++totals.objectsMatched;
  }

  std::vector<uint32_t> streams;
  for (uint32_t i = 1; i < doc.objects.count; ++i) {
    DPDFObject* o = doc.objects[i];
    if (!o || !o->doc) continue;
    const bool compressed = o->inObjStream != 0;
    DResult lr = o->PreParse();
    if (aes && compressed) {
      // Objects inside an AES-encrypted object stream need the stream's
      // data, which this library does not decrypt.
      EXPECT_EQ(ostrel_code::kNoPasswordSet, lr) << "object " << i;
      continue;
    }
    if (known.unloadable.count(i)) {
      EXPECT_LT(lr, 0) << "object " << i;
      continue;
    }
    EXPECT_EQ(0, lr) << "object " << i << " failed to load: " << std::hex << lr;
    if (lr >= 0 && o->stream) streams.push_back(i);
  }

  // The reference decoding, for files whose streams the library decrypts.
  TempDir scratch;
  std::map<uint32_t, std::string> oracle;
  if (!aes && scratch.ok()) {
    std::string script = std::string(OSTREL_SOURCE_DIR) + "/reader/stream_oracle.py";
    std::string cmd =
        "/usr/bin/python3 '" + script + "' '" + path + "' '" + scratch.path() + "' 2>/dev/null";
    if (RunWithInput(cmd, password)) {
      std::istringstream index(ReadAll(scratch.path() + "/index.txt"));
      uint32_t n, g;
      std::string status;
      while (index >> n >> g >> status) {
        if (status == "ok")
          oracle[n] = scratch.path() + "/" + std::to_string(n) + "_" + std::to_string(g);
      }
    } else if (!known.noReference) {
      ADD_FAILURE() << "reference decoding failed";
    }
  }

  for (uint32_t n : streams) {
    DPDFStream* s = doc.objects[n]->stream;
    bool image = HasImageFilter(s);
    DResult dr = s->Decode();
    if (aes) {
      // Cross-reference streams are never encrypted; every other stream
      // of an AES file stays encrypted here.
      DPDFVariant* type = s->dict ? s->dict->Get("Type") : nullptr;
      bool xref = type && type->type == vtName && type->stringValue &&
                  type->stringValue->IsEqual("XRef", 4);
      EXPECT_EQ(xref ? 0 : ostrel_code::kNoPasswordSet, dr) << "stream " << n;
      continue;
    }
    if (known.undecodable.count(n)) {
      EXPECT_LT(dr, 0) << "stream " << n;
      continue;
    }
    EXPECT_TRUE(dr == 0 || dr == codec_code::kInflateIncomplete)
        << "stream " << n << " failed to decode: " << std::hex << dr;
    if (dr < 0) continue;
    ++totals.streamsDecoded;
    auto it = oracle.find(n);
    if (image || it == oracle.end()) continue;
    std::string ours = StreamBytes(s);
    std::string theirs = ReadAll(it->second);
    if (known.differing.count(n)) {
      EXPECT_NE(ours, theirs) << "stream " << n;
    } else if (ours != theirs) {
      size_t at = 0;
      while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
      ADD_FAILURE() << "stream " << n << " differs from qpdf's: " << ours.size() << " vs "
                    << theirs.size() << " bytes, first difference at " << at;
    } else {
      ++totals.streamsCompared;
    }
  }

  if (!aes && std::atoi(row["images"].c_str()) > std::atoi(row["inline_images"].c_str()) &&
      scratch.ok()) {
    std::string pw =
        password.empty() ? "" : (row["password"].empty() ? "-opw " : "-upw ") + Quote(password);
    totals.imagesCompared += CompareImages(path, pw, scratch.path(), doc);
  }
}

TEST(CorpusConformance, EveryFileAsTheManifestSays) {
  std::string dir = CorpusDir();
  if (!HaveManifest(dir)) {
    GTEST_SKIP() << "no corpus at " << dir << " (set OSTREL_CORPUS to its folder)";
  }
  if (!Exists("/usr/bin/python3"))
    GTEST_SKIP() << "no /usr/bin/python3 with pikepdf for the reference";
  std::vector<ManifestRow> rows = ReadManifest(dir);
  ASSERT_FALSE(rows.empty());
  Totals totals;
  for (const ManifestRow& row : rows) CheckFile(dir, row, totals);
  std::printf(
      "corpus: %zu files, %d opened, %d damaged rejected, pages matched %d, objects matched %d, "
      "streams decoded %d, compared with qpdf %d, images compared with pdfimages %d\n",
      rows.size(), totals.opened, totals.rejected, totals.pagesMatched, totals.objectsMatched,
      totals.streamsDecoded, totals.streamsCompared, totals.imagesCompared);
}

}  // namespace
