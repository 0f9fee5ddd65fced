// The radio position question on a real desktop: the program with its tray icon on a virtual X
// display with a window manager and a notification area, orvik-sim and board-emu beside it, the
// person played by xdotool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 20s;
// The desktop waits up to 10 s for each of its parts and starts trayer up to three times.
constexpr auto kDesktopDeadline = 60s;
// SIGTERM with a question open must end the program this soon.
constexpr auto kTermLimit = 2s;
constexpr const char* kQuestionTitle = "^Radio Position Selection$";

class DesktopSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<const char*> needed = {"Xvfb", "openbox", "trayer", "xdotool", "xprop"};
    if (placed_)
      needed.push_back("xclip");
    for (const char* tool : needed) {
      tools_[tool] = FindOnPath(tool);
      if (tools_[tool].empty())
        GTEST_SKIP() << tool << " is not installed (scripts/setup-desktop-deps)";
    }
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    // The scripts' desktop: Xvfb on a display it finds free, openbox, then trayer once the window
    // manager has taken the display; it names the display when all of it is up.
    ASSERT_TRUE(desktop_.Start({QO_DESKTOP_SESSION}));
    const auto shown = desktop_.WaitForLine(
        [](const std::string& l) { return l.rfind("DISPLAY=:", 0) == 0; }, kDesktopDeadline);
    ASSERT_TRUE(shown) << desktop_.Errors();
    display_ = desktop_.Lines()[*shown];

    radio1_ = UniqueSerial('R');
    radio2_ = UniqueSerial('R');
    xpndr_ = UniqueSerial('X');
    socket_ = config_.Root() + "/boards.sock";
    ASSERT_TRUE(boards_.Start({QO_BOARD_EMU, "--plain", "--socket", socket_, "--board",
                               "radio-n:" + radio1_, "--board", "radio-t:" + radio2_, "--board",
                               "xpndr-n:" + xpndr_}));
    ASSERT_TRUE(boards_.WaitForLine("listening " + socket_, kDeadline)) << boards_.Errors();
    // The second radio is plugged in later, while the first one's question is open.
    boards_.WriteLine("unplug " + radio2_);
    ASSERT_TRUE(BoardLine(radio2_ + " unplugged"));

    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    const int port = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port, 0) << sim_.Errors();
    // No position is stored for either radio, unless the test wants them placed.
    config_.WriteSettings(
        "Orvik Modules",
        "Port=" + std::to_string(port) + "\nReconnect=500\nLogging=1\n" +
            (placed_ ? "[Assignments]\n" + radio1_ + "=1\n" + radio2_ + "=2\n" : std::string()));
    ASSERT_TRUE(
        program_.Start({QO_PROGRAM, "--boards", "emu:" + socket_}, {config_.EnvEntry(), display_}));
    ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << program_.Errors();
  }

  void TearDown() override {
    EndRun(program_, SIGTERM, sim_, boards_, kDeadline);
    if (desktop_.Pid() > 0 && desktop_.Running()) {
      desktop_.Signal(SIGTERM);
      desktop_.WaitExit(kDeadline);
    }
  }

  // Runs xdotool with `args` on the virtual display; its output lines.
  std::vector<std::string> XdoTool(const std::vector<std::string>& args) {
    ChildProcess tool;
    std::vector<std::string> argv{tools_["xdotool"]};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!tool.Start(argv, {display_}) || !tool.WaitExit(kDeadline))
      return {};
    return tool.Lines();
  }
  // Visible windows that match (e.g. {"--name", kQuestionTitle}).
  std::vector<std::string> Windows(const std::vector<std::string>& match) {
    std::vector<std::string> args{"search", "--onlyvisible"};
    args.insert(args.end(), match.begin(), match.end());
    return XdoTool(args);
  }
  std::vector<std::string> Questions() { return Windows({"--name", kQuestionTitle}); }

  // Windows and docked icons come and go in other processes: nothing here is told.
  template <class Done>
  bool WaitUntil(Done done, std::chrono::milliseconds timeout = kDeadline) {
    return qo::testing::WaitUntil(done, timeout, 100ms);
  }

  std::optional<std::size_t> BoardLine(const std::string& line, std::size_t from = 0) {
    return boards_.WaitForLine(line, kDeadline, from);
  }
  // The transponder shows a code sent now: the simulator is being served.
  void ExpectTransponderFollows(const std::string& code) {
    const std::size_t from = boards_.Lines().size();
    sim_.WriteLine("send TcasPanStat=XPDR" + code + " N");
    EXPECT_TRUE(BoardLine(xpndr_ + " digits 2-5 \"" + code + "\"", from)) << boards_.AllOutput();
  }
  // The active digits of a radio lit by anything since line `from` (identification mode).
  bool Identifying(const std::string& serial, std::size_t from) {
    const std::string prefix = serial + " digits 1-6 \"";
    const auto line = boards_.WaitForLine(
        [&](const std::string& l) {
          if (l.rfind(prefix, 0) != 0)
            return false;
          const std::string shown = l.substr(prefix.size());
          return shown.find_first_not_of(" \"") != std::string::npos;
        },
        kDeadline, from);
    return line.has_value();
  }

  // Runs a tool of tools_ on the virtual display; its output lines.
  std::vector<std::string> Tool(const std::string& tool, const std::vector<std::string>& args) {
    ChildProcess child;
    std::vector<std::string> argv{tools_[tool]};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.Start(argv, {display_}) || !child.WaitExit(kDeadline))
      return {};
    return child.Lines();
  }
  // The program's visible windows: the icon, the menu, the Panels window, a balloon.
  std::vector<std::string> ProgramWindows() { return Windows({"--class", "quenmar-orvik"}); }

  // Radio boards get stored positions (left, centre) before the program starts.
  bool placed_ = false;
  std::map<std::string, std::string> tools_;
  std::string display_;
  ConfigFolder config_;
  std::string radio1_, radio2_, xpndr_, socket_;
  ChildProcess desktop_, boards_, sim_, program_;
};

