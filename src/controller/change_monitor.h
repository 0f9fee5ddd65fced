// Tells the owner when a controller board has been plugged in or removed. The system announces
// every HID interface that comes or goes; the monitor reduces that to one arrival per board (its
// interface 1 appearing) and one removal per board (its interface 0 gone), for the boards the
// registry knows, and calls the owner back on the monitor's own thread.
//
// Where the announcements come from is the platform's business (a udev monitor, the board
// emulator's connection, a test): it hands them over as device-interface names in the form the
// boards' own system gives them, e.g. \\?\HID#VID_1FD1&PID_03EA&MI_01#8&2b5e1f&0&0000#{...}.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace qo {

// Device-change codes of the announcements and of the owner's callback.
inline constexpr int kDbtDeviceArrival = 0x8000;
inline constexpr int kDbtDeviceRemoveComplete = 0x8004;

// Whether a device-interface name belongs to interface `interfaceNumber` of a board the registry
// recognises. The name is read without regard to case; the vendor id follows "VID_" up to the next
// "&", the product id "PID_" up to the next "&", the interface number "MI_" up to the next "#",
// each read as hex.
bool IsControllerInterface(std::string_view name, int interfaceNumber);

// The platform's stream of device-interface announcements.
class DeviceInterfaceEvents {
 public:
  using Sink = std::function<void(int eventCode, const std::string& interfaceName)>;
  virtual ~DeviceInterfaceEvents() = default;
  // Runs on the monitor's thread and hands every announcement to `sink` there, until Interrupt.
  // Returns at once when Interrupt came first.
  virtual void Run(const Sink& sink) = 0;
  // Makes Run return promptly; thread-safe, and it stays in effect.
  virtual void Interrupt() = 0;
};

// Announcements handed in by another thread (Push), delivered on the thread that runs Run.
class QueuedInterfaceEvents final : public DeviceInterfaceEvents {
 public:
  void Push(int eventCode, std::string interfaceName);
  void Run(const Sink& sink) override;
  void Interrupt() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<int, std::string>> queue_;
  bool interrupted_ = false;
};

class ControllerChangeMonitor {
 public:
  using Callback = int (*)(int eventCode, void* context);

  // With no source the monitor runs and never reports, as on a system that cannot announce.
  explicit ControllerChangeMonitor(std::unique_ptr<DeviceInterfaceEvents> source);
  ~ControllerChangeMonitor();
  ControllerChangeMonitor(const ControllerChangeMonitor&) = delete;
  ControllerChangeMonitor& operator=(const ControllerChangeMonitor&) = delete;

  // Stores both and starts the monitor's thread; `callback` runs there. 0.
  int Start(Callback callback, void* context);
  // Ends the thread and waits for it; not to be called from the callback. 0.
  int Stop();

  // What the monitor does with one announcement; runs on the monitor's thread. Always 1.
  int OnDeviceChange(int eventCode, const std::string& interfaceName);

 private:
  std::unique_ptr<DeviceInterfaceEvents> source_;
  std::thread thread_;
  Callback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace qo
