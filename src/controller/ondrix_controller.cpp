#include "controller/ondrix_controller.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "controller/board_writer.h"
#include "controller/protocol.h"
#include "logging/controller_log.h"
#include "platform/fault_guard.h"
#include "platform/named_objects.h"
#include "platform/system.h"
#include "platform/thread_start.h"

namespace qo {

namespace {

using protocol::FunctionReport;

constexpr int kQueueLimit = 128;  // newest reports kept per kind
// How long the switch reader waits for the next part of a switch state it has begun to read.
constexpr int kSwitchReadTimeoutMs = 50;
constexpr int kAnswerTimeoutMs = 1000;  // longest wait for the answer to a request
constexpr auto kResendSettleTime = std::chrono::milliseconds(100);
constexpr auto kAfterBoardLockTaken = std::chrono::milliseconds(5);
constexpr std::uint32_t kExtendedSwitchProductId = 1002;
// How long closing a board waits for its writer to send what is still wanted (a released
// board's dark matrix) before it abandons a board that does not take it.
constexpr auto kReleaseFlushTime = std::chrono::milliseconds(100);

constexpr const char* kSharedRecordGuid = "{B0BA7E7B-3E64-4bf7-ADB8-0B6C9D528DF6}";
constexpr const char* kI2CMarkerGuid = "{42B78B09-C529-42c0-B5C5-8D9C65ADEE24}";
constexpr const char* kResendEventName = "Ondrix Event - {B2B7F5A1-234B-4cbd-930C-F0465879E0C6}";

// "%X-%s:%s": the names other programs of the family form for the same board.
std::string BoardObjectName(std::uint32_t productId, const std::string& serial, const char* guid) {
  char text[96];
  std::snprintf(text, sizeof text, "%X-%.8s:%s", productId, serial.c_str(), guid);
  return text;
}

// A re-entrant lock that keeps a board's request/answer exchanges whole. The switch reader
// takes it again right after letting it go; LockBehindWaiters lets every thread that is
// already waiting go first, so an exchange on another thread is never starved.
class ExchangeLock {
 public:
  void lock() { Acquire(false); }
  void LockBehindWaiters() { Acquire(true); }
  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      released_.notify_all();
    }
  }

 private:
  void Acquire(bool behindWaiters) {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    if (behindWaiters) {
      released_.wait(guard, [this] { return depth_ == 0 && waiting_ == 0; });
    } else {
      ++waiting_;
      released_.wait(guard, [this] { return depth_ == 0; });
      --waiting_;
    }
    owner_ = me;
    depth_ = 1;
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
  int waiting_ = 0;
};

// A one-time hand-over between a starting thread and its starter. The waiter may destroy it
// as soon as Wait returns: Set touches nothing after it lets the mutex go.
class StartSignal {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace

struct COndrixController::Impl {
  explicit Impl(COndrixController& owner) : self(owner) {}

  // The object's exchanges, seen through the codec's transport interface.
  class Channel final : public protocol::FunctionPipeChannel {
   public:
    explicit Channel(COndrixController& owner) : self_(owner) {}
    bool Send(const FunctionReport& report) override {
      if (self_.Write(protocol::kFunctionPipe, report.data(), static_cast<int>(report.size())) ==
          static_cast<int>(report.size()))
        return true;
      sendError = GetLastDeviceError();
      if (sendError == platform::kErrorSuccess)
        sendError = platform::kErrorGenFailure;
      return false;
    }
    std::optional<FunctionReport> Next(int kind) override {
      FunctionReport report{};
      if (self_.ReadWithQueue(kind, protocol::kFunctionPipe, report.data(),
                              static_cast<int>(report.size())) != 8)
        return std::nullopt;
      return report;
    }

    // The error of the last request that the board did not take.
    int sendError = platform::kErrorSuccess;

   private:
    COndrixController& self_;
  };

  // Board memory index 1 through ReadBoardMemory, which refuses while no I2C marker exists.
  class MemoryReader final : public protocol::BoardMemoryReader {
   public:
    explicit MemoryReader(COndrixController& owner) : self_(owner) {}
    bool Read(std::uint8_t address, std::span<std::uint8_t> out) override {
      int values[4] = {};
      const int count = static_cast<int>(out.size());
      if (!self_.ReadBoardMemory(1, address, count, &values[0], &values[1], &values[2], &values[3]))
        return false;
      for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(values[i]);
      return true;
    }

