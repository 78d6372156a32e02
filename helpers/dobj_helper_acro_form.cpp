#include "helpers/dobj_helper_acro_form.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "helpers/dobj_helper_field_internal.h"
#include "helpers/helpers_limits.h"
#include "objects/dpdf_document.h"
#include "objects/object_limits.h"
#include "objects/value_helpers.h"

using namespace ostrel_code;
using namespace ostrel_helpers;

namespace {

constexpr const char kTopNamesHead[] = "\nTop level names\n----------------\n";
constexpr const char kTopNamesTail[] = "----------------\n";
constexpr const char kNamelessWithKids[] = "<<<<---- FormField with kids, but without partial name --->>>>";

uint64_t Mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

uint64_t HashBytes(uint64_t h, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Levels of a value that take part in its hash: enough to tell actions
// apart, and a hash stays cheap however deep the value.
constexpr int kHashDepth = 4;

// Agrees with DPDFVariant::IsEqualTo: equal values hash alike.
uint64_t HashOf(const DPDFVariant* v, int depth) {
  uint64_t h = Mix(0xCBF29CE484222325ull, (uint64_t)v->type);
  switch (v->type) {
    case vtBoolean: return Mix(h, (uint64_t)(uint32_t)v->boolValue);
    case vtInteger: return Mix(h, (uint64_t)v->intValue);
    case vtReal: {
      double d = v->realValue == 0 ? 0.0 : v->realValue;  // -0 equals 0
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return Mix(h, bits);
    }
    case vtName:
    case vtString:
      return v->stringValue ? HashBytes(h, v->stringValue->data, v->stringValue->length) : h;
    case vtArray: {
      const DPDFArray* a = v->arrayValue;
      if (!a) return h;
      h = Mix(h, a->GetCount());
      for (uint32_t i = 0; depth > 0 && i < a->GetCount(); ++i) h = Mix(h, HashOf(a->Get(i), depth - 1));
      return h;
    }
    case vtDictionary: {
      const DPDFDictionary* d = v->dictValue;
      if (!d) return h;
      h = Mix(h, d->GetCount());
      for (uint32_t i = 0; depth > 0 && i < d->GetCount(); ++i) {
        const DPDFDictionaryEntry* e = d->entries[i];
        h = Mix(HashBytes(h, e->key, e->keyLength), HashOf(e->value, depth - 1));
      }
      return h;
    }
    case vtReference: return Mix(h, (uint64_t)(uintptr_t)v->objectValue);
    default: return h;
  }
}

// Fields the walk is inside of, to keep a kid that leads back up the path
// from being entered again.
bool OnPath(const std::vector<DPDFObject*>& path, const DPDFObject* o) {
  for (const DPDFObject* p : path)
    if (p == o) return true;
  return false;
}

// The kid an element leads to, or null.
DPDFObject* KidObject(DPDFVariant* e) {
  DResult r = 0;
  return e ? e->GetObjectA(1, r) : nullptr;
}

void TruncateName(DPDFString& s, uint32_t n) {
  if (n >= s.length) return;
  s.length = n;
  s.data[n] = 0;
}

// Removes the vtNull elements of a, keeping the order, in one pass.
void RemoveNulls(DPDFArray* a) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < a->items.count; ++i) {
    DPDFVariant* v = a->items[i];
    if (v->type == vtNull) {
      delete v;
    } else {
      a->items[kept++] = v;
    }
  }
  a->items.count = kept;
  a->items.usedEnd = a->items.start + kept;
}

}  // namespace

// The actions met so far, hashed, so that adding one costs the same however
// many there are.
class DObjHelper_AcroForm::ActionIndex {
 public:
  explicit ActionIndex(const DVector<DPDFVariant*>& existing) {
    for (DPDFVariant* v : existing) Insert(v);
  }
  // True when an equal entry is known already; otherwise it is noted.
  bool Seen(DPDFVariant* v) {
    uint64_t h = HashOf(v, kHashDepth);
    auto range = byHash_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second->IsEqualTo(v)) return true;
    byHash_.emplace(h, v);
    return false;
  }

 private:
  void Insert(DPDFVariant* v) {
    if (v) byHash_.emplace(HashOf(v, kHashDepth), v);
  }
  std::unordered_multimap<uint64_t, DPDFVariant*> byHash_;
};

