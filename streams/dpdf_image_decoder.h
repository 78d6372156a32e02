// DPDFImageDecoder: rows of PDF image samples turned into bitmap pixels:
// 1-bit rows or 8-bit palette indices with a palette of tagRGBQUAD
// entries, or 24-bit BGR and 32-bit BGRA pixels (the alpha byte from a
// colour-key mask). The host decodes the stream's filters, takes the
// colour space from the document, calls Init once and then Decode per
// row; the conversion to RGB is the colour space's TranslateToRGB.
//
// Source rows start at a byte boundary and hold width pixels of
// `components` samples, packed most significant bit first; 16-bit samples
// are high byte first, as PDF image data and the JPEG 2000 decoder give
// them.
//
// Members are in the order of the binary interface. Do not reorder them.
#pragma once

#include <cstdint>

#include "colour/dpdf_color_space.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

namespace ostrel_limit {

// Samples in one image row (width x components). The decoder keeps one
// row of 16-bit samples; 16 million is far beyond any real image (a
// 65535-pixel-wide CMYK row has a quarter of a million) and keeps that row
// at 32 MiB however wide a file claims its image is.
constexpr uint64_t kMaxImageRowSamples = uint64_t(1) << 24;

}  // namespace ostrel_limit

// A palette entry: blue, green, red and a byte the bitmap does not use
// (the decoder puts the colour key's transparency there: 0 masked).
struct tagRGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

enum DPDFImageDecoder_OutType : int32_t {
  otBits1 = 0,   // the row as it is: 8 pixels a byte, first in the top bit
  otIndex8 = 1,  // one byte a pixel: its sample value
  otBGR24 = 2,   // blue, green, red
  otBGRA32 = 3,  // blue, green, red, then 0 masked by the colour key, else 255
};

class DPDFImageDecoder;
typedef void (*DPDFImageDecoder_RowRoutine)(const DPDFImageDecoder& d, const uint8_t* src,
                                            uint8_t* dst);

class OSTREL_API DPDFImageDecoder {
 public:
  OSTREL_ALLOC_OPERATORS

  enum : uint32_t {
    idfColorKey = 8,  // in flags: a colour key was given
  };

  uint32_t bitsPerComponent;  // 1, 2, 4, 8 or 16
  uint32_t width;
  uint32_t height;  // kept, not used
  uint32_t flags;
  DPDF_ColorSpace* colorSpace;  // not owned
  DPDF_ColorSpace* indexed;     // colorSpace when it is Indexed, else null
  DPDFImageDecoder_RowRoutine unpackRow;
  double* decode;  // owned: (Dmin, Dmax) per component
  double* ranges;  // owned: (Rmin, Rmax) per component
  // Owned: per component, 2^bitsPerComponent 16-bit samples for the raw
  // values (not for Indexed); tables[c] points into tableData.
  uint16_t* tableData;
  uint16_t** tables;
  // Owned, Indexed only: per base component, 256 16-bit base samples for
  // the lookup table's bytes.
  uint16_t* baseTableData;
  uint16_t** baseTables;
  uint16_t* samples;  // owned scratch row: width x components
  DPDFImageDecoder_OutType outType;
  uint32_t components;
  uint32_t* colorKey;  // owned: (min, max) per component, or null

  DPDFImageDecoder();
  // A member-wise copy would free the tables twice.
  DPDFImageDecoder(const DPDFImageDecoder&) = delete;
  DPDFImageDecoder& operator=(const DPDFImageDecoder&) = delete;
  ~DPDFImageDecoder();

  // decodeArray: 2 x components doubles or null (the space's defaults);
  // colorKeyArray: 2 x components raw sample values or null. The space is
  // not owned and must outlive the decoder. kBadArgument without a space;
  // kInvalidColorSpace for DeviceN, a type outside the family, a space
  // without components, or a depth the output type cannot take;
  // kInvalidPropertyValue for a width of 0 or a row beyond
  // kMaxImageRowSamples; kOutOfMemory.
  DResult Init(uint32_t bpc, uint32_t w, uint32_t h, const double* decodeArray,
               const uint32_t* colorKeyArray, DPDF_ColorSpace* cs, uint32_t initFlags);
  DResult GetOutType(DPDFImageDecoder_OutType& t) const;
  // One row: src holds SourceRowBytes(), dst receives OutputRowBytes().
  // kBadArgument before a successful Init.
  DResult Decode(const uint8_t* src, uint8_t* dst);
  // With null entries or a count of 0: count := the palette's size (2 for
  // otBits1; 2^bits for Indexed; 256 for otIndex8). Otherwise the first
  // min(count, size) entries are written and count is set to their number.
  // kBadArgument for the RGB output types.
  DResult GetPalette(tagRGBQUAD* entries, uint32_t& count);

  uint64_t SourceRowBytes() const;
  uint64_t OutputRowBytes() const;

 private:
  void Release();
  DResult BuildDecodeTablesW();
  DResult BuildIndexedDecodeTables(DPDF_ColorSpace* base);
  uint32_t PaletteSize() const;
};
