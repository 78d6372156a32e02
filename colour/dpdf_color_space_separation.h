// DPDF_ColorSpace_Separation: one tint component shown through a tint
// transform into an alternate space. Rows go through three byte tables
// (R, G, B) indexed by the 16-bit tint, so the transform runs while the
// tables are built and never per pixel.
//
// Members follow the base's in the order of the binary interface. Do not
// reorder them.
#pragma once

#include "colour/dpdf_color_space.h"

class DPDF_Function_Base;

class OSTREL_API DPDF_ColorSpace_Separation : public DPDF_ColorSpace {
 public:
  DPDF_ColorSpace* alternate;         // not owned: the document's cache
  DPDF_Function_Base* tintTransform;  // not owned: the document's cache
  // R, G and B tables of tableSize entries each, one after another, in one
  // owned allocation; null without tables.
  uint8_t* tables;
  uint32_t tableSize;  // 0, 256 or 65536

  DPDF_ColorSpace_Separation();
  // A copy would free the tables twice.
  DPDF_ColorSpace_Separation(const DPDF_ColorSpace_Separation&) = delete;
  DPDF_ColorSpace_Separation& operator=(const DPDF_ColorSpace_Separation&) = delete;
  ~DPDF_ColorSpace_Separation() override;

  // [/Separation name alternate tintTransform]: fewer entries is
  // kInvalidPropertyType. The alternate is a device family's name or an
  // array (direct or referenced); the transform a function dictionary or a
  // reference to a function object, taking 1 input and giving as many
  // outputs as the alternate has components (else kInvalidPropertyValue).
  DResult Init() override;
  int InitTable(int wide) override;
  // The transform, then the alternate's GetRGB.
  void GetRGB(const double* in, double* rgb) override;
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;
};