DObjHelper_AcroForm::DObjHelper_AcroForm(DPDFObject* form) : DObjHelper(form), fields(nullptr) {}

DObjHelper_AcroForm::~DObjHelper_AcroForm() {
  ClearAllFieldsInfo();
  ClearResNames();
}

DResult DObjHelper_AcroForm::Parse() {
  DPDFDictionary* d = Dict();
  DPDFVariant* f = d ? d->Get("Fields") : nullptr;
  if (!f) return kInvalidAcroForm;
  DResult r = 0;
  DPDFVariant* a = GetOneOfVariants(f, r, kMaskArray);
  if (!a) return r;
  fields = a->GetArray();
  return 0;
}

uint32_t DObjHelper_AcroForm::VisitBudget() const {
  if (!obj || !obj->doc) return UINT32_MAX;
  uint64_t n = (uint64_t)obj->doc->objects.GetCount() + ostrel_limit::kTreeVisitSlack;
  return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

DResult DObjHelper_AcroForm::ParseAllFormFields() {
  if (DResult r = Parse(); r < 0) return r;
  ClearAllFieldsInfo();
  ClearResNames();
  terminalPages.Clear();
  GetAllResNames();
  ActionIndex index(actions);
  uint64_t nameBudget = ostrel_limit::kMaxFieldNameBytes;
  uint32_t visits = 0;
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFObject* field = KidObject(fields->Get(i));
    if (!field) continue;
    curName.Set(nullptr, 0);
    DResult r = VisitField(field, index, nameBudget, visits);
    if (r == kOutOfMemory) return r;
    if (r == kInvalidObjectStructure) break;
  }
  curName.Set(nullptr, 0);
  DebugOutput(kTopNamesHead, sizeof kTopNamesHead - 1);
  for (DPDFString* s : topLevelNames)
    if (s) DebugOutput((const char*)s->data, s->length);
  DebugOutput(kTopNamesTail, sizeof kTopNamesTail - 1);
  return 0;
}

// The field and its descendants, pre-order, with an explicit stack. Returns
// kInvalidFormField for a field that is not a dictionary and
// kInvalidObjectStructure when a budget ran out (the whole walk ends).
DResult DObjHelper_AcroForm::VisitField(DPDFObject* field, ActionIndex& index, uint64_t& nameBudget,
                                        uint32_t& visits) {
  struct Frame {
    DPDFArray* kids;
    uint32_t next;
    uint32_t nameBefore;  // curName's length before this field's name
    bool named;
  };
  std::vector<Frame> frames;
  std::vector<DPDFObject*> path;
  DResult first = 0;
  // Enters one field: its record, or its actions when it is terminal.
  auto enter = [&](DPDFObject* f) -> DResult {
    if (++visits > VisitBudget()) return kInvalidObjectStructure;
    DPDFDictionary* d = f->GetDict();
    if (!d) return kInvalidFormField;
    DObjHelper_FormField helper(f);
    Frame fr{helper.GetKidsArray(), 0, curName.length, false};
    if (DPDFString* t = helper.GetPartialName()) {
      fr.named = true;
      DResult r = 0;
      if (curName.length == 0) {
        r = curName.Set(*t);
        if (r >= 0) r = topLevelNames.Append(t);
      } else {
        r = curName.Append('.');
        if (r >= 0) r = curName.Append(t->data, t->length);
      }
      if (r < 0) return r;
      if (curName.length > nameBudget) return kInvalidObjectStructure;
      nameBudget -= curName.length;
      auto* info = new FieldInfo{DObjHelper_FormField(f), DPDFString(curName.data, curName.length)};
      if (info->name.length != curName.length) r = kOutOfMemory;
      if (r < 0 || (r = fieldsInfo.Append(info)) < 0) {
        delete info;
        return r;
      }
    }
    if (!fr.kids) {
      if (DPDFObject* page = helper.GetPage(); page && page->GetDict())
        AddFromAAToActions(page->GetDict()->Get("AA"), index);
      AddToActions(helper.Get_A(), index);
      AddFromAAToActions(helper.Get_AA(), index);
    }
    frames.push_back(fr);
    path.push_back(f);
    return 0;
  };

  if ((first = enter(field)) < 0) return first;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.kids && top.next < top.kids->GetCount()) {
      DPDFObject* kid = KidObject(top.kids->Get(top.next++));
      if (!kid || frames.size() >= ostrel_limit::kMaxFieldTreeDepth || OnPath(path, kid)) continue;
      if (DResult r = enter(kid); r == kInvalidObjectStructure || r == kOutOfMemory) {
        TruncateName(curName, frames.front().nameBefore);
        return r;
      }
      continue;
    }
    TruncateName(curName, top.nameBefore);
    if (!top.named && top.kids) DebugOutput(kNamelessWithKids, sizeof kNamelessWithKids - 1);
    frames.pop_back();
    path.pop_back();
  }
  return 0;
}

