// The simulator link's socket on Winsock against a local peer: the outcome of connects, the
// reasons of closes as Winsock numbers them, and one receive per read notification.
#include "platform/win32/win32_tcp_transport.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_loop.h"

namespace qo::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 and any free port, with blocking calls for the peer's side.
class Peer {
 public:
  Peer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int size = sizeof(address);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ::ntohs(address.sin_port);
    ::listen(listen_, 1);
  }
  ~Peer() {
    if (client_ != INVALID_SOCKET)
      ::closesocket(client_);
    ::closesocket(listen_);
  }
  unsigned Port() const { return port_; }
  bool Accept() {
    client_ = ::accept(listen_, nullptr, nullptr);
    return client_ != INVALID_SOCKET;
  }
  void Send(const std::string& bytes) {
    ::send(client_, bytes.data(), static_cast<int>(bytes.size()), 0);
  }
  std::string Receive(std::size_t count) {
    std::string got;
    char buf[512];
    while (got.size() < count) {
      const int n = ::recv(client_, buf, sizeof(buf), 0);
      if (n <= 0)
        break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void CloseOrderly() {
    ::shutdown(client_, SD_SEND);
    ::closesocket(client_);
    client_ = INVALID_SOCKET;
  }
  // A close that discards the connection: the other side sees it reset.
  void CloseWithReset() {
    linger hard{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                 sizeof(hard));
    ::closesocket(client_);
    client_ = INVALID_SOCKET;
  }

 private:
  SOCKET listen_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  unsigned port_ = 0;
};

// Records every notification and lets each test react to them on the loop thread.
class Events final : public TcpTransportEvents {
 public:
  std::function<void(int)> onConnect, onReceive, onClose, onSend;
  int sendNotifications = 0;
  std::vector<std::string> log;
  void OnConnect(int error) override {
    log.push_back("connect " + std::to_string(error));
    if (onConnect)
      onConnect(error);
  }
  void OnReceive(int error) override {
    if (onReceive)
      onReceive(error);
  }
  void OnClose(int error) override {
    log.push_back("close " + std::to_string(error));
    if (onClose)
      onClose(error);
  }
  void OnSend(int error) override {
    ++sendNotifications;
    if (onSend)
      onSend(error);
  }
};

class Win32TcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sockets_.Error(), 0);
    transport_ = CreateWin32TcpTransport();
    ASSERT_NE(transport_, nullptr);
    transport_->SetEvents(&events_);
    ASSERT_EQ(transport_->Create(), 0);
    loop_.StartTimer(99, 10000ms, [this] { loop_.Quit(-1); });  // a broken case fails, not hangs
  }
  // Ends the next run with 1 after `time`.
  void QuitAfter(std::chrono::milliseconds time) {
    loop_.StartTimer(98, time, [this] { loop_.Quit(1); });
  }
  WinsockSession sockets_;
  Win32Loop loop_;
  Events events_;
  std::unique_ptr<TcpTransport> transport_;
};

TEST_F(Win32TcpTest, ConnectCompletesThroughANotification) {
  Peer peer;
  std::thread accepter([&] { peer.Accept(); });
  events_.onConnect = [&](int) { loop_.Quit(0); };
  EXPECT_EQ(transport_->Connect("127.0.0.1", peer.Port()), 10035);
  EXPECT_EQ(loop_.Run(), 0);
  accepter.join();
  EXPECT_EQ(events_.log, std::vector<std::string>{"connect 0"});
  EXPECT_EQ(transport_->Send("exit\r\n", 6), 6);
  EXPECT_EQ(peer.Receive(6), "exit\r\n");
}

TEST_F(Win32TcpTest, RefusedConnectReports10061) {
  unsigned port = 0;
  {
    Peer closed;  // a port that was free a moment ago and has nobody listening now
    port = closed.Port();
  }
  events_.onConnect = [&](int) { loop_.Quit(0); };
  EXPECT_EQ(transport_->Connect("127.0.0.1", port), 10035);
  EXPECT_EQ(loop_.Run(), 0);
  EXPECT_EQ(events_.log, std::vector<std::string>{"connect 10061"});
}

