// Tells the owner when a controller board has been plugged in or removed. The platform announces
// every HID interface that comes or goes as a board event; the monitor reduces that to one
// arrival per board (its interface 1 appearing) and one removal per board (its interface 0 gone),
// for the boards the registry accepts, and calls the owner back on the monitor's own thread.
#pragma once

#include <memory>
#include <thread>

#include "platform/board_events.h"

namespace qo {

// The device-change codes the owner's callback is given.
inline constexpr int kDbtDeviceArrival = 0x8000;
inline constexpr int kDbtDeviceRemoveComplete = 0x8004;

// The owner's callback: (device-change code, context) → 1.
using ControllerChangeCallback = int (*)(int eventCode, void* context);

// The code an event is reported under: kDbtDeviceArrival for interface 1 of an accepted board
// arriving, kDbtDeviceRemoveComplete for its interface 0 removed, 0 for every other event.
int ControllerChangeCode(const platform::BoardEvent& event);

// What the owner sees of a change monitor.
class IChangeMonitor {
 public:
  virtual ~IChangeMonitor() = default;
  // Starts the monitor's own thread; `callback` runs there. 0, or -1 (said on the status) when
  // the system refused the thread: changes then go unnoticed.
  virtual int Start(ControllerChangeCallback callback, void* context) = 0;
  // Ends the thread and waits for it. Not to be called from the callback. 0.
  virtual int Stop() = 0;
};

// A monitor that never reports, for a system that cannot announce.
class NoChangeMonitor final : public IChangeMonitor {
 public:
  int Start(ControllerChangeCallback, void*) override { return 0; }
  int Stop() override { return 0; }
};

class ControllerChangeMonitor final : public IChangeMonitor {
 public:
  // With no source the monitor runs and never reports, as on a system that cannot announce. The
  // source is shared, since whoever feeds it may outlive the monitor.
  explicit ControllerChangeMonitor(std::shared_ptr<platform::BoardEventSource> source);
  ~ControllerChangeMonitor() override;
  ControllerChangeMonitor(const ControllerChangeMonitor&) = delete;
  ControllerChangeMonitor& operator=(const ControllerChangeMonitor&) = delete;

  // Stores both and starts the monitor's thread; `callback` runs there. 0.
  int Start(ControllerChangeCallback callback, void* context) override;
  // Ends the thread and waits for it; not to be called from the callback. 0.
  int Stop() override;

  // What the monitor does with one event; runs on the monitor's thread. Always 1.
  int OnBoardEvent(const platform::BoardEvent& event);

 private:
  std::shared_ptr<platform::BoardEventSource> source_;
  std::thread thread_;
  ControllerChangeCallback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace qo
