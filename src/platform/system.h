#pragma once
// Process and machine facts and the few file operations the core needs, one implementation per
// operating system (src/platform/linux/, src/platform/win32/).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qo::platform {

// The separator the core puts between folder and file names.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether c separates folder names in a path: '/' everywhere, and '\\' too on Windows.
constexpr bool IsPathSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

std::uint32_t CurrentProcessId();
// The id of the calling thread as the operating system numbers it (what logs show).
std::uint32_t CurrentThreadId();
// The machine's name; empty when it cannot be had.
std::string ComputerName();
// Copies the variable's value into buf (zero-terminated) and returns true when it exists
// and fits into size - 1 characters; otherwise buf holds "" and the result is false.
// Does not allocate.
bool GetEnvironmentValue(const char* name, char* buf, std::size_t size);
// True for a 32-bit program running on 64-bit Windows; false everywhere else.
bool RunningUnderWow64();
// The user's roaming application-data folder, without a trailing separator
// (Linux: $XDG_CONFIG_HOME, default ~/.config; Windows: the shell's CSIDL_APPDATA folder, or the
// folder in QO_APPDATA_FOLDER when that is set, because tests cannot redirect the shell's).
std::string RoamingAppDataFolder();
// Creates the folder with every missing parent. True when it exists afterwards.
bool CreateDirectories(const std::string& path);
// Full path of the running executable; empty when it cannot be had.
std::string ExecutablePath();
// The calling thread's last system error (errno, or the Windows last error).
std::uint32_t LastSystemError();
// A line for a debugger or the system's diagnostic output; never fails, never allocates.
void DebugOutput(const char* text);

// ---- threads -----------------------------------------------------------------------------

// Threads that somebody waits on each time they are woken: a press waits for the threads that
// pass it from the board to the simulator, a display value for those that pass it to the board.
enum class ThreadUrgency {
  kLoop,   // the thread that serves the simulator's connection, the modules and the window
  kBoard,  // the threads that read and write the boards
};
// Asks the system to run the calling thread soon after it is woken even when every core is busy
// (the simulator usually runs on the same machine), with what this user may take or the desktop
// grants ordinary users (on Linux, RealtimeKit's real-time priority), nothing that lowers another
// program's share. Returns what was granted, in a few words for the log (with why no more was
// had, where a service said no); empty when the system granted nothing. It may wait for a system
// service, a few hundred milliseconds at most.
std::string UrgeCurrentThread(ThreadUrgency urgency);

// The local date and time now, after taking up any change of the time zone made while the
// program runs. False when the system cannot say. Does not allocate.
struct LocalTime {
  int year = 0;   // e.g. 2026
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
bool CurrentLocalTime(LocalTime* out);

// ---- files -------------------------------------------------------------------------------

// Appends text to the file, creating it when missing, and closes it again. Line feeds are
// written as the system's text files end their lines (CR LF on Windows). True when all of it was
// written; otherwise errno says why. Does not allocate.
bool AppendText(const char* path, const char* data, std::size_t len);

enum class FileState { kExists, kMissing, kUnknown };
// Whether the file's status can be read; kMissing only when the system says it does not exist.
FileState GetFileState(const char* path);

enum class ReadResult { kRead, kMissing, kFailed };
// The whole file, byte for byte.
ReadResult ReadWholeFile(const std::string& path, std::string* content);

// Puts content in place of the file at path, byte for byte, without a moment in which the file
// is missing or half written (a temporary file beside it is written, flushed and moved over it).
// The file keeps its permissions. False when that failed; the old file is then untouched.
bool ReplaceFileContents(const std::string& path, std::string_view content);

}  // namespace qo::platform
