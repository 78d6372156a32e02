/*
 * Pairs two colours with a flag word so that states can be layered: ApplyByFlags keeps the flagged
 * colours and fills in the rest from another state.
 */
#include "content/dpdf_color_state.h"

#include "content/state_flags_internal.h"

namespace ci = content_internal;

DPDF_ColorState::DPDF_ColorState() : flags(0) {}

DPDF_ColorState::~DPDF_ColorState() {}

void DPDF_ColorState::Init() {
  flags = 0;
  color1.Init();
  color2.Init();
}

void DPDF_ColorState::SetFlag(uint32_t n) { ci::SetFlag(flags, n); }
void DPDF_ColorState::ClearFlag(uint32_t n) { ci::ClearFlag(flags, n); }
int DPDF_ColorState::IsFlagSet(uint32_t n) const { return ci::IsFlagSet(flags, n); }

void DPDF_ColorState::CopyFrom(const DPDF_ColorState& other) {
  flags = other.flags;
  color1.CopyFrom(other.color1);
  color2.CopyFrom(other.color2);
}

// With only csfFirstColor set, color1 stays and color2 is copied. No flag is set for it, so a
// later call replaces color2 again.
void DPDF_ColorState::ApplyByFlags(const DPDF_ColorState& other) {
  if (!IsFlagSet(csfSecondColor)) color2.CopyFrom(other.color2);
  if (!IsFlagSet(csfFirstColor)) color1.CopyFrom(other.color1);
}

int32_t DPDF_ColorState::Compare(const DPDF_ColorState& other) const {
  OSTREL_COMPARE_FIELD(flags, other.flags);
  if (int32_t r = color1.Compare(other.color1)) return r;
  return color2.Compare(other.color2);
}
