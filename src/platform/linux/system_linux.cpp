#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system.h"

namespace qo::platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

std::string ComputerName() {
  char name[1024] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

bool GetEnvironmentValue(const char* name, char* buf, std::size_t size) {
  if (size == 0) return false;
  buf[0] = '\0';
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const std::size_t len = std::strlen(value);
  if (len >= size) return false;
  std::memcpy(buf, value, len + 1);
  return true;
}

std::string RoamingAppDataFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An XDG variable that is empty or relative is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    std::string folder = xdg;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  const char* home = std::getenv("HOME");
  std::string folder = (home != nullptr && home[0] != '\0') ? home : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/.config";
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  partial.reserve(path.size());
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) partial.push_back(path[i]);
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void DebugOutput(const char* text) {
  // The counterpart of a debugger's output window: standard error, unbuffered.
  const std::size_t len = std::strlen(text);
  ssize_t ignored = ::write(STDERR_FILENO, text, len);
  (void)ignored;
}

}  // namespace qo::platform
