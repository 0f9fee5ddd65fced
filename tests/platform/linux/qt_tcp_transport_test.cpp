#include "platform/linux/qt_tcp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/orvik_socket.h"

namespace qo::platform {
namespace {

using namespace std::string_literals;

// Waits on the loop until the condition holds; false after five seconds.
bool RunUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(5000);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// The simulator side: a plain listening socket on the loopback interface.
class Peer {
 public:
  // A small receive buffer (inherited by the accepted socket) makes a peer that does not read
  // fill up soon.
  explicit Peer(int receiveBuffer = 0) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Peer() {
    if (client_ >= 0)
      ::close(client_);
    ::close(listener_);
  }
  unsigned Port() const { return port_; }
  // The client's connect has been issued; the kernel completes the handshake on its own.
  bool Accept() {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }
  void Send(const std::string& text) {
    ASSERT_EQ(::send(client_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  std::string Receive(std::size_t count) {
    std::string text(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::recv(client_, text.data() + got, count - got, 0);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }
  void CloseOrderly() {
    ::close(client_);
    client_ = -1;
  }
  // Closing with a zero linger time sends a reset instead of the orderly end.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    CloseOrderly();
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  unsigned port_ = 0;
};

// Reads the way the simulator link does, with a small buffer so that one arrival takes several
// notifications.
class Recorder final : public TcpTransportEvents {
 public:
  explicit Recorder(TcpTransport& transport, int chunk = 4096)
      : transport_(transport), chunk_(chunk) {}
  void OnConnect(int error) override { events.push_back("connect " + std::to_string(error)); }
  void OnClose(int error) override { events.push_back("close " + std::to_string(error)); }
  void OnSend(int error) override {
    ++sendNotifications;
    EXPECT_EQ(error, 0);
  }
  void OnReceive(int error) override {
    ++receiveNotifications;
    if (error != 0)
      return;
    std::vector<char> buffer(static_cast<std::size_t>(chunk_));
    const int n = transport_.Receive(buffer.data(), chunk_);
    if (n > 0)
      data.append(buffer.data(), static_cast<std::size_t>(n));
  }
  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  std::vector<std::string> events;
  std::string data;
  int receiveNotifications = 0;
  int sendNotifications = 0;

 private:
  TcpTransport& transport_;
  int chunk_;
};

class QtTcpTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "qt_tcp_transport_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
      new QCoreApplication(argc, argv);
  }

  std::unique_ptr<TcpTransport> transport = CreateQtTcpTransport();
};

unsigned UnusedPort() {
  Peer peer;
  return peer.Port();  // closed again when the peer goes
}

TEST_F(QtTcpTransportTest, RefusedConnectionIsReportedThroughOnConnect) {
  const unsigned port = UnusedPort();
  Recorder recorder(*transport);
  transport->SetEvents(&recorder);
  ASSERT_EQ(transport->Create(), 0);
  EXPECT_EQ(transport->Connect("127.0.0.1", port), wsa::kWouldBlock);
  ASSERT_TRUE(RunUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"connect 10061"});
}

// A host name is looked up off the loop thread: Connect returns at once with the attempt under
// way, and the outcome, a name that does not resolve included, comes as OnConnect. A socket
// closed during the look-up hears nothing of it.
TEST_F(QtTcpTransportTest, HostNamesAreLookedUpWhileTheLoopGoesOn) {
  Peer peer;
  const struct {
    const char* host;
    bool closeDuringLookUp;
    std::vector<std::string> outcomes;  // any of these
  } cases[] = {
      {"localhost", false, {"connect 0"}},
      {"no-such-host.invalid", false, {"connect 11001", "connect 11002"}},
      {"no-such-host.invalid", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.closeDuringLookUp ? ", closed" : ""));
    Recorder recorder(*transport);
    transport->SetEvents(&recorder);
    ASSERT_EQ(transport->Create(), 0);
    EXPECT_EQ(transport->Connect(c.host, peer.Port()), wsa::kWouldBlock);
    EXPECT_TRUE(recorder.events.empty());  // nothing from inside the call
    // A second Connect while the first is under way is refused, as the platform's is.
    EXPECT_EQ(transport->Connect(c.host, peer.Port()), wsa::kAlreadyInProgress);
    if (c.closeDuringLookUp) {
      transport->Close();
      // Longer than the look-up takes here.
      QDeadlineTimer waited(500);
      while (!waited.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      EXPECT_TRUE(recorder.events.empty());
    } else {
      ASSERT_TRUE(RunUntil([&] { return !recorder.events.empty(); }));
      ASSERT_EQ(recorder.events.size(), 1u);
      EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), recorder.events[0]),
                c.outcomes.end())
          << recorder.events[0];
    }
    if (recorder.events == std::vector<std::string>{"connect 0"}) {
      ASSERT_TRUE(peer.Accept());
      EXPECT_EQ(transport->Send("exit\r\n", 6), 6);
      EXPECT_EQ(peer.Receive(6), "exit\r\n");
      peer.CloseOrderly();
    }
    // After a failed look-up the next attempt starts afresh.
    if (recorder.events.size() == 1 && recorder.events[0] != "connect 0") {
      recorder.events.clear();
      EXPECT_EQ(transport->Connect("localhost", peer.Port()), wsa::kWouldBlock);
      ASSERT_TRUE(RunUntil([&] { return !recorder.events.empty(); }));
      EXPECT_EQ(recorder.events, std::vector<std::string>{"connect 0"});
      ASSERT_TRUE(peer.Accept());
      peer.CloseOrderly();
    }
    transport->Close();
    transport->SetEvents(nullptr);
  }
}

