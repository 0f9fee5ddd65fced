// The whole bridge end to end: the real program between orvik-sim and board-emu, its boards on
// the emulated-board transport. Every wait is for a line the other programs print, with a
// deadline.
//
// Every case runs with the boards on board-emu's Unix socket and on its TCP port, and once more
// with board-emu acknowledging every report a 1 ms frame later, as a USB board does. With
// QO_WINDOWS_PROGRAM naming a cross-built Windows program, the same cases run that program under
// Wine instead (boards over TCP, since Winsock under Wine has no Unix sockets), with the Linux
// orvik-sim and board-emu; QO_WINE names the Wine loader (default /usr/lib/wine/wine64) and the
// environment's WINEPREFIX the prefix, whose Wine server should be running already.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

// What a loaded build machine may need for anything to happen.
constexpr auto kDeadline = 20s;

// How the bridge under test runs and reaches its boards.
struct BridgeKind {
  const char* name;
  bool tcp;      // board-emu's TCP port rather than its Unix socket
  bool windows;  // the Windows program under Wine
  // board-emu's --frame-ms: its boards acknowledge each report this much later; none without.
  const char* frameMs = nullptr;
};

const char* WindowsProgram() {
  const char* program = std::getenv("QO_WINDOWS_PROGRAM");
  return program != nullptr && *program != '\0' ? program : nullptr;
}

std::vector<BridgeKind> BridgeKinds() {
  if (WindowsProgram() != nullptr)
    return {{"Wine", true, true}, {"WineUsbFrames", true, true, "1"}};
  return {{"UnixSocket", false, false}, {"Tcp", true, false}, {"UsbFrames", false, false, "1"}};
}

// A Unix path as a Windows program under Wine reaches it: on drive Z:, with backslashes.
std::string WinePath(const std::string& path) {
  std::string text = "Z:" + path;
  for (char& c : text) {
    if (c == '/')
      c = '\\';
  }
  return text;
}

// The program's single-instance name and the boards' shared objects live in the user's runtime
// folder; one of the test's own keeps a bridge that someone else runs on this machine from ending
// ours as a second copy, and ours from disturbing theirs. A network namespace of its own (with its
// own loopback) keeps the test's ports apart too; where namespaces cannot be had, the tests share
// the machine's network.
//
// The Windows program's named objects are kept apart by its Wine prefix instead, and its sockets
// are made by the Wine server, which runs in the machine's network, so the test must stay there.
void IsolateFromOtherCopies() {
  static bool done = false;
  if (done)
    return;
  done = true;
  IsolateNamedObjects();
  if (WindowsProgram() != nullptr)
    return;
  IsolateNetworkNamespace();
}

class BridgeSystemTest : public ::testing::TestWithParam<BridgeKind> {
 protected:
  void SetUp() override {
    IsolateFromOtherCopies();
    radio_ = UniqueSerial('R');
    xpndr_ = UniqueSerial('X');
    if (fourBoards_) {
      radio2_ = UniqueSerial('R');
      xpndr2_ = UniqueSerial('X');
    }
    ReadLexicon();

    if (!emulatorAfterBridge_) {
      ASSERT_NO_FATAL_FAILURE(StartBoards(GetParam().tcp ? "0" : ""));
    }
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    if (emulatorAfterBridge_) {
      // As the demo starts them: the bridge first, on an address nobody listens on yet, and
      // board-emu a moment later.
      const std::string tcpPort = GetParam().tcp ? std::to_string(FreeLocalPort()) : "";
      StartBridge("emu:" + (GetParam().tcp ? "tcp:127.0.0.1:" + tcpPort : SocketPath()));
      std::this_thread::sleep_for(500ms);
      ASSERT_NO_FATAL_FAILURE(StartBoards(tcpPort));
    } else {
      StartBridge("emu:" + boardsAddress_);
    }
    ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
    // The boards present at start are loaded once, with the connection (their arrivals, which
    // come while it is being made, wait for it); the modules have taken the boards once a value
    // sent after it shows on both of them.
    ASSERT_TRUE(WaitForLogLines(
        MainLog(),
        [](const LogLine& l) {
          return l.function == "CQuenmarOrvikDlg::LoadDevices" &&
                 (l.message.rfind("Found ", 0) == 0 || l.message.rfind("Unable", 0) == 0);
        },
        1, kDeadline))
        << bridge_.Errors();
    sim_.WriteLine("send RcpDispL=100.000100.000");
    sim_.WriteLine("send TcasPanStat=XPDR0000 N");
    if (assignRadio_) {
      ASSERT_TRUE(BoardLine(radio_ + " digits 1-6 \"100.000\"")) << boards_.AllOutput();
    }
    ASSERT_TRUE(BoardLine(xpndr_ + " digits 2-5 \"0000\"")) << boards_.AllOutput();
    ASSERT_TRUE(BoardLine(xpndr_ + " reporting 64")) << boards_.AllOutput();
  }

