#include "tools/ostrel/fields_job.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "helpers/dobj_helper_acro_form.h"
#include "helpers/dobj_helper_page.h"
#include "helpers/helpers_limits.h"
#include "objects/value_helpers.h"
#include "platform/runtime/utf8.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_output.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

// A text string as UTF-8, through the library's text encodings: UTF-16
// by its byte-order mark, otherwise PDFDocEncoding (a byte it leaves
// undefined is U+FFFD, but for the C0 controls, which stay as they are).
// After a UTF-8 mark the bytes are kept as they are, valid or not.
std::string TextOf(const uint8_t* p, uint32_t n) {
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
    return std::string((const char*)p + 3, n - 3);
  DPDFString s;
  DStringW w;
  DString u;
  if (s.Set(p, n) < 0 || s.ToUnicode(w, asePDFDoc) < 0) return std::string();
  if ((s.flags & DPDFString::sfEncodingMask) == 0) {
    char16_t* c = w.GetBuffer();
    for (uint32_t i = 0; i < w.GetLength(); ++i)
      if (c[i] == 0) c[i] = p[i] != 0 && p[i] < 0x18 ? p[i] : 0xFFFD;
  }
  if (w.ToUTF8(u) < 0) return std::string();
  return std::string(u.CStr(), u.GetLength());
}

std::string TextOf(const DPDFString* s) { return s ? TextOf(s->data, s->length) : std::string(); }

// Scripts and rich-text values larger than this are not shown.
constexpr int64_t kMaxTextStream = 64 << 20;

// The decoded data of a stream as text (a script or a rich-text value).
json StreamText(DPDFObject* o) {
  if (!o || !o->stream || o->stream->Decode() < 0) return nullptr;
  DSIO* io = nullptr;
  int64_t off = 0, len = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  o->stream->GetCurIO(io, off, len, st);
  if (len > kMaxTextStream) return nullptr;
  std::string bytes((size_t)len, '\0');
  if (len && (!io || io->RandomRead(off, bytes.data(), (uint32_t)len) < 0)) return nullptr;
  o->stream->RevertToOriginal();
  return TextOf((const uint8_t*)bytes.data(), (uint32_t)bytes.size());
}

// Levels of arrays shown in a value: arrays may hold references back to
// themselves.
constexpr int kMaxValueDepth = 16;

// A value as the JSON keys document it.
json ValueJson(DPDFVariant* v, int depth = 0) {
  DResult r = 0;
  DPDFObject* owner = nullptr;
  v = v ? GetLastVariant(v, owner, r) : nullptr;
  if (!v) return nullptr;
  switch (v->type) {
    case vtString:
      return TextOf(v->stringValue);
    case vtName:
      return "/" + (v->stringValue
                        ? std::string((const char*)v->stringValue->data, v->stringValue->length)
                        : "");
    case vtInteger:
      return v->intValue;
    case vtReal:
      return v->realValue;
    case vtBoolean:
      return v->boolValue != 0;
    case vtArray: {
      if (depth >= kMaxValueDepth) return nullptr;
      json a = json::array();
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i)
        a.push_back(ValueJson(v->arrayValue->Get(i), depth + 1));
      return a;
    }
    case vtDictionary:
      return owner && owner->stream ? StreamText(owner) : json(nullptr);
    default:
      return nullptr;
  }
}

// An entry inherited through Parent: the page helper's search, which works
// on any dictionary with a Parent chain and ends on a loop.
DPDFVariant* Inherited(DPDFObject* field, const char* key, uint32_t mask) {
  DResult r = 0;
  DPDFVariant* v = DObjHelper_Page(field)._GetByInheritance(key);
  return v ? GetOneOfVariants(v, r, mask) : nullptr;
}

json ActionJson(DPDFVariant* entry, const char* trigger) {
  DResult r = 0;
  DPDFVariant* d = GetOneOfVariants(entry, r, kMaskDictionary);
  if (!d) return nullptr;
  DPDFDictionary* a = d->GetDict();
  DPDFVariant* kind = GetOneOfVariants(a->Get("S"), r, kMaskName);
  json j = {{"kind", kind ? ValueJson(kind).get<std::string>().substr(1) : std::string()}};
  if (trigger) j["trigger"] = trigger;
  if (j["kind"] == "JavaScript") j["script"] = ValueJson(a->Get("JS"));  // a string or a stream
  return j;
}