TEST_F(DesktopSystemTest, QuestionsComeOneAtATimeWhileTheSimulatorIsServed) {
  // Exactly one question, about the first radio, whose digits run the identification.
  ASSERT_TRUE(WaitUntil([&] { return !Questions().empty(); })) << program_.Errors();
  ASSERT_TRUE(Identifying(radio1_, 0)) << boards_.AllOutput();
  EXPECT_EQ(Questions().size(), 1u);
  ExpectTransponderFollows("1234");

  // The second radio arrives: a reload while the question is open. Nothing crashes, the one
  // question stays, and the second radio waits dark for its turn.
  const std::size_t plugged = boards_.Lines().size();
  boards_.WriteLine("plug " + radio2_);
  ASSERT_TRUE(BoardLine(radio2_ + " plugged", plugged));
  ASSERT_TRUE(WaitForLogLines(
      config_.MainLog(program_.Pid()),
      [](const LogLine& l) { return l.message == "Controller arrival event"; }, 1, kDeadline));
  ExpectTransponderFollows("4321");
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_TRUE(program_.Running());
  const std::size_t beforeEscape = boards_.Lines().size();
  for (std::size_t i = plugged; i < beforeEscape; ++i)
    EXPECT_NE(boards_.Lines()[i].rfind(radio2_ + " digits 1-6", 0), 0u) << boards_.Lines()[i];

  // Escape closes the first question; the second radio's question follows and the program runs
  // on.
  const std::string first = Questions().front();
  // Keys typed by a person go to the active window (XTEST), not sent to one window.
  XdoTool({"windowactivate", "--sync", first});
  XdoTool({"key", "Escape"});
  ASSERT_TRUE(Identifying(radio2_, beforeEscape)) << boards_.AllOutput();
  ASSERT_TRUE(WaitUntil([&] { return Questions().size() == 1; }));
  ExpectTransponderFollows("7700");
  std::ifstream settings(config_.ProgramFolder() / "QUENMAR.INI");
  const std::string stored((std::istreambuf_iterator<char>(settings)), {});
  EXPECT_EQ(stored.find(radio1_), std::string::npos) << "a cancelled question stored a position";

  // SIGTERM with the second question open: "exit" to the simulator, status 0, within 2 s.
  const auto signalled = Clock::now();
  ASSERT_TRUE(program_.Signal(SIGTERM));
  const auto status =
      program_.WaitExit(std::chrono::duration_cast<std::chrono::milliseconds>(kTermLimit));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  ASSERT_TRUE(status.has_value()) << "still running " << took.count() << " ms after SIGTERM";
  EXPECT_EQ(*status, 0) << program_.Errors();
  EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline));
  std::printf("[ figures  ] SIGTERM with a question open ended the program in %lld ms\n",
              static_cast<long long>(took.count()));
}

class PanelsDesktopTest : public DesktopSystemTest {
 protected:
  PanelsDesktopTest() { placed_ = true; }

