#pragma once
// What the change monitor's tests share: a recorder of the monitor's callbacks, and the run every
// board source must pass, a board plugged in and pulled out with other devices' changes between.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "controller/change_monitor.h"

namespace qo::changetest {

// Records the monitor's callbacks and the thread they ran on.
class ChangeRecorder {
 public:
  static int Callback(int eventCode, void* context) {
    auto* self = static_cast<ChangeRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(eventCode);
    self->threads_.push_back(std::this_thread::get_id());
    self->changed_.notify_all();
    return 1;
  }
  // Waits for `count` callbacks in all, ten seconds at the most.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return events_.size() >= count; });
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> events_;
  std::vector<std::thread::id> threads_;
};

// Starts `monitor`, lets `plug` make a board's interfaces come and `unplug` make them go (each
// mixed with other devices' changes), and expects exactly one arrival after the plug and one
// removal after the unplug, reported on the monitor's own thread.
inline void ExpectOneArrivalAndOneRemoval(ControllerChangeMonitor& monitor,
                                          const std::function<void()>& plug,
                                          const std::function<void()>& unplug) {
  ChangeRecorder recorder;
  ASSERT_EQ(monitor.Start(&ChangeRecorder::Callback, &recorder), 0);
  plug();
  const bool arrived = recorder.WaitFor(1);
  if (arrived)
    unplug();
  const bool removed = arrived && recorder.WaitFor(2);
  // Stopped before anything is judged: the recorder goes with this call.
  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_TRUE(arrived) << "no arrival";
  EXPECT_TRUE(removed) << "no removal";
  EXPECT_EQ(recorder.Events(), (std::vector<int>{kDbtDeviceArrival, kDbtDeviceRemoveComplete}));
  for (std::thread::id thread : recorder.Threads())
    EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace qo::changetest
