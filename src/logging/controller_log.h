#pragma once
// The controller log: processor faults met while talking to a board, one file per faulting
// thread and day below the maker's folder. It does not depend on the "Logging" setting.
#include <cstdint>
#include <mutex>
#include <string>

#include "logging/printf_format.h"
#include "platform/fault_guard.h"

namespace qo {

class CControllerLog {
 public:
  // Forced: enabled, with its file. Not forced: enabled only while the mutex
  // "Ondrix Controller - {7C95CB13-EB25-4419-8614-A5C93109AFB3}" exists; otherwise it has no
  // file at all. A new file gets its header when the object is made.
  explicit CControllerLog(bool forced);
  CControllerLog(const CControllerLog&) = delete;
  CControllerLog& operator=(const CControllerLog&) = delete;

  // Level 3 lines are written whenever the object has a file; other levels only when enabled.
  void WriteLine(int level, const char* function, const char* format, ...) QO_PRINTF_FORMAT(4, 5);

  bool IsEnabled() const { return enabled_; }
  // Empty when the object has no file.
  const char* Path() const { return path_; }

 private:
  void Append(const char* text, std::size_t len);
  void WriteHeaderIfNew();

  std::mutex lock_;
  char path_[2048] = {};
  bool enabled_ = false;
};

// The folder that holds the controller logs, one folder per day below it:
// "<roaming application data>/Halvorn Limited/Controller Logs".
std::string ControllerLogsFolder();

// The name of the mutex that switches the controller log on for objects that are not forced.
inline constexpr const char* kControllerLogMutexName =
    "Ondrix Controller - {7C95CB13-EB25-4419-8614-A5C93109AFB3}";

// Records one fault in a forced controller log of the calling thread.
void LogControllerFault(std::uint32_t code, std::uintptr_t address, int parameterCount,
                        const char* function);

// The fault guard's reporter for board operations.
void ReportControllerFault(const platform::FaultRecord& record, const char* function);

}  // namespace qo
