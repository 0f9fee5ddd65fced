/*
 * Presents the boards of an emulator, reached over a line-based text connection, as HID devices
 * with two pipes each. A reader thread connects, passes each parsed line to Handle, and removes
 * the boards when the connection ends, before it tries again. Handle keeps the board list and
 * queues input reports for the open devices, where Read waits for them. Write sends a line and, if
 * the emulator acknowledges writes, waits until its report has been counted. One mutex guards
 * boards, devices and connection; sendMutex is taken before it when both are needed, and the
 * listener is called with neither held.
 */
#include "platform/emu_hid.h"

#include "platform/system.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qo::platform {

// ---- the line protocol -----------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxSerialLength = 8;
// A line longer than this is no line of the protocol; it is skipped up to its LF.
constexpr std::size_t kMaxLineLength = 4096;

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Runs of spaces count as one separator, and spaces at either end give no empty fields. The views
// point into the text of the line and are valid only as long as it is.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
      continue;
    }
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos)
      end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// Takes exactly four hex digits in either case: "3305" gives 0x3305, "305" is refused. Four digits
// fit 16 bits, so the cast loses nothing, and value is written only on success.
bool ParseId(std::string_view text, std::uint16_t& value) {
  if (text.size() != 4)
    return false;
  unsigned result = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0)
      return false;
    result = result * 16 + static_cast<unsigned>(digit);
  }
  value = static_cast<std::uint16_t>(result);
  return true;
}

bool ParseSerial(std::string_view text, std::string& serial) {
  if (text.empty() || text.size() > kMaxSerialLength)
    return false;
  for (char c : text) {
    // Serial numbers become parts of object names and settings keys: printable ASCII only.
    if (c <= ' ' || c > '~')
      return false;
  }
  // A lone "-" stands for a board without a serial number; FormatEmuLine writes the empty serial
  // back the same way.
  serial = text == "-" ? std::string() : std::string(text);
  return true;
}

// Two hex digits make one byte, high digit first: "0A1F" becomes 0x0A, 0x1F. After a bad digit the
// report is left partly filled, so the caller must drop it on false.
bool ParseReport(std::string_view text, std::vector<std::uint8_t>& report) {
  if (text.empty() || text.size() % 2 != 0)
    return false;
  report.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    report.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace

// Both the keyword and the exact number of fields must match, so a line with one field too many is
// refused just like an unknown word. A result is returned only when every field has parsed.
std::optional<EmuLine> ParseEmuLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.empty())
    return std::nullopt;
  EmuLine parsed;
  const std::string_view word = fields[0];
  if (word == "attach" && fields.size() == 4) {
    parsed.kind = EmuLine::Kind::kAttach;
    if (!ParseSerial(fields[1], parsed.serial) || !ParseId(fields[2], parsed.vendorId) ||
        !ParseId(fields[3], parsed.productId)) {
      return std::nullopt;
    }
    return parsed;
  }
  if (word == "detach" && fields.size() == 2) {
    parsed.kind = EmuLine::Kind::kDetach;
    if (!ParseSerial(fields[1], parsed.serial))
      return std::nullopt;
    return parsed;
  }
  if (word == "ack-writes" && fields.size() == 1) {
    parsed.kind = EmuLine::Kind::kAckWrites;
    return parsed;
  }
  if (word == "ack" && fields.size() == 3) {
    parsed.kind = EmuLine::Kind::kAck;
    if (!ParseSerial(fields[1], parsed.serial) || (fields[2] != "0" && fields[2] != "1"))
      return std::nullopt;
    parsed.pipe = fields[2] == "1" ? 1 : 0;
    return parsed;
  }
  if ((word == "in" || word == "out") && fields.size() == 4) {
    parsed.kind = word == "in" ? EmuLine::Kind::kIn : EmuLine::Kind::kOut;
    if (!ParseSerial(fields[1], parsed.serial) || (fields[2] != "0" && fields[2] != "1") ||
        !ParseReport(fields[3], parsed.report)) {
      return std::nullopt;
    }
    parsed.pipe = fields[2] == "1" ? 1 : 0;
    return parsed;
  }
  return std::nullopt;
}

