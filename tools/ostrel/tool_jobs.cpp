#include "tools/ostrel/tool_jobs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_thread_pool.h"
#include "reader/object_prefetch.h"
#include "reader/reader_limits.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/discard_sink.h"
#include "tools/ostrel/doc_info.h"
#include "tools/ostrel/encrypt_options.h"
#include "tools/ostrel/pdf_session.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

const char* MethodName(pdfEncryptMethod m) {
  switch (m) {
    case emNone:
      return "none";
    case emRC4:
      return "rc4";
    case emAESV2:
      return "aesv2";
    case emAESV3:
      return "aesv3";
    default:
      return "unknown";
  }
}

std::string Text(const DPDFString& s) { return std::string((const char*)s.data, s.length); }

}  // namespace

bool ParseNumberArgument(const std::string& text, const char* what, uint64_t max, uint64_t& value,
                         std::string& why) {
  bool digits = !text.empty() && text.size() <= 20 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  uint64_t v = 0;
  if (digits) {
    for (char c : text) {
      if (v > (max - (uint64_t)(c - '0')) / 10) {
        digits = false;
        break;
      }
      v = v * 10 + (uint64_t)(c - '0');
    }
  }
  if (!digits || v == 0) {
    why = std::string(what) + " must be a number from 1 to " + std::to_string(max);
    return false;
  }
  value = v;
  return true;
}

int RunInfo(const InfoOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  int status = kExitOk;
  const Encrypt* e = pdf.parser.encrypt;
  int32_t pages = pdf.doc.GetPagesCount();
  json j = {{"format", kJsonFormat},
            {"file", o.file},
            {"version", pdf.Version()},
            {"pages", pages >= 0 ? json(pages) : json(nullptr)},
            {"objects", pdf.DeclaredObjects()},
            {"root", pdf.parser.trailer.rootRef.number},
            {"info", pdf.parser.trailer.infoRef.number ? json(pdf.parser.trailer.infoRef.number)
                                                       : json(nullptr)},
            {"encryption", nullptr}};
  json errors = json::array();
  // With --json the failure is in the JSON, and only there.
  std::ostringstream quiet;
  if (!CheckedCount(o.json ? quiet : s.err, o.file, "pages", pages)) {
    json x = CodeJson(pages);
    x["what"] = "pages";
    errors.push_back(x);
    status = kExitFailed;
  }
  j["errors"] = errors;
  j["notes"] = json::array();
  if (e) {
    j["encryption"] = {{"filter", e->Filter.length ? Text(e->Filter) : "Standard"},
                       {"V", e->V},
                       {"R", e->R},
                       {"length", e->Length},
                       {"strings", MethodName(e->strMethod)},
                       {"streams", MethodName(e->stmMethod)},
                       {"method", MethodOf(*e)},
                       {"key_bits", KeyBitsOf(*e)},
                       {"permissions", AllowedBy(e->P)}};
  }
  j["docinfo"] = DocInfoJson(pdf);
  if (o.json) {
    s.out << JsonText(j) << "\n";
    return status;
  }
  s.out << "file:       " << o.file << "\n"
        << "version:    " << j["version"].get<std::string>() << "\n"
        << "pages:      " << (pages >= 0 ? std::to_string(pages) : std::string("unknown")) << "\n"
        << "objects:    " << j["objects"] << "\n"
        << "root:       " << j["root"] << "\n"
        << "info:       " << (j["info"].is_null() ? std::string("none") : j["info"].dump()) << "\n";
  if (!e) {
    s.out << "encryption: none\n";
  } else {
    const json& x = j["encryption"];
    s.out << "encryption: " << x["filter"].get<std::string>() << " V " << e->V << " R " << e->R
          << ", " << e->Length << "-bit key, strings " << MethodName(e->strMethod) << ", streams "
          << MethodName(e->stmMethod) << "\n";
    std::string allowed;
    for (const std::string& w : AllowedBy(e->P)) allowed += (allowed.empty() ? "" : ", ") + w;
    s.out << "method:     " << MethodOf(*e) << ", " << KeyBitsOf(*e) << "-bit key, revision "
          << e->R << "\n"
          << "allows:     " << (allowed.empty() ? "nothing" : allowed) << "\n";
  }
  PrintDocInfo(j["docinfo"], s.out);
  return status;
}

