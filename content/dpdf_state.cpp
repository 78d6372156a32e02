#include "content/dpdf_state.h"

DPDF_State::DPDF_State() {}

DPDF_State::~DPDF_State() {}

void DPDF_State::Init() {
  colorState.Init();
  graphicState.Init();
  textState.Init();
}

// The graphic part is the only one that can fail, so it goes first and a
// failure leaves the whole state as it was.
DResult DPDF_State::CopyFrom(const DPDF_State& o) {
  if (DResult r = graphicState.CopyFrom(o.graphicState); r < 0) return r;
  colorState.CopyFrom(o.colorState);
  textState.CopyFrom(o.textState);
  return 0;
}

int DPDF_State::CompareFlags(const DPDF_State& o) const {
  return graphicState.CompareFlags(o.graphicState) && textState.CompareFlags(o.textState) &&
                 colorState.CompareFlags(o.colorState)
             ? 1
             : 0;
}

int32_t DPDF_State::Compare(const DPDF_State& o) const {
  if (int32_t r = graphicState.Compare(o.graphicState)) return r;
  if (int32_t r = colorState.Compare(o.colorState)) return r;
  return textState.Compare(o.textState);
}

DResult DPDF_State::ApplyByFlags(const DPDF_State& o) {
  if (DResult r = graphicState.ApplyByFlags(o.graphicState); r < 0) return r;
  textState.ApplyByFlags(o.textState);
  colorState.ApplyByFlags(o.colorState);
  return 0;
}
