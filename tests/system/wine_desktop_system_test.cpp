// The Windows program's desktop face under Wine, worked as a person would: quenmar-orvik.exe on a
// virtual X display with a window manager and a notification area (trayer, where Wine's explorer
// docks the icon), the Linux orvik-sim and board-emu (over TCP, as Winsock under Wine has no Unix
// sockets) beside it, the person played by xdotool.
//
// Neither the tray menu nor the balloon is an X window with a text: Wine draws both itself. What
// they show is read from Wine's own traces of drawing them (its menu channel, in the program, and
// its tooltip channel, in the explorer that owns the notification area), which also say where each
// menu line is, so a line is clicked by what it says.
//
// Runs when QO_WINDOWS_PROGRAM names the cross-built program (scripts/test win64 sets it); the
// Wine prefix is the environment's WINEPREFIX or the wineprefix beside the program's build. The
// test works in a copy of its own of that prefix, so its Wine server and explorer are on this
// test's display whatever else runs with the build's prefix.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 20s;
// What the program is told to wait between connection attempts: far longer than "Reconnect now"
// may take, so a connection within it was made by the menu's entry.
constexpr int kReconnectMs = 30000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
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

// One line of a popup menu as Wine drew it: its text (mnemonic marks included), whether it was
// greyed, and where it is in the menu window.
struct MenuLine {
  std::string text;
  bool grey = false;
  bool separator = false;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The lines of the first popup menu Wine drew in `trace` at or after `from`: its
// "draw_popup_menu" and the "draw_menu_item" pairs (the item, then its rectangle) of the same
// thread that follow it.
std::vector<MenuLine> DrawnMenu(const std::string& trace, std::size_t from) {
  static const std::regex kItem(R"(^(\w+):trace:menu:draw_menu_item \{ ID=0x[0-9a-f]+,(.*)\}\s*$)");
  static const std::regex kRect(
      R"(^(\w+):trace:menu:draw_menu_item rect=\((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\))");
  std::vector<MenuLine> lines;
  const auto start = trace.find(":trace:menu:draw_popup_menu hmenu", from);
  if (start == std::string::npos)
    return lines;
  const auto lineStart = trace.rfind('\n', start);
  const std::string thread =
      trace.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                   start - (lineStart == std::string::npos ? 0 : lineStart + 1));
  std::size_t at = trace.find('\n', start);
  std::optional<MenuLine> pending;
  while (at != std::string::npos && at + 1 < trace.size()) {
    const auto end = trace.find('\n', at + 1);
    if (end == std::string::npos)
      break;  // an unfinished line: the drawing may not be complete yet
    const std::string line = trace.substr(at + 1, end - at - 1);
    at = end;
    std::smatch match;
    if (line.rfind(thread + ":", 0) != 0)
      continue;
    if (std::regex_match(line, match, kItem)) {
      MenuLine item;
      const std::string fields = match[2];
      item.grey = fields.find("State=grey") != std::string::npos ||
                  fields.find("State=dis") != std::string::npos;
      item.separator = fields.find("fType=sep") != std::string::npos;
      const auto text = fields.find("Text=L\"");
      if (text != std::string::npos) {
        const auto close = fields.rfind('"');
        item.text = fields.substr(text + 7, close - text - 7);
      }
      pending = item;
    } else if (std::regex_search(line, match, kRect) && pending) {
      pending->left = std::stoi(match[2]);
      pending->top = std::stoi(match[3]);
      pending->right = std::stoi(match[4]);
      pending->bottom = std::stoi(match[5]);
      lines.push_back(*pending);
      pending.reset();
    } else if (line.find(":trace:menu:draw_popup_menu") != std::string::npos ||
               line.find(":trace:menu:") == std::string::npos) {
      // The next drawing, or the menu code of this thread is done drawing.
      if (line.find(":trace:menu:draw_popup_menu wnd=") == std::string::npos)
        break;
    }
  }
  return lines;
}

