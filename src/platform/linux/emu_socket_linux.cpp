// The emulated boards' connection over a Unix-domain stream socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/emu_hid.h"

namespace qo::platform {
namespace {

class UnixEmuLink final : public EmuLink {
 public:
  explicit UnixEmuLink(int fd) : fd_(fd) {}
  ~UnixEmuLink() override { ::close(fd_); }

  bool Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  std::size_t Receive(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t received = ::recv(fd_, buffer, size, 0);
      if (received < 0 && errno == EINTR)
        continue;
      return received > 0 ? static_cast<std::size_t>(received) : 0;
    }
  }

  // Wakes a Receive blocked on another thread; the descriptor itself is closed only when the
  // last user lets go of the link.
  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
};

}  // namespace

std::unique_ptr<EmuLink> ConnectEmuSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UnixEmuLink>(fd);
}

}  // namespace qo::platform
