#pragma once
// Running real programs from a test: child processes with their output read line by line, a
// free local port, a temporary settings folder, and the application log as the program wrote it.
// Every wait has a deadline; nothing sleeps to let time pass.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qo::systest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !exitStatus_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_, pidfd_}) {
      if (fd >= 0)
        ::close(fd);
    }
  }

  // Starts `argv` with the current environment plus `env` (NAME=VALUE entries replace).
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& mine : env)
        replaced = replaced || mine.rfind(name + "=", 0) == 0;
      if (!replaced)
        environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return false;
    }
    pid_ = ::fork();
    if (pid_ < 0)
      return false;
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return true;
  }

  pid_t Pid() const { return pid_; }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Waits until an output line satisfies `match` (lines seen before count too, each only once
  // through `from`); returns its index or nothing at the deadline.
  std::optional<std::size_t> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout, std::size_t from = 0) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i]))
          return i;
      }
      from = std::max(from, lines_.size());
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !ReadOutput(left))
        return std::nullopt;
    }
  }
  std::optional<std::size_t> WaitForLine(const std::string& exact,
                                         std::chrono::milliseconds timeout, std::size_t from = 0) {
    return WaitForLine([&exact](const std::string& l) { return l == exact; }, timeout, from);
  }

  // Returns once the process has printed no line for `quiet`, or false at the deadline.
  bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const std::size_t before = lines_.size();
      WaitForLine([](const std::string&) { return false; }, quiet, before);
      if (lines_.size() == before)
        return true;
    }
    return false;
  }

  // Waits for the process to end; its exit status (or 128 + signal) or nothing at the deadline.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    if (exitStatus_)
      return exitStatus_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Drain();
        return exitStatus_;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms)
        return std::nullopt;
      // The pidfd becomes readable when the process ends; output is collected meanwhile.
      pollfd fds[3] = {{pidfd_, POLLIN, 0}, {stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
      ::poll(fds, 3, static_cast<int>(left.count()));
      Drain();
    }
  }

  // Waits until standard error holds `text` at or after offset `from`; where it starts, or
  // nothing at the deadline or when the output ended.
  std::optional<std::size_t> WaitForErrorText(const std::string& text,
                                              std::chrono::milliseconds timeout,
                                              std::size_t from = 0) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto at = errors_.find(text, from);
      if (at != std::string::npos)
        return at;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms || !ReadOutput(left)) {
        const auto last = errors_.find(text, from);
        return last != std::string::npos ? std::optional<std::size_t>(last) : std::nullopt;
      }
    }
  }
  // How often `text` occurs in standard error so far.
  std::size_t CountInErrors(const std::string& text) {
    Drain();
    std::size_t count = 0;
    for (auto pos = errors_.find(text); pos != std::string::npos; pos = errors_.find(text, pos + 1))
      ++count;
    return count;
  }

  bool Signal(int signal) { return ::kill(pid_, signal) == 0; }
  bool Running() {
    if (exitStatus_)
      return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Errors() const { return errors_; }
  // Everything written to standard output so far, also an unfinished last line.
  std::string AllOutput() {
    Drain();
    std::string all;
    for (const auto& l : lines_)
      all += l + "\n";
    return all + partial_;
  }

 private:
  // Waits up to `timeout` for output and takes what is there. False when both pipes ended.
  bool ReadOutput(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (stdout_ < 0 && stderr_ < 0)
      return false;
    ::poll(fds, 2, static_cast<int>(timeout.count()));
    return Drain();
  }
  bool Drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = stdout_ >= 0 ? ::read(stdout_, buffer, sizeof buffer) : -1;
      if (n <= 0) {
        if (n == 0) {
          ::close(stdout_);
          stdout_ = -1;
        }
        break;
      }
      partial_.append(buffer, static_cast<std::size_t>(n));
      for (auto pos = partial_.find('\n'); pos != std::string::npos; pos = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, pos));
        partial_.erase(0, pos + 1);
      }
    }
    for (;;) {
      const ssize_t n = stderr_ >= 0 ? ::read(stderr_, buffer, sizeof buffer) : -1;
      if (n <= 0) {
        if (n == 0) {
          ::close(stderr_);
          stderr_ = -1;
        }
        break;
      }
      errors_.append(buffer, static_cast<std::size_t>(n));
    }
    return stdout_ >= 0 || stderr_ >= 0;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1, pidfd_ = -1;
  std::optional<int> exitStatus_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string errors_;
};

// Gives the calling process, and every program it starts afterwards, a runtime folder of its
// own (XDG_RUNTIME_DIR). Programs of the family find each other through the named objects in
// that folder (the single-instance mutex among them), so a copy of the program running
// elsewhere on the machine for the same user does not meet the copies a test starts. The folder
// goes when the process ends.
inline bool IsolateNamedObjects() {
  static std::string folder;
  if (!folder.empty())
    return true;
  char name[] = "/tmp/qo-run-XXXXXX";
  if (::mkdtemp(name) == nullptr)
    return false;
  folder = name;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0;
}

