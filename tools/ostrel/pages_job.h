// `ostrel pages`: one record per page: its object, the MediaBox and CropBox
// as the page helper gives them (inherited, corners ordered, the CropBox
// falling back to the MediaBox), the rotation, the content stream objects
// and the names of the fonts and XObjects in its resources.
#pragma once

#include <string>

#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

struct PagesOptions {
  std::string file;
  std::string password;
  bool json = false;
  bool noRepair = false;
};

// A box that is missing or malformed is null in the JSON and "none" in the
// text; the reason goes to stderr as a warning, and the status stays 0. A
// page tree that cannot be walked gives status 1.
int RunPages(const PagesOptions& o, Streams s);

}  // namespace ostrel_tool