namespace {

struct ObjectProblem {
  uint32_t object;
  DResult code;
  std::string detail;  // which limit stopped a decode
};

struct CheckResult {
  std::string file;
  DResult code = 0;  // the file could not be opened
  std::string why;   // its reason
  uint32_t objects = 0;
  uint32_t streams = 0;
  std::vector<ObjectProblem> failures;  // reachable objects
  std::vector<ObjectProblem> warnings;  // objects nothing reaches
  std::string repairNote;               // empty: read without repairs
};

constexpr size_t kFailuresListed = 5;

bool IsNamed(DPDFDictionary* d, const char* key, const char* name) {
  DPDFVariant* v = d ? d->Get(key) : nullptr;
  return v && v->type == vtName && v->stringValue && v->stringValue->IsEqual(name, -1);
}

// Marks every in-use object reached from the trailer through references.
std::vector<uint8_t> Reachable(PdfSession& pdf) {
  const uint32_t count = pdf.doc.objects.GetCount();
  std::vector<uint8_t> seen(count, 0);
  std::vector<const DPDFVariant*> todo;
  auto visitDict = [&](const DPDFDictionary* d) {
    for (uint32_t i = 0; d && i < d->GetCount(); ++i) {
      DPDFVariant* v = nullptr;
      if (d->GetPair(i, nullptr, v) >= 0 && v) todo.push_back(v);
    }
  };
  visitDict(pdf.doc.trailer);
  // Values are walked with an explicit stack: nesting comes from the file.
  while (!todo.empty()) {
    const DPDFVariant* v = todo.back();
    todo.pop_back();
    if (v->type == vtArray && v->arrayValue) {
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i)
        if (DPDFVariant* x = v->arrayValue->Get(i)) todo.push_back(x);
    } else if (v->type == vtDictionary) {
      visitDict(v->dictValue);
    } else if (v->type == vtReference && v->objectValue) {
      uint32_t n = v->objectValue->number;
      if (!pdf.InUse(n) || seen[n]) continue;
      seen[n] = 1;
      DPDFObject* target = pdf.doc.objects[n];
      if (target->loadState == DPDFObject::lsLoaded) todo.push_back(&target->value);
    }
  }
  return seen;
}

// One stream of a batch. Its copy of the encoded data and its sink are
// its own, so a pool thread may decode it while the others decode theirs.
struct DecodeTask {
  uint32_t object = 0;
  DPDFStream* stream = nullptr;
  bool detached = false;  // in holds the data; else DecodeInto when reported
  int64_t limit = 0;      // the bound it was decoded under
  DSizedMemoryBlock in;
  DiscardSink sink;
  DResult result = 0;
};

// Input copied for one batch: enough to keep the threads busy, little
// enough that the copies stay small.
constexpr int64_t kDecodeBatchBytes = int64_t(32) << 20;
constexpr size_t kDecodeBatchStreams = 1024;

class StreamChecker {
 public:
  StreamChecker(const DecodeLimits& limits, unsigned threads, std::vector<ObjectProblem>& problems)
      : limits_(limits), pool_(threads), problems_(problems) {}

  // The stream's data is copied now, decoded with the batch; a stream
  // that cannot be copied is decoded when the batch is reported.
  void Add(uint32_t object, DPDFStream* stream) {
    auto t = std::make_unique<DecodeTask>();
    t->object = object;
    t->stream = stream;
    t->limit = Limit();
    if (pool_.Workers() > 0 && t->in.Create(0, -2) >= 0) {
      if (DResult r = stream->CopyEncodedData(&t->in, t->detached); r < 0) t->detached = false;
    }
    bytes_ += t->in.dataEnd;
    batch_.push_back(std::move(t));
    // One thread: each stream decodes as it is met, as it always did.
    if (pool_.Workers() == 0 || bytes_ >= kDecodeBatchBytes || batch_.size() >= kDecodeBatchStreams)
      Finish();
  }

  DThreadPool& Pool() { return pool_; }

