// Merging one form into another, and copying a terminal field's widget.
//
// The merge prepares everything that can fail first (names, the new parent
// field, every rewritten string) and changes the forms only at the end, so
// a failure leaves both documents as they were.
#include <cstdio>
#include <new>

#include "helpers/dobj_helper_acro_form.h"
#include "helpers/dobj_helper_acro_form_internal.h"
#include "helpers/dobj_helper_field_internal.h"
#include "helpers/helpers_limits.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"

using namespace ostrel_code;
using namespace ostrel_helpers;

// Strings to put in place of others once nothing can fail any more. Owns the
// new strings until Apply hands them over.
class DObjHelper_AcroForm::Rewrites {
 public:
  Rewrites() = default;
  Rewrites(const Rewrites&) = delete;
  Rewrites& operator=(const Rewrites&) = delete;
  ~Rewrites() {
    // Apply empties the list, so this frees only strings that were not put in place, as when
    // MergeWith returns early with an error.
    for (Item& i : items_) delete i.text;
  }
  // Takes text; on failure deletes it.
  DResult Add(DPDFVariant* where, DPDFString* text) {
    if (DResult r = items_.Append(Item{where, text}); r < 0) {
      delete text;
      return r;
    }
    return 0;
  }
  // where := text, in order (a later rewrite of the same value wins).
  void Apply() {
    for (Item& i : items_) {
      i.where->ncSetValue(i.text);
      // The value owns the string from here on; the null keeps the destructor from deleting it a
      // second time.
      i.text = nullptr;
    }
    items_.Clear();
  }

 private:
  struct Item {
    DPDFVariant* where;
    DPDFString* text;
  };
  DVector<Item> items_{-2};
};

namespace {

// Together with IsDelimiter this decides where a name token ends in ChangeNamesInDA.
bool IsWhite(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDelimiter(uint8_t c) {
  return c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}' || c == '%';
}

// A new reference value to o, or null when memory runs out. Put turns that null into kOutOfMemory,
// so Put(d, key, NewReference(o)) needs no check in between.
DPDFVariant* NewReference(DPDFObject* o) {
  auto* v = new (std::nothrow) DPDFVariant();
  if (v) v->SetValue(o);
  return v;
}

// A heap string holding s, or null.
DPDFString* NewString(const DPDFString& s) {
  auto* c = new (std::nothrow) DPDFString(s.data, s.length);
  // The constructor returns no code, so a length other than the one asked for is how a copy that
  // ran out of memory shows.
  if (c && c->length != s.length) {
    delete c;
    return nullptr;
  }
  return c;
}

// d[key] := v, taking v (deleted on failure).
DResult Put(DPDFDictionary* d, const char* key, DPDFVariant* v) {
  if (!v) return kOutOfMemory;
  DResult r = d->ncSet(key, v);
  if (r < 0) delete v;
  return r;
}

// Stores a copy, so the caller keeps s. Once ncSetValue has run, the string belongs to v, and
// Put's delete on failure frees both.
DResult PutString(DPDFDictionary* d, const char* key, const DPDFString& s) {
  DPDFString* c = NewString(s);
  if (!c) return kOutOfMemory;
  auto* v = new (std::nothrow) DPDFVariant();
  if (!v) {
    delete c;
    return kOutOfMemory;
  }
  v->ncSetValue(c);
  return Put(d, key, v);
}

// The dictionary v holds or leads to, or null. A resolution error is dropped: to the callers a
// broken entry is the same as a missing one.
DPDFDictionary* ResolveDict(DPDFVariant* v) {
  if (!v) return nullptr;
  DResult r = 0;
  DPDFVariant* d = GetOneOfVariants(v, r, kMaskDictionary);
  return d ? d->GetDict() : nullptr;
}

DPDFArray* ResolveArray(DPDFVariant* v) {
  if (!v) return nullptr;
  DResult r = 0;
  DPDFVariant* a = GetOneOfVariants(v, r, kMaskArray);
  return a ? a->GetArray() : nullptr;
}

}  // namespace

// ---- Unique names ----

int DObjHelper_AcroForm::IsPresentInArr(const DPDFString& name, const DVector<DPDFString*>& list) {
  for (const DPDFString* s : list)
    if (s && s->IsEqual(name)) return 1;
  return 0;
}

namespace {

// The first free name + "-N"; `taken` answers whether a candidate is used.
template <typename Taken>
DResult MakeUnique(DPDFString& name, Taken taken) {
  // The bare name is not tried: "Merged" becomes "Merged-0" even when nothing uses "Merged". Each
  // round starts again from the original name, so suffixes do not pile up (Merged-1, not
  // Merged-0-1), and name keeps its old text until a free candidate is found.
  DPDFString candidate;
  for (uint64_t n = 0;; ++n) {
    char suffix[24];
    int len = std::snprintf(suffix, sizeof suffix, "-%llu", (unsigned long long)n);
    if (DResult r = candidate.Set(name.data, name.length); r < 0) return r;
    if (DResult r = candidate.Append((const uint8_t*)suffix, (uint32_t)len); r < 0) return r;
    if (!taken(candidate)) return name.Set(candidate);
  }
}

}  // namespace

