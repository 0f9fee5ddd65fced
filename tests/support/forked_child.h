#pragma once
// A copy of the test process that runs one function and ends with its result, and a byte channel
// between the two. POSIX only: the Windows build leaves it out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qo::testing {

// Both directions of a pipe pair between the test and one child process.
struct Channel {
  int read = -1;
  int write = -1;

  void Send(char c) const {
    ssize_t ignored = ::write(write, &c, 1);
    (void)ignored;
  }
  // The next byte, or '\0' when the other side closed or nothing came in time.
  char Receive(int timeoutMs = 10000) const {
    pollfd p{read, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
      return '\0';
    char c = '\0';
    return ::read(read, &c, 1) == 1 ? c : '\0';
  }
};

// A forked process running body (a copy of the test at the fork: fork while the test has no
// threads of its own); its result becomes the exit code. Killed and reaped when the object goes.
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int(const Channel&)>& body) {
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      const int result = body(Channel{down[0], up[1]});
      ::_exit(result);
    }
    ::close(down[0]);
    ::close(up[1]);
    channel_ = Channel{up[0], down[1]};
  }
  ~ForkedChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (channel_.read >= 0)
      ::close(channel_.read);
    if (channel_.write >= 0)
      ::close(channel_.write);
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool Started() const { return pid_ > 0; }
  const Channel& channel() const { return channel_; }
  void Kill() const { ::kill(pid_, SIGKILL); }
  // The exit code, or 1000 + signal number when the child was killed.
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_)
      return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  Channel channel_;
};

}  // namespace qo::testing
