// DPDF_TextState: the text parameters of a graphics state and the two text
// matrices. Flag bits 0 and 1 are free for the host; the library never
// tests them.
//
// The members and their order are part of the binary interface.
#pragma once

#include <cstdint>

#include "content/dpdf_matrix.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"

class OSTREL_API DPDF_TextState {
 public:
  OSTREL_ALLOC_OPERATORS

  // Flag bits: which parameters were set explicitly. The matrices have none.
  enum : uint32_t {
    tsfCharSpacing = 2,
    tsfWordSpacing = 3,
    tsfHorizScaling = 4,
    tsfLeading = 5,
    tsfFont = 6,
    tsfFontSize = 7,
    tsfRenderMode = 8,
    tsfRise = 9,
    tsfKnockout = 10,
    tsfPair1 = 11,
    tsfPair2 = 12,
  };

  uint16_t flags;
  double charSpacing;
  double wordSpacing;
  double horizScaling;  // percent, 100
  double leading;
  double fontSize;
  uint32_t font;  // a handle of the host's choosing
  uint32_t renderMode;
  double rise;
  uint32_t knockout;
  double pair1[2];
  double pair2[2];
  DPDF_Matrix textMatrix;
  DPDF_Matrix textLineMatrix;

  DPDF_TextState();
  DPDF_TextState(const DPDF_TextState&) = default;
  DPDF_TextState& operator=(const DPDF_TextState&) = default;
  ~DPDF_TextState();

  // The defaults, ending with InitMatrix.
  void Init();
  // Both text matrices to the identity; nothing else changes.
  void InitMatrix();
  // Flag numbers 0 to 15; others are ignored (IsFlagSet: 0).
  void SetFlag(uint32_t n);
  void ClearFlag(uint32_t n);
  int IsFlagSet(uint32_t n) const;
  void ClearFlags() { flags = 0; }
  int CompareFlags(const DPDF_TextState& other) const { return flags == other.flags ? 1 : 0; }

  void CopyFrom(const DPDF_TextState& other);
  // Each flagged parameter whose flag is clear here is copied from other;
  // set ones, the matrices and the flag word stay.
  void ApplyByFlags(const DPDF_TextState& other);
  // Flag words byte-wise, then every field from the character spacing on
  // (the matrices included) byte-wise; 0 when equal.
  int32_t Compare(const DPDF_TextState& other) const;
};
