// One attached Ondrix board as the panel modules and the registry see it: LED matrix, 7-segment
// digits, dataline ports, switch reporting and the capability record, carried over the device
// table's two pipes. Several programs of the family may drive the same board; they agree only
// through named objects whose names are built from the board's product id and serial number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller_info.h"
#include "controller/device_table.h"

namespace qo {

// Windows system error numbers, kept on every platform so logs read the same everywhere.
inline constexpr int kErrorDeviceGone = 55;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorTimeout = 1460;

// The last system error of the calling thread, as board operations leave it (the same value
// the device table leaves).
int GetLastControllerError();
void SetLastControllerError(int error);

// Called on the board's switch reader thread. The context is pointer-sized so that a module can
// pass its own address. Return 1 to go on; any other value ends the current report, and 0 also
// ends the switch reader.
using SwitchCallback = int (*)(const char* serial, int switchNumber, int state,
                               std::intptr_t context);

// The part every board object shares: the device-table entry and what is cached about it.
class CHidBoard {
 public:
  CHidBoard() = default;
  virtual ~CHidBoard();
  CHidBoard(const CHidBoard&) = delete;
  CHidBoard& operator=(const CHidBoard&) = delete;

  // The serial number (up to 8 characters), cached; asked again when forced or still empty.
  std::string GetSerialNumber(bool force);
  // USB product id of the board, fetched on first use (0 when the handle is unknown).
  std::uint32_t GetProductId();
  // Whole reports to one pipe; the number of bytes written.
  int Write(int pipe, const std::uint8_t* data, int length);

 protected:
  DeviceTable* table_ = nullptr;
  DeviceHandle device_ = nullptr;
  std::uint32_t product_id_ = 0;
  bool handle_not_owned_ = false;
  char16_t serial_[9] = {};
};

class COndrixController : public CHidBoard {
 public:
  COndrixController();
  ~COndrixController() override;

  // Operations of the panel modules.
  std::string GetSerialNumber(bool force) { return CHidBoard::GetSerialNumber(force); }
  int GetBoardType(int index, bool force);
  ControllerInfo GetControllerInfo();
  bool Enable(bool on);
  int SetLED(int number, bool on);
  int SetSevenSegment(int firstDigit, const char* text, int width, int justify, char fill);
  bool SetDatalinePort(int port, std::uint8_t value);
  bool SetDatalineBit(int port, int bit, bool on);
  bool EnableSwitches(bool enable, SwitchCallback callback, std::intptr_t context, bool extended);
  bool DisableSwitches(bool enable);
  void SignalControllerEvent();
  std::uint32_t GetProductId() { return CHidBoard::GetProductId(); }

  // Operations of the registry and of the object itself.
  void AttachDevice(DeviceTable* table, DeviceHandle handle);
  void Close();
  // One report, guarded against processor faults; bytes written or -1.
  int Write(int pipe, const std::uint8_t* data, int length);
  // The next 8-byte report of a kind: 8 when delivered, else the short count or -1.
  int ReadWithQueue(int kind, int pipe, std::uint8_t* buffer, int length);
  // Reads up to four bytes of board memory `index` (1..8) at `address`.
  bool ReadBoardMemory(int index, int address, int count, int* out0, int* out1 = nullptr,
                       int* out2 = nullptr, int* out3 = nullptr);
  bool FillControllerInfo(bool force);
  bool GetBoardTypePair(int* high, int* low, int index, bool force);
  // Writes one matrix row when it changed; -1 keeps a column byte as cached.
  int SetLEDRow(int row, int col0, int col1, int col2, int col3);
  bool SetI2CMode(bool on);
  void StartSwitchReader(SwitchCallback callback, std::intptr_t context);
  void StopSwitchReader();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qo
