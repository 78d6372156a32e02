/*
 * Walks a form's field tree to collect full field names, actions and resource names, and prunes
 * fields whose page is marked for deletion. Parse finds the Fields array; ParseAllFormFields runs
 * it itself, while GetAllTopLevelNames and CleanDelPagesFields use the array an earlier Parse
 * left. The tree walks keep explicit stacks and bound themselves by a depth limit, a visit count
 * and a check of the current path, so cyclic or heavily shared Kids cannot hang them. Collected
 * names of resources and fields are copies the helper owns; actions and top-level names are
 * borrowed pointers.
 */
#include "helpers/dobj_helper_acro_form.h"

#include <cstring>
#include <new>

#include "helpers/dobj_helper_acro_form_internal.h"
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
constexpr const char kNamelessWithKids[] =
    "<<<<---- FormField with kids, but without partial name --->>>>";

// Shortens in place, so it needs no memory and cannot fail: "A.B" cut to 1 becomes "A". An n at or
// past the length changes nothing, which also avoids writing through the data of an empty string.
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
  // Slots past kept still hold pointers that were moved or deleted, so count and usedEnd must drop
  // together. For [ref, null, ref], kept ends as 2.
  a->items.count = kept;
  a->items.usedEnd = a->items.start + kept;
}

}  // namespace

DObjHelper_AcroForm::DObjHelper_AcroForm(DPDFObject* form) : DObjHelper(form), fields(nullptr) {}

DObjHelper_AcroForm::~DObjHelper_AcroForm() {
  ClearAllFieldsInfo();
  ClearResNames();
}

// On failure fields keeps its earlier value. On success it points into the form's own array, so
// replacing that array calls for another Parse.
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