// The field itself when it is terminal, and the nameless descendants that
// are terminal (its widgets), reached through nameless fields only.
std::vector<DPDFObject*> Widgets(DPDFObject* field) {
  std::vector<DPDFObject*> out;
  std::vector<std::pair<DPDFObject*, uint32_t>> todo{{field, 0}};
  std::unordered_set<DPDFObject*> seen{field};
  while (!todo.empty()) {
    auto [f, depth] = todo.back();
    todo.pop_back();
    DObjHelper_FormField h(f);
    DPDFArray* kids = h.GetKidsArray();
    if (!kids) {
      out.push_back(f);
      continue;
    }
    if (depth >= ostrel_limit::kMaxFieldTreeDepth) continue;
    for (uint32_t i = kids->GetCount(); i-- > 0;) {
      DResult r = 0;
      DPDFObject* k = kids->Get(i)->GetObjectA(1, r);
      if (!k || !k->GetDict() || DObjHelper_FormField(k).GetPartialName() || !seen.insert(k).second)
        continue;
      todo.push_back({k, depth + 1});
    }
  }
  return out;
}

// Which page each annotation is placed on, from the pages' Annots.
std::map<DPDFObject*, uint32_t> AnnotPages(const DVector<DPDFObject*>& pages) {
  std::map<DPDFObject*, uint32_t> at;
  for (uint32_t i = 0; i < pages.GetCount(); ++i) {
    DPDFDictionary* d = pages[i]->GetDict();
    DResult r = 0;
    DPDFVariant* a =
        d && d->Get("Annots") ? GetOneOfVariants(d->Get("Annots"), r, kMaskArray) : nullptr;
    for (uint32_t k = 0; a && k < a->arrayValue->GetCount(); ++k) {
      DPDFObject* annot = a->arrayValue->Get(k)->GetObjectA(0, r);
      if (annot) at.emplace(annot, i + 1);
    }
  }
  return at;
}

// Fully qualified names as text. A record's name is its parent record's
// name, ".", and its partial name, as bytes; each partial name is a text
// string of its own (UTF-16 in one, PDFDocEncoding in the next), so the
// text is joined from the parts. Records come parent first.
class NameTexts {
 public:
  std::string Of(const DObjHelper_AcroForm::FieldInfo& info) {
    std::string bytes((const char*)info.name.data, info.name.length);
    const DPDFString* t = info.field.GetPartialName();
    std::string part = t ? std::string((const char*)t->data, t->length) : std::string();
    std::string text;
    if (bytes == part) {
      text = TextOf(t);
    } else if (bytes.size() > part.size() &&
               bytes.compare(bytes.size() - part.size(), part.size(), part) == 0 &&
               bytes[bytes.size() - part.size() - 1] == '.') {
      std::string parent = bytes.substr(0, bytes.size() - part.size() - 1);
      auto it = text_.find(parent);
      text = (it != text_.end() ? it->second
                                : TextOf((const uint8_t*)parent.data(), (uint32_t)parent.size())) +
             "." + TextOf(t);
    } else {
      text = TextOf(info.name.data, info.name.length);
    }
    text_.emplace(std::move(bytes), text);
    return text;
  }

 private:
  std::unordered_map<std::string, std::string> text_;
};