// A transport that goes while its look-up runs hears nothing of it and leaves nothing behind
// (the sanitizer builds check both).
TEST_F(QtTcpTransportTest, ATransportDeletedDuringItsLookUpIsNotCalledBack) {
  Recorder recorder(*transport);
  transport->SetEvents(&recorder);
  ASSERT_EQ(transport->Create(), 0);
  EXPECT_EQ(transport->Connect("no-such-host.invalid", 10747), wsa::kWouldBlock);
  transport.reset();
  QDeadlineTimer waited(500);
  while (!waited.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(QtTcpTransportTest, ConnectWithoutSocketFails) {
  EXPECT_EQ(transport->Connect("127.0.0.1", 10747), wsa::kNotSocket);
  EXPECT_EQ(transport->Send("x", 1), -1);
}

struct CloseCase {
  const char* host;
  bool reset;
  const char* expectedClose;
};

// Data both ways, then the end of the connection as the peer chose it.
TEST_F(QtTcpTransportTest, ExchangesDataAndReportsHowTheConnectionEnded) {
  const CloseCase cases[] = {
      {"127.0.0.1", false, "close 0"},
      {"localhost", true, "close 10054"},
      {"127.1", false, "close 0"},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.host);
    Peer peer;
    Recorder recorder(*transport, 7);
    transport->SetEvents(&recorder);
    ASSERT_EQ(transport->Create(), 0);
    const int started = transport->Connect(c.host, peer.Port());
    ASSERT_TRUE(started == wsa::kWouldBlock || started == 0) << started;
    // A name is looked up first, so the connect itself may come later.
    ASSERT_TRUE(RunUntil([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"connect 0"});
    ASSERT_TRUE(peer.Accept());

    const std::string lines = "id=1\nversion=7.0\nLA1xyz=RcpDispL\nload1\n";
    peer.Send(lines);
    ASSERT_TRUE(RunUntil([&] { return recorder.data.size() == lines.size(); }));
    EXPECT_EQ(recorder.data, lines);
    EXPECT_GE(recorder.receiveNotifications, static_cast<int>(lines.size() / 7));

    EXPECT_EQ(transport->Send("QA1=5\r\n", 7), 7);
    EXPECT_EQ(peer.Receive(7), "QA1=5\r\n");

    if (c.reset) {
      peer.Reset();
    } else {
      peer.CloseOrderly();
    }
    ASSERT_TRUE(RunUntil([&] { return recorder.events.size() == 2; }));
    EXPECT_EQ(recorder.events.back(), c.expectedClose);
    transport->Close();
    transport->SetEvents(nullptr);
  }
}

TEST_F(QtTcpTransportTest, DataSentBeforeTheCloseArrivesFirst) {
  Peer peer;
  Recorder recorder(*transport, 5);
  transport->SetEvents(&recorder);
  ASSERT_EQ(transport->Create(), 0);
  transport->Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  peer.Send("QA1=1\nQA2=2\nload3\n");
  peer.CloseOrderly();
  ASSERT_TRUE(RunUntil([&] { return recorder.Has("close 0"); }));
  EXPECT_EQ(recorder.data, "QA1=1\nQA2=2\nload3\n");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect 0", "close 0"}));
}

TEST_F(QtTcpTransportTest, ClosedSocketReportsNothingMore) {
  const unsigned refused = UnusedPort();
  Peer peer;
  Recorder recorder(*transport);
  transport->SetEvents(&recorder);
  ASSERT_EQ(transport->Create(), 0);
  transport->Connect("127.0.0.1", refused);
  transport->Close();  // the refusal of this attempt must not be reported
  ASSERT_EQ(transport->Create(), 0);
  transport->Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(RunUntil([&] { return !recorder.events.empty(); }));
  peer.Send("x\n");
  ASSERT_TRUE(RunUntil([&] { return recorder.data == "x\n"; }));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"connect 0"});
}

