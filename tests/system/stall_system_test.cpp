// Boards that stop taking reports, end to end with orvik-sim and board-emu acknowledging every
// report a frame after it came (as USB does): the program still ends at once when asked, a
// stalled board shows the newest value as soon as it takes reports again, and it costs the other
// boards nothing.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 30s;

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The radio display text "AAA.AAABBB.BBB" for value i, and the left digits the board shows.
std::string RadioValue(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "1%02d.%03d1%02d.%03d", 18 + i % 18, (i * 25) % 1000,
                18 + (i + 5) % 18, (i * 5) % 1000);
  return text;
}
std::string ActiveDigits(int i) {
  return RadioValue(i).substr(0, 7);
}

class StallSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    socket_ = config_.Root() + "/boards.sock";
    codes_ = ReadSimulatorCodes(QO_ORVIK_SIM, kDeadline);
    radioN_ = UniqueSerial('R');
    radioT_ = UniqueSerial('R');
    xpndrN_ = UniqueSerial('X');
    xpndrT_ = UniqueSerial('X');
  }

  void TearDown() override { EndRun(bridge_, SIGTERM, sim_, boards_, kDeadline); }

  // The four panel boards, both radios on the left, each report acknowledged 1 ms after it
  // came; the bridge connected and the radios showing a first value.
  void StartAll() {
    ASSERT_TRUE(boards_.Start({QO_BOARD_EMU, "--plain", "--frame-ms", "1", "--socket", socket_,
                               "--board", "radio-n:" + radioN_, "--board", "radio-t:" + radioT_,
                               "--board", "xpndr-n:" + xpndrN_, "--board", "xpndr-t:" + xpndrT_}));
    ASSERT_TRUE(boards_.WaitForLine("listening " + socket_, kDeadline)) << boards_.Errors();
    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    const int port = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port, 0) << sim_.Errors();
    WriteBridgeSettings(config_, port, 500, radioN_ + "=1\n" + radioT_ + "=1\n");
    ASSERT_TRUE(bridge_.Start({QO_PROGRAM, "--no-tray", "--boards", "emu:" + socket_},
                              {config_.EnvEntry()}));
    ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
    ShowOnRadios(0);
  }

  // Sends value i and waits until both radios show it (or only `only` when given); the time
  // that took.
  std::optional<Clock::duration> ShowOnRadios(int i, const std::string& only = "") {
    const std::size_t from = boards_.Lines().size();
    const auto sent = Clock::now();
    sim_.WriteLine("send RcpDispL=" + RadioValue(i));
    for (const std::string& serial : {radioN_, radioT_}) {
      if (!only.empty() && serial != only)
        continue;
      const std::string shown = serial + " digits 1-6 \"" + ActiveDigits(i) + "\"";
      if (!boards_.WaitForLine(shown, kDeadline, from))
        return std::nullopt;
    }
    return Clock::now() - sent;
  }

  // Stalls the board and waits until the bridge says it is not answering, which it finds out
  // from a write that is not taken: `value` is sent for that.
  void Stall(const std::string& serial, int value) {
    ASSERT_TRUE(boards_.WriteLine("stall " + serial));
    const std::string other = serial == radioN_ ? radioT_ : radioN_;
    ASSERT_TRUE(ShowOnRadios(value, other)) << "the other radio is not served";
    ASSERT_TRUE(bridge_.WaitForErrorText("board " + serial + " is not answering since", kDeadline))
        << bridge_.Errors();
  }

  std::size_t Loads() {
    std::size_t loads = 0;
    for (const LogLine& l : ReadLog(config_.MainLog(bridge_.Pid()))) {
      loads += l.function == "CQuenmarOrvikDlg::LoadDevices" && l.message.rfind("Found ", 0) == 0
                   ? 1
                   : 0;
    }
    return loads;
  }

  ConfigFolder config_;
  std::string socket_;
  std::map<std::string, std::string> codes_;
  std::string radioN_, radioT_, xpndrN_, xpndrT_;
  ChildProcess boards_, sim_, bridge_;
};

