#include "platform/runtime/d_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr std::chrono::microseconds kLookFor{1000};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

DThreadPool::DThreadPool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked: slower, not wrong
    }
  }
}

DThreadPool::~DThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Job* j : queue_) j->state_ = Job::kDone;
    queue_.clear();
    queued_.store(1, std::memory_order_relaxed);  // a looker stops looking
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

unsigned DThreadPool::Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

void DThreadPool::Submit(Job* job) {
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->state_ = Job::kQueued;
    queue_.push_back(job);
    queued_.store(queue_.size(), std::memory_order_relaxed);
    sleeping = sleepers_ > 0 && lookers_ == 0 && !callLooker_;
  }
  // A worker still looking takes it without being woken, and wakes the
  // next one if more are queued: a wake is a system call, made on a
  // worker's thread rather than the owner's where possible.
  if (sleeping) wake_.notify_one();
}

bool DThreadPool::Finished(Job* job) {
  // Polled often (the writers, once per object): no lock. Done is stored
  // after the job ran, so its results are seen with it.
  return job->state_.load(std::memory_order_acquire) == Job::kDone;
}

void DThreadPool::Wait(Job* job) {
  // Most waits find the job done: no lock then (as Finished).
  if (Finished(job)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (job->state_ == Job::kQueued) {
    // Not taken yet: the owner does it rather than sit idle.
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    job->state_ = Job::kRunning;
    lock.unlock();
    job->Run();
    lock.lock();
    job->state_ = Job::kDone;
    return;
  }
  done_.wait(lock, [job] { return job->state_ == Job::kDone; });
}

void DThreadPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_ && lookers_ == 0) {
      // Owners submit a job every so many microseconds: one idle worker
      // looks for the next a while before it sleeps, so that the owner
      // need not wake one (a system call on its thread).
      ++lookers_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kLookFor;
      for (unsigned i = 1; queued_.load(std::memory_order_relaxed) == 0; ++i) {
        CpuRelax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
      }
      lock.lock();
      --lookers_;
    }
    if (queue_.empty() && !stopping_) {
      ++sleepers_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || callLooker_; });
      --sleepers_;
      if (callLooker_) {
        callLooker_ = false;
        continue;  // to look, or to take what came meanwhile
      }
    }
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    job->state_ = Job::kRunning;
    // Another takes the looker's place (or the next job queued).
    const bool next = sleepers_ > 0 && lookers_ == 0 && !callLooker_;
    if (next) callLooker_ = true;
    lock.unlock();
    if (next) wake_.notify_one();
    job->Run();
    lock.lock();
    job->state_ = Job::kDone;
    done_.notify_all();
  }
}

void DThreadPool::ForEach(size_t count, const std::function<void(size_t)>& fn) {
  // One job per thread, each taking indices from a shared counter: cheap
  // for many small items, balanced for uneven ones.
  struct Share final : Job {
    std::atomic<size_t>* next;
    size_t count;
    const std::function<void(size_t)>* fn;
    void Run() override {
      for (size_t i; (i = next->fetch_add(1)) < count;) (*fn)(i);
    }
  };
  std::atomic<size_t> next{0};
  const size_t helpers = std::min(workers_.size(), count > 0 ? count - 1 : 0);
  std::vector<Share> shares(helpers + 1);
  for (Share& s : shares) {
    s.next = &next;
    s.count = count;
    s.fn = &fn;
  }
  for (size_t i = 1; i < shares.size(); ++i) Submit(&shares[i]);
  shares[0].Run();
  for (size_t i = 1; i < shares.size(); ++i) Wait(&shares[i]);
}
