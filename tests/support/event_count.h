#pragma once
// A count of events that arrive on other threads (callbacks, news, notifications), with waits
// for more of them: the waits are on a condition variable, not a poll.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qo::testing {

class EventCount {
 public:
  // One more event; wakes every wait.
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // Waits up to `limit` until more than `seen` events came; the count then.
  int WaitBeyond(int seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return count_ > seen; });
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace qo::testing
