/*
 * Lists the fonts that each page can reach and prints them as JSON or as a table. RunFonts opens
 * the file, CollectFonts walks the page tree once, and a FontCollector follows each page's
 * resources and annotation appearances down through nested forms, patterns and soft masks. Each
 * distinct font dictionary on a page becomes one record, filled from the validator when it accepts
 * the font and from the bare dictionaries when it does not. A font used on two pages gives two
 * records. Pages that cannot be read do not stop the listing, but they turn the exit status to 1.
 */
#include "tools/ostrel/fonts_job.h"

#include <algorithm>
#include <iomanip>
#include <unordered_set>

#include "helpers/dhlp_font.h"
#include "objects/dpdf_array.h"
#include "objects/value_helpers.h"
#include "tools/ostrel/tool_output.h"
#include "tools/ostrel/value_lookup.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

// Forms inside forms (and patterns and soft masks): real files
// nest a few; a form that draws itself would otherwise recurse for ever.
constexpr uint32_t kMaxResourceNesting = 32;
// /Parent links followed for a page's inherited /Resources.
constexpr uint32_t kMaxParentChain = 64;

// Copies by length, so zero bytes inside the string survive. Null gives an empty string, which
// lets callers pass a failed lookup straight in.
std::string Bytes(const DPDFString* s) {
  return s ? std::string((const char*)s->data, s->length) : std::string();
}

// Looks at the entry as stored and does not follow it. Streams are always indirect in PDF, so a
// reference is the sign of one; whether its target exists is not checked.
bool HasReference(DPDFDictionary* d, const char* key) {
  DPDFVariant* v = d ? d->Get(key) : nullptr;
  return v && v->type == vtReference;
}

// What the dictionaries say, for a font the validator refused.
void DescribeLeniently(DPDFDictionary* font, FontRecord& rec) {
  DPDFString* subtype = NameOf(font, "Subtype");
  // `metrics` is the dictionary that holds the FontDescriptor: the font itself, or for a Type0
  // font its first descendant. It becomes null when there is no such descendant, and the lookups
  // below allow for that.
  DPDFDictionary* metrics = font;
  rec.kind = "unknown";
  if (IsName(subtype, "Type0")) {
    DResult r = 0;
    DPDFVariant* list = font->Get("DescendantFonts");
    DPDFVariant* a = list ? GetOneOfVariants(list, r, kMaskArray) : nullptr;
    metrics = a && a->arrayValue ? DictOf(a->arrayValue->Get(0)) : nullptr;
    DPDFString* cid = NameOf(metrics, "Subtype");
    if (IsName(cid, "CIDFontType0")) rec.kind = "CIDFontType0";
    if (IsName(cid, "CIDFontType2")) rec.kind = "CIDFontType2";
  } else if (IsName(subtype, "Type1") || IsName(subtype, "TrueType") || IsName(subtype, "Type3")) {
    // Just these three subtypes are copied as they stand. Anything else stays "unknown", so a
    // damaged file cannot put a word of its own into the kind column.
    rec.kind = Bytes(subtype);
  }
  rec.toUnicode = HasReference(font, "ToUnicode") || HasReference(metrics, "ToUnicode");
  DPDFDictionary* desc = metrics ? DictOf(metrics->Get("FontDescriptor")) : nullptr;
  // The glyphs of a Type 3 font are streams in the font itself, so it counts as embedded without a
  // font file.
  rec.embedded = rec.kind == "Type3" || HasReference(desc, "FontFile") ||
                 HasReference(desc, "FontFile2") || HasReference(desc, "FontFile3");
}

// These are the same words that DescribeLeniently uses, so a record reads alike whether or not the
// validator accepted the font.
const char* KindName(int32_t kind) {
  switch (kind) {
    case DHlpFont::fkTrueType:
      return "TrueType";
    case DHlpFont::fkType1:
      return "Type1";
    case DHlpFont::fkType3:
      return "Type3";
    case DHlpFont::fkCIDType0:
      return "CIDFontType0";
    case DHlpFont::fkCIDType2:
      return "CIDFontType2";
    default:
      return "unknown";
  }
}

