// HID access on Windows: the HID, SetupAPI and configuration-manager libraries are loaded at run
// time ("hid.dll", "setupapi.dll", "cfgmgr32.dll"); interfaces are listed through SetupAPI, each
// with the key of the board it belongs to (platform/hid_pairing.h), and read and written with
// overlapped file I/O on their paths.
//
// Windows hands HID reports over with the report id in byte 0 and counts it in the report
// lengths, as the layers above expect; nothing is added or stripped here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace qo::platform {

// The system error number the HID layer reports for a Windows error of a HID interface.
int HidErrorFromWin32(unsigned long error);

// Whether a write the system reports as `written` bytes took the whole output report that starts
// with `reportId`. Windows counts the whole report, id byte included; Wine counts a numbered
// report without its id byte, although the whole report reaches the device.
bool WriteTookWholeReport(std::uint8_t reportId, unsigned long written, std::uint16_t outputLength);

// The HID device interface class, from hid.dll (loaded for the call); false when it cannot be had.
struct HidClassGuid {
  unsigned long data1 = 0;
  unsigned short data2 = 0;
  unsigned short data3 = 0;
  unsigned char data4[8] = {};
};
bool GetHidClassGuid(HidClassGuid& guid);

class Win32HidPlatform final : public HidPlatform {
 public:
  // Loads the libraries; when any function is missing they are let go again and the platform
  // finds no interfaces (Enumerate fails with kErrorGenFailure).
  Win32HidPlatform();
  ~Win32HidPlatform() override;
  Win32HidPlatform(const Win32HidPlatform&) = delete;
  Win32HidPlatform& operator=(const Win32HidPlatform&) = delete;

  // Whether every library function resolved.
  bool Loaded() const;

  int Enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, int* error) override;

  struct Libraries;

 private:
  std::shared_ptr<Libraries> libraries_;
};

}  // namespace qo::platform
