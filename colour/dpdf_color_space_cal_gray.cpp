/*
 * Reads the parameters of calibrated gray and turns a gray value into equal R, G and B by a power
 * curve. Rows look the result up in a byte table that InitTable builds from gamma, while GetRGB
 * computes the power directly. Init has to come before the first table, because a table of the
 * right size is reused without a look at gamma.
 */
#include "colour/dpdf_color_space_cal_gray.h"

#include "colour/colour_entries_internal.h"
#include "colour/colour_rows_internal.h"
#include "objects/value_helpers.h"

using colour_rows::kDisplayGamma;

DPDF_ColorSpace_CalGray::DPDF_ColorSpace_CalGray()
    : DPDF_ColorSpace(csCalGray, 1),
      whitePoint{0, 0, 0},
      blackPoint{0, 0, 0},
      gamma(1),
      table(nullptr),
      tableSize(0) {}

DPDF_ColorSpace_CalGray::~DPDF_ColorSpace_CalGray() {
  if (table) MKfree(table);
}

DResult DPDF_ColorSpace_CalGray::Init() {
  DPDFDictionary* d = nullptr;
  if (DResult r = colour_entries::ParamDict(sourceArray, d); r < 0) return r;
  if (DResult r = colour_entries::ReadNumbers(d, "WhitePoint", true, whitePoint, 3); r < 0)
    return r;
  if (DResult r = colour_entries::ReadNumbers(d, "BlackPoint", false, blackPoint, 3); r < 0)
    return r;
  DResult r = 0;
  if (DPDFVariant* g = colour_entries::Find(d, "Gamma", kMaskNumber, false, r)) {
    gamma = g->type == vtInteger ? (double)g->intValue : g->realValue;
  } else if (r < 0) {
    return r;
  }
  // The negated test also catches NaN.
  if (!(gamma > 0)) gamma = 1;
  return 0;
}

int DPDF_ColorSpace_CalGray::InitTable(int wide) {
  const uint32_t size = colour_rows::TableSizeFor(wide);
  if (table && tableSize == size) return 1;
  if (table) MKfree(table);
  // Cleared before the allocation, so a failure leaves a null table with size 0 and the next call
  // tries again.
  tableSize = 0;
  table = (uint8_t*)MKallocI(size, 255);
  if (!table) return 0;
  colour_rows::FillGammaTable(table, size, gamma * kDisplayGamma);
  tableSize = size;
  return 1;
}

void DPDF_ColorSpace_CalGray::GetRGB(const double* in, double* rgb) {
  rgb[0] = rgb[1] = rgb[2] = colour_rows::GammaOf(in[0], gamma * kDisplayGamma);
}

void DPDF_ColorSpace_CalGray::TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                                             PixFormat format) {
  // Samples index the table unchecked, so it must have 65536 entries; a 256-entry table is
  // replaced here. Without memory, out stays unwritten.
  if (!InitTable(1)) return;
  const uint8_t* t = table;
  colour_rows::WriteRow(
      format, count, out,
      [samples, t](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) { r = g = b = t[samples[i]]; });
}
