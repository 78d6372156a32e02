// `ostrel fonts`: one record per font that each page uses, through its
// resources, the form XObjects, patterns and soft masks they draw and the
// normal appearance of its annotations, with what the library's font
// validator makes of it. A font used by several pages is listed once per
// page; within a page, once.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

struct FontsOptions {
  std::string file;
  std::string password;
  bool json = false;
  bool noRepair = false;
};

struct FontRecord {
  uint32_t page = 0;      // 1-based
  std::string resource;   // the resource name, as its bytes
  uint32_t object = 0;    // 0: a direct dictionary
  std::string name;       // BaseFont without the subset tag, as its bytes
  std::string subset;     // "ABCDEF" or ""
  std::string kind;       // Type1 TrueType Type3 CIDFontType0 CIDFontType2 unknown
  bool embedded = false;  // a font file, or a Type 3 font
  bool toUnicode = false;
  DResult code = 0;  // the validator's result
};

// Appends the fonts of every page, in page order and, within a page, in
// the order their resources are met; pageFailures gets the pages that are
// not dictionaries. Returns 0, or the page tree's failure (the pages met
// before it are listed).
DResult CollectFonts(PdfSession& pdf, std::vector<FontRecord>& fonts,
                     std::vector<uint32_t>& pageFailures);

// {"format": 1, "fonts": [...]} as `fonts --json` prints it.
nlohmann::json FontsJson(const std::vector<FontRecord>& fonts);

// Prints a table (or the JSON). Exit status: 0, also when fonts fail
// validation (their code is listed); 1 when the file, its page tree or a
// page cannot be read; 3 for a missing or refused password.
int RunFonts(const FontsOptions& o, Streams s);

}  // namespace ostrel_tool
