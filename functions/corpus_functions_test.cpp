// Every function of the corpus files builds through the document's cache and
// evaluates over its Domain to finite outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "functions/dpdf_function_base.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/test_corpus.h"
#include "reader/doc_parser.h"

namespace {

// Direct function dictionaries met inside a value (references are not
// followed: every object is visited on its own).
void Collect(DPDFVariant* v, int depth, std::vector<DPDFDictionary*>& direct) {
  // The value handed in counts as depth 0 and depth 64 is still visited, so deeper containers are
  // dropped to bound the recursion. Null values end their branch, so the calls below pass entries
  // on unchecked.
  if (!v || depth > 64) return;
  if (v->type == vtArray) {
    for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i)
      Collect(v->arrayValue->Get(i), depth + 1, direct);
  } else if (v->type == vtDictionary) {
    DPDFDictionary* d = v->dictValue;
    // Recorded before its entries are walked, and the walk still goes on, so direct subfunctions
    // inside a direct stitching function are recorded as well.
    if (d->Get("FunctionType")) direct.push_back(d);
    for (uint32_t i = 0; i < d->GetCount(); ++i) Collect(d->entries[i]->value, depth + 1, direct);
  }
}

}  // namespace

TEST(CorpusFunctions, EveryFunctionBuildsAndEvaluatesOverItsDomain) {
  const std::string corpus = ostrel_test::CorpusDir();
  if (!ostrel_test::HaveManifest(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  size_t files = 0, functions = 0, evaluations = 0;
  for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(corpus)) {
    // rfind with position 0 is a prefix test: an encryption value that begins with "aes" skips the
    // row.
    if (row["category"] == "damaged" || row["encryption"].rfind("aes", 0) == 0) continue;
    SCOPED_TRACE(row["file"]);
    DFileStream io;
    ASSERT_EQ(io.OpenRead((corpus + "/" + row["file"]).c_str()), 0);
    DPDFDocument doc;
    DocParser parser;
    DResult r = parser.ParseDocument(&io, &doc, 0);
    // An encrypted file stops the first parse. The same parser then takes the password, the
    // owner's when the user one is empty, and ParseDoc carries on from there.
    if (r == ostrel_code::kDocumentEncrypted) {
      const std::string& pw = row["password"].empty() ? row["owner_password"] : row["password"];
      ASSERT_GE(parser.CheckPassword((const uint8_t*)pw.data(), (uint32_t)pw.size()), 0);
      r = parser.ParseDoc();
    }
    ASSERT_GE(r, 0);
    std::vector<DPDFDictionary*> direct;
    std::vector<DPDFObject*> withType;
    for (uint32_t n = 1; n < doc.objects.GetCount(); ++n) {
      DPDFObject* o = nullptr;
      // An object that cannot be loaded is passed over and does not fail the test; only functions
      // that were found are judged.
      if (doc.GetObjectByIndex(o, n, 1) < 0 || !o) continue;
      DPDFDictionary* d = o->GetDict();
      if (d && d->Get("FunctionType")) {
        withType.push_back(o);
        continue;  // its own entries (Functions arrays) are reached below
      }
      Collect(&o->value, 0, direct);
    }
    ++files;
    auto evaluate = [&](DPDF_Function_Base* f, const char* what) {
      // A failed ASSERT returns from the lambda alone, so the remaining functions are still tried
      // after one fails.
      ASSERT_NE(f, nullptr) << what;
      ++functions;
      uint32_t m = f->GetInValCnt(), n = f->GetOutValCnt();
      ASSERT_GT(m, 0u);
      // The spare element keeps out non-empty even when the function reports no outputs.
      std::vector<double> in(m), out(n + 1);
      // Five points per input across the Domain, corners included.
      uint64_t points = 1;
      // The count stops growing once it reaches 4096: one input gives 5 points, two give 25, and
      // six or more give 15625.
      for (uint32_t i = 0; i < m && points < 4096; ++i) points *= 5;
      for (uint64_t p = 0; p < points; ++p) {
        uint64_t k = p;
        // The base-5 digits of p choose the point on each input. With two inputs and p = 7 the
        // digits are 2 and 1, so Domains of [0 1] give 0.5 and 0.25. Inputs after the sixth get
        // digit 0 and stay at their Domain start.
        for (uint32_t i = 0; i < m; ++i) {
          double lo = f->domain[2 * i], hi = f->domain[2 * i + 1];
          in[i] = lo + (hi - lo) * (double)(k % 5) / 4.0;
          k /= 5;
        }
        f->Evaluate(in.data(), out.data());
        for (uint32_t j = 0; j < n; ++j) ASSERT_TRUE(std::isfinite(out[j])) << what;
        ++evaluations;
      }
    };
    for (DPDFObject* o : withType) {
      DResult fr = 0;
      DPDF_Function_Base* f = doc.GetFunction(o, fr);
      EXPECT_GE(fr, 0) << "object " << o->number;
      evaluate(f, ("object " + std::to_string(o->number)).c_str());
    }
    for (DPDFDictionary* d : direct) {
      DResult fr = 0;
      DPDF_Function_Base* f = doc.GetFunction(d, nullptr, fr);
      EXPECT_GE(fr, 0) << "a direct function dictionary";
      evaluate(f, "a direct function dictionary");
    }
  }
  std::printf("corpus functions: %zu files, %zu functions built, %zu evaluations\n", files,
              functions, evaluations);
  // Without this check a corpus in which no function was found would pass.
  EXPECT_GT(functions, 0u);
}