// Writes the form ParseEmuLine reads, with the LF added: an input report 0A FF on pipe 1 of a
// board without a serial becomes "in - 1 0AFF". A pipe other than 1 is written as 0.
std::string FormatEmuLine(const EmuLine& line) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::string serial = line.serial.empty() ? "-" : line.serial;
  std::string text;
  switch (line.kind) {
    case EmuLine::Kind::kAttach: {
      // Two 16-bit ids take at most ten characters with their spaces, plus the terminator.
      char ids[16];
      std::snprintf(ids, sizeof ids, " %04X %04X", line.vendorId, line.productId);
      return "attach " + serial + ids + "\n";
    }
    case EmuLine::Kind::kDetach:
      return "detach " + serial + "\n";
    case EmuLine::Kind::kAckWrites:
      return "ack-writes\n";
    case EmuLine::Kind::kAck:
      return "ack " + serial + (line.pipe == 1 ? " 1\n" : " 0\n");
    case EmuLine::Kind::kIn:
    case EmuLine::Kind::kOut:
      text = line.kind == EmuLine::Kind::kIn ? "in " : "out ";
      text += serial;
      text += line.pipe == 1 ? " 1 " : " 0 ";
      for (std::uint8_t byte : line.report) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
      }
      text.push_back('\n');
      return text;
  }
  return text;
}

// ---- the emulator's address -------------------------------------------------------------------

namespace {

constexpr std::string_view kTcpPrefix = "tcp:";

// A decimal number of 1 to `digits` digits, no sign, no blanks, at most `limit`.
bool ParseDecimal(std::string_view text, std::size_t digits, unsigned limit, unsigned& value) {
  // The limit on digits keeps the sum from overflowing: five digits reach at most 99999, which is
  // then compared with the limit.
  if (text.empty() || text.size() > digits)
    return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= limit;
}

bool IsDottedIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The first three parts must be followed by a dot and the fourth must not. A text of three
    // parts fails in the third round, one of five parts in the fourth.
    if ((part < 3) == (dot == std::string_view::npos))
      return false;
    unsigned octet = 0;
    if (!ParseDecimal(text.substr(0, dot), 3, 255, octet))
      return false;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return true;
}

}  // namespace

// Text without the "tcp:" prefix is taken whole as a socket path. With the prefix, the last colon
// splits a numeric IPv4 host from a port of 1 to 65535; host names are refused.
std::optional<EmuAddress> ParseEmuAddress(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  EmuAddress address;
  if (text.substr(0, kTcpPrefix.size()) != kTcpPrefix) {
    address.path = std::string(text);
    return address;
  }
  text.remove_prefix(kTcpPrefix.size());
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !IsDottedIpv4(text.substr(0, colon)))
    return std::nullopt;
  unsigned port = 0;
  if (!ParseDecimal(text.substr(colon + 1), 5, 65535, port) || port == 0)
    return std::nullopt;
  address.kind = EmuAddress::Kind::kTcp;
  address.host = std::string(text.substr(0, colon));
  address.port = static_cast<std::uint16_t>(port);
  return address;
}

std::string FormatEmuAddress(const EmuAddress& address) {
  if (address.kind == EmuAddress::Kind::kUnixSocket)
    return address.path;
  return std::string(kTcpPrefix) + address.host + ":" + std::to_string(address.port);
}

// ---- the platform ----------------------------------------------------------------------------

namespace {

// Reports written to one pipe of a board, and how many of them the emulator has acknowledged;
// guarded by the platform's mutex. Only counted while the emulator acknowledges writes.
struct WriteCount {
  // Handle raises acked only while it is below sent. A write numbered n is settled once acked
  // reaches n.
  std::uint64_t sent = 0;
  std::uint64_t acked = 0;
};
using PipeWrites = std::array<WriteCount, 2>;

struct EmuBoard {
  std::string serial;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Given anew at each attach, so a board plugged in again under the same serial number is told
  // apart from its predecessor, and devices opened on the old one get none of its reports.
  std::uint64_t generation = 0;
  // Shared by every device open on the board: acknowledgements name a board's pipe, not a device.
  std::shared_ptr<PipeWrites> writes = std::make_shared<PipeWrites>();
};

// The same for both pipes of a board. The third board attached, having no serial number, gets
// "emu/3/-", and its pipe 1 has the path "emu/3/-/1".
std::string ParentOf(const EmuBoard& board) {
  return "emu/" + std::to_string(board.generation) + "/" +
         (board.serial.empty() ? "-" : board.serial);
}

std::string PathOf(const EmuBoard& board, int pipe) {
  return ParentOf(board) + "/" + std::to_string(pipe);
}

// What one open device has queued; guarded by the platform's mutex.
struct DeviceState {
  std::string serial;
  std::uint64_t generation = 0;
  int pipe = 0;
  // Shared with the board, so the counters stay valid for a waiting writer after the board has
  // been removed.
  std::shared_ptr<PipeWrites> writes;
  std::deque<std::vector<std::uint8_t>> queue;
  // Wake this device's reader, or its writer, only: with several boards, a report or an
  // acknowledgement for one of them wakes the one thread waiting for it, not every board's.
  std::condition_variable readable;
  std::condition_variable written;
  bool cancelled = false;
  bool writesCancelled = false;
  bool gone = false;
};

}  // namespace

