// Where functions get what lies outside their dictionary: the decoded data
// of a function's stream, and subfunctions from the document's cache.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"

class DPDFDocument;
class DPDFStream;
class DPDFVariant;
class DPDF_Function_Base;

namespace function_sources {

// A window of decoded bytes: length bytes of io from offset.
struct FunctionData {
  DSIO* io = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
  DSIO* owned = nullptr;  // what ReleaseFunctionData destroys
};

// The decoded data of s (not null): the stream is decoded in place and
// keeps the block, so `owned` stays null.
DResult LoadFunctionData(DPDFDocument* doc, DPDFStream* s, FunctionData& out);
void ReleaseFunctionData(FunctionData& data);

// A DPDF_FunctionSource over the document's cache; context is the
// document (null: kBadArgument).
DPDF_Function_Base* FetchFromDocument(void* context, DPDFVariant* entry, DResult& result);

}  // namespace function_sources
