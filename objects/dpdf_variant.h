// DPDFVariant: the tagged cell that holds every PDF value of the object
// model. Scalars live in the cell; names, strings, arrays and dictionaries
// are owned heap objects; a reference points to an indirect object that the
// document owns.
//
// The tag and the 8-byte value area, in this order, are the binary
// interface; hosts read them directly. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_string.h"

class DPDFArray;
class DPDFDictionary;
class DPDFObject;

enum DPDFVariant_Type : int32_t {
  vtEmpty = 0,
  vtNull = 1,        // the PDF null object
  vtBoolean = 2,     // boolValue: 0 false, otherwise true
  vtInteger = 3,     // intValue
  vtReal = 4,        // realValue
  vtName = 5,        // stringValue: bytes without the solidus, #xx decoded; owned
  vtString = 6,      // stringValue: decoded and decrypted bytes; owned
  vtArray = 7,       // arrayValue, owned
  vtDictionary = 8,  // dictValue, owned
  vtReference = 9,   // objectValue: the document's object; never owned
  vtTempREF = 10,    // tempRef: parsed without a document; unresolved
};

class OSTREL_API DPDFVariant {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDFVariant_Type type;
  union {
    int32_t boolValue;
    int64_t intValue;
    double realValue;
    DPDFString* stringValue;
    DPDFArray* arrayValue;
    DPDFDictionary* dictValue;
    DPDFObject* objectValue;
    struct {
      uint32_t number;
      uint32_t generation;
    } tempRef;
    uint64_t raw;
  };

  DPDFVariant();
  // Default, then CopyFrom(src).
  explicit DPDFVariant(const DPDFVariant* src);
  // A copy would share the owned pointee; use CopyFrom.
  DPDFVariant(const DPDFVariant&) = delete;
  DPDFVariant& operator=(const DPDFVariant&) = delete;
  ~DPDFVariant();

  // Each setter first empties the variant. The pointer forms store deep
  // copies (a null source copies as an empty string, array or dictionary);
  // if the copy cannot be allocated the tag is set and the pointer is null.
  // Note: SetValue(int) makes a boolean; integers are int64_t.
  void SetValue(int64_t v);
  void SetValue(double v);
  void SetValue(int b);
  void SetValue(DPDFObject* obj);  // stored, not copied
  void SetValue(const DPDFString* s);
  void SetValue(const DPDFArray* a);
  void SetValue(const DPDFDictionary* d);
  void SetName(const DPDFString* s);
  void SetNull();
  void SetTempRef(uint32_t number, uint32_t generation);

  // Take over a heap object (allocated with the runtime allocator) instead
  // of copying it. Null pointers are stored as given.
  void ncSetValue(DPDFString* s);
  void ncSetName(DPDFString* s);
  void ncSetValue(DPDFArray* a);
  void ncSetValue(DPDFDictionary* d);

  // Destroys an owned pointee; the tag becomes vtEmpty.
  void Empty();
  // Deep copy of src (a reference shares the object). The copy is made
  // before the old value goes, so src may live inside this value; copying
  // onto itself changes nothing; null src empties.
  void CopyFrom(const DPDFVariant* src);
  void SwapWith(DPDFVariant* other);

  // The referenced object, or null when this is not a reference (result 0).
  // With parse non-zero, result is the object's PreParse result; the object
  // is returned even when that failed.
  DPDFObject* GetObjectA(int parse, DResult& result);

  // Same tag and same value; arrays and dictionaries deeply, references by
  // object identity, two temporary references always.
  int IsEqualTo(const DPDFVariant& other) const;
  int IsEqualTo(const DPDFVariant* other) const;

  // The pointee when the tag matches, else null.
  DPDFString* GetName() const { return type == vtName ? stringValue : nullptr; }
  DPDFString* GetString() const { return type == vtString ? stringValue : nullptr; }
  DPDFArray* GetArray() const { return type == vtArray ? arrayValue : nullptr; }
  DPDFDictionary* GetDict() const { return type == vtDictionary ? dictValue : nullptr; }
  bool IsNumber() const { return type == vtInteger || type == vtReal; }
};

// A deep copy of src into dst (which the call empties first), reporting
// failure: on failure dst is left vtEmpty and the result is kOutOfMemory or
// the string allocation failure.
OSTREL_API DResult CopyVariantChecked(DPDFVariant* dst, const DPDFVariant* src);
