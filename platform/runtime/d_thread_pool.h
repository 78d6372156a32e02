// DThreadPool: the library's one concurrency helper. A fixed set of worker
// threads runs jobs that the owning thread submits; the owner collects
// them in any order it likes (the writers and the tool collect them in the
// order they were submitted, so output never depends on the thread count).
//
// A pool of 1 thread starts no thread at all: every job runs on the
// owner's thread inside Wait, so a host that never asks for more than one
// thread sees no thread started by the library.
//
// Threads: Submit, Wait, ForEach and the destructor are the owner's, one
// thread. A job runs on some thread exactly once and must touch nothing
// but its own storage (the object model is not thread-safe). Jobs are not
// owned by the pool; each must outlive its Wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/ostrel_api.h"

class OSTREL_API DThreadPool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void Run() = 0;

   private:
    friend class DThreadPool;
    enum State { kQueued, kRunning, kDone };
    // Written under the pool's lock; Finished reads it without.
    std::atomic<State> state_{kDone};
  };

  // threads: the threads that work, the owner's included (0 is taken as
  // 1). If the system refuses a thread, the pool works with fewer.
  explicit DThreadPool(unsigned threads);
  DThreadPool(const DThreadPool&) = delete;
  DThreadPool& operator=(const DThreadPool&) = delete;
  // Waits for the jobs running; jobs still queued are not run.
  ~DThreadPool();

  // Worker threads started (threads - 1, or fewer).
  unsigned Workers() const { return (unsigned)workers_.size(); }
  // The cores the system reports, at least 1.
  static unsigned Cores();

  void Submit(Job* job);
  // True once job has run (a job never submitted counts as run).
  bool Finished(Job* job);
  // Returns once job has run; runs it here if no worker has taken it.
  void Wait(Job* job);
  // fn(i) for every i in [0, count), spread over the pool and the owner;
  // returns when all are done.
  void ForEach(size_t count, const std::function<void(size_t)>& fn);

 private:
  void Work();
  std::vector<std::thread> workers_;
  std::deque<Job*> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job queued, or stopping
  std::condition_variable done_;  // a job finished
  bool stopping_ = false;
  unsigned sleepers_ = 0;          // workers waiting on wake_
  unsigned lookers_ = 0;           // workers looking for a job before they sleep
  bool callLooker_ = false;        // a sleeper is woken to look
  std::atomic<size_t> queued_{0};  // queue_.size(), for workers looking without the lock
};