// Bounds the fields one walk may enter. A proper tree reaches an object once, but Kids shared
// between parents multiply visits without forming a cycle: 30 levels that each list the next one
// twice would mean about 2^30. The sum is made in 64 bits so that it cannot wrap before the clamp;
// without a document there is no practical limit.
uint32_t DObjHelper_AcroForm::VisitBudget() const {
  if (!obj || !obj->doc) return UINT32_MAX;
  uint64_t n = (uint64_t)obj->doc->objects.GetCount() + ostrel_limit::kTreeVisitSlack;
  return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

DResult DObjHelper_AcroForm::ParseAllFormFields() {
  // Parse goes first, so a form without a usable Fields array returns before earlier results are
  // cleared.
  if (DResult r = Parse(); r < 0) return r;
  ClearAllFieldsInfo();
  ClearResNames();
  terminalPages.Clear();
  // A form without DR (or with one of another type) has no resource names.
  if (DResult r = GetAllResNames(); r == kOutOfMemory) return r;
  ActionIndex index;
  // Actions already in the list are made known to the index, so that this walk does not append
  // them again.
  if (DResult r = index.Seed(actions); r < 0) return r;
  // Both budgets span all top-level fields, so they bound the whole form. When one runs out, what
  // was collected so far stays and the result is still 0.
  uint64_t nameBudget = ostrel_limit::kMaxFieldNameBytes;
  uint32_t visits = 0;
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFObject* field = KidObject(fields->Get(i));
    if (!field) continue;
    curName.Set(nullptr, 0);
    // A field that is not a dictionary is skipped; a budget that ran out
    // ends the walk; any other failure is an allocation's.
    DResult r = VisitField(field, index, nameBudget, visits);
    if (r == kInvalidObjectStructure) break;
    if (r < 0 && r != kInvalidFormField) return r;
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
    // Null for a terminal field, which gets a frame all the same: popping it is what takes its
    // name off curName.
    DPDFArray* kids;
    uint32_t next;
    uint32_t nameBefore;  // curName's length before this field's name
    bool named;
  };
  DVector<Frame> frames(-2);
  // The fields of the open frames, in step with them; a kid already on it would close a cycle.
  DVector<DPDFObject*> path(-2);
  DResult first = 0;
  // Enters one field: its record, or its actions when it is terminal.
  auto enter = [&](DPDFObject* f) -> DResult {
    if (++visits > VisitBudget()) return kInvalidObjectStructure;
    DPDFDictionary* d = f->GetDict();
    if (!d) return kInvalidFormField;
    DObjHelper_FormField helper(f);
    // The length is taken before the name is added. With curName "A.B" and a field "C", nameBefore
    // is 3, curName grows to "A.B.C", and the pop cuts it back to 3.
    Frame fr{helper.GetKidsArray(), 0, curName.length, false};
    if (DPDFString* t = helper.GetPartialName()) {
      fr.named = true;
      DResult r = 0;
      // An empty curName means no named ancestor, so a named kid of nameless fields counts as top
      // level too.
      if (curName.length == 0) {
        r = curName.Set(*t);
        if (r >= 0) r = topLevelNames.Append(t);
      } else {
        r = curName.Append('.');
        if (r >= 0) r = curName.Append(t->data, t->length);
      }
      if (r < 0) return r;
      // The charge is the full name, since each record stores a copy of it: the chain A, A.B,
      // A.B.C costs 1 + 3 + 5 = 9 bytes. Long names in deep trees would otherwise grow
      // quadratically.
      if (curName.length > nameBudget) return kInvalidObjectStructure;
      nameBudget -= curName.length;
      auto* info = new (std::nothrow)
          FieldInfo{DObjHelper_FormField(f), DPDFString(curName.data, curName.length)};
      if (!info) return kOutOfMemory;
      // The string's constructor cannot report a failed allocation; a length that falls short
      // shows it. Until the append succeeds the record belongs to this code and must be deleted
      // here.
      if (info->name.length != curName.length) r = kOutOfMemory;
      if (r < 0 || (r = fieldsInfo.Append(info)) < 0) {
        delete info;
        return r;
      }
    }
    if (!fr.kids) {
      DResult r = 0;
      // Fields on one page all bring the same page actions; the index lets them into the list only
      // once.
      if (DPDFObject* page = helper.GetPage(); page && page->GetDict())
        r = AddFromAAToActions(page->GetDict()->Get("AA"), index);
      if (r >= 0) r = AddToActions(helper.Get_A(), index);
      if (r >= 0) r = AddFromAAToActions(helper.Get_AA(), index);
      if (r < 0) return r;
    }
    if (DResult r = frames.Append(fr); r < 0) return r;
    if (DResult r = path.Append(f); r < 0) return r;
    return 0;
  };

  const uint32_t nameAtStart = curName.length;
  if ((first = enter(field)) < 0) {
    TruncateName(curName, nameAtStart);
    return first;
  }
  while (frames.count) {
    Frame& top = frames[frames.count - 1];
    if (top.kids && top.next < top.kids->GetCount()) {
      // next moves on before the kid is entered, so the walk resumes with the following kid, and a
      // skipped one is not tried again.
      DPDFObject* kid = KidObject(top.kids->Get(top.next++));
      if (!kid || frames.count >= ostrel_limit::kMaxFieldTreeDepth || OnPath(path, kid)) continue;
      // May grow the stack: `top` is not used after this.
      if (DResult r = enter(kid); r < 0 && r != kInvalidFormField) {
        // Open frames are not unwound on failure, so the names they added are cut off in one step.
        TruncateName(curName, nameAtStart);
        return r;
      }
      continue;
    }
    TruncateName(curName, top.nameBefore);
    if (!top.named && top.kids) DebugOutput(kNamelessWithKids, sizeof kNamelessWithKids - 1);
    frames.RemoveAt(frames.count - 1);
    path.RemoveAt(path.count - 1);
  }
  return 0;
}

// Stores the pointer, not a copy. A null entry counts as success, so callers can pass lookups on
// unchecked.
DResult DObjHelper_AcroForm::AddToActions(DPDFVariant* entry, ActionIndex& index) {
  if (!entry) return 0;
  bool seen = false;
  if (DResult r = index.Add(entry, seen); r < 0) return r;
  return seen ? 0 : actions.Append(entry);
}

