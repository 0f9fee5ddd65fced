// Loading the boards end to end with orvik-sim and board-emu, with boards among them that are
// plugged in, take every report and never answer: each board loads by itself, so those cost only
// their own loads, and the program ends promptly while they are still being loaded.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 30s;
// From the connection to the values on every panel board.
constexpr auto kPanelsShown = 3s;
// The program's end: the simulator gets a second to take in "exit", and the rest may take this.
constexpr auto kExitGrace = 1000ms;
constexpr auto kEndAfterGrace = 200ms;
constexpr int kSilentBoards = 5;

bool IsLoadEnd(const LogLine& l) {
  return l.function == "CQuenmarOrvikDlg::LoadDevices" && l.message.rfind("Found ", 0) == 0;
}

class BoardLoadSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    const std::string socket = config_.Root() + "/boards.sock";
    panels_ = {UniqueSerial('R'), UniqueSerial('R'), UniqueSerial('X'), UniqueSerial('X')};
    std::vector<std::string> argv{QO_BOARD_EMU, "--plain",
                                  "--socket",   socket,
                                  "--board",    "radio-n:" + panels_[0],
                                  "--board",    "radio-t:" + panels_[1],
                                  "--board",    "xpndr-n:" + panels_[2],
                                  "--board",    "xpndr-t:" + panels_[3]};
    // Serial numbers below the panels' ones: a load that took the boards in serial number
    // order, one after the other, would meet these first.
    for (int i = 0; i < kSilentBoards; ++i) {
      argv.push_back("--board");
      argv.push_back("silent:" + UniqueSerial('A'));
    }
    ASSERT_TRUE(boards_.Start(argv));
    ASSERT_TRUE(boards_.WaitForLine("listening " + socket, kDeadline)) << boards_.Errors();
    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    const int port = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port, 0) << sim_.Errors();
    WriteBridgeSettings(config_, port, 500, panels_[0] + "=1\n" + panels_[1] + "=1\n");
    ASSERT_TRUE(bridge_.Start({QO_PROGRAM, "--no-tray", "--boards", "emu:" + socket},
                              {config_.EnvEntry()}));
    const auto connected = sim_.WaitForLine("connected", kDeadline);
    ASSERT_TRUE(connected) << bridge_.Errors();
    connected_ = Clock::now();
  }

  void TearDown() override { EndRun(bridge_, SIGTERM, sim_, boards_, kDeadline); }

  // The board shows `text` in one of its digit groups, at or after line `from`.
  std::optional<std::size_t> Shows(const std::string& serial, const std::string& text,
                                   std::chrono::milliseconds timeout, std::size_t from = 0) {
    const std::string prefix = serial + " digits ";
    return boards_.WaitForLine(
        [&](const std::string& l) {
          return l.rfind(prefix, 0) == 0 && l.find(text) != std::string::npos;
        },
        timeout, from);
  }

  static long long Ms(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }

  ConfigFolder config_;
  std::vector<std::string> panels_;
  ChildProcess boards_, sim_, bridge_;
  Clock::time_point connected_;
};

TEST_F(BoardLoadSystemTest, SilentBoardsHoldUpNoPanel) {
  sim_.WriteLine("send RcpDispL=123.450118.000");
  sim_.WriteLine("send TcasPanStat=XPDR4567 N");
  const auto deadline = connected_ + kPanelsShown;
  for (const std::string& radio : {panels_[0], panels_[1]}) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    EXPECT_TRUE(Shows(radio, "123.450", std::max(left, 0ms))) << radio << "\n"
                                                              << boards_.AllOutput();
  }
  for (const std::string& xpndr : {panels_[2], panels_[3]}) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    EXPECT_TRUE(Shows(xpndr, "4567", std::max(left, 0ms))) << xpndr << "\n" << boards_.AllOutput();
  }
  const auto shown = Clock::now();

  // The silent boards fail their own loads in the meantime or later; then the load ends, with
  // the four panel boards.
  const auto log = config_.MainLog(bridge_.Pid());
  ASSERT_TRUE(WaitForLogLines(log, IsLoadEnd, 1, kDeadline)) << bridge_.Errors();
  const auto ended = Clock::now();
  std::vector<std::string> ends;
  for (const LogLine& line : ReadLog(log)) {
    if (IsLoadEnd(line))
      ends.push_back(line.message);
  }
  EXPECT_EQ(ends, std::vector<std::string>{"Found 4 controllers to work with"});
  std::printf(
      "[ figures  ] 4 panel boards and %d silent ones: panels shown %lld ms after the "
      "connection, load ended after %lld ms\n",
      kSilentBoards, Ms(shown - connected_), Ms(ended - connected_));
}

TEST_F(BoardLoadSystemTest, SigtermDuringTheLoadIsHonouredAtOnce) {
  // The silent boards are still loading: each waits for answers that never come.
  const std::size_t from = sim_.Lines().size();
  const auto signalled = Clock::now();
  ASSERT_TRUE(bridge_.Signal(SIGTERM));
  const auto status = bridge_.WaitExit(kDeadline);
  const auto took = Clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << bridge_.Errors();
  EXPECT_EQ(*status, 0) << bridge_.Errors();
  EXPECT_LE(took, kExitGrace + kEndAfterGrace);
  EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, from)) << sim_.AllOutput();
  // It was during the load: the load never came to its end.
  for (const LogLine& line : ReadLog(config_.MainLog(bridge_.Pid())))
    EXPECT_FALSE(IsLoadEnd(line)) << line.message;
  std::printf(
      "[ figures  ] SIGTERM during the load of %d silent boards ended the program in "
      "%lld ms\n",
      kSilentBoards, Ms(took));
}

}  // namespace
}  // namespace qo::systest