// A host name is looked up by Winsock off the loop thread: Connect returns at once with the
// attempt under way, and the outcome, a name that does not resolve included, comes as
// OnConnect. A socket closed during the look-up hears nothing of it.
TEST_F(Win32TcpTest, HostNamesAreLookedUpWhileTheLoopGoesOn) {
  Peer peer;
  const struct {
    const char* host;
    bool closeDuringLookUp;
    std::vector<std::string> outcomes;  // any of these
  } cases[] = {
      {"localhost", false, {"connect 0"}},
      {"no-such-host.invalid", false, {"connect 11001", "connect 11002", "connect 11004"}},
      {"no-such-host.invalid", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.closeDuringLookUp ? ", closed" : ""));
    events_.log.clear();
    ASSERT_EQ(transport_->Create(), 0);
    std::thread accepter;
    if (!c.closeDuringLookUp && c.outcomes.front() == "connect 0")
      accepter = std::thread([&] { peer.Accept(); });
    events_.onConnect = [&](int) { loop_.Quit(0); };
    EXPECT_EQ(transport_->Connect(c.host, peer.Port()), 10035);
    EXPECT_EQ(transport_->Connect(c.host, peer.Port()), WSAEALREADY);
    EXPECT_TRUE(events_.log.empty());  // nothing from inside the call
    if (c.closeDuringLookUp) {
      transport_->Close();
      QuitAfter(500ms);
      EXPECT_EQ(loop_.Run(), 1);
      EXPECT_TRUE(events_.log.empty());
    } else {
      EXPECT_EQ(loop_.Run(), 0);
      ASSERT_EQ(events_.log.size(), 1u);
      EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), events_.log[0]), c.outcomes.end())
          << events_.log[0];
    }
    if (accepter.joinable())
      accepter.join();
    if (events_.log == std::vector<std::string>{"connect 0"}) {
      EXPECT_EQ(transport_->Send("exit\r\n", 6), 6);
      EXPECT_EQ(peer.Receive(6), "exit\r\n");
      peer.CloseOrderly();
    }
    transport_->Close();
  }
}

TEST_F(Win32TcpTest, OneReceivePerNotificationUntilAllIsRead) {
  Peer peer;
  std::thread accepter([&] { peer.Accept(); });
  std::string received;
  int notifications = 0;
  const std::string sent(10000, 'v');
  events_.onConnect = [&](int error) {
    ASSERT_EQ(error, 0);
    accepter.join();
    peer.Send(sent);
  };
  events_.onReceive = [&](int error) {
    EXPECT_EQ(error, 0);
    ++notifications;
    char buf[4096];
    const int n = transport_->Receive(buf, sizeof(buf));  // one receive, as the link does
    if (n > 0)
      received.append(buf, static_cast<std::size_t>(n));
    if (received.size() == sent.size())
      loop_.Quit(0);
  };
  transport_->Connect("127.0.0.1", peer.Port());
  EXPECT_EQ(loop_.Run(), 0);
  EXPECT_EQ(received, sent);
  EXPECT_GE(notifications, 3) << "at most 4096 bytes per notification";
}

// Wine reports a connection reset by the peer as an orderly close (0); Windows says 10054.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct CloseCase {
  const char* what;
  bool reset;
  int expected;
};

