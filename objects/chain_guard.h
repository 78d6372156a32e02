// ChainGuard: tells when a walk along a chain of objects (references,
// /Parent links) comes back to an object it passed, without marking the
// objects (their mark belongs to the walkers and writers) and without a
// visited set. Brent's method: each step is compared with one object saved
// further back, the saved one moving at doubling distances; a loop is found
// within three times the length of the path into it and the loop.
//
//   ChainGuard guard;
//   for (DPDFObject* o = start; o; o = Next(o))
//     if (!guard.Step(o)) return kInvalidPropertyType;  // looped
#pragma once

#include <cstdint>

class ChainGuard {
 public:
  // False when p was met before on this chain (the walk loops).
  bool Step(const void* p) {
    if (p == saved_) return false;
    if (++steps_ == power_) {
      saved_ = p;
      if (power_ < (1u << 31)) power_ *= 2;
      steps_ = 0;
    }
    return true;
  }

 private:
  const void* saved_ = nullptr;
  uint32_t power_ = 1;
  uint32_t steps_ = 0;
};
