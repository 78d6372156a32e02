// Reading the parameters of colour-space arrays: the dictionary of the
// calibrated, Lab and ICC-based families, number arrays, the data of
// lookup and profile streams, and the spaces that Separation and Indexed
// spaces build on.
#pragma once

#include <cstdint>

#include "platform/runtime/dsio.h"
#include "platform/runtime/result_codes.h"

class DPDFArray;
class DPDFDictionary;
class DPDFDocument;
class DPDFStream;
class DPDFVariant;
class DPDF_ColorSpace;

namespace colour_entries {

// Every kind a value can have once references are followed.
constexpr uint32_t kMaskAnyValue = 0x1FF & ~(1u << 0);

// The dictionary that is entry 1 of a (references followed).
// kInvalidPropertyType for an array without one or an entry of another
// kind; a parse failure as it comes.
DResult ParamDict(DPDFArray* a, DPDFDictionary*& out);

// Entry key of d, references followed, when its kind is in mask. A missing
// entry: kRequiredPropertyNotSet when required, else null with result 0.
// Another kind: kInvalidPropertyType.
DPDFVariant* Find(DPDFDictionary* d, const char* key, uint32_t mask, bool required,
                  DResult& result);

// The first n numbers of the array at key (elements may be references)
// into out. Absent and not required: 0, out untouched. Not an array:
// kInvalidPropertyType; fewer than n numbers or a non-number among them:
// kInvalidPropertyValue.
DResult ReadNumbers(DPDFDictionary* d, const char* key, bool required, double* out, uint32_t n);

// The stream's data with its filters undone: length bytes of io from
// offset. kNotEnoughDataInStream when fewer bytes can be read than the
// stream claims.
DResult StreamData(DPDFStream* s, DSIO*& io, int64_t& offset, int64_t& length);

// Exactly n bytes of io at offset into out, or kNotEnoughDataInStream.
DResult ReadBytes(DSIO* io, int64_t offset, uint8_t* out, uint32_t n);

// Walks the chain of Separation alternates and Indexed bases below a
// without building anything: kInvalidObjectStructure when it is longer
// than kMaxColorSpaceNesting (a chain that leads back to itself among
// them), else 0. Entries it cannot follow end the walk; Init reports them.
DResult CheckNesting(DPDFArray* a);

// The space v names or describes (references followed): a device family's
// name gives the document's device space, an array the document's cached
// space for it. A name that yields no space, or an array the cache cannot
// build, is kInvalidPropertyValue (running out of memory and nesting too
// deep keep their own codes); another kind kInvalidPropertyType.
DPDF_ColorSpace* SpaceFor(DPDFDocument* doc, DPDFVariant* v, DResult& result);

// The family an array names in its first entry (csUnknown when it names
// none), without building the space.
int32_t FamilyOf(const DPDFArray* a);

}  // namespace colour_entries