  std::string SocketPath() const { return config_.Root() + "/boards.sock"; }

  // board-emu with the fixture's boards, on the TCP port `tcpPort` ("0": any free one) or, when
  // it is empty, on SocketPath(); boardsAddress_ is where it listens, as "--boards emu:" takes it.
  void StartBoards(const std::string& tcpPort) {
    const std::vector<std::string> listen =
        !tcpPort.empty() ? std::vector<std::string>{"--tcp", tcpPort}
                         : std::vector<std::string>{"--socket", SocketPath()};
    std::vector<std::string> emu = {QO_BOARD_EMU, "--plain"};
    emu.insert(emu.end(), listen.begin(), listen.end());
    if (GetParam().frameMs != nullptr)
      emu.insert(emu.end(), {"--frame-ms", GetParam().frameMs});
    emu.insert(emu.end(),
               {"--board", "radio-n:" + radio_, "--board", "xpndr-n:" + xpndr_ + ":1002"});
    if (fourBoards_)
      emu.insert(emu.end(), {"--board", "radio-t:" + radio2_, "--board", "xpndr-t:" + xpndr2_});
    ASSERT_TRUE(boards_.Start(emu));
    // board-emu names its address as the bridge's --boards option takes it after "emu:".
    const auto boardsListening = ListeningAddress(boards_, kDeadline);
    ASSERT_TRUE(boardsListening) << boards_.Errors();
    boardsAddress_ = *boardsListening;
    ASSERT_EQ(boardsAddress_.rfind("tcp:127.0.0.1:", 0) == 0, GetParam().tcp) << boardsAddress_;
  }

  // orvik-sim on a free port, and the bridge's settings pointing at it.
  void StartSimulator() {
    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    port_ = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port_, 0) << sim_.Errors();