DResult DObjHelper_AcroForm::AddFromAAToActions(DPDFVariant* entry, ActionIndex& index) {
  if (!entry) return 0;
  DResult r = 0;
  DPDFVariant* aa = GetOneOfVariants(entry, r, kMaskDictionary);
  DPDFDictionary* d = aa ? aa->GetDict() : nullptr;
  for (uint32_t i = 0; d && i < d->GetCount(); ++i)
    if ((r = AddToActions(d->entries[i]->value, index)) < 0) return r;
  return 0;
}

// Expects the full name, such as "A.B", and returns the first match in walk order. The result lies
// inside a record of this helper and dies with the next ParseAllFormFields that gets past Parse.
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
    DResult r = field ? GetTopLevelNamesFromField(field, visits) : 0;
    if (r == kInvalidObjectStructure) break;
    if (r < 0 && r != kInvalidFormField) return r;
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
  DVector<Frame> frames(-2);
  DVector<DPDFObject*> path(-2);
  auto enter = [&](DPDFObject* f) -> DResult {
    if (++visits > VisitBudget()) return kInvalidObjectStructure;
    if (!f->GetDict()) return kInvalidFormField;
    DObjHelper_FormField helper(f);
    // Returning without a frame ends the descent here: under a nameless field with kids A and B, a
    // kid C of A is not listed.
    if (DPDFString* t = helper.GetPartialName()) return topLevelNames.Append(t);
    if (DPDFArray* kids = helper.GetKidsArray()) {
      if (DResult r = frames.Append(Frame{kids, 0}); r < 0) return r;
      return path.Append(f);
    }
    return 0;
  };
  DResult first = enter(field);
  if (first < 0) return first;
  while (frames.count) {
    Frame& top = frames[frames.count - 1];
    if (top.next < top.kids->GetCount()) {
      DPDFObject* kid = KidObject(top.kids->Get(top.next++));
      if (!kid || frames.count >= ostrel_limit::kMaxFieldTreeDepth || OnPath(path, kid)) continue;
      if (DResult r = enter(kid); r < 0 && r != kInvalidFormField) return r;
      continue;
    }
    frames.RemoveAt(frames.count - 1);
    path.RemoveAt(path.count - 1);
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
    // Entries of DR that are not dictionaries, such as a ProcSet array, hold no names. Names are
    // listed without their category, so one used for both a font and an XObject appears twice.
    if (!cat) continue;
    if ((r = CollectResNamesFromDict(cat->GetDict())) < 0) return r;
  }
  // r may still hold the status of a skipped category, so it is not returned.
  return 0;
}