// Gives the calling process, and every program it starts afterwards, a network of its own (its
// own loopback) and named objects of its own (above). Must be called while the process has one
// thread. False when the system does not allow either.
inline bool IsolateNetwork() {
  if (!IsolateNamedObjects())
    return false;
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the privilege for that, a user namespace that maps the user onto itself.
    const unsigned uid = ::getuid();
    const unsigned gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
inline int FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A folder that stands in for the user's configuration folder (XDG_CONFIG_HOME).
class ConfigFolder {
 public:
  ConfigFolder() {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("qo-system-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(ProgramFolder());
  }
  ~ConfigFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  std::string Root() const { return root_.string(); }
  std::string EnvEntry() const { return "XDG_CONFIG_HOME=" + root_.string(); }
  std::filesystem::path ProgramFolder() const {
    return root_ / "Halvorn Limited" / "Quenmar Module";
  }
  void WriteSettings(const std::string& section, const std::string& keys) const {
    std::ofstream(ProgramFolder() / "QUENMAR.INI") << "[" << section << "]\n" << keys;
  }
  // The main window's log of the process.
  std::filesystem::path MainLog(pid_t pid) const {
    return ProgramFolder() / (std::to_string(pid) + "-Quenmar.log");
  }

 private:
  std::filesystem::path root_;
};

struct LogLine {
  int level = 0;
  std::string function;
  std::string message;
};

// "MM/DD/YY HH:MM:SS level thread [function] message" lines of a log file.
inline std::vector<LogLine> ReadLog(const std::filesystem::path& path) {
  std::vector<LogLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    const auto open = text.find('[');
    const auto close = text.find("] ", open);
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::vector<std::string> fields;
    std::size_t pos = 0;
    const std::string head = text.substr(0, open);
    while (pos < head.size()) {
      const auto end = head.find(' ', pos);
      if (end != pos)
        fields.push_back(head.substr(pos, end - pos));
      if (end == std::string::npos)
        break;
      pos = end + 1;
    }
    if (fields.size() < 4)
      continue;
    std::string function = text.substr(open + 1, close - open - 1);
    function.erase(0, function.find_first_not_of(' '));
    lines.push_back({std::atoi(fields[2].c_str()), function, text.substr(close + 2)});
  }
  return lines;
}

// Reads the log again and again until `count` lines satisfy `match`, or the deadline passes.
// The log is a file the program appends to, so there is nothing to wait on but its contents.
inline bool WaitForLogLines(const std::filesystem::path& path,
                            const std::function<bool(const LogLine&)>& match, std::size_t count,
                            std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::size_t found = 0;
    for (const auto& line : ReadLog(path))
      found += match(line) ? 1 : 0;
    if (found >= count)
      return true;
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The simulator's code for each variable name, from the lexicon `orvikSim` prints
// ("LA0001_S_=RcpDispL" gives "QA1" for "RcpDispL"): Q, the letter and the number without its
// leading zeros, as value lines carry it. Empty when the lexicon cannot be read.
inline std::map<std::string, std::string> ReadSimulatorCodes(const std::string& orvikSim,
                                                             std::chrono::milliseconds timeout) {
  std::map<std::string, std::string> codes;
  ChildProcess print;
  if (!print.Start({orvikSim, "--print-lexicon"}) || print.WaitExit(timeout) != 0)
    return codes;
  for (const std::string& line : print.Lines()) {
    const auto equals = line.find('=');
    if (line.size() < 7 || line[0] != 'L' || equals == std::string::npos)
      continue;
    codes[line.substr(equals + 1)] =
        "Q" + line.substr(1, 1) + std::to_string(std::stoi(line.substr(2, 4)));
  }
  return codes;
}

// The end of a test with the program, orvik-sim and board-emu: the program is sent `signal`
// (SIGTERM or SIGINT end its run as the tray's Exit does), the two helpers "quit"; each must end
// with status 0 (a sanitizer's finding ends a program with a failure status). The emulator is
// let go on first, in case a test stopped it.
inline void EndRun(ChildProcess& program, int signal, ChildProcess& sim, ChildProcess& boards,
                   std::chrono::milliseconds timeout) {
  if (program.Pid() > 0) {
    if (program.Running())
      program.Signal(signal);
    EXPECT_EQ(program.WaitExit(timeout), 0) << program.Errors();
  }
  if (sim.Pid() > 0)
    sim.WriteLine("quit");
  if (boards.Pid() > 0) {
    boards.Signal(SIGCONT);
    boards.WriteLine("quit");
  }
  if (sim.Pid() > 0) {
    EXPECT_EQ(sim.WaitExit(timeout), 0) << sim.Errors();
  }
  if (boards.Pid() > 0) {
    EXPECT_EQ(boards.WaitExit(timeout), 0) << boards.Errors();
  }
}

}  // namespace qo::systest
