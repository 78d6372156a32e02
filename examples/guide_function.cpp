// Evaluates the function of each shading a page uses, at a few inputs:
//
//   guide_function FILE PAGE
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "example_pages.h"
#include "ostrel.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: guide_function FILE PAGE\n");
    return 2;
  }
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  const uint32_t number = (uint32_t)std::strtoul(argv[2], nullptr, 10);  // from 1
  DPDFObject* page = r >= 0 && number > 0 ? doc.GetPage(number - 1) : nullptr;
  DPDFDictionary* res = example::Resources(page);
  DPDFVariant* shadings = res ? GetOneOfVariants(res->Get("Shading"), r, kMaskDictionary) : nullptr;
  if (!shadings) {
    std::fprintf(stderr, "guide_function: %s: page %s uses no shading\n", argv[1], argv[2]);
    return 1;
  }

  for (uint32_t i = 0; i < shadings->GetDict()->GetCount(); ++i) {
    DPDFString name;
    DPDFVariant* value = nullptr;
    if (shadings->GetDict()->GetPair(i, name, value) < 0) continue;
    DPDFVariant* shading = GetOneOfVariants(value, r, kMaskDictionary);
    DPDFVariant* fn = shading ? shading->GetDict()->Get("Function") : nullptr;
    DPDFObject* obj = fn ? fn->GetObjectA(1, r) : nullptr;
    // Built and initialised once, then cached: the document owns the
    // function (never delete it) and hands out the same one next time.
    DPDF_Function_Base* f = obj ? doc.GetFunction(obj, r) : nullptr;
    if (!f) {
      std::fprintf(stderr, "guide_function: /%.*s: no usable function (0x%08X)\n",
                   (int)name.length, name.data, (uint32_t)r);
      return 1;
    }
    std::printf("/%.*s: type %d, %u in, %u out\n", (int)name.length, name.data, f->functionType,
                f->GetInValCnt(), f->GetOutValCnt());
    // m inputs in, n outputs out; inputs are clamped to /Domain and
    // outputs to /Range, and Evaluate reports nothing.
    std::vector<double> in(f->GetInValCnt()), out(f->GetOutValCnt());
    for (double x : {0.0, 0.25, 1.0, 2.0}) {
      for (double& v : in) v = x;
      f->Evaluate(in.data(), out.data());
      std::printf("  f(%g) =", x);
      for (double v : out) std::printf(" %g", v);
      std::printf("\n");
    }
  }
  return 0;
}
