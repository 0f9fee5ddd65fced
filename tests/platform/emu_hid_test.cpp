// The emulated-board transport: its line protocol, the emulator's address, and the platform
// against a stand-in emulator that listens on a Unix socket in a temporary folder or on TCP on
// the loopback address.
#include "platform/emu_hid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qo::platform {
namespace {

using namespace std::chrono_literals;
using Kind = EmuLine::Kind;

struct LineCase {
  const char* text;
  bool valid;
  Kind kind = Kind::kAttach;
  const char* serial = "";
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  int pipe = 0;
  std::vector<std::uint8_t> report = {};
};

TEST(EmuLineProtocol, ParsesItsLinesAndRefusesEverythingElse) {
  const LineCase cases[] = {
      {"attach 0000082E 1FD1 03EA", true, Kind::kAttach, "0000082E", 0x1FD1, 0x03EA},
      {"attach - 07c0 1583", true, Kind::kAttach, "", 0x07C0, 0x1583},
      {"detach 0000082E", true, Kind::kDetach, "0000082E"},
      {"in AB 1 1904000000000000", true, Kind::kIn, "AB", 0, 0, 1, {0x19, 0x04, 0, 0, 0, 0, 0, 0}},
      {"out - 0 00fEfFfFfF", true, Kind::kOut, "", 0, 0, 0, {0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"ack-writes", true, Kind::kAckWrites},
      {"ack AB 1", true, Kind::kAck, "AB", 0, 0, 1},
      {"ack - 0", true, Kind::kAck, "", 0, 0, 0},
      {"", false},
      {"ack-writes 1", false},
      {"ack AB", false},
      {"ack AB 2", false},
      {"ack AB 1 19", false},
      {"plug AB", false},
      {"attach AB 1FD1", false},
      {"attach AB 1FD1 3EA", false},
      {"attach AB 1FD1 03EAX", false},
      {"attach 123456789 1FD1 03EA", false},
      {"detach AB extra", false},
      {"in AB 2 19", false},
      {"in AB 1 1", false},
      {"in AB 1 1G", false},
      {"in AB 1", false},
      {"out AB x 19", false},
  };
  for (const LineCase& c : cases) {
    const std::optional<EmuLine> line = ParseEmuLine(c.text);
    ASSERT_EQ(line.has_value(), c.valid) << c.text;
    if (!line)
      continue;
    EXPECT_EQ(line->kind, c.kind) << c.text;
    EXPECT_EQ(line->serial, c.serial) << c.text;
    EXPECT_EQ(line->vendorId, c.vendor) << c.text;
    EXPECT_EQ(line->productId, c.product) << c.text;
    EXPECT_EQ(line->pipe, c.pipe) << c.text;
    EXPECT_EQ(line->report, c.report) << c.text;
  }
}

TEST(EmuLineProtocol, FormatsWhatItParses) {
  for (const char* text : {"attach 0000082E 1FD1 03EA\n", "attach - 07C0 1583\n", "detach -\n",
                           "in AB 1 1904000000000000\n", "out - 0 00FEFFFFFF\n", "ack-writes\n",
                           "ack AB 1\n", "ack - 0\n"}) {
    const std::string line(text);
    const auto parsed = ParseEmuLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(FormatEmuLine(*parsed), line);
  }
}

struct AddressCase {
  const char* text;
  bool valid;
  EmuAddress::Kind kind = EmuAddress::Kind::kUnixSocket;
  const char* path = "";
  const char* host = "";
  std::uint16_t port = 0;
};

TEST(EmuAddressTest, ReadsSocketPathsAndLoopbackTcpAddresses) {
  using K = EmuAddress::Kind;
  const AddressCase cases[] = {
      {"/tmp/boards.sock", true, K::kUnixSocket, "/tmp/boards.sock"},
      {"boards.sock", true, K::kUnixSocket, "boards.sock"},
      {"tcp:127.0.0.1:41000", true, K::kTcp, "", "127.0.0.1", 41000},
      {"tcp:10.0.0.255:1", true, K::kTcp, "", "10.0.0.255", 1},
      {"tcp:127.0.0.1:65535", true, K::kTcp, "", "127.0.0.1", 65535},
      {"", false},
      {"tcp:", false},
      {"tcp:127.0.0.1", false},
      {"tcp:127.0.0.1:", false},
      {"tcp:127.0.0.1:0", false},
      {"tcp:127.0.0.1:65536", false},
      {"tcp:127.0.0.1:+80", false},
      {"tcp:127.0.0.1:80x", false},
      {"tcp:127.0.0.1:080000", false},
      {"tcp:localhost:41000", false},
      {"tcp:127.0.0:41000", false},
      {"tcp:127.0.0.1.1:41000", false},
      {"tcp:127.0.0.256:41000", false},
      {"tcp:127..0.1:41000", false},
      {"tcp:[::1]:41000", false},
  };
  for (const AddressCase& c : cases) {
    const std::optional<EmuAddress> address = ParseEmuAddress(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!address)
      continue;
    EXPECT_EQ(address->kind, c.kind) << c.text;
    EXPECT_EQ(address->path, c.path) << c.text;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(FormatEmuAddress(*address), c.text);
  }
}

// The emulator's side of the connection, served by the test itself: a Unix-domain socket at
// `path`, or TCP on 127.0.0.1 at a port the system picks when `path` is empty.
class StandInEmulator {
 public:
  explicit StandInEmulator(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
      listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length), 0);
      address_.kind = EmuAddress::Kind::kTcp;
      address_.host = "127.0.0.1";
      address_.port = ntohs(address.sin_port);
    } else {
      listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path_.data(), path_.size());
      EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      address_.path = path_;
    }
    EXPECT_EQ(::listen(listen_, 2), 0);
  }
  ~StandInEmulator() {
    Drop();
    ::close(listen_);
    if (!path_.empty())
      ::unlink(path_.c_str());
  }
  // Where the platform finds it.
  const EmuAddress& Address() const { return address_; }
  // Waits for the platform to connect.
  bool Accept() {
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }
  void Drop() {
    if (client_ >= 0)
      ::close(client_);
    client_ = -1;
  }
  void Send(const std::string& text) {
    ASSERT_EQ(::send(client_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // The next line the platform wrote (without LF), waiting up to the time-out.
  std::optional<std::string> NextLine() {
    for (;;) {
      const auto end = received_.find('\n');
      if (end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
      }
      timeval timeout{10, 0};
      ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char buffer[256];
      const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0)
        return std::nullopt;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string path_;
  EmuAddress address_;
  int listen_ = -1;
  int client_ = -1;
  std::string received_;
};

// Announcements the platform made, with a wait for a count.
class Announcements {
 public:
  void operator()(const BoardEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(event);
    changed_.notify_all();
  }
  std::vector<BoardEvent> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BoardEvent> seen_;
};

enum class Transport { kUnixSocket, kTcp };

// Every case runs over both transports: what the platform does must not depend on the stream.
class EmuPlatformTest : public ::testing::TestWithParam<Transport> {
 protected:
  EmuPlatformTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("qo-emu-" + std::to_string(::getpid()) + "-" +
                 std::to_string(static_cast<int>(GetParam())) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        made_(std::filesystem::create_directories(folder_)),
        emulator_(GetParam() == Transport::kTcp ? std::string() : (folder_ / "s").string()),
        hid_([address = emulator_.Address()](
                 std::string& reason) { return ConnectEmu(address, &reason); },
             20ms, [this](const BoardEvent& event) { announced_(event); }) {}
  ~EmuPlatformTest() override { std::filesystem::remove_all(folder_); }

  void SetUp() override {
    ASSERT_TRUE(emulator_.Accept());
    ASSERT_TRUE(hid_.WaitConnected(true, 10s));
  }

  // Opens `pipe` of the board plugged in with `serial`.
  std::unique_ptr<HidDevice> OpenPipe(int pipe, const std::string& serial = "AB") {
    std::vector<HidInterfaceInfo> interfaces;
    hid_.Enumerate(interfaces);
    for (const HidInterfaceInfo& info : interfaces) {
      if (info.interfaceNumber == pipe &&
          info.serial == std::u16string(serial.begin(), serial.end()))
        return hid_.Open(info.path, nullptr);
    }
    return nullptr;
  }

  // Attaches a board and waits until the platform has announced it.
  void Attach(const std::string& line, std::size_t announcedAfter) {
    emulator_.Send(line);
    ASSERT_EQ(announced_.WaitFor(announcedAfter).size(), announcedAfter);
  }

  std::filesystem::path folder_;
  bool made_;
  StandInEmulator emulator_;
  Announcements announced_;
  EmuHidPlatform hid_;
};

TEST_P(EmuPlatformTest, BoardIsTwoInterfacesUnderOneParent) {
  Attach("attach 0000082E 1FD1 03EA\n", 2);
  std::vector<HidInterfaceInfo> interfaces;
  ASSERT_EQ(hid_.Enumerate(interfaces), kErrorSuccess);
  ASSERT_EQ(interfaces.size(), 2u);
  // One event per interface, carrying what identifies the board and the path it is opened by.
  constexpr auto kArrival = BoardEvent::Kind::kArrival;
  EXPECT_EQ(
      announced_.WaitFor(2),
      (std::vector<BoardEvent>{{kArrival, 0x1FD1, 0x03EA, 0, "0000082E", interfaces[0].path},
                               {kArrival, 0x1FD1, 0x03EA, 1, "0000082E", interfaces[1].path}}));
  for (int pipe = 0; pipe < 2; ++pipe) {
    const HidInterfaceInfo& info = interfaces[static_cast<std::size_t>(pipe)];
    EXPECT_EQ(info.parentId, interfaces[0].parentId);
    EXPECT_EQ(info.vendorId, 0x1FD1);
    EXPECT_EQ(info.productId, 0x03EA);
    EXPECT_EQ(info.serial, u"0000082E");
    EXPECT_EQ(info.interfaceNumber, pipe);
    EXPECT_EQ(info.outputReportLength, pipe == 0 ? 5 : 8);
    EXPECT_EQ(info.inputReportLength, pipe == 0 ? 5 : 8);
  }
  EXPECT_NE(interfaces[0].path, interfaces[1].path);
  EXPECT_EQ(hid_.Boards(), std::vector<std::string>{"0000082E"});
}

// The wait for the emulator's boards ends with its first announcement, not at its time-out.
TEST_P(EmuPlatformTest, WaitForFirstBoardEndsWithTheFirstAttach) {
  EXPECT_EQ(hid_.WhyNotConnected(), "");
  EXPECT_FALSE(hid_.WaitForFirstBoard(0ms));
  const auto start = std::chrono::steady_clock::now();
  emulator_.Send("attach AB 1FD1 03E8\n");
  EXPECT_TRUE(hid_.WaitForFirstBoard(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(hid_.Boards(), std::vector<std::string>{"AB"});
  // Once announced, it stays so: a later wait does not wait.
  EXPECT_TRUE(hid_.WaitForFirstBoard(0ms));
}

TEST_P(EmuPlatformTest, ReportsTravelBothWays) {
  Attach("attach - 07C0 03E8\n", 2);
  std::vector<HidInterfaceInfo> interfaces;
  hid_.Enumerate(interfaces);
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_TRUE(interfaces[0].serial.empty());
  int error = 1;
  auto port = hid_.Open(interfaces[0].path, &error);
  auto function = hid_.Open(interfaces[1].path, &error);
  ASSERT_TRUE(port && function);
  EXPECT_EQ(error, kErrorSuccess);

  const std::uint8_t portReport[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  HidIoResult written = port->Write(portReport, 1000);
  EXPECT_EQ(written.bytes, 5u);
  EXPECT_EQ(written.error, kErrorSuccess);
  EXPECT_EQ(emulator_.NextLine(), "out - 0 00FEFFFFFF");

  // An input report reaches the device of its pipe only.
  emulator_.Send("in - 1 1904000000000000\n");
  std::uint8_t buffer[8] = {};
  HidIoResult read = function->Read(buffer, 10000);
  ASSERT_EQ(read.error, kErrorSuccess);
  ASSERT_EQ(read.bytes, 8u);
  EXPECT_EQ(buffer[0], 0x19);
  EXPECT_EQ(buffer[1], 0x04);
  EXPECT_EQ(port->Read(buffer, 0).error, kErrorTimeout);

  function->CancelReads();
  EXPECT_EQ(function->Read(buffer, -1).error, kErrorOperationAborted);
}

TEST_P(EmuPlatformTest, DetachedBoardIsGoneAndComesBackUnderNewPaths) {
  Attach("attach AB 1FD1 03E8\n", 2);
  std::vector<HidInterfaceInfo> before;
  hid_.Enumerate(before);
  auto device = hid_.Open(before[1].path, nullptr);
  ASSERT_TRUE(device);
  emulator_.Send("in AB 1 1A00000000000000\ndetach AB\n");
  const auto seen = announced_.WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2],
            (BoardEvent{BoardEvent::Kind::kRemoval, 0x1FD1, 0x03E8, 0, "AB", before[0].path}));
  EXPECT_EQ(seen[3],
            (BoardEvent{BoardEvent::Kind::kRemoval, 0x1FD1, 0x03E8, 1, "AB", before[1].path}));

  // What came before the removal is still read; then the device is gone.
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(device->Read(buffer, 10000).error, kErrorSuccess);
  EXPECT_EQ(device->Read(buffer, 10000).error, kErrorDeviceGone);
  const std::uint8_t report[8] = {0x14, 1};
  EXPECT_EQ(device->Write(report, 1000).error, kErrorDeviceGone);
  std::vector<HidInterfaceInfo> none;
  hid_.Enumerate(none);
  EXPECT_TRUE(none.empty());

  Attach("attach AB 1FD1 03E8\n", 6);
  std::vector<HidInterfaceInfo> after;
  hid_.Enumerate(after);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after[1].path, before[1].path);
  int error = 0;
  EXPECT_FALSE(hid_.Open(before[1].path, &error));
  EXPECT_EQ(error, kErrorDeviceGone);
  EXPECT_TRUE(hid_.Open(after[1].path, nullptr));
}

// An emulator that stops reading (stopped with SIGSTOP, say) fills the socket: writes must end
// by their time-out, and after a few of them the emulator's boards count as removed.
TEST_P(EmuPlatformTest, AnEmulatorThatStopsReadingTimesWritesOutAndIsDropped) {
  Attach("attach STALL001 1FD1 03E8\n", 2);
  std::vector<HidInterfaceInfo> interfaces;
  hid_.Enumerate(interfaces);
  ASSERT_EQ(interfaces.size(), 2u);
  auto port = hid_.Open(interfaces[0].path, nullptr);
  ASSERT_TRUE(port);
  const std::uint8_t report[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  constexpr int kTimeoutMs = 20;
  // The stand-in reads nothing: the socket's buffers fill up, writes end in their time-out, and
  // after that many time-outs in a row the connection is given up. Over TCP the system may
  // still take a report now and then while it grows its buffers (seen on a loaded machine),
  // which starts the count of time-outs in a row again; and a report the socket took only part
  // of ends the connection at once (seen too), as the rest would garble the stream.
  HidIoResult written;
  int sent = 0;
  int timedOut = 0;
  int timedOutInARow = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (; sent < 10'000'000 && std::chrono::steady_clock::now() < deadline; ++sent) {
    const auto before = std::chrono::steady_clock::now();
    written = port->Write(report, kTimeoutMs);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    if (written.error == kErrorDeviceGone)
      break;
    if (written.error == kErrorTimeout) {
      ++timedOut;
      ++timedOutInARow;
    } else {
      ASSERT_EQ(written.error, kErrorSuccess);
      timedOutInARow = 0;
    }
    ASSERT_LE(timedOutInARow, EmuHidPlatform::kStalledAfterTimeouts);
  }
  EXPECT_EQ(written.error, kErrorDeviceGone)
      << "the socket took " << sent << " reports, " << timedOut << " timed out";
  // The board is removed, and the platform connects again for when the emulator answers.
  const auto seen = announced_.WaitFor(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].kind, BoardEvent::Kind::kRemoval);
  EXPECT_EQ(seen[3].kind, BoardEvent::Kind::kRemoval);
  emulator_.Drop();
  ASSERT_TRUE(emulator_.Accept());
  EXPECT_TRUE(hid_.WaitConnected(true, 10s));
}

// An emulator that models USB acknowledges every report: a write lasts until its report's
// acknowledgement came, as a USB write lasts until its transfer is done.
TEST_P(EmuPlatformTest, WithAcknowledgedWritesAWriteEndsWithItsAcknowledgement) {
  Attach("ack-writes\nattach AB 1FD1 03E8\n", 2);
  auto port = OpenPipe(0);
  ASSERT_TRUE(port);
  const std::uint8_t report[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  std::future<HidIoResult> written =
      std::async(std::launch::async, [&] { return port->Write(report, 10000); });
  EXPECT_EQ(emulator_.NextLine(), "out AB 0 00FEFFFFFF");
  // The line went, but the board has not taken the report yet. An acknowledgement for another
  // pipe or board is not this write's.
  emulator_.Send("ack AB 1\nack CD 0\n");
  EXPECT_EQ(written.wait_for(50ms), std::future_status::timeout);
  emulator_.Send("ack AB 0\n");
  ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
  const HidIoResult result = written.get();
  EXPECT_EQ(result.error, kErrorSuccess);
  EXPECT_EQ(result.bytes, 5u);
}

// A board that acknowledges nothing times out its own writes, with each write's time-out, and
// stays: the connection and the other boards go on. The acknowledgements it sends when it takes
// reports again belong to the reports it was sent, in order, not to later ones.
TEST_P(EmuPlatformTest, WithAcknowledgedWritesAStalledBoardTimesOutOnlyItsOwnWrites) {
  Attach("ack-writes\nattach AB 1FD1 03E8\nattach CD 1FD1 03E8\n", 4);
  auto stalled = OpenPipe(1, "AB");
  auto other = OpenPipe(1, "CD");
  ASSERT_TRUE(stalled && other);
  const std::uint8_t report[8] = {0xFF};
  constexpr int kTimeoutMs = 30;
  constexpr int kUnanswered = EmuHidPlatform::kStalledAfterTimeouts + 1;
  for (int i = 0; i < kUnanswered; ++i) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(stalled->Write(report, kTimeoutMs).error, kErrorTimeout) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kTimeoutMs));
    EXPECT_EQ(emulator_.NextLine(), "out AB 1 FF00000000000000");
  }
  std::future<HidIoResult> answered =
      std::async(std::launch::async, [&] { return other->Write(report, 10000); });
  EXPECT_EQ(emulator_.NextLine(), "out CD 1 FF00000000000000");
  emulator_.Send("ack CD 1\n");
  EXPECT_EQ(answered.get().error, kErrorSuccess);
  EXPECT_EQ(hid_.Boards(), (std::vector<std::string>{"AB", "CD"}));
  EXPECT_EQ(announced_.WaitFor(4).size(), 4u) << "nothing was removed";

  // The board takes reports again: the late acknowledgements settle the writes that timed out.
  std::string late;
  for (int i = 0; i < kUnanswered; ++i)
    late += "ack AB 1\n";
  emulator_.Send(late);
  EXPECT_EQ(stalled->Write(report, kTimeoutMs).error, kErrorTimeout);
  EXPECT_EQ(emulator_.NextLine(), "out AB 1 FF00000000000000");
  emulator_.Send("ack AB 1\n");
  std::future<HidIoResult> next =
      std::async(std::launch::async, [&] { return stalled->Write(report, 10000); });
  EXPECT_EQ(emulator_.NextLine(), "out AB 1 FF00000000000000");
  emulator_.Send("ack AB 1\n");
  EXPECT_EQ(next.get().error, kErrorSuccess);
}

// A write waiting for its acknowledgement ends as soon as the board is gone, not at its
// time-out.
TEST_P(EmuPlatformTest, WithAcknowledgedWritesAWaitingWriteEndsWhenTheBoardGoes) {
  Attach("ack-writes\nattach AB 1FD1 03E8\n", 2);
  auto port = OpenPipe(0);
  ASSERT_TRUE(port);
  const std::uint8_t report[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  std::future<HidIoResult> written =
      std::async(std::launch::async, [&] { return port->Write(report, 60000); });
  EXPECT_EQ(emulator_.NextLine(), "out AB 0 00FEFFFFFF");
  emulator_.Send("detach AB\n");
  ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(written.get().error, kErrorDeviceGone);
}

// Acknowledging is asked for by each connection: an emulator that does not ask is served as one
// that never heard of it, even after one that asked.
TEST_P(EmuPlatformTest, AcknowledgedWritesLastForTheConnectionThatAskedForThem) {
  Attach("ack-writes\nattach AB 1FD1 03E8\n", 2);
  const std::uint8_t report[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  {
    auto port = OpenPipe(0);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->Write(report, 20).error, kErrorTimeout);
    EXPECT_EQ(emulator_.NextLine(), "out AB 0 00FEFFFFFF");
  }
  emulator_.Drop();
  ASSERT_EQ(announced_.WaitFor(4).size(), 4u);
  ASSERT_TRUE(emulator_.Accept());
  ASSERT_TRUE(hid_.WaitConnected(true, 10s));
  Attach("attach AB 1FD1 03E8\n", 6);
  auto port = OpenPipe(0);
  ASSERT_TRUE(port);
  const HidIoResult written = port->Write(report, 10000);
  EXPECT_EQ(written.error, kErrorSuccess);
  EXPECT_EQ(written.bytes, 5u);
  EXPECT_EQ(emulator_.NextLine(), "out AB 0 00FEFFFFFF");
}

TEST_P(EmuPlatformTest, JunkLinesAreSkipped) {
  emulator_.Send("hello\nattach AB 1FD1\n" + std::string(10000, 'x') + "\nattach CD 1FD1 03E8\n");
  const auto seen = announced_.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(hid_.Boards(), std::vector<std::string>{"CD"});
}

// A stream handed over in chunks; before each chunk it lets the test look at the platform.
class HandedStream final : public EmuLink {
 public:
  HandedStream(std::vector<std::string> chunks, std::function<void(std::size_t)> beforeChunk)
      : chunks_(std::move(chunks)), beforeChunk_(std::move(beforeChunk)) {}
  SendResult Send(std::string_view, int) override { return SendResult::kBroken; }
  std::size_t Receive(char* buffer, std::size_t size) override {
    if (beforeChunk_)
      beforeChunk_(next_);
    if (next_ == chunks_.size())
      return 0;
    const std::string& chunk = chunks_[next_++];
    EXPECT_LE(chunk.size(), size);
    chunk.copy(buffer, chunk.size());
    return chunk.size();
  }
  void Shutdown() override {}
  std::size_t Received() const { return next_; }

 private:
  std::vector<std::string> chunks_;
  std::function<void(std::size_t)> beforeChunk_;
  std::size_t next_ = 0;
};

// Without a connector the platform starts no reader of its own and reads the streams it is
// handed on the caller's thread, as its reader thread reads a connection: lines cut between
// chunks, boards there while the stream lasts, reports for open devices, every board removed at
// the stream's end.
TEST(EmuPlatform, WithoutConnectorReadsTheStreamItIsHandedOnTheCallersThread) {
  std::vector<BoardEvent> heard;
  const std::thread::id caller = std::this_thread::get_id();
  EmuHidPlatform hid(nullptr, 10ms, [&](const BoardEvent& event) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    heard.push_back(event);
  });
  EXPECT_TRUE(hid.WaitConnected(false, 0ms));
  std::vector<std::vector<std::string>> boards;
  std::unique_ptr<HidDevice> device;
  HandedStream stream(
      {"attach AB 1FD1 03E8\natt", "ach CD 07C0 1583\ndetach AB\n", "in CD 1 1904000000000000\n"},
      [&](std::size_t chunk) {
        boards.push_back(hid.Boards());
        if (chunk == 2) {
          std::vector<HidInterfaceInfo> interfaces;
          hid.Enumerate(interfaces);
          ASSERT_EQ(interfaces.size(), 2u);
          device = hid.Open(interfaces[1].path, nullptr);
        }
      });
  ASSERT_TRUE(hid.ReadStream(stream));

  using V = std::vector<std::string>;
  EXPECT_EQ(boards, (std::vector<V>{{}, {"AB"}, {"CD"}, {"CD"}}));
  EXPECT_TRUE(hid.Boards().empty());
  const std::vector<std::pair<BoardEvent::Kind, std::string>> expected = {
      {BoardEvent::Kind::kArrival, "AB"}, {BoardEvent::Kind::kArrival, "AB"},
      {BoardEvent::Kind::kArrival, "CD"}, {BoardEvent::Kind::kArrival, "CD"},
      {BoardEvent::Kind::kRemoval, "AB"}, {BoardEvent::Kind::kRemoval, "AB"},
      {BoardEvent::Kind::kRemoval, "CD"}, {BoardEvent::Kind::kRemoval, "CD"}};
  ASSERT_EQ(heard.size(), expected.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].kind, expected[i].first) << i;
    EXPECT_EQ(heard[i].serial, expected[i].second) << i;
    EXPECT_EQ(heard[i].interfaceNumber, static_cast<int>(i % 2)) << i;
  }

  // The report that came before the end is read; then the board is gone. There is no
  // connection to write on.
  ASSERT_TRUE(device);
  std::uint8_t buffer[8] = {};
  ASSERT_EQ(device->Read(buffer, 0).error, kErrorSuccess);
  EXPECT_EQ(buffer[0], 0x19);
  EXPECT_EQ(device->Read(buffer, 0).error, kErrorDeviceGone);
  EXPECT_EQ(device->Write(buffer, 0).error, kErrorDeviceGone);

  // A platform with a connector reads only what its own reader connects to.
  EmuHidPlatform connecting([](std::string&) { return std::unique_ptr<EmuLink>(); }, 10ms);
  HandedStream ignored({"attach EF 1FD1 03E8\n"}, nullptr);
  EXPECT_FALSE(connecting.ReadStream(ignored));
  EXPECT_EQ(ignored.Received(), 0u);
  EXPECT_TRUE(connecting.Boards().empty());
}

