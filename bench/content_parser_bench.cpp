// Content parsing: operators per second over every page of a document of
// thousands of pages (corpus files joined by qpdf into a temporary file),
// for the content parser with handlers that do nothing and for qpdf's
// content-stream parser with callbacks that do nothing, on the same
// decoded bytes.
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content/dpdf_content_parser.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"
#include "platform/runtime/test_corpus.h"
#include "streams/dpdf_stream.h"

namespace fs = std::filesystem;

namespace {

// Load fills this once and both benchmarks share it. A non-empty error means the rest may be empty
// or incomplete, so each benchmark checks it before anything else.
struct Pages {
  std::vector<std::string> content;  // decoded, streams joined by newlines
  // Both benchmarks use this one count as the numerator of their rate, so the ratio of the two
  // rates is purely a ratio of times.
  uint64_t operators = 0;            // as qpdf counts them
  std::string error;
};

using ostrel_test::Quote;

// Unencrypted, undamaged corpus files, joined in `tmp` and the result
// repeated until it has at least 2000 pages.
std::string BuildDocument(const std::string& dir, const ostrel_test::TempDir& tmp,
                          std::string& error) {
  std::string files;
  for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(dir)) {
    if (row["encryption"] == "none" && row["damaged"] == "no")
      files += " " + Quote(dir + "/" + row["file"]);
  }
  if (!tmp.ok()) {
    error = "no temporary folder";
    return "";
  }
  std::string joined = tmp.File("joined.pdf"), big = tmp.File("big.pdf");
  // Starting from --empty means that the pages come from the listed files alone. All output of
  // qpdf is discarded, so the missing result file is what reveals a failure.
  std::string cmd = "qpdf --empty --pages" + files + " -- " + Quote(joined) + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  // The file's existence decides, not rc: qpdf exits with 3 when it wrote the output but had
  // warnings. On Linux rc is a wait status, so an exit code of 2 appears in the message as 512.
  if (!fs::exists(joined)) {
    error = "qpdf could not join the corpus (" + std::to_string(rc) + ")";
    return "";
  }
  std::string again;
  // The repeat count is fixed at four: 600 joined pages become 2400.
  for (int i = 0; i < 4; ++i) again += " " + Quote(joined);
  std::system(("qpdf --empty --pages" + again + " -- " + Quote(big) + " >/dev/null 2>&1").c_str());
  // If the second run leaves no file, the single joined copy is used and the "pages" counter shows
  // the smaller size.
  return fs::exists(big) ? big : joined;
}

struct QpdfCount : QPDFObjectHandle::ParserCallbacks {
  uint64_t ops = 0;
  // qpdf passes operands through this same callback, so they have to be filtered out. The data of
  // an inline image arrives as an object of its own and adds one to the count.
  void handleObject(QPDFObjectHandle h) override {
    if (h.isOperator() || h.isInlineImage()) ++ops;
  }
  void handleEOF() override {}
};

struct QpdfNothing : QPDFObjectHandle::ParserCallbacks {
  void handleObject(QPDFObjectHandle) override {}
  void handleEOF() override {}
};

