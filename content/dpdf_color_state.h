// DPDF_ColorState: the two colours of a graphics state. The library gives
// them no roles; the host's colour handlers decide which one strokes.
//
// The members and their order are part of the binary interface.
#pragma once

#include <cstdint>

#include "content/dpdf_color.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"

class OSTREL_API DPDF_ColorState {
 public:
  OSTREL_ALLOC_OPERATORS

  // Flag bits: which colour was set explicitly.
  enum : uint32_t {
    csfFirstColor = 0,
    csfSecondColor = 1,
  };

  uint16_t flags;
  DPDF_Color color1;
  DPDF_Color color2;

  DPDF_ColorState();
  DPDF_ColorState(const DPDF_ColorState&) = default;
  DPDF_ColorState& operator=(const DPDF_ColorState&) = default;
  ~DPDF_ColorState();

  void Init();
  // Flag numbers 0 to 15; others are ignored (IsFlagSet: 0).
  void SetFlag(uint32_t n);
  void ClearFlag(uint32_t n);
  int IsFlagSet(uint32_t n) const;
  void ClearFlags() { flags = 0; }
  int CompareFlags(const DPDF_ColorState& other) const { return flags == other.flags ? 1 : 0; }

  // The flag word and both colours.
  void CopyFrom(const DPDF_ColorState& other);
  // Each colour whose flag is clear here is copied from other; the flag
  // word stays.
  void ApplyByFlags(const DPDF_ColorState& other);
  // Flag words byte-wise, then the first colour, then the second; 0 when
  // equal.
  int32_t Compare(const DPDF_ColorState& other) const;
};
