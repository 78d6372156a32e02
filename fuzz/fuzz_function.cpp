// A function dictionary (numbers, names, arrays, dictionaries), then
// "stream" and the data of its sampled or calculator functions: built as
// the document's cache would, then evaluated at a few points.
#include <cmath>
#include <string>
#include <vector>

#include "functions/test_function_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string text((const char*)data, size);
  size_t cut = text.find("stream");
  function_test::FunctionTree tree(cut == std::string::npos ? "" : text.substr(cut + 6));
  DResult r = 0;
  DPDF_Function_Base* f = tree.Build(text.substr(0, cut), r);
  if (!f || f->GetInValCnt() > 4096 || f->GetOutValCnt() > 4096) return 0;
  std::vector<double> out(f->GetOutValCnt());
  for (double x : {-1.0, 0.0, 0.3, 0.5, 1.0, 7.5, (double)NAN, (double)INFINITY}) {
    std::vector<double> in(f->GetInValCnt(), x);
    f->Evaluate(in.data(), out.data());
  }
  return 0;
}
