// DPDF_ColorSpace and its kinds: colour values of a PDF colour space turned
// into RGB, one colour at a time (GetRGB, doubles) or a row of 16-bit
// samples at a time (TranslateToRGB, into one of the PixFormat layouts).
// A document owns its three device spaces and caches the others it builds
// from arrays; spaces point to their document (for the colour manager and
// other cached spaces) and own nothing of it.
//
// Base members and the virtual slots (destructor, Init, InitTable,
// GetDefaultDecode, GetDefaultRanges, GetRGB, TranslateToRGB) are in the
// order of the binary interface. Do not reorder them.
#pragma once

#include <cstdint>

#include "colour/pix_format.h"
#include "objects/dpdf_string.h"

class DPDFArray;
class DPDFDocument;

enum DPDF_ColorSpaceType : int32_t {
  csUnknown = 0,
  csDeviceRGB = 1,
  csDeviceCMYK = 2,
  csDeviceGray = 3,
  csCalRGB = 4,
  csCalGray = 5,
  csLab = 6,
  csICCBased = 7,
  csSeparation = 8,
  csDeviceN = 9,  // named, never constructed
  csIndexed = 10,
};

class OSTREL_API DPDF_ColorSpace {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDF_ColorSpaceType type;
  uint32_t components;
  DPDFArray* sourceArray;  // what it was built from; null for the device spaces
  DPDFDocument* doc;       // not owned

  DPDF_ColorSpace(DPDF_ColorSpaceType t, uint32_t n);
  DPDF_ColorSpace(const DPDF_ColorSpace& other) = default;
  DPDF_ColorSpace& operator=(const DPDF_ColorSpace& other) = default;

  virtual ~DPDF_ColorSpace();
  // Reads the space's parameters from sourceArray (after doc is set).
  virtual DResult Init();
  // Prepares lookup tables indexed by 16-bit (wide) or 8-bit samples;
  // non-zero when they are ready.
  virtual int InitTable(int wide);
  // 2 x components doubles: the pair 0, 1 per component.
  virtual void GetDefaultDecode(double* out) const;
  virtual void GetDefaultRanges(double* out) const;
  // One colour: components doubles in, R G B doubles out.
  virtual void GetRGB(const double* in, double* rgb) = 0;
  // count pixels of `components` interleaved 16-bit samples into out.
  virtual void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                              PixFormat format);

  uint32_t GetComponentsCount() const { return components; }

  // A new space of the kind, with its defaults. kBadArgument for types
  // that cannot be built (DeviceN among them), kOutOfMemory.
  static DResult Construct(DPDF_ColorSpaceType t, DPDF_ColorSpace** out);
  // From a PDF array whose first entry is the family name (a direct name:
  // else kInvalidPropertyType; unknown: kInvalidPropertyValue). The new
  // space records the array; Init is left to the document's cache.
  static DResult Construct(DPDFArray* a, DPDF_ColorSpace** out);
  // The family of an exact name, or csUnknown.
  static DPDF_ColorSpaceType NameToType(const DPDFString* name);
};

class OSTREL_API DPDF_ColorSpace_DeviceRGB : public DPDF_ColorSpace {
 public:
  DPDF_ColorSpace_DeviceRGB();
  DPDF_ColorSpace_DeviceRGB(const DPDF_ColorSpace_DeviceRGB& other) = default;
  DPDF_ColorSpace_DeviceRGB& operator=(const DPDF_ColorSpace_DeviceRGB& other) = default;
  ~DPDF_ColorSpace_DeviceRGB() override;
  void GetRGB(const double* in, double* rgb) override;
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;
};

class OSTREL_API DPDF_ColorSpace_DeviceCMYK : public DPDF_ColorSpace {
 public:
  DPDF_ColorSpace_DeviceCMYK();
  ~DPDF_ColorSpace_DeviceCMYK() override;
  void GetRGB(const double* in, double* rgb) override;
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;
};

class OSTREL_API DPDF_ColorSpace_DeviceGray : public DPDF_ColorSpace {
 public:
  DPDF_ColorSpace_DeviceGray();
  ~DPDF_ColorSpace_DeviceGray() override;
  // Has no tables, and answers 0.
  int InitTable(int wide) override;
  void GetRGB(const double* in, double* rgb) override;
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;
};

// The 8-bit value nearest to v / 257, as every row conversion rounds.
constexpr uint8_t ColorSampleTo8(uint32_t v) {
  return (uint8_t)(((v + 128) - ((v + 128) >> 8)) >> 8);
}
