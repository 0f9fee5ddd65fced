#pragma once
// A child process started from a test or a benchmark, its standard input written and its output
// read line by line (standard error as text). POSIX only: the Windows build leaves it out.
// Every wait has a deadline; nothing sleeps to let time pass: waits are on the pipes and on the
// process's pidfd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qo::testing {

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i]))
          return i;
      }
      from = std::max(from, lines_.size());
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadOutput(left))
        return std::nullopt;
    }
  }
  std::optional<std::size_t> WaitForLine(const std::string& exact,
                                         std::chrono::milliseconds timeout, std::size_t from = 0) {
    return WaitForLine([&exact](const std::string& l) { return l == exact; }, timeout, from);
  }

  // Returns once the process has printed no line for `quiet`, or false at the deadline.
  bool WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Drain();
        return exitStatus_;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto at = errors_.find(text, from);
      if (at != std::string::npos)
        return at;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadOutput(left)) {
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

}  // namespace qo::testing
