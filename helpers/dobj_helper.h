// DObjHelper: the common base of the document helpers, a view of one
// indirect object of a document. The object is not owned (the document
// owns it) and must outlive every call on the helper; a helper caches
// nothing, so every call sees the object as it is now.
//
// The one data member and the virtual slots (destructor, Parse) are the
// binary interface of every helper. Do not reorder or add members.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objects/dpdf_object.h"

class DPDFDictionary;

class OSTREL_API DObjHelper {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDFObject* obj;  // the viewed object; not owned; may be null

  explicit DObjHelper(DPDFObject* object = nullptr) : obj(object) {}
  DObjHelper(const DObjHelper&) = default;
  DObjHelper& operator=(const DObjHelper&) = default;

  virtual ~DObjHelper();
  // Prepares a helper that keeps state of its own; 0 here.
  virtual DResult Parse();

  // The view now shows that object.
  void SetNewObject(DPDFObject* object) { obj = object; }

 protected:
  // The object's value when it is a dictionary, else null (no entries).
  DPDFDictionary* Dict() const { return obj ? obj->GetDict() : nullptr; }
};

// The platform's debugger output channel, which the form helper writes its
// diagnostics to. This platform has none, so the text goes to the sink set
// here, or nowhere while none is set (the default). A host that wants the
// diagnostics sets a sink; the sink receives text that is not terminated.
typedef void (*DebugOutputSink)(const char* text, size_t length, void* context);
// Installs sink (null: none) and returns the one installed before. Not
// synchronised: set it before helpers run on other threads.
OSTREL_API DebugOutputSink SetDebugOutputSink(DebugOutputSink sink, void* context);
// Writes text to the sink, if one is set.
OSTREL_API void DebugOutput(const char* text, size_t length);
