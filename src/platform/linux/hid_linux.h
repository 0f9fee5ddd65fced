// HID access on Linux: interfaces are found through libudev (subsystem hidraw) and reports move
// through the /dev/hidraw* nodes.
//
// hidraw hands a device's reports over as they are on the wire: a device that numbers its
// reports gets its report id in byte 0, one that does not gets none. The layers above always see
// the id byte, so reads of unnumbered reports get a 0 put in front. Writes pass the id byte on
// in both cases: hidraw wants it there and drops a 0 itself for devices that do not number their
// reports.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace qo::platform {

// What the layers above need to know of a HID report descriptor.
struct HidReportLayout {
  bool numbered = false;  // the device puts a report id in front of its reports
  // Longest report of each kind, report id byte included; 0 when there is none.
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;
  std::uint16_t feature_report_length = 0;
};

// Reads the items of a report descriptor. Damaged or cut-off descriptors give what could be
// read up to the damage.
HidReportLayout ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

// The system error number for an errno value of a HID node.
int HidErrorFromErrno(int error);

// A HID device over a descriptor that keeps report boundaries (a hidraw node, or a
// SOCK_SEQPACKET socket standing in for one). Takes ownership of fd; null when the
// cancellation event cannot be created (fd is closed then).
std::unique_ptr<HidDevice> MakeHidrawDevice(int fd, const HidReportLayout& layout);

class LinuxHidPlatform final : public HidPlatform {
 public:
  int Enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, int* error) override;
};

}  // namespace qo::platform
