/*
 * Shows a single tint by running it through a function and passing the outputs to another space as
 * a colour. Init obtains both from the document and stores them only when their component counts
 * fit together. GetRGB does the full conversion for one tint, and InitTable calls it for evenly
 * spaced tints to fill the byte tables. Rows read only those tables, which are built on first use
 * and kept while the requested size stays the same.
 */
#include "colour/dpdf_color_space_separation.h"

#include "colour/colour_entries_internal.h"
#include "colour/colour_limits.h"
#include "colour/colour_rows_internal.h"
#include "functions/dpdf_function_base.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"

DPDF_ColorSpace_Separation::DPDF_ColorSpace_Separation()
    : DPDF_ColorSpace(csSeparation, 1),
      alternate(nullptr),
      tintTransform(nullptr),
      tables(nullptr),
      tableSize(0) {}

DPDF_ColorSpace_Separation::~DPDF_ColorSpace_Separation() {
  if (tables) MKfree(tables);
}

DResult DPDF_ColorSpace_Separation::Init() {
  if (!doc) return ostrel_code::kBadArgument;
  if (!sourceArray || sourceArray->GetCount() < 4) return ostrel_code::kInvalidPropertyType;
  // The alternate may be an array that needs building in turn, so nesting is checked before
  // SpaceFor is called.
  if (DResult r = colour_entries::CheckNesting(sourceArray); r < 0) return r;
  DResult r = 0;
  DPDF_ColorSpace* alt = colour_entries::SpaceFor(doc, sourceArray->Get(2), r);
  if (!alt) return r;

  DPDFVariant* t = sourceArray->Get(3);
  DPDF_Function_Base* fn = nullptr;
  // A reference is looked up by its object, a direct dictionary by its value. Other types, a name
  // included, are refused. Entry 1, the name, is not read.
  if (t->type == vtReference) {
    fn = doc->GetFunction(t->objectValue, r);
  } else if (t->type == vtDictionary) {
    fn = doc->GetFunction(t->dictValue, nullptr, r);
  } else {
    return ostrel_code::kInvalidPropertyType;
  }
  if (!fn) return r < 0 ? r : ostrel_code::kInvalidPropertyValue;
  const uint32_t n = alt->GetComponentsCount();
  // The output count must equal n because GetRGB passes the outputs on unchanged, and n must fit
  // its fixed array.
  if (fn->GetInValCnt() != 1 || fn->GetOutValCnt() != n || n == 0 ||
      n > ostrel_limit::kMaxColorComponents)
    return ostrel_code::kInvalidPropertyValue;
  alternate = alt;
  tintTransform = fn;
  return 0;
}

int DPDF_ColorSpace_Separation::InitTable(int wide) {
  const uint32_t size = colour_rows::TableSizeFor(wide);
  if (tables && tableSize == size) return 1;
  if (tables) MKfree(tables);
  // The size is cleared before allocating and set again only after the tables are filled, so a
  // failed allocation leaves null tables with size 0.
  tableSize = 0;
  tables = (uint8_t*)MKallocI(3 * (size_t)size, 255);
  if (!tables) return 0;
  const double n = (double)(size - 1);
  for (uint32_t k = 0; k < size; ++k) {
    // Dividing by size - 1 makes the last entry exactly 1. With 65536 entries, k = 13107 is tint
    // 0.2, and its bytes go to offsets 13107, 78643 and 144179.
    double tint = k / n;
    double rgb[3] = {0, 0, 0};
    GetRGB(&tint, rgb);
    for (uint32_t c = 0; c < 3; ++c) tables[c * (size_t)size + k] = colour_rows::UnitToByte(rgb[c]);
  }
  tableSize = size;
  return 1;
}

void DPDF_ColorSpace_Separation::GetRGB(const double* in, double* rgb) {
  if (!tintTransform || !alternate) return;
  double components[ostrel_limit::kMaxColorComponents] = {};
  tintTransform->Evaluate(in, components);
  alternate->GetRGB(components, rgb);
}

void DPDF_ColorSpace_Separation::TranslateToRGB(const uint16_t* samples, uint32_t count,
                                                uint8_t* out, PixFormat format) {
  // The wide tables are needed because the samples index them unreduced, up to 65535.
  if (!InitTable(1)) return;
  const uint8_t* tr = tables;
  const uint8_t* tg = tables + tableSize;
  const uint8_t* tb = tables + 2 * (size_t)tableSize;
  colour_rows::WriteRow(format, count, out,
                        [samples, tr, tg, tb](uint32_t i, uint8_t& r, uint8_t& g, uint8_t& b) {
                          const uint16_t s = samples[i];
                          r = tr[s];
                          g = tg[s];
                          b = tb[s];
                        });
}
