/*
 * Turns the trailer's /Info dictionary into a JSON object of UTF-8 strings, then prints such an
 * object as aligned lines. The JSON value is the only link between the two steps: null means there
 * is no dictionary, and an empty object means a dictionary without string entries, which print
 * differently.
 */
#include "tools/ostrel/doc_info.h"

#include <algorithm>
#include <iomanip>
#include <string>
#include <vector>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_string.h"
#include "objects/value_helpers.h"

namespace ostrel_tool {

namespace {

constexpr const char* kUsualKeys[] = {"Title",   "Author",   "Subject",      "Keywords",
                                      "Creator", "Producer", "CreationDate", "ModDate"};

// A failed conversion gives an empty string, so the entry still appears with its key.
std::string TextOf(const DPDFString& s) {
  DStringW w;
  DString u;
  if (s.ToUnicode(w, asePDFDoc) < 0 || w.ToUTF8(u) < 0) return std::string();
  return std::string(u.CStr(), u.GetLength());
}

}  // namespace

nlohmann::json DocInfoJson(PdfSession& pdf) {
  DPDFDictionary* trailer = pdf.doc.trailer;
  DPDFVariant* ref = trailer ? trailer->Get("Info") : nullptr;
  DResult r = 0;
  DPDFVariant* dict = ref ? GetOneOfVariants(ref, r, kMaskDictionary) : nullptr;
  if (!dict || !dict->dictValue) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  DPDFDictionary* info = dict->dictValue;
  for (uint32_t i = 0; i < info->GetCount(); ++i) {
    DPDFDictionaryEntry* e = info->entries[i];
    // Indirect values are resolved first, so a reference to a string counts as one, and entries of
    // other types are skipped.
    DPDFVariant* v = GetOneOfVariants(e->value, r, kMaskString);
    if (!v || !v->stringValue) continue;
    out[std::string((const char*)e->key, e->keyLength)] = TextOf(*v->stringValue);
  }
  return out;
}

void PrintDocInfo(const nlohmann::json& docinfo, std::ostream& out) {
  if (!docinfo.is_object()) {
    out << "docinfo:    none\n";
    return;
  }
  std::vector<std::string> keys;
  for (const char* k : kUsualKeys)
    if (docinfo.contains(k)) keys.push_back(k);
  // The JSON object iterates in key order, which sorts the remaining entries by name. The search
  // keeps usual keys from being listed twice.
  for (auto it = docinfo.begin(); it != docinfo.end(); ++it)
    if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) keys.push_back(it.key());
  out << "docinfo:" << (keys.empty() ? "    (empty)" : "") << "\n";
  size_t width = 0;
  // The column fits the longest key and its colon: with CreationDate, 12 characters, it is 13
  // wide.
  for (const std::string& k : keys) width = std::max(width, k.size());
  for (const std::string& k : keys)
    out << "  " << std::left << std::setw((int)width + 1) << (k + ":") << " "
        << docinfo[k].get<std::string>() << "\n";
}

}  // namespace ostrel_tool
