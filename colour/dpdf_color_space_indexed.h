// DPDF_ColorSpace_Indexed: one index component selecting an entry of a
// lookup table in a base space. Rows are not converted here: the image
// decoder turns indexed images into palettes itself.
//
// Members follow the base's in the order of the binary interface. Do not
// reorder them.
#pragma once

#include "colour/dpdf_color_space.h"

class DPDFVariant;

class OSTREL_API DPDF_ColorSpace_Indexed : public DPDF_ColorSpace {
 public:
  DPDF_ColorSpace* base;    // not owned: the document's device space or cache
  uint32_t baseComponents;  // m
  uint32_t hival;           // 0 to 255
  uint8_t* lookup;          // owned: (hival + 1) x m bytes

  DPDF_ColorSpace_Indexed();
  // A copy would free the lookup table twice.
  DPDF_ColorSpace_Indexed(const DPDF_ColorSpace_Indexed&) = delete;
  DPDF_ColorSpace_Indexed& operator=(const DPDF_ColorSpace_Indexed&) = delete;
  ~DPDF_ColorSpace_Indexed() override;

  // [/Indexed base hival lookup]: fewer entries is kInvalidPropertyType.
  // The base is a device family's name or an array, neither Indexed nor
  // DeviceN (kInvalidPropertyValue); hival an integer 0..255
  // (kInvalidPropertyValue). The lookup is a string of at least
  // (hival + 1) x m bytes (kInvalidPropertyValue) or a stream holding as
  // many (kNotEnoughDataInStream); anything else is kInvalidPropertyType.
  DResult Init() override;
  // 0, hival.
  void GetDefaultDecode(double* out) const override;
  void GetDefaultRanges(double* out) const override;
  // The entry at the value truncated toward zero and limited to 0..hival,
  // scaled to the base's decode ranges, then the base's GetRGB.
  void GetRGB(const double* in, double* rgb) override;

 private:
  DResult ReadLookup(DPDFVariant* entry, uint32_t size);
};