void DObjHelper_AcroForm::AddToActions(DPDFVariant* entry, ActionIndex& index) {
  if (entry && !index.Seen(entry)) actions.Append(entry);
}

void DObjHelper_AcroForm::AddFromAAToActions(DPDFVariant* entry, ActionIndex& index) {
  if (!entry) return;
  DResult r = 0;
  DPDFVariant* aa = GetOneOfVariants(entry, r, kMaskDictionary);
  DPDFDictionary* d = aa ? aa->GetDict() : nullptr;
  for (uint32_t i = 0; d && i < d->GetCount(); ++i) AddToActions(d->entries[i]->value, index);
}

DObjHelper_FormField* DObjHelper_AcroForm::GetFieldByFQName(DPDFString& name) {
  for (FieldInfo* info : fieldsInfo)
    if (info->name.IsEqual(name)) return &info->field;
  return nullptr;
}

int DObjHelper_AcroForm::IsTopLevelName(DPDFString& name) {
  for (DPDFString* s : topLevelNames)
    if (s && s->IsEqual(name)) return 1;
  return 0;
}

DResult DObjHelper_AcroForm::GetAllTopLevelNames() {
  if (!fields) return kInvalidFormField;
  uint32_t visits = 0;
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFObject* field = KidObject(fields->Get(i));
    if (field && GetTopLevelNamesFromField(field, visits) == kInvalidObjectStructure) break;
  }
  return 0;
}

// A named field gives its name; a nameless one is looked through to its
// kids, on an explicit stack of the nameless fields entered.
DResult DObjHelper_AcroForm::GetTopLevelNamesFromField(DPDFObject* field, uint32_t& visits) {
  struct Frame {
    DPDFArray* kids;
    uint32_t next;
  };
  std::vector<Frame> frames;
  std::vector<DPDFObject*> path;
  auto enter = [&](DPDFObject* f) -> DResult {
    if (++visits > VisitBudget()) return kInvalidObjectStructure;
    if (!f->GetDict()) return kInvalidFormField;
    DObjHelper_FormField helper(f);
    if (DPDFString* t = helper.GetPartialName()) return topLevelNames.Append(t);
    if (DPDFArray* kids = helper.GetKidsArray()) {
      frames.push_back({kids, 0});
      path.push_back(f);
    }
    return 0;
  };
  DResult first = enter(field);
  if (first < 0) return first;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.kids->GetCount()) {
      DPDFObject* kid = KidObject(top.kids->Get(top.next++));
      if (!kid || frames.size() >= ostrel_limit::kMaxFieldTreeDepth || OnPath(path, kid)) continue;
      if (enter(kid) == kInvalidObjectStructure) return kInvalidObjectStructure;
      continue;
    }
    frames.pop_back();
    path.pop_back();
  }
  return 0;
}

DResult DObjHelper_AcroForm::GetAllResNames() {
  ClearResNames();
  DPDFDictionary* d = Dict();
  DPDFVariant* dr = d ? d->Get("DR") : nullptr;
  if (!dr) return kInvalidAcroForm;
  DResult r = 0;
  DPDFVariant* res = GetOneOfVariants(dr, r, kMaskDictionary);
  if (!res) return r;
  DPDFDictionary* rd = res->GetDict();
  for (uint32_t i = 0; rd && i < rd->GetCount(); ++i) {
    DPDFVariant* cat = GetOneOfVariants(rd->entries[i]->value, r, kMaskDictionary);
    if (!cat) continue;
    if ((r = CollectResNamesFromDict(cat->GetDict())) < 0) return r;
  }
  return 0;
}