TEST_F(Win32TcpTest, ClosesReportTheirReasonOnceAfterTheData) {
  const CloseCase cases[] = {{"orderly", false, 0},
                             {"reset", true, RunningUnderWine() ? 0 : 10054}};
  for (const CloseCase& c : cases) {
    Peer peer;
    events_.log.clear();
    ASSERT_EQ(transport_->Create(), 0);
    std::thread accepter([&] { peer.Accept(); });
    std::string received;
    events_.onConnect = [&](int) {
      accepter.join();
      peer.Send("id=4\r\n");
      // The data has reached this side's buffers before the close follows.
      loop_.StartTimer(2, 200ms, [&] {
        if (c.reset) {
          peer.CloseWithReset();
        } else {
          peer.CloseOrderly();
        }
      });
    };
    events_.onReceive = [&](int) {
      char buf[4096];
      const int n = transport_->Receive(buf, sizeof(buf));
      if (n > 0)
        received.append(buf, static_cast<std::size_t>(n));
    };
    events_.onClose = [&](int) { loop_.StartTimer(3, 300ms, [&] { loop_.Quit(0); }); };
    transport_->Connect("127.0.0.1", peer.Port());
    EXPECT_EQ(loop_.Run(), 0) << c.what;
    EXPECT_EQ(received, "id=4\r\n") << c.what;
    EXPECT_EQ(events_.log,
              (std::vector<std::string>{"connect 0", "close " + std::to_string(c.expected)}))
        << c.what;
  }
}

// A peer that stops reading fills the socket: Send then takes less than it is given (at last
// nothing) instead of failing, and OnSend comes once there is room again; none comes without a
// short Send. (Under Wine room can come back before the peer reads, as Wine hands queued data
// on to the system's socket; so the test does not ask that no notice comes before the peer
// reads.)
TEST_F(Win32TcpTest, FullSocketTakesLessAndSaysWhenItHasRoom) {
  Peer peer;
  std::thread accepter([&] { peer.Accept(); });
  events_.onConnect = [&](int) { loop_.Quit(0); };
  transport_->Connect("127.0.0.1", peer.Port());
  ASSERT_EQ(loop_.Run(), 0);
  accepter.join();

  const std::string block(65536, 'x');
  std::size_t taken = 0;
  int last = -1;
  for (int i = 0; i < 100000 && last != 0; ++i) {
    last = transport_->Send(block.data(), static_cast<int>(block.size()));
    ASSERT_GE(last, 0);
    taken += static_cast<std::size_t>(last);
  }
  ASSERT_EQ(last, 0) << "the socket never filled";

  // Filling a socket under Wine can take seconds: the guard starts again from each step.
  const auto guard = [this] { loop_.StartTimer(99, 10000ms, [this] { loop_.Quit(-1); }); };
  guard();
  std::string received;
  std::thread reader([&] { received = peer.Receive(taken); });
  events_.onSend = [&](int error) {
    EXPECT_EQ(error, 0);
    loop_.Quit(0);
  };
  EXPECT_EQ(loop_.Run(), 0);
  reader.join();
  EXPECT_EQ(received, std::string(taken, 'x'));
  EXPECT_GE(events_.sendNotifications, 1);

  // With room, a Send takes everything, and no notice follows it.
  events_.onSend = nullptr;
  guard();
  loop_.StartTimer(2, 300ms, [&] { loop_.Quit(0); });
  ASSERT_EQ(loop_.Run(), 0);
  events_.sendNotifications = 0;
  EXPECT_EQ(transport_->Send("y", 1), 1);
  EXPECT_EQ(peer.Receive(1), "y");
  loop_.StartTimer(2, 300ms, [&] { loop_.Quit(0); });
  ASSERT_EQ(loop_.Run(), 0);
  EXPECT_EQ(events_.sendNotifications, 0) << "a notice without a short Send";
}

TEST_F(Win32TcpTest, NothingFollowsAClose) {
  Peer peer;
  std::thread accepter([&] { peer.Accept(); });
  events_.onConnect = [&](int) {
    accepter.join();
    peer.Send("late\r\n");
    transport_->Close();
    EXPECT_EQ(transport_->Send("x", 1), -1);
    peer.CloseWithReset();
    loop_.StartTimer(2, 300ms, [&] { loop_.Quit(0); });
  };
  int receives = 0;
  events_.onReceive = [&](int) { ++receives; };
  transport_->Connect("127.0.0.1", peer.Port());
  EXPECT_EQ(loop_.Run(), 0);
  EXPECT_EQ(events_.log, std::vector<std::string>{"connect 0"});
  EXPECT_EQ(receives, 0);
}

}  // namespace
}  // namespace qo::platform
