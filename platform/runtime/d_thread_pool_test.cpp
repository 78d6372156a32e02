// The pool: every job runs once, whichever thread takes it; one thread
// starts no worker; a job waited for before any worker takes it runs on
// the owner; the destructor is safe with jobs still queued.
#include "platform/runtime/d_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

struct Count final : DThreadPool::Job {
  std::atomic<int>* total;
  int runs = 0;
  std::thread::id ranOn;
  void Run() override {
    ++runs;
    ranOn = std::this_thread::get_id();
    total->fetch_add(1);
  }
};

TEST(DThreadPool, EveryJobRunsOnceAtEveryThreadCount) {
  for (unsigned threads : {0u, 1u, 2u, 16u}) {
    SCOPED_TRACE(threads);
    DThreadPool pool(threads);
    EXPECT_EQ(pool.Workers(), threads > 1 ? threads - 1 : 0);
    std::atomic<int> total{0};
    std::vector<Count> jobs(200);
    for (Count& j : jobs) {
      j.total = &total;
      pool.Submit(&j);
    }
    for (Count& j : jobs) pool.Wait(&j);
    for (Count& j : jobs) {
      EXPECT_EQ(j.runs, 1);
      EXPECT_TRUE(pool.Finished(&j));
    }
    EXPECT_EQ(total.load(), 200);
  }
}

TEST(DThreadPool, OneThreadRunsJobsOnTheOwnerInWait) {
  DThreadPool pool(1);
  std::atomic<int> total{0};
  Count j;
  j.total = &total;
  pool.Submit(&j);
  EXPECT_FALSE(pool.Finished(&j));
  pool.Wait(&j);
  EXPECT_EQ(j.ranOn, std::this_thread::get_id());
}

TEST(DThreadPool, ForEachCoversEveryIndexOnce) {
  for (unsigned threads : {1u, 3u, 16u}) {
    for (size_t count : {size_t(0), size_t(1), size_t(1000)}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count));
      DThreadPool pool(threads);
      std::vector<std::atomic<int>> hits(count);
      pool.ForEach(count, [&](size_t i) { hits[i].fetch_add(1); });
      for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    }
  }
}

// Workers sleep after looking for work a while; a job submitted to
// sleeping workers, to one still looking, or in a burst must still be run
// by a worker without the owner waiting for it.
TEST(DThreadPool, WorkersTakeJobsWhetherLookingOrAsleep) {
  DThreadPool pool(4);
  std::atomic<int> total{0};
  auto runByWorkers = [&](std::vector<Count>& jobs) {
    for (Count& j : jobs) {
      j.total = &total;
      pool.Submit(&j);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (Count& j : jobs) {
      while (!pool.Finished(&j) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      EXPECT_TRUE(pool.Finished(&j));
      EXPECT_NE(j.ranOn, std::this_thread::get_id());
    }
  };
  for (int gapMs : {0, 3, 0, 20}) {
    SCOPED_TRACE(gapMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    std::vector<Count> one(1), burst(50);
    runByWorkers(one);
    runByWorkers(burst);
  }
}

TEST(DThreadPool, DestroyedWithJobsQueued) {
  std::atomic<int> total{0};
  std::vector<Count> jobs(100);
  {
    DThreadPool pool(2);
    for (Count& j : jobs) {
      j.total = &total;
      pool.Submit(&j);
    }
  }
  for (Count& j : jobs) EXPECT_LE(j.runs, 1);
}

}  // namespace