    WriteBridgeSettings(config_, port_, 1000,
                        (assignRadio_ ? radio_ + "=1\n" : std::string()) +
                            (fourBoards_ ? radio2_ + "=2\n" : std::string()));
  }

  void TearDown() override {
    // Ctrl-C ends the run as the tray's Exit does, on Linux and under Wine alike.
    EndRun(bridge_, SIGINT, sim_, boards_, kDeadline);
  }

  void StartBridge(const std::string& boards) {
    if (!GetParam().windows) {
      ASSERT_TRUE(
          bridge_.Start({QO_PROGRAM, "--no-tray", "--boards", boards}, {config_.EnvEntry()}));
      return;
    }
    const char* wine = std::getenv("QO_WINE");
    ASSERT_TRUE(bridge_.Start({wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64",
                               WindowsProgram(), "--no-tray", "--boards", boards},
                              {"QO_APPDATA_FOLDER=" + WinePath(config_.Root()), "WINEDEBUG=-all"}));
  }

  // The main window's log. A Windows program under Wine has a process id of its own, so its log
  // is the one log of that name in the folder.
  std::filesystem::path MainLog() const {
    if (!GetParam().windows)
      return config_.MainLog(bridge_.Pid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(config_.ProgramFolder(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 12 && name.compare(name.size() - 12, 12, "-Quenmar.log") == 0)
        return entry.path();
    }
    return config_.ProgramFolder() / "no-Quenmar.log";
  }

  // The simulator's code for each variable name, from its lexicon ("LA0001_S_=RcpDispL" gives
  // QA1).
  void ReadLexicon() {
    codes_ = ReadSimulatorCodes(QO_ORVIK_SIM, kDeadline);
    ASSERT_TRUE(codes_.count("TcasPanSel") && codes_.count("SwitchesRcpL"));
  }

  // The simulator prints each line the bridge sends as "recv CODE=VALUE".
  bool ReceivedByName(const std::string& line, const std::string& name, const std::string& value) {
    return line == "recv " + codes_.at(name) + "=" + value;
  }

  std::optional<std::size_t> BoardLine(const std::string& line, std::size_t from = 0) {
    return boards_.WaitForLine(line, kDeadline, from);
  }
  std::optional<std::size_t> SimReceived(const std::string& name, const std::string& value,
                                         std::size_t from = 0) {
    return sim_.WaitForLine([&](const std::string& l) { return ReceivedByName(l, name, value); },
                            kDeadline, from);
  }

  // Voluntary context switches of all the bridge's threads: each is a wait that ended.
  long long BridgeWakeups() {
    long long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(bridge_.Pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
          total += std::stoll(line.substr(24));
      }
    }
    return total;
  }

  // Returns once board-emu has printed nothing for `quiet`, or false at the deadline.
  bool WaitForQuietBoards(std::chrono::milliseconds quiet) {
    return boards_.WaitForQuiet(quiet, kDeadline);
  }

  // False: the radio board has no stored position when the bridge starts.
  bool assignRadio_ = true;
  // True: board-emu starts after the bridge, as the demo starts them.
  bool emulatorAfterBridge_ = false;
  std::string boardsAddress_;
  ConfigFolder config_;
  bool fourBoards_ = false;
  std::string radio_, xpndr_, radio2_, xpndr2_;
  int port_ = 0;
  std::map<std::string, std::string> codes_;
  ChildProcess boards_, sim_, bridge_;
};

TEST_P(BridgeSystemTest, DisplayValueReachesTheLeftBoardsDigits) {
  const std::size_t before = boards_.Lines().size();
  sim_.WriteLine("send RcpDispL=118.000121.500");
  EXPECT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\"", before)) << boards_.AllOutput();
  const auto last = BoardLine(radio_ + " digits 7-12 \"121.500\"", before);
  ASSERT_TRUE(last) << boards_.AllOutput();
  // Only the left radio shows it.
  for (std::size_t i = before; i <= *last; ++i) {
    const std::string& line = boards_.Lines()[i];
    if (line.find("118.000") != std::string::npos || line.find("121.500") != std::string::npos) {
      EXPECT_EQ(line.rfind(radio_ + " digits", 0), 0u) << line;
    }
  }
}

// A board that takes nothing does not hold up the end: Ctrl-C (SIGINT, which Wine hands to the
// Windows program as the console's Ctrl-C) ends the program within the 1 s the simulator is given
// after "exit" and 1.2 s more, and the simulator gets "exit".
TEST_P(BridgeSystemTest, CtrlCWithAStalledBoardEndsTheProgramAtOnce) {
  if (GetParam().frameMs == nullptr)
    GTEST_SKIP() << "board-emu stalls a board only when it acknowledges reports (--frame-ms)";
  sim_.WriteLine("send RcpDispL=118.000121.500");
  ASSERT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\""));
  boards_.WriteLine("stall " + radio_);
  for (int i = 0; i < 600; ++i) {
    char value[32];
    std::snprintf(value, sizeof value, "1%02d.%03d1%02d.%03d", 18 + i % 18, i, 18 + i % 9, i);
    sim_.WriteLine(std::string("send RcpDispL=") + value);
  }
  ASSERT_TRUE(bridge_.WaitForErrorText("board " + radio_ + " is not answering since", kDeadline))
      << bridge_.Errors();
  const std::size_t from = sim_.Lines().size();
  const auto signalled = Clock::now();
  ASSERT_TRUE(bridge_.Signal(SIGINT));
  const auto status = bridge_.WaitExit(2200ms);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  ASSERT_TRUE(status.has_value()) << "still running " << took << " ms after Ctrl-C";
  EXPECT_EQ(*status, 0) << bridge_.Errors();
  EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, from));
  std::printf("[ figures  ] %s: with a stalled board, Ctrl-C ended the program in %lld ms\n",
              GetParam().name, static_cast<long long>(took));
}

