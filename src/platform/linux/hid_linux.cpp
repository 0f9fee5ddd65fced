/*
 * Lists hidraw interfaces through udev, opens them and moves reports under a time limit. Enumerate
 * takes each interface's facts from udev and sysfs, and Open reads the report descriptor from the
 * opened node; both pass it through ParseReportDescriptor, so listed and opened lengths follow the
 * same rules. Open then hands the descriptor and layout to MakeHidrawDevice. The layout's numbered
 * flag decides whether Read has to put a zero id in front of the data, and system errors become
 * the shared error numbers in HidErrorFromErrno.
 */
#include "platform/linux/hid_linux.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace qo::platform {

namespace {

// ---- report descriptor -------------------------------------------------------------------

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag { kInput = 8, kOutput = 9, kFeature = 11 };
enum GlobalTag { kReportSize = 7, kReportId = 8, kReportCount = 9, kPush = 10, kPop = 11 };
constexpr std::uint8_t kLongItem = 0xFE;

// The global item state that report lengths depend on. It holds until changed, and push and pop
// save and restore it as a whole, including the report id.
struct Globals {
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;
};

// Turns bits per report id into the longest length in bytes, rounded up, plus one for the id byte.
// For example, 504 bits give 63 + 0 + 1 = 64, and 9 bits give 1 + 1 + 1 = 3. No reports give 0,
// and anything above 0xFFFF is held there so that the cast cannot wrap.
std::uint16_t LongestReport(const std::map<std::uint32_t, std::uint64_t>& bitsById) {
  std::uint64_t longest = 0;
  for (const auto& [id, bits] : bitsById)
    longest = std::max<std::uint64_t>(longest, bits / 8 + (bits % 8 != 0) + 1);
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(longest, 0xFFFF));
}

// ---- text helpers ------------------------------------------------------------------------

int ParseHex(const char* text, int fallback) {
  if (!text || !*text)
    return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 16);
  if (end == text)
    return fallback;
  return static_cast<int>(value);
}

