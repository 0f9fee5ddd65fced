#include "platform/linux/qt_tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qo::platform {

int WinsockErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EINTR:
      return wsa::kInterrupted;
    case EACCES:
    case EPERM:
      return wsa::kAccessDenied;
    case EINVAL:
      return wsa::kInvalidArgument;
    case EMFILE:
    case ENFILE:
      return wsa::kTooManySockets;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return wsa::kWouldBlock;
    case EALREADY:
      return wsa::kAlreadyInProgress;
    case EBADF:
    case ENOTSOCK:
      return wsa::kNotSocket;
    case EMSGSIZE:
      return wsa::kMessageTooLong;
    case EAFNOSUPPORT:
      return wsa::kAddressFamily;
    case EADDRINUSE:
      return wsa::kAddressInUse;
    case EADDRNOTAVAIL:
      return wsa::kAddressNotAvailable;
    case ENETDOWN:
      return wsa::kNetworkDown;
    case ENETUNREACH:
      return wsa::kNetworkUnreachable;
    case ENETRESET:
      return wsa::kNetworkReset;
    case ECONNABORTED:
      return wsa::kConnectionAborted;
    case ECONNRESET:
      return wsa::kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return wsa::kNoBuffers;
    case EISCONN:
      return wsa::kIsConnected;
    case ENOTCONN:
      return wsa::kNotConnected;
    case EPIPE:
    case ESHUTDOWN:
      return wsa::kShutdown;
    case ETIMEDOUT:
      return wsa::kTimedOut;
    case ECONNREFUSED:
      return wsa::kConnectionRefused;
    case EHOSTDOWN:
      return wsa::kHostDown;
    case EHOSTUNREACH:
      return wsa::kHostUnreachable;
    default:
      return wsa::kNetworkDown;
  }
}

namespace {

// Refusals and time-outs of a connect are reported through the connect notification on the
// platform the program was designed for, so the main window treats them as a failed attempt
// and retries; only errors that stop the attempt from starting are returned at once.
bool ReportedLater(int error) {
  return error == ECONNREFUSED || error == ETIMEDOUT || error == ECONNRESET ||
         error == ENETUNREACH || error == EHOSTUNREACH;
}

// Where the host name look-ups answer; made on the loop thread with the first look-up and kept.
QObject* LookUpAnswers() {
  static QObject* const answers = new QObject();
  return answers;
}

class QtTcpTransport final : public TcpTransport {
 public:
  QtTcpTransport() : context_(std::make_unique<QObject>()) {}
  ~QtTcpTransport() override { Close(); }
  QtTcpTransport(const QtTcpTransport&) = delete;
  QtTcpTransport& operator=(const QtTcpTransport&) = delete;

  void SetEvents(TcpTransportEvents* events) override { events_ = events; }

  int Create() override {
    Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return WinsockErrorFromErrno(errno);
    std::lock_guard<std::mutex> lock(fdLock_);
    fd_ = fd;
    state_ = State::kCreated;
    return 0;
  }

  int Connect(std::string_view host, unsigned port) override {
    if (fd_ < 0)
      return wsa::kNotSocket;
    if (state_ == State::kConnecting || state_ == State::kResolving)
      return wsa::kAlreadyInProgress;
    if (state_ == State::kFailed) {
      // After a failed attempt the platform's sockets may connect again; a POSIX socket may
      // not, so a fresh one takes its place.
      const int created = Create();
      if (created != 0)
        return created;
    }
    if (state_ != State::kCreated)
      return wsa::kIsConnected;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is a 16-bit field on the wire; larger values wrap as the platform's do.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string name(host);
    // inet_aton reads the same dotted forms as the classic inet_addr ("127.1", hex, octal).
    if (inet_aton(name.c_str(), &address.sin_addr) == 0)
      return StartLookUp(name, address);
    return ConnectTo(address);
  }