// "ABCDEF+Name" -> tag and name, by the validator's rule.
void SplitSubset(const std::string& full, FontRecord& rec) {
  // "ABCDEF+Arial" splits into "ABCDEF" and "Arial". "ABCDEF+" has size 7 and stays whole, since
  // no name would be left. Only the place of the plus is tested, not the six characters before it.
  if (full.size() > 7 && full[6] == '+') {
    rec.subset = full.substr(0, 6);
    rec.name = full.substr(7);
  } else {
    rec.name = full;
  }
}

// Takes either the object that holds the font or, with `obj` null, the dictionary itself in
// `direct`; one of them must be given.
FontRecord Describe(DPDFDocument& doc, DPDFObject* obj, DPDFVariant* direct) {
  FontRecord rec;
  // A direct dictionary gets an object of its own for the validator.
  DPDFObject scratch;
  if (!obj) {
    // Marked as loaded because its value is set here by hand and there is nothing to read from the
    // file.
    scratch.loadState = DPDFObject::lsLoaded;
    scratch.doc = &doc;
    scratch.value.CopyFrom(direct);
  }
  // The helper works on the object passed in, so `scratch` is declared before it and is destroyed
  // after it.
  DHlpFont font(obj ? obj : &scratch);
  rec.object = obj ? obj->number : 0;
  // Must run before the kind, flags and ToUnicode of `font` are read below. A negative code means
  // refusal, and the record keeps it for the validation column.
  rec.code = font.ValidateFont();
  DPDFDictionary* dict = DictOf(obj ? &obj->value : direct);
  // The name the font dictionary gives: a Type 3 font has none of its own
  // (its descriptor's FontName, when it has one, is not what it is called).
  SplitSubset(Bytes(NameOf(dict, "BaseFont")), rec);
  if (rec.code >= 0) {
    rec.kind = KindName(font.fontKind);
    rec.embedded = font.fontKind == DHlpFont::fkType3 || (font.fontFlags & DHlpFont::ffEmbedded);
    rec.toUnicode = font.toUnicode != nullptr;
  } else if (dict) {
    DescribeLeniently(dict, rec);
  } else {
    rec.kind = "unknown";
  }
  return rec;
}

// Appends to a vector owned by the caller. It keeps references to that vector and to the document,
// so both must outlive it.
class FontCollector {
 public:
  FontCollector(DPDFDocument& doc, std::vector<FontRecord>& out) : doc_(doc), out_(out) {}

  void FromPage(DPDFObject* page, uint32_t number) {
    page_ = number;
    // Both sets start empty on each page. Otherwise a font or form shared by several pages would
    // be listed for the first of them only.
    seenFonts_.clear();
    seenContainers_.clear();
    DPDFDictionary* pageDict = page->GetDict();
    DPDFDictionary* d = pageDict;
    // The nearest Resources entry wins and the search ends there: entries are inherited whole, not
    // merged with those of the ancestors. The hop limit ends a Parent chain that loops.
    for (uint32_t hops = 0; d && hops < kMaxParentChain; ++hops) {
      if (DPDFVariant* res = d->Get("Resources")) {
        FromResources(DictOf(res), 0);
        break;
      }
      d = DictOf(d->Get("Parent"));
    }
    // Annotations draw their normal appearance on the page too: the stream
    // itself, or the one of a states dictionary that /AS names.
    DResult r = 0;
    DPDFVariant* annots = pageDict ? pageDict->Get("Annots") : nullptr;
    DPDFVariant* list = annots ? GetOneOfVariants(annots, r, kMaskArray) : nullptr;
    for (uint32_t i = 0; list && list->arrayValue && i < list->arrayValue->GetCount(); ++i) {
      DPDFDictionary* annot = DictOf(list->arrayValue->Get(i));
      DPDFDictionary* ap = annot ? DictOf(annot->Get("AP")) : nullptr;
      DPDFObject* owner = nullptr;
      DPDFVariant* normal = ap && ap->Get("N") ? GetLastVariant(ap->Get("N"), owner, r) : nullptr;
      if (!normal || normal->type != vtDictionary) continue;
      // An owner with a stream means that N is the appearance itself. Otherwise N maps states to
      // appearances: with N <</Yes 7 0 R /Off 8 0 R>> and AS /Yes only object 7 is walked. Without
      // AS no state is chosen and nothing is added.
      if (owner && owner->stream) {
        FromContainer(normal->dictValue, 0);
      } else if (DPDFString* state = NameOf(annot, "AS")) {
        FromContainer(DictOf(normal->dictValue->Get(*state)), 0);
      }
    }
  }