// State common to the platform, its reader thread and the open devices. Devices hold it by
// shared_ptr and may outlive the platform; the reader has a plain pointer, which is valid because
// the destructor joins it first.
struct EmuHidPlatform::Shared {
  Connector connect;
  std::chrono::milliseconds retry{250};

  std::mutex mutex;
  // Wakes the waits of WaitConnected and WaitForFirstBoard and the pause between connection
  // attempts. Devices wait on their own condition variables.
  std::condition_variable changed;
  std::vector<EmuBoard> boards;  // plugged in, oldest first
  std::uint64_t nextGeneration = 1;
  std::vector<std::shared_ptr<DeviceState>> devices;
  std::shared_ptr<EmuLink> link;
  bool connected = false;
  bool stopping = false;
  // Guarded by mutex: an attach line came on some connection; why the last try failed.
  bool announced = false;
  std::string connectFailure = "not tried yet";
  // The current connection's emulator acknowledges every report written.
  bool acking = false;

  // mutex held: every device's reader and writer look again (the connection or the platform
  // changed under them).
  void WakeAllDevices() {
    for (auto& device : devices)
      Wake(*device);
  }
  static void Wake(DeviceState& device) {
    device.readable.notify_all();
    device.written.notify_all();
  }

  std::mutex sendMutex;  // keeps the lines of concurrent writers whole
  // Guarded by sendMutex: writes that timed out in a row on the current connection.
  int timeoutsInARow = 0;
  // Guarded by mutex: the current connection was given up because the emulator stalled.
  bool stalled = false;

