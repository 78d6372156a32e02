#include "platform/runtime/d_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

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
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

unsigned DThreadPool::Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

void DThreadPool::Submit(Job* job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->state_ = Job::kQueued;
    queue_.push_back(job);
  }
  wake_.notify_one();
}

bool DThreadPool::Finished(Job* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return job->state_ == Job::kDone;
}

void DThreadPool::Wait(Job* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (job->state_ == Job::kQueued) {
    // Not taken yet: the owner does it rather than sit idle.
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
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
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job* job = queue_.front();
    queue_.pop_front();
    job->state_ = Job::kRunning;
    lock.unlock();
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