DResult DObjHelper_AcroForm::GenerateUniqueName(DPDFString& name,
                                                const DVector<DPDFString*>& list) {
  return MakeUnique(name, [&](const DPDFString& c) { return IsPresentInArr(c, list) != 0; });
}

DResult DObjHelper_AcroForm::GenerateUniqueName2(DPDFString& name,
                                                 const DVector<DPDFString*>& list1,
                                                 const DVector<DPDFString*>& list2) {
  return MakeUnique(name, [&](const DPDFString& c) {
    return IsPresentInArr(c, list1) || IsPresentInArr(c, list2);
  });
}

DResult DObjHelper_AcroForm::GenerateUniqueName3(DPDFString& name,
                                                 const DVector<DPDFString*>& list1,
                                                 const DVector<DPDFString*>& list2,
                                                 const NameTable& table) {
  // Of the table only the keys are compared, not the replacement strings. Replacements for
  // different names cannot collide anyway: the text before the last "-" is the original name.
  return MakeUnique(name, [&](const DPDFString& c) {
    return IsPresentInArr(c, list1) || IsPresentInArr(c, list2) ||
           table.Find(c.data, c.length, nullptr);
  });
}

void DObjHelper_AcroForm::ClearNameSubstitutes(NameTable& table) {
  // The table holds bare pointers to strings it owns, so they are deleted before Clear drops the
  // pointers.
  for (auto& e : table) delete e.value;
  table.Clear();
}

DResult DObjHelper_AcroForm::BuildSubstitutesForresNames(DObjHelper_AcroForm& target,
                                                         NameTable& table) {
  // On failure the table keeps the replacements made so far; the caller frees them, in MergeWith
  // through TableOwner.
  ClearNameSubstitutes(table);
  for (const DPDFString* name : resNames) {
    // Only names that both forms use are renamed, whatever category they are in: a source font F1
    // gives way to a target XObject F1. resNames repeats a name found in two categories, and the
    // table check gives it one replacement for both.
    if (!name || !IsPresentInArr(*name, target.resNames) ||
        table.Find(name->data, name->length, nullptr))
      continue;
    DPDFString* fresh = NewString(*name);
    if (!fresh) return kOutOfMemory;
    // The source's own names are avoided too. With F1 and F1-0 in the source and F1 in the target,
    // F1 becomes F1-1, because F1-0 would run into the other source entry.
    DResult r = GenerateUniqueName3(*fresh, resNames, target.resNames, table);
    if (r >= 0) r = table.Set(name->data, name->length, fresh);
    if (r < 0) {
      delete fresh;
      return r;
    }
  }
  return 0;
}

// ---- Text rewrites ----

const uint8_t* DObjHelper_AcroForm::FindSeq(const uint8_t* text, uint32_t n, const uint8_t* pattern,
                                            uint32_t m) {
  if (!text || !pattern || n == 0 || m == 0 || n <= m) return nullptr;
  // With n = 10 and m = 8 the positions tried are 0 and 1; a match at 2 would end exactly at the
  // end of the text and is not reported.
  for (uint32_t k = 0; k + m < n; ++k)
    if (text[k] == pattern[0] && std::memcmp(text + k, pattern, m) == 0) return text + k;
  return nullptr;
}

// Only whole name tokens are renamed: /F1 must not turn /F10 or /AF1 into
// another font.
DResult DObjHelper_AcroForm::ChangeNamesInDA(const DPDFString& text, const NameTable& table,
                                             DPDFString& out) {
  if (DResult r = out.Set(text.data, text.length); r < 0) return r;
  if (table.GetCount() == 0 || text.length == 0) return 0;
  DPDFString next;
  // One pass per table entry, each over the result of the one before. The order of the entries
  // does not matter for a table from BuildSubstitutesForresNames: its keys are source names, and
  // no replacement equals a source name, so a later pass does not rename an earlier result.
  for (const auto& e : table) {
    bool changed = false;
    if (DResult r = next.Set(nullptr, 0); r < 0) return r;
    uint32_t i = 0;
    while (i < out.length) {
      // end is one past the token. For key F1 and "/F1 12 Tf", i is 0 and end is 3, where the
      // space completes the token; in "/F10 12 Tf" byte 3 is "0", so the bytes are copied
      // unchanged. Testing end against the length first keeps memcmp and the look at out.data[end]
      // inside the string.
      uint32_t end = i + 1 + e.keyLength;
      bool token = out.data[i] == '/' && end <= out.length &&
                   std::memcmp(out.data + i + 1, e.key, e.keyLength) == 0 &&
                   (end == out.length || IsWhite(out.data[end]) || IsDelimiter(out.data[end]));
      if (!token) {
        if (DResult r = next.Append(out.data[i]); r < 0) return r;
        ++i;
        continue;
      }
      DResult r = next.Append('/');
      if (r >= 0) r = next.Append(e.value->data, e.value->length);
      if (r < 0) return r;
      // Goes on behind the old token; the byte that ended it is looked at next, since it may be
      // the solidus of another name.
      i = end;
      changed = true;
    }
    if (changed &&
        (next.length != out.length || std::memcmp(next.data, out.data, out.length) != 0)) {
      if (DResult r = out.Set(next.data, next.length); r < 0) return r;
    }
  }
  return 0;
}

