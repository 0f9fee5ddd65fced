// The parts of a board object that its files share: the object's state, the lock that keeps
// request/answer exchanges whole, and the names other programs of the family form for the board.
// The object's jobs each have a file: the exchange (reports in and out, the queues by kind,
// ondrix_controller_exchange.cpp), the board's identity and memory (ondrix_controller_memory.cpp),
// the switch reporting (ondrix_controller_switches.cpp), what the board should show
// (ondrix_controller.cpp, sent by board_writer.cpp).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "controller/board_writer.h"
#include "controller/ondrix_controller.h"
#include "controller/protocol.h"
#include "platform/named_objects.h"

namespace qo {

namespace board_detail {

using protocol::FunctionReport;

inline constexpr int kQueueLimit = 128;        // newest reports kept per kind
inline constexpr int kAnswerTimeoutMs = 1000;  // longest wait for the answer to a request
inline constexpr auto kAfterBoardLockTaken = std::chrono::milliseconds(5);
// How long closing a board waits for its writer to send what is still wanted (a released
// board's dark matrix) before it abandons a board that does not take it.
inline constexpr auto kReleaseFlushTime = std::chrono::milliseconds(100);

inline constexpr const char* kSharedRecordGuid = "{B0BA7E7B-3E64-4bf7-ADB8-0B6C9D528DF6}";
inline constexpr const char* kI2CMarkerGuid = "{42B78B09-C529-42c0-B5C5-8D9C65ADEE24}";
inline constexpr const char* kResendEventName =
    "Ondrix Event - {B2B7F5A1-234B-4cbd-930C-F0465879E0C6}";

// "%X-%s:%s": the names other programs of the family form for the same board.
inline std::string BoardObjectName(std::uint32_t productId, const std::string& serial,
                                   const char* guid) {
  char text[96];
  std::snprintf(text, sizeof text, "%X-%.8s:%s", productId, serial.c_str(), guid);
  return text;
}

// A re-entrant lock that keeps a board's request/answer exchanges whole.
class ExchangeLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    released_.wait(guard, [this] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
  }
  void unlock() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      released_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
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

}  // namespace board_detail

using namespace board_detail;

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

  // Report queues by kind (the exchange).
  void PushReport(int kind, const FunctionReport& report);
  bool PopReport(int kind, FunctionReport& report);
  void DiscardReports(int kind);
  bool WriteFunctionReport(const FunctionReport& report);

  // The writer's way to the board: plain writes, and the port read-back exchange.
  BoardWriter::Io WriterIo();
  // True when the board is known to be gone, without asking it: its writes fail (error 55 is
  // left as the last error), so an operation can say so at once.
  bool BoardGone();

  // The switch reporting. TakeSwitchReport is the function pipe's input tap: it runs on the
  // board's reader thread, which alone touches the assembler and the last state while the tap is
  // on the pipe.
  bool TakeSwitchReport(std::span<const std::uint8_t> report, const SwitchCallback& callback);
  void ReportSwitches(const SwitchCallback& callback);
  // Asks the board for its whole state, which is then reported in full.
  void RequestSwitchState();
  void WatcherLoop(StartSignal* ready);

  COndrixController& self;

  // On from the start of the switch reporting until it is stopped, the callback ends it or the
  // board is gone.
  std::atomic<bool> switchReaderRunning{false};
  protocol::SwitchWords lastSwitchState{};
  ControllerInfo info{};
  ExchangeLock lock;
  bool switchesEnabled = false;
  protocol::SwitchMode switchMode = protocol::SwitchMode::kOff;
  std::mutex queueMutex;  // innermost: taken only inside single queue operations
  std::array<std::deque<FunctionReport>, protocol::kReportKindCount> queues;
  std::atomic<bool> reading{false};
  std::unique_ptr<platform::NamedMutex> i2cMarker;
  std::array<std::array<int, 2>, 8> typeCache{};
  std::unique_ptr<platform::SharedRecord> sharedRecord;
  // The wait for another program's memory lock: its limit, what stops it, and whether it
  // ended without the lock.
  std::chrono::milliseconds boardLockWait = COndrixController::kBoardLockWait;
  platform::LocalEvent* boardLockStop = nullptr;
  std::atomic<bool> boardLockRefused{false};
  // Where the board's status lines go (as given to AttachDevice).
  BoardStatusSink status;

  // The switch reporting's own state.
  std::atomic<bool> fullReportWanted{false};  // the next completed state is reported in full
  protocol::SwitchStateAssembler assembler;
  platform::LocalEvent watcherStop{false};
  std::thread watcher;

  // What the board should show and the thread that sends it; made when a device is attached.
  std::unique_ptr<BoardWriter> writer;
};

}  // namespace qo