TEST_P(BridgeSystemTest, ButtonPressReachesTheSimulator) {
  // Switch 3 of the left radio is selection code 1; its release sends nothing.
  const std::size_t before = sim_.Lines().size();
  boards_.WriteLine("pulse " + radio_ + " 3");
  const auto sent = SimReceived("SwitchesRcpL", "1", before);
  ASSERT_TRUE(sent) << sim_.AllOutput() << bridge_.Errors();
  // The knob's outer ring up is one step of the second field.
  boards_.WriteLine("knob " + radio_ + " outer up");
  EXPECT_TRUE(SimReceived("RotSelRcpL", "0;1;0", *sent + 1)) << sim_.AllOutput();
}

TEST_P(BridgeSystemTest, SelectorSendsTcasPanSelAndLightsTheAtcLegend) {
  const std::size_t simBefore = sim_.Lines().size();
  const std::size_t boardsBefore = boards_.Lines().size();
  // The selection the panel's open switches give is "1;0;1;0". Mode field to 2 (switch 18) with
  // the ATC side left: the left legend lamp (LED 3) lights.
  boards_.WriteLine("press " + xpndr_ + " 18");
  EXPECT_TRUE(SimReceived("TcasPanSel", "1;0;1;2", simBefore)) << sim_.AllOutput();
  EXPECT_TRUE(BoardLine(xpndr_ + " led 3 on", boardsBefore)) << boards_.AllOutput();
  // ATC side right (switch 10): the left lamp goes out, the right one (LED 4) lights.
  boards_.WriteLine("press " + xpndr_ + " 10");
  EXPECT_TRUE(SimReceived("TcasPanSel", "1;1;1;2", simBefore)) << sim_.AllOutput();
  EXPECT_TRUE(BoardLine(xpndr_ + " led 3 off", boardsBefore)) << boards_.AllOutput();
  EXPECT_TRUE(BoardLine(xpndr_ + " led 4 on", boardsBefore)) << boards_.AllOutput();
}

TEST_P(BridgeSystemTest, BoardPluggedAgainIsReloadedWithTheCurrentState) {
  sim_.WriteLine("send RcpDispL=118.000121.500");
  ASSERT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\""));
  boards_.WriteLine("unplug " + radio_);
  const auto unplugged = BoardLine(radio_ + " unplugged");
  ASSERT_TRUE(unplugged);
  // The removal reloads the boards: the transponder board is closed and opened again.
  ASSERT_TRUE(BoardLine(xpndr_ + " reporting off", *unplugged)) << boards_.AllOutput();
  ASSERT_TRUE(BoardLine(xpndr_ + " reporting 64", *unplugged)) << boards_.AllOutput();
  boards_.WriteLine("plug " + radio_);
  const auto plugged = BoardLine(radio_ + " plugged", *unplugged);
  ASSERT_TRUE(plugged);
  EXPECT_TRUE(BoardLine(radio_ + " reporting 64", *plugged)) << boards_.AllOutput();
  EXPECT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\"", *plugged)) << boards_.AllOutput();
  EXPECT_TRUE(BoardLine(radio_ + " digits 7-12 \"121.500\"", *plugged)) << boards_.AllOutput();
}

TEST_P(BridgeSystemTest, SimulatorGoingAwayClosesTheBoardsAndReconnectionReopensThem) {
  sim_.WriteLine("send RcpDispL=118.000121.500");
  ASSERT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\""));
  const std::size_t before = boards_.Lines().size();
  sim_.WriteLine("drop");
  // Closed: the LED matrix goes off, so the digits read dark, and switch reporting ends.
  const auto dark = BoardLine(radio_ + " digits 1-6 \"      \"", before);
  EXPECT_TRUE(dark) << boards_.AllOutput();
  const auto off = BoardLine(radio_ + " reporting off", before);
  ASSERT_TRUE(off) << boards_.AllOutput();
  // The bridge tries again after its reconnect time; orvik-sim takes the next client.
  const auto again = sim_.WaitForLine("connected", kDeadline, 1);
  ASSERT_TRUE(again) << sim_.AllOutput();
  EXPECT_TRUE(BoardLine(radio_ + " reporting 64", *off)) << boards_.AllOutput();
  EXPECT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\"", *off)) << boards_.AllOutput();
}

