// The bridge under strain, end to end with orvik-sim and board-emu: the switch state that boards
// report at start-up, many boards present at start, and a board emulator that stops taking
// reports while values flow.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 30s;

bool IsLoad(const LogLine& l) {
  return l.function == "CQuenmarOrvikDlg::LoadDevices" && l.message.rfind("Found ", 0) == 0;
}

class ReliabilitySystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    socket_ = config_.Root() + "/boards.sock";
    codes_ = ReadSimulatorCodes(QO_ORVIK_SIM, kDeadline);
    ASSERT_TRUE(codes_.count("TcasPanSel"));
  }

  void TearDown() override { EndRun(bridge_, SIGTERM, sim_, boards_, kDeadline); }

  // board-emu with `boards` ("TYPE:SERIAL" each), orvik-sim, and settings that place every radio
  // on the left.
  void StartOthers(const std::vector<std::string>& boards) {
    std::vector<std::string> argv{QO_BOARD_EMU, "--plain", "--socket", socket_};
    std::string assignments;
    for (const std::string& board : boards) {
      argv.push_back("--board");
      argv.push_back(board);
      if (board.rfind("radio", 0) == 0)
        assignments += board.substr(board.find(':') + 1) + "=1\n";
    }
    ASSERT_TRUE(boards_.Start(argv));
    ASSERT_TRUE(boards_.WaitForLine("listening " + socket_, kDeadline)) << boards_.Errors();
    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    const int port = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port, 0) << sim_.Errors();
    WriteBridgeSettings(config_, port, 500, assignments);
  }

  bool StartBridge(ChildProcess& bridge) {
    return bridge.Start({QO_PROGRAM, "--no-tray", "--boards", "emu:" + socket_},
                        {config_.EnvEntry()});
  }

  std::optional<std::size_t> SimReceived(const std::string& name, std::size_t from) {
    const std::string prefix = "recv " + codes_.at(name) + "=";
    return sim_.WaitForLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; },
                            kDeadline, from);
  }

  std::size_t LogsMentioning(const std::string& text) {
    return systest::LogsMentioning(config_, text);
  }

  ConfigFolder config_;
  std::string socket_;
  std::map<std::string, std::string> codes_;
  ChildProcess boards_, sim_, bridge_;
};

// The boards report their switches as soon as they are loaded, which is when the connection
// comes up, while the simulator's lexicon may still be on its way.
TEST_F(ReliabilitySystemTest, StartUpSwitchStateReachesTheSimulatorEveryTime) {
  StartOthers({"radio-n:" + UniqueSerial('R'), "radio-t:" + UniqueSerial('R'),
               "xpndr-n:" + UniqueSerial('X'), "xpndr-t:" + UniqueSerial('X')});
  constexpr int kStartUps = 20;
  int reached = 0;
  for (int run = 0; run < kStartUps; ++run) {
    SCOPED_TRACE(run);
    const std::size_t from = sim_.Lines().size();
    ChildProcess bridge;
    ASSERT_TRUE(StartBridge(bridge));
    ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline, from)) << bridge.Errors();
    if (SimReceived("TcasPanSel", from))
      ++reached;
    // A quick end: the next start-up needs only the single-instance name and the simulator free.
    bridge.Signal(SIGKILL);
    bridge.WaitExit(kDeadline);
    ASSERT_TRUE(sim_.WaitForLine("disconnected", kDeadline, from));
  }
  EXPECT_EQ(reached, kStartUps);
  std::printf("[ figures  ] start-up switch state reached the simulator in %d of %d start-ups\n",
              reached, kStartUps);
}

