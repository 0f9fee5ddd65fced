// The tray icon on a desktop whose notification area starts after the program, as at login: the
// program on a virtual X display with a window manager, at first without a notification area,
// then with trayer started beside it; the person played by xdotool.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 20s;
// The desktop waits up to 10 s for each of its parts and starts trayer up to three times.
constexpr auto kDesktopDeadline = 60s;
constexpr const char* kConfigurationTitle = "^Configuration\\.\\.\\.$";

class LateTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"}) {
      tools_[tool] = FindOnPath(tool);
      if (tools_[tool].empty())
        GTEST_SKIP() << tool << " is not installed (scripts/setup-desktop-deps)";
    }
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    // The scripts' desktop, without its notification area until the test asks for one; it names
    // the display once Xvfb and openbox are up.
    ASSERT_TRUE(desktop_.Start({QO_DESKTOP_SESSION, "--no-tray"}));
    const auto shown = desktop_.WaitForLine(
        [](const std::string& l) { return l.rfind("DISPLAY=:", 0) == 0; }, kDesktopDeadline);
    ASSERT_TRUE(shown) << desktop_.Errors();
    display_ = desktop_.Lines()[*shown];
    // Nothing listens on the port: the program keeps trying, which is all this test needs.
    config_.WriteSettings("Orvik Modules", "Port=1\nReconnect=60000\nLogging=0\n");
  }

  void TearDown() override {
    if (program_.Pid() > 0 && program_.Running()) {
      program_.Signal(SIGTERM);
      EXPECT_EQ(program_.WaitExit(kDeadline), 0) << program_.Errors();
    }
    if (desktop_.Pid() > 0) {
      desktop_.Signal(SIGTERM);
      desktop_.WaitExit(kDeadline);
    }
  }

  std::vector<std::string> Run(const std::string& tool, const std::vector<std::string>& args) {
    ChildProcess child;
    std::vector<std::string> argv{tools_[tool]};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.Start(argv, {display_}) || !child.WaitExit(kDeadline))
      return {};
    return child.Lines();
  }
  std::vector<std::string> Configurations() {
    return Run("xdotool", {"search", "--onlyvisible", "--name", kConfigurationTitle});
  }
  // Closes the one open Configuration dialog as a person would, with Escape.
  void CloseConfiguration() {
    const auto open = Configurations();
    ASSERT_EQ(open.size(), 1u);
    Run("xdotool", {"windowactivate", "--sync", open.front()});
    Run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(WaitUntil([&] { return Configurations().empty(); }));
  }
  // The program's window docked in trayer (its icon), a child of trayer's panel (xwininfo lists
  // children indented below their parent); empty when there is none.
  std::string DockedIcon() {
    bool inPanel = false;
    std::size_t panelIndent = 0;
    for (const std::string& line : Run("xwininfo", {"-root", "-tree"})) {
      const std::size_t indent = line.find_first_not_of(' ');
      if (indent == std::string::npos)
        continue;
      if (line.find("\"panel\"") != std::string::npos &&
          line.find("\"trayer\"") != std::string::npos) {
        inPanel = true;
        panelIndent = indent;
        continue;
      }
      if (inPanel && indent <= panelIndent)
        inPanel = false;
      if (inPanel && line.find("quenmar-orvik") != std::string::npos)
        return line.substr(indent, line.find(' ', indent) - indent);
    }
    return {};
  }
  // Whether trayer holds a window of the program: its icon, docked.
  bool IconDocked() { return !DockedIcon().empty(); }
  // Right-clicks the icon and types `key` into the menu that opens (its mnemonic).
  void ChooseFromMenu(const std::string& key) {
    const std::string icon = DockedIcon();
    ASSERT_FALSE(icon.empty());
    Run("xdotool", {"mousemove", "--window", icon, "5", "5", "click", "3"});
    // The menu is a popup of the program's own, beside the icon.
    ASSERT_TRUE(WaitUntil([&] {
      return Run("xdotool", {"search", "--onlyvisible", "--class", "quenmar-orvik"}).size() > 1;
    })) << "no menu";
    std::this_thread::sleep_for(300ms);
    Run("xdotool", {"key", key});
  }
  // Starts the program once more; what it said on standard error.
  std::string SecondStart() {
    ChildProcess second;
    EXPECT_TRUE(second.Start({QO_PROGRAM}, {config_.EnvEntry(), display_}));
    EXPECT_EQ(second.WaitExit(kDeadline), 0) << second.Errors();
    return second.Errors();
  }

  // Windows and docked icons come and go in other processes: nothing here is told.
  template <class Done>
  bool WaitUntil(Done done, std::chrono::milliseconds timeout = kDeadline) {
    return qo::testing::WaitUntil(done, timeout, 100ms);
  }

  std::map<std::string, std::string> tools_;
  std::string display_;
  ConfigFolder config_;
  ChildProcess desktop_, program_;
};

TEST_F(LateTrayTest, ANotificationAreaStartedAfterTheProgramGetsTheIcon) {
  ASSERT_TRUE(program_.Start({QO_PROGRAM}, {config_.EnvEntry(), display_}));
  ASSERT_TRUE(program_.WaitForErrorText("runs without its tray icon until one starts", kDeadline))
      << program_.Errors();
  // No menu to point at: the Configuration shows at start, and again at a second start.
  ASSERT_TRUE(WaitUntil([&] { return Configurations().size() == 1; })) << program_.Errors();
  CloseConfiguration();
  const std::string pid = std::to_string(program_.Pid());
  EXPECT_EQ(SecondStart(), "quenmar-orvik: already running (process " + pid +
                               ") without a tray icon; it shows its Configuration now\n");
  ASSERT_TRUE(WaitUntil([&] { return Configurations().size() == 1; }))
      << "the second start did not bring the Configuration";
  CloseConfiguration();
  EXPECT_FALSE(IconDocked());

  // The notification area starts: the icon docks in it.
  ASSERT_TRUE(desktop_.WriteLine("tray"));
  ASSERT_TRUE(desktop_.WaitForLine("tray shown", kDesktopDeadline)) << desktop_.Errors();
  ASSERT_TRUE(program_.WaitForErrorText(
      "quenmar-orvik: a notification area started; the tray icon is shown now\n", kDeadline))
      << program_.Errors();
  EXPECT_TRUE(WaitUntil([&] { return IconDocked(); })) << "the icon is not in the tray";

  // Now a second start points at the icon's menu and opens nothing.
  EXPECT_EQ(SecondStart(), "quenmar-orvik: already running (process " + pid +
                               "); its menu is on the tray icon, or end it with: kill " + pid +
                               "\n");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(Configurations().empty());
  EXPECT_TRUE(program_.Running());

  // "Start with the desktop" in the icon's menu (its mnemonic, d) writes the autostart entry
  // below XDG_CONFIG_HOME for this program, and chosen again removes it.
  const std::filesystem::path entry =
      std::filesystem::path(config_.Root()) / "autostart" / "quenmar-orvik.desktop";
  ChooseFromMenu("d");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(entry); }))
      << "no autostart entry; " << program_.Errors();
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\nExec=\"" + std::string(QO_PROGRAM) + "\"\n"), std::string::npos) << text;
  EXPECT_TRUE(program_.WaitForErrorText("quenmar-orvik: the program now starts with the desktop\n",
                                        kDeadline));
  ChooseFromMenu("d");
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(entry); }));
  EXPECT_TRUE(program_.WaitForErrorText(
      "quenmar-orvik: the program no longer starts with the desktop\n", kDeadline));
}

}  // namespace
}  // namespace qo::systest