// A balloon the notification area showed: its title and text.
struct Balloon {
  std::string title, text;
};

// The first balloon titled `title` that Wine's explorer showed in `trace` at or after `from`: the
// tooltip given that title, then shown, with the text it drew.
std::optional<Balloon> ShownBalloon(const std::string& trace, std::size_t from,
                                    const std::string& title) {
  const std::string titled = ":trace:tooltips:TOOLTIPS_SetTitleT hwnd = ";
  for (auto at = trace.find(titled, from); at != std::string::npos;
       at = trace.find(titled, at + 1)) {
    const auto handleEnd = trace.find(',', at);
    const std::string handle = trace.substr(at + titled.size(), handleEnd - at - titled.size());
    if (trace.compare(handleEnd, 12 + title.size() + 1, ", title = L\"" + title + "\"") != 0)
      continue;
    const auto shown =
        trace.find(":trace:tooltips:TOOLTIPS_Show Show tooltip pre 0, " + handle, handleEnd);
    if (shown == std::string::npos)
      return std::nullopt;
    const std::string got = ":trace:tooltips:TOOLTIPS_GetTipText L\"";
    const auto text = trace.find(got, shown);
    const auto end = text == std::string::npos ? text : trace.find('\n', text);
    if (end == std::string::npos)
      return std::nullopt;
    const auto close = trace.rfind('"', end);
    return Balloon{title, trace.substr(text + got.size(), close - text - got.size())};
  }
  return std::nullopt;
}

class WineDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_path_ = Env("QO_WINDOWS_PROGRAM");
    if (program_path_.empty())
      GTEST_SKIP() << "QO_WINDOWS_PROGRAM does not name the cross-built quenmar-orvik.exe "
                      "(scripts/test win64 runs this test with it)";
    wine_ = Env("QO_WINE").empty() ? "/usr/lib/wine/wine64" : Env("QO_WINE");
    wineserver_ = std::filesystem::path(wine_).parent_path() / "wineserver64";
    if (::access(wineserver_.c_str(), X_OK) != 0)
      wineserver_ = std::filesystem::path(wine_).parent_path() / "wineserver";
    if (::access(wine_.c_str(), X_OK) != 0 || ::access(wineserver_.c_str(), X_OK) != 0)
      GTEST_SKIP() << "Wine is not installed (" << wine_ << "; scripts/setup-win-deps)";
    for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xclip", "cp"}) {
      tools_[tool] = FindOnPath(tool);
      if (tools_[tool].empty())
        GTEST_SKIP() << tool << " is not installed (scripts/setup-desktop-deps)";
    }
    std::filesystem::path source = Env("WINEPREFIX");
    if (source.empty())
      source = std::filesystem::path(program_path_).parent_path().parent_path() / "wineprefix";
    if (!std::filesystem::exists(source / "system.reg"))
      GTEST_SKIP() << "no Wine prefix at " << source
                   << " (scripts/wine-env's qo_wine_start makes it)";
    IsolateNamedObjects();

    // The prefix's copy: its files linked, not copied (the prefix is large and the program
    // writes nothing in it), but the registry files copied, since the Wine server writes those.
    prefix_ = config_.Root() + "/wineprefix";
    {
      ChildProcess copy;
      ASSERT_TRUE(copy.Start({tools_["cp"], "-al", source.string(), prefix_}));
      ASSERT_EQ(copy.WaitExit(kDeadline), 0) << copy.Errors();
      for (const char* file : {"system.reg", "user.reg", "userdef.reg"}) {
        std::filesystem::remove(std::filesystem::path(prefix_) / file);
        std::filesystem::copy_file(source / file, std::filesystem::path(prefix_) / file);
      }
    }

    StartDesktop();

    radio_ = UniqueSerial('R');
    radio2_ = UniqueSerial('R');
    xpndr_ = UniqueSerial('X');
    ASSERT_TRUE(
        boards_.Start({QO_BOARD_EMU, "--plain", "--tcp", "0", "--board", "radio-n:" + radio_,
                       "--board", "xpndr-n:" + xpndr_, "--board", "radio-t:" + radio2_}));
    const auto listening = boards_.WaitForLine(
        [](const std::string& l) { return l.rfind("listening ", 0) == 0; }, kDeadline);
    ASSERT_TRUE(listening) << boards_.Errors();
    boardsAddress_ = boards_.Lines()[*listening].substr(10);
    // The second radio is plugged in later, to be announced.
    boards_.WriteLine("unplug " + radio2_);
    ASSERT_TRUE(boards_.WaitForLine(radio2_ + " unplugged", kDeadline));

    // Nothing listens on the simulator's port at first: the program is refused.
    port_ = FreeLocalPort();
    ASSERT_GT(port_, 0);
    std::ofstream(config_.ProgramFolder() / "QUENMAR.INI")
        << "[Orvik Modules]\nServer=127.0.0.1\nPort=" << port_ << "\nReconnect=" << kReconnectMs
        << "\nLogging=1\n[Assignments]\n"
        << radio_ << "=1\n"
        << radio2_ << "=2\n";
    // The program is the prefix's first Wine process: the Wine server and the explorer that
    // holds the notification area start from it, on this display, with its traces.
    ASSERT_TRUE(program_.Start({wine_, program_path_, "--boards", "emu:" + boardsAddress_},
                               WineEnvironment()));
  }

  void TearDown() override {
    if (program_.Pid() > 0 && program_.Running()) {
      program_.Signal(SIGINT);
      program_.WaitExit(kDeadline);
    }
    for (ChildProcess* helper : {&sim_, &boards_}) {
      if (helper->Pid() > 0 && helper->Running()) {
        helper->WriteLine("quit");
        helper->WaitExit(kDeadline);
      }
    }
    if (!prefix_.empty() && std::filesystem::exists(prefix_)) {
      // The copy's own Wine server (and with it its explorer), which the program started.
      ChildProcess stop;
      if (stop.Start({wineserver_.string(), "-k"}, {"WINEPREFIX=" + prefix_}))
        stop.WaitExit(kDeadline);
    }
    std::vector<ChildProcess*> desktops;
    for (auto& tray : trays_)
      desktops.push_back(tray.get());
    desktops.push_back(&wm_);
    desktops.push_back(&xvfb_);
    for (ChildProcess* desktop : desktops) {
      // A trayer that was started again has ended already.
      if (desktop->Pid() > 0 && desktop->Running()) {
        desktop->Signal(SIGTERM);
        desktop->WaitExit(kDeadline);
      }
    }
  }

  std::vector<std::string> WineEnvironment() const {
    return {"WINEPREFIX=" + prefix_,
            // The menu and tooltip channels only: what the menus and the balloon show.
            "WINEDEBUG=-all,+menu,+tooltips", "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d",
            "QO_APPDATA_FOLDER=" + WinePath(config_.Root()), display_};
  }

  void StartDesktop() {
    ASSERT_TRUE(xvfb_.Start(
        {tools_["Xvfb"], "-displayfd", "1", "-screen", "0", "1024x600x24", "-nolisten", "tcp"}));
    const auto number = xvfb_.WaitForLine([](const std::string&) { return true; }, kDeadline);
    ASSERT_TRUE(number) << xvfb_.Errors();
    display_ = "DISPLAY=:" + xvfb_.Lines()[*number];
    ASSERT_TRUE(wm_.Start({tools_["openbox"]}, {display_}));
    // trayer started before the window manager has taken the display can stay unmapped.
    ASSERT_TRUE(WaitUntil([&] {
      const auto lines = Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      return !lines.empty() && lines[0].find("window id") != std::string::npos;
    })) << wm_.Errors();
    // A panel of one width: Wine's explorer keeps its own copy of the panel's geometry, and a
    // panel that grows as the icon docks can leave that copy at the empty panel's size, with the
    // icon blank and deaf to the mouse.
    // On a busy machine trayer stays unmapped now and then; one that has not shown within a few
    // seconds is started again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      if (!trays_.empty()) {
        trays_.back()->Signal(SIGTERM);
        trays_.back()->WaitExit(kDeadline);
      }
      trays_.push_back(std::make_unique<ChildProcess>());
      ASSERT_TRUE(trays_.back()->Start(
          {tools_["trayer"], "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
           "--width", "60", "--height", "28", "--SetDockType", "true"},
          {display_}));
      shown = WaitUntil([&] { return !Visible("--class", "trayer").empty(); }, 8s);
    }
    ASSERT_TRUE(shown) << trays_.back()->Errors();
  }

  std::vector<std::string> Run(const std::string& tool, const std::vector<std::string>& args) {
    ChildProcess child;
    std::vector<std::string> argv{tools_[tool]};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.Start(argv, {display_}) || !child.WaitExit(kDeadline))
      return {};
    return child.Lines();
  }
  std::map<std::string, int> Geometry(const std::string& window) {
    std::map<std::string, int> geometry;
    for (const std::string& line : Run("xdotool", {"getwindowgeometry", "--shell", window})) {
      const auto eq = line.find('=');
      if (eq != std::string::npos)
        geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    return geometry;
  }
  std::vector<std::string> Visible(const std::string& how, const std::string& what) {
    return Run("xdotool", {"search", "--onlyvisible", how, what});
  }
  // The program's visible X windows: its menus and the Panels window.
  std::set<std::string> ProgramWindows() {
    const auto found = Visible("--classname", "quenmar-orvik.exe");
    return {found.begin(), found.end()};
  }
  // The icon: a small window of Wine's explorer, docked in trayer.
  std::string TrayIcon() {
    for (const std::string& window : Visible("--classname", "explorer.exe")) {
      auto g = Geometry(window);
      if (g["WIDTH"] > 0 && g["WIDTH"] <= 32 && g["HEIGHT"] <= 32 && g["Y"] > 500)
        return window;
    }
    return {};
  }
  // Everything the program and its explorer have traced so far.
  const std::string& Trace() {
    program_.CountInErrors("");
    return program_.Errors();
  }

  // The last of the traces after `from`, for a failure's message.
  std::string TraceTail(std::size_t from = 0) {
    const std::string& trace = Trace();
    constexpr std::size_t kShown = 6000;
    from = std::max(from, trace.size() > kShown ? trace.size() - kShown : 0);
    return trace.substr(std::min(from, trace.size()));
  }
  // Right-clicks the icon until its menu is drawn; the menu's lines and its window.
  std::vector<MenuLine> OpenMenu(std::string* window) {
    std::vector<MenuLine> lines;
    // The first click on an icon that Wine has docked but not painted yet is lost.
    for (int attempt = 0; attempt < 5 && lines.empty(); ++attempt) {
      const std::string icon = TrayIcon();
      EXPECT_FALSE(icon.empty()) << "no icon in the notification area";
      if (icon.empty())
        return {};
      const std::set<std::string> before = ProgramWindows();
      const std::size_t from = Trace().size();
      auto g = Geometry(icon);
      Run("xdotool", {"mousemove", std::to_string(g["X"] + g["WIDTH"] / 2),
                      std::to_string(g["Y"] + g["HEIGHT"] / 2), "click", "3"});
      WaitUntil(
          [&] {
            lines = DrawnMenu(Trace(), from);
            if (lines.empty())
              return false;
            for (const std::string& w : ProgramWindows()) {
              if (before.count(w) == 0)
                *window = w;
            }
            return !window->empty();
          },
          5s);
      if (window->empty())
        lines.clear();
    }
    return lines;
  }
  // Clicks the menu line that says `text` in the open menu `window`.
  void Choose(const std::vector<MenuLine>& lines, const std::string& window,
              const std::string& text) {
    auto g = Geometry(window);
    for (const MenuLine& line : lines) {
      if (line.text == text) {
        // The lines' places are inside the menu's frame, a few pixels in.
        Run("xdotool", {"mousemove", std::to_string(g["X"] + (line.left + line.right) / 2),
                        std::to_string(g["Y"] + 2 + (line.top + line.bottom) / 2), "click", "1"});
        return;
      }
    }
    ADD_FAILURE() << "no menu line \"" << text << "\"";
  }
  // Closes the open menu as a person would, by clicking beside it.
  void CloseMenu(const std::string& window) {
    Run("xdotool", {"mousemove", "300", "200", "click", "1"});
    EXPECT_TRUE(WaitUntil([&] { return ProgramWindows().count(window) == 0; }));
  }

  // Clicks at a place in a window of the program. (The window manager's frame makes xdotool's
  // idea of a framed window's place on the screen wrong; within it, it is right.)
  void ClickIn(const std::string& window, int x, int y) {
    Run("xdotool",
        {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Copy in the Panels window; what it put on the clipboard.
  std::string CopiedPanels(const std::string& panels) {
    auto g = Geometry(panels);
    // The Copy button, at the right of the window's top bar.
    // The Copy button: 80 pixels wide, 10 in from the right of the window's top bar, and the
    // scroll bar beside it when the boards are taller than the window.
    ClickIn(panels, g["WIDTH"] - 58, 19);
    std::string text;
    for (const std::string& line : Run("xclip", {"-o", "-selection", "clipboard"}))
      text += line + "\n";
    return text;
  }

  // Voluntary context switches of all the program's threads: each is a wait that ended.
  long long ProgramWakeups() {
    long long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(program_.Pid()) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
          total += std::stoll(line.substr(24));
      }
    }
    return total;
  }

  template <class Done>
  bool WaitUntil(Done done, std::chrono::milliseconds timeout = kDeadline) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  std::string program_path_, wine_, prefix_, display_, boardsAddress_;
  std::filesystem::path wineserver_;
  std::map<std::string, std::string> tools_;
  ConfigFolder config_;
  std::string radio_, radio2_, xpndr_;
  int port_ = 0;
  ChildProcess xvfb_, wm_, boards_, sim_, program_;
  // The notification area; a start that stayed unmapped is ended and followed by another.
  std::vector<std::unique_ptr<ChildProcess>> trays_;
};

TEST_F(WineDesktopTest, TrayMenuFollowsTheLinkPanelsWindowShowsTheBoardsAndBoardsAreAnnounced) {
  // Refused: the menu's first line, greyed, says why, and "Reconnect now" follows it.
  ASSERT_TRUE(WaitUntil([&] { return !TrayIcon().empty(); }, 40s)) << TraceTail();
  std::string menu;
  auto lines = OpenMenu(&menu);
  ASSERT_GE(lines.size(), 2u) << TraceTail();
  EXPECT_EQ(lines[0].text.rfind("Not connected: ", 0), 0u) << lines[0].text;
  EXPECT_TRUE(lines[0].grey);
  EXPECT_EQ(lines[1].text, "&Reconnect now");
  EXPECT_FALSE(lines[1].grey);
  EXPECT_EQ(lines.back().text, "E&xit");
  std::printf("[ figures  ] refused, the menu began \"%s\"\n", lines[0].text.c_str());

  // The simulator comes; "Reconnect now" connects at once, not at the next try 30 s later.
  ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", std::to_string(port_)}));
  ASSERT_TRUE(sim_.WaitForLine([](const std::string& l) { return l.rfind("listening ", 0) == 0; },
                               kDeadline))
      << sim_.Errors();
  const auto chosen = Clock::now();
  Choose(lines, menu, "&Reconnect now");
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << TraceTail();
  const auto reconnected =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - chosen);
  EXPECT_LT(reconnected.count(), 5000);
  std::printf("[ figures  ] \"Reconnect now\" to connected: %lld ms (next try was due in %d s)\n",
              static_cast<long long>(reconnected.count()), kReconnectMs / 1000);

  // Past the simulator's load stages, whose pauses hold its lines back: the boards are served.
  ASSERT_TRUE(WaitUntil([&] { return ProgramWindows().count(menu) == 0; }));
  const std::size_t served = boards_.Lines().size();
  sim_.WriteLine("send TcasPanStat=XPDR1234 N");
  ASSERT_TRUE(boards_.WaitForLine(xpndr_ + " digits 2-5 \"1234\"", kDeadline, served))
      << boards_.AllOutput();

  // Connected: the first line says to what, and there is no "Reconnect now".
  lines = OpenMenu(&menu);
  ASSERT_GE(lines.size(), 2u) << TraceTail();
  EXPECT_EQ(lines[0].text, "Connected to 127.0.0.1:" + std::to_string(port_));
  EXPECT_TRUE(lines[0].grey);
  for (const MenuLine& line : lines)
    EXPECT_NE(line.text, "&Reconnect now");

  // Panels... opens the Panels window.
  const std::set<std::string> before = ProgramWindows();
  Choose(lines, menu, "&Panels...");
  std::string panels;
  ASSERT_TRUE(WaitUntil([&] {
    const auto found = Visible("--name", "^Panels$");
    panels = found.empty() ? "" : found.front();
    return !panels.empty();
  })) << TraceTail();

  // A frequency from the simulator is in the window within half a second: the Copy that first
  // has it was pressed no later than that after the value was sent.
  const std::string shown = "digits 1-6 (active frequency (RcpDispL 1-7)): \"118.000\"";
  ASSERT_TRUE(WaitUntil([&] { return !CopiedPanels(panels).empty(); })) << "Copy gave nothing";
  ASSERT_EQ(CopiedPanels(panels).find(shown), std::string::npos);
  const auto sent = Clock::now();
  sim_.WriteLine("send RcpDispL=118.000121.500");
  std::string copied;
  auto pressed = sent;
  while (Clock::now() - sent < 3s) {
    pressed = Clock::now();
    if ((copied = CopiedPanels(panels)).find(shown) != std::string::npos)
      break;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(pressed - sent);
  EXPECT_NE(copied.find(shown), std::string::npos) << copied;
  EXPECT_LE(took.count(), 500) << copied;
  std::printf("[ figures  ] a value sent by the simulator was in the Panels window by %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_NE(copied.find("Board " + radio_ + ": type 3318, Norvane-RADIO, left position"),
            std::string::npos)
      << copied;

  // The keyboard reaches Copy as well: Alt and its underlined letter, typed by the person.
  Run("xclip", {"-selection", "clipboard", "/dev/null"});
  Run("xdotool", {"windowactivate", "--sync", panels});
  Run("xdotool", {"key", "alt+c"});
  std::string typed;
  EXPECT_TRUE(WaitUntil(
      [&] {
        typed.clear();
        for (const std::string& line : Run("xclip", {"-o", "-selection", "clipboard"}))
          typed += line + "\n";
        return typed.find(shown) != std::string::npos;
      },
      5s))
      << typed;

  // Identify on the first board (its first button, below its title): its active digits run
  // the pattern, and after three seconds show the frequency again.
  const std::size_t identify = boards_.Lines().size();
  ClickIn(panels, 55, 72);
  const auto pattern = boards_.WaitForLine(radio_ + " digits 1-6 \"!!!!!!\"", kDeadline, identify);
  ASSERT_TRUE(pattern) << boards_.AllOutput();
  EXPECT_TRUE(boards_.WaitForLine(radio_ + " digits 1-6 \"&&&&&&\"", kDeadline, *pattern));
  EXPECT_TRUE(boards_.WaitForLine(radio_ + " digits 1-6 \"118.000\"", kDeadline, *pattern))
      << boards_.AllOutput();

  // A board plugged in is announced: the notification area's explorer shows the balloon, a
  // window of its own beside the icon.
  const std::size_t plugged = Trace().size();
  const auto explorerWindows = Visible("--classname", "explorer.exe").size();
  boards_.WriteLine("plug " + radio2_);
  ASSERT_TRUE(boards_.WaitForLine(radio2_ + " plugged", kDeadline));
  std::optional<Balloon> balloon;
  EXPECT_TRUE(WaitUntil([&] {
    return (balloon = ShownBalloon(Trace(), plugged, "Board plugged in")).has_value();
  })) << TraceTail(plugged);
  if (balloon) {
    EXPECT_EQ(balloon->text.rfind("Board " + radio2_ + " found: type 3401, Talberd RADIO", 0), 0u)
        << balloon->text;
    std::printf("[ figures  ] balloon \"%s\": \"%s\"\n", balloon->title.c_str(),
                balloon->text.c_str());
  }
  EXPECT_TRUE(WaitUntil([&] {
    return Visible("--classname", "explorer.exe").size() > explorerWindows;
  })) << "no balloon window beside the icon";

  // Open, the window's refresh wakes the program ten times a second; closed, it costs nothing.
  // The program's wake-ups over the same time, with the window open and closed, differ by at
  // least most of that refresh.
  constexpr auto kWindow = 3s;
  ASSERT_TRUE(boards_.WaitForQuiet(1s, kDeadline));
  long long wakeups = ProgramWakeups();
  std::this_thread::sleep_for(kWindow);
  const long long whileOpen = ProgramWakeups() - wakeups;
  Run("xdotool", {"windowactivate", "--sync", panels});
  Run("xdotool", {"key", "alt+F4"});
  ASSERT_TRUE(WaitUntil([&] { return Visible("--name", "^Panels$").empty(); }));
  ASSERT_TRUE(boards_.WaitForQuiet(1s, kDeadline));
  wakeups = ProgramWakeups();
  std::this_thread::sleep_for(kWindow);
  const long long whileClosed = ProgramWakeups() - wakeups;
  std::printf(
      "[ figures  ] the program's wake-ups in %lld s: %lld with the Panels window open, "
      "%lld closed\n",
      static_cast<long long>(kWindow.count()), whileOpen, whileClosed);
  EXPECT_GE(whileOpen - whileClosed, 20) << whileOpen << " open, " << whileClosed << " closed";

  // The simulator drops the link: the first line says so, with "Reconnect now" again, and the
  // balloon tells of it.
  const std::size_t dropped = Trace().size();
  sim_.WriteLine("drop");
  ASSERT_TRUE(program_.WaitForErrorText("lost (closed by the simulator)", kDeadline, dropped))
      << TraceTail(dropped);
  lines = OpenMenu(&menu);
  ASSERT_GE(lines.size(), 2u) << TraceTail();
  EXPECT_EQ(lines[0].text.rfind("Not connected: connection lost (closed by the simulator) (next "
                                "try in ",
                                0),
            0u)
      << lines[0].text;
  EXPECT_EQ(lines[1].text, "&Reconnect now");
  // It shows once the one before it has had its time (Wine's explorer shows one at a time).
  ASSERT_TRUE(WaitUntil(
      [&] { return (balloon = ShownBalloon(Trace(), dropped, "Simulator link lost")).has_value(); },
      30s))
      << TraceTail(dropped);
  std::printf("[ figures  ] balloon \"%s\": \"%s\"\n", balloon->title.c_str(),
              balloon->text.c_str());
  EXPECT_EQ(balloon->text.rfind("The connection to 127.0.0.1:" + std::to_string(port_) +
                                    " was lost (closed by the simulator)",
                                0),
            0u)
      << balloon->text;

  // Exit, the menu's last line, ends the program.
  Choose(lines, menu, "E&xit");
  EXPECT_EQ(program_.WaitExit(kDeadline), 0);
}

}  // namespace
}  // namespace qo::systest