  // Connects to a resolved address; the result as Connect's.
  int ConnectTo(const sockaddr_in& address) {
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      state_ = State::kConnected;
      WatchReadable();
      PostEvent([](TcpTransportEvents& events) { events.OnConnect(0); });
      return 0;
    }
    const int error = errno;
    if (error != EINPROGRESS && !ReportedLater(error))
      return WinsockErrorFromErrno(error);
    state_ = State::kConnecting;
    if (error == EINPROGRESS) {
      writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, context_.get());
      QObject::connect(writeNotifier_, &QSocketNotifier::activated, context_.get(),
                       [this] { ConnectCompleted(); });
    } else {
      state_ = State::kFailed;
      const int reported = WinsockErrorFromErrno(error);
      PostEvent([reported](TcpTransportEvents& events) { events.OnConnect(reported); });
    }
    return wsa::kWouldBlock;
  }

  int Send(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(fdLock_);
    if (fd_ < 0 || length < 0)
      return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return -1;
    if (sent < length)
      WantWritable();
    return sent < 0 ? 0 : static_cast<int>(sent);
  }

  int Receive(char* buffer, int capacity) override {
    if (fd_ < 0 || state_ != State::kConnected || capacity <= 0)
      return -1;
    const ssize_t received = ::recv(fd_, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (received > 0) {
      ReArmReadable();
      return static_cast<int>(received);
    }
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      ReArmReadable();
      return 0;
    }
    const int error = received == 0 ? 0 : WinsockErrorFromErrno(errno);
    Ended(error);
    return received == 0 ? 0 : -1;
  }

  void Close() override {
    // Notifications still queued for this socket are dropped, and so is the answer of a look-up
    // still under way (left to finish: Qt does not free the handler of one it aborts).
    ++generation_;
    DropNotifier(readNotifier_);
    DropNotifier(writeNotifier_);
    DropNotifier(sendNotifier_);
    sendWanted_ = false;
    std::lock_guard<std::mutex> lock(fdLock_);
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    state_ = State::kNone;
  }

 private:
  enum class State { kNone, kCreated, kResolving, kConnecting, kConnected, kFailed, kEnded };

  // A host name is looked up off the loop thread (Qt's resolver threads): a name server that is
  // slow or away must not hold the loop. The attempt is under way meanwhile; its outcome, a
  // name that does not resolve included, comes as OnConnect.
  int StartLookUp(const std::string& name, sockaddr_in address) {
    state_ = State::kResolving;
    const std::uint64_t generation = generation_;
    // The answer goes to an object that lives as long as the process: Qt frees the handler of a
    // look-up only once it has delivered the answer, which it would not do to an object that
    // has gone. A transport that went meanwhile is told apart by its token.
    QHostInfo::lookupHost(
        QString::fromLocal8Bit(name.c_str()), LookUpAnswers(),
        [this, alive = std::weak_ptr<int>(alive_), generation,
         address](const QHostInfo& info) mutable {
          if (alive.expired() || generation != generation_ || state_ != State::kResolving)
            return;
          int error = info.error() == QHostInfo::HostNotFound ? wsa::kHostNotFound : wsa::kTryAgain;
          for (const QHostAddress& found : info.addresses()) {
            bool isIpv4 = false;
            const quint32 ipv4 = found.toIPv4Address(&isIpv4);
            if (isIpv4) {
              address.sin_addr.s_addr = htonl(ipv4);
              error = 0;
              break;
            }
          }
          if (info.error() == QHostInfo::NoError && error != 0)
            error = wsa::kHostNotFound;  // a name with no IPv4 address
          state_ = State::kCreated;
          if (error == 0)
            error = ConnectTo(address);
          if (error == 0 || error == wsa::kWouldBlock)
            return;  // OnConnect follows from the connect
          state_ = State::kFailed;
          if (events_ != nullptr)
            events_->OnConnect(error);
        });
    return wsa::kWouldBlock;
  }

  // Delivers an event later from the loop, unless the socket was closed or replaced meanwhile.
  void PostEvent(std::function<void(TcpTransportEvents&)> deliver) {
    const std::uint64_t generation = generation_;
    QMetaObject::invokeMethod(
        context_.get(),
        [this, generation, deliver = std::move(deliver)] {
          if (generation == generation_ && events_ != nullptr)
            deliver(*events_);
        },
        Qt::QueuedConnection);
  }

  void ConnectCompleted() {
    DropNotifier(writeNotifier_);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      error = errno;
    if (error == 0) {
      state_ = State::kConnected;
      WatchReadable();
    } else {
      state_ = State::kFailed;
    }
    if (events_ != nullptr)
      events_->OnConnect(WinsockErrorFromErrno(error));
  }

  void WatchReadable() {
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, context_.get());
    QObject::connect(readNotifier_, &QSocketNotifier::activated, context_.get(),
                     [this] { Readable(); });
  }

  void Readable() {
    // Like the platform's read notification, the next one is armed by the next Receive; so a
    // handler that does not read is not woken again and again.
    readNotifier_->setEnabled(false);
    if (events_ != nullptr)
      events_->OnReceive(0);
  }

  // Called under fdLock_ from any thread: the notifier belongs to the loop thread, so it is
  // made there. One watch at a time; it ends with the first wake-up.
  void WantWritable() {
    if (sendWanted_.exchange(true))
      return;
    const std::uint64_t generation = generation_;
    QMetaObject::invokeMethod(
        context_.get(),
        [this, generation] {
          if (generation != generation_ || fd_ < 0 || sendNotifier_ != nullptr) {
            sendWanted_ = false;
            return;
          }
          sendNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, context_.get());
          QObject::connect(sendNotifier_, &QSocketNotifier::activated, context_.get(),
                           [this] { Writable(); });
        },
        Qt::QueuedConnection);
  }

  void Writable() {
    DropNotifier(sendNotifier_);
    sendWanted_ = false;
    if (events_ != nullptr)
      events_->OnSend(0);
  }

  void ReArmReadable() {
    if (readNotifier_ != nullptr)
      readNotifier_->setEnabled(true);
  }

  void Ended(int error) {
    if (state_ != State::kConnected)
      return;
    state_ = State::kEnded;
    DropNotifier(readNotifier_);
    PostEvent([error](TcpTransportEvents& events) { events.OnClose(error); });
  }

  // The notifier may be the one whose signal is running, so it goes later.
  static void DropNotifier(QSocketNotifier*& notifier) {
    if (notifier == nullptr)
      return;
    notifier->setEnabled(false);
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    notifier->deleteLater();
    notifier = nullptr;
  }

  TcpTransportEvents* events_ = nullptr;
  std::unique_ptr<QObject> context_;  // parent of the notifiers, target of queued events
  QSocketNotifier* readNotifier_ = nullptr;
  QSocketNotifier* writeNotifier_ = nullptr;  // connect completion
  QSocketNotifier* sendNotifier_ = nullptr;   // room to send after a short Send
  std::atomic<bool> sendWanted_{false};
  std::atomic<std::uint64_t> generation_{0};
  State state_ = State::kNone;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the look-ups' answers
  // Send runs on board-input threads while the loop thread may close the socket.
  std::mutex fdLock_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<TcpTransport> CreateQtTcpTransport() {
  return std::make_unique<QtTcpTransport>();
}

}  // namespace qo::platform