 private:
  // A form, pattern or soft-mask group: its own resources.
  void FromContainer(DPDFDictionary* d, uint32_t depth) {
    // The depth is tested before the insert, so a container refused for its depth is not marked as
    // seen and can still be walked when a shorter path leads to it. The insert fails for one
    // already met on this page, which ends loops and repeated work.
    if (!d || depth >= kMaxResourceNesting || !seenContainers_.insert(d).second) return;
    FromResources(DictOf(d->Get("Resources")), depth + 1);
  }

  void FromResources(DPDFDictionary* res, uint32_t depth) {
    if (!res) return;
    // Fonts come before the nested containers, so a font that the page calls F1 and a form on it
    // calls F2 is recorded once, as F1.
    if (DPDFDictionary* fonts = DictOf(res->Get("Font"))) {
      for (uint32_t i = 0; i < fonts->GetCount(); ++i) {
        DPDFDictionaryEntry* e = fonts->entries[i];
        AddFont(std::string((const char*)e->key, e->keyLength), e->value);
      }
    }
    // Images are among the XObjects too; having no Resources, they add no fonts.
    for (const char* category : {"XObject", "Pattern"}) {
      DPDFDictionary* items = DictOf(res->Get(category));
      for (uint32_t i = 0; items && i < items->GetCount(); ++i)
        FromContainer(DictOf(items->entries[i]->value), depth);
    }
    if (DPDFDictionary* states = DictOf(res->Get("ExtGState"))) {
      for (uint32_t i = 0; i < states->GetCount(); ++i) {
        DPDFDictionary* gs = DictOf(states->entries[i]->value);
        // SMask may also be the name None; only a dictionary has a G entry that leads to a group.
        DPDFDictionary* mask = gs ? DictOf(gs->Get("SMask")) : nullptr;
        FromContainer(mask ? DictOf(mask->Get("G")) : nullptr, depth);
      }
    }
  }

  void AddFont(const std::string& resource, DPDFVariant* v) {
    DResult r = 0;
    DPDFObject* owner = nullptr;
    DPDFVariant* value = GetLastVariant(v, owner, r);
    if (!value || value->type != vtDictionary) return;
    // A direct dictionary is told apart by its own address.
    const void* key = owner ? (const void*)owner : (const void*)value->dictValue;
    if (!seenFonts_.insert(key).second) return;
    FontRecord rec = Describe(doc_, owner, owner ? nullptr : value);
    rec.page = page_;
    rec.resource = resource;
    out_.push_back(std::move(rec));
  }

  DPDFDocument& doc_;
  std::vector<FontRecord>& out_;
  uint32_t page_ = 0;
  std::unordered_set<const void*> seenFonts_;
  std::unordered_set<const DPDFDictionary*> seenContainers_;
};

std::string ErrorText(DResult code) { return code < 0 ? DescribeCode(code) : std::string(); }

}  // namespace

