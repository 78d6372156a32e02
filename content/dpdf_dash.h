// DPDF_Dash: a dash pattern (phase and dash lengths). It owns its array of
// lengths, which comes from the runtime allocator.
//
// The three members and their order are part of the binary interface.
#pragma once

#include <cstdint>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DPDF_Dash {
 public:
  OSTREL_ALLOC_OPERATORS

  double phase;
  uint32_t count;   // dash lengths; 0 is a solid line
  double* lengths;  // count doubles, owned; null when count is 0

  DPDF_Dash();
  // A copy would share and twice free the lengths; use Set(other).
  DPDF_Dash(const DPDF_Dash&) = delete;
  DPDF_Dash& operator=(const DPDF_Dash&) = delete;
  ~DPDF_Dash();

  // Solid: phase 0, no lengths.
  void Init();
  void SetNoDash() { Init(); }
  // Replaces the pattern with a copy of count lengths (which may point into
  // this dash's own array). Null lengths store no lengths. kOutOfMemory
  // leaves the dash unchanged.
  DResult Set(const double* lengths, uint32_t count, double phase);
  // A deep copy of other (itself: nothing changes).
  DResult Set(const DPDF_Dash& other);
  void SetOffset(double phase_) { phase = phase_; }
  int IsSolid() const { return count == 0 ? 1 : 0; }
  // Phases, then counts, then the lengths byte-wise; -1, 0 or 1. Only
  // equality is meaningful.
  int32_t Compare(const DPDF_Dash& other) const;
};