  // Right-clicks the tray icon and chooses an entry by its mnemonic.
  void ChooseFromTheMenu(const std::string& key) {
    ASSERT_TRUE(WaitUntil([&] { return !ProgramWindows().empty(); })) << program_.Errors();
    const std::string icon = ProgramWindows().front();
    std::map<std::string, int> geometry;
    for (const std::string& line : XdoTool({"getwindowgeometry", "--shell", icon})) {
      const auto eq = line.find('=');
      if (eq != std::string::npos)
        geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    const std::size_t before = ProgramWindows().size();
    XdoTool({"mousemove", std::to_string(geometry["X"] + geometry["WIDTH"] / 2),
             std::to_string(geometry["Y"] + geometry["HEIGHT"] / 2), "click", "3"});
    ASSERT_TRUE(WaitUntil([&] { return ProgramWindows().size() > before; }));
    XdoTool({"key", key});
  }
  // Copy in the Panels window (the active window); what it put on the clipboard.
  std::string CopiedPanels() {
    XdoTool({"key", "alt+c"});
    std::string text;
    for (const std::string& line : Tool("xclip", {"-o", "-selection", "clipboard"}))
      text += line + "\n";
    return text;
  }
};

TEST_F(PanelsDesktopTest, PanelsWindowShowsWhatTheSimulatorSentIdentifiesAndBoardsAreAnnounced) {
  // Past the simulator's load stages, whose pauses hold its lines back.
  ExpectTransponderFollows("1234");
  ChooseFromTheMenu("p");
  std::vector<std::string> panels;
  ASSERT_TRUE(WaitUntil([&] {
    return !(panels = Windows({"--name", "^Panels$"})).empty();
  })) << program_.Errors();

  // A frequency from the simulator is in the window within half a second: the Copy that first
  // has it was pressed no later than that after the value was sent.
  XdoTool({"windowactivate", "--sync", panels.front()});
  const std::string shown = "digits 1-6 (active frequency (RcpDispL 1-7)): \"118.000\"";
  ASSERT_EQ(CopiedPanels().find(shown), std::string::npos);
  const auto sent = Clock::now();
  sim_.WriteLine("send RcpDispL=118.000121.500");
  std::string copied;
  auto pressed = sent;
  while (Clock::now() - sent < 3s) {
    pressed = Clock::now();
    if ((copied = CopiedPanels()).find(shown) != std::string::npos)
      break;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(pressed - sent);
  EXPECT_NE(copied.find(shown), std::string::npos) << copied;
  EXPECT_LE(took.count(), 500) << copied;
  std::printf("[ figures  ] a value sent by the simulator was in the Panels window by %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_NE(copied.find("Board " + radio1_ + ": type 3318, Norvane-RADIO, left position"),
            std::string::npos)
      << copied;

  // Identify on the first board (the first button after Copy): its active digits run the
  // pattern, and after three seconds show the frequency again.
  const std::size_t before = boards_.Lines().size();
  XdoTool({"windowactivate", "--sync", panels.front()});
  XdoTool({"key", "Tab", "space"});
  const auto pattern = boards_.WaitForLine(radio1_ + " digits 1-6 \"!!!!!!\"", kDeadline, before);
  ASSERT_TRUE(pattern) << boards_.AllOutput();
  EXPECT_TRUE(boards_.WaitForLine(radio1_ + " digits 1-6 \"&&&&&&\"", kDeadline, *pattern));
  EXPECT_TRUE(boards_.WaitForLine(radio1_ + " digits 1-6 \"118.000\"", kDeadline, *pattern))
      << boards_.AllOutput();

  // A board plugged in is announced: the icon's message shows beside it, and the log says so.
  const std::size_t windows = ProgramWindows().size();
  boards_.WriteLine("plug " + radio2_);
  ASSERT_TRUE(BoardLine(radio2_ + " plugged"));
  EXPECT_TRUE(WaitForLogLines(
      config_.MainLog(program_.Pid()),
      [&](const LogLine& l) {
        return l.message.rfind("Notification: Board plugged in: Board " + radio2_, 0) == 0;
      },
      1, kDeadline));
  EXPECT_TRUE(WaitUntil([&] { return ProgramWindows().size() > windows; }))
      << "no message beside the icon";

  // Closed, the window is gone; the program runs on.
  XdoTool({"windowactivate", "--sync", panels.front()});
  XdoTool({"key", "alt+F4"});
  EXPECT_TRUE(WaitUntil([&] { return Windows({"--name", "^Panels$"}).empty(); }));
  ExpectTransponderFollows("2000");
}

}  // namespace
}  // namespace qo::systest
