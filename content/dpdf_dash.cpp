/*
 * Keeps a dash pattern in an owned heap array; both Set forms replace that array only once its
 * copy exists, so count and lengths still agree after a failed allocation.
 */
#include "content/dpdf_dash.h"

DPDF_Dash::DPDF_Dash() : phase(0), count(0), lengths(nullptr) {}

DPDF_Dash::~DPDF_Dash() {
  if (lengths) MKfree(lengths);
}

void DPDF_Dash::Init() {
  if (lengths) MKfree(lengths);
  lengths = nullptr;
  count = 0;
  phase = 0;
}

DResult DPDF_Dash::Set(const double* src, uint32_t n, double ph) {
  if (!src) n = 0;
  double* copy = nullptr;
  if (n) {
    // Allocated before the old array goes: src may lie in it.
    copy = (double*)MKallocI((size_t)n * sizeof(double), 255);
    if (!copy) return ostrel_code::kOutOfMemory;
    mki_CopyMemory(copy, src, (size_t)n * sizeof(double));
  }
  if (lengths) MKfree(lengths);
  lengths = copy;
  count = n;
  phase = ph;
  return 0;
}

DResult DPDF_Dash::Set(const DPDF_Dash& other) {
  if (&other == this) return 0;
  return Set(other.lengths, other.count, other.phase);
}

int32_t DPDF_Dash::Compare(const DPDF_Dash& other) const {
  if (phase < other.phase) return -1;
  if (phase > other.phase) return 1;
  if (count != other.count) return count < other.count ? -1 : 1;
  if (count == 0) return 0;
  // Bytes, not values, are compared here, so a length of 0.0 differs from -0.0, while the phase
  // test above treats those two as equal.
  int r = mki_CompareMemory(lengths, other.lengths, (size_t)count * sizeof(double));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