TEST_P(BridgeSystemTest, SecondLoad3MakesTheTransponderResendItsSwitches) {
  const std::size_t first = sim_.Lines().size();
  boards_.WriteLine("press " + xpndr_ + " 18");
  const auto selected = SimReceived("TcasPanSel", "1;0;1;2", first);
  ASSERT_TRUE(selected) << sim_.AllOutput();
  // Nothing changes on the panel; only the resent switch states can make it send again.
  sim_.WriteLine("load 3");
  EXPECT_TRUE(SimReceived("TcasPanSel", "1;0;1;2", *selected + 1)) << sim_.AllOutput();
}

TEST_P(BridgeSystemTest, CtrlCSaysExitToTheSimulatorAndEndsTheProgram) {
  const std::size_t before = sim_.Lines().size();
  const std::size_t boardsBefore = boards_.Lines().size();
  ASSERT_TRUE(bridge_.Signal(SIGINT));
  const auto exitLine = sim_.WaitForLine("recv exit", kDeadline, before);
  ASSERT_TRUE(exitLine) << sim_.AllOutput();
  // The boards are let go: switch reporting ends on both.
  EXPECT_TRUE(BoardLine(radio_ + " reporting off", boardsBefore)) << boards_.AllOutput();
  EXPECT_TRUE(BoardLine(xpndr_ + " reporting off", boardsBefore)) << boards_.AllOutput();
  const auto gone = sim_.WaitForLine("disconnected", kDeadline, *exitLine);
  EXPECT_TRUE(gone) << sim_.AllOutput();
  EXPECT_EQ(bridge_.WaitExit(kDeadline), 0) << bridge_.Errors();
}

// What the Linux program says on its standard error and does with --assign, with its boards on
// board-emu's Unix socket.
class LinuxBridgeTest : public BridgeSystemTest {};

TEST_P(LinuxBridgeTest, StandardErrorNamesEachBoardOnceWithWhatTheBridgeMadeOfIt) {
  EXPECT_EQ(bridge_.CountInErrors("quenmar-orvik: board " + radio_ +
                                  " found: type 3318, Norvane-RADIO, left position\n"),
            1u)
      << bridge_.Errors();
  EXPECT_EQ(bridge_.CountInErrors("quenmar-orvik: board " + xpndr_ +
                                  " found: type 3305, Norvane-XPNDR\n"),
            1u)
      << bridge_.Errors();
  boards_.WriteLine("unplug " + radio_);
  const auto gone =
      bridge_.WaitForErrorText("quenmar-orvik: board " + radio_ + " is gone\n", kDeadline);
  ASSERT_TRUE(gone) << bridge_.Errors();
  boards_.WriteLine("plug " + radio_);
  EXPECT_TRUE(bridge_.WaitForErrorText(
      "quenmar-orvik: board " + radio_ + " found: type 3318, Norvane-RADIO, left position\n",
      kDeadline, *gone))
      << bridge_.Errors();
  // The transponder board was loaded again with the others, unchanged: not said again.
  EXPECT_EQ(bridge_.CountInErrors("board " + xpndr_ + " found"), 1u) << bridge_.Errors();
}

// Both radio and both transponder variants, each board with its switch reader.
class FourBoardBridgeTest : public LinuxBridgeTest {
 protected:
  FourBoardBridgeTest() { fourBoards_ = true; }
};

TEST_P(FourBoardBridgeTest, NothingHappeningLeavesTheBridgeAsleep) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's runtime adds a thread of its own to the bridge that wakes every 100 ms,
  // which would be counted here; the figure is the bridge's own in the other builds.
  GTEST_SKIP() << "ThreadSanitizer's runtime thread wakes ten times a second";
