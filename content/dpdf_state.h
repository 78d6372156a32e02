// DPDF_State: one graphics state of the content parser's stack ("q" pushes
// a copy, "Q" pops it): colours, general parameters and text parameters.
// It owns the dash lengths of its graphic state and nothing else.
//
// The three parts and their order are part of the binary interface.
#pragma once

#include <cstdint>

#include "content/dpdf_color_state.h"
#include "content/dpdf_graphic_state.h"
#include "content/dpdf_text_state.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DPDF_State {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDF_ColorState colorState;
  DPDF_GraphicState graphicState;
  DPDF_TextState textState;

  DPDF_State();
  // A copy would share the dash lengths; use CopyFrom.
  DPDF_State(const DPDF_State&) = delete;
  DPDF_State& operator=(const DPDF_State&) = delete;
  ~DPDF_State();

  // Every part to its defaults.
  void Init();
  // Each part with its CopyFrom. kOutOfMemory leaves this state unchanged.
  DResult CopyFrom(const DPDF_State& other);
  // 1 if the three flag words are equal to other's, else 0.
  int CompareFlags(const DPDF_State& other) const;
  // The graphic parts, then the colour parts, then the text parts; the
  // first non-zero result. 0 when equal.
  int32_t Compare(const DPDF_State& other) const;
  // Fills what this state has not set from other: the graphic part, the
  // text part, then the colours. kOutOfMemory leaves this state unchanged.
  DResult ApplyByFlags(const DPDF_State& other);
};