TEST_F(StallSystemTest, SigtermWithAStalledBoardEndsAtOnceAndTheSimulatorGetsExit) {
  StartAll();
  Stall(radioN_, 1);
  for (int i = 2; i <= 600; ++i)
    sim_.WriteLine("send RcpDispL=" + RadioValue(i));
  // The other radio is served meanwhile: it shows the last of them.
  ASSERT_TRUE(ShowOnRadios(601, radioT_));

  const std::size_t from = sim_.Lines().size();
  const auto signalled = Clock::now();
  ASSERT_TRUE(bridge_.Signal(SIGTERM));
  // The 1 s the simulator gets after "exit", and at most 1.2 s more.
  const auto status = bridge_.WaitExit(2200ms);
  const auto took = Clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << "still running " << Ms(took) << " ms after SIGTERM";
  EXPECT_EQ(*status, 0) << bridge_.Errors();
  EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, from));
  std::printf("[ figures  ] with a stalled board, SIGTERM ended the program in %lld ms\n",
              Ms(took));
}

TEST_F(StallSystemTest, AStalledBoardShowsTheNewestValueSoonAfterItTakesReportsAgain) {
  StartAll();
  const std::size_t loads = Loads();
  // Values flow for 6 s while the board takes nothing.
  const auto stalledUntil = Clock::now() + 6s;
  Stall(radioN_, 1);
  int i = 2;
  for (; Clock::now() < stalledUntil; ++i)
    ASSERT_TRUE(ShowOnRadios(i, radioT_)) << "the other radio is not served";

  const std::size_t from = boards_.Lines().size();
  const auto resumed = Clock::now();
  ASSERT_TRUE(boards_.WriteLine("resume " + radioN_));
  const std::string newest = radioN_ + " digits 1-6 \"" + ActiveDigits(i - 1) + "\"";
  const auto shown = boards_.WaitForLine(newest, 1000ms, from);
  const auto took = Clock::now() - resumed;
  ASSERT_TRUE(shown) << "not the newest value " << Ms(took) << " ms after taking reports again";
  ASSERT_TRUE(bridge_.WaitForErrorText("board " + radioN_ + " answers again", kDeadline));
  // Without a replug: the board kept its place, and it answers again once, not once per row.
  EXPECT_EQ(Loads(), loads);
  EXPECT_EQ(bridge_.CountInErrors("board " + radioN_ + " answers again"), 1u);
  // And it keeps up from here on.
  ASSERT_TRUE(ShowOnRadios(i));
  std::printf(
      "[ figures  ] after a 6 s stall under %d values the newest showed %lld ms after the "
      "board took reports again\n",
      i - 1, Ms(took));
}

TEST_F(StallSystemTest, AStalledBoardLeavesTheOthersAsFastAsBefore) {
  StartAll();
  // The radio that keeps answering; its value-to-digits time, median of many.
  auto median = [&](int first) {
    std::vector<long long> us;
    for (int k = 0; k < 60; ++k) {
      const auto took = ShowOnRadios(first + k, radioT_);
      EXPECT_TRUE(took);
      if (took)
        us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(*took).count());
    }
    std::sort(us.begin(), us.end());
    return us.empty() ? 0LL : us[us.size() / 2];
  };
  median(1000);  // warmed up
  const long long unstalled = median(2000);
  Stall(radioN_, 2999);
  const long long stalled = median(3000);
  ASSERT_TRUE(boards_.WriteLine("resume " + radioN_));
  std::printf(
      "[ figures  ] value to digits on the answering radio, median of 60: %lld us with every "
      "board answering, %lld us with the other radio stalled\n",
      unstalled, stalled);
  EXPECT_LE(stalled, unstalled + unstalled / 5);
}

}  // namespace
}  // namespace qo::systest
