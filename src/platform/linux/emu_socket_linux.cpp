// The emulated-board transport's connection to board-emu over a Unix-domain or TCP stream socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/emu_hid.h"

namespace qo::platform {
namespace {

// One connected stream socket, owned from construction to destruction. Send bounds its waiting
// with poll, while Receive blocks until data comes, the other end closes or Shutdown is called.
class PosixEmuLink final : public EmuLink {
 public:
  explicit PosixEmuLink(int fd) : fd_(fd) {}
  ~PosixEmuLink() override { ::close(fd_); }

  SendResult Send(std::string_view bytes, int timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole text, so partial sends and interrupted waits do not extend it.
    // A negative time-out never uses it, because wait then stays -1.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool started = false;
    while (!bytes.empty()) {
      // Never blocks in the kernel: an emulator that stopped reading cannot hold the caller
      // beyond its time-out.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        started = true;
        continue;
      }
      if (sent < 0 && errno == EINTR)
        continue;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return SendResult::kBroken;
      // Reached when the socket's buffer is full. The time left is rounded up: 0.3 ms becomes 1
      // ms, where rounding down would give 0 and report a time-out too early.
      int wait = -1;
      if (timeoutMs >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
      }
      pollfd fds[1] = {{fd_, POLLOUT, 0}};
      const int ready = wait == 0 ? 0 : ::poll(fds, 1, wait);
      if (ready < 0 && errno == EINTR)
        continue;
      // After a partial send the receiver holds the start of a text whose rest will not come, and
      // a retry would repeat that start. The link is therefore given up as broken; only a send
      // that moved nothing is a plain time-out.
      if (ready == 0)
        return started ? SendResult::kBroken : SendResult::kTimedOut;
      if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return SendResult::kBroken;
    }
    return SendResult::kSent;
  }

  std::size_t Receive(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t received = ::recv(fd_, buffer, size, 0);
      if (received < 0 && errno == EINTR)
        continue;
      // The end of the stream and a read error both come back as 0, so a caller cannot tell them
      // apart.
      return received > 0 ? static_cast<std::size_t>(received) : 0;
    }
  }

  // Wakes a Receive blocked on another thread; the descriptor itself is closed only when the
  // last user lets go of the link.
  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
};

// Lets a failing path set the reason and return the empty link in one statement; reason may be
// null.
std::unique_ptr<EmuLink> Fail(std::string* reason, const char* why) {
  if (reason != nullptr)
    *reason = why;
  return nullptr;
}

std::unique_ptr<EmuLink> Connect(int family, const sockaddr* address, socklen_t length,
                                 std::string* reason) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Fail(reason, std::strerror(errno));
  if (::connect(fd, address, length) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return Fail(reason, std::strerror(error));
  }
  if (family == AF_INET) {
    // Every report is a short line the other side waits for: no coalescing of small writes.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return std::make_unique<PosixEmuLink>(fd);
}

}  // namespace

bool EmuUnixSocketsAvailable() {
  return true;
}

std::unique_ptr<EmuLink> ConnectEmuSocket(const std::string& path, std::string* reason) {
  sockaddr_un address{};
  // The path needs room for a terminating zero, so one that fills sun_path completely is refused.
  // The zeroed address supplies that terminator after the memcpy.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return Fail(reason, std::strerror(ENAMETOOLONG));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address, reason);
}

std::unique_ptr<EmuLink> ConnectEmuTcp(const std::string& host, std::uint16_t port,
                                       std::string* reason) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    return Fail(reason, "not a numeric IPv4 address");
  return Connect(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, reason);
}

std::unique_ptr<EmuLink> ConnectEmu(const EmuAddress& address, std::string* reason) {
  if (address.kind == EmuAddress::Kind::kTcp)
    return ConnectEmuTcp(address.host, address.port, reason);
  return ConnectEmuSocket(address.path, reason);
}

}  // namespace qo::platform
