#include "functions/function_sources_internal.h"

#include "objects/dpdf_document.h"

namespace function_sources {

DResult LoadFunctionData(DPDFDocument* /*doc*/, DPDFStream* /*s*/, FunctionData& out) {
  out = FunctionData{};
  // Stream data cannot be decoded yet; this becomes the stream's decode
  // into a storage block, handed out as out.io and out.owned.
  return ostrel_code::kNotSupported;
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