// UTF-8 to UTF-16; anything malformed becomes U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t extra = 0;
    std::uint32_t cp = lead;
    // The smallest code point that needs this sequence length. It rejects overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    std::uint32_t smallest = 0;
    bool ok = true;
    if (lead < 0x80) {
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07u, smallest = 0x10000;
    } else {
      ok = false;
    }
    // Must come before the loop below, which would otherwise read past the end of a sequence that
    // is cut off.
    if (i + extra >= text.size())
      ok = false;
    for (std::size_t k = 1; ok && k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80)
        ok = false;
      cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if (!ok || cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      // Only the lead byte is skipped, so decoding picks up again at the next byte. A broken
      // sequence may therefore give several replacement characters.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// ---- the device ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll(); -1 for no deadline.
int PollTimeout(int timeoutMs, Clock::time_point deadline) {
  if (timeoutMs < 0)
    return -1;
  // Rounded up, so that poll does not wake a moment before the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// An open interface built on three owned descriptors: the device and one eventfd each for
// cancelling reads and writes. Read and Write poll the device together with their own eventfd, so
// either direction can be cancelled without touching the other, from another thread and without a
// lock.
class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, int cancelFd, int cancelWritesFd, const HidReportLayout& layout)
      : fd_(fd), cancelFd_(cancelFd), cancelWritesFd_(cancelWritesFd), layout_(layout) {
    struct stat st {};
    // Learned once here, because Write needs send for a socket and write for a device node.
    isSocket_ = fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  }

  ~HidrawDevice() override {
    // Nothing here wakes or waits for a Read or Write in progress, so those threads must have
    // ended before the descriptors are closed.
    close(fd_);
    close(cancelFd_);
    close(cancelWritesFd_);
  }

  HidIoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
    if (buffer.empty())
      return {0, kErrorInvalidParameter};
    // Fixed before the loop, so that a retry after a signal or a false wake-up waits only for the
    // remaining time. An infinite time-out is clamped to 0 here, but PollTimeout sees the negative
    // value first and ignores the deadline.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // An unnumbered report arrives without its id: it goes in behind a 0.
    const std::size_t offset = layout_.numbered ? 0 : 1;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
      int ready = poll(fds, 2, PollTimeout(timeoutMs, deadline));
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        return {0, HidErrorFromErrno(errno)};
      }
      // Cancelling is checked first, so it wins even when a report is waiting.
      if (fds[1].revents & POLLIN)
        return {0, kErrorOperationAborted};
      if (ready == 0)
        return {0, kErrorTimeout};
      if (fds[0].revents & POLLNVAL)
        return {0, kErrorInvalidParameter};
      // POLLIN is what counts: a report still queued when the device hangs up is read, and only a
      // hang-up with nothing to read ends here.
      if (!(fds[0].revents & POLLIN))
        return {0, kErrorDeviceGone};  // hang-up or error alone

      std::uint8_t scratch[1];
      // With a one-byte buffer and an unnumbered report, the id fills the buffer. The read then
      // goes to scratch, so that the report is still taken from the queue.
      std::span<std::uint8_t> target =
          buffer.size() > offset ? buffer.subspan(offset) : std::span<std::uint8_t>(scratch, 1);
      ssize_t n = read(fd_, target.data(), target.size());
      if (n < 0) {
        // The descriptor does not block, so a report that vanished between poll and read gives
        // EAGAIN and the wait goes on.
        if (errno == EINTR || errno == EAGAIN)
          continue;
        return {0, HidErrorFromErrno(errno)};
      }
      if (n == 0)
        return {0, kErrorDeviceGone};  // the other end is closed
      if (offset)
        buffer[0] = 0;
      // The count includes the added id: 63 bytes read behind a 0 give 64. The limit matters for
      // the scratch case, where 1 + 1 would exceed the one-byte buffer.
      return {std::min(buffer.size(), static_cast<std::size_t>(n) + offset), kErrorSuccess};
    }
  }

  HidIoResult Write(std::span<const std::uint8_t> report, int timeoutMs) override {
    if (report.empty())
      return {0, kErrorInvalidParameter};
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {cancelWritesFd_, POLLIN, 0}};
      int ready = poll(fds, 2, PollTimeout(timeoutMs, deadline));
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        return {0, HidErrorFromErrno(errno)};
      }
      if (fds[1].revents & POLLIN)
        return {0, kErrorOperationAborted};
      if (ready == 0)
        return {0, kErrorTimeout};
      if (fds[0].revents & POLLNVAL)
        return {0, kErrorInvalidParameter};
      if (!(fds[0].revents & POLLOUT))
        return {0, kErrorDeviceGone};
      // The whole report goes, id byte included, for numbered and unnumbered reports alike.
      ssize_t n = isSocket_ ? send(fd_, report.data(), report.size(), MSG_NOSIGNAL)
                            : write(fd_, report.data(), report.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
          continue;
        return {0, HidErrorFromErrno(errno)};
      }
      auto sent = static_cast<std::size_t>(n);
      // A report has to go out whole, so a short write is a failure and the rest is not sent on
      // its own.
      return {sent, sent == report.size() ? kErrorSuccess : kErrorGenFailure};
    }
  }

  void CancelReads() override {
    std::uint64_t one = 1;
    // The counter stays readable from now on, so every later read ends at once too.
    while (write(cancelFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // A report the kernel is already sending is not taken back; the waits before it end.
  void CancelWrites() override {
    // As with CancelReads, nobody reads the counter back, so the cancellation is permanent.
    std::uint64_t one = 1;
    while (write(cancelWritesFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  std::uint16_t InputReportLength() const override { return layout_.inputReportLength; }
  std::uint16_t OutputReportLength() const override { return layout_.outputReportLength; }

 private:
  const int fd_;
  const int cancelFd_;
  const int cancelWritesFd_;
  const HidReportLayout layout_;
  bool isSocket_ = false;
};

// ---- udev ---------------------------------------------------------------------------------

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

const char* Attr(udev_device* device, const char* name) {
  return device ? udev_device_get_sysattr_value(device, name) : nullptr;
}

// Facts of one hidraw device; false when they cannot be had.
bool DescribeInterface(udev_device* hidraw, HidInterfaceInfo& info) {
  const char* node = udev_device_get_devnode(hidraw);
  // The parents belong to hidraw and go with it.
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
  if (!node || !hid)
    return false;

  std::vector<std::uint8_t> descriptor;
  if (!ReadWholeFile(std::string(udev_device_get_syspath(hid)) + "/report_descriptor",
                     descriptor)) {
    return false;
  }
  HidReportLayout layout = ParseReportDescriptor(descriptor);

  info.path = node;
  info.deviceInstance = udev_device_get_syspath(hidraw);
  info.inputReportLength = layout.inputReportLength;
  info.outputReportLength = layout.outputReportLength;

  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
  if (usb) {
    info.parentId = udev_device_get_syspath(usb);
    info.vendorId = static_cast<std::uint16_t>(ParseHex(Attr(usb, "idVendor"), 0));
    info.productId = static_cast<std::uint16_t>(ParseHex(Attr(usb, "idProduct"), 0));
    info.version = static_cast<std::uint16_t>(ParseHex(Attr(usb, "bcdDevice"), 0));
    if (const char* serial = Attr(usb, "serial"))
      info.serial = Utf16FromUtf8(serial);
  } else {
    // Not on USB (Bluetooth, uhid): the HID layer knows the ids ("bus:vendor:product").
    const char* id = udev_device_get_property_value(hid, "HID_ID");
    if (!id)
      return false;
    std::string text = id;
    // With "0003:00001FD1:000003E8" the colons are at 4 and 13, so the vendor is parsed from
    // offset 5 and the product from offset 14. ParseHex stops at the second colon by itself.
    auto first = text.find(':');
    auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
      return false;
    info.vendorId = static_cast<std::uint16_t>(ParseHex(text.substr(first + 1).c_str(), 0));
    info.productId = static_cast<std::uint16_t>(ParseHex(text.substr(second + 1).c_str(), 0));
    if (const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ")) {
      info.serial = Utf16FromUtf8(uniq);
    }
  }
  udev_device* usbInterface =
      udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface");
  // Attr accepts a null device, so an interface without a USB parent gets -1.
  info.interfaceNumber = ParseHex(Attr(usbInterface, "bInterfaceNumber"), -1);
  return true;
}

}  // namespace

// Walks the descriptor item by item and adds up the bits of each report id per direction. For
// example, 75 08 sets a size of 8, 95 3F a count of 63, and 81 02 then adds 504 input bits, an
// input length of 64. Local items and collections do not affect lengths and are passed over. A
// descriptor that is cut off yields what was read up to there.
HidReportLayout ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  HidReportLayout layout;
  Globals globals;
  std::vector<Globals> stack;
  std::map<std::uint32_t, std::uint64_t> bits[3];  // input, output, feature: bits by report id

  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    std::uint8_t prefix = descriptor[pos];
    if (prefix == kLongItem) {
      if (pos + 1 >= descriptor.size())
        break;
      // This may move past the end, which simply ends the loop.
      pos += 3 + descriptor[pos + 1];  // prefix, size, tag, data
      continue;
    }
    std::size_t size = prefix & 0x3;
    // The two size bits encode 0, 1, 2 or 4 data bytes; 3 stands for 4.
    if (size == 3)
      size = 4;
    if (pos + 1 + size > descriptor.size())
      break;  // cut off
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) {
      // Data bytes come lowest first: E8 03 gives 0x03E8.
      value |= static_cast<std::uint32_t>(descriptor[pos + 1 + k]) << (8 * k);
    }
    pos += 1 + size;
    int type = (prefix >> 2) & 0x3;
    int tag = prefix >> 4;
    if (type == kGlobal) {
      switch (tag) {
        case kReportSize:
          globals.reportSize = value;
          break;
        case kReportCount:
          globals.reportCount = value;
          break;
        case kReportId:
          globals.reportId = value;
          // Stays set even if a later pop restores id 0: one report id item makes the whole
          // interface numbered.
          layout.numbered = true;
          break;
        case kPush:
          stack.push_back(globals);
          break;
        case kPop:
          // A pop without a matching push is ignored, leaving the current state as it is.
          if (!stack.empty()) {
            globals = stack.back();
            stack.pop_back();
          }
          break;
        default:
          break;
      }
    } else if (type == kMain) {
      int kind = tag == kInput ? 0 : tag == kOutput ? 1 : tag == kFeature ? 2 : -1;
      if (kind >= 0) {
        // Saturating: absurd sizes in a broken descriptor must not wrap round to small ones.
        std::uint64_t& total = bits[kind][globals.reportId];
        // Two 32-bit factors always fit in 64 bits, so only the addition below needs guarding.
        std::uint64_t more = static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
        total = more > UINT64_MAX - total ? UINT64_MAX : total + more;
      }
    }
  }
  layout.inputReportLength = LongestReport(bits[0]);
  layout.outputReportLength = LongestReport(bits[1]);
  layout.feature_report_length = LongestReport(bits[2]);
  return layout;
}

// Groups errno values by what the caller can do about them. EIO and the errors of a closed socket
// count as a removed device. EINTR and EAGAIN are retried by Read and Write before they get here.
int HidErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENODEV:
    case ENXIO:
    case ENOENT:
    case EIO:
    case EPIPE:
    case ESHUTDOWN:
    case ECONNRESET:
    case ENOTCONN:
      return kErrorDeviceGone;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EINVAL:
    case EBADF:
    case ENOTTY:
    case EFAULT:
    case EMSGSIZE:
      return kErrorInvalidParameter;
    case ETIMEDOUT:
      return kErrorTimeout;
    default:
      return kErrorGenFailure;
  }
}

