// Converts colours to RGB through the document's colour spaces and decodes
// the images of a page row by row:
//
//   guide_colour_image FILE PAGE
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "example_pages.h"
#include "ostrel.h"
#include "streams/dpdf_stream.h"

namespace {

// The space a /ColorSpace value names: a device space by name, or one
// built from an array (direct, or the value of an indirect object). The
// document owns what it hands out and keeps it until it is destroyed:
// never delete it.
DPDF_ColorSpace* SpaceOf(DPDFDocument& doc, DPDFVariant* v, DResult& r) {
  r = 0;
  if (v && v->GetName()) return doc.GetColorSpace(*v->GetName());
  if (v && v->GetArray()) return doc.GetColorSpace(v->GetArray(), r);
  DPDFObject* obj = v ? v->GetObjectA(1, r) : nullptr;
  return obj ? doc.GetColorSpace(obj, r) : nullptr;
}

int64_t IntOf(DPDFDictionary* d, const char* key) {
  DResult r = 0;
  DPDFVariant* v = GetOneOfVariants(d->Get(key), r, kMaskInteger);
  return v ? v->intValue : -1;
}

// Decodes one image XObject and prints its pixels as RGB.
DResult PrintImage(DPDFDocument& doc, DPDFObject* image) {
  DPDFDictionary* d = image->GetDict();
  const int64_t w = IntOf(d, "Width"), h = IntOf(d, "Height"), bpc = IntOf(d, "BitsPerComponent");
  if (w <= 0 || h <= 0 || bpc <= 0 || bpc > 16) return ostrel_code::kInvalidPropertyValue;
  DResult r = 0;
  DPDF_ColorSpace* cs = SpaceOf(doc, d->Get("ColorSpace"), r);
  if (!cs) return r < 0 ? r : ostrel_code::kInvalidColorSpace;

  // Undo the filters; JPEG and JPEG 2000 data report what they hold.
  uint32_t components = 0, space = 0, bits = 0;
  if ((r = image->stream->DecodeImage(components, space, bits)) < 0) return r;
  DPDFImageDecoder decoder;  // the space must outlive it (the document's does)
  if ((r = decoder.Init((uint32_t)bpc, (uint32_t)w, (uint32_t)h, nullptr, nullptr, cs, 0)) < 0)
    return r;
  DPDFImageDecoder_OutType out;
  decoder.GetOutType(out);
  tagRGBQUAD palette[256];
  uint32_t entries = 256;
  if (out == otIndex8 || out == otBits1) decoder.GetPalette(palette, entries);

  DSIO* io = nullptr;
  int64_t offset = 0, length = 0;
  DPDFDocument::pdfStorage* block = nullptr;
  image->stream->GetCurIO(io, offset, length, block);
  const uint64_t srcBytes = decoder.SourceRowBytes();
  if (!io || (uint64_t)length < srcBytes * (uint64_t)h) return ostrel_code::kNotEnoughDataInStream;
  std::vector<uint8_t> row(decoder.OutputRowBytes());
  for (int64_t y = 0; y < h; ++y) {
    int64_t status = 0;
    const uint8_t* src = io->GetReadBuffer(dsioFromStart, offset + y * (int64_t)srcBytes,
                                           (uint32_t)srcBytes, &status);
    if (!src) return DSIOStatus(status);
    if ((r = decoder.Decode(src, row.data())) < 0) return r;
    std::printf("  row %lld:", (long long)y);
    for (int64_t x = 0; x < w; ++x) {
      uint8_t rgb[3];
      if (out == otIndex8) {  // palette entries are blue, green, red
        const tagRGBQUAD& p = palette[row[x] < entries ? row[x] : 0];
        rgb[0] = p.rgbRed, rgb[1] = p.rgbGreen, rgb[2] = p.rgbBlue;
      } else if (out == otBGR24 || out == otBGRA32) {
        const uint8_t* px = &row[x * (out == otBGR24 ? 3 : 4)];
        rgb[0] = px[2], rgb[1] = px[1], rgb[2] = px[0];
      } else {  // otBits1: a bit per pixel, the first in the top bit
        const uint8_t bit = (row[x / 8] >> (7 - x % 8)) & 1;
        rgb[0] = palette[bit].rgbRed, rgb[1] = palette[bit].rgbGreen, rgb[2] = palette[bit].rgbBlue;
      }
      std::printf(" %02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: guide_colour_image FILE PAGE\n");
    return 2;
  }
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  const uint32_t number = (uint32_t)std::strtoul(argv[2], nullptr, 10);  // from 1
  DPDFObject* page = r >= 0 && number > 0 ? doc.GetPage(number - 1) : nullptr;
  DPDFDictionary* res = example::Resources(page);
  if (!res) {
    std::fprintf(stderr, "guide_colour_image: %s: no page %s with resources\n", argv[1], argv[2]);
    return 1;
  }

  // One colour at a time: components in, R G B between 0 and 1 out.
  double cmyk[4] = {0, 1, 1, 0}, rgb[3];
  doc.GetColorSpace(csDeviceCMYK)->GetRGB(cmyk, rgb);
  std::printf("DeviceCMYK 0 1 1 0 -> RGB %.3f %.3f %.3f\n", rgb[0], rgb[1], rgb[2]);

  DResult ignored = 0;
  DPDFVariant* spaces = GetOneOfVariants(res->Get("ColorSpace"), ignored, kMaskDictionary);
  for (uint32_t i = 0; spaces && i < spaces->GetDict()->GetCount(); ++i) {
    DPDFString name;
    DPDFVariant* value = nullptr;
    if (spaces->GetDict()->GetPair(i, name, value) < 0) continue;
    DPDF_ColorSpace* cs = SpaceOf(doc, value, r);
    if (!cs) {
      std::printf("/%.*s: not usable (0x%08X)\n", (int)name.length, name.data, (uint32_t)r);
      continue;
    }
    std::vector<double> half(cs->GetComponentsCount(), 0.5);
    cs->GetRGB(half.data(), rgb);
    std::printf("/%.*s (%u components) at 0.5 -> RGB %.3f %.3f %.3f\n", (int)name.length, name.data,
                cs->GetComponentsCount(), rgb[0], rgb[1], rgb[2]);
  }

  DPDFVariant* xobjects = GetOneOfVariants(res->Get("XObject"), ignored, kMaskDictionary);
  for (uint32_t i = 0; xobjects && i < xobjects->GetDict()->GetCount(); ++i) {
    DPDFString name;
    DPDFVariant* value = nullptr;
    if (xobjects->GetDict()->GetPair(i, name, value) < 0) continue;
    DPDFObject* obj = value->GetObjectA(1, r);
    DPDFDictionary* d = obj ? obj->GetDict() : nullptr;
    DPDFVariant* subtype = d ? d->Get("Subtype") : nullptr;
    if (!obj || !obj->stream || !subtype || !subtype->GetName() ||
        !subtype->GetName()->IsEqual("Image", -1))
      continue;
    std::printf("image /%.*s:\n", (int)name.length, name.data);
    if ((r = PrintImage(doc, obj)) < 0) {
      std::fprintf(stderr, "guide_colour_image: /%.*s: 0x%08X\n", (int)name.length, name.data,
                   (uint32_t)r);
      return 1;
    }
  }
  return 0;
}
