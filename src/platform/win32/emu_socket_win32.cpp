// The emulated-board transport's connection to board-emu on Windows: TCP only, since Winsock
// under Wine has no Unix-domain sockets. A Windows program is driven by the Linux board-emu over
// the loopback address.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/emu_hid.h"

namespace qo::platform {
namespace {

// Winsock stays started while any link exists.
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data;
    ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (ok_)
      ::WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Receive is an overlapped read waited for together with a stop event of our own: a blocking
// recv cannot be woken from another thread without closing the socket under it. The socket does
// not block on sends: an emulator that stopped reading cannot hold a writer beyond its time-out.
class WinsockEmuLink final : public EmuLink {
 public:
  WinsockEmuLink(std::unique_ptr<WinsockUse> winsock, SOCKET socket, HANDLE received, HANDLE stop)
      : winsock_(std::move(winsock)), socket_(socket), received_(received), stop_(stop) {}
  ~WinsockEmuLink() override {
    ::closesocket(socket_);
    ::CloseHandle(received_);
    ::CloseHandle(stop_);
  }
  WinsockEmuLink(const WinsockEmuLink&) = delete;
  WinsockEmuLink& operator=(const WinsockEmuLink&) = delete;

  SendResult Send(std::string_view bytes, int timeoutMs) override {
    const ULONGLONG deadline =
        ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs > 0 ? timeoutMs : 0);
    bool started = false;
    while (!bytes.empty()) {
      const int sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (sent != SOCKET_ERROR) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        started = true;
        continue;
      }
      if (::WSAGetLastError() != WSAEWOULDBLOCK)
        return SendResult::kBroken;
      timeval left{};
      timeval* limit = nullptr;
      if (timeoutMs >= 0) {
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG ms = deadline > now ? deadline - now : 0;
        left.tv_sec = static_cast<long>(ms / 1000);
        left.tv_usec = static_cast<long>((ms % 1000) * 1000);
        limit = &left;
      }
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket_, &writable);
      FD_SET(socket_, &failed);
      const int ready = ::select(0, nullptr, &writable, &failed, limit);
      if (ready == 0)
        return started ? SendResult::kBroken : SendResult::kTimedOut;
      if (ready == SOCKET_ERROR || FD_ISSET(socket_, &failed))
        return SendResult::kBroken;
    }
    return SendResult::kSent;
  }

  std::size_t Receive(char* buffer, std::size_t size) override {
    WSABUF part{static_cast<ULONG>(size), buffer};
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = received_;
    DWORD count = 0;
    DWORD flags = 0;
    if (::WSARecv(socket_, &part, 1, &count, &flags, &overlapped, nullptr) != 0) {
      if (::WSAGetLastError() != WSA_IO_PENDING)
        return 0;
      const HANDLE handles[2] = {received_, stop_};
      if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // The read was started on this thread, so this thread can cancel it; the buffer is ours
        // again only once the cancellation has completed.
        ::CancelIo(reinterpret_cast<HANDLE>(socket_));
        ::WSAGetOverlappedResult(socket_, &overlapped, &count, TRUE, &flags);
        return 0;
      }
      if (!::WSAGetOverlappedResult(socket_, &overlapped, &count, FALSE, &flags))
        return 0;
    }
    return count;
  }

  void Shutdown() override {
    ::SetEvent(stop_);
    ::shutdown(socket_, SD_BOTH);
  }

 private:
  std::unique_ptr<WinsockUse> winsock_;
  const SOCKET socket_;
  const HANDLE received_;
  const HANDLE stop_;
};

// The system's words for a Winsock error, with its number as Windows' own messages give it.
std::unique_ptr<EmuLink> Fail(std::string* reason, int error) {
  if (reason == nullptr)
    return nullptr;
  char text[256] = {};
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string words(text, length);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                            words.back() == ' '))
    words.pop_back();
  *reason =
      (words.empty() ? std::string("error") : words) + " (error " + std::to_string(error) + ")";
  return nullptr;
}

}  // namespace

bool EmuUnixSocketsAvailable() {
  return false;
}

std::unique_ptr<EmuLink> ConnectEmuSocket(const std::string&, std::string* reason) {
  if (reason != nullptr)
    *reason = "this system has no Unix-domain sockets; use tcp:HOST:PORT";
  return nullptr;
}

std::unique_ptr<EmuLink> ConnectEmuTcp(const std::string& host, std::uint16_t port,
                                       std::string* reason) {
  auto winsock = std::make_unique<WinsockUse>();
  if (!winsock->Ok())
    return Fail(reason, ::WSAGetLastError());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    if (reason != nullptr)
      *reason = "not a numeric IPv4 address";
    return nullptr;
  }
  const SOCKET socket =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (socket == INVALID_SOCKET)
    return Fail(reason, ::WSAGetLastError());
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = ::WSAGetLastError();
    ::closesocket(socket);
    return Fail(reason, error);
  }
  // Every report is a short line the other side waits for: no coalescing of small writes.
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  // Sends wait in Send with their time-out, not in the system; the overlapped receive is not
  // affected.
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(socket);
    return nullptr;
  }
  const HANDLE received = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (received == nullptr || stop == nullptr) {
    if (received != nullptr)
      ::CloseHandle(received);
    if (stop != nullptr)
      ::CloseHandle(stop);
    ::closesocket(socket);
    return nullptr;
  }
  return std::make_unique<WinsockEmuLink>(std::move(winsock), socket, received, stop);
}

std::unique_ptr<EmuLink> ConnectEmu(const EmuAddress& address, std::string* reason) {
  if (address.kind == EmuAddress::Kind::kTcp)
    return ConnectEmuTcp(address.host, address.port, reason);
  return ConnectEmuSocket(address.path, reason);
}

}  // namespace qo::platform
