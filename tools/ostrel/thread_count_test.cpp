// The thread count changes nothing but the time: over the corpus, both
// writers (after the compression pass) write the same bytes and `check`
// reports the same at 1 to 16 threads. A thread sanitizer build runs this
// with 16 threads to find races.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_corpus.h"
#include "tools/ostrel/compress_job.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_jobs.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"

namespace {

using ostrel_test::CorpusDir;

struct CorpusFile {
  std::string path, password;
};

// Non-AES files: AES output takes fresh random IVs on every write.
std::vector<CorpusFile> CorpusFiles() {
  std::vector<CorpusFile> files;
  for (const std::string& dir : {CorpusDir()}) {
    for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(dir)) {
      const std::string& e = row["encryption"];
      if (e.rfind("aes", 0) == 0 || e.rfind("AES", 0) == 0) continue;
      files.push_back({dir + "/" + row["file"], row["password"]});
    }
  }
  return files;
}

// "" when the file does not open (the damaged ones): nothing to compare.
std::string Rewrite(const CorpusFile& f, bool objectStreams, unsigned threads) {
  ostrel_tool::PdfSession pdf;
  if (pdf.Open(f.path, f.password) < 0) return "";
  ostrel_tool::CompressOptions c;
  c.compressStreams = c.recompressFlate = true;
  c.threads = threads;
  if (ostrel_tool::CompressDocumentStreams(pdf.doc, c) < 0) return "compress failed";
  std::unique_ptr<PDFWriter> w;
  if (objectStreams) {
    auto w15 = std::make_unique<PDFWriter15>();
    w15->threads = threads;
    w = std::move(w15);
  } else {
    w = std::make_unique<PDFWriter14>();
  }
  std::memset(w->fileID, 0x5A, 16);
  Encrypt handler;
  if (pdf.parser.encrypt && pdf.parser.encrypt->CopyTo(handler) >= 0) w->encrypt = &handler;
  DSizedMemoryBlock out;
  if (out.Create(0, -2) < 0) return "no memory";
  DResult r = w->WriteDocument(&pdf.doc, &out);
  if (r < 0) return "write failed " + std::to_string(r);
  return std::string((const char*)out.data, (size_t)out.dataEnd);
}

std::string Check(const CorpusFile& f, unsigned threads) {
  ostrel_tool::CheckOptions o;
  o.files = {f.path};
  o.password = f.password;
  o.threads = threads;
  o.json = true;
  std::ostringstream out, err;
  int status = ostrel_tool::RunCheck(o, {out, err});
  return std::to_string(status) + out.str() + err.str();
}

// OSTREL_THREADS, when set, is the only count compared with one thread.
std::vector<unsigned> Counts() {
  if (const char* env = std::getenv("OSTREL_THREADS"); env && *env)
    return {(unsigned)std::atoi(env)};
  std::vector<unsigned> counts;
  for (unsigned t = 2; t <= 16; ++t) counts.push_back(t);
  return counts;
}

TEST(ThreadCount, CorpusOutputIsTheOneThreadOutput) {
  if (!ostrel_test::HaveManifest(CorpusDir()))
    GTEST_SKIP() << "no corpus at " << CorpusDir() << " (set OSTREL_CORPUS)";
  const std::vector<CorpusFile> files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  int written = 0;
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.path);
    const std::string check = Check(f, 1);
    for (bool objectStreams : {true, false}) {
      SCOPED_TRACE(objectStreams ? "object streams" : "classic");
      const std::string one = Rewrite(f, objectStreams, 1);
      written += !one.empty();
      for (unsigned t : Counts()) {
        SCOPED_TRACE(t);
        const std::string many = Rewrite(f, objectStreams, t);
        ASSERT_EQ(many.size(), one.size());
        EXPECT_TRUE(many == one);
        if (objectStreams) {
          EXPECT_EQ(Check(f, t), check);
        }
      }
    }
  }
  EXPECT_GT(written, 0);
}

}  // namespace
