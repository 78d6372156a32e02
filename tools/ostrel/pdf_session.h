// An opened PDF for the tool: the mapped source, the document and its
// reader, declared so that they are torn down in the order the library
// needs (reader first, then document, then source).
#pragma once

#include <string>

#include "ostrel.h"
#include "reader/doc_parser.h"

namespace ostrel_tool {

class PdfSession {
 public:
  // Opens path and reads its cross-reference data and catalog. An encrypted
  // file is tried with `password` (user or owner password; empty tries the
  // empty password only). Results: 0; kDocumentEncrypted when a password is
  // needed and none was given; kWrongPassword when it was refused; another
  // failure code from the file or the reader.
  DResult Open(const std::string& path, const std::string& password);

  // "1.7": the catalog's /Version when it names one, else the header's.
  std::string Version();
  // Number of objects the cross-reference data declares (table slots in use).
  uint32_t DeclaredObjects() const;
  bool IsEncrypted() const { return parser.encrypt != nullptr; }

  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
};

// Exit status for a failure code: 3 for a missing or refused password,
// else 1.
int ExitStatusFor(DResult code);
// "0x820F27AD Document is encrypted" (message from the facility registry).
std::string DescribeCode(DResult code);

}  // namespace ostrel_tool