DResult CollectFonts(PdfSession& pdf, std::vector<FontRecord>& fonts,
                     std::vector<uint32_t>& pageFailures) {
  // One walk of the page tree, not one per page.
  DVector<DPDFObject*> pages;
  // The result is kept, not acted on at once: the pages gathered before a failure are still
  // listed, and the error goes back at the end.
  DResult tree = pdf.doc.GetPagesArray(pages);
  FontCollector collect(pdf.doc, fonts);
  for (uint32_t i = 0; i < pages.GetCount(); ++i) {
    DPDFObject* page = pages[i];
    // A page that fails still uses up its number. If the second of three cannot be read,
    // `pageFailures` gets 2 and the fonts of the last are still listed under page 3.
    if (!page || !page->GetDict()) {
      pageFailures.push_back(i + 1);
      continue;
    }
    collect.FromPage(page, i + 1);
  }
  // Codes above zero are not errors and come back as 0.
  return tree < 0 ? tree : 0;
}

// Object number 0 stands for a font dictionary held directly, which has no number to show, and
// becomes null. "valid" and "error" come from the same code, so exactly one of them tells of a
// failure: false goes with a text, true with null.
json FontsJson(const std::vector<FontRecord>& fonts) {
  json list = json::array();
  for (const FontRecord& f : fonts) {
    list.push_back({{"page", f.page},
                    {"resource", f.resource},
                    {"object", f.object ? json(f.object) : json(nullptr)},
                    {"name", f.name},
                    {"subset", f.subset},
                    {"kind", f.kind},
                    {"embedded", f.embedded},
                    {"tounicode", f.toUnicode},
                    {"valid", f.code >= 0},
                    {"error", f.code < 0 ? json(ErrorText(f.code)) : json(nullptr)}});
  }
  return {{"format", kJsonFormat}, {"fonts", list}};
}

int RunFonts(const FontsOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  std::vector<FontRecord> fonts;
  std::vector<uint32_t> pageFailures;
  DResult tree = CollectFonts(pdf, fonts, pageFailures);
  if (tree < 0) s.err << "ostrel: " << o.file << ": page tree: " << DescribeCode(tree) << "\n";
  for (uint32_t p : pageFailures)
    s.err << "ostrel: " << o.file << ": page " << p << " cannot be read\n";
  // Any failure gives 1, but the fonts that were found are printed all the same, in both formats.
  const int status = tree < 0 || !pageFailures.empty() ? 1 : 0;
  if (o.json) {
    s.out << JsonText(FontsJson(fonts)) << "\n";
    return status;
  }
  // The widths start at the lengths of the headings "name" and "resource" and grow to the longest
  // entry. The other columns are fixed, such as 12 for "CIDFontType0"; setw pads and never cuts,
  // so a longer text shifts its row but loses nothing.
  size_t nameWidth = 4, resWidth = 8;
  for (const FontRecord& f : fonts) {
    nameWidth = std::max(nameWidth, f.name.size());
    resWidth = std::max(resWidth, f.resource.size());
  }
  auto row = [&](const std::string& page, const std::string& res, const std::string& obj,
                 const std::string& name, const std::string& sub, const std::string& kind,
                 const std::string& emb, const std::string& uni, const std::string& status) {
    // setw holds for the next item only, so it is repeated for each column, while std::left stays
    // set on the stream.
    s.out << std::left << std::setw(5) << page << " " << std::setw((int)resWidth) << res << " "
          << std::setw(7) << obj << " " << std::setw((int)nameWidth) << name << " " << std::setw(6)
          << sub << " " << std::setw(12) << kind << " " << std::setw(3) << emb << " "
          << std::setw(3) << uni << " " << status << "\n";
  };
  row("page", "resource", "object", "name", "subset", "kind", "emb", "uni", "validation");
  for (const FontRecord& f : fonts) {
    row(std::to_string(f.page), f.resource, f.object ? std::to_string(f.object) : "direct", f.name,
        f.subset.empty() ? "-" : f.subset, f.kind, f.embedded ? "yes" : "no",
        f.toUnicode ? "yes" : "no", f.code < 0 ? ErrorText(f.code) : "ok");
  }
  return status;
}

}  // namespace ostrel_tool