  // sendMutex held. The emulator takes no reports: its connection is dropped, which removes
  // its boards; the reader connects again, and the emulator announces them once it answers.
  void GiveUp(const std::shared_ptr<EmuLink>& given, const char* why) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Another writer may already have given this connection up, or the reader may have moved on
      // to a new one, which must not be marked as stalled for the old one's sake.
      if (stalled || link != given)
        return;
      stalled = true;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "board-emu connection: %s; its boards count as removed until it answers "
                  "again\n",
                  why);
    DebugOutput(text);
    given->Shutdown();
  }

  std::mutex listenerMutex;  // held while the listener runs
  BoardListener listener;

  std::thread reader;

  // Sends one event per pipe, since each pipe is an interface of its own. The listener runs with
  // listenerMutex held, so it must not call SetBoardListener. Callers release mutex first, which
  // lets the listener use methods such as Enumerate.
  void Announce(BoardEvent::Kind kind, const EmuBoard& board) {
    std::lock_guard<std::mutex> lock(listenerMutex);
    if (!listener)
      return;
    for (int pipe = 0; pipe < 2; ++pipe) {
      listener(BoardEvent{kind, board.vendorId, board.productId, pipe, board.serial,
                          PathOf(board, pipe)});
    }
  }

  // mutex held: takes the board out and fails its devices.
  EmuBoard RemoveLocked(std::vector<EmuBoard>::iterator it) {
    // Copied before the erase, because the caller still needs the board to announce its removal.
    EmuBoard board = *it;
    boards.erase(it);
    for (auto& device : devices) {
      if (device->serial == board.serial && device->generation == board.generation) {
        device->gone = true;
        Wake(*device);
      }
    }
    changed.notify_all();
    return board;
  }

  // Boards are found by serial number alone, so only one board per serial, the empty one included,
  // is plugged in at a time. Reports, acknowledgements and detach lines for an unknown serial are
  // ignored.
  void Handle(const EmuLine& line) {
    std::unique_lock<std::mutex> lock(mutex);
    auto it = std::find_if(boards.begin(), boards.end(),
                           [&](const EmuBoard& b) { return b.serial == line.serial; });
    switch (line.kind) {
      case EmuLine::Kind::kAttach: {
        std::optional<EmuBoard> replaced;
        // An attach for a serial already present counts as unplugging and plugging in again:
        // devices open on the old board fail, and its removal is announced before the new arrival.
        if (it != boards.end())
          replaced = RemoveLocked(it);
        EmuBoard board{line.serial, line.vendorId, line.productId, nextGeneration++};
        boards.push_back(board);
        announced = true;
        changed.notify_all();
        // The events are made from copies, so the boards need no lock while the listener runs.
        lock.unlock();
        if (replaced)
          Announce(BoardEvent::Kind::kRemoval, *replaced);
        Announce(BoardEvent::Kind::kArrival, board);
        return;
      }
      case EmuLine::Kind::kDetach: {
        if (it == boards.end())
          return;
        EmuBoard board = RemoveLocked(it);
        lock.unlock();
        Announce(BoardEvent::Kind::kRemoval, board);
        return;
      }
      case EmuLine::Kind::kIn:
        if (it == boards.end())
          return;
        // Each device open on the pipe gets its own copy of the report; when none is open, the
        // report is dropped.
        for (auto& device : devices) {
          if (device->serial == it->serial && device->generation == it->generation &&
              device->pipe == line.pipe && !device->gone) {
            device->queue.push_back(line.report);
            device->readable.notify_all();
          }
        }
        return;
      case EmuLine::Kind::kAckWrites:
        // Holds until ReaderLoop sets up the next connection, on which the emulator has to send
        // this line again.
        acking = true;
        return;
      case EmuLine::Kind::kAck: {
        if (it == boards.end())
          return;
        // An acknowledgement for nothing outstanding is the emulator's fault; it must not
        // acknowledge a report written later in advance.
        WriteCount& count = (*it->writes)[static_cast<std::size_t>(line.pipe)];
        if (count.acked < count.sent) {
          ++count.acked;
          for (auto& device : devices) {
            if (device->writes == it->writes && device->pipe == line.pipe)
              device->written.notify_all();
          }
        }
        return;
      }
      case EmuLine::Kind::kOut:
        return;  // the program's own direction
    }
  }

  // A chunk may hold several lines or end inside one, so the unfinished tail stays in pending for
  // the next chunk. Of "a", LF, "b", the line "a" is parsed now and "b" waits. Returns when
  // Receive gives 0.
  void ReadLines(EmuLink& from) {
    std::string pending;
    bool skipping = false;  // inside an overlong line
    char buffer[4096];
    for (;;) {
      const std::size_t received = from.Receive(buffer, sizeof buffer);
      if (received == 0)
        return;
      pending.append(buffer, received);
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
           start = end + 1) {
        // This LF ends the overlong line. What stands before it is the rest of that line and is
        // thrown away; the next line is read normally again.
        if (skipping) {
          skipping = false;
          continue;
        }
        std::string_view text(pending.data() + start, end - start);
        // A CR left in place would stick to the last field and make the line fail to parse.
        if (!text.empty() && text.back() == '\r')
          text.remove_suffix(1);
        if (std::optional<EmuLine> line = ParseEmuLine(text))
          Handle(*line);
      }
      // The text handled above is a view into pending, so finished lines are erased only after the
      // loop, and the tail is moved just once.
      pending.erase(0, start);
      // At most 4096 characters carry over to the next round, so with another full chunk pending
      // holds no more than 8192, even if an LF never comes.
      if (pending.size() > kMaxLineLength) {
        pending.clear();
        skipping = true;
      }
    }
  }

  // Removes the boards in one step under the lock and announces them afterwards, oldest first.
  // With no boards left it does nothing, so calling it again does no harm.
  void DetachAll() {
    std::unique_lock<std::mutex> lock(mutex);
    std::vector<EmuBoard> removed;
    while (!boards.empty())
      removed.push_back(RemoveLocked(boards.begin()));
    lock.unlock();
    for (const EmuBoard& board : removed)
      Announce(BoardEvent::Kind::kRemoval, board);
  }

  // Each round connects, reads until the connection ends and clears up. The pause of one retry
  // period follows a failed attempt as well as an ended connection, and stopping cuts it short.
  void ReaderLoop() {
    for (;;) {
      std::string reason;
      std::unique_ptr<EmuLink> fresh = connect ? connect(reason) : nullptr;
      if (!fresh) {
        std::lock_guard<std::mutex> lock(mutex);
        connectFailure = reason.empty() ? "it does not answer" : reason;
      } else {
        // Shared, because a Write may still be sending on this link after the reader has let go of
        // it.
        std::shared_ptr<EmuLink> current(std::move(fresh));
        {
          std::lock_guard<std::mutex> lock(mutex);
          // The destructor may have run its shutdown while connect was busy. A link published
          // after that would not be shut down, and the join could wait on it without end.
          if (stopping)
            return;
          link = current;
          connected = true;
          connectFailure.clear();
          stalled = false;
          acking = false;
          changed.notify_all();
        }
        ReadLines(*current);
        // Done before connected is cleared, so whoever sees the connection end through
        // WaitConnected finds its boards gone and their removal announced.
        DetachAll();
        std::lock_guard<std::mutex> lock(mutex);
        link.reset();
        connected = false;
        changed.notify_all();
        // Writers waiting for an acknowledgement see that the link is no longer theirs and return
        // kErrorDeviceGone.
        WakeAllDevices();
      }
      std::unique_lock<std::mutex> lock(mutex);
      if (changed.wait_for(lock, retry, [this] { return stopping; }))
        return;
    }
  }
};

