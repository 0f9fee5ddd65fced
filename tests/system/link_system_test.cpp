// The simulator link end to end, with orvik-sim and board-emu: what a simulator can make the
// program hold (a lexicon of a million names, new names on every connection), and what the
// boards send while the lexicon is still on its way.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 60s;

struct Memory {
  long residentKb = 0;
  long peakKb = 0;
};

Memory MemoryOf(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "VmRSS:")
      fields >> m.residentKb;
    else if (key == "VmHWM:")
      fields >> m.peakKb;
  }
  return m;
}

class LinkSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    radio_ = UniqueSerial('R');
    xpndr_ = UniqueSerial('X');
    codes_ = ReadSimulatorCodes(QO_ORVIK_SIM, kDeadline);
    ASSERT_TRUE(codes_.count("SwitchesRcpL") && codes_.count("RotSelRcpL"));
  }

  void TearDown() override { EndRun(bridge_, SIGTERM, sim_, boards_, kDeadline); }

  // board-emu with a radio board (left) and a transponder board, orvik-sim with `simOptions`,
  // then the program.
  void Start(const std::vector<std::string>& simOptions) {
    const std::string socket = config_.Root() + "/boards.sock";
    ASSERT_TRUE(boards_.Start({QO_BOARD_EMU, "--plain", "--socket", socket, "--board",
                               "radio-n:" + radio_, "--board", "xpndr-n:" + xpndr_}));
    ASSERT_TRUE(boards_.WaitForLine("listening " + socket, kDeadline)) << boards_.Errors();
    std::vector<std::string> argv{QO_ORVIK_SIM, "--port", "0"};
    argv.insert(argv.end(), simOptions.begin(), simOptions.end());
    ASSERT_TRUE(sim_.Start(argv));
    const int port = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port, 0) << sim_.Errors();
    WriteBridgeSettings(config_, port, 1000, radio_ + "=1\n");
    ASSERT_TRUE(bridge_.Start({QO_PROGRAM, "--no-tray", "--boards", "emu:" + socket},
                              {config_.EnvEntry()}));
  }

  // The line the simulator prints for a change the program sent.
  bool IsReceived(const std::string& line, const std::string& name, const std::string& value) {
    return line == "recv " + codes_.at(name) + "=" + value;
  }
  std::optional<std::size_t> SimReceived(const std::string& name, const std::string& value,
                                         std::size_t from) {
    return sim_.WaitForLine([&](const std::string& l) { return IsReceived(l, name, value); },
                            kDeadline, from);
  }

  std::string radio_, xpndr_;
  std::map<std::string, std::string> codes_;
  ConfigFolder config_;
  ChildProcess boards_, sim_, bridge_;
};

// A simulator whose lexicon holds a million names, the same ones or new ones on every
// connection, and which drops the connection three times. The program must keep only what its
// panels use: its resident memory stays within a bound far below what a million names would
// cost, and comes back to where it stood after the first connection. The panels work on every
// connection: a display value reaches the radio board, a press reaches the simulator.
struct LexiconCase {
  const char* label;
  std::vector<std::string> simOptions;
};

class HugeLexiconSystemTest : public LinkSystemTest,
                              public ::testing::WithParamInterface<LexiconCase> {};

