// One attached Ondrix board as the panel modules and the registry see it: LED matrix, 7-segment
// digits, dataline ports, switch reporting and the capability record, carried over the device
// table's two pipes. Several programs of the family may drive the same board; they agree only
// through named objects whose names are built from the board's product id and serial number.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "controller/board_writer.h"
#include "controller/controller_info.h"
#include "controller/device_table.h"

namespace qo {
namespace platform {
class LocalEvent;
}

class COndrixController;

// One thing a board's switch reporting tells: that it started, one switch, or that a full report
// (every switch, in number order) is complete.
struct SwitchEvent {
  enum class Kind { kStarted, kSwitch, kFullReportEnd };
  Kind kind = Kind::kSwitch;
  // The reporting board; valid while its switch reporting is on.
  COndrixController* board = nullptr;
  // For kSwitch: the switch, 1..64 (1..128 in the extended mode), and its bit in the board's
  // switch state, 1 or 0.
  int number = 0;
  int state = 0;

  bool operator==(const SwitchEvent&) const = default;
};

// Called with kStarted on the thread that enables switch reporting, then on the thread that reads
// the board's function pipe, as each state arrives: it must not wait for an answer of the board
// (that thread brings it). For kSwitch, return 1 to go on; any other value ends the current report,
// and 0 also ends the switch reporting. The results for kStarted and kFullReportEnd are ignored.
using SwitchCallback = std::function<int(const SwitchEvent& event)>;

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
  // Reports from the board dropped because they came faster than they were read, since it was
  // opened (for a status view).
  std::uint64_t DroppedReports() { return table_ ? table_->GetDroppedReports(device_) : 0; }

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
  bool EnableSwitches(bool enable, SwitchCallback callback, bool extended);
  bool DisableSwitches(bool enable);
  void SignalControllerEvent();
  std::uint32_t GetProductId() { return CHidBoard::GetProductId(); }

  // Operations of the registry and of the object itself.
  // Takes the board's entry and starts the board's writer; its status lines (not answering,
  // answering again) go to `status`.
  void AttachDevice(DeviceTable* table, DeviceHandle handle, BoardStatusSink status = {});
  // False when the system could not start the board's writer: nothing would reach the board.
  bool IsWriterRunning() const;
  // How long reading the board's memory waits while another program of the family reads it
  // (that program holds the board's memory lock), and what ends the wait at once (a load being
  // cancelled; may be null, and must outlive the object). When the lock is not had in time,
  // one status line names the board and the program holding it, nothing of the memory is read,
  // and FillControllerInfo and the board type fail, from then on at once: the board is not used
  // by this object, and the next load of the board tries again. Set before the first read.
  static constexpr std::chrono::milliseconds kBoardLockWait{10000};
  void SetBoardLockWait(std::chrono::milliseconds limit, platform::LocalEvent* stop);
  // The board's memory lock was not had in time (or the wait for it was stopped).
  bool BoardLockRefused() const;
  // Releases the board: its matrix goes dark and its switch reporting ends. What the board has not
  // taken by `flushUntil` (a board that does not answer: nothing) is abandoned, so closing never
  // waits long for a board.
  void Close(std::chrono::steady_clock::time_point flushUntil);
  void Close();

  // Whether the board takes what it is sent, for readers on any thread.
  BoardWriteState GetWriteState() const;
  // Waits up to timeoutMs until the board has taken everything it should show (false when it
  // has not: it is gone, or did not take it in time).
  bool WaitUntilWritten(int timeoutMs);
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
  void StartSwitchReader(SwitchCallback callback);
  void StopSwitchReader();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Boards by serial number, ordered byte-wise, as the registry finds them for the modules; the
// registry keeps ownership.
using ControllerMap = std::map<std::string, COndrixController*>;

}  // namespace qo