DResult DObjHelper_AcroForm::CollectResNamesFromDict(DPDFDictionary* category) {
  for (uint32_t i = 0; category && i < category->GetCount(); ++i) {
    const DPDFDictionaryEntry* e = category->entries[i];
    auto* name = new DPDFString(e->key, e->keyLength);
    if (DResult r = resNames.Append(name); r < 0) {
      delete name;
      return r;
    }
  }
  return 0;
}

DPDFDictionary* DObjHelper_AcroForm::GetResDict() {
  DPDFDictionary* d = Dict();
  DPDFVariant* dr = d ? d->Get("DR") : nullptr;
  if (!dr) return nullptr;
  DResult r = 0;
  DPDFVariant* res = GetOneOfVariants(dr, r, kMaskDictionary);
  return res ? res->GetDict() : nullptr;
}

DResult DObjHelper_AcroForm::SetNewResDictionary(DPDFDictionary* resources) {
  DPDFDictionary* d = Dict();
  if (!d) return 0;
  auto* copy = new DPDFDictionary(resources);
  if (resources && copy->GetCount() != resources->GetCount()) {
    delete copy;
    return kOutOfMemory;
  }
  auto* v = new DPDFVariant();
  v->ncSetValue(copy);
  DResult r = d->ncSet("DR", v);
  if (r < 0) delete v;
  return r;
}

DPDFVariant* DObjHelper_AcroForm::Get_DA() {
  DPDFDictionary* d = Dict();
  return d ? d->Get("DA") : nullptr;
}

DResult DObjHelper_AcroForm::CleanDelPagesFields() {
  if (!fields) return 0;
  struct Frame {
    DPDFObject* field;
    DPDFArray* kids;
    uint32_t next;
  };
  uint32_t visits = 0;
  const uint32_t budget = VisitBudget();
  // A field is kept when any kid remains, or, without kids, unless its page
  // is deleted. Post-order on an explicit stack: a frame's result is known
  // once its kids are done.
  auto keepLeaf = [](DPDFObject* f) {
    DPDFObject* page = DObjHelper_FormField(f).GetPage();
    return !(page && page->mark == clDeletion);
  };
  std::vector<Frame> frames;
  std::vector<DPDFObject*> path;
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFVariant* e = fields->Get(i);
    if (e->type == vtNull) continue;  // removed below
    DPDFObject* top = KidObject(e);
    if (!top) continue;
    bool keepTop = true;
    auto push = [&](DPDFObject* f) -> int {  // 1 entered, else the leaf's answer
      DPDFArray* kids = DObjHelper_FormField(f).GetKidsArray();
      if (!kids) return keepLeaf(f) ? 2 : 0;
      frames.push_back({f, kids, 0});
      path.push_back(f);
      return 1;
    };
    int p = push(top);
    if (p != 1) keepTop = p == 2;
    while (!frames.empty()) {
      Frame& fr = frames.back();
      if (fr.next < fr.kids->GetCount()) {
        DPDFVariant* ke = fr.kids->Get(fr.next++);
        if (ke->type != vtReference) continue;
        DPDFObject* kid = KidObject(ke);
        if (!kid) {
          ke->SetNull();
          continue;
        }
        // Past the limits a kid is left as it is: nothing is removed on a guess.
        if (OnPath(path, kid) || frames.size() >= ostrel_limit::kMaxFieldTreeDepth || ++visits > budget) continue;
        int k = push(kid);
        if (k == 0) ke->SetNull();
        continue;
      }
      RemoveNulls(fr.kids);
      bool keep = fr.kids->GetCount() > 0;
      frames.pop_back();
      path.pop_back();
      if (frames.empty()) {
        keepTop = keep;
      } else if (!keep) {
        Frame& parent = frames.back();
        parent.kids->Get(parent.next - 1)->SetNull();
      }
    }
    if (!keepTop) e->SetNull();
  }
  RemoveNulls(fields);
  return 0;
}

void DObjHelper_AcroForm::ClearAllFieldsInfo() {
  for (FieldInfo* info : fieldsInfo) delete info;
  fieldsInfo.Clear();
}

void DObjHelper_AcroForm::ClearResNames() {
  for (DPDFString* s : resNames) delete s;
  resNames.Clear();
}
