/*
 * Turns udev's hidraw announcements into board events and hands them to a sink. The constructor
 * opens the monitor, and Run blocks in poll on it and on an eventfd that Interrupt writes to. Each
 * announced device goes through EventOf, which picks the event kind and lets BoardEventFromDevpath
 * take the vendor, product and interface numbers from the sysfs path alone, so these are still
 * known when the device is gone. EventOf then adds what only udev can tell, the node and the
 * serial number.
 */
#include "platform/linux/hid_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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
  // The size test comes first: it keeps the fixed indexes in range and leaves at least one digit
  // after the dot.
  return part.size() > 15 && part[4] == ':' && part[9] == ':' && part[14] == '.' &&
         IsHex(part.substr(0, 4)) && IsHex(part.substr(5, 4)) && IsHex(part.substr(10, 4)) &&
         IsHex(part.substr(15));
}

// Four hex digits, already checked.
std::uint16_t HexField(std::string_view digits) {
  // strtoul needs a terminated string, which a view into the path is not, hence the copy.
  return static_cast<std::uint16_t>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
}

// The parts are views into `path` and must not outlive its text. Empty parts are dropped, so the
// leading slash yields none.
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

// The board event of one udev announcement; nothing for other actions and other devices.
std::optional<BoardEvent> EventOf(udev_device* device) {
  const char* action = udev_device_get_action(device);
  const char* subsystem = udev_device_get_subsystem(device);
  const char* devpath = udev_device_get_devpath(device);
  if (action == nullptr || subsystem == nullptr || devpath == nullptr ||
      std::strcmp(subsystem, "hidraw") != 0) {
    return std::nullopt;
  }
  BoardEvent::Kind kind;
  if (std::strcmp(action, "add") == 0)
    kind = BoardEvent::Kind::kArrival;
  else if (std::strcmp(action, "remove") == 0)
    kind = BoardEvent::Kind::kRemoval;
  else
    return std::nullopt;
  std::optional<BoardEvent> event = BoardEventFromDevpath(kind, devpath);
  if (!event)
    return std::nullopt;
  // Without a node the event keeps the devpath that BoardEventFromDevpath put there.
  if (const char* node = udev_device_get_devnode(device))
    event->path = node;
  if (kind == BoardEvent::Kind::kArrival) {
    // The parent belongs to `device` and gets no unref of its own.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    const char* serial = hid != nullptr ? udev_device_get_property_value(hid, "HID_UNIQ") : nullptr;
    if (serial != nullptr)
      event->serial = serial;
  }
  return event;
}

}  // namespace

std::optional<BoardEvent> BoardEventFromDevpath(BoardEvent::Kind kind, std::string_view devpath) {
  const std::vector<std::string_view> parts = SplitPath(devpath);
  // Starts at 1 because the part before the HID name is read too. The first HID name decides;
  // later parts are not tried.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view hid = parts[i];
    if (!IsHidDeviceName(hid))
      continue;
    // The USB interface above it: "1-2:1.1" is configuration 1, interface 1 (decimal).
    const std::string_view usb = parts[i - 1];
    const std::size_t colon = usb.rfind(':');
    // Searching from the end copes with hub ports: in "1-2.3:1.0" the last dot follows the colon
    // and gives interface 0. A last dot before the colon is refused.
    const std::size_t dot = usb.rfind('.');
    if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon ||
        dot + 1 >= usb.size()) {
      return std::nullopt;
    }
    const std::string number(usb.substr(dot + 1));
    char* end = nullptr;
    const long interface = std::strtol(number.c_str(), &end, 10);
    // The whole rest must be a number, so "1x" is refused; USB interface numbers fit in one byte.
    if (end == number.c_str() || *end != '\0' || interface < 0 || interface > 255)
      return std::nullopt;
    BoardEvent event;
    event.kind = kind;
    event.vendorId = HexField(hid.substr(5, 4));
    event.productId = HexField(hid.substr(10, 4));
    event.interfaceNumber = static_cast<int>(interface);
    event.path = std::string(devpath);
    return event;
  }
  return std::nullopt;
}

UdevBoardEvents::UdevBoardEvents() {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  udev_ = udev_new();
  if (udev_ == nullptr)
    return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  // The filter has to be in place before receiving starts. If either step fails the monitor is
  // dropped, which is what Listening reports.
  if (monitor_ != nullptr &&
      (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
       udev_monitor_enable_receiving(monitor_) < 0)) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

UdevBoardEvents::~UdevBoardEvents() {
  if (monitor_ != nullptr)
    udev_monitor_unref(monitor_);
  if (udev_ != nullptr)
    udev_unref(udev_);
  if (stopFd_ >= 0)
    close(stopFd_);
}

void UdevBoardEvents::Run(const Sink& sink) {
  // Without the eventfd nothing could end the wait, so Run does not begin.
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
    // Checked first, so a stop wins over waiting announcements. The eventfd is not read, so it
    // stays set: an Interrupt before Run counts, and later Runs return at once.
    if (fds[0].revents != 0)
      return;
    if ((fds[1].revents & POLLIN) == 0)
      continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr)
      continue;
    const std::optional<BoardEvent> event = EventOf(device);
    // EventOf has finished with udev's strings by now, and the device is released before the sink
    // runs, however long that takes.
    udev_device_unref(device);
    if (event)
      sink(*event);
  }
}

void UdevBoardEvents::Interrupt() {
  if (stopFd_ < 0)
    return;
  const std::uint64_t one = 1;
  // Only an interrupted write is repeated. A full counter also fails the write, but then the
  // eventfd is already readable and Run wakes anyway.
  while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace qo::platform
