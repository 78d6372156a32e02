/*
 * Counts finished items, asks Report at thinned intervals whether to go on, and keeps a refusal in
 * stopped until Start clears it.
 */
#include "d_callback.h"

DCallback::~DCallback() = default;

int DCallback::Report(int32_t event, int64_t d, int64_t t) {
  return hook ? hook(context, event, d, t) : 1;
}

void DCallback::Start(int64_t t, int64_t s) {
  total = t < 0 ? 0 : t;
  step = s <= 0 ? 1 : s;
  done = reported = 0;
  stopped = 0;
  Report(dcbStart, 0, total);
}

int DCallback::Tick(int64_t n) {
  if (stopped) return 0;
  int64_t sum;
  // A sum past INT64_MAX is held there; n <= 0 adds nothing, so done never falls.
  if (n > 0) done = __builtin_add_overflow(done, n, &sum) ? INT64_MAX : sum;
  // Reports are thinned to one per step, but the last item is always seen.
  if (done - reported >= step || (total > 0 && done >= total && reported < done)) {
    reported = done;
    if (Report(dcbTick, done, total) == 0) {
      stopped = 1;
      return 0;
    }
  }
  return 1;
}

void DCallback::Finish() { Report(dcbFinish, done, total); }
