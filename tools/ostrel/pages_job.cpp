/*
 * Opens a PDF, walks its pages and prints one record for each, either as a single JSON document or
 * as lines of text. RunPages drives it: for each page ReportPage asks the page helper for the
 * boxes, rotation, contents and resources, and fills a JSON record and a list of warnings. The
 * text form is printed from that same record, so both forms carry the same facts. Warnings go to
 * s.err page by page, while the JSON is held back until the last page is done.
 */
#include "tools/ostrel/pages_job.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "helpers/dobj_helper_page.h"
#include "objects/value_helpers.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_output.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// An informational result described by the message of its failure form.
std::string DescribeResult(DResult code) {
  // The first 11 characters are the code and its space, such as "0x420F271B "; the words after
  // them come from the failure code with the same low 30 bits, here 0x820F271B.
  if (code >= 0 && (code & ostrel_code::kInfoMask))
    return DescribeCode(code).substr(0, 11) +
           DescribeCode((DResult)(((uint32_t)code & 0x3FFFFFFFu) | 0x80000000u)).substr(11);
  return DescribeCode(code);
}

// The keys of a resource category (Font, XObject), as they are.
json CategoryNames(DPDFDictionary* resources, const char* category) {
  // Starts as an array, not null, so a page without resources still gives [] in the JSON and
  // "none" in the text.
  json names = json::array();
  DResult r = 0;
  DPDFVariant* v =
      resources ? GetOneOfVariants(resources->Get(category), r, kMaskDictionary) : nullptr;
  DPDFDictionary* d = v ? v->GetDict() : nullptr;
  for (uint32_t i = 0; d && i < d->GetCount(); ++i)
    names.push_back(std::string((const char*)d->entries[i]->key, d->entries[i]->keyLength));
  return names;
}

struct PageReport {
  json record;
  std::vector<std::string> warnings;
};

PageReport ReportPage(DPDFObject* page, uint32_t number) {
  PageReport out;
  DObjHelper_Page helper(page);
  json& j = out.record;
  j["page"] = number;
  j["object"] = page->number;
  auto box = [&](const char* key, int32_t r, const double* b) {
    // b is read only on success, since a failed call may leave it unset. The key is set either
    // way: RunPages indexes a const record, where a missing key is undefined behavior.
    if (r < 0) {
      out.warnings.push_back(std::string(key) + ": " + DescribeCode(r));
      j[key] = nullptr;
    } else {
      j[key] = {b[0], b[1], b[2], b[3]};
    }
  };
  double media[4], crop[4];
  box("mediabox", helper.GetMediaBox(media), media);
  box("cropbox", helper.GetCropBox(crop), crop);
  int32_t rotation = 0;
  DResult rr = helper.GetPageRotation(rotation);
  j["rotate"] = rotation;
  // An absent /Rotate has its own nonzero code and is no cause for a warning. Other nonzero codes,
  // informational ones included, are kept in rotate_code next to the rotation.
  if (rr != 0 && rr != ostrel_code::kInfoRotateAbsent) {
    j["rotate_code"] = rr;
    out.warnings.push_back("rotate: " + DescribeResult(rr));
  }
  DVector<DPDFObject*> streams(-2);
  DResult cr = helper.GetContentsArray(streams);
  json contents = json::array();
  // Streams found before a failure stay listed: /Contents [20 0 R 5] gives 20 and a warning.
  for (DPDFObject* o : streams) contents.push_back(o->number);
  j["contents"] = contents;
  if (cr < 0) out.warnings.push_back("contents: " + DescribeCode(cr));
  DResult resr = 0;
  DPDFDictionary* resources = helper.GetResources(resr);
  if (resr < 0) out.warnings.push_back("resources: " + DescribeCode(resr));
  j["fonts"] = CategoryNames(resources, "Font");
  j["xobjects"] = CategoryNames(resources, "XObject");
  return out;
}

std::string BoxText(const json& b) {
  if (b.is_null()) return "none";
  std::string t = "[";
  for (size_t i = 0; i < 4; ++i) t += (i ? " " : "") + Number(b[i].get<double>());
  return t + "]";
}

std::string ListText(const json& a) {
  if (a.empty()) return "none";
  std::string t;
  // Strings are taken with get because dump would put quotes around them; object numbers go
  // through dump.
  for (const json& e : a)
    t += (t.empty() ? "" : " ") + (e.is_string() ? e.get<std::string>() : e.dump());
  return t;
}

}  // namespace

int RunPages(const PagesOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  DVector<DPDFObject*> pages(-2);
  if (DResult r = pdf.doc.GetPagesArray(pages); r < 0) {
    ReportError(s.err, o.file, r);
    return 1;
  }
  json list = json::array();
  for (uint32_t i = 0; i < pages.GetCount(); ++i) {
    PageReport rep = ReportPage(pages[i], i + 1);
    for (const std::string& w : rep.warnings)
      s.err << "ostrel: " << o.file << ": page " << i + 1 << ": " << w << "\n";
    if (o.json) {
      // The record is moved from here, so the text code below must not run for this page.
      list.push_back(std::move(rep.record));
      continue;
    }
    const json& j = rep.record;
    s.out << "page " << i + 1 << ": object " << j["object"] << ", mediabox "
          << BoxText(j["mediabox"]) << ", cropbox " << BoxText(j["cropbox"]) << ", rotate "
          << j["rotate"];
    if (j.contains("rotate_code"))
      s.out << " (" << DescribeResult(j["rotate_code"].get<DResult>()) << ")";
    s.out << ", contents " << ListText(j["contents"]) << ", fonts " << ListText(j["fonts"])
          << ", xobjects " << ListText(j["xobjects"]) << "\n";
  }
  if (o.json) {
    json j = {{"format", ostrel_tool::kJsonFormat}, {"pages", std::move(list)}};
    s.out << ostrel_tool::JsonText(j) << "\n";
  }
  return 0;
}

}  // namespace ostrel_tool
