#pragma once
// The loop thread's inbox: work that starts on another thread (a board's switch reader, the
// change monitor, the identification animation) is handed to the loop thread through Post, so
// the state the loop thread owns needs no lock of its own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qo::platform {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Thread-safe. The task runs later on the loop thread, in posting order.
  virtual void Post(std::function<void()> task) = 0;
};

// A plain queue-backed loop for tools and tests: the owner drains it on its own thread.
class QueueLoop final : public EventLoop {
 public:
  void Post(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }

  // Runs every task queued so far (and those they queue); returns how many ran.
  int RunPending() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty())
          return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

  // Waits until a task is queued or the time-out passes, without running it; true when one is.
  template <class Rep, class Period>
  bool WaitForTask(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
  }

  // Waits until a task is queued or the time-out passes, then runs what is queued.
  template <class Rep, class Period>
  int RunFor(std::chrono::duration<Rep, Period> timeout) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
    }
    return RunPending();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace qo::platform