DResult DObjHelper_AcroForm::AppendFieldNameBefore_getF(const DPDFString& script,
                                                        const DPDFString& prefix, DPDFString& out) {
  static const uint8_t kGetField[] = {'g', 'e', 't', 'F', 'i', 'e', 'l', 'd'};
  DPDFString built;
  // Also the place where the next search starts. With prefix Merged-0, getField("a").value becomes
  // getField("Merged-0.a").value: the text up to and including the quote is copied, then the
  // prefix and the dot, then the rest.
  uint32_t from = 0;  // bytes of script copied to built so far
  bool any = false;
  for (;;) {
    const uint8_t* hit =
        FindSeq(script.data + from, script.length - from, kGetField, sizeof kGetField);
    if (!hit) break;
    uint32_t q = (uint32_t)(hit - script.data) + sizeof kGetField;
    while (q < script.length && script.data[q] != '"' && script.data[q] != '\'') ++q;
    // All or nothing: whatever was built for earlier calls is dropped, and the caller, seeing
    // equal text, records no rewrite.
    if (q >= script.length)
      return out.Set(script.data, script.length);  // a getField without a quote
    // The + 1 takes the quote along, so that the prefix lands inside the string literal.
    DResult r = built.Append(script.data + from, q + 1 - from);
    if (r >= 0) r = built.Append(prefix.data, prefix.length);
    if (r >= 0) r = built.Append('.');
    if (r < 0) return r;
    from = q + 1;
    any = true;
  }
  if (!any) return out.Set(script.data, script.length);
  if (DResult r = built.Append(script.data + from, script.length - from); r < 0) return r;
  return out.Set(built.data, built.length);
}

DResult DObjHelper_AcroForm::ChangeFieldNameInJSAction(DPDFVariant* entry, const DPDFString& prefix,
                                                       Rewrites& rewrites) {
  DPDFDictionary* action = ResolveDict(entry);
  DPDFVariant* s = action ? action->Get("S") : nullptr;
  DPDFString* kind = s ? s->GetName() : nullptr;
  // An entry that leads to no dictionary, or has no name under S, is no action to rewrite and no
  // error either.
  if (!kind) return 0;
  if (kind->IsEqual("JavaScript", 10)) {
    DPDFVariant* js = action->Get("JS");
    DPDFString* text = js ? js->GetString() : nullptr;  // a script in a stream is left alone
    if (!text) return 0;
    auto* changed = new (std::nothrow) DPDFString();
    if (!changed) return kOutOfMemory;
    if (DResult r = AppendFieldNameBefore_getF(*text, prefix, *changed); r < 0) {
      delete changed;
      return r;
    }
    // A prefixed script is longer by at least the dot, so equal text means that nothing was
    // inserted.
    if (changed->IsEqual(*text)) {
      delete changed;
      return 0;
    }
    // The rewrite remembers the address of js, so this entry must stay where it is in its
    // dictionary until Apply has run.
    return rewrites.Add(js, changed);
  }
  // Besides scripts, only these two kinds have their field names rewritten here; other actions
  // stay as they are.
  if (!kind->IsEqual("SubmitForm", 10) && !kind->IsEqual("ResetForm", 9)) return 0;
  DPDFArray* list = ResolveArray(action->Get("Fields"));
  for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
    DPDFVariant* e = list->Get(i);
    DPDFString* name = e->GetString();
    if (!name) continue;  // references to field objects stay as they are
    // "total" becomes "Merged-0.total", its fully qualified name once the source fields hang under
    // the new parent.
    DPDFString* qualified = NewString(prefix);
    if (!qualified) return kOutOfMemory;
    DResult r = qualified->Append('.');
    if (r >= 0) r = qualified->Append(name->data, name->length);
    if (r < 0) {
      delete qualified;
      return r;
    }
    // Add has already deleted qualified when it fails, so there is no delete here.
    if ((r = rewrites.Add(e, qualified)) < 0) return r;
  }
  return 0;
}

