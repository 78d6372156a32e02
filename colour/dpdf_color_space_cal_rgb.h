// DPDF_ColorSpace_CalRGB: calibrated RGB, shown through its gammas alone
// (white point, black point and matrix are read and kept, not used). Rows
// go through byte tables indexed by the 16-bit sample, one per distinct
// gamma, built on the first row.
//
// Members follow the base's in the order of the binary interface. Do not
// reorder them.
#pragma once

#include "colour/dpdf_color_space.h"

class OSTREL_API DPDF_ColorSpace_CalRGB : public DPDF_ColorSpace {
 public:
  double whitePoint[3];
  double blackPoint[3];  // [0 0 0]
  double gamma[3];       // [1 1 1]
  double matrix[9];      // [1 0 0 0 1 0 0 0 1]
  // One per channel; channels with equal gammas share a table. tables[0]
  // starts the one owned allocation (null without tables).
  uint8_t* tables[3];
  uint32_t tableSize;  // entries per table: 0, 256 or 65536

  DPDF_ColorSpace_CalRGB();
  // A copy would free the tables twice.
  DPDF_ColorSpace_CalRGB(const DPDF_ColorSpace_CalRGB&) = delete;
  DPDF_ColorSpace_CalRGB& operator=(const DPDF_ColorSpace_CalRGB&) = delete;
  ~DPDF_ColorSpace_CalRGB() override;

  // WhitePoint required; BlackPoint, Gamma (3 numbers) and Matrix (9)
  // optional.
  DResult Init() override;
  // Reuses tables of the asked width; 0 when they cannot be allocated.
  int InitTable(int wide) override;
  // Channel i = in_i ^ (gamma_i x 1/2.22).
  void GetRGB(const double* in, double* rgb) override;
  // Writes nothing when the tables cannot be allocated.
  void TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                      PixFormat format) override;

 private:
  void FreeTables();
};
