#pragma once
// Process and machine facts the core needs, one implementation per operating system
// (src/platform/linux/, later src/platform/win32/).
#include <cstddef>
#include <cstdint>
#include <string>

namespace qo::platform {

// The separator the core puts between folder and file names.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

std::uint32_t CurrentProcessId();
// The id of the calling thread as the operating system numbers it (what logs show).
std::uint32_t CurrentThreadId();
// The machine's name; empty when it cannot be had.
std::string ComputerName();
// Copies the variable's value into buf (zero-terminated) and returns true when it exists
// and fits into size - 1 characters; otherwise buf holds "" and the result is false.
// Does not allocate.
bool GetEnvironmentValue(const char* name, char* buf, std::size_t size);
// The user's roaming application-data folder, without a trailing separator
// (Linux: $XDG_CONFIG_HOME, default ~/.config).
std::string RoamingAppDataFolder();
// Creates the folder with every missing parent. True when it exists afterwards.
bool CreateDirectories(const std::string& path);
// Full path of the running executable; empty when it cannot be had.
std::string ExecutablePath();
// A line for a debugger or the system's diagnostic output; never fails, never allocates.
void DebugOutput(const char* text);

}  // namespace qo::platform