DResult DObjHelper_AcroForm::ChangeFieldNameInAdditionalActions(DPDFVariant* entry,
                                                                const DPDFString& prefix,
                                                                Rewrites& rewrites) {
  DPDFDictionary* aa = ResolveDict(entry);
  for (uint32_t i = 0; aa && i < aa->GetCount(); ++i)
    if (DResult r = ChangeFieldNameInJSAction(aa->entries[i]->value, prefix, rewrites); r < 0)
      return r;
  return 0;
}

DResult DObjHelper_AcroForm::ChangeNamesInActions(const DPDFString& prefix, Rewrites& rewrites) {
  // Needs the list that WalkField fills and the final name of the new parent, so MergeWith calls
  // it after both exist.
  for (DPDFVariant* entry : actions)
    if (DResult r = ChangeFieldNameInJSAction(entry, prefix, rewrites); r < 0) return r;
  return 0;
}

// ---- Resources ----

DResult DObjHelper_AcroForm::MergeDictionaries(DPDFDictionary* source, DPDFDictionary* target,
                                               const NameTable& table) {
  if (!source || !target) return kBadArgument;
  for (uint32_t i = 0; i < source->GetCount(); ++i) {
    const DPDFDictionaryEntry* e = source->entries[i];
    DPDFString* const* renamed = const_cast<NameTable&>(table).Lookup(e->key, e->keyLength);
    // The value is copied and the source keeps its own. With a table from
    // BuildSubstitutesForresNames each source name the target also uses has a replacement, so
    // merging does not overwrite a target resource.
    DResult r =
        renamed ? target->Set(**renamed, e->value) : target->Set(e->key, e->keyLength, e->value);
    if (r < 0) return r;
  }
  return 0;
}

DResult DObjHelper_AcroForm::MergeResources(DPDFDictionary* source, DPDFDictionary* target,
                                            const NameTable& table) {
  if (!source || !target) return kBadArgument;
  for (uint32_t i = 0; i < source->GetCount(); ++i) {
    const DPDFDictionaryEntry* e = source->entries[i];
    DPDFDictionary* from = ResolveDict(e->value);
    // DR may hold entries that are not categories of named resources, such as the ProcSet array;
    // they are not merged.
    if (!from) continue;
    DPDFDictionary* into = ResolveDict(target->Get(e->key, e->keyLength));
    if (!into) {
      // SetValue and Set both copy, so the dictionary to fill is the one inside the target,
      // fetched again after Set, and not the local one. A target entry that is no dictionary is
      // replaced here as well.
      DPDFDictionary empty;
      DPDFVariant v;
      v.SetValue(&empty);
      if (!v.dictValue) return kOutOfMemory;
      if (DResult r = target->Set(e->key, e->keyLength, &v); r < 0) return r;
      into = target->Get(e->key, e->keyLength)->GetDict();
    }
    if (DResult r = MergeDictionaries(from, into, table); r < 0) return r;
  }
  return 0;
}

// ---- The field walk of the merge ----

