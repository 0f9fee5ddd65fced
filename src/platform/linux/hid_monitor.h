// Board arrivals and removals on Linux: a udev monitor for hidraw devices whose announcements are
// handed to the controller change monitor as device-interface names of the boards' own form.
#pragma once

#include <string>
#include <string_view>

#include "controller/change_monitor.h"

struct udev;
struct udev_monitor;

namespace qo::platform {

// The device-interface name for a hidraw device path (as udev gives it, e.g.
// /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:1FD1:03EA.0005/hidraw/hidraw3):
// \\?\HID#VID_1FD1&PID_03EA&MI_01#0003:1FD1:03EA.0005#. Empty when the path has no HID device
// below a USB interface.
std::string InterfaceNameFromDevpath(std::string_view devpath);

// udev's hidraw announcements: "add" as an arrival, "remove" as a removal, anything else under a
// code the change monitor ignores. The monitor is set up when the object is made, so nothing that
// happens after construction is missed; Run waits on it and on an event of its own that
// Interrupt sets, so Interrupt ends Run at once.
class UdevHidInterfaceEvents final : public DeviceInterfaceEvents {
 public:
  // Code for announcements that are neither arrival nor removal (the system's "nodes changed").
  static constexpr int kOtherChange = 0x0007;

  UdevHidInterfaceEvents();
  ~UdevHidInterfaceEvents() override;
  UdevHidInterfaceEvents(const UdevHidInterfaceEvents&) = delete;
  UdevHidInterfaceEvents& operator=(const UdevHidInterfaceEvents&) = delete;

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
