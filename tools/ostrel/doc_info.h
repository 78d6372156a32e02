// The document information dictionary as text, for `ostrel info`: every
// entry whose value is a string, decoded as PDF text (PDFDocEncoding, or
// UTF-16 and UTF-8 by their byte-order marks) into UTF-8. Dates stay as
// the file writes them.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "tools/ostrel/pdf_session.h"

namespace ostrel_tool {

// {"Title": "...", "CreationDate": "D:2020..."}; null when the trailer has
// no /Info dictionary. Keys are the entries' names as
// their bytes.
nlohmann::json DocInfoJson(PdfSession& pdf);

// "docinfo:    none", or "docinfo:" and one
// indented line per entry, the usual keys first (Title, Author, Subject,
// Keywords, Creator, Producer, CreationDate, ModDate), then the others by
// name.
void PrintDocInfo(const nlohmann::json& docinfo, std::ostream& out);

}  // namespace ostrel_tool
