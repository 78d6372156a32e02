// `ostrel content`: every operator of one page's content, as the content
// parser dispatches it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

struct ContentOptions {
  std::string file;
  std::string password;
  uint32_t page = 0;  // 1-based
  bool json = false;
  bool noRepair = false;
};

// Prints one line (or JSON entry) per operator with its operands; after
// "q", "Q" and "cm" the nesting level and the current matrix. The streams
// of /Contents are parsed as one content, each followed by a newline, and
// offsets count in that joined content. A content error prints the
// operator, its offset and the code, and gives status 1.
int RunContent(const ContentOptions& o, Streams s);

}  // namespace ostrel_tool