TEST_P(EmuPlatformTest, EmulatorGoingAwayRemovesEveryBoardAndIsConnectedAgain) {
  Attach("attach AB 1FD1 03E8\nattach CD 07C0 1583\n", 4);
  emulator_.Drop();
  const auto seen = announced_.WaitFor(8);
  ASSERT_EQ(seen.size(), 8u);
  for (std::size_t i = 4; i < 8; ++i)
    EXPECT_EQ(seen[i].kind, BoardEvent::Kind::kRemoval);
  EXPECT_TRUE(hid_.Boards().empty());
  // The platform tries again by itself.
  ASSERT_TRUE(emulator_.Accept());
  ASSERT_TRUE(hid_.WaitConnected(true, 10s));
  Attach("attach AB 1FD1 03E8\n", 10);
  EXPECT_EQ(hid_.Boards(), std::vector<std::string>{"AB"});
}

INSTANTIATE_TEST_SUITE_P(Transports, EmuPlatformTest,
                         ::testing::Values(Transport::kUnixSocket, Transport::kTcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                           return param.param == Transport::kTcp ? "Tcp" : "UnixSocket";
                         });

// A TCP port on the loopback address that nobody listens on: bound, never listened.
class ClosedPort {
 public:
  ClosedPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port_ = 0;
};

