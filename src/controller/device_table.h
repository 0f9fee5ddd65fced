// The process's open boards: every board found on the HID platform gets an entry with its two
// pipes (the board's two HID interfaces), one reader thread per pipe that gathers incoming
// reports into a ring of 128, and blocking reads and writes with time-outs. Board objects and
// the registry reach a board only through the handle the table gives them.
//
// Reads and writes of a pipe give their outcome as a PipeResult: the bytes moved and the error
// that stopped them (0 when all went; 87 for an unknown handle or bad argument, 1460 when a read
// found nothing in time or a write was not taken in time, 55 for a board given up, or the
// platform's own error of a failed write). The other operations leave the calling thread's last
// device error (0 on success, 87 for an unknown handle or bad argument).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/fault_guard.h"
#include "platform/hid.h"

namespace qo {

class DeviceTable;

// An entry of the device table, as the table hands it out: only the table makes one from an
// entry, so no other pointer can pass for a board. Empty (null) is none. A handle stays
// comparable after its board has gone; the table then refuses it.
class DeviceHandle {
 public:
  constexpr DeviceHandle() = default;
  // Implicit, so that null reads as none wherever a handle is expected.
  constexpr DeviceHandle(std::nullptr_t) {}
  explicit operator bool() const { return entry_ != nullptr; }
  bool operator==(const DeviceHandle&) const = default;

 private:
  friend class DeviceTable;
  explicit DeviceHandle(const void* entry) : entry_(entry) {}
  const void* entry_ = nullptr;
};

// The boards this system drives, by USB vendor and product id.
bool IsOndrixBoard(std::uint16_t vendorId, std::uint16_t productId);

// What one read or write of a pipe moved, and the error that ended it (0: everything went).
struct PipeResult {
  int bytes = 0;
  int error = 0;
  bool operator==(const PipeResult&) const = default;
};

// The calling thread's last device error, as the device table's operations leave it.
int GetLastDeviceError();
void SetLastDeviceError(int error);

class DeviceTable {
 public:
  // Most boards that get a number; further boards are opened but not offered.
  static constexpr int kMaxNumberedDevices = 32;
  // Reports each pipe keeps while nobody reads them; the oldest goes first.
  static constexpr int kRingSlots = 128;
  // Bytes each ring slot holds (at least; more when a pipe's input reports are longer).
  static constexpr std::size_t kSlotBytes = 64;
  // How long a write waits for the board to take a report, unless set otherwise. A board takes a
  // report within milliseconds; one that does not is not answering, and its writer says so.
  static constexpr int kDefaultWriteTimeoutMs = 250;

  // Processor faults inside the platform's read and write calls are caught there (no lock of the
  // table is held) and handed to `faultReporter` (none: not reported); the call then fails.
  explicit DeviceTable(platform::HidPlatform& hid, platform::FaultReporter faultReporter = nullptr);
  ~DeviceTable();
  DeviceTable(const DeviceTable&) = delete;
  DeviceTable& operator=(const DeviceTable&) = delete;

  // One board as the platform lists it: its two HID interfaces under one USB parent, not open.
  struct FoundBoard {
    std::string parent;
    // Up to 8 units; empty for a board without a serial number.
    std::u16string serial;
    // By pipe: the port interface (pipe 0) and the function interface (pipe 1).
    platform::HidInterfaceInfo pipes[2];
    std::uint32_t ProductId() const { return pipes[0].productId; }
    // The serial number as text ("" for none); units outside ASCII read as '?'.
    std::string SerialText() const;
  };

  // The boards attached now that this system drives and that show both interfaces, the board
  // the platform lists last first. Nothing is opened. Empty when there is none (error 0) or the
  // platform cannot list its devices (its error left).
  std::vector<FoundBoard> FindBoards();
  // Opens both pipes of a found board and starts their readers; the board joins the table in
  // use and the result is its handle. Null when it cannot be opened (the platform's error, or
  // 87). Boards may be opened on several threads at once; the table is not held meanwhile.
  DeviceHandle OpenBoard(const FoundBoard& board);
  // Takes one board out of the table: reads waiting on it fail at once, its readers are stopped
  // and its interfaces closed; the handle is invalid from the start of the call. Waits only for
  // that board's readers. An unknown handle is left alone. Called once per board, when nobody
  // uses its handle any more: the table may give the same handle to a board opened later.
  void CloseBoard(DeviceHandle handle);

  // Closes any earlier table, finds the boards, opens both pipes of each and numbers them.
  // The handle of board 1, or null when there is none or the platform failed.
  DeviceHandle OpenDeviceTable();
  // Stops every reader, closes every board and empties the numbering; all handles become
  // invalid. The argument is ignored.
  void CloseDeviceTable(DeviceHandle ignored = nullptr);

  // True when the boards open in the table are exactly the boards the platform lists now (every
  // interface path the same, none given up): opening the table again would find nothing new.
  bool IsUpToDate();

  // Number of numbered boards.
  int GetDeviceCount();
  // The handle of board index (1..count), or null with error 87.
  DeviceHandle GetDeviceByIndex(int index);
  bool IsDeviceHandleValid(DeviceHandle handle);

