// Small builders for tests: values from literals and documents made in
// memory, so a test states its fixture in a line or two.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"

namespace testobj {

// Heap variants handed to containers with the nc operations.
inline DPDFVariant* Int(int64_t v) {
  auto* x = new DPDFVariant();
  x->SetValue(v);
  return x;
}
inline DPDFVariant* Real(double v) {
  auto* x = new DPDFVariant();
  x->SetValue(v);
  return x;
}
inline DPDFVariant* Bool(int v) {
  auto* x = new DPDFVariant();
  x->SetValue(v);
  return x;
}
inline DPDFVariant* Null() {
  auto* x = new DPDFVariant();
  x->SetNull();
  return x;
}
inline DPDFVariant* Name(const std::string& s) {
  auto* x = new DPDFVariant();
  x->ncSetName(new DPDFString((const unsigned char*)s.data(), (uint32_t)s.size()));
  return x;
}
inline DPDFVariant* Str(const std::string& s) {
  auto* x = new DPDFVariant();
  x->ncSetValue(new DPDFString((const unsigned char*)s.data(), (uint32_t)s.size()));
  return x;
}
inline DPDFVariant* Ref(DPDFObject* o) {
  auto* x = new DPDFVariant();
  x->SetValue(o);
  return x;
}
inline DPDFVariant* Arr(std::initializer_list<DPDFVariant*> items) {
  auto* a = new DPDFArray(nullptr);
  for (DPDFVariant* v : items) a->ncInsertAt(-1, v);
  auto* x = new DPDFVariant();
  x->ncSetValue(a);
  return x;
}
inline DPDFVariant* ArrOf(const std::vector<DPDFVariant*>& items) {
  auto* a = new DPDFArray(nullptr);
  for (DPDFVariant* v : items) a->ncInsertAt(-1, v);
  auto* x = new DPDFVariant();
  x->ncSetValue(a);
  return x;
}
inline DPDFVariant* Dict(std::initializer_list<std::pair<const char*, DPDFVariant*>> items) {
  auto* d = new DPDFDictionary(nullptr);
  for (auto& kv : items) d->ncSet(kv.first, kv.second);
  auto* x = new DPDFVariant();
  x->ncSetValue(d);
  return x;
}

inline std::string Bytes(const DPDFString* s) {
  return s && s->length ? std::string((const char*)s->data, s->length) : std::string();
}

// A short text form of a value, enough to compare values: a reference is
// "R" and its target's number (so values of two documents compare), a
// temporary one "T" and its number; reals with six decimals.
inline std::string Text(const DPDFVariant* v, int depth = 0) {
  if (!v) return "-";
  if (depth > 64) return "...";
  switch (v->type) {
    case vtNull:
      return "null";
    case vtBoolean:
      return v->boolValue ? "true" : "false";
    case vtInteger:
      return std::to_string(v->intValue);
    case vtReal:
      return std::to_string(v->realValue);
    case vtName:
      return "/" + Bytes(v->stringValue);
    case vtString:
      return "(" + Bytes(v->stringValue) + ")";
    case vtReference:
      return "R" + std::to_string(v->objectValue ? v->objectValue->number : 0);
    case vtTempREF:
      return "T" + std::to_string(v->tempRef.number);
    case vtArray: {
      std::string s = "[";
      for (uint32_t i = 0; v->arrayValue && i < v->arrayValue->GetCount(); ++i) {
        s += (i ? " " : "") + Text(v->arrayValue->Get(i), depth + 1);
      }
      return s + "]";
    }
    case vtDictionary: {
      std::string s = "<<";
      const DPDFDictionary* d = v->dictValue;
      for (uint32_t i = 0; d && i < d->GetCount(); ++i) {
        s += (i ? " /" : "/") +
             std::string((const char*)d->entries[i]->key, d->entries[i]->keyLength) + " " +
             Text(d->entries[i]->value, depth + 1);
      }
      return s + ">>";
    }
    default:
      return "?";
  }
}

// Keys of a dictionary in index order.
inline std::vector<std::string> Keys(const DPDFDictionary* d) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < d->GetCount(); ++i) {
    out.emplace_back((const char*)d->entries[i]->key, d->entries[i]->keyLength);
  }
  return out;
}

// A document built in memory. Objects get table numbers (the table index)
// so they behave like objects read from a file; the fixture destroys them,
// as a reader would.
class MemDoc {
 public:
  MemDoc() {
    DPDFObject* zero = nullptr;
    doc.objects.Append(zero);  // slot 0 is never an object
  }
  ~MemDoc() { DestroyObjects(&doc); }

  static void DestroyObjects(DPDFDocument* d) {
    for (uint32_t i = 0; i < d->objects.count; ++i) delete d->objects[i];
    d->objects.Clear();
  }

  // A loaded object holding v (taken over; null: vtEmpty).
  DPDFObject* Add(DPDFVariant* v = nullptr) {
    DPDFObject* o = nullptr;
    doc.CreateNewObject(o);
    o->number = doc.objects.count - 1;
    if (v) {
      o->value.SwapWith(v);
      delete v;
    }
    return o;
  }
  // Replaces o's value by v (taken over).
  static void SetValue(DPDFObject* o, DPDFVariant* v) {
    o->value.SwapWith(v);
    delete v;
  }
  // A catalog with /Pages pointing at pagesRoot, set as root.
  DPDFObject* SetCatalog(DPDFVariant* catalogDict) {
    doc.root = Add(catalogDict);
    return doc.root;
  }

  DPDFDocument doc;
};

}  // namespace testobj
