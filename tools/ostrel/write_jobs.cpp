#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

int RunShow(const ShowOptions&, Streams s) {
  s.err << "ostrel: show is not available in this build yet\n";
  return 2;
}

int RunRewrite(const RewriteOptions&, Streams s) {
  s.err << "ostrel: rewrite is not available in this build yet\n";
  return 2;
}

}  // namespace ostrel_tool