   private:
    COndrixController& self_;
  };

  std::string Serial() { return self.CHidBoard::GetSerialNumber(false); }
  std::string I2CMarkerName() {
    return BoardObjectName(self.GetProductId(), Serial(), kI2CMarkerGuid);
  }
  std::string SharedRecordName() {
    return BoardObjectName(self.GetProductId(), Serial(), kSharedRecordGuid);
  }
  std::string ResendEventName() { return Serial() + ":" + kResendEventName; }

  void PushReport(int kind, const FunctionReport& report) {
    {
      std::lock_guard<std::mutex> guard(queueMutex);
      auto& queue = queues[static_cast<std::size_t>(kind - 1)];
      // Kinds nobody reads would grow for the object's whole life; the newest reports are the
      // ones worth keeping.
      if (queue.size() >= kQueueLimit)
        queue.pop_front();
      queue.push_back(report);
    }
    // A switch report that another thread's exchange came across: the switch reader may be
    // asleep.
    if (kind == protocol::kKindSwitch)
      WakeSwitchReader();
  }
  bool HasQueuedReport(int kind) {
    std::lock_guard<std::mutex> guard(queueMutex);
    return !queues[static_cast<std::size_t>(kind - 1)].empty();
  }
  bool PopReport(int kind, FunctionReport& report) {
    std::lock_guard<std::mutex> guard(queueMutex);
    auto& queue = queues[static_cast<std::size_t>(kind - 1)];
    if (queue.empty())
      return false;
    report = queue.front();
    queue.pop_front();
    return true;
  }
  void DiscardReports(int kind) {
    std::lock_guard<std::mutex> guard(queueMutex);
    queues[static_cast<std::size_t>(kind - 1)].clear();
  }

  bool WriteFunctionReport(const FunctionReport& report) {
    return self.Write(protocol::kFunctionPipe, report.data(), static_cast<int>(report.size())) ==
           static_cast<int>(report.size());
  }

  // The writer's way to the board: plain writes, and the port read-back exchange.
  BoardWriter::Io WriterIo() {
    BoardWriter::Io io;
    io.write = [this](int pipe, std::span<const std::uint8_t> report) {
      const int length = static_cast<int>(report.size());
      if (self.Write(pipe, report.data(), length) == length)
        return static_cast<int>(platform::kErrorSuccess);
      const int error = GetLastDeviceError();
      return error == platform::kErrorSuccess ? static_cast<int>(platform::kErrorGenFailure)
                                              : error;
    };
    io.readPortsBack = [this](int& error) {
      std::lock_guard<ExchangeLock> exchange(lock);
      Channel channel(self);
      auto values = protocol::ReadPortsBack(channel);
      error = channel.sendError;
      return values;
    };
    io.cancel = [this] {
      if (self.table_ != nullptr)
        self.table_->AbandonDevice(self.device_);
    };
    return io;
  }

  // True when the board is known to be gone, without asking it: its writes fail (error 55 is
  // left as the last error), so an operation can say so at once.
  bool BoardGone() {
    bool gone = self.table_ == nullptr || (writer && writer->State().gone);
    if (!gone) {
      gone = self.table_->IsDeviceRemoved(self.device_) ||
             GetLastDeviceError() == platform::kErrorInvalidParameter;
    }
    if (gone)
      SetLastDeviceError(platform::kErrorDeviceGone);
    return gone;
  }

  void SwitchReaderLoop(const SwitchCallback& callback);
  void WaitForSwitchInput();
  // After anything that WaitForSwitchInput waits for has become true.
  void WakeSwitchReader();
  void WatcherLoop(StartSignal* ready);
  void ReportSwitches(const SwitchCallback& callback, bool& fullReport);

  COndrixController& self;

  std::atomic<bool> switchReaderRunning{false};
  protocol::SwitchWords lastSwitchState{};
  ControllerInfo info{};
  std::thread switchReader;
  ExchangeLock lock;
  bool switchesEnabled = false;
  protocol::SwitchMode switchMode = protocol::SwitchMode::kOff;
  std::mutex queueMutex;  // innermost: taken only inside single queue operations
  std::array<std::deque<FunctionReport>, protocol::kReportKindCount> queues;
  std::atomic<bool> reading{false};
  std::unique_ptr<platform::NamedMutex> i2cMarker;
  std::array<std::array<int, 2>, 8> typeCache{};
  std::unique_ptr<platform::SharedRecord> sharedRecord;

