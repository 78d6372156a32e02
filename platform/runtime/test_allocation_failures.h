// Test helper for every folder: runs a call once for each of its
// allocations with that allocation failing, until a run in which none
// failed, and checks each outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/runtime/mk_memory.h"
#include "platform/runtime/result_codes.h"

namespace ostrel_test {

// Runs guard the injector is switched off again even when a check throws.
struct AllocationFaultOff {
  ~AllocationFaultOff() { MKFailAllocationAt(0); }
};

// Upper bound on the runs: a call that still allocates this many times
// after its n-th allocation failed never settles.
constexpr uint64_t kMaxAllocationRuns = 20000;

// Runs `call` with the n-th allocation failing (and every later one when
// sticky), for n = 1, 2, ... until a run makes fewer than n allocations,
// so that every allocation of the call has failed once. `setup`, when
// given, runs before each run with the injector off (the call's inputs). A
// run must either fail with a negative code or succeed; `check(result,
// failedAt)` then looks at what the run left (failedAt 0 for the run in
// which nothing failed, which must succeed). The sanitizer build finds
// what leaks.
inline void ExpectCleanAllocationFailures(const std::function<void()>& setup,
                                          const std::function<DResult()>& call,
                                          const std::function<void(DResult, uint64_t)>& check,
                                          bool sticky = false) {
  AllocationFaultOff off;
  for (uint64_t n = 1; n < kMaxAllocationRuns; ++n) {
    if (setup) setup();
    MKFailAllocationAt(n, sticky);
    DResult r = call();
    uint64_t made = MKAllocationCount();
    MKFailAllocationAt(0);
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(made));
    if (made < n) {
      EXPECT_GE(r, 0) << "no allocation failed, yet the call failed";
      if (check) check(r, 0);
      return;
    }
    if (check) check(r, n);
  }
  ADD_FAILURE() << "the call never got through";
}

inline void ExpectCleanAllocationFailures(const std::function<DResult()>& call,
                                          const std::function<void(DResult, uint64_t)>& check,
                                          bool sticky = false) {
  ExpectCleanAllocationFailures(nullptr, call, check, sticky);
}

}  // namespace ostrel_test
