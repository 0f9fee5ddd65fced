/*
 * Appends text to a log file whose name is settled when a CControllerLog is built. The constructor
 * decides whether the object is enabled, has the day's folder created, fills path_ and gives a
 * missing file its header. After that path_ stays as it is, and an empty path_ means that nothing
 * is written. WriteLine formats one line on the stack and hands it to Append, which the header
 * also goes through. LogControllerFault builds a forced object for each fault, writes one or two
 * lines and lets it go.
 */
#include "logging/controller_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "logging/log_line.h"
#include "platform/named_objects.h"
#include "platform/system.h"

namespace qo {
namespace {

constexpr std::size_t kMessageBufferSize = 500;
constexpr std::size_t kLineBufferSize = 2048;  // lines are cut to 2047 characters
// The four rules take 320 characters and the notice less than 1000, so most of this is left for
// the module path. AddText cuts whatever does not fit.
constexpr std::size_t kHeaderBufferSize = 8192;

constexpr const char* kRule =
    "********************************************************************************\n";  // 80

// Each entry carries its own line feed, because the header is joined without separators and does
// not pass through EndWithLineFeed.
constexpr const char* kNotice[] = {
    "** This file records faults that occurred while this program talked to Ondrix\n",
    "** controller boards. It is written by Halvorn Limited software and is meant for\n",
    "** Halvorn Limited support only.\n",
    "** \n",
    "** Its content is confidential. It may name this computer's folders, programs and\n",
    "** processes. Do not publish it or pass it to third parties without permission.\n",
    "** \n",
    "** Sending this file to support is voluntary. Support uses it only to find and\n",
    "** fix the fault it describes and deletes it when that work is done.\n",
    "** \n",
    "** The file is never sent anywhere by the program itself. You may delete it at\n",
    "** any time; a new one is started with the next fault.\n",
};
static_assert(sizeof(kNotice) / sizeof(kNotice[0]) == 12);

// Appends formatted text at *len, never beyond the buffer.
QO_PRINTF_FORMAT(4, 5)
void AddText(char* buf, std::size_t capacity, std::size_t* len, const char* format, ...) {
  if (*len + 1 >= capacity)
    return;
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the text needed, not what it stored, hence the min below. With
  // capacity 8192 and *len 8190, an 80-character text sets *len to 8191, and later calls then stop
  // at the first test.
  const int n = std::vsnprintf(buf + *len, capacity - *len, format, args);
  va_end(args);
  if (n > 0)
    *len = std::min(capacity - 1, *len + static_cast<std::size_t>(n));
}

}  // namespace

// Only builds the name. The constructor adds the day and asks for the folders to be created.
std::string ControllerLogsFolder() {
  std::string folder = platform::RoamingAppDataFolder();
  folder += platform::kPathSeparator;
  folder += "Halvorn Limited";
  folder += platform::kPathSeparator;
  folder += "Controller Logs";
  return folder;
}

CControllerLog::CControllerLog(bool forced) {
  // Decided once per object: a mutex that appears or goes later changes nothing for it. A disabled
  // object returns with path_ still empty.
  enabled_ = forced || platform::NamedMutexExists(kControllerLogMutexName);
  if (!enabled_)
    return;

  char date[9];
  char time[9];
  logline::LocalDateTime(date, time);
  // A slash would split the date into nested folders. The dashed form is also what IsDayFolderName
  // in the cleanup code looks for, so the two must change together.
  for (char& c : date) {
    if (c == '/')
      c = '-';
  }
  std::string folder = ControllerLogsFolder();
  folder += platform::kPathSeparator;
  folder += date;
  (void)platform::CreateDirectories(folder);
  // The thread id in hex names the file: thread 6700 gives "Ondrix Controller - 1A2C.log", a form
  // IsOwnLogFileName must keep accepting. The returned length is the one needed, so a value of
  // 2048 or more means the path was cut.
  const int written =
      std::snprintf(path_, sizeof(path_), "%s%cOndrix Controller - %X.log", folder.c_str(),
                    platform::kPathSeparator, platform::CurrentThreadId());
  // A path that does not fit would name another file; such an object writes nothing.
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof(path_)) {
    path_[0] = '\0';
    return;
  }
  WriteHeaderIfNew();
}

