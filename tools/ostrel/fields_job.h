// `ostrel fields`: every field of the interactive form that has a fully
// qualified name, in field-tree order: terminal fields and their named
// ancestors. Nameless widget kids are not fields: their pages and actions
// go to their field.
#pragma once

#include <string>

#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

struct FieldsOptions {
  std::string file;
  std::string password;
  bool json = false;
  bool noRepair = false;
};

// Per field: the object, the type (FT) and value (V) and flags (Ff) as
// inherited from its ancestors, the pages its widgets are on (from the
// pages' Annots, else the widget's P) and its actions (A and AA of the
// field and of its widgets). Values: a string as UTF-8 text, a name with
// its solidus, an array of those. A file without a form lists no fields;
// a form the helper refuses (no Fields) gives status 1.
int RunFields(const FieldsOptions& o, Streams s);

}  // namespace ostrel_tool
