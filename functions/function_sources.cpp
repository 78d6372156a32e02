#include "functions/function_sources_internal.h"

#include "objects/dpdf_document.h"
#include "streams/dpdf_stream.h"

namespace function_sources {

DResult LoadFunctionData(DPDFDocument* /*doc*/, DPDFStream* s, FunctionData& out) {
  out = FunctionData{};
  if (!s) return ostrel_code::kBadArgument;
  // The stream keeps its decoded block; the function reads it while Init
  // runs, so nothing is owned here.
  if (DResult r = s->Decode(); r < 0) return r;
  DPDFDocument::pdfStorage* block = nullptr;
  s->GetCurIO(out.io, out.offset, out.length, block);
  if (!out.io && out.length > 0) return ostrel_code::kMissingItem;
  return 0;
}

void ReleaseFunctionData(FunctionData& data) {
  delete data.owned;
  data = FunctionData{};
}

DPDF_Function_Base* FetchFromDocument(void* context, DPDFVariant* entry, DResult& result) {
  auto* doc = static_cast<DPDFDocument*>(context);
  if (!doc) {
    result = ostrel_code::kBadArgument;
    return nullptr;
  }
  if (entry->type == vtReference) return doc->GetFunction(entry->objectValue, result);
  return doc->GetFunction(entry->dictValue, nullptr, result);
}

}  // namespace function_sources