void CControllerLog::WriteHeaderIfNew() {
  // Any state other than missing skips the header, so a later object for the same thread and day
  // just adds its lines.
  if (platform::GetFileState(path_) != platform::FileState::kMissing)
    return;

  char header[kHeaderBufferSize];
  std::size_t len = 0;
  AddText(header, sizeof(header), &len, "%s", kRule);
  AddText(header, sizeof(header), &len, "%s", kRule);
  AddText(header, sizeof(header), &len, "%s", "** Ondrix Controller Log\n");
  AddText(header, sizeof(header), &len, "%s", "** --------------------------\n");
  AddText(header, sizeof(header), &len, "%s", "** \n");
  for (const char* line : kNotice)
    AddText(header, sizeof(header), &len, "%s", line);
  AddText(header, sizeof(header), &len, "%s", "** \n");
  AddText(header, sizeof(header), &len, "%s", "** \n");
  const std::string module = platform::ExecutablePath();
  if (!module.empty()) {
    AddText(header, sizeof(header), &len, "** Module Name:     %s\n", module.c_str());
  } else {
    AddText(header, sizeof(header), &len,
            "** Module Name:     Module name unavailable.  Error %u\n",
            static_cast<unsigned>(platform::LastSystemError()));
  }
  AddText(header, sizeof(header), &len, "** Thread ID:       %X\n", platform::CurrentThreadId());
  AddText(header, sizeof(header), &len, "** Process ID:      %X\n", platform::CurrentProcessId());
  AddText(header, sizeof(header), &len, "%s", "** \n");
  AddText(header, sizeof(header), &len, "%s", kRule);
  AddText(header, sizeof(header), &len, "%s", kRule);
  // The header goes to disk in one append, so it cannot interleave with another writer.
  Append(header, len);
}

void CControllerLog::WriteLine(int level, const char* function, const char* format, ...) {
  // Level 3 passes even on a disabled object, but its path_ is empty, so the line is formatted and
  // then dropped in Append.
  if (level != 3 && !enabled_)
    return;

  char message[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (formatted < 0)
    return;

  char date[9];
  char time[9];
  logline::LocalDateTime(date, time);
  char line[kLineBufferSize];
  // The name is padded on the left to 25 characters but not cut when longer, so the line can
  // outgrow its buffer. composed may then exceed the buffer size, and EndWithLineFeed brings it
  // back into range.
  const int composed = std::snprintf(line, sizeof(line), "%s %s %d [%.08X] [%25s]: %s", date, time,
                                     level, platform::CurrentThreadId(), function, message);
  if (composed < 0)
    return;
  const std::size_t len =
      logline::EndWithLineFeed(line, static_cast<std::size_t>(composed), sizeof(line));
  Append(line, len);
}

void CControllerLog::Append(const char* text, std::size_t len) {
  if (path_[0] == '\0')
    return;  // no file: the text is lost without notice
  // The lock belongs to this object, so it orders only threads that share the object.
  std::lock_guard<std::mutex> guard(lock_);
  (void)platform::AppendText(path_, text, len);
}

void LogControllerFault(std::uint32_t code, std::uintptr_t address, int parameterCount,
                        const char* function) {
  // A new object per fault takes the date and thread afresh, so a fault after midnight goes to the
  // new day's folder. Forcing it makes the mutex irrelevant.
  CControllerLog log(true);
  // The line's labels are historical: it shows the code, then the address, then the count.
  log.WriteLine(3, function, "Code: Address: %.08X, Parameters: %d, Read/Write: %d", code,
                static_cast<int>(static_cast<std::uint32_t>(address)), parameterCount);
  // Only these two codes add a line of explanation; any other code leaves just the line above.
  if (code == platform::kAccessViolation) {
    log.WriteLine(3, function,
                  "The thread tried to read from or write to a virtual address for which it does "
                  "not have the appropriate access.");
  } else if (code == platform::kStackOverflow) {
    log.WriteLine(3, function, "The thread used up its stack.");
  }
}

void ReportControllerFault(const platform::FaultRecord& record, const char* function) {
  LogControllerFault(record.code, record.address, record.parameterCount, function);
}

}  // namespace qo
