// DPDF_ColorSpace_ICCBased: a space described by an ICC profile stream.
// The library does not interpret profiles: an installed colour manager
// converts with the profile's bytes, otherwise the alternate space does.
// The profile is kept only when it is longer than 256 bytes, no longer
// than kMaxIccProfileBytes, and its header's size field equals its length.
//
// Members follow the base's in the order of the binary interface. Do not
// reorder them.
#pragma once

#include "colour/dpdf_color_space.h"

class DPDFStream;

class OSTREL_API DPDF_ColorSpace_ICCBased : public DPDF_ColorSpace {
 public:
  DPDF_ColorSpace* alternate;  // not owned: one of the document's device spaces
  double range[8];             // 2 x N used: [0 1 0 1 0 1 0 1]
  uint8_t* profile;            // owned; null when not loaded
  uint32_t profileSize;

  // components stays 0 until Init reads N.
  DPDF_ColorSpace_ICCBased();
  // A copy would free the profile twice.
  DPDF_ColorSpace_ICCBased(const DPDF_ColorSpace_ICCBased&) = delete;
  DPDF_ColorSpace_ICCBased& operator=(const DPDF_ColorSpace_ICCBased&) = delete;
  ~DPDF_ColorSpace_ICCBased() override;

  // Entry 1 must be a reference to the profile stream (else
  // kInvalidPropertyType); its dictionary needs N of 1, 3 or 4, may give
  // Range and a device /Alternate of N components. The data is decoded
  // and the profile loaded as above.
  DResult Init() override;
  // The range.
  void GetDefaultDecode(double* out) const override;
  // 0 1 per component.
  void GetDefaultRanges(double* out) const override;
  // To the manager with a loaded profile, else to the alternate; with
  // neither nothing is written.
  void GetRGB(const double* in, double* rgb) override;
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;

 private:
  DResult LoadProfile(DPDFStream* s);
};