// One open pipe of a board. The same pipe may be open several times: each device has its own queue
// of input reports, but they share the counts of written ones.
class EmuHidPlatform::Device final : public HidDevice {
 public:
  Device(std::shared_ptr<Shared> shared, std::shared_ptr<DeviceState> state)
      : shared_(std::move(shared)), state_(std::move(state)) {}

  ~Device() override {
    // Once off the list, the state gets no more reports from Handle.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto& devices = shared_->devices;
    devices.erase(std::remove(devices.begin(), devices.end(), state_), devices.end());
  }

  HidIoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
    if (buffer.empty())
      return {0, kErrorInvalidParameter};
    std::unique_lock<std::mutex> lock(shared_->mutex);
    auto hasReport = [this] { return state_->cancelled || !state_->queue.empty() || state_->gone; };
    // A negative time-out waits without limit; 0 returns at once when nothing is queued.
    if (timeoutMs < 0) {
      state_->readable.wait(lock, hasReport);
    } else if (!state_->readable.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasReport)) {
      return {0, kErrorTimeout};
    }
    // The order of these checks matters. A cancelled read returns no report even if some are
    // queued, while a removed board still has its queued reports read out before kErrorDeviceGone
    // is returned.
    if (state_->cancelled)
      return {0, kErrorOperationAborted};
    if (state_->queue.empty())
      return {0, kErrorDeviceGone};
    const std::vector<std::uint8_t> report = std::move(state_->queue.front());
    state_->queue.pop_front();
    // A buffer shorter than the report gets its beginning and the rest is lost: a 10-byte report
    // read into 8 bytes returns 8.
    const std::size_t count = std::min(buffer.size(), report.size());
    std::copy_n(report.begin(), count, buffer.begin());
    return {count, kErrorSuccess};
  }

  HidIoResult Write(std::span<const std::uint8_t> report, int timeoutMs) override {
    if (report.empty())
      return {0, kErrorInvalidParameter};
    // Taken before the send, so the wait for the acknowledgement gets only what is left: of 100
    // ms, a send of 30 ms leaves 70 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Copied so that the send runs without mutex and a slow socket does not hold up the reader or
    // other devices. The copy later shows whether the connection is still the same one.
    std::shared_ptr<EmuLink> link;
    bool acking = false;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (state_->writesCancelled)
        return {0, kErrorOperationAborted};
      if (state_->gone || !shared_->link || shared_->stalled)
        return {0, kErrorDeviceGone};
      link = shared_->link;
      acking = shared_->acking;
    }
    EmuLine line;
    line.kind = EmuLine::Kind::kOut;
    line.serial = state_->serial;
    line.pipe = state_->pipe;
    line.report.assign(report.begin(), report.end());
    const std::string text = FormatEmuLine(line);
    // The device shares ownership of the counters, so this reference outlasts the board's removal.
    // The counts themselves are touched only with mutex held.
    WriteCount& count = (*state_->writes)[static_cast<std::size_t>(state_->pipe)];
    std::uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> sending(shared_->sendMutex);
      // Numbered in the order the lines go out, which is the order they are acknowledged in.
      if (acking) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // With sent at 4 and acked at 3, this report is number 5 and is settled after two more
        // acknowledgements. It is counted before the send because the answer can arrive before
        // Send returns, and Handle ignores an acknowledgement when nothing is outstanding.
        ticket = ++count.sent;
      }
      switch (link->Send(text, timeoutMs)) {
        case EmuLink::SendResult::kSent:
          // A line that got through shows that the emulator is reading, so the row of time-outs
          // starts afresh.
          shared_->timeoutsInARow = 0;
          if (!acking)
            return {report.size(), kErrorSuccess};
          break;
        case EmuLink::SendResult::kTimedOut:
          if (acking) {
            // Nothing of the line went, and no other line went meanwhile: its number is free.
            std::lock_guard<std::mutex> lock(shared_->mutex);
            --count.sent;
          }
          // The count is common to all boards, since one connection carries the reports of them
          // all.
          if (++shared_->timeoutsInARow >= kStalledAfterTimeouts)
            shared_->GiveUp(link, "the emulator took no report in time, several times in a row");
          return {0, kErrorTimeout};
        case EmuLink::SendResult::kBroken:
          // A line cut short leaves nothing the emulator could read after it.
          shared_->GiveUp(link, "a report could not be sent whole");
          return {0, kErrorDeviceGone};
      }
    }
    // The emulator took the line; the write lasts until the board has taken the report. A board
    // that takes nothing times out its own writes only: the connection and the other boards are
    // not affected, so these time-outs do not count towards giving the emulator up.
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Besides the acknowledgement itself, the wait ends on whatever makes waiting pointless: the
    // board removed, the connection ended or replaced, the platform stopping, or the writes
    // cancelled.
    auto settled = [&] {
      return count.acked >= ticket || state_->gone || shared_->link != link || shared_->stopping ||
             state_->writesCancelled;
    };
    // After a time-out the number stays counted. The line has gone out, and its late
    // acknowledgement must be matched to it, or the next write would take it for its own.
    if (timeoutMs < 0)
      state_->written.wait(lock, settled);
    else if (!state_->written.wait_until(lock, deadline, settled))
      return {0, kErrorTimeout};
    // Looked at first, so a report that was acknowledged counts as written even if the board went
    // away or the writes were cancelled at the same moment.
    if (count.acked >= ticket)
      return {report.size(), kErrorSuccess};
    if (state_->writesCancelled)
      return {0, kErrorOperationAborted};
    return {0, kErrorDeviceGone};
  }

  void CancelReads() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Not reset anywhere, so it ends a read that is waiting and makes later ones on this device
    // return kErrorOperationAborted too.
    state_->cancelled = true;
    state_->readable.notify_all();
  }

  // A write waiting for its acknowledgement ends at once; a line still being handed to the
  // socket ends with its own time-out.
  void CancelWrites() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    state_->writesCancelled = true;
    state_->written.notify_all();
  }

  std::uint16_t InputReportLength() const override { return LengthOf(state_->pipe); }
  std::uint16_t OutputReportLength() const override { return LengthOf(state_->pipe); }

  static std::uint16_t LengthOf(int pipe) {
    return pipe == 0 ? kPortReportLength : kFunctionReportLength;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<DeviceState> state_;
};

