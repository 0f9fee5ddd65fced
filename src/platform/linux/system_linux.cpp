#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/realtime_kit.h"
#include "platform/linux/sched_attributes.h"
#include "platform/settings_file.h"
#include "platform/system.h"

namespace qo::platform {

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::string ComputerName() {
  char name[1024] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0)
    return {};
  return name;
}

bool GetEnvironmentValue(const char* name, char* buf, std::size_t size) {
  if (size == 0)
    return false;
  buf[0] = '\0';
  const char* value = std::getenv(name);
  if (value == nullptr)
    return false;
  const std::size_t len = std::strlen(value);
  if (len >= size)
    return false;
  std::memcpy(buf, value, len + 1);
  return true;
}

bool RunningUnderWow64() {
  return false;
}

std::string RoamingAppDataFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An XDG variable that is empty or relative is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    std::string folder = xdg;
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    return folder;
  }
  const char* home = std::getenv("HOME");
  std::string folder = (home != nullptr && home[0] != '\0') ? home : "/tmp";
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder + "/.config";
}

bool CreateDirectories(const std::string& path) {
  if (path.empty())
    return false;
  std::string partial;
  partial.reserve(path.size());
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    }
    if (i < path.size())
      partial.push_back(path[i]);
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0)
    return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::uint32_t LastSystemError() {
  return static_cast<std::uint32_t>(errno);
}

bool CurrentLocalTime(LocalTime* out) {
  // A zone changed while the program runs shows up in the next call, not after a restart.
  // The C library already serialises its zone data internally; taking our own lock around the
  // same two calls waits no longer than the library would, and lets thread checkers see it.
  static std::mutex zoneLock;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  {
    std::lock_guard<std::mutex> guard(zoneLock);
    ::tzset();
    if (::localtime_r(&now, &local) == nullptr)
      return false;
  }
  out->year = local.tm_year + 1900;
  out->month = local.tm_mon + 1;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  return true;
}

namespace {

// The time slice asked for: the scheduler's shortest. A thread of the normal policy with a short
// slice gets an early deadline when it wakes, so it preempts a thread that has been running
// (kernels from 6.12 on; older ones take the call and keep their default slice).
constexpr std::uint64_t kShortSliceNs = 100'000;
constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK
// How long a real-time thread taken without RealtimeKit may run without blocking before it is
// put back to the normal policy: what a grant of the service allows with its default limits.
constexpr std::uint64_t kDirectRealtimeSoftUs = 100'000;

}  // namespace

std::string UrgeCurrentThread(ThreadUrgency urgency) {
  // The lowest real-time priority: the thread then runs as soon as it is woken, ahead of every
  // busy normal thread, and these threads only ever run briefly. The loop too: with every core
  // busy, board threads alone at real-time priority left the tail as it was, since both paths
  // pass the loop. Threads started from here do not inherit it.
  (void)urgency;
  // Where the user may take it (RLIMIT_RTPRIO, as audio setups grant; CAP_SYS_NICE; root): the
  // call is simply tried, since a privileged process may exceed its limit.
  // Put back to the normal policy after 100 ms without blocking, as a RealtimeKit grant is: a
  // thread that ran away at real-time priority would otherwise hold its core as long as it liked.
  SchedAttributes realtime;
  realtime.policy = SCHED_RR;
  realtime.flags = kResetOnFork;
  realtime.priority = 1;
  if (DemoteRealtimeAfter(kDirectRealtimeSoftUs) &&
      syscall(SYS_sched_setattr, 0, &realtime, 0) == 0)
    return "real-time priority 1";
  // Else the desktop's RealtimeKit, which grants it to ordinary users. A system without a bus
  // or the service is told apart quickly and not asked again; one that does not answer costs
  // one time-out, once.
  static std::atomic<bool> realtimeKitGone{false};
  std::string notGranted;
  if (!realtimeKitGone.load()) {
    const RealtimeKitAnswer answer = AskRealtimeKit(CurrentThreadId(), 1);
    switch (answer.outcome) {
      case RealtimeKitAnswer::Outcome::kGranted:
        return "real-time priority " + std::to_string(answer.priority) + " (RealtimeKit)";
      case RealtimeKitAnswer::Outcome::kUnreachable:
        realtimeKitGone = true;
        break;
      case RealtimeKitAnswer::Outcome::kNoAnswer:
        realtimeKitGone = true;
        notGranted = "RealtimeKit did not answer within " +
                     std::to_string(kRealtimeKitTimeout.count()) + " ms";
        break;
      case RealtimeKitAnswer::Outcome::kRefused:
        notGranted = "RealtimeKit refused: " + answer.detail;
        break;
    }
  }
  // Otherwise a short time slice, which lets a woken thread of ours preempt a busy one sooner.
  // A lower nice value (where RLIMIT_NICE allows one) was tried beside it and left the tail with
  // every core busy as it was, so it is not asked for. The nice value stays: sched_setattr sets
  // it too, and an unprivileged thread may not lower it.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  SchedAttributes attributes;
  attributes.policy = SCHED_OTHER;
  attributes.nice = nice;
  attributes.runtime = kShortSliceNs;
  if (errno != 0 || syscall(SYS_sched_setattr, 0, &attributes, 0) != 0)
    return std::string();
  return notGranted.empty() ? "time slice 0.1 ms" : "time slice 0.1 ms (" + notGranted + ")";
}

void DebugOutput(const char* text) {
  // The counterpart of a debugger's output window: standard error, unbuffered.
  const std::size_t len = std::strlen(text);
  ssize_t ignored = ::write(STDERR_FILENO, text, len);
  (void)ignored;
}

namespace {

bool WriteAll(int fd, const char* data, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

}  // namespace

bool AppendText(const char* path, const char* data, std::size_t len) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A folder that is missing because this user may not make it is a permission problem, and
    // is said as one: the nearest folder that is there tells.
    if (errno == ENOENT) {
      std::string folder = path;
      for (std::size_t slash; (slash = folder.rfind('/')) != std::string::npos && slash > 0;) {
        folder.resize(slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
          if (S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) != 0)
            errno = EACCES;
          else
            errno = ENOENT;
          break;
        }
      }
    }
    return false;
  }
  const bool whole = WriteAll(fd, data, len);
  ::close(fd);
  return whole;
}

FileState GetFileState(const char* path) {
  struct stat st {};
  if (::stat(path, &st) == 0)
    return FileState::kExists;
  return errno == ENOENT ? FileState::kMissing : FileState::kUnknown;
}

ReadResult ReadWholeFile(const std::string& path, std::string* content) {
  content->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  char buf[4096];
  ReadResult result = ReadResult::kRead;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      result = ReadResult::kFailed;
      break;
    }
    if (n == 0)
      break;
    content->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

bool ReplaceFileContents(const std::string& path, std::string_view content) {
  const std::string folder = FolderOf(path);
  std::string name;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The name form RemoveStaleReplaceFiles knows, so a killed save's file can be cleared away.
    name = ReplaceFileName(path, RandomReplaceSuffix());
    // Created with the user's umask applied, as any new file of the user's is.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST)
      return false;
  }
  if (fd < 0)
    return false;

  struct stat old {};
  bool ok = true;
  if (::stat(path.c_str(), &old) == 0)
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;  // an existing file keeps its permissions
  ok = ok && WriteAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok)
    ok = ::rename(name.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(name.c_str());
    return false;
  }
  // The rename itself is made durable by flushing the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace qo::platform
