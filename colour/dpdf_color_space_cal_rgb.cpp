/*
 * Converts three-component colours to RGB by raising each component to a power derived from its
 * channel's gamma. Init reads the parameters from the source array's dictionary. Single colours
 * then go straight through the power function, while rows take their bytes from tables that
 * InitTable builds when they are missing or of another size. The channel pointers may alias one
 * another inside one block, so releasing it is left to FreeTables alone.
 */
#include "colour/dpdf_color_space_cal_rgb.h"

#include "colour/colour_entries_internal.h"
#include "colour/colour_rows_internal.h"

using colour_rows::kDisplayGamma;

DPDF_ColorSpace_CalRGB::DPDF_ColorSpace_CalRGB()
    : DPDF_ColorSpace(csCalRGB, 3),
      whitePoint{0, 0, 0},
      blackPoint{0, 0, 0},
      gamma{1, 1, 1},
      matrix{1, 0, 0, 0, 1, 0, 0, 0, 1},
      tables{nullptr, nullptr, nullptr},
      tableSize(0) {}

DPDF_ColorSpace_CalRGB::~DPDF_ColorSpace_CalRGB() { FreeTables(); }

void DPDF_ColorSpace_CalRGB::FreeTables() {
  // Channel 0 has no earlier channel to share with, so its table begins the block and freeing
  // tables[0] releases everything; the other two pointers are aliases or lie inside the block and
  // must not be freed.
  if (tables[0]) MKfree(tables[0]);
  tables[0] = tables[1] = tables[2] = nullptr;
  tableSize = 0;
}

DResult DPDF_ColorSpace_CalRGB::Init() {
  DPDFDictionary* d = nullptr;
  if (DResult r = colour_entries::ParamDict(sourceArray, d); r < 0) return r;
  if (DResult r = colour_entries::ReadNumbers(d, "WhitePoint", true, whitePoint, 3); r < 0)
    return r;
  if (DResult r = colour_entries::ReadNumbers(d, "BlackPoint", false, blackPoint, 3); r < 0)
    return r;
  if (DResult r = colour_entries::ReadNumbers(d, "Gamma", false, gamma, 3); r < 0) return r;
  return colour_entries::ReadNumbers(d, "Matrix", false, matrix, 9);
}

int DPDF_ColorSpace_CalRGB::InitTable(int wide) {
  const uint32_t size = colour_rows::TableSizeFor(wide);
  if (tables[0] && tableSize == size) return 1;
  FreeTables();
  // Channel c uses the table of the first channel with the same gamma.
  uint32_t owner[3];
  uint32_t distinct = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    owner[c] = c;
    // With gammas 2.2, 1.8, 2.2 the owners become 0, 1, 0 and distinct is 2, so two tables are
    // allocated and channel 2 reuses channel 0's.
    for (uint32_t p = 0; p < c; ++p) {
      if (gamma[p] == gamma[c]) {
        owner[c] = owner[p];
        break;
      }
    }
    if (owner[c] == c) ++distinct;
  }
  auto* block = (uint8_t*)MKallocI((size_t)distinct * size, 255);
  if (!block) return 0;
  uint8_t* next = block;
  for (uint32_t c = 0; c < 3; ++c) {
    // An owner has a lower index than the channels sharing its table, so its pointer is already
    // set here.
    if (owner[c] != c) {
      tables[c] = tables[owner[c]];
      continue;
    }
    tables[c] = next;
    colour_rows::FillGammaTable(next, size, gamma[c] * kDisplayGamma);
    next += size;
  }
  tableSize = size;
  return 1;
}

void DPDF_ColorSpace_CalRGB::GetRGB(const double* in, double* rgb) {
  for (int c = 0; c < 3; ++c) rgb[c] = colour_rows::GammaOf(in[c], gamma[c] * kDisplayGamma);
}

void DPDF_ColorSpace_CalRGB::TranslateToRGB(const uint16_t* samples, uint32_t count, uint8_t* out,
                                            PixFormat format) {
  if (!InitTable(1)) return;
  const uint8_t* tr = tables[0];
  const uint8_t* tg = tables[1];
  const uint8_t* tb = tables[2];
  colour_rows::WriteRow(format, count, out,
                        [samples, tr, tg, tb](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
                          const uint16_t* s = samples + 3 * (size_t)i;
                          r = tr[s[0]];
                          g = tg[s[1]];
                          b = tb[s[2]];
                        });
}
