// DCallback: progress reporting and cancellation for long operations.
//
// The worker calls Start(total, step) once, Tick(n) after each n items
// done, and Finish() on every path out (success or failure). Tick answers
// 0 when the work should stop; the worker then gives up with its
// "cancelled" code. Once stopped, every further Tick answers 0 until the
// next Start.
//
// A host observes progress in one of two ways:
//  - derive from DCallback and override Report, or
//  - set a plain function with SetHook (context is passed back to it).
// Report is called at Start (event dcbStart), at Finish (dcbFinish) and
// for ticks (dcbTick) each time at least `step` items have been done
// since the last report, and when done reaches total. Its answer to a
// dcbTick is Tick's answer; answers to the other events are ignored.
// With neither override nor hook the work always continues.
//
// The callback (and a hook's context) is not owned by the worker: it must
// outlive every worker it is given to. Report must not change the data
// the worker is working on.
//
// Member order is part of the binary interface: a document embeds one.
#pragma once

#include <cstdint>

#include "mk_memory.h"
#include "ostrel_api.h"

enum DCallbackEvent : int32_t {
  dcbStart = 0,
  dcbTick = 1,
  dcbFinish = 2,
};

class OSTREL_API DCallback {
 public:
  OSTREL_ALLOC_OPERATORS

  // Returns 0 to stop, anything else to continue.
  typedef int (*Hook)(void* context, int32_t event, int64_t done, int64_t total);

  int64_t total = 0;
  int64_t step = 1;
  int64_t done = 0;
  int64_t reported = 0;  // done at the last dcbTick report
  int32_t stopped = 0;
  Hook hook = nullptr;
  void* context = nullptr;

  DCallback() = default;
  DCallback(Hook h, void* ctx) : hook(h), context(ctx) {}
  virtual ~DCallback();

  // total: items expected (0 when unknown); step <= 0 counts as 1.
  void Start(int64_t total, int64_t step);
  int Tick(int64_t n);
  void Finish();
  void SetHook(Hook h, void* ctx) {
    hook = h;
    context = ctx;
  }

 protected:
  // Default: the hook's answer, or continue without one.
  virtual int Report(int32_t event, int64_t done, int64_t total);
};
