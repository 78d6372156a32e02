#include "helpers/dobj_helper.h"

namespace {

// The platform's debugger channel: one per process, as a debugger is.
DebugOutputSink gSink = nullptr;
void* gSinkContext = nullptr;

}  // namespace

DObjHelper::~DObjHelper() = default;

DResult DObjHelper::Parse() { return 0; }

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink, void* context) {
  DebugOutputSink before = gSink;
  gSink = sink;
  gSinkContext = context;
  return before;
}

void DebugOutput(const char* text, size_t length) {
  if (gSink && text && length) gSink(text, length, gSinkContext);
}
