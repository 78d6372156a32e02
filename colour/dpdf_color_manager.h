// DPDF_ColorManager: the hook through which a host replaces the built-in
// colour conversions. The host derives from it, implements the conversions,
// sets `flags` and installs it with DPDFDocument::SetColorManager; the
// document never owns or destroys it.
//
// The virtual slots are in the order of the binary interface (destructor,
// then slots 1 to 11). Do not reorder them. Row operations take the output
// before the pixel count, unlike DPDF_ColorSpace::TranslateToRGB.
#pragma once

#include <cstdint>

#include "colour/pix_format.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"

class OSTREL_API DPDF_ColorManager {
 public:
  OSTREL_ALLOC_OPERATORS

  // Families handed to the manager (Lab and ICC-based spaces with a loaded
  // profile go to it whatever the flags say).
  enum : uint32_t {
    cmDeviceRGB = 2,
    cmDeviceGray = 4,
    cmDeviceCMYK = 8,
  };

  DPDF_ColorManager();
  DPDF_ColorManager(const DPDF_ColorManager& other);
  DPDF_ColorManager& operator=(const DPDF_ColorManager& other);
  virtual ~DPDF_ColorManager();

  uint32_t GetFlags() const { return flags; }

  // Slot 1 keeps its place in the layout; the library never calls it.
  virtual void Reserved();
  virtual void TranslateCMYK(const uint16_t* samples, uint8_t* out, uint32_t count,
                             PixFormat format) = 0;
  virtual void GetRGBFromCMYK(const double* cmyk, double* rgb) = 0;
  virtual void TranslateRGB(const uint16_t* samples, uint8_t* out, uint32_t count,
                            PixFormat format) = 0;
  virtual void GetRGBFromRGB(const double* in, double* rgb) = 0;
  virtual void TranslateGray(const uint16_t* samples, uint8_t* out, uint32_t count,
                             PixFormat format) = 0;
  virtual void GetRGBFromGray(const double* gray, double* rgb) = 0;
  virtual void TranslateLab(const uint16_t* samples, uint8_t* out, uint32_t count, PixFormat format,
                            const double* whitePoint) = 0;
  // lab: L limited to 0..100, a and b rescaled to -128..127.
  virtual void GetRGBFromLab(const double* lab, double* rgb, const double* whitePoint) = 0;
  virtual void TranslateICC(const uint16_t* samples, uint8_t* out, uint32_t count, PixFormat format,
                            const uint8_t* profile, uint32_t profileSize) = 0;
  virtual void GetRGBFromICC(const double* in, double* rgb, const uint8_t* profile,
                             uint32_t profileSize) = 0;

 protected:
  uint32_t flags;
};
