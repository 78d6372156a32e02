// DPDF_GraphicState: the transformation matrix, the dash pattern and the
// other general parameters of a graphics state. The library gives meaning
// only to the matrix ("cm" multiplies it); the host's general-state handler
// fills the rest and chooses what the numbered parameters hold.
//
// The members and their order are part of the binary interface.
#pragma once

#include <cstdint>

#include "content/dpdf_dash.h"
#include "content/dpdf_matrix.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DPDF_GraphicState {
 public:
  OSTREL_ALLOC_OPERATORS

  // Flag bits: which parameters were set explicitly. The two pairs have none.
  enum : uint32_t {
    gsfMatrix = 0,
    gsfInt1 = 1,
    gsfInt2 = 2,
    gsfMiterLimit = 3,
    gsfNumber4 = 4,
    gsfDash = 5,
    gsfInt6 = 6,
    gsfNumber7 = 7,
    gsfInt8 = 8,
    gsfNumber9 = 9,
    gsfNumber10 = 10,
    gsfInt11 = 11,
  };

  uint16_t flags;
  DPDF_Dash dash;   // owned lengths
  DPDF_Matrix ctm;  // identity
  uint32_t int1;
  uint32_t int2;
  double miterLimit;  // 10
  double number4;
  uint32_t int6;
  double number7;  // 1
  uint32_t int8;
  double number9;   // 1
  double number10;  // 1
  uint32_t int11;
  double pair1[2];
  double pair2[2];

  DPDF_GraphicState();
  // A copy would share the dash lengths; use CopyFrom.
  DPDF_GraphicState(const DPDF_GraphicState&) = delete;
  DPDF_GraphicState& operator=(const DPDF_GraphicState&) = delete;
  ~DPDF_GraphicState();

  // The defaults; the dash lengths are freed.
  void Init();
  // Flag numbers 0 to 15; others are ignored (IsFlagSet: 0).
  void SetFlag(uint32_t n);
  void ClearFlag(uint32_t n);
  int IsFlagSet(uint32_t n) const;
  void ClearFlags() { flags = 0; }
  int CompareFlags(const DPDF_GraphicState& other) const { return flags == other.flags ? 1 : 0; }

  // Everything, the dash deeply. kOutOfMemory (dash lengths) leaves this
  // state unchanged.
  DResult CopyFrom(const DPDF_GraphicState& other);
  // Each flagged parameter whose flag is clear here is copied from other;
  // set ones, the pairs and the flag word stay. kOutOfMemory (dash lengths)
  // leaves this state unchanged.
  DResult ApplyByFlags(const DPDF_GraphicState& other);
  // Flag words byte-wise, then the dashes, then every field from the
  // matrix on byte-wise; 0 when equal.
  int32_t Compare(const DPDF_GraphicState& other) const;
};