  // Whole output reports of the pipe's report length from data, each one write; stops at the
  // first write that does not send a whole report. The number of bytes written.
  PipeResult WritePipe(DeviceHandle handle, int pipe, const std::uint8_t* data, int length);
  // Whole input reports into buffer, length / input report length of them at most, each
  // waiting up to the read time-out; stops at the first that fails. The bytes delivered.
  PipeResult ReadPipe(DeviceHandle handle, int pipe, std::uint8_t* buffer, int length);
  // The same, each report waiting up to timeoutMs instead of the board's read time-out, so
  // that one caller can wait for an answer without changing how long other readers wait.
  PipeResult ReadPipe(DeviceHandle handle, int pipe, std::uint8_t* buffer, int length,
                      int timeoutMs);
  // Waits, without taking a report or the pipe's turn, until the pipe holds a report, its
  // reader meets an error or ends (board pulled out, table closing), or `wake` holds. No
  // time-out: a reader that has nothing to do costs nothing. `wake` runs under the pipe's
  // ring lock, so whoever makes it true calls WakeInputWaiters afterwards and no wake-up is
  // lost. False with error 87 for an unknown handle or pipe.
  bool WaitForInput(DeviceHandle handle, int pipe, const std::function<bool()>& wake);
  // Has the pipe's WaitForInput callers look at their `wake` again.
  void WakeInputWaiters(DeviceHandle handle, int pipe);
  // Sees each input report of a pipe on its reader thread, the moment the platform delivers it
  // and before any reader could: true keeps the report out of the ring. An empty report says the
  // board is gone (pulled out or given up); no report follows then. The tap runs without any lock
  // of the table, so it may call the table, but it must not wait for a report of its own pipe.
  using InputTap = std::function<bool(std::span<const std::uint8_t> report)>;
  // Puts `tap` on the pipe (empty: none). When this returns, an earlier tap is not running and is
  // not called again; called from within a tap, the change takes effect when that tap returns.
  // False with error 87 for an unknown handle or pipe.
  bool SetInputTap(DeviceHandle handle, int pipe, InputTap tap);
  // True when the board of a handle still in the table has been pulled out: its reads can
  // only fail from now on. False for a present board and for an unknown handle (error 87).
  bool IsDeviceRemoved(DeviceHandle handle);

  // USB product id of pipe 0, or 0 with error 87.
  std::uint32_t GetDeviceProductId(DeviceHandle handle);
  // Copies the serial number (9 UTF-16 units, zero-terminated) into serial; true when it is
  // not empty. serial is left untouched for an unknown handle (error 87).
  bool GetDeviceSerial(DeviceHandle handle, char16_t* serial);
  // Milliseconds a read waits for a report (platform::kInfiniteTimeout: no limit); applies
  // to every reader of the board. False with error 87 for an unknown handle.
  bool SetReadTimeout(DeviceHandle handle, int milliseconds);
  // Milliseconds a write waits for the board to take a report (kInfiniteTimeout: no limit);
  // initially kDefaultWriteTimeoutMs. A write that times out leaves the board as it is: it may
  // take the next one.
  bool SetWriteTimeout(DeviceHandle handle, int milliseconds);
  // Gives a board up for good while it is being closed: writes in progress end at once, later
  // ones fail with 55 without waiting, and its readers see it removed (reads waiting on it end
  // at once). Only for a board that does not take what it is sent, whose writer would otherwise
  // hold up the close, or whose load is being cut short. The handle stays in the table, and
  // means this board, until the board is closed. False with error 87 for an unknown handle.
  bool AbandonDevice(DeviceHandle handle);

  // Reports of the board (both pipes) that were dropped to make room in a full ring, since the
  // board was opened; 0 with error 87 for an unknown handle. Also for a closed board.
  std::uint64_t GetDroppedReports(DeviceHandle handle);

  // Where the lines about dropped reports go: one line per burst, with the board's serial number
  // and how many were dropped, when the ring has been read empty again (once a second while it
  // keeps overflowing). Process-wide; empty: not said. Called on the thread that read or
  // received the report, without any lock of a table.
  using LineSink = std::function<void(const std::string& line)>;
  static void SetDroppedReportsSink(LineSink sink);

  // Input and output report lengths of a pipe (report id included), 0 for an unknown handle.
  std::uint16_t GetInputReportLength(DeviceHandle handle, int pipe);
  std::uint16_t GetOutputReportLength(DeviceHandle handle, int pipe);

 private:
  struct Pipe;
  struct Entry;
  using EntryPtr = std::shared_ptr<Entry>;

  EntryPtr FindLocked(DeviceHandle handle, bool closedToo) const;
  // Opens both interfaces of an entry that is not in the table yet and starts their readers;
  // the platform's error (0 on success), and on failure whatever was opened is closed again.
  int OpenPipes(Entry& entry);
  static std::string SerialText(const Entry& entry);
  // Stops the entry's readers and closes its interfaces; the entry is out of the table already
  // (or never was in it), so no lock of the table is held.
  void CloseEntry(Entry& entry);
  static constexpr int kDeviceReadTimeout = -2;  // ReadOneReport: use the board's time-out
  PipeResult ReadReports(DeviceHandle handle, int pipe, std::uint8_t* buffer, int length,
                         int timeoutMs);
  // The error of one report's read or write; 0 when it moved.
  int ReadOneReport(DeviceHandle handle, int pipe, std::uint8_t* out, int timeoutMs);
  int WriteOneReport(DeviceHandle handle, int pipe, const std::uint8_t* report);

  platform::HidPlatform& hid_;
  platform::FaultReporter faultReporter_;
  mutable std::mutex mutex_;            // the table lock
  std::vector<EntryPtr> entries_;       // newest first
  std::vector<DeviceHandle> numbered_;  // handle of board n at index n - 1
};

}  // namespace qo
