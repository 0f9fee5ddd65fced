#pragma once
// The application's diagnostic log: one file per owner (the main window, each panel module),
// one line appended and the file closed again per call, so a written line survives a crash.
#include <atomic>
#include <mutex>
#include <string>

#include "logging/printf_format.h"

namespace qo {

class CLogFile {
 public:
  CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  bool IsEnabled() const;
  // The configuration dialog switches module logs after a confirmed change; safe from any thread.
  void SetEnabled(bool enabled);
  const std::string& Path() const { return path_; }

 private:
  friend void LogMessage(CLogFile& log, int level, const char* function, const char* format, ...);
  friend void StartLog(CLogFile& log, const char* baseName, bool enabled);
  mutable std::mutex lock_;  // one append (open, write, close) at a time
  std::atomic<bool> enabled_{false};
  std::string path_;      // "Ondrix.log" until StartLog
  bool failing_ = false;  // the last append failed and was reported (under lock_)
};

// Writes one line when the log is enabled. Thread-safe; does not allocate.
void LogMessage(CLogFile& log, int level, const char* function, const char* format, ...)
    QO_PRINTF_FORMAT(4, 5);
// Points the log at <log folder>/<pid>-<baseName>.log, sets enabled and writes the header when on.
void StartLog(CLogFile& log, const char* baseName, bool enabled);
void WriteLogHeader(CLogFile& log);
// The program's folder below the roaming application-data folder; created on every call.
std::string GetLogFolder();
std::string MakeLogFileName(const char* baseName);
// The build's file version as a version block shows it, e.g. "1.0.0.0"; "N/A" when unknown.
std::string GetFileVersionText();
// A version block's FileVersion text as shown: ',' becomes '.', white space goes
// ("1, 0, 0, 0" -> "1.0.0.0"); "N/A" for a missing (null) block.
std::string NormalizeFileVersion(const char* versionBlockText);

}  // namespace qo