const Pages& Load() {
  // The lambda runs on the first call only, from whichever benchmark starts first and before its
  // timed loop. A failure is kept as well: later calls return the same error without trying again.
  static Pages pages = [] {
    Pages p;
    const std::string dir = ostrel_test::CorpusDir();
    if (!ostrel_test::HaveManifest(dir)) {
      p.error = "no corpus at " + dir;
      return p;
    }
    ostrel_test::TempDir tmp("ostrel-content-bench");  // gone once the pages are read
    std::string file = BuildDocument(dir, tmp, p.error);
    if (file.empty()) return p;
    // Destruction runs in reverse order, so the parser and the document go before the stream they
    // read from, and the temporary folder goes last.
    DFileStream io;
    DPDFDocument doc;
    DocParser parser;
    if (io.OpenRead(file.c_str()) < 0 || parser.ParseDocument(&io, &doc, 0) < 0) {
      p.error = "cannot open " + file;
      return p;
    }
    for (int32_t i = 0, n = doc.GetPagesCount(); i < n; ++i) {
      DPDFObject* page = doc.GetPage((uint32_t)i);
      DPDFDictionary* d = page ? page->GetDict() : nullptr;
      DResult r = 0;
      DPDFVariant* c = d ? GetLastVariant(d->Get("Contents"), r) : nullptr;
      std::vector<DPDFVariant*> refs;
      if (c && c->type == vtArray) {
        for (uint32_t k = 0; k < c->arrayValue->GetCount(); ++k)
          refs.push_back(c->arrayValue->Get(k));
      } else if (c) {
        // The entry itself is stored rather than c, because the loop below asks each item for the
        // object it refers to.
        refs.push_back(d->Get("Contents"));
      }
      std::string text;
      for (DPDFVariant* ref : refs) {
        DPDFObject* obj = ref ? ref->GetObjectA(1, r) : nullptr;
        // A missing object, a non-stream or a failed decode is skipped, so a page can end up with
        // part of its content or none.
        if (!obj || !obj->stream || obj->stream->Decode() < 0) continue;
        DSIO* s = nullptr;
        int64_t off = 0, len = 0;
        DPDFDocument::pdfStorage* st = nullptr;
        obj->stream->GetCurIO(s, off, len, st);
        std::string bytes((size_t)len, '\0');
        if (s && len) s->RandomRead(off, bytes.data(), (uint32_t)len);
        // The newline keeps tokens of neighbouring streams apart: "Q" followed by "q" would
        // otherwise read as "Qq".
        text += bytes + "\n";
        obj->stream->RevertToOriginal();
      }
      // Pages without content are pushed too, so the size of this vector is the page count.
      p.content.push_back(std::move(text));
    }
    QPDF q;
    q.emptyPDF();
    for (const std::string& c : p.content) {
      QpdfCount cb;
      QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newStream(&q, c), &cb);
      p.operators += cb.ops;
    }
    return p;
  }();
  return pages;
}

void BM_OstrelContentParser(benchmark::State& state) {
  const Pages& p = Load();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  // The blocks are filled before the timed loop, so copying the content is not measured.
  std::vector<std::unique_ptr<DSizedMemoryBlock>> blocks;
  for (const std::string& c : p.content) {
    auto b = std::make_unique<DSizedMemoryBlock>();
    b->Create(0, -2);
    if (!c.empty()) b->Write(c.data(), (uint32_t)c.size());
    blocks.push_back(std::move(b));
  }
  for (auto _ : state) {
    for (auto& b : blocks) {
      // Constructing and setting up a parser for each page is part of the measured time.
      DPDF_ContentParser parser;
      parser.Init(nullptr, nullptr);
      parser.SetIO(b.get(), 0, b->dataEnd);
      parser.Parse(0);
      benchmark::DoNotOptimize(parser.start);
    }
  }
  state.counters["pages"] = (double)p.content.size();
  // The library multiplies this value by the iterations and divides by the measured time: 1 000
  // 000 operators over 10 iterations in 2 s give 5 000 000 per second.
  state.counters["ops/s"] =
      benchmark::Counter((double)p.operators, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_QpdfContentParser(benchmark::State& state) {
  const Pages& p = Load();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  // The streams below are created in this document, so it is declared first and outlives their
  // handles.
  QPDF q;
  q.emptyPDF();
  std::vector<QPDFObjectHandle> streams;
  for (const std::string& c : p.content) streams.push_back(QPDFObjectHandle::newStream(&q, c));
  for (auto _ : state) {
    for (auto& s : streams) {
      QpdfNothing cb;
      QPDFObjectHandle::parseContentStream(s, &cb);
    }
  }
  state.counters["pages"] = (double)p.content.size();
  state.counters["ops/s"] =
      benchmark::Counter((double)p.operators, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_OstrelContentParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfContentParser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