#endif
  ASSERT_TRUE(BoardLine(radio2_ + " reporting 64")) << boards_.AllOutput();
  ASSERT_TRUE(BoardLine(xpndr2_ + " reporting 64")) << boards_.AllOutput();
  ASSERT_TRUE(WaitForQuietBoards(2s)) << boards_.AllOutput();
  // Connected, four boards open, nobody doing anything: the bridge should hardly wake at all. A
  // single board read every 50 ms alone would wake it 100 times in this window.
  constexpr auto kWindow = 5s;
  constexpr long long kMostWakeups = 25;
  const long long before = BridgeWakeups();
  std::this_thread::sleep_for(kWindow);
  EXPECT_LE(BridgeWakeups() - before, kMostWakeups);
}

class UnassignedRadioTest : public LinuxBridgeTest {
 protected:
  void SetUp() override {
    assignRadio_ = false;
    BridgeSystemTest::SetUp();
  }
};

TEST_P(UnassignedRadioTest, IsSaidWithTheCommandAndAssignToTheRunningCopyLightsIt) {
  const std::string hint = "quenmar-orvik: radio board " + radio_ +
                           " stays dark until it has a position; assign it with: quenmar-orvik "
                           "--assign " +
                           radio_ + "=left (or =center, =right)\n";
  ASSERT_TRUE(bridge_.WaitForErrorText(hint, kDeadline)) << bridge_.Errors();
  EXPECT_EQ(bridge_.CountInErrors("quenmar-orvik: board " + radio_ +
                                  " found: type 3318, Norvane-RADIO, no position\n"),
            1u)
      << bridge_.Errors();

  // The command the line gives, typed while the bridge runs.
  ChildProcess assign;
  ASSERT_TRUE(assign.Start({QO_PROGRAM, "--assign", radio_ + "=left"}, {config_.EnvEntry()}));
  ASSERT_EQ(assign.WaitExit(kDeadline), 0) << assign.Errors();
  const std::string pid = std::to_string(bridge_.Pid());
  EXPECT_EQ(assign.Errors(), "quenmar-orvik: radio board " + radio_ +
                                 " is now the left panel (saved in " +
                                 (config_.ProgramFolder() / "QUENMAR.INI").string() +
                                 ")\nquenmar-orvik: already running (process " + pid +
                                 "); it applies the new position now\n");

  // The running copy loads its boards again: the radio takes the left panel's digits at once,
  // without being plugged again.
  const std::size_t before = boards_.Lines().size();
  EXPECT_TRUE(bridge_.WaitForErrorText(
      "quenmar-orvik: radio positions changed; loading the boards again\n", kDeadline))
      << bridge_.Errors();
  EXPECT_TRUE(bridge_.WaitForErrorText(
      "quenmar-orvik: board " + radio_ + " found: type 3318, Norvane-RADIO, left position\n",
      kDeadline))
      << bridge_.Errors();
  sim_.WriteLine("send RcpDispL=118.000121.500");
  EXPECT_TRUE(BoardLine(radio_ + " digits 1-6 \"118.000\"", before)) << boards_.AllOutput();
  EXPECT_EQ(boards_.AllOutput().find(radio_ + " unplugged"), std::string::npos);

  // A position for the transponder board does nothing, and the running copy says so.
  ChildProcess wrong;
  ASSERT_TRUE(wrong.Start({QO_PROGRAM, "--assign", xpndr_ + "=right"}, {config_.EnvEntry()}));
  ASSERT_EQ(wrong.WaitExit(kDeadline), 0) << wrong.Errors();
  EXPECT_TRUE(bridge_.WaitForErrorText("quenmar-orvik: board " + xpndr_ +
                                           " is no radio board (Norvane-XPNDR); a radio position "
                                           "does nothing for it\n",
                                       kDeadline))
      << bridge_.Errors();
}

INSTANTIATE_TEST_SUITE_P(Boards, BridgeSystemTest, ::testing::ValuesIn(BridgeKinds()),
                         [](const ::testing::TestParamInfo<BridgeKind>& kind) {
                           return std::string(kind.param.name);
                         });

// The program started a moment before its emulator, as the demo starts them, waits for the
// emulator's first board: its first load finds the boards, and it never says there is none.
class EmulatorAfterBridgeTest : public BridgeSystemTest {
 protected:
  EmulatorAfterBridgeTest() { emulatorAfterBridge_ = true; }
};

