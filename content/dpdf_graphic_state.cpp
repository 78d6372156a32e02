/*
 * Sets, copies, merges and compares the parameters of one graphics state. The flag word records
 * which parameters were set, but assigning a field does not touch it, so code that writes a field
 * must also call SetFlag for ApplyByFlags to keep that value. A new field needs a line in Init,
 * CopyFrom and Compare, and one in ApplyByFlags if it gets a flag.
 */
#include "content/dpdf_graphic_state.h"

#include "content/state_flags_internal.h"

namespace ci = content_internal;

DPDF_GraphicState::DPDF_GraphicState() { Init(); }

DPDF_GraphicState::~DPDF_GraphicState() {}

void DPDF_GraphicState::Init() {
  flags = 0;
  // When the constructor calls this, the dash member is already constructed with null lengths, so
  // nothing is freed.
  dash.Init();
  ctm.Reset();
  int1 = int2 = 0;
  miterLimit = 10.0;
  number4 = 0.0;
  int6 = 0;
  number7 = 1.0;
  int8 = 0;
  number9 = number10 = 1.0;
  int11 = 0;
  pair1[0] = pair1[1] = pair2[0] = pair2[1] = 0.0;
}

void DPDF_GraphicState::SetFlag(uint32_t n) { ci::SetFlag(flags, n); }
void DPDF_GraphicState::ClearFlag(uint32_t n) { ci::ClearFlag(flags, n); }
int DPDF_GraphicState::IsFlagSet(uint32_t n) const { return ci::IsFlagSet(flags, n); }

DResult DPDF_GraphicState::CopyFrom(const DPDF_GraphicState& o) {
  // The one step that can fail goes first.
  if (DResult r = dash.Set(o.dash); r < 0) return r;
  flags = o.flags;
  ctm = o.ctm;
  int1 = o.int1;
  int2 = o.int2;
  miterLimit = o.miterLimit;
  number4 = o.number4;
  int6 = o.int6;
  number7 = o.number7;
  int8 = o.int8;
  number9 = o.number9;
  number10 = o.number10;
  int11 = o.int11;
  pair1[0] = o.pair1[0];
  pair1[1] = o.pair1[1];
  pair2[0] = o.pair2[0];
  pair2[1] = o.pair2[1];
  return 0;
}

DResult DPDF_GraphicState::ApplyByFlags(const DPDF_GraphicState& o) {
  // Only this state's flags are consulted, not those of o. With flags at 9 (bits 0 and 3) the
  // matrix and miter limit stay, and the dash and the other flagged parameters come from o.
  if (!IsFlagSet(gsfDash)) {
    if (DResult r = dash.Set(o.dash); r < 0) return r;
  }
  if (!IsFlagSet(gsfMatrix)) ctm = o.ctm;
  if (!IsFlagSet(gsfInt1)) int1 = o.int1;
  if (!IsFlagSet(gsfInt2)) int2 = o.int2;
  if (!IsFlagSet(gsfMiterLimit)) miterLimit = o.miterLimit;
  if (!IsFlagSet(gsfNumber4)) number4 = o.number4;
  if (!IsFlagSet(gsfInt6)) int6 = o.int6;
  if (!IsFlagSet(gsfNumber7)) number7 = o.number7;
  if (!IsFlagSet(gsfInt8)) int8 = o.int8;
  if (!IsFlagSet(gsfNumber9)) number9 = o.number9;
  if (!IsFlagSet(gsfNumber10)) number10 = o.number10;
  if (!IsFlagSet(gsfInt11)) int11 = o.int11;
  return 0;
}

int32_t DPDF_GraphicState::Compare(const DPDF_GraphicState& o) const {
  // The flag word counts too, so states with equal parameters but different flags compare as
  // unequal.
  OSTREL_COMPARE_FIELD(flags, o.flags);
  if (int32_t r = dash.Compare(o.dash)) return r;
  OSTREL_COMPARE_FIELD(ctm, o.ctm);
  OSTREL_COMPARE_FIELD(int1, o.int1);
  OSTREL_COMPARE_FIELD(int2, o.int2);
  OSTREL_COMPARE_FIELD(miterLimit, o.miterLimit);
  OSTREL_COMPARE_FIELD(number4, o.number4);
  OSTREL_COMPARE_FIELD(int6, o.int6);
  OSTREL_COMPARE_FIELD(number7, o.number7);
  OSTREL_COMPARE_FIELD(int8, o.int8);
  OSTREL_COMPARE_FIELD(number9, o.number9);
  OSTREL_COMPARE_FIELD(number10, o.number10);
  OSTREL_COMPARE_FIELD(int11, o.int11);
  OSTREL_COMPARE_FIELD(pair1, o.pair1);
  OSTREL_COMPARE_FIELD(pair2, o.pair2);
  return 0;
}