TEST_P(HugeLexiconSystemTest, LeavesMemoryBoundedOverThreeReconnections) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().simOptions));
  std::vector<Memory> after;
  std::size_t from = 0;
  for (int connection = 1; connection <= 4; ++connection) {
    SCOPED_TRACE(connection);
    const auto connected = sim_.WaitForLine("connected", kDeadline, from);
    ASSERT_TRUE(connected) << bridge_.Errors();
    // The value comes behind the whole lexicon, so once the board shows it the lexicon has been
    // read.
    const std::size_t boardsFrom = boards_.Lines().size();
    const std::string frequency = std::to_string(110 + connection) + ".250";
    sim_.WriteLine("send RcpDispL=" + frequency + "121.500");
    ASSERT_TRUE(
        boards_.WaitForLine(radio_ + " digits 1-6 \"" + frequency + "\"", kDeadline, boardsFrom))
        << boards_.AllOutput().substr(0, 4000);
    after.push_back(MemoryOf(bridge_.Pid()));
    // A press of the left radio's switch 3 is sent with the code of this connection.
    boards_.WriteLine("pulse " + radio_ + " 3");
    const auto pressed = SimReceived("SwitchesRcpL", "1", *connected);
    ASSERT_TRUE(pressed) << bridge_.Errors();
    if (connection < 4) {
      sim_.WriteLine("drop");
      const auto dropped = sim_.WaitForLine("disconnected", kDeadline, *pressed);
      ASSERT_TRUE(dropped);
      from = *dropped + 1;
    }
  }
  std::string figures;
  for (const Memory& m : after)
    figures += " " + std::to_string(m.residentKb);
  std::printf("[ figures  ] %s: resident kB after each of 4 connections:%s; peak %ld kB\n",
              GetParam().label, figures.c_str(), after.back().peakKb);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // What the program may hold at its peak, and what it may gain from the first connection to the
  // fourth. A million names kept would cost some 280 MB, each connection with new names some 140
  // MB more.
  constexpr long kPeakBoundKb = 48 * 1024;
  constexpr long kGrowthBoundKb = 2 * 1024;
  EXPECT_LE(after.back().peakKb, kPeakBoundKb);
  EXPECT_LE(after.back().residentKb, after.front().residentKb + kGrowthBoundKb);
#else
  // The sanitizers' shadow memory (and AddressSanitizer's quarantine) make resident memory say
  // little here; AddressSanitizer's leak check at the end still runs.
#endif
  // The lexicon went past what is kept: one line for each connection says so.
  std::size_t bounded = 0;
  for (const LogLine& line : ReadLog(config_.MainLog(bridge_.Pid())))
    bounded += line.message.rfind("The simulator's lexicon has more than", 0) == 0 ? 1 : 0;
  EXPECT_EQ(bounded, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Lexicons, HugeLexiconSystemTest,
    ::testing::Values(LexiconCase{"SameNames", {"--lexicon-extra", "1000000"}},
                      LexiconCase{"NewNamesEachConnection",
                                  {"--lexicon-extra", "1000000", "--lexicon-vary"}}),
    [](const ::testing::TestParamInfo<LexiconCase>& param) { return param.param.label; });

// The boards are loaded as soon as the connection is made, and a person may press and turn
// before the simulator's lexicon has come. Every change must reach the simulator, in the order
// it was made, once the lexicon has named it: a press and its release stay two changes, knob
// steps stay steps.
struct EarlyChangesCase {
  const char* label;
  std::vector<std::string> boardCommands;  // "%R" stands for the radio board's serial
  std::string logged;                      // what the radio module logs for each change
  std::size_t changes;
  // Lines of `logged` that the board's start-up report gives (its first full switch state).
  std::size_t startUp;
  std::string name;
  std::vector<std::string> values;  // what the simulator receives for `name`, in order
};

class EarlyChangesSystemTest : public LinkSystemTest,
                               public ::testing::WithParamInterface<EarlyChangesCase> {};

