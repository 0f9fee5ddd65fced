#include "platform/win32/win32_tcp_transport.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

namespace qo::platform {
namespace {

// Each socket gets a message id of its own: the system may give a new socket the number of a
// closed one, and notifications still queued for the old one must not reach the new one.
constexpr UINT kFirstSocketMessage = WM_APP + 0x100;
constexpr UINT kSocketMessages = 0x1000;
// The answer of a host name look-up; its task handle tells the current one from older ones.
constexpr UINT kLookUpMessage = WM_APP + 0x0FF;
constexpr const char* kWindowClass = "QuenmarOrvikSocket";

class Win32TcpTransport final : public TcpTransport {
 public:
  Win32TcpTransport() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Win32TcpTransport::WindowProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    if (::RegisterClassExA(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return;
    window_ = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
    if (window_ != nullptr)
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~Win32TcpTransport() override {
    Close();
    if (window_ != nullptr) {
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);
    }
  }

  bool Valid() const { return window_ != nullptr; }

  void SetEvents(TcpTransportEvents* events) override { events_ = events; }

  int Create() override {
    Close();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
      return ::WSAGetLastError();
    // All six kinds, as the platform's asynchronous socket asks for; this also makes the socket
    // non-blocking.
    const UINT message = kFirstSocketMessage + (generation_++ % kSocketMessages);
    if (::WSAAsyncSelect(s, window_, message,
                         FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE) != 0) {
      const int error = ::WSAGetLastError();
      ::closesocket(s);
      return error;
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    socket_ = s;
    message_ = message;
    closeReported_ = false;
    sendWanted_ = false;
    return 0;
  }

  int Connect(std::string_view host, unsigned port) override {
    if (socket_ == INVALID_SOCKET)
      return WSAENOTSOCK;
    if (lookUp_ != nullptr)
      return WSAEALREADY;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    const std::string name(host);
    if (::inet_pton(AF_INET, name.c_str(), &address.sin_addr) == 1)
      return ConnectTo(address);
    // A host name is looked up by Winsock off the loop thread, its answer posted to our window:
    // a slow or absent name server must not hold the loop. The attempt is under way meanwhile;
    // its outcome, a name that does not resolve included, comes as OnConnect.
    lookUp_ = ::WSAAsyncGetHostByName(window_, kLookUpMessage, name.c_str(), lookUpBuffer_,
                                      sizeof lookUpBuffer_);
    if (lookUp_ == nullptr)
      return ::WSAGetLastError();
    lookUpAddress_ = address;
    return WSAEWOULDBLOCK;
  }

  int Send(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(sendLock_);
    if (socket_ == INVALID_SOCKET)
      return -1;
    const int sent = ::send(socket_, data, length, 0);
    if (sent == SOCKET_ERROR) {
      if (::WSAGetLastError() != WSAEWOULDBLOCK)
        return -1;
      // The system posts FD_WRITE once it has room again.
      sendWanted_ = true;
      return 0;
    }
    if (sent < length && !sendWanted_) {
      // A send that took part of the data does not arm the system's FD_WRITE; the owner is told
      // at once, and its next Send either takes more or fails as above, which arms it.
      sendWanted_ = true;
      ::PostMessageA(window_, message_, static_cast<WPARAM>(socket_),
                     WSAMAKESELECTREPLY(FD_WRITE, 0));
    }
    return sent;
  }

  int Receive(char* buffer, int capacity) override {
    if (socket_ == INVALID_SOCKET)
      return -1;
    const int n = ::recv(socket_, buffer, capacity, 0);
    if (n != SOCKET_ERROR)
      return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  }

  void Close() override {
    if (lookUp_ != nullptr) {
      // Its answer, should it still come, names a task that is no longer ours.
      ::WSACancelAsyncRequest(lookUp_);
      lookUp_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    if (socket_ == INVALID_SOCKET)
      return;
    // Notifications still queued for it name the old socket and are dropped.
    ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  int ConnectTo(const sockaddr_in& address) {
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
      return 0;  // FD_CONNECT follows all the same
    return ::WSAGetLastError();
  }

  void OnLookedUp(HANDLE task, int error) {
    if (task == nullptr || task != lookUp_)
      return;
    lookUp_ = nullptr;
    const auto* host = reinterpret_cast<const hostent*>(lookUpBuffer_);
    if (error == 0 && (host->h_addrtype != AF_INET || host->h_addr_list[0] == nullptr))
      error = WSAHOST_NOT_FOUND;
    if (error == 0) {
      std::memcpy(&lookUpAddress_.sin_addr, host->h_addr_list[0], sizeof lookUpAddress_.sin_addr);
      error = ConnectTo(lookUpAddress_);
      if (error == 0 || error == WSAEWOULDBLOCK)
        return;  // FD_CONNECT brings the outcome
    }
    if (events_ != nullptr)
      events_->OnConnect(error);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Win32TcpTransport*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr && message == kLookUpMessage) {
      self->OnLookedUp(reinterpret_cast<HANDLE>(wParam), WSAGETASYNCERROR(lParam));
      return 0;
    }
    if (self != nullptr && message >= kFirstSocketMessage &&
        message < kFirstSocketMessage + kSocketMessages) {
      if (message == self->message_) {
        self->OnSocketMessage(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam),
                              WSAGETSELECTERROR(lParam));
      }
      return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }

  void OnSocketMessage(SOCKET s, int event, int error) {
    if (s != socket_ || s == INVALID_SOCKET || events_ == nullptr)
      return;
    switch (event) {
      case FD_CONNECT:
        events_->OnConnect(error);
        break;
      case FD_READ:
        events_->OnReceive(error);
        break;
      case FD_WRITE: {
        // The first FD_WRITE after the connection, and any while nothing waits, say nothing.
        bool wanted = false;
        {
          std::lock_guard<std::mutex> lock(sendLock_);
          wanted = sendWanted_;
          sendWanted_ = false;
        }
        if (wanted)
          events_->OnSend(error);
        break;
      }
      case FD_CLOSE:
        OnCloseNotice(s, error);
        break;
      default:
        break;
    }
  }

  void OnCloseNotice(SOCKET s, int error) {
    if (closeReported_)
      return;
    // Data that came before the close is handed over first, one receive per notification, as
    // the read notifications would have done.
    for (;;) {
      u_long waiting = 0;
      if (s != socket_ || ::ioctlsocket(s, FIONREAD, &waiting) != 0 || waiting == 0)
        break;
      events_->OnReceive(0);
      if (events_ == nullptr)
        return;
      u_long after = 0;
      if (s != socket_ || ::ioctlsocket(s, FIONREAD, &after) != 0 || after >= waiting)
        break;  // the owner did not read: do not spin
    }
    if (s != socket_ || events_ == nullptr)
      return;
    closeReported_ = true;
    events_->OnClose(error);
  }

  HWND window_ = nullptr;
  TcpTransportEvents* events_ = nullptr;
  std::mutex sendLock_;  // Send may run on any thread while the loop thread closes the socket
  SOCKET socket_ = INVALID_SOCKET;
  UINT message_ = 0;
  UINT generation_ = 0;
  bool closeReported_ = false;
  bool sendWanted_ = false;  // a Send took less than it was given; guarded by sendLock_
  HANDLE lookUp_ = nullptr;  // the host name look-up under way
  sockaddr_in lookUpAddress_{};
  char lookUpBuffer_[MAXGETHOSTSTRUCT] = {};
};

}  // namespace

WinsockSession::WinsockSession() {
  WSADATA data;
  error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
}

WinsockSession::~WinsockSession() {
  if (error_ == 0)
    ::WSACleanup();
}

std::unique_ptr<TcpTransport> CreateWin32TcpTransport() {
  auto transport = std::make_unique<Win32TcpTransport>();
  if (!transport->Valid())
    return nullptr;
  return transport;
}

}  // namespace qo::platform
