// What every command shares when it prints: the one error line, result
// codes as text and JSON, library results checked before they are shown,
// and JSON text that never fails on bytes that are not UTF-8.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "platform/runtime/result_codes.h"

namespace ostrel_tool {

// Version of the JSON the commands print, as the key "format" of every
// top-level object. Raised when a key changes meaning or goes away.
constexpr int kJsonFormat = 1;

// "0x820F27AD": the code as the messages show it.
std::string CodeText(DResult code);
// "Document is encrypted" (the library's message, or the tool's own text
// for codes the library registers none for).
std::string CodeMessage(DResult code);
// "0x820F27AD Document is encrypted".
std::string DescribeCode(DResult code);

// The one error line: "ostrel: WHAT: 0x... message (detail)". WHAT names
// the file (or argument) the failure is about; detail is left out when
// empty.
void ReportError(std::ostream& err, const std::string& what, DResult code,
                 const std::string& detail = "");
// "ostrel: WHAT: text", for failures that have no result code.
void ReportProblem(std::ostream& err, const std::string& what, const std::string& text);

// {"code": "0x...", "message": "..."}: a result code inside JSON.
nlohmann::json CodeJson(DResult code);

// A library result that is printed as a count: true when r is one (not
// negative); otherwise the failure is reported for `what` ("pages") of
// file and false comes back, so no failure code is ever shown as a count.
bool CheckedCount(std::ostream& err, const std::string& file, const char* what, int64_t r);

// JSON text of j, indented by `indent` spaces per level (0: one line).
// Strings are byte strings: valid UTF-8 is kept as it is; each byte that
// is not part of a valid UTF-8 sequence (bytes 80 to FF) is written as the
// lone low surrogate \udcXX, so a decoder that keeps lone surrogates gets
// every byte back, and the output is never refused.
std::string JsonText(const nlohmann::json& j, int indent = 2);
// One string as a JSON string literal, quotes included, escaped as above.
std::string JsonString(const std::string& bytes);

}  // namespace ostrel_tool
