// The board's exchange: reports out through the device table, reports in sorted into queues by
// kind, both guarded against processor faults in the copies.
#include "controller/ondrix_controller.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "controller/ondrix_controller_impl.h"
#include "logging/controller_log.h"
#include "platform/fault_guard.h"

namespace qo {

void COndrixController::Impl::PushReport(int kind, const FunctionReport& report) {
  {
    std::lock_guard<std::mutex> guard(queueMutex);
    auto& queue = queues[static_cast<std::size_t>(kind - 1)];
    // Kinds nobody reads would grow for the object's whole life; the newest reports are the
    // ones worth keeping.
    if (queue.size() >= kQueueLimit)
      queue.pop_front();
    queue.push_back(report);
  }
}

bool COndrixController::Impl::PopReport(int kind, FunctionReport& report) {
  std::lock_guard<std::mutex> guard(queueMutex);
  auto& queue = queues[static_cast<std::size_t>(kind - 1)];
  if (queue.empty())
    return false;
  report = queue.front();
  queue.pop_front();
  return true;
}

void COndrixController::Impl::DiscardReports(int kind) {
  std::lock_guard<std::mutex> guard(queueMutex);
  queues[static_cast<std::size_t>(kind - 1)].clear();
}

bool COndrixController::Impl::WriteFunctionReport(const FunctionReport& report) {
  return self.Write(protocol::kFunctionPipe, report.data(), static_cast<int>(report.size())) ==
         static_cast<int>(report.size());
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
  // A switch read waits as long as the board's read time-out says; everyone else waits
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
    PipeResult read;
    if (switchRead) {
      read = table_->ReadPipe(device_, pipe, report.data(), 8);
    } else {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      read = table_->ReadPipe(device_, pipe, report.data(), 8,
                              static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    }
    const int got = read.bytes;
    result = got;
    if (got == 8) {
      const int reportKind = protocol::ReportKindOf(report[0]);
      if (reportKind == kind) {
        impl.reading = false;
        SetLastDeviceError(platform::kErrorSuccess);
        return deliver();
      }
      if (reportKind != protocol::kKindNone)
        impl.PushReport(reportKind, report);
      continue;
    }
    if (got != 0) {
      SetLastDeviceError(read.error);
      return got;
    }
    // Nothing came. A handle that left the table, or a board pulled out, is gone.
    int error = read.error;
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

}  // namespace qo
