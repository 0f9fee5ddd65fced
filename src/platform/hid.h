#pragma once
// USB HID access as the controller layer needs it: find the HID interfaces of the machine with
// the facts that identify a board, open one, and move whole reports in and out of it.
//
// Every report the layers above see starts with its report id in byte 0, and every length
// includes that byte, also for devices that do not number their reports (their id is 0). An
// implementation adds or strips the id byte where its system differs.
//
// Results carry Windows system error numbers (platform/system_errors.h) on every system, so the
// core and its logs read the same everywhere.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/system_errors.h"

namespace qo::platform {

// A time-out that never runs out.
inline constexpr int kInfiniteTimeout = -1;

// One HID interface present on the machine.
struct HidInterfaceInfo {
  // Opens the interface with HidPlatform::Open.
  std::string path;
  // Identifies the interface itself among the system's devices.
  std::string deviceInstance;
  // The USB device the interface belongs to: both interfaces of one board share it.
  std::string parentId;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t version = 0;
  // Longest input and output report, each including the report id byte; 0 when the
  // interface has no report of that direction.
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;
  // USB interface number, -1 when the system does not say.
  int interfaceNumber = -1;
  // The USB serial number as UTF-16; empty when the device has none.
  std::u16string serial;
};

// Outcome of one read or write: the bytes moved and the system error (kErrorSuccess when
// the whole report moved).
struct HidIoResult {
  std::size_t bytes = 0;
  int error = kErrorSuccess;
};

// One open HID interface. Read may run on one thread while Write runs on others and
// CancelReads is called from yet another; the owner stops its readers (CancelReads, then
// joins them) before it destroys the object.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Waits up to timeout_ms (kInfiniteTimeout: no limit) for one input report and copies it,
  // report id first, into buffer; a report longer than the buffer is cut to its size.
  // Errors: kErrorTimeout, kErrorOperationAborted after CancelReads, kErrorDeviceGone when
  // the device was removed, kErrorInvalidParameter for an empty buffer.
  virtual HidIoResult Read(std::span<std::uint8_t> buffer, int timeout_ms) = 0;

  // Sends one output report (report id first) and waits up to timeout_ms for the device to
  // take it. On kErrorTimeout nothing more of the report goes out.
  // Errors: kErrorTimeout, kErrorDeviceGone, kErrorInvalidParameter for an empty report.
  virtual HidIoResult Write(std::span<const std::uint8_t> report, int timeout_ms) = 0;

  // Makes a pending Read and every later Read end at once with kErrorOperationAborted.
  // Thread-safe; there is no way back, the device is then only fit to be closed.
  virtual void CancelReads() = 0;

  // The same for Write: a write the device has not taken ends at once with
  // kErrorOperationAborted, and so does every later one. For a device that stopped taking
  // reports, whose writer must not hold up the program's end.
  virtual void CancelWrites() = 0;

  // Lengths of the interface's reports, including the report id byte.
  virtual std::uint16_t InputReportLength() const = 0;
  virtual std::uint16_t OutputReportLength() const = 0;
};

// The machine's HID interfaces.
class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // Lists the HID interfaces present now, in the order the system lists them. Interfaces
  // whose facts cannot be read are left out. kErrorSuccess (also when there are none), or
  // the error that kept the system from listing them.
  virtual int Enumerate(std::vector<HidInterfaceInfo>& interfaces) = 0;

  // Opens an interface path for reading and writing, shared with other processes. On
  // failure the result is empty and error (when given) holds the reason: kErrorDeviceGone
  // when the path does not exist (any more), kErrorAccessDenied without permission,
  // kErrorInvalidParameter when it is no HID interface, kErrorGenFailure otherwise.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, int* error) = 0;
};

}  // namespace qo::platform
