// DPDF_Function_Base and its four kinds: PDF functions mapping m input
// numbers to n outputs. Construct makes the kind a dictionary names; the
// document's cache (DPDFDocument::GetFunction) sets `document`, runs Init
// once and owns the function. Functions are views into the document: they
// keep the dictionary pointer as the cache's key and own only the arrays
// and buffers they read.
//
// Reading entries: references are followed; a missing required entry is
// kRequiredPropertyNotSet, an entry of the wrong kind (an array that is a
// number, a name for BitsPerSample) kInvalidPropertyType, an array of the
// wrong length or with a non-number, or a number out of range,
// kInvalidPropertyValue. Init on a dictionary whose FunctionType is not the
// object's own kind is kInvalidPropertyValue.
//
// Clamping [a, b] takes a value below a to a and above b to b; NaN is
// taken to a, so an evaluation never indexes samples with it.
//
// Base members and the virtual slots (destructor, Init, Evaluate) are in
// the order of the binary interface, and each kind's members follow in
// their order. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "functions/dpdf_ps_program.h"
#include "platform/runtime/dsio.h"

class DPDFDictionary;
class DPDFDocument;
class DPDFStream;
class DPDFVariant;

class OSTREL_API DPDF_Function_Base {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDFDictionary* dictionary;  // not owned; the cache's key
  DPDFDocument* document;      // not owned; set by the cache before Init
  int32_t functionType;        // -1 until Init, then 0, 2, 3 or 4
  uint32_t inCount;            // m: Domain pairs
  uint32_t outCount;           // n: Range pairs, or what the kind derives
  double* domain;              // 2m, owned
  double* range;               // 2n, owned; null without Range

  DPDF_Function_Base();
  // A member-wise copy would free the same arrays twice.
  DPDF_Function_Base(const DPDF_Function_Base&) = delete;
  DPDF_Function_Base& operator=(const DPDF_Function_Base&) = delete;

  virtual ~DPDF_Function_Base();
  // Reads FunctionType, Domain and Range; every kind's Init runs it first.
  // s holds the function's data (sampled and calculator functions) or is
  // null. A failed Init leaves the function to be destroyed.
  virtual DResult Init(DPDFDictionary* d, DPDFStream* s);
  // in: m values; out: n values. Reports nothing.
  virtual void Evaluate(const double* in, double* out) const = 0;

  uint32_t GetInValCnt() const { return inCount; }
  uint32_t GetOutValCnt() const { return outCount; }

  // *out := a new function of the kind d's FunctionType names, nothing read
  // yet. kBadArgument for a null d or out, kRequiredPropertyNotSet without
  // FunctionType, kInvalidPropertyType when it is not an integer,
  // kInvalidPropertyValue for a type other than 0, 2, 3, 4, kOutOfMemory.
  static DResult Construct(DPDFDictionary* d, DPDF_Function_Base** out);

 protected:
  // The base part of Init when the kind must be `type`.
  DResult InitBase(DPDFDictionary* d, int32_t type);
};

// Type 0: samples on a grid, interpolated along each axis from the lower
// corner (no cross terms). Orders 1 and 3 evaluate alike.
class OSTREL_API DPDF_Function_Sampled : public DPDF_Function_Base {
 public:
  uint32_t* sizes;         // m, owned
  uint32_t bitsPerSample;  // 1, 2, 4, 8, 12, 16, 24 or 32
  int32_t orderFlag;       // 1 when Order is 3
  double* encode;          // 2m, owned
  double* decode;          // 2n, owned
  uint8_t* samples;        // owned; the data and 4 zero bytes

  DPDF_Function_Sampled();
  ~DPDF_Function_Sampled() override;
  // The data is the stream's, decoded; a null s is kRequiredPropertyNotSet.
  DResult Init(DPDFDictionary* d, DPDFStream* s) override;
  // As Init, with the decoded data at hand: length bytes of io from offset
  // (negative: io's position; length <= 0 or past the end: up to the end).
  // Data shorter than n x BitsPerSample x the product of Size bits is
  // kNotEnoughDataInStream; so is a grid too large to count.
  DResult InitFromData(DPDFDictionary* d, DSIO* io, int64_t offset, int64_t length);
  void Evaluate(const double* in, double* out) const override;

 private:
  DResult ReadParameters(DPDFDictionary* d);
  DResult ReadSamples(DSIO* io, int64_t offset, int64_t length);
  void Release();
};

// Type 2: C0 + x^N (C1 - C0), one input.
class OSTREL_API DPDF_Function_Exponential : public DPDF_Function_Base {
 public:
  enum ExponentKind : int32_t {
    ekReal = 0,
    ekInteger = 1,
  };

  int32_t exponentKind;  // an ExponentKind
  double realExponent;
  int32_t intExponent;  // saturated from the file's 64-bit integer
  double* c0;           // n, owned
  double* c1;           // n, owned

  DPDF_Function_Exponential();
  ~DPDF_Function_Exponential() override;
  DResult Init(DPDFDictionary* d, DPDFStream* s) override;
  void Evaluate(const double* in, double* out) const override;

 private:
  void Release();
};

// Where a stitching function gets a subfunction from an entry of its
// /Functions array (a reference or a dictionary, already checked): a
// function that stays alive as long as the stitching function, or null
// with result set.
typedef DPDF_Function_Base* (*DPDF_FunctionSource)(void* context, DPDFVariant* entry,
                                                   DResult& result);

// Type 3: one input split by Bounds among k subfunctions of one input.
// Subfunctions come from the document's cache, which owns them and hands
// out one object per dictionary; nesting deeper than kMaxFunctionNesting
// (a /Functions entry leading back to its own function, for one) is
// kInvalidObjectStructure.
class OSTREL_API DPDF_Function_Stitching : public DPDF_Function_Base {
 public:
  DPDF_Function_Base** functions;  // k, not owned
  uint32_t functionCount;          // k
  double* encode;                  // 2k, owned
  double* bounds;                  // k + 1, owned: Domain start, Bounds, Domain end

  DPDF_Function_Stitching();
  ~DPDF_Function_Stitching() override;
  // Subfunctions through the document's cache (kBadArgument without a
  // document).
  DResult Init(DPDFDictionary* d, DPDFStream* s) override;
  // As Init, with subfunctions from source instead.
  DResult InitWithSource(DPDFDictionary* d, DPDF_FunctionSource source, void* context);
  void Evaluate(const double* in, double* out) const override;

 private:
  void Release();
};

// Type 4: a calculator program run on the inputs. m and n are at most
// kPSStackEntries (else kInvalidPropertyValue): the inputs must fit on the
// stack. Outputs the program does not leave count as 0.
class OSTREL_API DPDF_Function_PostScript : public DPDF_Function_Base {
 public:
  DPDF_PSProgram program;

  DPDF_Function_PostScript();
  ~DPDF_Function_PostScript() override;
  DResult Init(DPDFDictionary* d, DPDFStream* s) override;
  // As Init, with the program text at hand (arguments as for SetIO).
  DResult InitFromData(DPDFDictionary* d, DSIO* io, int64_t offset, int64_t length);
  void Evaluate(const double* in, double* out) const override;

 private:
  DResult ReadParameters(DPDFDictionary* d);
  DResult Compile(DSIO* io, int64_t offset, int64_t length);
};
