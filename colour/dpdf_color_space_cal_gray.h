// DPDF_ColorSpace_CalGray: calibrated gray, shown through its gamma alone.
// Rows go through one byte table indexed by the 16-bit sample.
//
// Members follow the base's in the order of the binary interface. Do not
// reorder them.
#pragma once

#include "colour/dpdf_color_space.h"

class OSTREL_API DPDF_ColorSpace_CalGray : public DPDF_ColorSpace {
 public:
  double whitePoint[3];
  double blackPoint[3];  // [0 0 0]
  double gamma;          // [1]; a Gamma of 0 or less counts as 1
  uint8_t* table;        // owned; null without a table
  uint32_t tableSize;    // entries: 0, 256 or 65536

  DPDF_ColorSpace_CalGray();
  // A copy would free the table twice.
  DPDF_ColorSpace_CalGray(const DPDF_ColorSpace_CalGray&) = delete;
  DPDF_ColorSpace_CalGray& operator=(const DPDF_ColorSpace_CalGray&) = delete;
  ~DPDF_ColorSpace_CalGray() override;

  // WhitePoint required, BlackPoint and Gamma (a number) optional.
  DResult Init() override;
  int InitTable(int wide) override;
  // R = G = B = gray ^ (gamma x 1/2.22).
  void GetRGB(const double* in, double* rgb) override;
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;
};
