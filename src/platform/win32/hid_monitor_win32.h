// Board arrivals and removals on Windows: a hidden window on the monitor's thread, registered for
// the system's broadcasts about HID device interfaces coming and going. Each broadcast's
// interface name becomes a board event; the change monitor picks the boards' interfaces out.
#pragma once

#include <mutex>

#include "platform/board_events.h"

namespace qo::platform {

// The window's class and its title (with the monitor thread's id).
inline constexpr char kChangeWindowClass[] = "OndrixControllerChangeDetector";
inline constexpr char kChangeWindowTitle[] = "Ondrix Controller Change Detector (%.08X)";

class Win32BoardEvents final : public BoardEventSource {
 public:
  Win32BoardEvents() = default;
  Win32BoardEvents(const Win32BoardEvents&) = delete;
  Win32BoardEvents& operator=(const Win32BoardEvents&) = delete;

  // Creates the window and runs its message loop until Interrupt. Without a window or a
  // registration the loop still runs and simply never reports.
  void Run(const Sink& sink) override;
  // Closes the window, which ends the loop.
  void Interrupt() override;

  // For the window procedure: an interface named `interfaceName` came or went.
  void Deliver(BoardEvent::Kind kind, const char* interfaceName);

 private:
  std::mutex mutex_;
  void* window_ = nullptr;    // HWND, while Run has one
  unsigned long thread_ = 0;  // the thread running Run
  bool interrupted_ = false;
  const Sink* sink_ = nullptr;  // while Run runs
};

}  // namespace qo::platform