// The listener is set before the reader starts, so it misses no early arrival. Without a connector
// no thread is started, and boards can come only through ReadStream.
EmuHidPlatform::EmuHidPlatform(Connector connect, std::chrono::milliseconds retry,
                               BoardListener listener)
    : shared_(std::make_shared<Shared>()) {
  shared_->connect = std::move(connect);
  shared_->retry = retry;
  shared_->listener = std::move(listener);
  Shared* shared = shared_.get();
  if (shared_->connect) {
    // Without its reader the connection is never made, so none of its boards is offered.
    [[maybe_unused]] const bool started =
        StartThread(shared_->reader, "the thread that connects to board-emu",
                    "its boards are not used", [shared] {
                      // Every report from a board passes this thread first.
                      UrgeCurrentThread(ThreadUrgency::kBoard);
                      shared->ReaderLoop();
                    });
  }
}

EmuHidPlatform::~EmuHidPlatform() {
  {
    // One lock covers both the flag and the link, so the reader cannot publish a new connection
    // between the two steps.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->link)
      shared_->link->Shutdown();
    shared_->changed.notify_all();
    shared_->WakeAllDevices();
  }
  if (shared_->reader.joinable())
    shared_->reader.join();
  // Cleared only after the join, so boards the reader removes until then are still announced. The
  // DetachAll that follows fails the devices still open but tells no listener.
  SetBoardListener(nullptr);
  // A connection that ended while the reader was stopping has left its boards behind.
  shared_->DetachAll();
}

