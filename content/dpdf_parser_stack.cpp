#include "content/dpdf_parser_stack.h"

#include <new>

#include "content/content_limits.h"

namespace lim = ostrel_content_limit;

// Every slot of the block, used or not, holds a constructed item; a free
// slot has an empty text and no array, so a number push is two stores and
// a text push reuses the buffer its slot kept.

DPDF_Parser_Stack::DPDF_Parser_Stack() : items(nullptr), count(0), capacity(0), status(0) {}

DPDF_Parser_Stack::~DPDF_Parser_Stack() {
  PopItems(count);
  FreeStorage();
}

void DPDF_Parser_Stack::FreeStorage() {
  for (uint32_t i = 0; i < capacity; ++i) items[i].~Item();
  if (items) MKfree(items);
  items = nullptr;
  capacity = 0;
}

// Items hold a DPDFString, so they move by swapping into a fresh block
// rather than by a byte copy.
DResult DPDF_Parser_Stack::Grow() {
  if (capacity >= lim::kStackMaxItems) return ostrel_code::kOutOfMemory;
  uint64_t want = capacity < lim::kStackInitialItems ? lim::kStackInitialItems
                                                     : (uint64_t)capacity + capacity / 2;
  if (want > lim::kStackMaxItems) want = lim::kStackMaxItems;
  Item* block = (Item*)MKallocI((size_t)want * sizeof(Item), 255);
  if (!block) return ostrel_code::kOutOfMemory;
  for (uint32_t i = 0; i < want; ++i) new (&block[i]) Item{ikNumber, 0.0, DPDFString(), nullptr};
  for (uint32_t i = 0; i < count; ++i) {
    block[i].kind = items[i].kind;
    block[i].number = items[i].number;
    block[i].array = items[i].array;
    block[i].text.SwapWith(items[i].text);
  }
  for (uint32_t i = 0; i < capacity; ++i) items[i].~Item();
  if (items) MKfree(items);
  items = block;
  capacity = (uint32_t)want;
  return 0;
}

// Inline so the pushes need no call through the symbol table.
inline DPDF_Parser_Stack::Item* DPDF_Parser_Stack::NewTop() {
  if (count == capacity) {
    if (DResult r = Grow(); r < 0) {
      status = r;
      return nullptr;
    }
  }
  return &items[count++];
}

void DPDF_Parser_Stack::PushNumber(double v) {
  if (Item* it = NewTop()) {
    it->kind = ikNumber;
    it->number = v;
  }
}

void DPDF_Parser_Stack::PushNumber(int64_t v) {
  if (Item* it = NewTop()) {
    it->kind = ikNumber;
    it->number = (double)v;
  }
}

void DPDF_Parser_Stack::PushText(uint32_t kind, const DPDFString& src) {
  const DPDFString* from = &src;
  DPDFString copy;
  // Growing moves the items, and the source may be the text of one of them:
  // copy it out first.
  if (count == capacity && (const void*)from >= (const void*)items &&
      (const void*)from < (const void*)(items + capacity)) {
    if (copy.Set(src) < 0) {
      status = ostrel_code::kOutOfMemory;
      return;
    }
    from = &copy;
  }
  Item* it = NewTop();
  if (!it) return;
  if (it->text.Set(from->data, from->length) < 0) {
    --count;
    status = ostrel_code::kOutOfMemory;
    return;
  }
  it->kind = kind;
}

void DPDF_Parser_Stack::PushName(const DPDFString& name) { PushText(ikName, name); }

void DPDF_Parser_Stack::PushString(const DPDFString& s) { PushText(ikString, s); }

void DPDF_Parser_Stack::PushArray(DPDFVariant* v) {
  if (!v) return;
  if (v->type != vtArray) {
    delete v;
    return;
  }
  DPDFArray* a = v->arrayValue;
  v->arrayValue = nullptr;
  v->type = vtEmpty;
  delete v;
  // A null array means its copy failed earlier: an operand is missing.
  Item* it = a ? NewTop() : nullptr;
  if (!it) {
    delete a;
    status = ostrel_code::kOutOfMemory;
    return;
  }
  it->kind = ikArray;
  it->array = a;
}

int DPDF_Parser_Stack::HasTypes(uint32_t n, uint32_t kind) const {
  if (n > count) return 0;
  for (uint32_t i = count - n; i < count; ++i) {
    if (items[i].kind != kind) return 0;
  }
  return 1;
}

int DPDF_Parser_Stack::GetDoubles(uint32_t n, double* out) const {
  if (n > count || (n && !out)) return 0;
  const Item* from = items + (count - n);
  for (uint32_t i = 0; i < n; ++i) {
    if (from[i].kind != ikNumber) return 0;
    out[i] = from[i].number;
  }
  return 1;
}

uint32_t DPDF_Parser_Stack::GetName(char* buf, uint32_t size) const {
  if (!count || items[count - 1].kind != ikName) return 0;
  const DPDFString& name = items[count - 1].text;
  if (buf) {
    uint32_t n = size < name.length ? size : name.length;
    if (n) mki_CopyMemory(buf, name.data, n);
    buf[n] = 0;
  }
  return name.length;
}

uint32_t DPDF_Parser_Stack::GetName(DPDFString& out) const {
  if (!count || items[count - 1].kind != ikName) return 0;
  if (out.Set(items[count - 1].text) < 0) return 0;
  return out.length;
}

int DPDF_Parser_Stack::GetString(DPDFString& out) const {
  if (!count || items[count - 1].kind != ikString) return 0;
  return out.Set(items[count - 1].text) < 0 ? 0 : 1;
}

int DPDF_Parser_Stack::GetArray(DPDFArray*& out) const {
  if (!count || items[count - 1].kind != ikArray) return 0;
  out = items[count - 1].array;
  return 1;
}

void DPDF_Parser_Stack::PopItems(uint32_t n) {
  if (n > count) n = count;
  while (n--) {
    Item& it = items[--count];
    if (it.array) {
      delete it.array;
      it.array = nullptr;
    }
    if (it.text.capacity > lim::kStackRetainedTextBytes) {
      it.text.SetNewSize(0);
    } else if (it.text.length) {
      it.text.length = 0;
      it.text.data[0] = 0;
    }
  }
}

void DPDF_Parser_Stack::Clear() {
  PopItems(count);
  status = 0;
  if (capacity > lim::kStackRetainedItems) FreeStorage();
}