TEST_P(EmulatorAfterBridgeTest, BoardsAreFoundWithoutSayingThereIsNone) {
  EXPECT_TRUE(bridge_.WaitForErrorText(
      "quenmar-orvik: board " + radio_ + " found: type 3318, Norvane-RADIO", kDeadline))
      << bridge_.Errors();
  EXPECT_TRUE(bridge_.WaitForErrorText("quenmar-orvik: board " + xpndr_ + " found", kDeadline))
      << bridge_.Errors();
  EXPECT_EQ(bridge_.CountInErrors("no Ondrix board found"), 0u) << bridge_.Errors();
  EXPECT_EQ(bridge_.CountInErrors("udev"), 0u) << bridge_.Errors();
}

// An emulator address nobody listens on is said as such, with the system's reason, instead of
// a hint about the machine's boards; the program goes on trying.
class UnreachableEmulatorTest : public BridgeSystemTest {
 protected:
  void SetUp() override {
    IsolateFromOtherCopies();
    radio_ = UniqueSerial('R');
    xpndr_ = UniqueSerial('X');
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    where_ = GetParam().tcp ? "tcp:127.0.0.1:" + std::to_string(FreeLocalPort())
                            : config_.Root() + "/nobody-listens.sock";
    StartBridge("emu:" + where_);
  }
  std::string where_;
};

TEST_P(UnreachableEmulatorTest, IsSaidWithTheSystemsReason) {
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
  const std::string said = "quenmar-orvik: cannot reach the board emulator at " + where_ + ": ";
  ASSERT_TRUE(bridge_.WaitForErrorText(said, kDeadline)) << bridge_.Errors();
  const std::string errors = bridge_.Errors();
  const std::size_t at = errors.find(said) + said.size();
  std::string reason = errors.substr(at, errors.find('\n', at) - at);
  // A Windows program's standard error ends its lines with CR LF.
  if (reason.ends_with('\r'))
    reason.pop_back();
  if (GetParam().windows)
    EXPECT_TRUE(reason.ends_with(" (error 10061)")) << reason;
  else
    EXPECT_EQ(reason, GetParam().tcp ? "Connection refused" : "No such file or directory");
  EXPECT_EQ(bridge_.CountInErrors("no Ondrix board found"), 0u) << errors;
  EXPECT_EQ(bridge_.CountInErrors("udev"), 0u) << errors;
  EXPECT_TRUE(bridge_.Running()) << errors;
}

// The start cases need no frames: one Unix-socket and one TCP run, or the Windows program's.
std::vector<BridgeKind> StartKinds() {
  if (WindowsProgram() != nullptr)
    return {{"Wine", true, true}};
  return {{"UnixSocket", false, false}, {"Tcp", true, false}};
}
INSTANTIATE_TEST_SUITE_P(Start, EmulatorAfterBridgeTest, ::testing::ValuesIn(StartKinds()),
                         [](const ::testing::TestParamInfo<BridgeKind>& kind) {
                           return std::string(kind.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Start, UnreachableEmulatorTest, ::testing::ValuesIn(StartKinds()),
                         [](const ::testing::TestParamInfo<BridgeKind>& kind) {
                           return std::string(kind.param.name);
                         });

std::vector<BridgeKind> LinuxKinds() {
  if (WindowsProgram() != nullptr)
    return {};
  return {{"UnixSocket", false, false}};
}
// A run with the Windows program has none of them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LinuxBridgeTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnassignedRadioTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FourBoardBridgeTest);
INSTANTIATE_TEST_SUITE_P(Linux, LinuxBridgeTest, ::testing::ValuesIn(LinuxKinds()),
                         [](const ::testing::TestParamInfo<BridgeKind>& kind) {
                           return std::string(kind.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Linux, FourBoardBridgeTest, ::testing::ValuesIn(LinuxKinds()),
                         [](const ::testing::TestParamInfo<BridgeKind>& kind) {
                           return std::string(kind.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Linux, UnassignedRadioTest, ::testing::ValuesIn(LinuxKinds()),
                         [](const ::testing::TestParamInfo<BridgeKind>& kind) {
                           return std::string(kind.param.name);
                         });

}  // namespace
}  // namespace qo::systest