// A peer that stops reading fills the socket: Send then takes less than it is given instead of
// failing, and OnSend comes once the peer has read again.
TEST_F(QtTcpTransportTest, FullSocketTakesLessAndSaysWhenItHasRoom) {
  Peer peer;
  Recorder recorder(*transport);
  transport->SetEvents(&recorder);
  ASSERT_EQ(transport->Create(), 0);
  transport->Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(RunUntil([&] { return recorder.Has("connect 0"); }));

  const std::string block(4096, 'x');
  std::size_t taken = 0;
  int last = 0;
  for (int i = 0; i < 100000; ++i) {
    last = transport->Send(block.data(), static_cast<int>(block.size()));
    ASSERT_GE(last, 0);
    taken += static_cast<std::size_t>(last);
    if (last < static_cast<int>(block.size()))
      break;
  }
  ASSERT_LT(last, static_cast<int>(block.size())) << "the socket never filled";
  EXPECT_EQ(recorder.sendNotifications, 0);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(recorder.sendNotifications, 0) << "no room until the peer reads";

  EXPECT_EQ(peer.Receive(taken), std::string(taken, 'x'));
  ASSERT_TRUE(RunUntil([&] { return recorder.sendNotifications == 1; }));
  EXPECT_EQ(transport->Send("y", 1), 1);
  EXPECT_EQ(peer.Receive(1), "y");
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(recorder.sendNotifications, 1) << "once per short Send";
  transport->Close();
  transport->SetEvents(nullptr);
}

class NoNotify final : public OrvikSocketNotify {
 public:
  void OnOrvikEventConnectionConnected(int error) override { connected = error == 0; }
  void OnOrvikEventConnectionClosed(int) override {}
  int OnOrvikEventLoadStage(int) override { return 0; }
  int OnOrvikEventMonitoredData(const char*, const char*) override { return 0; }
  bool connected = false;
};

// The whole road on a real socket: a simulator that reads nothing while presses are made, then
// reads everything, gets every press once and in order.
TEST_F(QtTcpTransportTest, LinkKeepsPressesForASimulatorThatStopsReading) {
  Peer peer(4096);
  NoNotify notify;
  COrvikSocket link(&notify, CreateQtTcpTransport());
  link.SetLoadStagePause([](std::chrono::milliseconds) {});
  ASSERT_TRUE(link.Create());
  link.Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(RunUntil([&] { return notify.connected; }));
  peer.Send("LA1xyz=SwitchesRcpL\n");
  ASSERT_TRUE(RunUntil([&] { return link.FindByName("SwitchesRcpL", nullptr); }));

  // Presses go on until a good part of them waits in the link (the kernel's buffers take the
  // first ones), staying well below the bound so none is dropped.
  std::string expected;
  std::atomic<int> refused{0};
  std::thread presser([&] {
    for (int i = 0; i < 400000 && link.QueuedSendBytes() < 200000; ++i) {
      const std::string value = std::to_string(1000000 + i);
      expected += "QA1=" + value + "\r\n";
      if (link.SetVariable("SwitchesRcpL", value, false) != 13)
        ++refused;
    }
  });
  presser.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_GT(link.QueuedSendBytes(), 0u) << "the socket took everything; nothing was tested";
  // The peer now reads it all while the loop runs.
  std::string received;
  std::thread reader([&] { received = peer.Receive(expected.size()); });
  ASSERT_TRUE(RunUntil([&] { return link.QueuedSendBytes() == 0; }));
  reader.join();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "presses lost or out of order";
  link.Close();
}

// Modules send from board-input threads while the loop thread closes and renews the socket.
TEST_F(QtTcpTransportTest, SendsFromAnotherThreadWhileTheSocketIsRenewed) {
  Peer peer;
  Recorder recorder(*transport);
  transport->SetEvents(&recorder);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread sender([&] {
    while (!stop.load()) {
      const int result = transport->Send("QA1=1\r\n", 7);
      if (result < -1 || result > 7)
        ++odd;  // a short write, or none when the peer is full, may happen
    }
  });
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(transport->Create(), 0);
    transport->Connect("127.0.0.1", peer.Port());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(RunUntil([&] { return recorder.events.size() == static_cast<size_t>(round + 1); }));
    transport->Close();
    peer.CloseOrderly();
  }
  stop = true;
  sender.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(recorder.events, std::vector<std::string>(20, "connect 0"));
}

}  // namespace
}  // namespace qo::platform
