// Test helpers for colour spaces: a colour manager that records which of
// its slots were called, and spaces built from arrays the way the
// document's cache builds them.
#pragma once

#include <string>
#include <vector>

#include "colour/dpdf_color_manager.h"
#include "colour/dpdf_color_space.h"
#include "functions/test_function_util.h"
#include "objects/test_object_builders.h"

namespace testcolour {

// Records the slots called (and the profile size it was given); answers
// rows with 42 in the first byte and colours with -1.
class RecordingManager : public DPDF_ColorManager {
 public:
  explicit RecordingManager(uint32_t f) { flags = f; }
  std::vector<std::string> calls;
  uint32_t profileSize = 0;
  double lab[3] = {0, 0, 0};

  void TranslateCMYK(const uint16_t*, uint8_t* out, uint32_t, PixFormat) override {
    Row("TranslateCMYK", out);
  }
  void GetRGBFromCMYK(const double*, double* rgb) override { One("GetRGBFromCMYK", rgb); }
  void TranslateRGB(const uint16_t*, uint8_t* out, uint32_t, PixFormat) override {
    Row("TranslateRGB", out);
  }
  void GetRGBFromRGB(const double*, double* rgb) override { One("GetRGBFromRGB", rgb); }
  void TranslateGray(const uint16_t*, uint8_t* out, uint32_t, PixFormat) override {
    Row("TranslateGray", out);
  }
  void GetRGBFromGray(const double*, double* rgb) override { One("GetRGBFromGray", rgb); }
  void TranslateLab(const uint16_t*, uint8_t* out, uint32_t, PixFormat, const double*) override {
    Row("TranslateLab", out);
  }
  void GetRGBFromLab(const double* in, double* rgb, const double*) override {
    for (int i = 0; i < 3; ++i) lab[i] = in[i];
    One("GetRGBFromLab", rgb);
  }
  void TranslateICC(const uint16_t*, uint8_t* out, uint32_t, PixFormat, const uint8_t*,
                    uint32_t size) override {
    profileSize = size;
    Row("TranslateICC", out);
  }
  void GetRGBFromICC(const double*, double* rgb, const uint8_t*, uint32_t size) override {
    profileSize = size;
    One("GetRGBFromICC", rgb);
  }

 private:
  void Row(const char* name, uint8_t* out) {
    calls.push_back(name);
    out[0] = 42;
  }
  void One(const char* name, double* rgb) {
    calls.push_back(name);
    rgb[0] = rgb[1] = rgb[2] = -1;
  }
};

// A value written as function_test::ValueParser reads it; @k refers to
// object k of m. Null when the text is not a value.
inline DPDFVariant* V(testobj::MemDoc& m, const std::string& text) {
  std::vector<DPDFObject*> objects;
  for (DPDFObject* o : m.doc.objects) objects.push_back(o);
  function_test::ValueParser p((const uint8_t*)text.data(), text.size(), &objects);
  return p.Parse();
}

// The space the document's cache builds for an array value (taken over by
// a new object of m), or null with the cache's result in r.
inline DPDF_ColorSpace* Space(testobj::MemDoc& m, DPDFVariant* array, DResult& r) {
  return m.doc.GetColorSpace(m.Add(array), r);
}

}  // namespace testcolour
