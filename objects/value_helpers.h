// Value helpers: following reference chains to the value of the wanted kind
// (parsing objects on the way), and copying numeric arrays into plain
// buffers. No helper changes a value; parsing is their only side effect.
//
// Reference chains that come back to an object already passed end with
// kInvalidPropertyType, however long the loop (ChainGuard).
#pragma once

#include <cstdint>

#include "objects/dpdf_variant.h"

class DPDFArray;
class DPDFObject;

// Kind masks: bit t accepts tag t.
constexpr uint32_t VariantMask(DPDFVariant_Type t) { return 1u << t; }
constexpr uint32_t kMaskInteger = 1u << vtInteger;
constexpr uint32_t kMaskReal = 1u << vtReal;
constexpr uint32_t kMaskNumber = kMaskInteger | kMaskReal;
constexpr uint32_t kMaskName = 1u << vtName;
constexpr uint32_t kMaskString = 1u << vtString;
constexpr uint32_t kMaskArray = 1u << vtArray;
constexpr uint32_t kMaskDictionary = 1u << vtDictionary;

// v itself when its tag is in mask; otherwise the first value in mask along
// the chain of references from v (objects parsed as needed). result: 0;
// kInvalidPropertyType for a value of another kind or a loop; a parse
// failure; kRequiredPropertyNotSet for a null v (a missing entry).
OSTREL_API DPDFVariant* GetOneOfVariants(DPDFVariant* v, DResult& result, uint32_t mask);

// obj when its value is a dictionary, else the first object along its
// reference chain whose value is; null with kInvalidPropertyType otherwise
// (kBadArgument for a null obj, or obj's PreParse failure).
OSTREL_API DPDFObject* GetLastObjWithDict(DPDFObject* obj, DResult& result);

// The first value along v's reference chain that is not a reference (v
// itself when it is not one; result then untouched). owner: the last object
// passed (null when v is not a reference); on a parse failure null is
// returned and owner is the object that failed.
OSTREL_API DPDFVariant* GetLastVariant(DPDFVariant* v, DPDFObject*& owner, DResult& result);
OSTREL_API DPDFVariant* GetLastVariant(DPDFVariant* v, DResult& result);

// Convert the first min(n, count) elements (direct integers or reals) and
// return how many; kInvalidPropertyType for a null array or at the first
// element of another kind (those before it are written).
OSTREL_API int32_t ArrToDoubles(DPDFArray* a, double* out, uint32_t n);
OSTREL_API int32_t ArrToFloats(DPDFArray* a, float* out, uint32_t n);
// Integers keep their low 32 (16) bits; reals are accepted only with
// allowReal, truncated toward zero through a 64-bit integer (saturating).
OSTREL_API int32_t ArrToDWORD(DPDFArray* a, uint32_t* out, uint32_t n, int allowReal);
OSTREL_API int32_t ArrToWORD(DPDFArray* a, uint16_t* out, uint32_t n, int allowReal);
