#include "logging/log_file.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "logging/log_line.h"
#include "platform/system.h"
#include "qo_version.h"

namespace qo {
namespace {

constexpr std::size_t kMessageBufferSize = 500;  // at most 499 characters of message
constexpr std::size_t kLineBufferSize = 2048;
constexpr std::size_t kEnvironmentBufferSize = 260;  // values up to 259 characters
constexpr const char* kHeaderFunction = "Disclosure";
constexpr const char* kLongRule =
    "******************************************************************************";  // 78
constexpr const char* kShortRule = "******************************";                   // 30

constexpr const char* kNotice[] = {
    "* This log belongs to the Quenmar Orvik bridge of Halvorn Limited.",
    "* It records how the program ran on this computer, to help find faults.",
    "* It may contain names of this computer, its folders and its settings.",
    "* Its content is confidential and meant for Halvorn Limited support only.",
    "* Do not publish it or pass it to third parties without permission.",
    "* Sending it to support is voluntary; it is kept only as long as needed.",
    "* Delete the file when it is no longer needed.",
};
static_assert(sizeof(kNotice) / sizeof(kNotice[0]) == 7);

// Each line is the label followed by the value ("* Environment OS: %s").
struct EnvironmentLine {
  const char* label;
  const char* variable;
};
constexpr EnvironmentLine kEnvironmentLines[] = {
    {"* Environment OS: ", "OS"},
    {"* Processor Architecture: ", "PROCESSOR_ARCHITECTURE"},
    {"* Processor Identifier: ", "PROCESSOR_IDENTIFIER"},
    {"* Processor Level: ", "PROCESSOR_LEVEL"},
    {"* Processor Revision: ", "PROCESSOR_REVISION"},
    {"* System Drive: ", "SystemDrive"},
    {"* System Root: ", "SystemRoot"},
    {"* TEMP Folder: ", "TEMP"},
    {"* TMP Folder: ", "TMP"},
    {"* APPDATA Folder: ", "APPDATA"},
};

// A 32-bit process on a 64-bit Windows is the only case that reads 1.
int IsWow64Process() {
  return platform::RunningUnderWow64() ? 1 : 0;
}

}  // namespace

CLogFile::CLogFile() : path_("Ondrix.log") {}

bool CLogFile::IsEnabled() const {
  return enabled_.load(std::memory_order_relaxed);
}

void CLogFile::SetEnabled(bool enabled) {
  enabled_.store(enabled, std::memory_order_relaxed);
}

void LogMessage(CLogFile& log, int level, const char* function, const char* format, ...) {
  if (!log.enabled_.load(std::memory_order_relaxed))
    return;

  char message[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // A longer message is cut to what the buffer holds; only a format that cannot be expanded
  // at all drops the line.
  if (formatted < 0)
    return;

  char date[9];
  char time[9];
  logline::LocalDateTime(date, time);

  char line[kLineBufferSize];
  const int composed = std::snprintf(line, sizeof(line), "%s %s %d %.08x [%25s] %s", date, time,
                                     level, platform::CurrentThreadId(), function, message);
  if (composed < 0)
    return;
  const std::size_t len =
      logline::EndWithLineFeed(line, static_cast<std::size_t>(composed), sizeof(line));

  std::lock_guard<std::mutex> guard(log.lock_);
  errno = 0;
  if (platform::AppendText(log.path_.c_str(), line, len)) {
    log.failing_ = false;
    return;
  }
  // Said once until a line gets through again, with the file and the reason: a folder that
  // cannot be written would otherwise repeat the same words for every line.
  if (log.failing_)
    return;
  log.failing_ = true;
  char notice[kLineBufferSize];
  // The function names the part of the program whose line was lost.
  std::snprintf(notice, sizeof(notice), "Error opening output file %s (a line of %s): %s\n",
                log.path_.c_str(), function, std::strerror(errno));
  platform::DebugOutput(notice);
}

void StartLog(CLogFile& log, const char* baseName, bool enabled) {
  {
    std::string path = GetLogFolder();
    path += platform::kPathSeparator;
    path += MakeLogFileName(baseName);
    std::lock_guard<std::mutex> guard(log.lock_);
    log.path_ = std::move(path);
  }
  log.enabled_.store(enabled, std::memory_order_relaxed);
  if (enabled)
    WriteLogHeader(log);
}

void WriteLogHeader(CLogFile& log) {
  LogMessage(log, 1, kHeaderFunction, "%s", kLongRule);
  for (const char* notice : kNotice)
    LogMessage(log, 1, kHeaderFunction, "%s", notice);
  LogMessage(log, 1, kHeaderFunction, "%s", kLongRule);
  LogMessage(log, 1, kHeaderFunction, "%s", kShortRule);
  LogMessage(log, 1, kHeaderFunction, "%s", "*     General Information     ");
  LogMessage(log, 1, kHeaderFunction, "%s", kShortRule);
  LogMessage(log, 1, kHeaderFunction, "* File Version: %s", GetFileVersionText().c_str());
  LogMessage(log, 1, kHeaderFunction, "* Computer Name: %s", platform::ComputerName().c_str());
  LogMessage(log, 1, kHeaderFunction, "* WOW64: %d", IsWow64Process());
  for (const EnvironmentLine& entry : kEnvironmentLines) {
    char value[kEnvironmentBufferSize];
    // A missing value, or one longer than the buffer, prints as empty text.
    if (!platform::GetEnvironmentValue(entry.variable, value, sizeof(value)))
      value[0] = '\0';
    LogMessage(log, 1, kHeaderFunction, "%s%s", entry.label, value);
  }
  LogMessage(log, 1, kHeaderFunction, "%s", kShortRule);
  LogMessage(log, 1, kHeaderFunction, "%s", kShortRule);
}

std::string GetLogFolder() {
  std::string folder = platform::RoamingAppDataFolder();
  folder += platform::kPathSeparator;
  folder += "Halvorn Limited";
  folder += platform::kPathSeparator;
  folder += "Quenmar Module";
  // A folder that cannot be created shows up later as lines that cannot be written.
  (void)platform::CreateDirectories(folder);
  return folder;
}

std::string MakeLogFileName(const char* baseName) {
  return std::to_string(platform::CurrentProcessId()) + "-" + baseName + ".log";
}

std::string NormalizeFileVersion(const char* versionBlockText) {
  if (versionBlockText == nullptr)
    return "N/A";
  std::string text;
  for (const char* p = versionBlockText; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isspace(c))
      continue;
    text += (c == ',') ? '.' : static_cast<char>(c);
  }
  return text;
}

std::string GetFileVersionText() {
#if defined(QO_FILE_VERSION_BLOCK)
  return NormalizeFileVersion(QO_FILE_VERSION_BLOCK);
#else
  return NormalizeFileVersion(nullptr);
#endif
}

}  // namespace qo