// Waits for a listener call in progress, so the previous listener is not called again once this
// returns. Boards already plugged in are not announced to the new one.
void EmuHidPlatform::SetBoardListener(BoardListener listener) {
  std::lock_guard<std::mutex> lock(shared_->listenerMutex);
  shared_->listener = std::move(listener);
}

// Handles a whole stream on the calling thread and then removes its boards. It is refused when a
// reader thread exists, as both would change the same board list. No link is set here, so writes
// to these boards return kErrorDeviceGone.
bool EmuHidPlatform::ReadStream(EmuLink& link) {
  if (shared_->reader.joinable())
    return false;
  shared_->ReadLines(link);
  shared_->DetachAll();
  return true;
}

bool EmuHidPlatform::WaitConnected(bool connected, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->connected == connected; });
}

// The announced flag is not reset, so a board that has been detached since still counts. Stopping
// ends the wait early, with false unless a board had been announced.
bool EmuHidPlatform::WaitForFirstBoard(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] {
    return shared_->announced || shared_->stopping;
  }) && shared_->announced;
}

std::string EmuHidPlatform::WhyNotConnected() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->connected)
    return {};
  // The reason is cleared on connecting, so an empty one while not connected means that a
  // connection was made and has ended since.
  return shared_->connectFailure.empty() ? "the connection ended" : shared_->connectFailure;
}

std::vector<std::string> EmuHidPlatform::Boards() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<std::string> serials;
  for (const EmuBoard& board : shared_->boards)
    serials.push_back(board.serial);
  return serials;
}

int EmuHidPlatform::Enumerate(std::vector<HidInterfaceInfo>& interfaces) {
  interfaces.clear();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (const EmuBoard& board : shared_->boards) {
    for (int pipe = 0; pipe < 2; ++pipe) {
      HidInterfaceInfo info;
      info.path = PathOf(board, pipe);
      info.deviceInstance = info.path;
      info.parentId = ParentOf(board);
      info.vendorId = board.vendorId;
      info.productId = board.productId;
      info.version = 0x0100;
      info.inputReportLength = Device::LengthOf(pipe);
      info.outputReportLength = Device::LengthOf(pipe);
      info.interfaceNumber = pipe;
      // ParseSerial admits printable ASCII only, so copying character by character needs no
      // conversion.
      info.serial.assign(board.serial.begin(), board.serial.end());
      interfaces.push_back(std::move(info));
    }
  }
  return kErrorSuccess;
}

// The path contains the generation, so one from an earlier Enumerate fails with kErrorDeviceGone
// after the board was plugged in again, instead of opening its successor.
std::unique_ptr<HidDevice> EmuHidPlatform::Open(const std::string& path, int* error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  for (const EmuBoard& board : shared_->boards) {
    for (int pipe = 0; pipe < 2; ++pipe) {
      if (PathOf(board, pipe) != path)
        continue;
      auto state = std::make_shared<DeviceState>();
      state->serial = board.serial;
      state->generation = board.generation;
      state->pipe = pipe;
      state->writes = board.writes;
      // Registered under the same lock as the lookup, so the board cannot be removed in between
      // without this device being marked as gone.
      shared_->devices.push_back(state);
      if (error)
        *error = kErrorSuccess;
      return std::make_unique<Device>(shared_, std::move(state));
    }
  }
  if (error)
    *error = kErrorDeviceGone;
  return nullptr;
}

// The listener holds its own shared_ptr to the queue, so events can be pushed for as long as the
// platform has that listener. Boards that arrive before anyone calls Run wait in the queue.
EmulatedBoards MakeEmulatedBoards(EmuHidPlatform::Connector connect,
                                  std::chrono::milliseconds retry) {
  EmulatedBoards boards;
  boards.events = std::make_shared<QueuedBoardEvents>();
  boards.hid = std::make_unique<EmuHidPlatform>(
      std::move(connect), retry,
      [events = boards.events](const BoardEvent& event) { events->Push(event); });
  return boards;
}

}  // namespace qo::platform