TEST_F(ReliabilitySystemTest, ThirtyTwoBoardsPresentAtStartAreLoadedOnce) {
  std::vector<std::string> boards;
  std::vector<std::string> radios, xpndrs;
  for (int i = 0; i < 16; ++i) {
    radios.push_back(UniqueSerial('R'));
    xpndrs.push_back(UniqueSerial('X'));
    boards.push_back("radio-n:" + radios.back());
    boards.push_back("xpndr-n:" + xpndrs.back());
  }
  StartOthers(boards);
  const auto started = Clock::now();
  ASSERT_TRUE(StartBridge(bridge_));
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
  const auto log = config_.MainLog(bridge_.Pid());
  ASSERT_TRUE(WaitForLogLines(log, IsLoad, 1, kDeadline)) << bridge_.Errors();
  const auto loaded = Clock::now();

  // Every board shows the simulator's values.
  const std::size_t from = boards_.Lines().size();
  sim_.WriteLine("send RcpDispL=123.450118.000");
  sim_.WriteLine("send TcasPanStat=XPDR4567 N");
  for (const std::string& radio : radios)
    EXPECT_TRUE(boards_.WaitForLine(radio + " digits 1-6 \"123.450\"", kDeadline, from)) << radio;
  for (const std::string& xpndr : xpndrs)
    EXPECT_TRUE(boards_.WaitForLine(xpndr + " digits 2-5 \"4567\"", kDeadline, from)) << xpndr;
  const auto shown = Clock::now();

  std::vector<std::string> loads;
  for (const LogLine& line : ReadLog(log)) {
    if (IsLoad(line))
      loads.push_back(line.message);
  }
  EXPECT_EQ(loads, std::vector<std::string>{"Found 32 controllers to work with"});
  const auto ms = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf(
      "[ figures  ] 32 boards: loaded %lld ms after start, shown %lld ms after start, "
      "%zu load(s)\n",
      ms(loaded - started), ms(shown - started), loads.size());
}

TEST_F(ReliabilitySystemTest, AStoppedBoardEmulatorLeavesTheSimulatorServed) {
  const std::string radio = UniqueSerial('R');
  const std::string xpndr = UniqueSerial('X');
  StartOthers({"radio-n:" + radio, "xpndr-n:" + xpndr, "radio-t:" + UniqueSerial('R'),
               "xpndr-t:" + UniqueSerial('X')});
  ASSERT_TRUE(StartBridge(bridge_));
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
  sim_.WriteLine("send RcpDispL=100.000100.000");
  ASSERT_TRUE(boards_.WaitForLine(radio + " digits 1-6 \"100.000\"", kDeadline));

  // Values flow while the emulator stops: the writes to its boards fill the socket and stall.
  ASSERT_TRUE(boards_.Signal(SIGSTOP));
  for (int i = 0; i < 400; ++i) {
    char value[32];
    std::snprintf(value, sizeof value, "1%02d.%03d1%02d.%03d", i % 100, i, (i + 7) % 100, i);
    sim_.WriteLine(std::string("send RcpDispL=") + value);
    sim_.WriteLine("send TcasPanStat=XPDR" + std::to_string(1000 + i % 7000) + " N");
  }
  // The simulator is still read: a value sent now reaches the radio module within the deadline.
  sim_.WriteLine("send RcpDispL=199.999188.888");
  qo::testing::WaitUntil([&] { return LogsMentioning("RcpDispL: 199.999/188.888") > 0; }, kDeadline,
                         50ms);
  EXPECT_GT(LogsMentioning("RcpDispL: 199.999/188.888"), 0u) << "the simulator is not read";

  // SIGTERM is honoured within 2 s, and the simulator is told "exit".
  const std::size_t from = sim_.Lines().size();
  const auto signalled = Clock::now();
  ASSERT_TRUE(bridge_.Signal(SIGTERM));
  const auto status = bridge_.WaitExit(2000ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  ASSERT_TRUE(status.has_value()) << "still running " << took.count() << " ms after SIGTERM";
  EXPECT_EQ(*status, 0) << bridge_.Errors();
  EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, from));
  std::printf(
      "[ figures  ] with the board emulator stopped, SIGTERM ended the program in %lld ms\n",
      static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace qo::systest
