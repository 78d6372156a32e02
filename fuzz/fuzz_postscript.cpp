// A calculator program: compiled as a type 4 function of two inputs and
// three outputs, then run at a few points.
#include <cmath>

#include "functions/test_function_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  function_test::FunctionTree tree(std::string((const char*)data, size));
  DResult r = 0;
  DPDF_Function_Base* f = tree.Build(
      "<< /FunctionType 4 /Domain [-10 10 0 1] /Range [-1000000000 1000000000 0 1 0 1] >>", r);
  if (!f) return 0;
  const double points[][2] = {{0, 0}, {0.5, 1}, {-3, 0.25}, {7, (double)NAN}, {1e9, -1}};
  for (const auto& p : points) {
    double out[3];
    f->Evaluate(p, out);
  }
  return 0;
}
