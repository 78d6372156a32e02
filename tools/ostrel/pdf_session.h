// An opened PDF for the tool: the mapped source, the document and its
// reader, declared so that they are torn down in the order the library
// needs (reader first, then document, then source).
#pragma once

#include <ostream>
#include <string>

#include "ostrel.h"
#include "reader/doc_parser.h"
#include "reader/xref_repair.h"

namespace ostrel_tool {

class PdfSession {
 public:
  // Opens path and reads its cross-reference data and catalog. An encrypted
  // file is tried with `password` (user or owner password; empty tries the
  // empty password only). Results: 0; kDocumentEncrypted when a password is
  // needed and none was given; kWrongPassword when it was refused; another
  // failure code from the file or the reader. `repair`: damaged
  // cross-reference data is rebuilt rather than rejected.
  DResult Open(const std::string& path, const std::string& password, bool repair = true);
  // "repaired: cross-reference data rebuilt by scanning, 3 objects
  // unreadable", or "" for a file read without repairs. Loads every object
  // not loaded yet (to count the unreadable ones) when there was a repair.
  std::string RepairNote();

  // "1.7": the catalog's /Version when it names one, else the header's.
  std::string Version();
  // Number of objects the cross-reference data declares (table slots in use).
  uint32_t DeclaredObjects() const;
  bool IsEncrypted() const { return parser.encrypt != nullptr; }

  DFileStream io;
  DPDFDocument doc;
  XRefRepair repair;  // before the reader: its loads use it
  DocParser parser;
};

// Writes the session's repair note as a warning ("ostrel: FILE: repaired:
// ...") when it goes out of scope, so that repairs made while a command
// ran count too. Declared after the session.
class RepairWarning {
 public:
  RepairWarning(PdfSession& pdf, const std::string& file, std::ostream& err)
      : pdf_(pdf), file_(file), err_(err) {}
  RepairWarning(const RepairWarning&) = delete;
  RepairWarning& operator=(const RepairWarning&) = delete;
  ~RepairWarning();

 private:
  PdfSession& pdf_;
  std::string file_;
  std::ostream& err_;
};

// Exit status of `check` for a file read with repairs.
constexpr int kExitRepaired = 4;

// Exit status for a failure code: 3 for a missing or refused password,
// else 1.
int ExitStatusFor(DResult code);
// "0x820F27AD Document is encrypted" (message from the facility registry).
std::string DescribeCode(DResult code);

}  // namespace ostrel_tool
