// `ostrel content`: every operator of one page's content, as the content
// parser dispatches it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/result_codes.h"
#include "tools/ostrel/tool_jobs.h"

class DPDFObject;

namespace ostrel_tool {

struct ContentOptions {
  std::string file;
  std::string password;
  uint32_t page = 0;  // 1-based
  bool json = false;
  DecodeLimits limits;
  bool noRepair = false;
};

// Prints one line (or JSON entry) per operator with its operands; after
// "q", "Q" and "cm" the nesting level and the current matrix. The streams
// of /Contents are parsed as one content, each followed by a newline, and
// offsets count in that joined content. Operators are printed as they are
// parsed (memory does not grow with their number). A content error prints
// the operator, its offset and the code, and gives status 1.
int RunContent(const ContentOptions& o, Streams s);

// Counts the inline images (BI ... ID ... EI) of a page's content.
DResult CountInlineImages(DPDFObject* page, const DecodeLimits& limits, uint32_t& count);

}  // namespace ostrel_tool
