/*
 * Checks DCallback's counting, thinning and cancellation, both through a hook and through an
 * overridden Report. Recorder is passed as the hook's context and logs each event, so a test can
 * compare the exact sequence or just its length.
 */
#include "platform/runtime/d_callback.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Event {
  int32_t event;
  int64_t done, total;
  bool operator==(const Event& o) const {
    return event == o.event && done == o.done && total == o.total;
  }
};

// A host's hook: records what it is told and stops after `stopAt` items.
struct Recorder {
  std::vector<Event> events;
  // Negative means never stop.
  int64_t stopAt = -1;
  static int Hook(void* ctx, int32_t event, int64_t done, int64_t total) {
    Recorder* r = static_cast<Recorder*>(ctx);
    r->events.push_back({event, done, total});
    return r->stopAt >= 0 && done >= r->stopAt ? 0 : 1;
  }
};

TEST(DCallback, WithoutAHookEveryTickContinues) {
  DCallback cb;
  cb.Start(3, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cb.Tick(1), 1);
  cb.Finish();
  // done is not capped at the total of 3.
  EXPECT_EQ(cb.done, 10);
}

TEST(DCallback, HookSeesStartThinnedTicksAndFinish) {
  Recorder r;
  DCallback cb(&Recorder::Hook, &r);
  cb.Start(10, 4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(cb.Tick(1), 1);
  cb.Finish();
  // With step 4, ticks 4 and 8 each complete a step; at 10 only 2 items are new, but the total is
  // reached.
  std::vector<Event> want = {
      {dcbStart, 0, 10},   {dcbTick, 4, 10},
      {dcbTick, 8, 10},    {dcbTick, 10, 10},  // the last item is always reported
      {dcbFinish, 10, 10},
  };
  EXPECT_EQ(r.events, want);
}

TEST(DCallback, AStopIsKeptUntilTheNextStart) {
  Recorder r;
  r.stopAt = 2;
  DCallback cb;
  cb.SetHook(&Recorder::Hook, &r);
  cb.Start(5, 1);
  EXPECT_EQ(cb.Tick(1), 1);
  EXPECT_EQ(cb.Tick(1), 0);
  size_t seen = r.events.size();
  EXPECT_EQ(cb.Tick(1), 0);
  EXPECT_EQ(r.events.size(), seen) << "a stopped callback does not ask again";
  // Still reports dcbFinish; the hook's 0 for it is ignored.
  cb.Finish();
  r.stopAt = -1;
  cb.Start(5, 1);
  EXPECT_EQ(cb.Tick(1), 1);
}

TEST(DCallback, ASubclassCanObserveAndCancel) {
  struct Cancel : DCallback {
    int reports = 0;
    int Report(int32_t event, int64_t done, int64_t) override {
      ++reports;
      return event == dcbTick && done == 3 ? 0 : 1;
    }
  } cb;
  DCallback* base = &cb;
  base->Start(0, 0);  // unknown total, step taken as 1
  EXPECT_EQ(base->Tick(2), 1);
  EXPECT_EQ(base->Tick(1), 0);
  // One report from Start, then one from each Tick, at done 2 and 3.
  EXPECT_EQ(cb.reports, 3);
}

}  // namespace
