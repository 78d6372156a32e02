// DObjHelper_Page: what a renderer asks of a page: attributes inherited
// through the page tree, boxes, rotation and content streams. It reads the
// entries anew on every call and never changes the document; the returned
// pointers point into it.
//
// Same layout as DObjHelper: no members of its own.
#pragma once

#include "helpers/dobj_helper.h"
#include "objects/dpdf_dictionary.h"
#include "platform/runtime/d_vector.h"

class OSTREL_API DObjHelper_Page : public DObjHelper {
 public:
  // GetBox flags.
  enum : uint32_t {
    gbInherited = 1,  // look the key up through Parent as well
    gbNormalise = 2,  // order the corners: left <= right, bottom <= top
  };

  explicit DObjHelper_Page(DPDFObject* object = nullptr) : DObjHelper(object) {}

  // The entry of key (null: the empty key) in the page's dictionary, else
  // in the nearest ancestor's through Parent, as it stands (possibly a
  // reference); null when no dictionary up the chain has it. A Parent that
  // does not resolve to a dictionary, or that leads back to a dictionary
  // already passed, ends the search.
  DPDFVariant* _GetByInheritance(const char* key);

  // Resources by inheritance, as a dictionary. result: 0 (also when there
  // are none: null), or kInvalidPropertyType / the parse failure.
  DPDFDictionary* GetResources(DResult& result);

  // box[0..3] from key (flags above). Returns 4 (the numbers converted) on
  // success; kRequiredPropertyNotSet when absent; kInvalidPropertyType
  // unless it is an array of exactly four numbers; a parse failure. Equal
  // or unordered corners are left as they are when not normalising.
  int32_t GetBox(const char* key, double* box, uint32_t flags);
  // GetBox("MediaBox", box, gbInherited | gbNormalise). There is no
  // default page size.
  int32_t GetMediaBox(double* box);
  // CropBox likewise, falling back to the MediaBox when there is none.
  int32_t GetCropBox(double* box);

  // Rotate by inheritance, truncated toward zero to a multiple of 90 and
  // not reduced to 0..359 (450 stays 450, -100 gives -90). Results: 0;
  // kInfoRotateAbsent (rotation 0) when there is none; kInfoRotateNotMultiple
  // when it was not a multiple of 90 (rotation still delivered);
  // kInvalidPropertyType (rotation 0) for a value that is not a number.
  DResult GetPageRotation(int32_t& rotation);

  // Appends the page's own content stream objects in order (Contents is
  // not inherited): a single reference or an array of references, each
  // followed to the first object with a dictionary, which must have stream
  // data. No Contents: 0, nothing added. kInvalidPropertyType for an
  // element that is not a reference or an object without stream data;
  // objects appended before a failure stay in the vector.
  DResult GetContentsArray(DVector<DPDFObject*>& streams);
};