// Takes ownership of fd in every case: it is closed here on failure and by the device later, so a
// caller must not close it after this call.
std::unique_ptr<HidDevice> MakeHidrawDevice(int fd, const HidReportLayout& layout) {
  int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    close(fd);
    return nullptr;
  }
  int cancelWritesFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelWritesFd < 0) {
    close(cancelFd);
    close(fd);
    return nullptr;
  }
  // Read and Write wait in poll, where they can be cancelled; a blocking descriptor could hold
  // them in the system call itself, beyond the time-out.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<HidrawDevice>(fd, cancelFd, cancelWritesFd, layout);
}

int LinuxHidPlatform::Enumerate(std::vector<HidInterfaceInfo>& interfaces) {
  interfaces.clear();
  UdevPtr<udev> context(udev_new());
  if (!context)
    return kErrorGenFailure;
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return kErrorGenFailure;
  }
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    HidInterfaceInfo info;
    // A device that disappeared during the scan, or whose facts are incomplete, is left out
    // without failing the whole list.
    if (device && DescribeInterface(device.get(), info))
      interfaces.push_back(std::move(info));
  }
  return kErrorSuccess;
}

std::unique_ptr<HidDevice> LinuxHidPlatform::Open(const std::string& path, int* error) {
  auto fail = [&](int code) -> std::unique_ptr<HidDevice> {
    if (error)
      *error = code;
    return nullptr;
  };
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return fail(HidErrorFromErrno(errno));

  int size = 0;
  hidraw_report_descriptor descriptor{};
  // The first request doubles as the test for a hidraw node: a path that opens but does not answer
  // it is no HID interface. The size is also checked against the fixed array before it is used as
  // a length.
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 ||
      static_cast<std::size_t>(size) > sizeof descriptor.value) {
    close(fd);
    return fail(kErrorInvalidParameter);
  }
  // Tells the kernel how many descriptor bytes to copy, so it must be set before the request.
  descriptor.size = static_cast<std::uint32_t>(size);
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
    // Kept because close may change errno.
    int saved = errno;
    close(fd);
    return fail(saved == ENOTTY ? kErrorInvalidParameter : HidErrorFromErrno(saved));
  }
  HidReportLayout layout =
      ParseReportDescriptor(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
  auto device = MakeHidrawDevice(fd, layout);
  // No close here, since MakeHidrawDevice has already closed fd on failure.
  if (!device)
    return fail(kErrorGenFailure);
  if (error)
    *error = kErrorSuccess;
  return device;
}

}  // namespace qo::platform