// Pre-order over the source tree on an explicit stack: top-level names
// (looking through nameless top-level fields), actions (every field's A and
// AA, a terminal field's page AA) and, with a table, the DA rewrites.
DResult DObjHelper_AcroForm::WalkField(DPDFObject* field, const NameTable& table, int topLevel,
                                       ActionIndex& index, Rewrites& rewrites) {
  // One frame for each field with kids on the way down to the current one. frames and path grow
  // and shrink together, so frames.count is also the depth. kidsTopLevel is 1 while only nameless
  // fields lie above the kids.
  struct Frame {
    DPDFArray* kids;
    uint32_t next;
    int kidsTopLevel;
  };
  DVector<Frame> frames(-2);
  DVector<DPDFObject*> path(-2);
  uint32_t visits = 0;
  const uint32_t budget = VisitBudget();
  // Handles one field and, if it has kids, pushes it; a terminal field leaves both stacks alone.
  // Nothing in the document changes here: new DA strings only go into rewrites.
  auto enter = [&](DPDFObject* f, int top) -> DResult {
    // The path check stops loops, but a kid shared by several parents is entered once for each;
    // this count bounds the total. MergeWith takes the code as the end of collecting, not as a
    // failed merge.
    if (++visits > budget) return kInvalidObjectStructure;
    DPDFDictionary* d = f->GetDict();
    if (!d) return kInvalidFormField;
    DObjHelper_FormField helper(f);
    DPDFString* t = helper.GetPartialName();
    if (top == 1 && t)
      if (DResult r = topLevelNames.Append(t); r < 0) return r;
    DPDFArray* kids = helper.GetKidsArray();
    DResult r = 0;
    if (!kids)
      if (DPDFObject* page = helper.GetPage(); page && page->GetDict())
        r = AddFromAAToActions(page->GetDict()->Get("AA"), index);
    if (r >= 0) r = AddToActions(helper.Get_A(), index);
    if (r >= 0) r = AddFromAAToActions(helper.Get_AA(), index);
    if (r < 0) return r;
    DPDFVariant* da = helper.Get_DA();
    // An empty table means no resource name clashes, so the DA strings need no rewriting.
    if (table.GetCount() && da && da->GetString()) {
      auto* changed = new (std::nothrow) DPDFString();
      if (!changed) return kOutOfMemory;
      if ((r = ChangeNamesInDA(*da->GetString(), table, *changed)) < 0) {
        delete changed;
        return r;
      }
      if ((r = rewrites.Add(da, changed)) < 0) return r;
    }
    if (!kids) return 0;
    // For a nameless top-level field with kids "a" and "b", both names count as top-level; below a
    // named field the flag is 0 and the names are not collected.
    if ((r = frames.Append(Frame{kids, 0, top == 1 && !t ? 1 : 0})) < 0) return r;
    return path.Append(f);
  };
  if (DResult r = enter(field, topLevel); r < 0) return r;
  while (frames.count) {
    Frame& fr = frames[frames.count - 1];
    if (fr.next < fr.kids->GetCount()) {
      // next moves on before the kid is entered, so a kid that is skipped or rejected is not met
      // again in this frame.
      DPDFObject* kid = KidObject(fr.kids->Get(fr.next++));
      int top = fr.kidsTopLevel;
      // A kid that would go too deep or leads back up the path is passed over; its siblings are
      // still visited.
      if (!kid || frames.count >= ostrel_limit::kMaxFieldTreeDepth || OnPath(path, kid)) continue;
      // May grow the stack: `fr` is not used after this.
      if (DResult r = enter(kid, top); r < 0 && r != kInvalidFormField) return r;
      continue;
    }
    frames.RemoveAt(frames.count - 1);
    path.RemoveAt(path.count - 1);
  }
  return 0;
}

// ---- The merge ----

DResult DObjHelper_AcroForm::MergeIntoDoc(DPDFDocument* target) {
  if (!target || !target->root || !target->root->GetDict()) return kBadArgument;
  if (!obj) return kInvalidAcroForm;
  DPDFDictionary* catalog = target->root->GetDict();
  DPDFVariant* entry = catalog->Get("AcroForm");
  if (entry && entry->GetDict() && ArrayEntry(entry->GetDict(), "Fields") &&
      ArrayEntry(entry->GetDict(), "Fields")->GetCount()) {
    // A form held in the catalog itself moves into an object of its own.
    DPDFObject* moved = nullptr;
    if (DResult r = target->CreateNewObject(moved); r < 0) return r;
    DPDFVariant* ref = NewReference(moved);
    if (!ref) return kOutOfMemory;
    // Swapping moves the form without copying it, and swapping back undoes that just as cheaply if
    // the catalog cannot take the reference.
    moved->value.SwapWith(entry);
    if (DResult r = catalog->ncSet("AcroForm", ref); r < 0) {
      moved->value.SwapWith(entry);
      delete ref;
      return r;
    }
    // ncSet has replaced the catalog's value, so the pointer from before is fetched anew.
    entry = catalog->Get("AcroForm");
  }
  // The code is not looked at: an AcroForm entry that leads to no object counts as no form, and
  // this form takes its place below. The same goes for a target form without fields.
  DResult r = 0;
  DPDFObject* form = entry ? entry->GetObjectA(1, r) : nullptr;
  if (form) {
    DPDFDictionary* fd = form->GetDict();
    DPDFArray* f = ArrayEntry(fd, "Fields");
    if (f && f->GetCount()) return MergeWith(form);
  }
  DPDFVariant* ref = NewReference(obj);
  return Put(catalog, "AcroForm", ref);
}