json FieldJson(const DObjHelper_AcroForm::FieldInfo& info, NameTexts& names,
               const std::map<DPDFObject*, uint32_t>& annotPage,
               const std::map<DPDFObject*, uint32_t>& pageNumber) {
  DPDFObject* f = info.field.obj;
  DPDFVariant* type = Inherited(f, "FT", kMaskName);
  DPDFVariant* flags = Inherited(f, "Ff", kMaskInteger);
  json j = {{"name", names.Of(info)},
            {"object", f->number},
            {"type", type ? json(ValueJson(type).get<std::string>().substr(1)) : json(nullptr)},
            {"value", ValueJson(DObjHelper_Page(f)._GetByInheritance("V"))},
            {"flags", flags ? flags->intValue : (int64_t)0}};
  std::vector<uint32_t> pages;
  json actions = json::array();
  std::vector<DPDFVariant*> met;
  auto add = [&](DPDFVariant* entry, const char* trigger) {
    if (!entry) return;
    for (DPDFVariant* m : met)
      if (m->IsEqualTo(entry)) return;
    met.push_back(entry);
    if (json a = ActionJson(entry, trigger); !a.is_null()) actions.push_back(std::move(a));
  };
  auto addAll = [&](DObjHelper_FormField h) {
    add(h.Get_A(), nullptr);
    DResult r = 0;
    DPDFVariant* aa = h.Get_AA() ? GetOneOfVariants(h.Get_AA(), r, kMaskDictionary) : nullptr;
    for (uint32_t i = 0; aa && i < aa->dictValue->GetCount(); ++i) {
      const DPDFDictionaryEntry* e = aa->dictValue->entries[i];
      std::string key((const char*)e->key, e->keyLength);
      add(e->value, key.c_str());
    }
  };
  addAll(info.field);
  for (DPDFObject* w : Widgets(f)) {
    if (w != f) addAll(DObjHelper_FormField(w));
    auto at = annotPage.find(w);
    if (at != annotPage.end()) {
      pages.push_back(at->second);
    } else if (DPDFObject* p = DObjHelper_FormField(w).GetPage()) {
      auto n = pageNumber.find(p);
      if (n != pageNumber.end()) pages.push_back(n->second);
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  j["pages"] = pages;
  j["actions"] = std::move(actions);
  return j;
}

}  // namespace

int RunFields(const FieldsOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  json list = json::array();
  int status = 0;
  DPDFDictionary* catalog = pdf.doc.root ? pdf.doc.root->GetDict() : nullptr;
  DPDFVariant* entry = catalog ? catalog->Get("AcroForm") : nullptr;
  if (entry && entry->type == vtNull) entry = nullptr;  // no form
  // A form held directly in the catalog gets an object of its own for the
  // helper: a copy whose references still point into the document.
  DPDFObject direct;
  DPDFObject* formObj = nullptr;
  if (entry && entry->type == vtDictionary) {
    direct.doc = &pdf.doc;
    direct.loadState = DPDFObject::lsLoaded;
    direct.value.CopyFrom(entry);
    formObj = &direct;
  } else if (entry) {
    DResult r = 0;
    formObj = GetLastObjWithDict(entry->GetObjectA(1, r), r);
    if (!formObj) {
      s.err << "ostrel: " << o.file
            << ": AcroForm: " << DescribeCode(r < 0 ? r : ostrel_code::kInvalidAcroForm) << "\n";
      status = 1;
    }
  }
  if (formObj) {
    DObjHelper_AcroForm form(formObj);
    if (DResult r = form.ParseAllFormFields(); r < 0) {
      s.err << "ostrel: " << o.file << ": AcroForm: " << DescribeCode(r) << "\n";
      status = 1;
    }
    DVector<DPDFObject*> pages(-2);
    pdf.doc.GetPagesArray(pages);  // pages stay unknown when the tree is broken
    std::map<DPDFObject*, uint32_t> pageNumber;
    for (uint32_t i = 0; i < pages.GetCount(); ++i) pageNumber.emplace(pages[i], i + 1);
    std::map<DPDFObject*, uint32_t> annotPage = AnnotPages(pages);
    NameTexts names;
    for (const auto* info : form.fieldsInfo)
      list.push_back(FieldJson(*info, names, annotPage, pageNumber));
  }
  if (o.json) {
    json j = {{"format", ostrel_tool::kJsonFormat}, {"fields", std::move(list)}};
    s.out << ostrel_tool::JsonText(j) << "\n";
    return status;
  }
  for (const json& f : list) {
    s.out << f["name"].get<std::string>() << ": object " << f["object"] << ", type "
          << (f["type"].is_null() ? "none" : f["type"].get<std::string>()) << ", value "
          << ostrel_tool::JsonText(f["value"], 0) << ", flags " << f["flags"] << ", pages "
          << (f["pages"].empty() ? "none" : "");
    for (size_t i = 0; i < f["pages"].size(); ++i) s.out << (i ? " " : "") << f["pages"][i];
    s.out << ", actions " << (f["actions"].empty() ? "none" : "");
    for (size_t i = 0; i < f["actions"].size(); ++i)
      s.out << (i ? " " : "") << f["actions"][i]["kind"].get<std::string>();
    s.out << "\n";
  }
  return status;
}

}  // namespace ostrel_tool
