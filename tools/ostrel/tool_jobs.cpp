#include "tools/ostrel/tool_jobs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "streams/dpdf_stream.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/progress_bar.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

void ReportError(Streams s, const std::string& file, DResult code) {
  s.err << "ostrel: " << file << ": " << DescribeCode(code) << "\n";
}

const char* MethodName(pdfEncryptMethod m) {
  switch (m) {
    case emNone: return "none";
    case emRC4: return "rc4";
    case emAESV2: return "aes";
    default: return "unknown";
  }
}

// The text of DescribeCode without the number.
std::string MessageOf(DResult code) { return DescribeCode(code).substr(11); }

std::string Text(const DPDFString& s) { return std::string((const char*)s.data, s.length); }

}  // namespace

int RunInfo(const InfoOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportError(s, o.file, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  const Encrypt* e = pdf.parser.encrypt;
  json j = {{"file", o.file},
            {"version", pdf.Version()},
            {"pages", pdf.doc.GetPagesCount()},
            {"objects", pdf.DeclaredObjects()},
            {"root", pdf.parser.trailer.rootRef.number},
            {"info", pdf.parser.trailer.infoRef.number ? json(pdf.parser.trailer.infoRef.number)
                                                       : json(nullptr)},
            {"encryption", nullptr}};
  if (e) {
    j["encryption"] = {{"filter", e->Filter.length ? Text(e->Filter) : "Standard"},
                       {"V", e->V},
                       {"R", e->R},
                       {"length", e->Length},
                       {"strings", MethodName(e->strMethod)},
                       {"streams", MethodName(e->stmMethod)}};
  }
  if (o.json) {
    s.out << j.dump(2) << "\n";
    return 0;
  }
  s.out << "file:       " << o.file << "\n"
        << "version:    " << j["version"].get<std::string>() << "\n"
        << "pages:      " << j["pages"] << "\n"
        << "objects:    " << j["objects"] << "\n"
        << "root:       " << j["root"] << "\n"
        << "info:       " << (j["info"].is_null() ? std::string("none") : j["info"].dump()) << "\n";
  if (!e) {
    s.out << "encryption: none\n";
  } else {
    const json& x = j["encryption"];
    s.out << "encryption: " << x["filter"].get<std::string>() << " V " << e->V << " R " << e->R
          << ", " << e->Length << "-bit key, strings " << MethodName(e->strMethod)
          << ", streams " << MethodName(e->stmMethod) << "\n";
  }
  return 0;
}

namespace {

struct CheckResult {
  std::string file;
  DResult code = 0;  // the file could not be opened
  uint32_t objects = 0;
  uint32_t streams = 0;
  std::vector<std::pair<uint32_t, DResult>> failures;  // object number, code
  std::string repairNote;  // empty: read without repairs
};

constexpr size_t kFailuresListed = 5;

CheckResult CheckOne(const std::string& file, const std::string& password, bool repair,
                     bool showProgress) {
  CheckResult res;
  res.file = file;
  PdfSession pdf;
  ProgressBar bar("checking " + file);
  if (showProgress) bar.Attach(*pdf.doc.progress);
  res.code = pdf.Open(file, password, repair);
  if (res.code < 0) return res;
  uint32_t count = pdf.doc.objects.GetCount();
  DCallback* cb = pdf.doc.progress;
  cb->Start(count, 1);
  for (uint32_t n = 1; n < count; ++n) {
    cb->Tick(1);
    if (!pdf.doc.objects[n]) continue;
    ++res.objects;
    DPDFObject* obj = nullptr;
    if (DResult r = pdf.doc.GetObjectByIndex(obj, n, 1); r < 0 || !obj) {
      res.failures.push_back({n, r < 0 ? r : ostrel_code::kMissingItem});
      continue;
    }
    if (!obj->stream) continue;
    ++res.streams;
    if (DResult r = obj->stream->Decode(); r < 0) res.failures.push_back({n, r});
    // Decoded data is not needed any more: keep memory flat on big files.
    obj->stream->RevertToOriginal();
  }
  cb->Finish();
  res.repairNote = pdf.RepairNote();
  return res;
}

int StatusOf(const CheckResult& r) {
  if (r.code < 0) return ExitStatusFor(r.code);
  // What a repaired file could not give back is listed, not a failure.
  if (!r.repairNote.empty()) return kExitRepaired;
  return r.failures.empty() ? 0 : 1;
}

void PrintCheckLine(const CheckResult& r, Streams s) {
  if (r.code < 0) {
    s.out << r.file << ": " << DescribeCode(r.code) << "\n";
    return;
  }
  const char* verdict = !r.repairNote.empty() ? "repaired" : r.failures.empty() ? "ok" : "failed";
  s.out << r.file << ": " << verdict << ", " << r.objects
        << " objects, " << r.streams << " streams";
  std::map<DResult, std::vector<uint32_t>> byCode;
  for (auto& [n, c] : r.failures) byCode[c].push_back(n);
  for (auto& [c, objs] : byCode) {
    s.out << "; " << DescribeCode(c) << ": " << objs.size() << " (objects";
    for (size_t i = 0; i < objs.size() && i < kFailuresListed; ++i) s.out << " " << objs[i];
    if (objs.size() > kFailuresListed) s.out << " ...";
    s.out << ")";
  }
  s.out << "\n";
}

json CheckJson(const CheckResult& r) {
  json j = {{"file", r.file}, {"objects", r.objects}, {"streams", r.streams}};
  DResult first = r.code < 0 ? r.code : r.failures.empty() ? 0 : r.failures.front().second;
  j["status"] = r.code < 0 ? "error" : !r.repairNote.empty() ? "repaired" : !r.failures.empty() ? "error" : "ok";
  if (!r.repairNote.empty()) j["repair"] = r.repairNote;
  j["code"] = first;
  j["message"] = first ? MessageOf(first) : "";
  json failures = json::array();
  for (auto& [n, c] : r.failures) {
    failures.push_back({{"object", n}, {"code", c}, {"message", MessageOf(c)}});
  }
  j["failures"] = failures;
  return j;
}

}  // namespace

int RunCheck(const CheckOptions& o, Streams s) {
  std::vector<CheckResult> results(o.files.size());
  unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, (unsigned)o.files.size()));
  bool progress = jobs == 1 && !o.json;
  if (jobs == 1) {
    for (size_t i = 0; i < o.files.size(); ++i) results[i] = CheckOne(o.files[i], o.password, !o.noRepair, progress);
  } else {
    // One document per thread: the library keeps no shared mutable state.
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < jobs; ++t)
      pool.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < o.files.size();)
          results[i] = CheckOne(o.files[i], o.password, !o.noRepair, false);
      });
    for (auto& t : pool) t.join();
  }
  // A failed file (1) outweighs one that only lacked its password (3),
  // which outweighs one read with repairs (4).
  bool anyFailed = false, anyPassword = false, anyRepaired = false;
  json all = json::array();
  for (const CheckResult& r : results) {
    int st = StatusOf(r);
    anyFailed |= st == 1;
    anyPassword |= st == 3;
    anyRepaired |= st == kExitRepaired;
    if (o.json) {
      all.push_back(CheckJson(r));
    } else {
      PrintCheckLine(r, s);
    }
    if (r.code < 0) ReportError(s, r.file, r.code);
    if (!r.repairNote.empty()) s.err << "ostrel: " << r.file << ": " << r.repairNote << "\n";
  }
  if (o.json) s.out << all.dump(2) << "\n";
  return anyFailed ? 1 : anyPassword ? 3 : anyRepaired ? kExitRepaired : 0;
}

}  // namespace ostrel_tool
