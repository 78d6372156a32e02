// DPDF_Color: a colour in a colour space, with its RGB value. The space is
// the document's cached object (not owned); SetColor converts through it.
//
// The three members and their order are part of the binary interface.
#pragma once

#include <cstdint>

#include "colour/dpdf_color_space.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"

class DPDFDocument;

class OSTREL_API DPDF_Color {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDF_ColorSpace* colorSpace;  // not owned; null: none
  DPDF_ColorSpaceType colorSpaceType;
  // After SetColor, R G B in the first three; the fourth is left alone.
  double values[4];

  // No space, DeviceRGB, values 0 0 0 1.
  DPDF_Color();
  DPDF_Color(const DPDF_Color& other);
  DPDF_Color& operator=(const DPDF_Color& other);
  ~DPDF_Color();

  void Init();
  void CopyFrom(const DPDF_Color& other);
  // Stores t and the document's space for it: its device space for
  // DeviceRGB, DeviceCMYK and DeviceGray, else (or without a document) null.
  void SetColorSpace(DPDFDocument* doc, DPDF_ColorSpaceType t);
  // Converts count components to RGB through the space; without a space
  // nothing changes. At most count values are read: components beyond them
  // count as 0.
  void SetColor(const double* components, uint32_t count);
  // The space's component count, 0 without a space.
  uint32_t GetComponentsCount() const;
  // Space addresses, then types, then the values byte-wise; -1, 0 or 1.
  // Only equality is meaningful.
  int32_t Compare(const DPDF_Color& other) const;
};