DResult DObjHelper_AcroForm::MergeWith(DPDFObject* targetForm) {
  if (!targetForm || !targetForm->doc) return kBadArgument;
  if (!fields)
    if (DResult r = Parse(); r < 0) return r;
  DObjHelper_AcroForm target(targetForm);
  if (DResult r = target.Parse(); r < 0) return r;
  // kInvalidAcroForm here only means that the form has no DR, which leaves the list of names
  // empty; the merge goes on.
  if (DResult r = target.GetAllResNames(); r < 0 && r != kInvalidAcroForm) return r;
  if (DResult r = target.GetAllTopLevelNames(); r < 0) return r;
  if (DResult r = GetAllResNames(); r < 0 && r != kInvalidAcroForm) return r;

  // Frees the replacement strings on every way out of the function.
  struct TableOwner {
    NameTable table;
    ~TableOwner() { ClearNameSubstitutes(table); }
  } names;
  // Needs the resource names of both forms, and must come before the walk, which uses the table to
  // rewrite the DA strings.
  if (DResult r = BuildSubstitutesForresNames(target, names.table); r < 0) return r;

  ActionIndex index;
  // Actions kept from an earlier ParseAllFormFields are noted first, so the walk does not append
  // them again.
  if (DResult r = index.Seed(actions); r < 0) return r;
  Rewrites rewrites;
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFObject* f = KidObject(fields->Get(i));
    if (!f) continue;
    DResult r = WalkField(f, names.table, 1, index, rewrites);
    if (r == kInvalidObjectStructure) break;
    if (r < 0 && r != kInvalidFormField) return r;
  }

  // The new parent, complete but not yet linked.
  DPDFString name((const uint8_t*)"Merged", 6);
  if (name.length != 6) return kOutOfMemory;
  // Has to follow the walk, which collects the source's top-level names. Merging a second form
  // into the same target finds Merged-0 taken and gets Merged-1.
  if (DResult r = GenerateUniqueName2(name, topLevelNames, target.topLevelNames); r < 0) return r;
  auto* kids = new (std::nothrow) DPDFArray();
  if (!kids) return kOutOfMemory;
  // The dictionaries of the fields put into kids, whose Parent is set in the linking step.
  // Elements that lead to no dictionary go into neither list.
  DVector<DPDFDictionary*> tops(-2);
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFVariant* e = fields->Get(i);
    DPDFObject* f = KidObject(e);
    if (!f || !f->GetDict()) continue;
    DResult r = kids->InsertAt(-1, e);
    if (r >= 0) r = tops.Append(f->GetDict());
    if (r < 0) {
      delete kids;
      return r;
    }
  }
  auto* parentDict = new (std::nothrow) DPDFDictionary();
  auto* kidsValue = new (std::nothrow) DPDFVariant();
  if (!parentDict || !kidsValue) {
    delete parentDict;
    delete kidsValue;
    delete kids;
    return kOutOfMemory;
  }
  kidsValue->ncSetValue(kids);
  // From here a local value owns the new dictionary and, once Put succeeds, the kids in it, so the
  // returns below need no deletes for them.
  DPDFVariant parentValue;
  parentValue.ncSetValue(parentDict);
  if (DResult r = Put(parentDict, "Kids", kidsValue); r < 0) return r;
  if (DResult r = PutString(parentDict, "T", name); r < 0) return r;
  DPDFDictionary* sourceDict = Dict();
  // DA is inheritable, and source fields without one relied on their form's. The new parent gets
  // the renamed string, so they do not fall back to the target form's DA. PutString copies
  // changed, which leaves it free to be handed to rewrites for the source form itself.
  DPDFVariant* formDA = sourceDict ? sourceDict->Get("DA") : nullptr;
  if (formDA && formDA->GetString()) {
    auto* changed = new (std::nothrow) DPDFString();
    if (!changed) return kOutOfMemory;
    DResult r = ChangeNamesInDA(*formDA->GetString(), names.table, *changed);
    if (r >= 0) r = PutString(parentDict, "DA", *changed);
    if (r < 0) {
      delete changed;
      return r;
    }
    if ((r = rewrites.Add(formDA, changed)) < 0) return r;
  }
  if (DResult r = ChangeNamesInActions(name, rewrites); r < 0) return r;

  // Resources: only added to, so a later failure leaves entries nothing uses.
  DPDFDictionary* sourceDR = GetResDict();
  DPDFDictionary* targetDR = target.GetResDict();
  if (sourceDR && !targetDR) {
    DPDFDictionary empty;
    // SetNewResDictionary stores a copy, so the dictionary to fill is fetched from the target
    // afterwards.
    if (DResult r = target.SetNewResDictionary(&empty); r < 0) return r;
    if (!(targetDR = target.GetResDict())) return kOutOfMemory;
  }
  if (sourceDR)
    if (DResult r = MergeResources(sourceDR, targetDR, names.table); r < 0) return r;

  // Linking: each step can be undone without allocating.
  DPDFObject* parent = nullptr;
  if (DResult r = targetForm->doc->CreateNewObject(parent); r < 0) return r;
  DPDFVariant* fieldRef = NewReference(parent);
  if (!fieldRef) return kOutOfMemory;
  struct OldParent {
    DPDFDictionary* field;
    DPDFObject* before;  // null: the field had no Parent reference
    bool added;
  };
  DVector<OldParent> undo(-2);
  // Room for every entry is made now, because the results of undo.Append below are not checked: a
  // lost entry would leave a field pointing to the abandoned parent.
  if (DResult r = undo.Reserve(tops.count); r < 0) {
    delete fieldRef;
    return r;
  }
  // Takes back the Parent changes made so far: an added entry is removed, a former reference
  // restored, and an entry of another type set to null.
  auto rollback = [&] {
    for (OldParent& o : undo) {
      if (o.added) {
        o.field->ClearValue("Parent");
      } else if (DPDFVariant* p = o.field->Get("Parent")) {
        if (o.before) p->SetValue(o.before);
        else p->SetNull();
      }
    }
  };
  for (DPDFDictionary* top : tops) {
    DPDFVariant* existing = top->Get("Parent");
    DResult r = 0;
    if (existing) {
      // A Parent that is not a reference meant nothing; an undo makes it null.
      DPDFObject* before = existing->type == vtReference ? existing->objectValue : nullptr;
      existing->SetValue(parent);
      undo.Append(OldParent{top, before, false});
    } else {
      DPDFVariant* ref = NewReference(parent);
      r = Put(top, "Parent", ref);
      if (r >= 0) undo.Append(OldParent{top, nullptr, true});
    }
    if (r < 0) {
      rollback();
      delete fieldRef;
      return r;
    }
  }
  // The last step that can fail. Until it succeeds the target's Fields does not list the new
  // parent, so undoing the Parent entries is enough.
  if (DResult r = target.fields->ncInsertAt(-1, fieldRef); r < 0) {
    rollback();
    delete fieldRef;
    return r;
  }
  // The object gets its dictionary by a swap, without copying. Together with Apply this comes
  // after the last possible failure, so the new names appear only in a completed merge.
  parent->value.SwapWith(&parentValue);
  rewrites.Apply();
  return 0;
}

