// An opened PDF for the tool: the mapped source, the document and its
// reader, declared so that they are torn down in the order the library
// needs (reader first, then document, then source). The session owns the
// progress bar of its document, so the bar is unhooked before any of them
// goes.
#pragma once

#include <ostream>
#include <string>

#include "ostrel.h"
#include "reader/doc_parser.h"
#include "reader/xref_repair.h"
#include "tools/ostrel/progress_bar.h"
#include "tools/ostrel/tool_output.h"

namespace ostrel_tool {

// Exit statuses of every command.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,       // a file failed
  kExitUsage = 2,        // bad arguments, or an output the tool refuses
  kExitPassword = 3,     // a password is needed or was refused
  kExitRepaired = 4,     // check: the file was read with repairs
  kExitUnsupported = 5,  // the file's security handler or crypt filter is not supported
};

class PdfSession {
 public:
  PdfSession() = default;
  PdfSession(const PdfSession&) = delete;
  PdfSession& operator=(const PdfSession&) = delete;
  ~PdfSession() { bar.Detach(); }

  // Opens path and reads its cross-reference data and catalog. An encrypted
  // file is tried with `password` (user or owner password; empty tries the
  // empty password only). Results: 0; kDocumentEncrypted when a password is
  // needed and none was given; kWrongPassword when it was refused;
  // kUnknownCryptFilter when the security handler or a crypt filter is not
  // supported; another failure code from the file or the reader. On a
  // failure `why` may hold the reason in words (the system's, or "not a
  // PDF file"). `repair`: damaged cross-reference data is rebuilt rather
  // than rejected.
  DResult Open(const std::string& path, const std::string& password, bool repair = true);
  // "repaired: cross-reference data rebuilt by scanning, 3 objects
  // unreadable", or "" for a file read without repairs. Loads every object
  // not loaded yet (to count the unreadable ones) when there was a repair.
  std::string RepairNote();

  // "1.7": the catalog's /Version when it names one, else the header's.
  std::string Version();
  // Number of objects the cross-reference data declares in use.
  uint32_t DeclaredObjects() const;
  // True for a table slot the cross-reference data declares in use.
  bool InUse(uint32_t n) const;
  bool IsEncrypted() const { return parser.encrypt != nullptr; }
  // Shows a progress bar for this document's long work (on a terminal).
  void ShowProgress(const std::string& label) { bar.Attach(*doc.progress, label); }

  std::string why;
  DFileStream io;
  DPDFDocument doc;
  XRefRepair repair;  // before the reader: its loads use it
  DocParser parser;

 private:
  DResult CheckMethods();
  ProgressBar bar;  // after parser: destroyed first, and unhooked before that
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

// Exit status for a failure code of Open or of the library.
int ExitStatusFor(DResult code);

// Reports a failed Open of file (the one error line, with the reason).
void ReportOpenError(std::ostream& err, const std::string& file, const PdfSession& pdf,
                     DResult code);

}  // namespace ostrel_tool
