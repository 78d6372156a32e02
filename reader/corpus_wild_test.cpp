// Conformance over real files that no one here wrote (../shared/corpus-wild,
// or OSTREL_CORPUS_WILD), judged against qpdf's verdict in its manifest.
// Every file qpdf reads cleanly, unless AES-encrypted, must open with
// qpdf's page count, load every object in use, decode every stream, and
// rewrite in both layouts into output that qpdf --check accepts with the
// same page count. Files qpdf reads with warnings but without rebuilding
// their cross-reference data must do the same or are listed with the
// reason they do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"
#include "streams/dpdf_stream.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"
#include "writer/test_writer_util.h"

namespace {

using ostrel_test::ManifestRow;

std::string WildDir() {
  const char* env = std::getenv("OSTREL_CORPUS_WILD");
  return env && *env ? env : ostrel_test::CorpusDir() + "-wild";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Hex(DResult r) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", (unsigned)r);
  return s;
}

// Clean files that still fail for reasons outside the reader, each with
// its reason. Everything else clean must pass.
const std::map<std::string, std::string> kKnownClean = {
    {"mozilla__5edb6045__jbig2_file_header.pdf",
     "JBIG2 data that the codec refuses (qpdf does not decode JBIG2, so its verdict says nothing "
     "about the data)"},
    {"mozilla__921c1eab__bitmap-refine-template1-tpgron.pdf",
     "JBIG2 refinement data that the codec refuses (qpdf does not decode JBIG2)"},
};

// Why files qpdf reads with warnings still fail here, where it is known.
const std::map<std::string, std::string> kKnownWarnings = {
    {"openpreserve__53e7eabc__T02-05-01_007_invalid-font-size-operator.pdf",
     "startxref points two bytes before the keyword xref, inside endobj: no repair path"},
    {"mozilla__b0b7e25d__issue3885.pdf", "a Flate stream that ends without its final block"},
};

// The manifest's warning without the path qpdf was run on.
std::string Warning(const std::string& w) {
  size_t at = w.find("files/");
  return (at == std::string::npos ? w : w.substr(at + 6)).substr(0, 80);
}

// Why the file does not read and rewrite as qpdf does; empty when it does.
std::string Verdict(const std::string& path, int pages, const testwriter::TempDir& dir) {
  const std::string bytes = ReadAll(path);
  pdftest::Opened f(bytes);
  if (f.result != 0) return "open: " + Hex(f.result);
  int32_t ours = f.doc.GetPagesCount();
  if (ours != pages)
    return "pages: " + std::to_string(ours) + " for qpdf's " + std::to_string(pages);
  for (uint32_t n = 1; n < f.doc.objects.count; ++n) {
    DPDFObject* o = f.doc.objects[n];
    if (!o || !o->doc) continue;
    if (DResult r = o->PreParse(); r < 0) return "object " + std::to_string(n) + ": " + Hex(r);
    if (!o->stream) continue;
    if (DResult r = o->stream->Decode(); r < 0)
      return "stream " + std::to_string(n) + ": " + Hex(r);
    o->stream->RevertToOriginal();  // keep memory flat on large files
  }
  for (bool compressed : {false, true}) {
    // Each writer on a document as a host opens it (a writer leaves its
    // numbers in the objects).
    pdftest::Opened src(bytes);
    const char* layout = compressed ? "PDFWriter15" : "PDFWriter14";
    std::string out = dir.File(std::string(layout) + ".pdf");
    {
      DFileStream file;
      if (file.OpenWrite(out.c_str()) < 0) return "cannot write " + out;
      std::unique_ptr<PDFWriter> w;
      if (compressed) {
        w = std::make_unique<PDFWriter15>();
      } else {
        w = std::make_unique<PDFWriter14>();
      }
      if (DResult r = w->WriteDocument(&src.doc, &file); r < 0)
        return std::string(layout) + ": " + Hex(r);
      if (file.Close() < 0) return std::string(layout) + ": close failed";
    }
    testwriter::ToolRun check = testwriter::QpdfCheck(out);
    if (check.status != 0) {
      return std::string(layout) +
             ": qpdf --check: " + check.output.substr(0, check.output.find('\n'));
    }
    int written = testwriter::QpdfPages(out);
    if (written != pages) {
      return std::string(layout) + ": " + std::to_string(written) + " pages for qpdf's " +
             std::to_string(pages);
    }
  }
  return "";
}

TEST(CorpusWild, FilesQpdfReadsOpenCheckAndRewrite) {
  const std::string dir = WildDir();
  if (!ostrel_test::HaveManifest(dir)) {
    GTEST_SKIP() << "no corpus at " << dir << " (set OSTREL_CORPUS_WILD to its folder)";
  }
  if (!ostrel_test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int files = 0, clean = 0, cleanOk = 0, known = 0, warned = 0, warnedOk = 0;
  std::vector<std::string> listed;
  for (const ManifestRow& row : ostrel_test::ReadManifest(dir)) {
    ++files;
    const std::string& name = row["file"];
    const std::string& verdict = row["qpdf"];
    if (row["encryption"].rfind("AES", 0) == 0) continue;  // not decrypted by this library
    if (verdict != "clean" && verdict != "warnings") continue;
    const std::string path = dir + "/" + name;
    if (verdict == "warnings") {
      // Files whose cross-reference data qpdf had to rebuild are damaged:
      // this reader has no repair path.
      std::string out = testwriter::RunTool("qpdf --check " + ostrel_test::Quote(path)).output;
      if (out.find("reconstruct") != std::string::npos) continue;
    }
    SCOPED_TRACE(name);
    testwriter::TempDir scratch;
    ASSERT_TRUE(scratch.ok());
    std::string why = Verdict(path, std::atoi(row["qpdf_pages"].c_str()), scratch);
    if (verdict == "clean") {
      ++clean;
      auto k = kKnownClean.find(name);
      if (why.empty()) {
        ++cleanOk;
      } else if (k != kKnownClean.end()) {
        ++known;
        listed.push_back(name + ": " + why + " (" + k->second + ")");
      } else {
        ADD_FAILURE() << why;
      }
    } else {
      ++warned;
      if (why.empty()) {
        ++warnedOk;
      } else {
        auto k = kKnownWarnings.find(name);
        listed.push_back(name + " (qpdf: " + Warning(row["qpdf_first_warning"]) + "): " + why +
                         (k == kKnownWarnings.end() ? "" : " (" + k->second + ")"));
      }
    }
  }
  for (const std::string& l : listed) std::printf("  not as qpdf: %s\n", l.c_str());
  std::printf(
      "corpus-wild: %d files; clean, not AES: %d/%d open with qpdf's pages, load, decode and "
      "rewrite qpdf-clean in both layouts (%d known failures outside the reader); warnings, not "
      "reconstructed: %d/%d, %d listed\n",
      files, cleanOk, clean, known, warnedOk, warned, warned - warnedOk);
  EXPECT_GT(clean, 0);
}

}  // namespace
