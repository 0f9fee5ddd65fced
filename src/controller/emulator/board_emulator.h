// The board side of one Ondrix board, played in software: it takes the reports the program writes,
// answers them as a board does (board memory over I2C, port read-back, switch states), and keeps
// what a person would see on the panel (lit LEDs, digits, datalines). Used by the in-process fake
// HID transport, the board emulator tool and tests.
//
// Threading: every member is safe to call from any thread; one internal mutex guards the state.
// Input reports are delivered to the sink outside that mutex, so the sink may call back into the
// emulator. Answers are delivered on the thread whose call produced them, from within that call
// (HandleOutputReport, Press, ...), before it returns; when another thread is delivering at that
// moment, that thread delivers them instead, right after its own, so the order in which the board
// produced reports is always the order the sink sees them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "controller/protocol.h"

namespace qo {

class BoardEmulator {
 public:
  using InputReportSink = std::function<void(int pipe, std::vector<std::uint8_t> report)>;

  // How the next I2C answers go wrong: the bus reports an error, the answer carries the wrong
  // report id, or no answer comes at all.
  enum class I2CFault { kErrorBit, kWrongId, kNoAnswer };

  struct Options {
    int boardType = 0x3318;          // selects the board memory contents of that board family
    std::uint16_t productId = 1000;  // 1000, 1002 or 5507
    std::string serialNumber;        // may be empty
    bool blankMemory = false;        // an erased board memory (every byte 0xFF)
    std::optional<int> updateLevel;  // replaces the family's update level
    // Replaces the family's memory contents (boardType then only names the board).
    std::optional<protocol::BoardMemoryContents> contents;
    // Replaces the whole memory image; wins over everything above.
    std::optional<protocol::BoardMemoryImage> memory;
  };

  // The memory contents of a board of one of the known families (0x3318, 0x3401, 0x3305,
  // 0x3402); any other type gets the type bytes alone with nothing fitted.
  static protocol::BoardMemoryContents StandardContents(int boardType);

  explicit BoardEmulator(Options options);
  BoardEmulator(const BoardEmulator&) = delete;
  BoardEmulator& operator=(const BoardEmulator&) = delete;

  const std::string& SerialNumber() const { return serialNumber_; }
  std::uint16_t ProductId() const { return productId_; }
  int BoardType() const { return boardType_; }

  // Replaces the sink. When it returns, the old sink is no longer running on any other thread and
  // will not be called again, so its owner may go (called from within the sink, it cannot wait
  // for itself and returns at once).
  void SetInputReportSink(InputReportSink sink);

  // One report written by the program on `pipe`. False (nothing happens) when the board is
  // unplugged, the pipe does not exist or the length is not the pipe's report length: the write
  // failed.
  bool HandleOutputReport(int pipe, std::span<const std::uint8_t> report);

  // Switches 1..128; a closed switch reads as 1. With switch reporting on the board sends its
  // state reports at once; with it off the change is only kept. False for a switch number outside
  // 1..128 or an unplugged board.
  bool Press(int number);
  bool Release(int number);
  bool SetSwitch(int number, bool closed);

  // Sends any report as if the board had sent it (e.g. a stray 0x18 between state parts).
  void InjectInputReport(int pipe, std::vector<std::uint8_t> report);
  // The next `count` I2C answers (each step of a memory read counts) go wrong as `fault` says.
  void InjectI2CFaults(I2CFault fault, int count);

  // After Unplug every write fails and nothing more is sent; Plug brings the board back as after
  // power-up (LED matrix off, switch reporting off, I2C mode off, ports high).
  void Unplug();
  void Plug();
  bool IsPlugged() const;

  // What the board shows. LEDs and digits read dark while the LED matrix is off.
  bool LedMatrixEnabled() const;
  protocol::LedMatrixRows LedRows() const;  // as last written, whether the matrix is on or off
  bool IsLedLit(int number) const;
  std::string DigitsText(int first, int last) const;
  std::array<std::uint8_t, 4> DatalinePorts() const;
  bool IsDatalineOn(int dataline) const;  // the line is pulled low
  protocol::SwitchMode SwitchReportingMode() const;
  bool I2CModeOn() const;
  protocol::SwitchWords SwitchState() const;
  const protocol::BoardMemoryImage& Memory() const { return memory_; }

  // The reports the program wrote, oldest first (whether or not they were accepted); the most
  // recent kWrittenReportLimit are kept.
  struct WrittenReport {
    int pipe = 0;
    std::vector<std::uint8_t> bytes;
    bool accepted = false;
  };
  static constexpr std::size_t kWrittenReportLimit = 65536;
  std::vector<WrittenReport> WrittenReports() const;
  void ClearWrittenReports();

  // A plain-text picture of the panel: digits, lamps, datalines, switches.
  std::string Snapshot() const;

 private:
  struct Outgoing {
    int pipe;
    std::vector<std::uint8_t> bytes;
  };

  void Send(int pipe, std::vector<std::uint8_t> bytes);  // mutex held
  void QueueSwitchState();                               // mutex held
  void AnswerI2C(protocol::FunctionReport answer);       // mutex held; applies injected faults
  void HandleFunctionReport(const protocol::FunctionReport& report);  // mutex held
  void PowerUp();                                                     // mutex held
  void Deliver(std::unique_lock<std::mutex>& lock);

  const std::string serialNumber_;
  const std::uint16_t productId_;
  const int boardType_;
  const protocol::BoardMemoryImage memory_;
  const ControllerInfo layout_;  // the board's own view of its memory, for the snapshot

  mutable std::mutex mutex_;
  InputReportSink sink_;
  std::deque<Outgoing> outbox_;
  std::condition_variable sinkIdle_;
  bool delivering_ = false;
  bool inSink_ = false;
  std::thread::id deliverer_;
  bool plugged_ = true;
  bool i2cMode_ = false;
  std::uint8_t i2cPointer_ = 0;
  I2CFault fault_ = I2CFault::kErrorBit;
  int faultsLeft_ = 0;
  bool ledMatrixOn_ = false;
  protocol::LedMatrixRows rows_ = {};
  std::array<std::uint8_t, 4> ports_ = {};
  protocol::SwitchMode switchMode_ = protocol::SwitchMode::kOff;
  protocol::SwitchWords switches_ = {};
  std::deque<WrittenReport> written_;
};

}  // namespace qo
