// Board arrivals and removals on Linux: a udev monitor for hidraw devices whose announcements
// become board events.
#pragma once

#include <optional>
#include <string_view>

#include "platform/board_events.h"

struct udev;
struct udev_monitor;

namespace qo::platform {

// The event for a hidraw device path as udev gives it, e.g.
// /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:1FD1:03EA.0005/hidraw/hidraw3 (vendor
// 0x1FD1, product 0x03EA, interface 1; the path is the devpath). Nothing when the path has no HID
// device below a USB interface.
std::optional<BoardEvent> BoardEventFromDevpath(BoardEvent::Kind kind, std::string_view devpath);

// udev's hidraw announcements: "add" as an arrival, "remove" as a removal; anything else is no
// board event. An event's path is the device node (/dev/hidrawN) and, on arrival, its serial
// number is the HID device's (udev cannot say it once the device is gone). The monitor is set up
// when the object is made, so nothing that happens after construction is missed; Run waits on it
// and on an event of its own that Interrupt sets, so Interrupt ends Run at once.
class UdevBoardEvents final : public BoardEventSource {
 public:
  UdevBoardEvents();
  ~UdevBoardEvents() override;
  UdevBoardEvents(const UdevBoardEvents&) = delete;
  UdevBoardEvents& operator=(const UdevBoardEvents&) = delete;

  // False when udev could not be reached; Run then only waits for Interrupt.
  bool Listening() const { return monitor_ != nullptr; }

  void Run(const Sink& sink) override;
  void Interrupt() override;

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int stopFd_ = -1;
};

}  // namespace qo::platform
