// The change monitor's filter and thread, fed with device-interface names as the system gives them.
#include "controller/change_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qo {
namespace {

struct NameCase {
  const char* name;
  int interfaceNumber;
  bool matches;
};

TEST(ControllerInterfaceName, RecognisesBoardInterfaces) {
  const NameCase cases[] = {
      {R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       1, true},
      {R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{...})", 0, false},
      {R"(\\?\HID#VID_1FD1&PID_03EA&MI_00#8&2b5e1f&0&0000#{...})", 0, true},
      {R"(\\?\hid#vid_1fd1&pid_03ea&mi_00#8&2b5e1f&0&0000#{...})", 0, true},
      {R"(\\?\HID#VID_07C0&PID_03E8&MI_01#7&1&0&0000#)", 1, true},
      {R"(\\?\HID#VID_07C0&PID_1583&MI_01#7&1&0&0000#)", 1, true},
      {R"(\\?\HID#VID_046D&PID_03EA&MI_01#7&1&0&0000#)", 1, false},  // another vendor
      {R"(\\?\HID#VID_1FD1&PID_03E9&MI_01#7&1&0&0000#)", 1, false},  // another product
      {R"(\\?\HID#VID_1FD1&PID_03EA&MI_02#7&1&0&0000#)", 1, false},
      {R"(\\?\HID#VID_1FD1&PID_03EA#7&1&0&0000#)", 1, false},  // no interface number
      {R"(\\?\HID#VID_1FD1&PID_0x3EA&MI_01#)", 1, true},       // "0X" is skipped
      {"", 0, false},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(IsControllerInterface(c.name, c.interfaceNumber), c.matches) << c.name;
}

// Records the monitor's callbacks and the thread they ran on.
class Recorder {
 public:
  static int Callback(int eventCode, void* context) {
    auto* self = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(eventCode);
    self->threads_.push_back(std::this_thread::get_id());
    self->changed_.notify_all();
    return 1;
  }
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

constexpr const char* kBoard00 = R"(\\?\HID#VID_1FD1&PID_03EA&MI_00#8&2b5e1f&0&0000#{x})";
constexpr const char* kBoard01 = R"(\\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0001#{x})";
constexpr const char* kMouse01 = R"(\\?\HID#VID_046D&PID_C52B&MI_01#8&1&0&0001#{x})";

TEST(ControllerChangeMonitor, OneArrivalAndOneRemovalPerBoard) {
  auto queue = std::make_unique<QueuedInterfaceEvents>();
  QueuedInterfaceEvents& events = *queue;
  ControllerChangeMonitor monitor(std::move(queue));
  Recorder recorder;
  ASSERT_EQ(monitor.Start(&Recorder::Callback, &recorder), 0);

  // Plugged in: both interfaces come, the second one counts. Announcements of other devices and
  // other events go nowhere.
  events.Push(kDbtDeviceArrival, kBoard00);
  events.Push(kDbtDeviceArrival, kMouse01);
  events.Push(0x0007, kBoard01);
  events.Push(kDbtDeviceArrival, kBoard01);
  ASSERT_TRUE(recorder.WaitFor(1));
  // Pulled out: the first interface's going counts.
  events.Push(kDbtDeviceRemoveComplete, kBoard01);
  events.Push(kDbtDeviceRemoveComplete, kMouse01);
  events.Push(kDbtDeviceRemoveComplete, kBoard00);
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_EQ(monitor.Stop(), 0);

  EXPECT_EQ(recorder.Events(), (std::vector<int>{kDbtDeviceArrival, kDbtDeviceRemoveComplete}));
  for (std::thread::id thread : recorder.Threads())
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(ControllerChangeMonitor, StopEndsAnIdleMonitorAndNothingIsReportedAfterIt) {
  auto queue = std::make_unique<QueuedInterfaceEvents>();
  QueuedInterfaceEvents& events = *queue;
  ControllerChangeMonitor monitor(std::move(queue));
  Recorder recorder;
  monitor.Start(&Recorder::Callback, &recorder);
  EXPECT_EQ(monitor.Stop(), 0);
  events.Push(kDbtDeviceArrival, kBoard01);
  EXPECT_EQ(monitor.Stop(), 0);  // a second Stop is harmless
  EXPECT_TRUE(recorder.Events().empty());
}

TEST(ControllerChangeMonitor, WithoutCallbackOrSourceNothingHappens) {
  ControllerChangeMonitor silent(nullptr);
  EXPECT_EQ(silent.Start(&Recorder::Callback, nullptr), 0);
  EXPECT_EQ(silent.Stop(), 0);

  ControllerChangeMonitor noCallback(std::make_unique<QueuedInterfaceEvents>());
  EXPECT_EQ(noCallback.OnDeviceChange(kDbtDeviceArrival, kBoard01), 1);
}

}  // namespace
}  // namespace qo
