#include "platform/linux/hid_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qo::platform {
namespace {

bool IsHex(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

// "BBBB:VVVV:PPPP.NNNN", the name the kernel gives a HID device.
bool IsHidDeviceName(std::string_view part) {
  return part.size() > 15 && part[4] == ':' && part[9] == ':' && part[14] == '.' &&
         IsHex(part.substr(0, 4)) && IsHex(part.substr(5, 4)) && IsHex(part.substr(10, 4)) &&
         IsHex(part.substr(15));
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos)
      end = path.size();
    if (end > pos)
      parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

}  // namespace

std::string InterfaceNameFromDevpath(std::string_view devpath) {
  const std::vector<std::string_view> parts = SplitPath(devpath);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view hid = parts[i];
    if (!IsHidDeviceName(hid))
      continue;
    // The USB interface above it: "1-2:1.1" is configuration 1, interface 1 (decimal).
    const std::string_view usb = parts[i - 1];
    const std::size_t colon = usb.rfind(':');
    const std::size_t dot = usb.rfind('.');
    if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon ||
        dot + 1 >= usb.size()) {
      return {};
    }
    const std::string number(usb.substr(dot + 1));
    char* end = nullptr;
    const long interface = std::strtol(number.c_str(), &end, 10);
    if (end == number.c_str() || *end != '\0' || interface < 0 || interface > 255)
      return {};
    char text[64];
    std::snprintf(text, sizeof text, "\\\\?\\HID#VID_%.4s&PID_%.4s&MI_%02lX#", hid.data() + 5,
                  hid.data() + 10, interface);
    return text + std::string(hid) + "#";
  }
  return {};
}

UdevHidInterfaceEvents::UdevHidInterfaceEvents() {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  udev_ = udev_new();
  if (udev_ == nullptr)
    return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ != nullptr &&
      (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
       udev_monitor_enable_receiving(monitor_) < 0)) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

UdevHidInterfaceEvents::~UdevHidInterfaceEvents() {
  if (monitor_ != nullptr)
    udev_monitor_unref(monitor_);
  if (udev_ != nullptr)
    udev_unref(udev_);
  if (stopFd_ >= 0)
    close(stopFd_);
}

void UdevHidInterfaceEvents::Run(const Sink& sink) {
  if (stopFd_ < 0)
    return;
  const int monitorFd = monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {monitorFd, POLLIN, 0}};
    const int ready = poll(fds, monitorFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[0].revents != 0)
      return;
    if ((fds[1].revents & POLLIN) == 0)
      continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr)
      continue;
    const char* action = udev_device_get_action(device);
    const char* subsystem = udev_device_get_subsystem(device);
    const char* devpath = udev_device_get_devpath(device);
    int code = kOtherChange;
    if (action != nullptr && std::strcmp(action, "add") == 0)
      code = kDbtDeviceArrival;
    else if (action != nullptr && std::strcmp(action, "remove") == 0)
      code = kDbtDeviceRemoveComplete;
    std::string name;
    if (subsystem != nullptr && std::strcmp(subsystem, "hidraw") == 0 && devpath != nullptr)
      name = InterfaceNameFromDevpath(devpath);
    udev_device_unref(device);
    if (!name.empty())
      sink(code, name);
  }
}

void UdevHidInterfaceEvents::Interrupt() {
  if (stopFd_ < 0)
    return;
  const std::uint64_t one = 1;
  while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace qo::platform
