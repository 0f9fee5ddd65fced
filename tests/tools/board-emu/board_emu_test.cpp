// board-emu as the bridge meets it: the program is played by the test, which connects to the
// emulator's socket, writes reports and reads what comes back. What is checked is what the
// bridge relies on: acknowledged writes when asked for with --frame-ms and only then, their
// delay, a stalled board that takes nothing until it is resumed, and a silent board.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qo::systest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qo::testing::ChildProcess;

// A port read-back request on the function pipe: every board that answers sends its ports back
// on the same pipe, FF then the four port bytes (all high after power-up).
constexpr const char* kReadBack = "FF00000000000000";
constexpr const char* kReadBackAnswer = "FFFFFFFFFF000000";

// The program's end of the emulator's socket.
class BridgeEnd {
 public:
  ~BridgeEnd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool Connect(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // The next line the emulator sent, waiting up to `timeout`.
  std::optional<std::string> NextLine(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto end = received_.find('\n');
      if (end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{fd_, POLLIN, 0};
      if (left <= 0ms || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0)
        return std::nullopt;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string received_;
};

class BoardEmuTest : public ::testing::Test {
 protected:
  BoardEmuTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("qo-be-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(folder_);
  }
  ~BoardEmuTest() override {
    if (emulator_.Pid() > 0 && emulator_.Running()) {
      emulator_.WriteLine("quit");
      EXPECT_EQ(emulator_.WaitExit(10s), 0);
    }
    std::filesystem::remove_all(folder_);
  }

  // Starts board-emu with `options` and the boards, and connects to it as the bridge does.
  void Start(std::vector<std::string> options) {
    const std::string socket = (folder_ / "s").string();
    std::vector<std::string> argv = {QO_BOARD_EMU, "--plain", "--socket", socket};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(emulator_.Start(argv));
    ASSERT_TRUE(emulator_.WaitForLine("listening " + socket, 10s));
    ASSERT_TRUE(bridge_.Connect(socket));
    ASSERT_TRUE(emulator_.WaitForLine("connected", 10s));
  }

  std::filesystem::path folder_;
  ChildProcess emulator_;
  BridgeEnd bridge_;
};

TEST_F(BoardEmuTest, WithoutFrameWritesAreNotAcknowledged) {
  Start({"--board", "radio-n:R1"});
  // The old protocol: the boards come first, and a report is answered by the board alone.
  EXPECT_EQ(bridge_.NextLine(), "attach R1 1FD1 03E8");
  ASSERT_TRUE(bridge_.Send(std::string("out R1 1 ") + kReadBack));
  ASSERT_TRUE(bridge_.Send(std::string("out R1 1 ") + kReadBack));
  EXPECT_EQ(bridge_.NextLine(), std::string("in R1 1 ") + kReadBackAnswer);
  EXPECT_EQ(bridge_.NextLine(), std::string("in R1 1 ") + kReadBackAnswer);
}

TEST_F(BoardEmuTest, WithFrameEveryReportIsAcknowledgedAFrameLater) {
  constexpr auto kFrame = 30ms;
  Start({"--frame-ms", "30", "--board", "radio-n:R1", "--board", "xpndr-n:X1"});
  EXPECT_EQ(bridge_.NextLine(), "ack-writes");
  EXPECT_EQ(bridge_.NextLine(), "attach R1 1FD1 03E8");
  EXPECT_EQ(bridge_.NextLine(), "attach X1 1FD1 03E8");
  // A board takes its reports one a frame, in order: two reports are taken two frames later.
  const auto sent = Clock::now();
  ASSERT_TRUE(bridge_.Send(std::string("out R1 1 ") + kReadBack));
  ASSERT_TRUE(bridge_.Send("out R1 0 00FEFFFFFF"));
  EXPECT_EQ(bridge_.NextLine(), std::string("in R1 1 ") + kReadBackAnswer);
  EXPECT_EQ(bridge_.NextLine(), "ack R1 1");
  EXPECT_GE(Clock::now() - sent, kFrame);
  EXPECT_EQ(bridge_.NextLine(), "ack R1 0");
  EXPECT_GE(Clock::now() - sent, 2 * kFrame);
  // The port write was taken when it was acknowledged.
  ASSERT_TRUE(bridge_.Send(std::string("out R1 1 ") + kReadBack));
  EXPECT_EQ(bridge_.NextLine(), "in R1 1 FFFEFFFFFF000000");
  EXPECT_EQ(bridge_.NextLine(), "ack R1 1");
}

TEST_F(BoardEmuTest, AStalledBoardTakesNothingUntilResumedThenEverythingInOrder) {
  Start({"--frame-ms", "0", "--board", "radio-n:R1", "--board", "xpndr-n:X1"});
  for (const char* line : {"ack-writes", "attach R1 1FD1 03E8", "attach X1 1FD1 03E8"})
    EXPECT_EQ(bridge_.NextLine(), line);
  emulator_.WriteLine("stall R1");
  // Commands and reports come on different streams: the stall is known once a command after it
  // has had its effect.
  emulator_.WriteLine("unplug X1");
  EXPECT_EQ(bridge_.NextLine(), "detach X1");
  emulator_.WriteLine("plug X1");
  EXPECT_EQ(bridge_.NextLine(), "attach X1 1FD1 03E8");

  ASSERT_TRUE(bridge_.Send("out R1 0 00FEFFFFFF"));
  ASSERT_TRUE(bridge_.Send(std::string("out R1 1 ") + kReadBack));
  ASSERT_TRUE(bridge_.Send(std::string("out X1 1 ") + kReadBack));
  // The emulator reads in order: the other board's answer comes only after the stalled board's
  // reports were read, and nothing of the stalled board's came before it.
  EXPECT_EQ(bridge_.NextLine(), std::string("in X1 1 ") + kReadBackAnswer);
  EXPECT_EQ(bridge_.NextLine(), "ack X1 1");

  emulator_.WriteLine("resume R1");
  EXPECT_EQ(bridge_.NextLine(), "ack R1 0");
  EXPECT_EQ(bridge_.NextLine(), "in R1 1 FFFEFFFFFF000000");
  EXPECT_EQ(bridge_.NextLine(), "ack R1 1");
  ASSERT_TRUE(emulator_.WaitForLine("R1 dataline 1 on", 10s));
}

TEST_F(BoardEmuTest, ASilentBoardIsPluggedInAndTakesReportsButNeverAnswers) {
  Start({"--board", "silent:S1", "--board", "radio-n:R1"});
  EXPECT_TRUE(emulator_.WaitForLine("board S1 silent 1000", 10s));
  EXPECT_EQ(bridge_.NextLine(), "attach S1 1FD1 03E8");
  EXPECT_EQ(bridge_.NextLine(), "attach R1 1FD1 03E8");
  ASSERT_TRUE(bridge_.Send(std::string("out S1 1 ") + kReadBack));
  ASSERT_TRUE(bridge_.Send(std::string("out R1 1 ") + kReadBack));
  // Had the silent board answered, its answer would have come first.
  EXPECT_EQ(bridge_.NextLine(), std::string("in R1 1 ") + kReadBackAnswer);
}

TEST_F(BoardEmuTest, ASilentBoardAcknowledgesWhatItTakes) {
  Start({"--frame-ms", "0", "--board", "silent:S1:1002"});
  EXPECT_EQ(bridge_.NextLine(), "ack-writes");
  EXPECT_EQ(bridge_.NextLine(), "attach S1 1FD1 03EA");
  ASSERT_TRUE(bridge_.Send(std::string("out S1 1 ") + kReadBack));
  EXPECT_EQ(bridge_.NextLine(), "ack S1 1");
}

TEST(BoardEmuOptions, RefusesAFrameItCannotKeep) {
  for (const char* frame : {"-1", "1001", "x", ""}) {
    ChildProcess emulator;
    ASSERT_TRUE(emulator.Start({QO_BOARD_EMU, "--socket", "/nonexistent/s", "--frame-ms", frame,
                                "--board", "radio-n:R1"}));
    EXPECT_EQ(emulator.WaitExit(10s), 2) << frame;
    EXPECT_NE(emulator.Errors().find("--frame-ms takes milliseconds"), std::string::npos) << frame;
  }
}

}  // namespace
}  // namespace qo::systest
