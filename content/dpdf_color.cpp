/*
 * Holds a colour as a space, its type and the resulting RGB, not the components it was made from.
 * SetColorSpace must come before SetColor, which converts through the space; until then the
 * earlier RGB values stay. Copies share the document's space pointer, and none frees it.
 */
#include "content/dpdf_color.h"

#include "content/content_limits.h"
#include "objects/dpdf_document.h"

DPDF_Color::DPDF_Color() { Init(); }

DPDF_Color::DPDF_Color(const DPDF_Color& other) { CopyFrom(other); }

DPDF_Color& DPDF_Color::operator=(const DPDF_Color& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

DPDF_Color::~DPDF_Color() {}

void DPDF_Color::Init() {
  colorSpace = nullptr;
  colorSpaceType = csDeviceRGB;
  values[0] = values[1] = values[2] = 0;
  values[3] = 1;
}

void DPDF_Color::CopyFrom(const DPDF_Color& other) {
  colorSpace = other.colorSpace;
  colorSpaceType = other.colorSpaceType;
  for (int i = 0; i < 4; ++i) values[i] = other.values[i];
}

void DPDF_Color::SetColorSpace(DPDFDocument* doc, DPDF_ColorSpaceType t) {
  colorSpaceType = t;
  colorSpace = doc ? doc->GetColorSpace(t) : nullptr;
}

// The space reads as many components as it has, while the count comes from
// the content stream's operands; a short list must not make it read past
// the caller's values.
void DPDF_Color::SetColor(const double* components, uint32_t count) {
  if (!colorSpace) return;
  uint32_t n = colorSpace->components;
  // A space needing more than the 32 slots of in is refused, leaving values unchanged.
  if (n > ostrel_content_limit::kMaxColorComponents) return;
  double in[ostrel_content_limit::kMaxColorComponents] = {};
  if (!components) count = 0;
  // A three-component space given only 0.5 converts 0.5, 0, 0.
  for (uint32_t i = 0; i < n && i < count; ++i) in[i] = components[i];
  colorSpace->GetRGB(in, values);
}

uint32_t DPDF_Color::GetComponentsCount() const { return colorSpace ? colorSpace->components : 0; }

int32_t DPDF_Color::Compare(const DPDF_Color& other) const {
  if (colorSpace != other.colorSpace) {
    return (uintptr_t)colorSpace < (uintptr_t)other.colorSpace ? -1 : 1;
  }
  if (colorSpaceType != other.colorSpaceType) return colorSpaceType < other.colorSpaceType ? -1 : 1;
  // Comparing bytes makes 0.0 and -0.0 differ, although == calls them equal.
  int r = mki_CompareMemory(values, other.values, sizeof(values));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