  // Decodes the batch and reports it in object order, as one thread would.
  void Finish() {
    pool_.ForEach(batch_.size(), [this](size_t i) {
      DecodeTask& t = *batch_[i];
      if (!t.detached) return;
      t.result = t.stream->DecodeCopyInto(&t.in, &t.sink, t.limit);
      t.sink.FreeWindow();
      t.in.SetNewSize(0);
    });
    for (std::unique_ptr<DecodeTask>& p : batch_) {
      DecodeTask& t = *p;
      const int64_t limit = Limit();
      // The whole file's bound is known only in order: a stream that used
      // more than was left is decoded again under what was left.
      const bool redo = !t.detached || t.sink.Written() > limit ||
                        (t.result == codec_code::kOutputTooLarge && limit != t.limit);
      if (redo) {
        t.sink.Reset();
        t.result = t.stream->DecodeInto(&t.sink, limit);
      }
      decodedTotal_ += t.sink.Written();
      if (t.result < 0) {
        std::string detail;
        if (t.result == codec_code::kOutputTooLarge && t.sink.Written() >= limit)
          detail = limit == limits_.perStream
                       ? "over --max-decoded " + std::to_string(limits_.perStream)
                       : "over --max-decoded-total " + std::to_string(limits_.perFile);
        problems_.push_back({t.object, t.result, detail});
      }
      // Decrypted data is not needed any more: keep memory flat on big files.
      t.stream->RevertToOriginal();
    }
    batch_.clear();
    bytes_ = 0;
  }

 private:
  int64_t Limit() const {
    int64_t room = std::max<int64_t>(0, limits_.perFile - decodedTotal_);
    return std::min(limits_.perStream, room);
  }
  const DecodeLimits& limits_;
  DThreadPool pool_;
  std::vector<ObjectProblem>& problems_;
  std::vector<std::unique_ptr<DecodeTask>> batch_;
  int64_t bytes_ = 0;
  int64_t decodedTotal_ = 0;
};

CheckResult CheckOne(const std::string& file, const std::string& password, bool repair,
                     bool showProgress, const DecodeLimits& limits, unsigned threads) {
  CheckResult res;
  res.file = file;
  PdfSession pdf;
  if (showProgress) pdf.ShowProgress("checking " + file);
  res.code = pdf.Open(file, password, repair);
  if (res.code < 0) {
    res.why = pdf.why;
    return res;
  }
  uint32_t count = pdf.doc.objects.GetCount();
  DCallback* cb = pdf.doc.progress;
  std::vector<ObjectProblem> problems;
  std::vector<uint8_t> structural(count, 0);
  // Objects load on this thread only; the checker's pool decodes copies
  // and reads the objects ahead of their load, in the order they load.
  StreamChecker checker(limits, threads, problems);
  std::unique_ptr<ObjectPrefetch> ahead;
  if (checker.Pool().Workers() > 0) {
    ahead = std::make_unique<ObjectPrefetch>(pdf.parser, checker.Pool());
    for (uint32_t n = 1; n < count && ahead->Enabled(); ++n) {
      if (pdf.InUse(n)) ahead->Ask(pdf.doc.objects[n]);
    }
  }
  cb->Start(count, 1);
  for (uint32_t n = 1; n < count; ++n) {
    cb->Tick(1);
    if (ahead && n % ostrel_limit::kPrefetchObjectsPerTask == 1) ahead->Flush();
    if (!pdf.InUse(n)) continue;
    ++res.objects;
    DPDFObject* obj = nullptr;
    if (DResult r = pdf.doc.GetObjectByIndex(obj, n, 1); r < 0 || !obj) {
      checker.Finish();  // problems stay in object order
      problems.push_back({n, r < 0 ? r : ostrel_code::kMissingItem, ""});
      continue;
    }
    if (!obj->stream) continue;
    ++res.streams;
    DPDFDictionary* d = obj->GetDict();
    structural[n] = IsNamed(d, "Type", "ObjStm") || IsNamed(d, "Type", "XRef");
    // An object stream being read ahead is the task's until it is done.
    if (ahead) ahead->Settle(n);
    checker.Add(n, obj->stream);
  }
  checker.Finish();
  ahead.reset();  // before the pool and the document
  cb->Finish();
  res.repairNote = pdf.RepairNote();
  std::vector<uint8_t> reached = Reachable(pdf);
  for (ObjectProblem& p : problems)
    (reached[p.object] || structural[p.object] ? res.failures : res.warnings).push_back(p);
  return res;
}

int StatusOf(const CheckResult& r) {
  if (r.code < 0) return ExitStatusFor(r.code);
  // What a repaired file could not give back is listed, not a failure.
  if (!r.repairNote.empty()) return kExitRepaired;
  return r.failures.empty() ? kExitOk : kExitFailed;
}

const char* StatusName(const CheckResult& r) {
  switch (StatusOf(r)) {
    case kExitOk:
      return "ok";
    case kExitPassword:
      return "password";
    case kExitUnsupported:
      return "unsupported";
    case kExitRepaired:
      return "repaired";
    default:
      return "error";
  }
}

