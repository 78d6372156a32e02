/*
 * Opens a PDF for the tool's commands and answers questions about it afterwards. Open parses the
 * file, and for an encrypted one goes on to the password check, the check of the crypt methods and
 * a second parsing step, stopping at the first failure with a code and, for some, words in why.
 * The version, object counts and repair note are then read from the document, parser and repair
 * state that Open filled, so they need a successful Open first.
 */
#include "tools/ostrel/pdf_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "objects/dpdf_object.h"
#include "reader/reader_limits.h"

namespace ostrel_tool {

namespace {

// Looks for the marker anywhere in the search window, not just at byte 0. An empty file or a
// failed read leaves p null and counts as having no header.
bool HasHeader(DSIO& io) {
  int64_t st = 0;
  const uint32_t window = ostrel_limit::kHeaderSearchBytes;  // as the reader searches
  uint32_t n = io.dataEnd < window ? (uint32_t)io.dataEnd : window;
  const uint8_t* p = n ? io.GetReadBuffer(dsioFromStart, 0, n, &st) : nullptr;
  // The bound i + 5 <= n keeps the comparison inside the buffer: with n = 8 the last start tried
  // is 3.
  for (uint32_t i = 0; p && i + 5 <= n; ++i)
    if (std::memcmp(p + i, "%PDF-", 5) == 0) return true;
  return false;
}

}  // namespace

DResult PdfSession::Open(const std::string& path, const std::string& password, bool repairOn) {
  why.clear();
  // A directory maps as nothing; say what it is rather than a read failure.
  struct stat sb;
  if (stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
    why = std::strerror(EISDIR);
    return ostrel_code::kRtIOError;
  }
  if (DResult r = io.OpenRead(path.c_str()); r < 0) {
    why = std::strerror((int)MKGetLastError());
    return r;
  }
  parser.decryptAES = 1;  // the tool decrypts AES files
  // The parser holds a pointer to the session's own repair record; null makes it reject damaged
  // data instead of rebuilding it.
  parser.repair = repairOn ? &repair : nullptr;
  DResult r = parser.ParseDocument(&io, &doc, 0);
  // The header is looked for only after parsing has failed, so a file that parses without one is
  // still accepted.
  if (r < 0 && r != ostrel_code::kDocumentEncrypted && !HasHeader(io)) {
    why = "not a PDF file: no %PDF- header";
    return r;
  }
  // From here on r is kDocumentEncrypted, which is what an empty password returns below.
  if (r != ostrel_code::kDocumentEncrypted) return r < 0 ? r : CheckMethods();
  // A handler the library cannot check passwords with is not a password
  // question: no password would open the file.
  if (DResult can = parser.encrypt ? parser.encrypt->CanCheckPassword() : 0;
      can == ostrel_code::kUnknownCryptFilter) {
    why = "security handler not supported";
    return can;
  }
  if (password.empty()) return r;
  r = parser.CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size());
  if (r == ostrel_code::kUnknownCryptFilter) {
    why = "crypt filter not supported";
    return r;
  }
  // Other failures of the check count as a refused password; running out of memory keeps its own
  // code, because it says nothing about the password.
  if (r < 0) return r == ostrel_code::kOutOfMemory ? r : ostrel_code::kWrongPassword;
  if (DResult m = CheckMethods(); m < 0) return m;
  return parser.ParseDoc();
}

// The methods are judged only once a password has been accepted; before that the result is 0. Open
// calls this on both of its paths to success.
DResult PdfSession::CheckMethods() {
  const Encrypt* e = parser.encrypt;
  if (e && e->passwordOK && (e->strMethod == emUnknown || e->stmMethod == emUnknown)) {
    why = "crypt filter not supported";
    return ostrel_code::kUnknownCryptFilter;
  }
  return 0;
}

std::string PdfSession::Version() {
  uint32_t minor = 0;
  char major = '1';
  // The catalog's /Version carries its own major digit; else the header's,
  // as the reader read it.
  if (doc.root && doc.root->GetDict()) {
    DPDFVariant* v = doc.root->GetDict()->Get("Version");
    // Only a three-character name such as 2.0 is used, and its first character becomes the major
    // digit.
    if (v && v->type == vtName && v->stringValue && v->stringValue->length == 3)
      major = (char)v->stringValue->data[0];
  }
  // The high four bits of headerVersion are the major digit: 0x20 gives '2', 0x17 gives '1'.
  if (major == '1' && doc.headerVersion >= 0x10) major = (char)('0' + (doc.headerVersion >> 4));
  parser.RetriveSpecVersion(minor);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c.%u", major, minor);
  return buf;
}

// The range test comes before the lookup, so a number past the table is simply not in use.
bool PdfSession::InUse(uint32_t n) const {
  // Slot 0 heads the free list and is never an object.
  return n > 0 && n < doc.objects.GetCount() && !IsNoObject(doc.objects[n]);
}

std::string PdfSession::RepairNote() {
  if (!repair.Repaired()) return "";
  std::string note;
  auto add = [&](const std::string& part) { note += (note.empty() ? "" : ", ") + part; };
  if (repair.Count(XRefRepair::rkRebuiltByScan)) add("cross-reference data rebuilt by scanning");
  if (repair.Count(XRefRepair::rkSectionFound))
    add("cross-reference section found near its startxref value");
  if (uint32_t n = repair.Count(XRefRepair::rkOffsetCorrected)) {
    add(std::to_string(n) + (n == 1 ? " object offset" : " object offsets") + " corrected");
  }
  if (repair.Count(XRefRepair::rkCatalogFound)) add("catalog found by its /Type");
  uint32_t bad = repair.CountUnreadable(parser);
  // Added even when the count is 0, so a repaired file has at least this part after "repaired: ".
  add(std::to_string(bad) + (bad == 1 ? " object" : " objects") + " unreadable");
  return "repaired: " + note;
}

// Asks for the note only now, which may load objects, so the session must still be alive.
RepairWarning::~RepairWarning() {
  std::string note = pdf_.RepairNote();
  if (!note.empty()) ReportProblem(err_, file_, note);
}

uint32_t PdfSession::DeclaredObjects() const {
  uint32_t n = 0;
  for (uint32_t i = 1; i < doc.objects.GetCount(); ++i) n += InUse(i);
  return n;
}

// Meant for failures only: a code not named here, 0 included, gives kExitFailed.
int ExitStatusFor(DResult code) {
  if (code == ostrel_code::kDocumentEncrypted || code == ostrel_code::kWrongPassword)
    return kExitPassword;
  if (code == ostrel_code::kUnknownCryptFilter) return kExitUnsupported;
  return kExitFailed;
}

// Words already in why win; the password texts only fill an empty one.
void ReportOpenError(std::ostream& err, const std::string& file, const PdfSession& pdf,
                     DResult code) {
  std::string why = pdf.why;
  if (why.empty() && code == ostrel_code::kDocumentEncrypted) why = "a password is needed";
  if (why.empty() && code == ostrel_code::kWrongPassword) why = "the password was refused";
  ReportError(err, file, code, why);
}

}  // namespace ostrel_tool