// Without an emulator there is no board, and the system's words for why are kept: the program
// says them instead of guessing at a board that is not plugged in.
TEST(EmuPlatform, WithoutEmulatorThereAreNoBoards) {
  ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"/nonexistent/qo-emu.sock", "No such file or directory"},
      {"tcp:127.0.0.1:" + std::to_string(closed.Port()), "Connection refused"},
      {"/" + std::string(200, 'x'), "File name too long"},
  };
  for (const auto& [text, reason] : cases) {
    const EmuAddress address = ParseEmuAddress(text).value();
    std::string said;
    EXPECT_FALSE(ConnectEmu(address, &said)) << text;
    EXPECT_EQ(said, reason) << text;
    EXPECT_FALSE(ConnectEmu(address)) << text;
    EmuHidPlatform hid([address](std::string& why) { return ConnectEmu(address, &why); }, 10ms);
    EXPECT_TRUE(hid.WaitConnected(false, 0ms)) << text;
    // The wait for a first board is bounded: none comes.
    EXPECT_FALSE(hid.WaitForFirstBoard(50ms)) << text;
    EXPECT_EQ(hid.WhyNotConnected(), reason) << text;
    std::vector<HidInterfaceInfo> interfaces;
    EXPECT_EQ(hid.Enumerate(interfaces), kErrorSuccess) << text;
    EXPECT_TRUE(interfaces.empty()) << text;
    EXPECT_FALSE(hid.Open("emu/1/AB/0", nullptr)) << text;
  }
}

}  // namespace
}  // namespace qo::platform