void PrintProblems(const char* title, const std::vector<ObjectProblem>& list, Streams s) {
  std::map<std::pair<DResult, std::string>, std::vector<uint32_t>> byCode;
  for (const ObjectProblem& p : list) byCode[{p.code, p.detail}].push_back(p.object);
  for (auto& [key, objs] : byCode) {
    s.out << "; " << title << DescribeCode(key.first);
    if (!key.second.empty()) s.out << " (" << key.second << ")";
    s.out << ": " << objs.size() << " (objects";
    for (size_t i = 0; i < objs.size() && i < kFailuresListed; ++i) s.out << " " << objs[i];
    if (objs.size() > kFailuresListed) s.out << " ...";
    s.out << ")";
  }
}

void PrintCheckLine(const CheckResult& r, Streams s) {
  if (r.code < 0) {
    s.out << r.file << ": " << DescribeCode(r.code);
    if (!r.why.empty()) s.out << " (" << r.why << ")";
    s.out << "\n";
    return;
  }
  const char* verdict = !r.repairNote.empty() ? "repaired" : r.failures.empty() ? "ok" : "failed";
  s.out << r.file << ": " << verdict << ", " << r.objects << " objects, " << r.streams
        << " streams";
  PrintProblems("", r.failures, s);
  PrintProblems("unreachable, warning: ", r.warnings, s);
  s.out << "\n";
}

json ProblemsJson(const std::vector<ObjectProblem>& list, bool reachable) {
  json a = json::array();
  for (const ObjectProblem& p : list) {
    json x = {{"object", p.object}, {"reachable", reachable}};
    x.update(CodeJson(p.code));
    if (!p.detail.empty()) x["detail"] = p.detail;
    a.push_back(x);
  }
  return a;
}

json CheckJson(const CheckResult& r) {
  json j = {{"format", kJsonFormat},
            {"file", r.file},
            {"status", StatusName(r)},
            {"objects", r.objects},
            {"streams", r.streams}};
  DResult first = r.code < 0 ? r.code : r.failures.empty() ? 0 : r.failures.front().code;
  j["code"] = first ? json(CodeText(first)) : json(nullptr);
  j["message"] = first ? json(CodeMessage(first)) : json(nullptr);
  if (r.code < 0 && !r.why.empty()) j["reason"] = r.why;
  if (!r.repairNote.empty()) j["repair"] = r.repairNote;
  j["failures"] = ProblemsJson(r.failures, true);
  j["warnings"] = ProblemsJson(r.warnings, false);
  j["notes"] = json::array();
  return j;
}

}  // namespace

int RunCheck(const CheckOptions& o, Streams s) {
  std::vector<CheckResult> results(o.files.size());
  unsigned jobs = std::max(1u, std::min<unsigned>(o.jobs, (unsigned)o.files.size()));
  bool progress = jobs == 1 && !o.json;
  // Files at a time times threads per file stays near the cores asked for.
  const unsigned threads = std::max(1u, (o.threads ? o.threads : DThreadPool::Cores()) / jobs);
  if (jobs == 1) {
    for (size_t i = 0; i < o.files.size(); ++i)
      results[i] = CheckOne(o.files[i], o.password, !o.noRepair, progress, o.limits, threads);
  } else {
    // One document per thread: the library keeps no shared mutable state.
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < jobs; ++t)
      pool.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < o.files.size();)
          results[i] = CheckOne(o.files[i], o.password, !o.noRepair, false, o.limits, threads);
      });
    for (auto& t : pool) t.join();
  }
  // A failed file (1) outweighs an unsupported one (5), which outweighs
  // one that only lacked its password (3), which outweighs one read with
  // repairs (4).
  bool anyFailed = false, anyPassword = false, anyUnsupported = false, anyRepaired = false;
  json all = json::array();
  for (const CheckResult& r : results) {
    int st = StatusOf(r);
    anyFailed |= st == kExitFailed;
    anyPassword |= st == kExitPassword;
    anyUnsupported |= st == kExitUnsupported;
    anyRepaired |= st == kExitRepaired;
    if (!r.repairNote.empty()) ReportProblem(s.err, r.file, r.repairNote);
    if (o.json) {
      all.push_back(CheckJson(r));
    } else {
      PrintCheckLine(r, s);
    }
  }
  if (o.json) s.out << JsonText(all) << "\n";
  return anyFailed        ? kExitFailed
         : anyUnsupported ? kExitUnsupported
         : anyPassword    ? kExitPassword
         : anyRepaired    ? kExitRepaired
                          : kExitOk;
}

}  // namespace ostrel_tool
