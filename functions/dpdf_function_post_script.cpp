/*
 * Runs a calculator program on the clamped inputs and clamps what it leaves on the stack to Range.
 * Both ways of initialising check the dictionary first and then compile the text; they differ in
 * where the text comes from.
 */
#include "functions/dpdf_function_base.h"
#include "functions/function_entries_internal.h"
#include "functions/function_sources_internal.h"

using namespace function_entries;

DPDF_Function_PostScript::DPDF_Function_PostScript() = default;
DPDF_Function_PostScript::~DPDF_Function_PostScript() = default;

DResult DPDF_Function_PostScript::Init(DPDFDictionary* d, DPDFStream* s) {
  if (!s) return ostrel_code::kRequiredPropertyNotSet;
  if (DResult r = ReadParameters(d); r < 0) return r;
  function_sources::FunctionData data;
  DResult r = function_sources::LoadFunctionData(document, s, data);
  if (r >= 0) r = Compile(data.io, data.offset, data.length);
  // Runs after a failed load or compile too, and only once Compile has finished reading through
  // data.io.
  function_sources::ReleaseFunctionData(data);
  return r;
}

DResult DPDF_Function_PostScript::InitFromData(DPDFDictionary* d, DSIO* io, int64_t offset,
                                               int64_t length) {
  if (!io) return ostrel_code::kRequiredPropertyNotSet;
  if (DResult r = ReadParameters(d); r < 0) return r;
  return Compile(io, offset, length);
}

DResult DPDF_Function_PostScript::ReadParameters(DPDFDictionary* d) {
  // Cleared first, so a failed Init does not leave the old program beside new Domain values.
  program.Clear();
  if (DResult r = InitBase(d, 4); r < 0) return r;
  // The base reader treats Range as optional, but here it gives the output count and Evaluate
  // clamps with it unchecked.
  if (!range) return ostrel_code::kRequiredPropertyNotSet;
  if (inCount > kPSStackEntries || outCount > kPSStackEntries)
    return ostrel_code::kInvalidPropertyValue;
  return 0;
}

DResult DPDF_Function_PostScript::Compile(DSIO* io, int64_t offset, int64_t length) {
  Type4funcParser lexer;
  lexer.SetIO(io, offset, length);
  return program.Compile(lexer);
}

void DPDF_Function_PostScript::Evaluate(const double* in, double* out) const {
  DPDF_PSValue stack[kPSStackEntries];
  const uint32_t m = inCount;
  for (uint32_t i = 0; i < m; ++i) {
    // Inputs go in as reals even when whole, the first one at the bottom.
    stack[i].kind = psvReal;
    stack[i].real = Clamp(in[i], domain[2 * i], domain[2 * i + 1]);
  }
  uint32_t depth = program.Execute(stack, m);
  for (uint32_t j = 0; j < outCount; ++j) {
    double v = 0;
    // Outputs are read from the bottom of the stack, so surplus entries on top are ignored. With
    // three outputs and a depth of 2, the third starts as 0 and is still clamped: a Range of [1 5]
    // makes it 1.
    if (j < depth) {
      const DPDF_PSValue& e = stack[j];
      v = e.kind == psvInteger ? e.integer : e.kind == psvBoolean ? e.boolean : e.real;
    }
    out[j] = Clamp(v, range[2 * j], range[2 * j + 1]);
  }
}
