#include "tools/ostrel/pdf_session.h"

#include <cstdio>
#include <cstring>

namespace ostrel_tool {

DResult PdfSession::Open(const std::string& path, const std::string& password, bool repairOn) {
  if (DResult r = io.OpenRead(path.c_str()); r < 0) return r;
  parser.repair = repairOn ? &repair : nullptr;
  DResult r = parser.ParseDocument(&io, &doc, 0);
  if (r != ostrel_code::kDocumentEncrypted) return r;
  if (password.empty()) return r;
  r = parser.CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size());
  if (r < 0) return r == ostrel_code::kWrongPassword ? r : ostrel_code::kWrongPassword;
  return parser.ParseDoc();
}

std::string PdfSession::Version() {
  uint32_t minor = 0;
  char major = '1';
  // The catalog's /Version carries its own major digit; the header's is
  // found in the first bytes the same way the reader finds the minor one.
  if (doc.root && doc.root->GetDict()) {
    DPDFVariant* v = doc.root->GetDict()->Get("Version");
    if (v && v->type == vtName && v->stringValue && v->stringValue->length == 3)
      major = (char)v->stringValue->data[0];
  }
  if (major == '1') {
    int64_t st = 0;
    uint32_t n = io.dataEnd < 1024 ? (uint32_t)io.dataEnd : 1024;
    if (const uint8_t* p = io.GetReadBuffer(dsioFromStart, 0, n, &st)) {
      for (uint32_t i = 0; i + 8 <= n; ++i)
        if (std::memcmp(p + i, "%PDF-", 5) == 0 && p[i + 5] >= '0' && p[i + 5] <= '9' &&
            p[i + 6] == '.') {
          major = (char)p[i + 5];
          break;
        }
    }
  }
  parser.RetriveSpecVersion(minor);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c.%u", major, minor);
  return buf;
}

std::string PdfSession::RepairNote() {
  if (!repair.Repaired()) return "";
  std::string note;
  auto add = [&](const std::string& part) { note += (note.empty() ? "" : ", ") + part; };
  if (repair.Count(XRefRepair::rkRebuiltByScan)) add("cross-reference data rebuilt by scanning");
  if (repair.Count(XRefRepair::rkSectionFound)) add("cross-reference section found near its startxref value");
  if (uint32_t n = repair.Count(XRefRepair::rkOffsetCorrected)) {
    add(std::to_string(n) + (n == 1 ? " object offset" : " object offsets") + " corrected");
  }
  if (repair.Count(XRefRepair::rkCatalogFound)) add("catalog found by its /Type");
  uint32_t bad = repair.CountUnreadable(parser);
  add(std::to_string(bad) + (bad == 1 ? " object" : " objects") + " unreadable");
  return "repaired: " + note;
}

RepairWarning::~RepairWarning() {
  std::string note = pdf_.RepairNote();
  if (!note.empty()) err_ << "ostrel: " << file_ << ": " << note << "\n";
}

uint32_t PdfSession::DeclaredObjects() const {
  // Slot 0 heads the free list and is never an object.
  uint32_t n = 0;
  for (uint32_t i = 1; i < doc.objects.GetCount(); ++i)
    if (doc.objects[i]) ++n;
  return n;
}

int ExitStatusFor(DResult code) {
  return code == ostrel_code::kDocumentEncrypted || code == ostrel_code::kWrongPassword ? 3 : 1;
}

namespace {

// The library's codes that have no row in its registered message table.
const char* UnlistedMessage(DResult code) {
  switch (code) {
    case ostrel_code::kBadArgument: return "Argument or state not usable";
    case ostrel_code::kNoRoot: return "Trailer names no /Root";
    case ostrel_code::kMissingItem: return "Required item missing or inconsistent";
    case ostrel_code::kCancelled: return "Cancelled";
    case ostrel_code::kOutOfMemory: return "Out of memory";
    case ostrel_code::kNotSupported: return "Not supported";
    case ostrel_code::kAlreadyWritten: return "Object already written";
    default: return "Unknown error";
  }
}

}  // namespace

std::string DescribeCode(DResult code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", (uint32_t)code);
  const char* msg = GetFacilityErrorMessage(code);
  return std::string(buf) + " " + (msg ? msg : UnlistedMessage(code));
}

}  // namespace ostrel_tool