  // The switch reader's own state.
  std::atomic<bool> requestPending{false};
  protocol::SwitchStateAssembler assembler;
  platform::LocalEvent watcherStop{false};
  std::thread watcher;

  // What the board should show and the thread that sends it; made when a device is attached.
  std::unique_ptr<BoardWriter> writer;
};

COndrixController::COndrixController() : impl_(std::make_unique<Impl>(*this)) {
  for (auto& pair : impl_->typeCache)
    pair = {-1, -1};
}

COndrixController::~COndrixController() {
  Close();
}

void COndrixController::AttachDevice(DeviceTable* table, DeviceHandle handle,
                                     BoardStatusSink status) {
  Impl& impl = *impl_;
  if (impl.writer)
    impl.writer->Stop(std::chrono::steady_clock::now());
  table_ = table;
  device_ = handle;
  handle_not_owned_ = true;
  const std::string serial = CHidBoard::GetSerialNumber(true);
  impl.writer = std::make_unique<BoardWriter>(serial.empty() ? "-" : serial, impl.WriterIo(),
                                              std::move(status));
  impl.writer->Start();
}

bool COndrixController::IsWriterRunning() const {
  return impl_->writer && impl_->writer->Running();
}

BoardWriteState COndrixController::GetWriteState() const {
  if (!impl_->writer)
    return BoardWriteState{};
  return impl_->writer->State();
}

bool COndrixController::WaitUntilWritten(int timeoutMs) {
  return !impl_->writer || impl_->writer->WaitUntilWritten(std::chrono::milliseconds(timeoutMs));
}

// ---------------------------------------------------------------------------------------------
// Guarded I/O

// The guard covers only the copies between the caller's memory and ours: a fault there jumps
// out of code that holds no lock. The platform's own calls are guarded in the device table, where
// no lock is held either. Everything that takes a lock runs unguarded.

namespace {

// Copies `length` bytes under the fault guard; false after a fault (logged under `function`).
bool GuardedCopy(const char* function, void* to, const void* from, std::size_t length) {
  struct Copy {
    void* to;
    const void* from;
    std::size_t length;
    int operator()() const {
      std::memcpy(to, from, length);
      return 0;
    }
  } copy{to, from, length};
  return platform::RunGuardedCall(function, copy, &ReportControllerFault) == 0;
}

}  // namespace

int COndrixController::Write(int pipe, const std::uint8_t* data, int length) {
  static const char* const kFunction = "COndrixController::Write";
  std::vector<std::uint8_t> report;
  if (data != nullptr && length > 0) {
    report.resize(static_cast<std::size_t>(length));
    if (!GuardedCopy(kFunction, report.data(), data, report.size()))
      return -1;
  }
  const int written = CHidBoard::Write(pipe, data != nullptr ? report.data() : nullptr, length);
  if (written != length) {
    // A handle that left the table means the board was pulled out.
    if (GetLastDeviceError() == platform::kErrorInvalidParameter)
      SetLastDeviceError(platform::kErrorDeviceGone);
  }
  return written;
}

int COndrixController::ReadWithQueue(int kind, int pipe, std::uint8_t* buffer, int length) {
  static const char* const kFunction = "COndrixController::ReadWithQueue";
  Impl& impl = *impl_;
  const bool queued = kind >= 1 && kind <= protocol::kReportKindCount;
  const auto copyLength = static_cast<std::size_t>(std::clamp(length, 0, 8));
  FunctionReport report{};
  auto deliver = [&]() -> int {
    if (buffer != nullptr && !GuardedCopy(kFunction, buffer, report.data(), copyLength))
      return -1;
    return 8;
  };
  if (queued && buffer != nullptr && impl.PopReport(kind, report))
    return deliver();
  // The switch reader, woken by input, reads with the board's read time-out; everyone else waits
  // for an answer they asked for, but not for ever: a board that lost a request must not hang
  // its caller (nor the board memory lock other programs wait for).
  const bool switchRead = kind == protocol::kKindSwitch;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  if (!table_) {
    SetLastDeviceError(platform::kErrorDeviceGone);
    return 0;
  }
  int result = 0;
  impl.reading = true;
  while (impl.reading) {
    int got;
    if (switchRead) {
      got = table_->ReadPipe(device_, pipe, report.data(), 8);
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      got = table_->ReadPipe(device_, pipe, report.data(), 8,
                             static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    }
    result = got;
    if (got == 8) {
      const int reportKind = protocol::ReportKindOf(report[0]);
      if (reportKind == kind) {
        impl.reading = false;
        return deliver();
      }
      if (reportKind != protocol::kKindNone)
        impl.PushReport(reportKind, report);
      continue;
    }
    if (got != 0)
      return got;
    // Nothing came. A handle that left the table, or a board pulled out, is gone.
    int error = GetLastDeviceError();
    if (error == platform::kErrorInvalidParameter || error == platform::kErrorTimeout) {
      const bool valid = table_->IsDeviceHandleValid(device_);
      const bool removed = valid && table_->IsDeviceRemoved(device_);
      if (!valid && error == platform::kErrorInvalidParameter)
        error = platform::kErrorDeviceGone;
      if (removed)
        error = platform::kErrorDeviceGone;
    }
    SetLastDeviceError(error);
    if (switchRead || error == platform::kErrorDeviceGone ||
        std::chrono::steady_clock::now() >= deadline)
      return 0;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Board memory, I2C mode and the capability record

bool COndrixController::SetI2CMode(bool on) {
  Impl& impl = *impl_;
  const std::string marker = impl.I2CMarkerName();
  // Another program (or this one) has the mode on already; it will also switch it off.
  if (on && platform::NamedMutexExists(marker))
    return true;
  if (!impl.WriteFunctionReport(protocol::BuildI2CMode(on)))
    return false;
  if (on)
    impl.i2cMarker = platform::NamedMutex::Create(marker, true);
  else
    impl.i2cMarker.reset();
  impl.DiscardReports(protocol::kKindI2C);
  return true;
}

bool COndrixController::ReadBoardMemory(int index, int address, int count, int* out0, int* out1,
                                        int* out2, int* out3) {
  Impl& impl = *impl_;
  if (!protocol::IsValidMemoryIndex(index) || count < 1 || count > 4 || address < 0 ||
      address > 0xFF)
    return false;
  // The board only answers I2C requests while its I2C mode is on, and that is the case
  // exactly while some program holds the marker.
  if (!platform::NamedMutexExists(impl.I2CMarkerName()))
    return false;
  std::uint8_t bytes[4] = {};
  {
    std::lock_guard<ExchangeLock> exchange(impl.lock);
    Impl::Channel channel(*this);
    if (!protocol::ReadBoardMemory(channel, index, static_cast<std::uint8_t>(address),
                                   std::span<std::uint8_t>(bytes, static_cast<std::size_t>(count))))
      return false;
  }
  int* outs[4] = {out0, out1, out2, out3};
  for (int i = 0; i < count; ++i) {
    if (outs[i])
      *outs[i] = bytes[i];
  }
  return true;
}

bool COndrixController::FillControllerInfo(bool force) {
  Impl& impl = *impl_;
  if (!force) {
    if (impl.info.BoardType[0] != '\0')
      return true;
    // Opened only when it exists: creating it here, even for a moment, would show other
    // programs an empty record.
    auto record = platform::SharedRecord::Open(impl.SharedRecordName(), sizeof(ControllerInfo),
                                               platform::OpenMode::kOpenExisting);
    if (record && record->Size() >= sizeof(ControllerInfo)) {
      ControllerInfo shared;
      std::memcpy(&shared, record->Data(), sizeof shared);
      // A record whose publisher has not finished copying it in has no type yet.
      if (shared.BoardType[0] != '\0') {
        impl.info = shared;
        impl.sharedRecord = std::move(record);
        return true;
      }
    }
  }
  impl.sharedRecord.reset();

  // Only one program reads a board's memory at a time; the lock exists while it does.
  const std::string serial = impl.Serial();
  const std::string lockName = "GlobalLock:" + serial;
  std::unique_ptr<platform::NamedMutex> boardLock;
  for (;;) {
    bool existed = false;
    boardLock =
        platform::NamedMutex::Create(lockName, false, platform::OpenMode::kCreateNew, &existed);
    if (boardLock || !existed)
      break;
    platform::WaitNamedMutexGone(lockName, -1);
  }
  std::this_thread::sleep_for(kAfterBoardLockTaken);

  bool switchedOn = false;
  if (!platform::NamedMutexExists(impl.I2CMarkerName()))
    switchedOn = SetI2CMode(true);

  bool filled;
  {
    std::lock_guard<ExchangeLock> exchange(impl.lock);
    Impl::MemoryReader reader(*this);
    filled = protocol::FillControllerInfoFromMemory(reader, serial, impl.info);
  }

  if (switchedOn)
    SetI2CMode(false);

  if (filled) {
    auto record = platform::SharedRecord::Open(impl.SharedRecordName(), sizeof(ControllerInfo),
                                               platform::OpenMode::kCreateOrOpen);
    if (record && record->Size() >= sizeof(ControllerInfo)) {
      std::memcpy(record->Data(), &impl.info, sizeof(ControllerInfo));
      impl.sharedRecord = std::move(record);
    }
  }
  boardLock.reset();
  return filled;
}

ControllerInfo COndrixController::GetControllerInfo() {
  FillControllerInfo(false);
  return impl_->info;
}

bool COndrixController::GetBoardTypePair(int* high, int* low, int index, bool force) {
  Impl& impl = *impl_;
  if (index == 1 && FillControllerInfo(force)) {
    if (auto type = protocol::BoardTypeOf(impl.info)) {
      if (high)
        *high = type->high;
      if (low)
        *low = type->low;
      return true;
    }
  }
  if (!protocol::IsValidMemoryIndex(index))
    return false;
  auto& cached = impl.typeCache[static_cast<std::size_t>(index - 1)];
  if (!force && cached[0] != -1 && cached[1] != -1) {
    if (high)
      *high = cached[0];
    if (low)
      *low = cached[1];
    return true;
  }

  bool switchedOn = false;
  if (!platform::NamedMutexExists(impl.I2CMarkerName()))
    switchedOn = SetI2CMode(true);
  int readHigh = 0xFF;
  int readLow = 0xFF;
  bool read = ReadBoardMemory(index, protocol::memory::kBoardType, 2, &readHigh, &readLow);
  if (switchedOn)
    SetI2CMode(false);
  if (!read)
    return false;
  const protocol::BoardTypePair type = protocol::CorrectBoardTypeForSerial(
      {static_cast<std::uint8_t>(readHigh), static_cast<std::uint8_t>(readLow)}, impl.Serial());
  if (type.high == 0xFF || type.low == 0xFF)
    return false;
  cached = {type.high, type.low};
  if (high)
    *high = type.high;
  if (low)
    *low = type.low;
  return true;
}

int COndrixController::GetBoardType(int index, bool force) {
  int high = 0;
  int low = 0;
  if (!GetBoardTypePair(&high, &low, index, force))
    return -1;
  return high * 256 + low;
}

// ---------------------------------------------------------------------------------------------
// LED matrix and digits

bool COndrixController::Enable(bool on) {
  Impl& impl = *impl_;
  if (impl.writer && impl.writer->LedMatrixOn() == on)
    return true;
  if (impl.BoardGone())
    return false;
  // The board starts from a dark matrix either way; the writer sends the mode before any row.
  impl.writer->SetLedMatrix(on);
  return true;
}

int COndrixController::SetLEDRow(int row, int col0, int col1, int col2, int col3) {
  Impl& impl = *impl_;
  if (!impl.writer || !impl.writer->LedMatrixOn())
    return -3;
  if (row < 0 || row >= protocol::kLedRows)
    return -1;
  if (impl.BoardGone())
    return -1;
  const int columns[4] = {col0, col1, col2, col3};
  return impl.writer->ChangeRows([&](protocol::LedMatrixRows& rows) {
    protocol::LedRow& next = rows[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < 4; ++i) {
      if (columns[i] != -1)
        next[i] = static_cast<std::uint8_t>(columns[i]);
    }
  });
}

int COndrixController::SetLED(int number, bool on) {
  Impl& impl = *impl_;
  if (number > protocol::kLedCount)
    return -1;
  if (!impl.writer || !impl.writer->LedMatrixOn())
    return -3;
  // Numbers below 1 name no LED; nothing to change.
  const auto place = protocol::PlaceOfLed(number);
  if (!place)
    return 0;
  if (impl.BoardGone())
    return -1;
  return impl.writer->ChangeRows([&](protocol::LedMatrixRows& rows) {
    protocol::LedRow& row = rows[static_cast<std::size_t>(place->row)];
    row = protocol::WithBit(row, *place, on);
  });
}

int COndrixController::SetSevenSegment(int firstDigit, const char* text, int width, int justify,
                                       char fill) {
  Impl& impl = *impl_;
  if (!impl.writer || !impl.writer->LedMatrixOn())
    return -3;
  if (!text)
    return 0;
  if (impl.BoardGone())
    return -1;
  return impl.writer->ChangeRows([&](protocol::LedMatrixRows& rows) {
    rows = protocol::RowsForSevenSegment(rows, firstDigit, text, width, justify, fill);
  });
}

// ---------------------------------------------------------------------------------------------
// Dataline ports

bool COndrixController::SetDatalinePort(int port, std::uint8_t value) {
  Impl& impl = *impl_;
  if (port < 0 || port >= protocol::kDatalinePorts)
    return false;
  if (impl.BoardGone())
    return false;
  return impl.writer->SetPort(port, value);
}

bool COndrixController::SetDatalineBit(int port, int bit, bool on) {
  Impl& impl = *impl_;
  if (port < 0 || port >= protocol::kDatalinePorts || bit < 0 || bit > 7)
    return false;
  if (impl.BoardGone())
    return false;
  // On pulls the line low, which switches the connected indicator on.
  return impl.writer->SetPortLine(port, bit, on);
}

// ---------------------------------------------------------------------------------------------
// Switches

bool COndrixController::EnableSwitches(bool enable, SwitchCallback callback, bool extended) {
  Impl& impl = *impl_;
  if (!enable)
    return DisableSwitches(false);
  if (impl.switchesEnabled || !callback)
    return false;
  impl.DiscardReports(protocol::kKindSwitch);
  const protocol::SwitchMode mode = extended && GetProductId() == kExtendedSwitchProductId
                                        ? protocol::SwitchMode::kSwitches128
                                        : protocol::SwitchMode::kSwitches64;
  if (impl.BoardGone())
    return false;
  // Sent before the switch reader's first state request, which goes through the writer too.
  impl.writer->SetSwitchMode(mode);
  impl.switchMode = mode;
  impl.switchesEnabled = true;
  StartSwitchReader(std::move(callback));
  return true;
}

bool COndrixController::DisableSwitches(bool enable) {
  Impl& impl = *impl_;
  if (enable || !impl.switchesEnabled)
    return false;
  StopSwitchReader();
  impl.DiscardReports(protocol::kKindSwitch);
  if (impl.BoardGone())
    return false;
  impl.writer->SetSwitchMode(protocol::SwitchMode::kOff);
  impl.switchMode = protocol::SwitchMode::kOff;
  impl.switchesEnabled = false;
  return true;
}

void COndrixController::StartSwitchReader(SwitchCallback callback) {
  Impl& impl = *impl_;
  // A reader that ended by itself (callback result 0, board gone) is collected first.
  if (impl.switchReader.joinable() && impl.switchReader.get_id() != std::this_thread::get_id())
    impl.switchReader.join();
  impl.switchReaderRunning = true;
  StartSignal started;
  callback(SwitchEvent{SwitchEvent::Kind::kStarted, this});
  impl.lastSwitchState = {};
  if (!platform::StartThread(impl.switchReader, "the switch reader of board " + impl.Serial(),
                             "its switches are not read",
                             [&impl, &started, callback = std::move(callback)] {
                               // The callback is this thread's own; the starter may go on.
                               started.Set();
                               platform::UrgeCurrentThread(platform::ThreadUrgency::kBoard);
                               impl.SwitchReaderLoop(callback);
                             })) {
    impl.switchReaderRunning = false;
    return;
  }
  started.Wait();
}

void COndrixController::Impl::SwitchReaderLoop(const SwitchCallback& callback) {
  self.table_->SetReadTimeout(self.device_, kSwitchReadTimeoutMs);

  watcherStop.Reset();
  StartSignal watcherReady;
  // Without a watcher the reader still reports; only resend requests go unheard.
  if (platform::StartThread(watcher, "the resend watcher of board " + Serial(),
                            "requests of other programs to resend its switches go unheard",
                            [this, &watcherReady] { WatcherLoop(&watcherReady); })) {
    // Listening for resend requests before the first state is asked for, so that none is
    // lost between the two.
    watcherReady.Wait();
  }

  requestPending = true;
  bool fullReport = true;
  bool holding = false;
  assembler.Reset();
  while (switchReaderRunning) {
    if (!holding) {
      // Between switch states nothing is asked of the board: sleep until it sends something,
      // a resend is asked for, another thread queued a switch report, or the reader is stopped.
      WaitForSwitchInput();
      if (!switchReaderRunning)
        break;
      lock.LockBehindWaiters();
      holding = true;
    }
    if (requestPending.exchange(false)) {
      // Through the writer, after the switch mode that governs it, so this thread never waits
      // for a board that takes no reports.
      if (writer)
        writer->RequestSwitchState();
      fullReport = true;
    }
    FunctionReport report{};
    const int got = self.ReadWithQueue(protocol::kKindSwitch, protocol::kFunctionPipe,
                                       report.data(), static_cast<int>(report.size()));
    if (got == 8) {
      // The parts of one state are read under one hold of the lock; 0x19 completes it.
      if (assembler.Feed(report)) {
        lock.unlock();
        holding = false;
        ReportSwitches(callback, fullReport);
      }
      continue;
    }
    lock.unlock();
    holding = false;
    if (got == 0 && GetLastDeviceError() == platform::kErrorDeviceGone)
      switchReaderRunning = false;
  }
  if (holding)
    lock.unlock();

  watcherStop.Set();
  if (watcher.joinable())
    watcher.join();
}

void COndrixController::Impl::WaitForSwitchInput() {
  DeviceTable* table = self.table_;
  if (table == nullptr)
    return;
  table->WaitForInput(self.device_, protocol::kFunctionPipe, [this] {
    return !switchReaderRunning || requestPending || HasQueuedReport(protocol::kKindSwitch);
  });
}

void COndrixController::Impl::WakeSwitchReader() {
  if (self.table_ != nullptr)
    self.table_->WakeInputWaiters(self.device_, protocol::kFunctionPipe);
}

void COndrixController::Impl::ReportSwitches(const SwitchCallback& callback, bool& fullReport) {
  const protocol::SwitchWords& words = assembler.Words();
  if (!fullReport && words == lastSwitchState)
    return;
  int result = 1;
  for (const protocol::SwitchEvent& event :
       protocol::SwitchEventsToReport(words, lastSwitchState, fullReport, switchMode)) {
    result = callback(SwitchEvent{SwitchEvent::Kind::kSwitch, &self, event.number, event.state});
    if (result != 1)
      break;
  }
  if (fullReport) {
    fullReport = false;
    callback(SwitchEvent{SwitchEvent::Kind::kFullReportEnd, &self});
  }
  lastSwitchState = words;
  if (result == 0)
    switchReaderRunning = false;
}

void COndrixController::Impl::WatcherLoop(StartSignal* ready) {
  // Every switch reader of this board, in any program, listens on the same request; each
  // request is taken by one of them.
  auto resend = platform::NamedEvent::Open(ResendEventName(), platform::OpenMode::kCreateOrOpen);
  ready->Set();
  if (!resend) {
    watcherStop.Wait(-1);
    return;
  }
  for (;;) {
    const auto result = resend->Wait(-1, &watcherStop);
    if (result == platform::NamedEvent::WaitResult::kStopped)
      return;
    if (result == platform::NamedEvent::WaitResult::kSignalled) {
      requestPending = true;
      WakeSwitchReader();
    }
  }
}

void COndrixController::StopSwitchReader() {
  Impl& impl = *impl_;
  if (impl.switchReader.joinable()) {
    impl.switchReaderRunning = false;
    impl.WakeSwitchReader();
    // From a callback the reader cannot wait for itself; it ends when the callback returns
    // and is collected by the next start or stop on another thread.
    if (impl.switchReader.get_id() != std::this_thread::get_id())
      impl.switchReader.join();
  }
  impl.DiscardReports(protocol::kKindSwitch);
}

void COndrixController::SignalControllerEvent() {
  auto resend =
      platform::NamedEvent::Open(impl_->ResendEventName(), platform::OpenMode::kOpenExisting);
  if (!resend)
    return;
  resend->Signal();
  std::this_thread::sleep_for(kResendSettleTime);
}

// ---------------------------------------------------------------------------------------------

void COndrixController::Close() {
  Close(std::chrono::steady_clock::now() + kReleaseFlushTime);
}

void COndrixController::Close(std::chrono::steady_clock::time_point flushUntil) {
  Impl& impl = *impl_;
  impl.reading = false;
  if (table_ && table_->IsDeviceHandleValid(device_) && !table_->IsDeviceRemoved(device_))
    Enable(false);
  StopSwitchReader();
  impl.switchesEnabled = false;
  if (impl.writer)
    impl.writer->Stop(flushUntil);
  impl.i2cMarker.reset();
  impl.sharedRecord.reset();
}

}  // namespace qo
