// Image decoder: a colour space, depth, width, decode array and colour key
// chosen by the first bytes, then rows of the rest and the palette.
#include <cstring>
#include <vector>

#include "colour/colour.h"
#include "colour/test_colour_util.h"
#include "streams/dpdf_image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 || size > 65536) return 0;
  // Built on the first call and kept for later ones, since setting up the spaces costs far more
  // than one decode. Of the seven, only the Indexed space is changed by an input.
  static testobj::MemDoc m;
  static DResult r = 0;
  static DPDF_ColorSpace* spaces[] = {
      m.doc.GetColorSpace(csDeviceGray),
      m.doc.GetColorSpace(csDeviceRGB),
      m.doc.GetColorSpace(csDeviceCMYK),
      testcolour::Space(m, testcolour::V(m, "[/Lab << /WhitePoint [0.95 1 1.09] >>]"), r),
      testcolour::Space(
          m, testcolour::V(m, "[/CalRGB << /WhitePoint [1 1 1] /Gamma [1 2.2 -1] >>]"), r),
      testcolour::Space(
          m,
          testcolour::V(m,
                        "[/Separation /S /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                        "/N 2 /C1 [1 0.5 0 0] >>]"),
          r),
      testcolour::Space(m,
                        testobj::Arr({testobj::Name("Indexed"), testobj::Name("DeviceRGB"),
                                      testobj::Int(255), testobj::Str(std::string(768, 'x'))}),
                        r)};
  // Index 6 is the Indexed space. Its table has 768 bytes, 256 entries of three RGB bytes, so a
  // hival taken from one byte stays within it.
  auto* indexed = static_cast<DPDF_ColorSpace_Indexed*>(spaces[6]);
  indexed->hival = data[3];
  std::memcpy(indexed->lookup, data + 12, size - 12 < 768 ? size - 12 : 768);
  DPDF_ColorSpace* cs = spaces[data[0] % 7];
  const uint32_t n = cs->GetComponentsCount(), bpc = data[1] % 17;
  // With the top bit of byte 2 set the width lies just below 2^32 (0x80 gives 0xFFFFFF80), which
  // tests the size arithmetic; otherwise it is 1 to 1920.
  const uint32_t width =
      data[2] & 0x80 ? 0xFFFFFF00u | data[2] : 1 + (data[2] | (data[4] & 7) << 8);
  std::vector<double> decode(2 * n);
  std::vector<uint32_t> key(2 * n);
  for (uint32_t i = 0; i < 2 * n; ++i) {
    // Signed sixteenths give limits from -8 to 7.9375, so ranges can be reversed or lie outside 0
    // to 1: byte 0x18 gives 1.5.
    decode[i] = (int8_t)data[5 + i % 7] / 16.0;
    // Even entries take the high four bits, odd ones the whole byte: 0x5A gives 5 or 90.
    key[i] = data[5 + (i + 3) % 7] >> (i & 1 ? 0 : 4);
  }
  DPDFImageDecoder d;
  if (d.Init(bpc, width, data[11], data[4] & 8 ? decode.data() : nullptr,
             data[4] & 16 ? key.data() : nullptr, cs, 0) < 0)
    return 0;
  std::vector<uint8_t> out(d.OutputRowBytes());
  // Only whole rows are decoded; a shorter rest at the end is dropped.
  for (size_t at = 12, row = d.SourceRowBytes(); at + row <= size; at += row)
    d.Decode(data + at, out.data());
  tagRGBQUAD palette[256];
  uint32_t count = 256;
  d.GetPalette(palette, count);
  return 0;
}