TEST_P(EarlyChangesSystemTest, ReachTheSimulatorInOrderOnceTheLexiconHasCome) {
  const EarlyChangesCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start({"--lexicon-delay", "5000"}));
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
  ASSERT_TRUE(boards_.WaitForLine(radio_ + " reporting 64", kDeadline)) << boards_.AllOutput();
  const std::string logged = c.logged + radio_ + ":";
  // The start-up report is handled on the switch reader's thread and may still be on its way.
  qo::testing::WaitUntil([&] { return LogsMentioning(config_, logged) >= c.startUp; }, kDeadline);
  const std::size_t loggedBefore = LogsMentioning(config_, logged);
  ASSERT_EQ(loggedBefore, c.startUp);
  for (std::string command : c.boardCommands) {
    command.replace(command.find("%R"), 2, radio_);
    boards_.WriteLine(command);
  }
  // The radio module has handled every change, and the lexicon is still to come.
  qo::testing::WaitUntil(
      [&] { return LogsMentioning(config_, logged) >= loggedBefore + c.changes; }, kDeadline);
  ASSERT_EQ(LogsMentioning(config_, logged), loggedBefore + c.changes);
  ASSERT_FALSE(sim_.WaitForLine("lexicon", 0ms))
      << "the lexicon came before the changes were made; the test proves nothing";

  const auto lexicon = sim_.WaitForLine("lexicon", kDeadline);
  ASSERT_TRUE(lexicon);
  // What the boards reported at start-up comes first, then the changes in order.
  const auto last =
      sim_.WaitForLine([&](const std::string& l) { return IsReceived(l, c.name, c.values.back()); },
                       kDeadline, *lexicon);
  ASSERT_TRUE(last) << sim_.AllOutput();
  ASSERT_TRUE(sim_.WaitForQuiet(500ms, kDeadline));
  const std::string prefix = "recv " + codes_.at(c.name) + "=";
  std::vector<std::string> received;
  for (std::size_t i = *lexicon; i < sim_.Lines().size(); ++i) {
    if (sim_.Lines()[i].rfind(prefix, 0) == 0)
      received.push_back(sim_.Lines()[i].substr(prefix.size()));
  }
  ASSERT_GE(received.size(), c.values.size()) << sim_.AllOutput();
  const std::vector<std::string> tail(received.end() - static_cast<long>(c.values.size()),
                                      received.end());
  EXPECT_EQ(tail, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EarlyChangesSystemTest,
    ::testing::Values(
        // Switch 2 of the radio panel is selection code 0: its press sends 0, its release -1.
        EarlyChangesCase{"PressAndRelease",
                         {"press %R 2", "release %R 2"},
                         "Processing switch on ",
                         2,
                         1,  // switch 2 is open at start: its release is sent
                         "SwitchesRcpL",
                         {"0", "-1"}},
        EarlyChangesCase{"ThreeKnobSteps",
                         {"knob %R outer up 2", "knob %R outer down"},
                         "Processing encoder on ",
                         3,
                         0,
                         "RotSelRcpL",
                         {"0;1;0", "0;1;0", "0;-1;0"}}),
    [](const ::testing::TestParamInfo<EarlyChangesCase>& param) { return param.param.label; });

// A server that cannot be had: a name that does not resolve, or nobody listening. The program
// retries every second and the loop stays free all the while: a second start's news (the radio
// positions it stored) is answered at once, whenever it comes, and SIGTERM ends the program at
// once, since no connection was open and so nothing is told "exit" or waited for.
struct UnreachableCase {
  const char* label;
  std::string server;
};