// ---- Copies of a terminal field ----

DResult DObjHelper_AcroForm::FindIndexInParentsArray(DPDFArray* container, DPDFObject* field,
                                                     uint32_t& index) {
  for (uint32_t i = 0; container && i < container->GetCount(); ++i) {
    // Compares the objects themselves, not names or contents; the first element that leads to
    // field counts.
    if (KidObject(container->Get(i)) == field) {
      index = i;
      return 0;
    }
  }
  return kInvalidFormField;
}

DResult DObjHelper_AcroForm::CopyAllFieldKeysIntoDict(DPDFDictionary* field,
                                                      DPDFDictionary* parent) {
  // Keys the field lacks are skipped. These are copies: the field keeps its entries until the new
  // parent is complete, and Ff and FT stay on the kids for good.
  static const char* const kShared[] = {"T", "Ff", "FT", "V", "DA", "TU"};
  for (const char* key : kShared)
    if (DPDFVariant* v = field->Get(key))
      if (DResult r = parent->Set(key, v); r < 0) return r;
  return 0;
}

DResult DObjHelper_AcroForm::MakeCopyOfTerminalField(DVector<DPDFObject*>& newWidgets,
                                                     DPDFObject* field, uint32_t /*unused*/,
                                                     uint32_t count) {
  if (!field || count == 0) return kBadArgument;
  if (!fields || fields->GetCount() == 0) return kInvalidAcroForm;
  DPDFDictionary* fd = field->GetDict();
  if (!fd || !field->doc) return kInvalidFormField;
  DPDFDocument* doc = field->doc;

  // The array that lists the field: Kids of its parent, or the form's Fields when it has none. A
  // Parent that cannot be resolved is an error, not a reason to search Fields.
  DPDFArray* container = fields;
  DPDFVariant* parentEntry = fd->Get("Parent");
  DPDFObject* oldParent =
      parentEntry && parentEntry->type == vtReference ? parentEntry->objectValue : nullptr;
  if (parentEntry) {
    DPDFDictionary* pd = ResolveDict(parentEntry);
    if (!pd) return kInvalidFormField;
    container = ArrayEntry(pd, "Kids");
    if (!container) return kInvalidFormField;
  }
  uint32_t at = 0;
  if (DResult r = FindIndexInParentsArray(container, field, at); r < 0) return r;
  const uint32_t widgetsBefore = newWidgets.count;
  // With the room made here the appends below cannot fail, so their results are not checked. The
  // cast keeps the sum from wrapping at 32 bits.
  if (DResult r = newWidgets.Reserve((uint64_t)widgetsBefore + count); r < 0) return r;
  auto giveUp = [&](DResult r) {
    // Only the list is shortened; the objects belong to the document. count and usedEnd describe
    // the same length and must change together.
    newWidgets.count = widgetsBefore;  // the objects stay, unreferenced, in the table
    newWidgets.usedEnd = newWidgets.start + widgetsBefore;
    return r;
  };

  // A nameless kid: siblings with the same entries.
  if (!fd->Get("T") && parentEntry) {
    if (DResult r = container->items.Reserve((uint64_t)container->GetCount() + count); r < 0)
      return r;
    // The references wait here until every sibling exists, so a failure halfway leaves the
    // parent's Kids untouched.
    DVector<DPDFVariant*> refs(-2);
    if (DResult r = refs.Reserve(count); r < 0) return r;
    for (uint32_t k = 0; k < count; ++k) {
      DPDFObject* c = nullptr;
      DResult r = doc->CreateNewObject(c);
      DPDFDictionary copy(fd);
      if (r >= 0 && copy.GetCount() != fd->GetCount()) r = kOutOfMemory;
      DPDFVariant* ref = r >= 0 ? NewReference(c) : nullptr;
      if (r >= 0 && !ref) r = kOutOfMemory;
      if (r < 0) {
        for (DPDFVariant* v : refs) delete v;
        return giveUp(r);
      }
      c->value.SetValue(&copy);
      if (!c->value.dictValue) {
        // ref is not in refs yet, so it is deleted on its own before the others.
        delete ref;
        for (DPDFVariant* v : refs) delete v;
        return giveUp(kOutOfMemory);
      }
      refs.Append(ref);
      newWidgets.Append(c);
    }
    for (DPDFVariant* ref : refs) container->ncInsertAt(-1, ref);  // room reserved
    return 0;
  }

  // A named (or top-level) field: a new parent, the field and its copies as kids.
  DPDFObject* parent = nullptr;
  if (DResult r = doc->CreateNewObject(parent); r < 0) return r;
  DPDFDictionary parentDict;
  if (DResult r = CopyAllFieldKeysIntoDict(fd, &parentDict); r < 0) return giveUp(r);
  DPDFArray kids;
  {
    // The original becomes the first kid, ahead of its copies. InsertAt copies the reference, so
    // the local value may go out of scope.
    DPDFVariant self;
    self.SetValue(field);
    if (DResult r = kids.InsertAt(-1, &self); r < 0) return giveUp(r);
  }
  // The pattern for all copies, taken while the field still has its own entries. A smaller count
  // than the field's means that the copy ran out of memory.
  DPDFDictionary widget(fd);
  if (widget.GetCount() != fd->GetCount()) return giveUp(kOutOfMemory);
  static const char* const kMoved[] = {"T", "V", "DA", "TU"};
  // The new parent holds these, and the kids inherit or share them. Without T the copies add
  // nothing to the name, so they are widgets of the same field.
  for (const char* key : kMoved) widget.ClearValue(key);
  {
    DPDFVariant up;
    up.SetValue(parent);
    if (DResult r = widget.Set("Parent", &up); r < 0) return giveUp(r);
  }
  for (uint32_t k = 0; k < count; ++k) {
    DPDFObject* c = nullptr;
    if (DResult r = doc->CreateNewObject(c); r < 0) return giveUp(r);
    // Copies the pattern, so each widget has a dictionary of its own and can later get its own
    // page and place.
    c->value.SetValue(&widget);
    if (!c->value.dictValue || c->value.dictValue->GetCount() != widget.GetCount())
      return giveUp(kOutOfMemory);
    DPDFVariant ref;
    ref.SetValue(c);
    if (DResult r = kids.InsertAt(-1, &ref); r < 0) return giveUp(r);
    newWidgets.Append(c);
  }
  {
    DPDFVariant kv;
    kv.SetValue(&kids);
    if (!kv.arrayValue || kv.arrayValue->GetCount() != kids.GetCount()) return giveUp(kOutOfMemory);
    if (DResult r = parentDict.Set("Kids", &kv); r < 0) return giveUp(r);
  }
  // The new parent takes the field's place in the tree, one level above it, so it points to the
  // parent the field had.
  if (oldParent) {
    DPDFVariant up;
    up.SetValue(oldParent);
    if (DResult r = parentDict.Set("Parent", &up); r < 0) return giveUp(r);
  }
  auto* containerRef = NewReference(parent);
  if (!containerRef) return giveUp(kOutOfMemory);
  // The field's Parent: an existing entry is overwritten in place; a new one
  // is the last step that can fail.
  {
    DPDFVariant up;
    up.SetValue(parent);
    if (DResult r = fd->Set("Parent", &up); r < 0) {
      delete containerRef;
      return giveUp(r);
    }
  }
  parent->value.SetValue(&parentDict);
  if (!parent->value.dictValue || parent->value.dictValue->GetCount() != parentDict.GetCount()) {
    // Put the field back as it was.
    if (oldParent) fd->Get("Parent")->SetValue(oldParent);
    else fd->ClearValue("Parent");
    delete containerRef;
    return giveUp(kOutOfMemory);
  }
  static const char* const kTaken[] = {"T", "V", "DA", "TU"};
  // Removed only now that the parent holds its copies. A field "sig" with count 2 ends as a parent
  // "sig" with three nameless kids, and its fully qualified name is unchanged.
  for (const char* key : kTaken) fd->ClearValue(key);
  // Replaces the field's reference at its old position, so the container keeps its length and the
  // order of the other fields.
  container->ncSet(at, containerRef);
  return 0;
}
