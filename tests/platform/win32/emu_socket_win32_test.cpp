// The emulated-board transport's Winsock connection: a stand-in emulator listens on the loopback
// address in the test, the platform connects to it, boards and reports travel both ways, and
// stopping the platform wakes its blocked receive.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/emu_hid.h"

namespace qo::platform {
namespace {

using namespace std::chrono_literals;

// Runs the emulated-board platform over a real loopback TCP connection, with the test playing the
// emulator. StandInEmulator listens and exchanges text lines, EmuHidPlatform connects to it
// through ConnectEmu, and Announcements turns board events into a count that the test can wait
// for. The tests that open sockets declare Winsock first, so it starts before the first socket
// call and is cleaned up after the other locals are gone. The remaining checks cover refused
// connections and the reasons given for them.
class Winsock {
 public:
  Winsock() {
    WSADATA data;
    EXPECT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  ~Winsock() { ::WSACleanup(); }
};

// The emulator's side, on 127.0.0.1 at a port the system picks.
class StandInEmulator {
 public:
  StandInEmulator() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The port was left at zero, which lets bind choose a free one; this call writes the chosen
    // port back into address.
    EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Listening from construction on lets a connection wait in the backlog, so the platform may
    // connect before Accept is called.
    EXPECT_EQ(::listen(listen_, 2), 0);
    port_ = ::ntohs(address.sin_port);
  }
  ~StandInEmulator() {
    Drop();
    ::closesocket(listen_);
  }
  std::uint16_t Port() const { return port_; }
  // Blocks until a connection comes and overwrites client_, so an earlier connection has to be
  // dropped first.
  bool Accept() {
    client_ = ::accept(listen_, nullptr, nullptr);
    return client_ != INVALID_SOCKET;
  }
  void Drop() {
    if (client_ != INVALID_SOCKET)
      ::closesocket(client_);
    // Marks the socket as closed, so the destructor's Drop does not close it a second time.
    client_ = INVALID_SOCKET;
  }
  void Send(const std::string& text) {
    ASSERT_EQ(::send(client_, text.data(), static_cast<int>(text.size()), 0),
              static_cast<int>(text.size()));
  }
  // TCP keeps no line boundaries, so bytes gather in received_ until a line feed is there. What
  // follows it stays for the next call: "a\nb" returns "a" and keeps "b".
  std::optional<std::string> NextLine() {
    for (;;) {
      const auto end = received_.find('\n');
      if (end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
      }
      // In milliseconds: a line that never comes ends as nullopt after ten seconds without data
      // instead of hanging the test.
      const DWORD timeout = 10000;
      ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout);
      char buffer[256];
      const int n = ::recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0)
        return std::nullopt;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  SOCKET listen_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::string received_;
};

class Announcements {
 public:
  void operator()(const BoardEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(event);
    changed_.notify_all();
  }
  // Counts everything seen since construction, not just new events, so callers pass running
  // totals. On a timeout it returns the smaller count, which the caller's comparison then reports.
  std::size_t WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BoardEvent> seen_;
};

TEST(EmuSocketWin32, UnixSocketsAreNotOffered) {
  EXPECT_FALSE(EmuUnixSocketsAvailable());
  std::string reason;
  // The path parses as an address, since value() would throw otherwise; the refusal comes from
  // ConnectEmu.
  EXPECT_FALSE(ConnectEmu(ParseEmuAddress("C:\\boards.sock").value(), &reason));
  EXPECT_EQ(reason, "this system has no Unix-domain sockets; use tcp:HOST:PORT");
}

TEST(EmuSocketWin32, BoardsAndReportsTravelOverTcp) {
  Winsock winsock;
  StandInEmulator emulator;
  Announcements announced;
  EmuAddress address;
  address.kind = EmuAddress::Kind::kTcp;
  address.host = "127.0.0.1";
  address.port = emulator.Port();
  {
    // The event callback refers to announced, which is declared outside this block and so outlives
    // the platform.
    EmuHidPlatform hid([address](std::string& reason) { return ConnectEmu(address, &reason); },
                       20ms, [&](const BoardEvent& event) { announced(event); });
    ASSERT_TRUE(emulator.Accept());
    ASSERT_TRUE(hid.WaitConnected(true, 10s));
    emulator.Send("attach AB 1FD1 03E8\n");
    // One attach line gives two events, matching the two interfaces listed below; dropping the
    // connection adds two more, hence the 4 awaited later.
    ASSERT_EQ(announced.WaitFor(2), 2u);
    std::vector<HidInterfaceInfo> interfaces;
    ASSERT_EQ(hid.Enumerate(interfaces), kErrorSuccess);
    ASSERT_EQ(interfaces.size(), 2u);
    auto function = hid.Open(interfaces[1].path, nullptr);
    ASSERT_TRUE(function);

    const std::uint8_t report[8] = {0x14, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(function->Write(report, 1000).error, kErrorSuccess);
    // Each report byte becomes two hex digits: 0x14, 1 and six zeros give 14 01 and twelve zeros.
    EXPECT_EQ(emulator.NextLine(), "out AB 1 1401000000000000");
    emulator.Send("in AB 1 1904000000000000\n");
    std::uint8_t buffer[8] = {};
    const HidIoResult read = function->Read(buffer, 10000);
    EXPECT_EQ(read.error, kErrorSuccess);
    EXPECT_EQ(buffer[0], 0x19);

    // The emulator going away removes the board; the platform connects again by itself.
    emulator.Drop();
    ASSERT_EQ(announced.WaitFor(4), 4u);
    EXPECT_TRUE(hid.Boards().empty());
    ASSERT_TRUE(emulator.Accept());
    ASSERT_TRUE(hid.WaitConnected(true, 10s));
    // Leaving the scope stops the platform while its receive waits: that must end it.
  }
}

TEST(EmuSocketWin32, NobodyListeningIsNoConnection) {
  Winsock winsock;
  // A port that is bound but never listened on refuses connections.
  const SOCKET bound = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_FALSE(ConnectEmuTcp("127.0.0.1", ::ntohs(address.sin_port)));
  // Why, in the system's words with the number Windows gives a refused connection.
  std::string reason;
  EXPECT_FALSE(ConnectEmuTcp("127.0.0.1", ::ntohs(address.sin_port), &reason));
  EXPECT_TRUE(reason.ends_with(" (error 10061)")) << reason;
  // Longer than the ending alone, so some system text must come before the number; its wording is
  // not compared.
  EXPECT_GT(reason.size(), std::string(" (error 10061)").size()) << reason;
  EXPECT_FALSE(ConnectEmuTcp("not-an-address", 1, &reason));
  EXPECT_EQ(reason, "not a numeric IPv4 address");
  ::closesocket(bound);
}

}  // namespace
}  // namespace qo::platform