class UnreachableServerSystemTest : public ::testing::TestWithParam<UnreachableCase> {
 protected:
  void SetUp() override {
    static const bool isolated = IsolateNetwork();
    (void)isolated;
  }
  void TearDown() override {
    if (program_.Pid() > 0 && program_.Running()) {
      program_.Signal(SIGKILL);
      program_.WaitExit(kDeadline);
    }
  }
  std::vector<std::string> Argv(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv{QO_PROGRAM, "--no-tray", "--boards",
                                  "emu:" + config_.Root() + "/no-boards.sock"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  ConfigFolder config_;
  ChildProcess program_;
};

TEST_P(UnreachableServerSystemTest, RetriesWithoutHoldingTheLoop) {
  // What "at once" allows here; a retry that held the loop for its one-second wait for "exit"
  // made about half of the answers late by up to a second.
  constexpr auto kPromptly = 300ms;
  constexpr auto kEndBound = 200ms;
  std::string server = GetParam().server;
  if (server.empty())
    server = "127.0.0.1\nPort=" + std::to_string(FreeLocalPort());
  config_.WriteSettings("Orvik Modules", "Server=" + server + "\nReconnect=1000\nLogging=1\n");
  ASSERT_TRUE(program_.Start(Argv({}), {config_.EnvEntry()}));
  const auto log = config_.MainLog(program_.Pid());
  const auto isRetry = [](const LogLine& l) {
    return l.message.rfind("Unable to connect to Orvik (", 0) == 0;
  };
  ASSERT_TRUE(WaitForLogLines(log, isRetry, 2, kDeadline)) << program_.Errors();

  // Second starts spread over more than two retries.
  constexpr int kProbes = 12;
  std::chrono::milliseconds slowest{0};
  for (int probe = 0; probe < kProbes; ++probe) {
    SCOPED_TRACE(probe);
    program_.CountInErrors("radio positions changed");  // takes in what was written so far
    const std::size_t offset = program_.Errors().size();
    // From the second start's own start, which it takes a few milliseconds to get through.
    const auto asked = Clock::now();
    ChildProcess second;
    ASSERT_TRUE(
        second.Start(Argv({"--assign", UniqueSerial('R') + "=left"}), {config_.EnvEntry()}));
    ASSERT_TRUE(program_.WaitForErrorText("radio positions changed", kDeadline, offset))
        << program_.Errors();
    slowest = std::max(slowest,
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
    ASSERT_EQ(second.WaitExit(kDeadline), 0) << second.Errors();
    std::this_thread::sleep_for(150ms);  // the probes are spread over time on purpose
  }
  std::size_t retries = 0;
  for (const LogLine& line : ReadLog(log))
    retries += isRetry(line) ? 1 : 0;

  const auto signalled = Clock::now();
  ASSERT_TRUE(program_.Signal(SIGTERM));
  const auto status = program_.WaitExit(kDeadline);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  ASSERT_EQ(status, 0) << program_.Errors();
  std::printf(
      "[ figures  ] %s: %zu retries; slowest of %d second starts answered in %lld ms; SIGTERM "
      "ended the program in %lld ms\n",
      GetParam().label, retries, kProbes, static_cast<long long>(slowest.count()),
      static_cast<long long>(took.count()));
  EXPECT_GE(retries, 3u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(slowest, kPromptly);
  EXPECT_LE(took, kEndBound);
#else
  // Sanitizers slow every step several times over; the times above are the release build's.
  EXPECT_LE(slowest, 4 * kPromptly);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UnreachableServerSystemTest,
    ::testing::Values(UnreachableCase{"UnresolvableName", "no-such-host.invalid"},
                      UnreachableCase{"NobodyListening", ""}),
    [](const ::testing::TestParamInfo<UnreachableCase>& param) { return param.param.label; });

// Exit with a connection open: the simulator is told "exit" and given its second, and the
// program has ended at most 200 ms after that second.
TEST_F(LinkSystemTest, ExitWithAConnectionEndsWithinTheWaitForExit) {
  constexpr auto kWait = 1000ms;
  constexpr auto kEndBound = kWait + 200ms;
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
  ASSERT_TRUE(boards_.WaitForLine(radio_ + " reporting 64", kDeadline)) << boards_.AllOutput();
  const std::size_t from = sim_.Lines().size();
  const auto signalled = Clock::now();
  ASSERT_TRUE(bridge_.Signal(SIGTERM));
  const auto status = bridge_.WaitExit(kDeadline);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  ASSERT_EQ(status, 0) << bridge_.Errors();
  EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, from));
  std::printf("[ figures  ] connected: SIGTERM ended the program in %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_GE(took, kWait);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(took, kEndBound);
#endif
}

}  // namespace
}  // namespace qo::systest
