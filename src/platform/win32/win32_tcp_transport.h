#pragma once
// The simulator link's socket on Windows: a Winsock stream socket whose connect, read and close
// notifications arrive as window messages (WSAAsyncSelect) on the thread that creates the
// transport, as the program was designed. One receive per read notification; Winsock posts the
// next one while data is still waiting. Error numbers are Winsock's own, unchanged.
#include <memory>

#include "platform/tcp_transport.h"

namespace qo::platform {

// Winsock for the process: WSAStartup on construction, WSACleanup on destruction.
class WinsockSession final {
 public:
  WinsockSession();
  ~WinsockSession();
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  // 0, or the error WSAStartup gave.
  int Error() const { return error_; }

 private:
  int error_;
};

// Create on the thread whose message loop delivers the notifications (the loop thread), while a
// WinsockSession lives. Null when its window cannot be created.
std::unique_ptr<TcpTransport> CreateWin32TcpTransport();

}  // namespace qo::platform