DResult DObjHelper_AcroForm::CollectResNamesFromDict(DPDFDictionary* category) {
  for (uint32_t i = 0; category && i < category->GetCount(); ++i) {
    const DPDFDictionaryEntry* e = category->entries[i];
    auto* name = new (std::nothrow) DPDFString(e->key, e->keyLength);
    if (!name) return kOutOfMemory;
    DResult r = name->length == e->keyLength ? resNames.Append(name) : kOutOfMemory;
    if (r < 0) {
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

// Stores a copy, so the caller keeps resources. A form that is not a dictionary is left alone and
// gives 0.
DResult DObjHelper_AcroForm::SetNewResDictionary(DPDFDictionary* resources) {
  DPDFDictionary* d = Dict();
  if (!d) return 0;
  auto* copy = new (std::nothrow) DPDFDictionary(resources);
  // A copy with fewer entries than its source is one whose allocations failed.
  if (!copy || (resources && copy->GetCount() != resources->GetCount())) {
    delete copy;
    return kOutOfMemory;
  }
  auto* v = new (std::nothrow) DPDFVariant();
  if (!v) {
    delete copy;
    return kOutOfMemory;
  }
  // From here v owns the copy, so the failure path deletes v alone.
  v->ncSetValue(copy);
  DResult r = d->ncSet("DR", v);
  if (r < 0) delete v;
  return r;
}

DPDFVariant* DObjHelper_AcroForm::Get_DA() {
  DPDFDictionary* d = Dict();
  return d ? d->Get("DA") : nullptr;
}

// Pages must carry the clDeletion mark before the call. Entries to drop are first set to null and
// squeezed out once their array is done, so that the indices in the frames stay valid. Only array
// entries go; the field objects are not deleted here.
DResult DObjHelper_AcroForm::CleanDelPagesFields() {
  if (!fields) return 0;
  struct Frame {
    DPDFArray* kids;
    uint32_t next;
  };
  DVector<Frame> frames(-2);
  DVector<DPDFObject*> path(-2);
  uint32_t visits = 0;
  const uint32_t budget = VisitBudget();
  // A field without kids is kept unless its page is deleted.
  auto keepLeaf = [](DPDFObject* f) {
    // A field for which no page is found is kept.
    DPDFObject* page = DObjHelper_FormField(f).GetPage();
    return !(page && page->mark == clDeletion);
  };
  // Enters a field with kids (1), or answers for one without: 2 keep, 0 not.
  auto enter = [&](DPDFObject* f, int& answer) -> DResult {
    DPDFArray* kids = DObjHelper_FormField(f).GetKidsArray();
    if (!kids) {
      answer = keepLeaf(f) ? 2 : 0;
      return 0;
    }
    answer = 1;
    if (DResult r = frames.Append(Frame{kids, 0}); r < 0) return r;
    return path.Append(f);
  };
  // Post-order on an explicit stack: a field with kids is kept when any kid
  // remains, which is known once its kids are done.
  for (uint32_t i = 0; i < fields->GetCount(); ++i) {
    DPDFVariant* e = fields->Get(i);
    if (e->type == vtNull) continue;  // removed below
    DPDFObject* top = KidObject(e);
    if (!top) continue;
    int answer = 0;
    if (DResult r = enter(top, answer); r < 0) return r;
    bool keepTop = answer == 2;
    while (frames.count) {
      Frame& fr = frames[frames.count - 1];
      if (fr.next < fr.kids->GetCount()) {
        DPDFVariant* ke = fr.kids->Get(fr.next++);
        if (ke->type != vtReference) continue;
        DPDFObject* kid = KidObject(ke);
        if (!kid) {
          ke->SetNull();
          continue;
        }
        // Past the limits a kid is left as it is: nothing is removed on a guess.
        if (OnPath(path, kid) || frames.count >= ostrel_limit::kMaxFieldTreeDepth ||
            ++visits > budget)
          continue;
        // May grow the stack: `fr` is not used after this.
        if (DResult r = enter(kid, answer); r < 0) return r;
        if (answer == 0) ke->SetNull();
        continue;
      }
      // With Kids [16 17] and only 17 on a deleted page, the second entry is null by now; one kid
      // remains and the field stays. With both gone the count is 0 and the field is dropped from
      // its parent in turn.
      RemoveNulls(fr.kids);
      bool keep = fr.kids->GetCount() > 0;
      frames.RemoveAt(frames.count - 1);
      path.RemoveAt(path.count - 1);
      if (!frames.count) {
        keepTop = keep;
      } else if (!keep) {
        // The parent's next already points past this field, so its slot is next - 1: a kid at
        // index 2 left next at 3.
        Frame& parent = frames[frames.count - 1];
        parent.kids->Get(parent.next - 1)->SetNull();
      }
    }
    if (!keepTop) e->SetNull();
  }
  RemoveNulls(fields);
  return 0;
}

// Also invalidates pointers that GetFieldByFQName handed out.
void DObjHelper_AcroForm::ClearAllFieldsInfo() {
  for (FieldInfo* info : fieldsInfo) delete info;
  fieldsInfo.Clear();
}

void DObjHelper_AcroForm::ClearResNames() {
  for (DPDFString* s : resNames) delete s;
  resNames.Clear();
}
