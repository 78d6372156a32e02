// DObjHelper: the common base of the document helpers, a view of one
// indirect object of a document. The object is the document's; the helper
// never owns or changes it.
//
// The member and the order of the virtual operations are part of the
// binary interface. Do not reorder or add members.
#pragma once

#include "objects/dpdf_object.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DObjHelper {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDFObject* object;  // the viewed object; may be null

  explicit DObjHelper(DPDFObject* obj) : object(obj) {}
  DObjHelper(const DObjHelper&) = default;
  DObjHelper& operator=(const DObjHelper&) = default;
  virtual ~DObjHelper();
  // Reads what the helper needs from its object; 0 here.
  virtual DResult Parse();
};
