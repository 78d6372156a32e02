/*
 * Keeps text parameters beside a flag word that marks which of them count as set. Writing a
 * parameter does not touch its flag, so a caller pairs the write with SetFlag, or the next
 * ApplyByFlags replaces the value. The matrices have no flag: they take part in copying and
 * comparing, but ApplyByFlags leaves them alone.
 */
#include "content/dpdf_text_state.h"

#include "content/state_flags_internal.h"

namespace ci = content_internal;

DPDF_TextState::DPDF_TextState() { Init(); }

DPDF_TextState::~DPDF_TextState() {}

void DPDF_TextState::Init() {
  flags = 0;
  charSpacing = wordSpacing = 0.0;
  horizScaling = 100.0;
  leading = fontSize = 0.0;
  font = renderMode = 0;
  rise = 0.0;
  knockout = 0;
  pair1[0] = pair1[1] = pair2[0] = pair2[1] = 0.0;
  InitMatrix();
}

void DPDF_TextState::InitMatrix() {
  textMatrix.Reset();
  textLineMatrix.Reset();
}

void DPDF_TextState::SetFlag(uint32_t n) { ci::SetFlag(flags, n); }
void DPDF_TextState::ClearFlag(uint32_t n) { ci::ClearFlag(flags, n); }
int DPDF_TextState::IsFlagSet(uint32_t n) const { return ci::IsFlagSet(flags, n); }

void DPDF_TextState::CopyFrom(const DPDF_TextState& o) { *this = o; }

// Tests this object's flags, not those of o. With only flag 7 set here, a font size of 12 survives
// o's 10 while the leading becomes o's. Copied values stay unflagged, so a later call can replace
// them again.
void DPDF_TextState::ApplyByFlags(const DPDF_TextState& o) {
  if (!IsFlagSet(tsfCharSpacing)) charSpacing = o.charSpacing;
  if (!IsFlagSet(tsfWordSpacing)) wordSpacing = o.wordSpacing;
  if (!IsFlagSet(tsfHorizScaling)) horizScaling = o.horizScaling;
  if (!IsFlagSet(tsfLeading)) leading = o.leading;
  if (!IsFlagSet(tsfFontSize)) fontSize = o.fontSize;
  if (!IsFlagSet(tsfFont)) font = o.font;
  if (!IsFlagSet(tsfRenderMode)) renderMode = o.renderMode;
  if (!IsFlagSet(tsfRise)) rise = o.rise;
  if (!IsFlagSet(tsfKnockout)) knockout = o.knockout;
  if (!IsFlagSet(tsfPair1)) {
    pair1[0] = o.pair1[0];
    pair1[1] = o.pair1[1];
  }
  if (!IsFlagSet(tsfPair2)) {
    pair2[0] = o.pair2[0];
    pair2[1] = o.pair2[1];
  }
}

int32_t DPDF_TextState::Compare(const DPDF_TextState& o) const {
  OSTREL_COMPARE_FIELD(flags, o.flags);
  // Equality is by bits, so 0.0 and -0.0 differ, and the sign is no numeric order: on a
  // little-endian machine 1.0 against 2.0 gives 1.
  OSTREL_COMPARE_FIELD(charSpacing, o.charSpacing);
  OSTREL_COMPARE_FIELD(wordSpacing, o.wordSpacing);
  OSTREL_COMPARE_FIELD(horizScaling, o.horizScaling);
  OSTREL_COMPARE_FIELD(leading, o.leading);
  OSTREL_COMPARE_FIELD(fontSize, o.fontSize);
  OSTREL_COMPARE_FIELD(font, o.font);
  OSTREL_COMPARE_FIELD(renderMode, o.renderMode);
  OSTREL_COMPARE_FIELD(rise, o.rise);
  OSTREL_COMPARE_FIELD(knockout, o.knockout);
  OSTREL_COMPARE_FIELD(pair1, o.pair1);
  OSTREL_COMPARE_FIELD(pair2, o.pair2);
  OSTREL_COMPARE_FIELD(textMatrix, o.textMatrix);
  OSTREL_COMPARE_FIELD(textLineMatrix, o.textLineMatrix);
  return 0;
}
