// The main window's life against stand-ins for the loop, the socket, the tray, the modules and
// the boards; the log and the settings file are the real ones, in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/quenmar_orvik_dlg.h"
#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "logging/log_file.h"
#include "platform/system.h"
#include "platform/thread_start.h"
#include "settings/profile_settings.h"
#include "support/app_fakes.h"
#include "support/config_home.h"
#include "support/log_reader.h"
#include "support/zip_reader.h"

namespace qo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using testing::LogLine;
using testing::MessagesOf;
using testing::ReadLog;

// Index of the first journal entry equal to `entry` at or after `from`; npos when missing.
std::size_t Find(const Journal& journal, const std::string& entry, std::size_t from = 0) {
  for (std::size_t i = from; i < journal.size(); ++i) {
    if (journal[i] == entry)
      return i;
  }
  return std::string::npos;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    folder_ =
        fs::temp_directory_path() / ("qo-app-" + std::to_string(qo::platform::CurrentProcessId()) +
                                     "-" + std::to_string(++counter));
    fs::create_directories(folder_);
    qo::testing::SetTestVariable(qo::testing::kConfigHomeVariable, folder_.string().c_str());
  }
  void TearDown() override {
    window_.reset();
    fs::remove_all(folder_);
  }

  void WriteSettings(const std::string& keys) {
    const fs::path dir = folder_ / "Halvorn Limited" / "Quenmar Module";
    fs::create_directories(dir);
    std::ofstream(dir / "QUENMAR.INI") << "[Orvik Modules]\n" << keys;
  }

  // A window with every stand-in; `withTransport` false makes link creation fail.
  CQuenmarOrvikDlg& MakeWindow(bool withTransport = true) {
    modules_.clear();
    MainWindowParts parts;
    if (withTransport) {
      parts.makeTransport = [this] {
        auto t = std::make_unique<FakeTransport>(journal_);
        t->connectResult = connectResult_;
        transport_ = t.get();
        return t;
      };
    } else {
      parts.makeTransport = [] { return std::unique_ptr<platform::TcpTransport>(); };
    }
    parts.face = &face_;
    parts.makeModules = [this](platform::EventLoop* loop) {
      ModuleList list;
      for (const char* name :
           {"norvane-radio", "talberd-radio", "norvane-xpndr", "talberd-xpndr"}) {
        auto m = std::make_unique<FakeModule>(journal_, name, loop, moduleTypes_);
        modules_.push_back(m.get());
        list.push_back(std::move(m));
      }
      return list;
    };
    parts.shell = &shell_;
    parts.status = [this](const std::string& line) { status_.push_back(line); };
    parts.watchFile = [this](const std::string& path, std::function<void()> changed) {
      watchedPath_ = path;
      settingsChanged_ = std::move(changed);
      return std::make_unique<platform::FileWatch>();
    };
    auto registry = std::make_unique<FakeRegistry>(journal_);
    registry_ = registry.get();
    parts.registry = std::move(registry);
    auto monitor = std::make_unique<FakeMonitor>(journal_);
    monitor_ = monitor.get();
    parts.changeMonitor = std::move(monitor);
    parts.configurationWithoutTray = configurationWithoutTray_;
    parts.configurationEvent = configurationEvent_;
    parts.noBoardLine = noBoardLine_;
    parts.loopScheduling = loopScheduling_;
    window_ = std::make_unique<CQuenmarOrvikDlg>(host_, std::move(parts));
    return *window_;
  }

  // Starts the window and forgets what start-up did, for tests of later events.
  CQuenmarOrvikDlg& Started() {
    auto& window = MakeWindow();
    EXPECT_TRUE(window.OnInitDialog());
    journal_.clear();
    return window;
  }

  std::vector<LogLine> Log() { return ReadLog(window_->Log().Path()); }

  Journal journal_;
  FakeHost host_{journal_};
  FakeShell shell_;
  FakeTransport* transport_ = nullptr;
  FakeFace face_{journal_};
  FakeRegistry* registry_ = nullptr;
  FakeMonitor* monitor_ = nullptr;
  std::vector<FakeModule*> modules_;
  std::vector<int> moduleTypes_;
  int connectResult_ = platform::wsa::kWouldBlock;
  bool configurationWithoutTray_ = false;
  std::function<std::string()> noBoardLine_;
  std::string loopScheduling_;
  // Of this test process only, so no program running beside the tests sees it.
  std::string configurationEvent_ =
      "QO-TEST-CONFIGURATION-" + std::to_string(platform::CurrentProcessId());
  std::unique_ptr<CQuenmarOrvikDlg> window_;
  std::vector<std::string> status_;  // the lines for a person, in order
  // The settings file's watch the window asked for, and how it is told of a change.
  std::string watchedPath_;
  std::function<void()> settingsChanged_;
  fs::path folder_;
};

TEST_F(MainWindowTest, StartUpLogsItsStepsInOrderAndConnectsWithTheSettings) {
  WriteSettings("Server=10.1.2.3\nPort=4321\nLogging=1\n");
  loopScheduling_ = "real-time priority 1 (RealtimeKit)";
  auto& window = MakeWindow();
  ASSERT_TRUE(window.OnInitDialog());

  // What the loop thread was granted at start-up, before the steps.
  EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg"),
              ElementsAre("Loop thread: real-time priority 1 (RealtimeKit)"));
  EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg::OnInitDialog"),
              ElementsAre("Creating Orvik Socket factory", "Creating module classes",
                          "Asking modules what variables they want to monitor",
                          "Attempting initial connection to Orvik",
                          "Starting Ondrix controllers change monitor"));
  for (const auto& line : Log()) {
    if (line.function == "CQuenmarOrvikDlg::OnInitDialog") {
      EXPECT_EQ(line.level, 0);
    }
  }

  // Tray before link, link before modules, registration before the connection, then the
  // change monitor; every module reaches the window's own link pointer.
  EXPECT_THAT(journal_, ElementsAre("tray created 132 107", "tray default 32776", "tray frames",
                                    "socket create", "norvane-radio created",
                                    "talberd-radio created", "norvane-xpndr created",
                                    "talberd-xpndr created", "norvane-radio request link",
                                    "talberd-radio request link", "norvane-xpndr request link",
                                    "talberd-xpndr request link", "tray animate",
                                    "tray tooltip 108", "connect 10.1.2.3:4321", "monitor start"));
  for (auto* module : modules_) {
    ASSERT_NE(window.Link(), nullptr);
    EXPECT_EQ(module->GetOrvikSender(), window.Link());
  }
  EXPECT_EQ(monitor_->context, &window);
  EXPECT_FALSE(window.IsConnected());
}

TEST_F(MainWindowTest, SettingsAreReadWithTheirDefaults) {
  struct Case {
    const char* keys;
    std::string server;
    int port;
    int reconnect;
    bool logging;
  };
  const std::string longName(300, 'h');
  const Case cases[] = {
      {"", "127.0.0.1", 10747, 10000, false},
      {"Logging=2\n", "127.0.0.1", 10747, 10000, false},
      {"Logging=1\nReconnect=1500\nPort=99\n", "127.0.0.1", 99, 1500, true},
      // Reconnect times below the floor (0, negative, not a number) are raised to it.
      {"Reconnect=0\nServer=sim.local\n", "sim.local", 10747, 1000, false},
      {"Reconnect=-5\n", "127.0.0.1", 10747, 1000, false},
      {"Reconnect=abc\n", "127.0.0.1", 10747, 1000, false},
      {"Reconnect=999\n", "127.0.0.1", 10747, 1000, false},
      {"Reconnect=1000\n", "127.0.0.1", 10747, 1000, false},
      // A port that can never connect is said and replaced by the default.
      {"Port=abc\n", "127.0.0.1", 10747, 10000, false},
      {"Port=70000\n", "127.0.0.1", 10747, 10000, false},
      {"Server=\nPort=65535\n", "127.0.0.1", 65535, 10000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    WriteSettings(c.keys);
    CQuenmarOrvikDlg window(host_, MainWindowParts{});
    EXPECT_EQ(window.Server(), c.server);
    EXPECT_EQ(window.Port(), c.port);
    EXPECT_EQ(window.ReconnectTime(), c.reconnect);
    EXPECT_EQ(window.IsLogging(), c.logging);
  }
  WriteSettings("Server=" + longName + "\n");
  CQuenmarOrvikDlg window(host_, MainWindowParts{});
  EXPECT_EQ(window.Server(), longName.substr(0, 259));
}

TEST_F(MainWindowTest, LoggingOffWritesNoFileButTheFolderExists) {
  WriteSettings("Logging=0\n");
  auto& window = MakeWindow();
  window.OnInitDialog();
  EXPECT_FALSE(fs::exists(window.Log().Path()));
  EXPECT_TRUE(fs::is_directory(folder_ / "Halvorn Limited" / "Quenmar Module"));
}

TEST_F(MainWindowTest, FailedAttemptIsLoggedAndRetriedAfterTheReconnectTime) {
  struct Case {
    int reconnect;
    const char* message;
    int period;  // the timer's period: the setting, or the floor below it
  };
  const Case cases[] = {
      {1500, "Unable to connect to Orvik (10061).  We will keep trying every 1 seconds...", 1500},
      {10000, "Unable to connect to Orvik (10061).  We will keep trying every 10 seconds...",
       10000},
      {0, "Unable to connect to Orvik (10061).  We will keep trying every 1 seconds...", 1000},
      {999, "Unable to connect to Orvik (10061).  We will keep trying every 1 seconds...", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reconnect);
    TearDown();
    SetUp();
    journal_.clear();
    WriteSettings("Logging=1\nReconnect=" + std::to_string(c.reconnect) + "\n");
    auto& window = Started();

    transport_->events->OnConnect(platform::wsa::kConnectionRefused);
    EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg::OnOrvikEventConnectionConnected"),
                ElementsAre(c.message));
    // The tray keeps animating; only the timer starts.
    EXPECT_THAT(journal_, ElementsAre("timer start 1 " + std::to_string(c.period)));
    EXPECT_FALSE(window.IsConnected());

    journal_.clear();
    ASSERT_TRUE(host_.Fire(res::kReconnectTimer));
    // The tray is animating already, so it is not started again. The refused attempt's socket
    // is not tried again: the retry has a fresh one.
    EXPECT_THAT(journal_, ElementsAre("socket close", "socket create", "connect 127.0.0.1:10747"));
  }
}

TEST_F(MainWindowTest, TrayMenuStartsWithTheLinkStateAndReconnectNowConnectsAtOnce) {
  auto& window = Started();
  // The header as the menu would show it now: its texts, and which entries can be chosen.
  auto header = [this] {
    std::vector<std::string> shown;
    for (const TrayMenuItem& item : face_.tray->Header())
      shown.push_back(item.text + (item.enabled ? "" : " [grey]"));
    return shown;
  };
  // The first attempt runs: nothing to retry yet.
  EXPECT_THAT(header(), ElementsAre("Not connected: connecting to 127.0.0.1:10747 [grey]",
                                    "&Reconnect now [grey]"));

  transport_->events->OnConnect(platform::wsa::kConnectionRefused);
  EXPECT_THAT(header(),
              ElementsAre("Not connected: " + SocketErrorText(10061) + " (next try in 10 s) [grey]",
                          "&Reconnect now"));
  // Chosen, it tries at once and the retry that was armed goes.
  journal_.clear();
  window.OnCommand(res::kCmdReconnectNow);
  // On a fresh socket: Winsock under Wine fails a second attempt on the refused one at once.
  EXPECT_EQ(Find(journal_, "socket create"), 2u) << ::testing::PrintToString(journal_);
  EXPECT_EQ(Find(journal_, "connect 127.0.0.1:10747"), 3u) << ::testing::PrintToString(journal_);
  EXPECT_EQ(host_.timers.count(res::kReconnectTimer), 0u);
  EXPECT_THAT(header(),
              ElementsAre("Not connected: " + SocketErrorText(10061) + " (trying again now) [grey]",
                          "&Reconnect now [grey]"));
  // While that attempt runs a second choice starts no other.
  journal_.clear();
  window.OnCommand(res::kCmdReconnectNow);
  EXPECT_THAT(journal_, IsEmpty());

  transport_->events->OnConnect(0);
  EXPECT_THAT(header(), ElementsAre("Connected to 127.0.0.1:10747 [grey]"));
  journal_.clear();
  window.OnCommand(res::kCmdReconnectNow);  // connected: nothing to do
  EXPECT_THAT(journal_, IsEmpty());

  transport_->events->OnClose(platform::wsa::kConnectionReset);
  host_.RunPosted();
  EXPECT_THAT(header(), ElementsAre("Not connected: connection lost (" + SocketErrorText(10054) +
                                        ") (next try in 10 s) [grey]",
                                    "&Reconnect now"));
}

// A desktop that shows nothing, for a real tray's menu.
class SilentTrayHost final : public ITrayHost {
 public:
  bool AddIcon(int, const TrayIconImage&, const std::string&, MouseHandler) override {
    return true;
  }
  void ModifyIcon(const TrayIconImage&) override {}
  void ModifyTooltip(const std::string&) override {}
  void DeleteIcon() override {}
  bool StartTimer(int, std::chrono::milliseconds, std::function<void()>) override { return true; }
  void StopTimer(int) override {}
  void ShowMenu(const std::vector<TrayMenuItem>&, int, ICommandTarget&) override {}
};

TEST_F(MainWindowTest, TheWholeTrayMenuKeepsExitLastAndOneMnemonicPerEntry) {
  auto& window = Started();
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    if (connected)
      transport_->events->OnConnect(0);
    // The entries the main window gives, in the menu the real tray builds around them.
    CSystemTray tray(std::make_unique<SilentTrayHost>(), window, {res::kIconStart, 0}, "");
    tray.SetExtraMenuItems(face_.tray->extraItems);
    tray.SetMenuHeader(face_.tray->menuHeader);
    const std::vector<TrayMenuItem> menu = tray.FullMenu();
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.back().command, res::kCmdExit);
    EXPECT_EQ(menu.back().text, "E&xit");
    std::map<char, std::string> mnemonics;
    for (const TrayMenuItem& item : menu) {
      const auto amp = item.text.find('&');
      if (amp == std::string::npos || amp + 1 >= item.text.size())
        continue;
      const char letter = static_cast<char>(std::tolower(item.text[amp + 1]));
      EXPECT_TRUE(mnemonics.emplace(letter, item.text).second)
          << item.text << " and " << mnemonics[letter] << " share a mnemonic";
    }
  }
}

TEST_F(MainWindowTest, OnlyTheReconnectTimerReconnects) {
  auto& window = Started();
  window.OnTimer(5);
  EXPECT_THAT(journal_, IsEmpty());
  window.OnTimer(res::kReconnectTimer);
  EXPECT_THAT(journal_, ElementsAre("connect 127.0.0.1:10747"));
}

// Nothing was connected: the simulator is not told "exit" and nothing is waited for, so the loop
// is never held by a retry.
TEST_F(MainWindowTest, AttemptThatCannotStartIsResetAndRetriedLikeARefusedOne) {
  // A name server that is down now may answer later.
  WriteSettings("Server=no.such.host.invalid\nLogging=1\n");
  connectResult_ = platform::wsa::kHostNotFound;
  auto& window = MakeWindow();
  ASSERT_TRUE(window.OnInitDialog());

  const auto connect = Find(journal_, "connect no.such.host.invalid:10747");
  ASSERT_NE(connect, std::string::npos);
  const Journal after(journal_.begin() + static_cast<long>(connect) + 1, journal_.end());
  EXPECT_THAT(after, ElementsAre("socket close", "socket create", "tray tooltip 104",
                                 "timer start 1 10000", "monitor start"));
  EXPECT_FALSE(window.IsConnected());
  EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg::OnOrvikEventConnectionConnected"),
              ElementsAre("Unable to connect to Orvik (11001).  We will keep trying every 10 "
                          "seconds..."));

  journal_.clear();
  ASSERT_TRUE(host_.Fire(res::kReconnectTimer));
  EXPECT_EQ(Find(journal_, "connect no.such.host.invalid:10747"), 0u);
  EXPECT_EQ(host_.timers.count(res::kReconnectTimer), 1u);
}

// A load that found no board says the board source's words, as they are when it is said: an
// emulator that is not reached gives why, in place of a hint about the machine's boards.
TEST_F(MainWindowTest, NoBoardLineIsTheBoardSourcesAskedWhenItIsSaid) {
  std::string words = "not yet asked";
  noBoardLine_ = [&words] { return words; };
  Started();
  status_.clear();
  words = "cannot reach the board emulator at /run/boards.sock: No such file or directory";
  transport_->events->OnConnect(0);
  EXPECT_THAT(status_, ElementsAre("connected to 127.0.0.1:10747", words));
}

TEST_F(MainWindowTest, StateChangesAreSaidOnceInPlainWordsAndGoToTheLogToo) {
  WriteSettings("Logging=1\nReconnect=2500\n");
  const std::string settings =
      (folder_ / "Halvorn Limited" / "Quenmar Module" / "QUENMAR.INI").string();
  Started();
  const std::string refused = std::string("cannot connect to 127.0.0.1:10747 (") +
                              SocketErrorText(10061) +
                              "); next try in 2.5 s; "
                              "is the simulator running there? (Server and Port in " +
                              settings + ")";
  // Each step and the lines it adds.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> lines;
  };
  auto retry = [this] { ASSERT_TRUE(host_.Fire(res::kReconnectTimer)); };
  const Step steps[] = {
      {"refused",
       [this] { transport_->events->OnConnect(platform::wsa::kConnectionRefused); },
       {refused}},
      {"refused again: no news",
       [&] {
         retry();
         transport_->events->OnConnect(platform::wsa::kConnectionRefused);
       },
       {}},
      // Wine aborts every other attempt after a refused one on its own side.
      {"aborted, then refused again: still no news",
       [&] {
         retry();
         transport_->events->OnConnect(platform::wsa::kConnectionAborted);
         retry();
         transport_->events->OnConnect(platform::wsa::kConnectionRefused);
       },
       {}},
      {"timed out: a new reason",
       [&] {
         retry();
         transport_->events->OnConnect(platform::wsa::kTimedOut);
       },
       {"cannot connect to 127.0.0.1:10747 (" + SocketErrorText(10060) +
        "); next try in 2.5 s; is the simulator running there? (Server and Port in " + settings +
        ")"}},
      {"connected",
       [&] {
         retry();
         transport_->events->OnConnect(0);
       },
       {"connected to 127.0.0.1:10747", kNoBoardLine}},
      {"reset",
       [this] {
         transport_->events->OnClose(platform::wsa::kConnectionReset);
         host_.RunPosted();
       },
       {"connection to 127.0.0.1:10747 lost (" + SocketErrorText(10054) + "); next try in 2.5 s"}},
      {"refused after the loss: said again",
       [&] {
         retry();
         transport_->events->OnConnect(platform::wsa::kConnectionRefused);
       },
       {refused}},
      {"closed by the simulator",
       [&] {
         retry();
         transport_->events->OnConnect(0);
         transport_->events->OnClose(0);
         host_.RunPosted();
       },
       {"connected to 127.0.0.1:10747",
        "connection to 127.0.0.1:10747 lost (closed by the simulator); next try in 2.5 s"}},
  };
  EXPECT_THAT(status_, ElementsAre("connecting to 127.0.0.1:10747"));
  std::vector<std::string> all = status_;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    status_.clear();
    step.act();
    EXPECT_EQ(status_, step.lines);
    all.insert(all.end(), step.lines.begin(), step.lines.end());
  }
  // Every line is in the main log as well.
  std::vector<std::string> logged;
  for (const auto& line : Log()) {
    if (line.function == "CQuenmarOrvikDlg::ReportStatus") {
      EXPECT_EQ(line.level, 1);
      logged.push_back(line.message);
    }
  }
  EXPECT_EQ(logged, all);
}

TEST_F(MainWindowTest, SettingsThatCannotWorkAreSaidOnceAtStartUp) {
  auto dir = [this] { return folder_ / "Halvorn Limited" / "Quenmar Module"; };
  auto file = [&] { return (dir() / "QUENMAR.INI").string(); };
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<std::string()> line;  // said before "connecting to"
  };
  const Case cases[] = {
      {"first run: the defaults are written", [] {},
       [&] { return "wrote the default settings to " + file(); }},
      // "--assign" on a first run leaves a file of radio positions only.
      {"radio positions only: the defaults are written too",
       [&] {
         fs::create_directories(dir());
         std::ofstream(file()) << "[Assignments]\nRADIO001=1\n";
       },
       [&] { return "wrote the default settings to " + file(); }},
      {"reconnect time of 0", [this] { WriteSettings("Reconnect=0\n"); },
       [&] {
         return "Reconnect=\"0\" in " + file() + " is below 1000 (milliseconds); using 1000";
       }},
      {"reconnect time that is not a number", [this] { WriteSettings("Reconnect=soon\n"); },
       [&] {
         return "Reconnect=\"soon\" in " + file() + " is not a number of milliseconds; using 1000";
       }},
      {"port that is not a number", [this] { WriteSettings("Port=abc\n"); },
       [&] {
         return "Port=\"abc\" in " + file() + " is not a port number from 1 to 65535; using 10747";
       }},
      {"port out of range", [this] { WriteSettings("Port=99999\n"); },
       [&] {
         return "Port=\"99999\" in " + file() +
                " is not a port number from 1 to 65535; using 10747";
       }},
      {"empty port", [this] { WriteSettings("Port=\n"); },
       [&] {
         return "Port=\"\" in " + file() + " is not a port number from 1 to 65535; using 10747";
       }},
      {"empty server", [this] { WriteSettings("Server=\n"); },
       [&] { return "Server=\"\" in " + file() + " is empty; using 127.0.0.1"; }},
      // A folder where the file should be cannot be read, not even by root.
      {"settings file that cannot be read", [&] { fs::create_directories(file()); },
       [&] {
         return "cannot read the settings file " + file() +
                ": Is a directory; settings that cannot be read take their defaults and changes "
                "are not saved (check the owner and permissions)";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    status_.clear();
    c.prepare();
    Started();
    EXPECT_THAT(status_, ElementsAre(c.line(), "connecting to 127.0.0.1:10747"));
  }
  // What the first run wrote: every key of the section, as the configuration dialog writes them,
  // with the line ends the platform's INI functions give a new file.
  TearDown();
  SetUp();
  Started();
  std::ifstream in(file(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      text,
      "[Orvik Modules]\r\nServer=127.0.0.1\r\nPort=10747\r\nReconnect=10000\r\nLogging=0\r\n");
}

TEST_F(MainWindowTest, TrayListsNoBoardUntilBoardsAreFoundAndOpenLogFolderOpensIt) {
  auto& window = Started();
  // The boards' two submenus and Panels..., then the desktop's entries.
  ASSERT_EQ(face_.tray->extraItems.size(), 6u);
  EXPECT_EQ(face_.tray->extraItems[0].text, "&Boards");
  ASSERT_EQ(face_.tray->extraItems[0].entries.size(), 1u);
  EXPECT_EQ(face_.tray->extraItems[0].entries[0].text, "No board found");
  EXPECT_FALSE(face_.tray->extraItems[0].entries[0].enabled);
  // The way back to the position question lists radio boards only; none is there yet.
  EXPECT_EQ(face_.tray->extraItems[1].text, "Assign radio positions...");
  ASSERT_EQ(face_.tray->extraItems[1].entries.size(), 1u);
  EXPECT_EQ(face_.tray->extraItems[1].entries[0].text, "No radio board found");
  EXPECT_FALSE(face_.tray->extraItems[1].entries[0].enabled);
  // The Panels window, from its entry; "No board found" and asking for no board do nothing.
  EXPECT_EQ(face_.tray->extraItems[2].text, "&Panels...");
  window.OnCommand(res::kCmdBoardFirst);
  window.OnCommand(res::kCmdAssignFirst);
  EXPECT_THAT(journal_, IsEmpty());
  window.OnCommand(face_.tray->extraItems[2].command);
  EXPECT_THAT(journal_, ElementsAre("panels shown at top"));
  ASSERT_EQ(face_.panelsWindow.content, &window);
  // With no board it has nothing to show, and Identify on no board does nothing.
  EXPECT_THAT(window.Panels(), IsEmpty());
  window.Identify("0001");
  EXPECT_EQ(host_.timers.count(res::kIdentifyTimer), 0u);
  journal_.clear();
  window.OnCommand(res::kCmdLogFolder);
  EXPECT_THAT(shell_.opened, ElementsAre(GetLogFolder()));
}

TEST_F(MainWindowTest, DesktopEntriesStartWithTheDesktopOpenTheSettingsFileAndSaveDiagnostics) {
  WriteSettings("Port=2001\n");
  auto& window = Started();
  const auto entry = [&](int command) {
    for (const TrayMenuItem& item : face_.tray->extraItems) {
      if (item.command == command)
        return item;
    }
    ADD_FAILURE() << "no entry " << command;
    return TrayMenuItem{};
  };
  EXPECT_EQ(entry(res::kCmdStartWithDesktop).text, "Start with the &desktop");
  EXPECT_EQ(entry(res::kCmdOpenSettingsFile).text, "Open &Settings File");
  EXPECT_EQ(entry(res::kCmdSaveDiagnostics).text, "Save dia&gnostics...");

  // The check item follows the entry, each way, and says so.
  EXPECT_TRUE(entry(res::kCmdStartWithDesktop).checkable);
  EXPECT_FALSE(entry(res::kCmdStartWithDesktop).checked);
  window.OnCommand(res::kCmdStartWithDesktop);
  EXPECT_TRUE(shell_.autostart);
  EXPECT_TRUE(entry(res::kCmdStartWithDesktop).checked);
  EXPECT_EQ(status_.back(), "the program now starts with the desktop");
  window.OnCommand(res::kCmdStartWithDesktop);
  EXPECT_FALSE(shell_.autostart);
  EXPECT_FALSE(entry(res::kCmdStartWithDesktop).checked);
  EXPECT_EQ(status_.back(), "the program no longer starts with the desktop");
  // A failure is said, to the person too, and the check stays as it was.
  shell_.autostartError = "cannot write /x/autostart/quenmar-orvik.desktop: Permission denied";
  window.OnCommand(res::kCmdStartWithDesktop);
  EXPECT_FALSE(entry(res::kCmdStartWithDesktop).checked);
  EXPECT_EQ(status_.back(), shell_.autostartError);
  EXPECT_THAT(shell_.told, ElementsAre("problem: " + shell_.autostartError));

  window.OnCommand(res::kCmdOpenSettingsFile);
  EXPECT_THAT(shell_.openedFiles, ElementsAre(ProfileSettings().Path()));

  // Cancelled: nothing is written.
  window.OnCommand(res::kCmdSaveDiagnostics);
  ASSERT_EQ(shell_.offeredNames.size(), 1u);
  EXPECT_THAT(shell_.offeredNames[0], HasSubstr("quenmar-orvik-diagnostics-"));
  EXPECT_EQ(
      fs::directory_iterator(folder_ / "Halvorn Limited" / "Quenmar Module")->path().filename(),
      "QUENMAR.INI");
  // Saved: the archive reads back with the settings and the boards.
  shell_.savePath = (folder_ / "saved.zip").string();
  window.OnCommand(res::kCmdSaveDiagnostics);
  std::string error;
  const auto entries = ReadZip(shell_.savePath, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(entries.count("QUENMAR.INI"), 1u);
  EXPECT_THAT(entries.at("QUENMAR.INI"), HasSubstr("Port=2001"));
  ASSERT_EQ(entries.count("boards.txt"), 1u);
  EXPECT_THAT(entries.at("boards.txt"), HasSubstr("No board found."));
  ASSERT_EQ(entries.count("about.txt"), 1u);
  EXPECT_THAT(entries.at("about.txt"), HasSubstr("Quenmar Orvik 10 Module "));
  EXPECT_THAT(entries.at("about.txt"), HasSubstr("Simulator: not connected to 127.0.0.1:2001"));
  EXPECT_EQ(status_.back(), "diagnostics saved in " + shell_.savePath);
}

TEST_F(MainWindowTest, SuccessfulConnectionShowsConnectedAndLoadsTheBoards) {
  auto& window = Started();
  face_.tray->animating = true;
  registry_->canOpen = false;
  WriteSettings("Logging=1\n");

  transport_->events->OnConnect(0);
  EXPECT_TRUE(window.IsConnected());
  EXPECT_THAT(journal_, ElementsAre("tray stop animation", "tray icon 130", "tray tooltip 105",
                                    "registry open"));
}

TEST_F(MainWindowTest, BoardLoadingLogsWhatItFindsAndOffersTheBoards) {
  WriteSettings("Logging=1\n");
  moduleTypes_ = {0x3318};
  auto& window = Started();

  // Nothing found: the tray says so.
  window.LoadDevices();
  EXPECT_THAT(journal_, ElementsAre("registry open", "registry take 3318 3318 3318 3318",
                                    "tray tooltip 106"));
  EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg::LoadDevices"),
              ElementsAre("Getting a list of supported boards to load",
                          "Looking for 4 board types to load", "Found 0 controllers to work with"));

  // The registry is open now, so the next load closes it first. A found board (no type of the
  // stand-in modules matches it, so none touches it) is offered to every module.
  journal_.clear();
  registry_->found = {{"03EA-0000082E", nullptr}};
  for (auto* m : modules_)
    m->Load3Count() = 7;
  window.LoadDevices();
  EXPECT_THAT(journal_, ElementsAre("norvane-radio clear", "talberd-radio clear",
                                    "norvane-xpndr clear", "talberd-xpndr clear", "registry close",
                                    "registry open", "registry take 3318 3318 3318 3318"));
  for (auto* m : modules_)
    EXPECT_EQ(m->Load3Count(), 0);
  EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg::CloseDevices"),
              ElementsAre("Closing Ondrix controllers"));

  journal_.clear();
  registry_->canOpen = false;
  window.LoadDevices();
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().level, 1);
  EXPECT_EQ(log.back().message, "Unable to open Ondrix controllers");
}

// The boards load on threads of their own; the window hears of each load that ends and takes
// the boards on its loop thread.
TEST_F(MainWindowTest, BoardsJoinAsTheirLoadsEndAndTheLoadEndsWithTheLast) {
  WriteSettings("Logging=1\n");
  moduleTypes_ = {0x3318};
  auto& window = Started();
  registry_->loading = true;
  window.LoadDevices();
  EXPECT_TRUE(window.IsLoadingBoards());
  EXPECT_THAT(journal_, ElementsAre("registry open", "registry take 3318 3318 3318 3318"));
  EXPECT_THAT(MessagesOf(Log(), "CQuenmarOrvikDlg::LoadDevices"),
              ElementsAre("Getting a list of supported boards to load",
                          "Looking for 4 board types to load"));

  // A board's load ends on its own thread: the news reaches the loop, which offers the board.
  journal_.clear();
  for (auto* m : modules_)
    m->Load3Count() = 7;
  registry_->pending = {{"0000082E", nullptr}};
  ASSERT_TRUE(registry_->news);
  std::thread loader([&] { registry_->news(); });
  loader.join();
  EXPECT_THAT(journal_, IsEmpty());
  host_.RunPosted();
  EXPECT_THAT(journal_, ElementsAre("registry take 3318 3318 3318 3318"));
  for (auto* m : modules_)
    EXPECT_EQ(m->Load3Count(), 0);
  EXPECT_TRUE(window.IsLoadingBoards());

  // News of a load that brought no board offers nothing.
  for (auto* m : modules_)
    m->Load3Count() = 7;
  registry_->news();
  host_.RunPosted();
  EXPECT_EQ(modules_[0]->Load3Count(), 7);
  // The last load ends while the boards are being taken: the load is not over until its board
  // has been taken too, with that load's own news.
  registry_->lastEndsDuringTake = true;
  registry_->endingBoards = {{"0000083F", nullptr}};
  registry_->news();
  host_.RunPosted();
  EXPECT_TRUE(window.IsLoadingBoards());
  EXPECT_EQ(modules_[0]->Load3Count(), 7);
  registry_->news();
  host_.RunPosted();
  EXPECT_EQ(modules_[0]->Load3Count(), 0);
  EXPECT_FALSE(window.IsLoadingBoards());
  EXPECT_EQ(MessagesOf(Log(), "CQuenmarOrvikDlg::LoadDevices").back(),
            "Found 2 controllers to work with");

  // News that comes after the boards were closed finds nothing to do.
  window.CloseDevices();
  journal_.clear();
  registry_->news();
  host_.RunPosted();
  EXPECT_THAT(journal_, IsEmpty());
}

TEST_F(MainWindowTest, BoardsArrivingWhileTheBoardsAreOpenAreLoadedByThemselves) {
  WriteSettings("Logging=1\n");
  auto& window = Started();
  window.OnOrvikEventConnectionConnected(platform::wsa::kConnectionRefused);
  registry_->loading = true;
  registry_->arrivals = true;
  window.LoadDevices();
  host_.RunPosted();
  journal_.clear();

  // During the load: the arrival joins it, and no board already open is touched.
  monitor_->callback(kDbtDeviceArrival, monitor_->context);
  host_.RunPosted();
  EXPECT_THAT(journal_, ElementsAre("registry arrivals", "registry take"));
  EXPECT_EQ(MessagesOf(Log(), "CQuenmarOrvikDlg::LoadDevices").size(), 2u);
  registry_->loading = false;
  registry_->news();
  host_.RunPosted();
  EXPECT_FALSE(window.IsLoadingBoards());

  // After it: the arrival is a load of its own, with its own lines (and, as it found no board
  // either, the tray says so again).
  journal_.clear();
  monitor_->callback(kDbtDeviceArrival, monitor_->context);
  host_.RunPosted();
  EXPECT_THAT(journal_, ElementsAre("registry arrivals", "registry take", "tray tooltip 106"));
  EXPECT_THAT(
      MessagesOf(Log(), "CQuenmarOrvikDlg::LoadDevices"),
      ElementsAre("Getting a list of supported boards to load", "Looking for 0 board types to load",
                  "Found 0 controllers to work with", "Getting a list of supported boards to load",
                  "Looking for 0 board types to load", "Found 0 controllers to work with"));

  // A board gone from a module's hands: every board is loaded afresh.
  journal_.clear();
  registry_->arrivals = false;
  monitor_->callback(kDbtDeviceRemoveComplete, monitor_->context);
  host_.RunPosted();
  EXPECT_NE(Find(journal_, "registry close"), std::string::npos);
  EXPECT_NE(Find(journal_, "registry open"), std::string::npos);
}

TEST_F(MainWindowTest, ClosedConnectionIsLoggedClosesTheBoardsAndRetries) {
  struct Case {
    int error;
    const char* message;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {10054, "The connection was reset by the remote side"},
      {10053, "The connection was aborted due to timeout or other failure"},
      {10050, "The Windows Sockets implementation detected that the network subsystem failed."},
      {10060, "Unknown connection close"},
      {0x10000 + 10054, "The connection was reset by the remote side"},  // low 16 bits count
      {0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TearDown();
    SetUp();
    journal_.clear();
    WriteSettings("Logging=1\nReconnect=1500\n");
    auto& window = Started();
    transport_->events->OnConnect(0);
    ASSERT_TRUE(window.IsConnected());
    face_.tray->animating = false;
    journal_.clear();

    transport_->events->OnClose(c.error);
    // Delivered queued: nothing happens inside the link's call.
    EXPECT_THAT(journal_, IsEmpty());
    EXPECT_TRUE(window.IsConnected());
    host_.RunPosted();

    const auto closed = MessagesOf(Log(), "CQuenmarOrvikDlg::OnOrvikEventConnectionClosed");
    if (c.message != nullptr) {
      EXPECT_THAT(closed, ElementsAre(c.message));
      for (const auto& line : Log()) {
        if (line.function == "CQuenmarOrvikDlg::OnOrvikEventConnectionClosed") {
          EXPECT_EQ(line.level, 3);
        }
      }
    } else {
      EXPECT_THAT(closed, IsEmpty());
    }
    // Boards go before the socket is renewed; the tray says "not connected", then animates.
    EXPECT_THAT(
        journal_,
        ElementsAre("norvane-radio clear", "talberd-radio clear", "norvane-xpndr clear",
                    "talberd-xpndr clear", "registry close", "socket close", "socket create",
                    "tray tooltip 104", "tray animate", "tray tooltip 108", "timer start 1 1500"));
    EXPECT_FALSE(window.IsConnected());

    // The retry connects again on the fresh socket.
    journal_.clear();
    ASSERT_TRUE(host_.Fire(res::kReconnectTimer));
    EXPECT_THAT(journal_, ElementsAre("connect 127.0.0.1:10747"));
  }
}

TEST_F(MainWindowTest, NewAttemptWhileWaitingToRetryDisarmsTheRetry) {
  auto& window = Started();
  transport_->events->OnConnect(platform::wsa::kConnectionRefused);
  ASSERT_EQ(host_.timers.count(res::kReconnectTimer), 1u);
  journal_.clear();

  // As after a saved configuration: the new attempt is the only one, on a fresh socket.
  window.ConnectToSimulator();
  EXPECT_TRUE(host_.timers.empty());
  EXPECT_THAT(journal_, ElementsAre("timer stop 1", "socket close", "socket create",
                                    "connect 127.0.0.1:10747"));
}

// "exit" and the wait for it belong to a connection that was open; a disconnection (a saved
// configuration, the shutdown) in any other state neither says nor waits.
TEST_F(MainWindowTest, OnlyAnOpenConnectionIsToldExitAndWaitedFor) {
  enum class State { kAttemptUnderWay, kAttemptFailed, kConnected, kClosedBySimulator };
  const struct {
    const char* label;
    State state;
    bool exitAndWait;
  } cases[] = {
      {"attempt under way", State::kAttemptUnderWay, false},
      {"attempt failed", State::kAttemptFailed, false},
      {"connected", State::kConnected, true},
      {"closed by the simulator", State::kClosedBySimulator, false},
  };
  for (const bool shutdown : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (shutdown ? ", shutdown" : ", disconnection"));
      window_.reset();
      auto& window = Started();
      switch (c.state) {
        case State::kAttemptUnderWay:
          break;
        case State::kAttemptFailed:
          transport_->events->OnConnect(platform::wsa::kConnectionRefused);
          break;
        case State::kConnected:
          transport_->events->OnConnect(0);
          break;
        case State::kClosedBySimulator:
          transport_->events->OnConnect(0);
          transport_->events->OnClose(0);
          host_.RunPosted();
          break;
      }
      journal_.clear();
      if (shutdown)
        window.OnDestroy();
      else
        window.DisconnectFromSimulator();
      const bool said = Find(journal_, "send exit\r\n") != std::string::npos;
      const bool waited = Find(journal_, "wait 1000") != std::string::npos;
      EXPECT_EQ(said, c.exitAndWait);
      EXPECT_EQ(waited, c.exitAndWait);
      EXPECT_FALSE(window.IsConnected());
    }
  }
}

// The loop serves while the simulator takes "exit": its close, and a new attempt asked for
// meanwhile, come inside the wait. The close is the disconnection's own and starts no retry;
// the attempt follows the disconnection, once.
TEST_F(MainWindowTest, WhatComesDuringTheExitWaitIsHeldUntilItsEnd) {
  auto& window = Started();
  transport_->events->OnConnect(0);
  journal_.clear();
  host_.duringWait = [&] {
    transport_->events->OnClose(0);
    host_.RunPosted();
    window.ConnectToSimulator();
    EXPECT_EQ(Find(journal_, "connect 127.0.0.1:10747"), std::string::npos);
  };
  window.DisconnectFromSimulator();
  EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "socket close"), 1);
  EXPECT_EQ(host_.timers.count(res::kReconnectTimer), 0u);
  EXPECT_EQ(Find(journal_, "connect 127.0.0.1:10747"), std::string::npos);
  host_.RunPosted();
  EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "connect 127.0.0.1:10747"), 1);
  // The one who disconnects may connect itself: then the held attempt is not made again.
  journal_.clear();
  transport_->events->OnConnect(0);
  host_.duringWait = [&] { window.ConnectToSimulator(); };
  window.ConnectToSimulator();
  host_.RunPosted();
  EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "connect 127.0.0.1:10747"), 1);
}

TEST_F(MainWindowTest, ConnectingWhileConnectedSaysExitFirst) {
  auto& window = Started();
  transport_->events->OnConnect(0);
  journal_.clear();
  window.ConnectToSimulator();
  EXPECT_THAT(journal_, ElementsAre("tray animate", "tray tooltip 108", "send exit\r\n",
                                    "wait 1000", "socket close", "socket create",
                                    "tray tooltip 104", "connect 127.0.0.1:10747"));
  EXPECT_FALSE(window.IsConnected());
}

TEST_F(MainWindowTest, ValuesAndLoadStagesGoToEveryModuleInOrder) {
  auto& window = Started();
  EXPECT_EQ(window.OnOrvikEventLoadStage(0x20003), 0);
  EXPECT_EQ(window.OnOrvikEventMonitoredData("RcpDispL", "118.000121.500"), 0);
  EXPECT_THAT(journal_,
              ElementsAre("norvane-radio stage 3", "talberd-radio stage 3", "norvane-xpndr stage 3",
                          "talberd-xpndr stage 3", "norvane-radio variable RcpDispL=118.000121.500",
                          "talberd-radio variable RcpDispL=118.000121.500",
                          "norvane-xpndr variable RcpDispL=118.000121.500",
                          "talberd-xpndr variable RcpDispL=118.000121.500"));
}

// The pause after a load stage is a timer, not a wait of the loop thread: commands and other
// timers are served meanwhile, and the simulator's next lines follow when it runs out.
TEST_F(MainWindowTest, LoadStagePauseLeavesTheLoopFree) {
  auto& window = Started();
  transport_->events->OnConnect(0);
  journal_.clear();
  transport_->incoming = {"load1\nQA1=118.000121.500\n"};
  transport_->events->OnReceive(0);
  EXPECT_THAT(journal_,
              ElementsAre("norvane-radio stage 1", "talberd-radio stage 1", "norvane-xpndr stage 1",
                          "talberd-xpndr stage 1",
                          "timer start " + std::to_string(res::kLoadStageTimer) + " 500"));
  journal_.clear();
  window.OnCommand(res::kCmdLogFolder);
  EXPECT_EQ(shell_.opened.size(), 1u);
  ASSERT_TRUE(host_.Fire(res::kLoadStageTimer));
  EXPECT_THAT(journal_, ElementsAre("norvane-radio variable =118.000121.500",
                                    "talberd-radio variable =118.000121.500",
                                    "norvane-xpndr variable =118.000121.500",
                                    "talberd-xpndr variable =118.000121.500"));
  journal_.clear();
  // Exit during a hold: the shutdown waits only for the simulator to take "exit".
  transport_->incoming = {"load2\n"};
  transport_->events->OnReceive(0);
  journal_.clear();
  window.OnCommand(res::kCmdExit);
  window.OnDestroy();
  std::vector<std::string> waits;
  for (const std::string& entry : journal_) {
    if (entry.rfind("wait ", 0) == 0)
      waits.push_back(entry);
  }
  EXPECT_THAT(waits, ElementsAre("wait 1000"));
}

// When the lexicon gives a monitored name its code, every module is asked once whether it takes
// the name; from then on a value of that code goes straight to the handlers of the modules
// that do, in list order, and to no other.
TEST_F(MainWindowTest, MonitoredValuesGoOnlyToTheModulesThatTakeTheirName) {
  auto& window = Started();
  modules_[0]->takes = "Rcp";
  modules_[1]->takes = "Rcp";
  modules_[2]->takes = "Tcas";
  modules_[3]->takes = "Tcas";
  window.Link()->AddMonitoredVariable("RcpDispL");
  window.Link()->AddMonitoredVariable("TcasPanSel");
  transport_->incoming = {"LA0001_S_=RcpDispL\nLB0002_S_=TcasPanSel\nLC0003_S_=Other\n"};
  transport_->events->OnReceive(0);
  EXPECT_THAT(journal_,
              ElementsAre("norvane-radio bind RcpDispL", "talberd-radio bind RcpDispL",
                          "norvane-xpndr bind RcpDispL", "talberd-xpndr bind RcpDispL",
                          "norvane-radio bind TcasPanSel", "talberd-radio bind TcasPanSel",
                          "norvane-xpndr bind TcasPanSel", "talberd-xpndr bind TcasPanSel"));
  journal_.clear();
  // The lexicon again (after a reconnection): the names keep their binding.
  transport_->incoming = {"LA0001_S_=RcpDispL\nLB0002_S_=TcasPanSel\nQB2=1;0;1;2\nQC3=5\nQA1=x\n"};
  transport_->events->OnReceive(0);
  EXPECT_THAT(journal_,
              ElementsAre("norvane-xpndr handles TcasPanSel=1;0;1;2",
                          "talberd-xpndr handles TcasPanSel=1;0;1;2",
                          "norvane-radio handles RcpDispL=x", "talberd-radio handles RcpDispL=x"));
}

TEST_F(MainWindowTest, ValueFromAnotherThreadIsHandedToTheLoopThread) {
  auto& window = Started();
  std::thread sender([&window] { window.OnOrvikEventMonitoredData("TcasPanSel", "1;1;2;3"); });
  sender.join();
  EXPECT_THAT(journal_, IsEmpty());
  ASSERT_EQ(host_.RunPosted(), 1);
  EXPECT_EQ(journal_.size(), 4u);
  EXPECT_EQ(journal_.front(), "norvane-radio variable TcasPanSel=1;1;2;3");
}

TEST_F(MainWindowTest, BoardChangesReloadTheBoardsOnTheLoopThread) {
  WriteSettings("Logging=1\n");
  auto& window = Started();
  ASSERT_NE(monitor_->callback, nullptr);
  // Not waiting for a connection attempt, so a change is loaded at once.
  window.OnOrvikEventConnectionConnected(platform::wsa::kConnectionRefused);
  host_.RunPosted();

  struct Case {
    int event;
    const char* message;  // nullptr: ignored
  };
  const Case cases[] = {{kDbtDeviceArrival, "Controller arrival event"},
                        {kDbtDeviceRemoveComplete, "Controller removal complete event"},
                        {0x8006, nullptr}};
  std::size_t expectedLines = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    journal_.clear();
    int result = 0;
    std::thread monitorThread([&] { result = monitor_->callback(c.event, monitor_->context); });
    monitorThread.join();
    EXPECT_EQ(result, 1);
    EXPECT_THAT(journal_, IsEmpty());  // nothing touched on the monitor's thread
    host_.RunPosted();
    const auto lines = MessagesOf(Log(), "CQuenmarOrvikDlg::OnControllerNotification");
    if (c.message != nullptr) {
      ++expectedLines;
      ASSERT_EQ(lines.size(), expectedLines);
      EXPECT_EQ(lines.back(), c.message);
      EXPECT_NE(Find(journal_, "registry open"), std::string::npos);
    } else {
      EXPECT_EQ(lines.size(), expectedLines);
      EXPECT_THAT(journal_, IsEmpty());
    }
  }
  EXPECT_EQ(CQuenmarOrvikDlg::OnControllerNotification(kDbtDeviceArrival, nullptr), 1);
  EXPECT_TRUE(host_.posted.empty());
  (void)window;
}

// Counts the board loads in the journal.
long Loads(const Journal& journal) {
  return std::count(journal.begin(), journal.end(), std::string("registry open"));
}

TEST_F(MainWindowTest, ABurstOfBoardChangesGivesOneReload) {
  auto& window = Started();
  window.OnOrvikEventConnectionConnected(platform::wsa::kConnectionRefused);
  host_.RunPosted();
  journal_.clear();
  // Thirty-two boards announced at once, and two of them removed again, before the loop gets
  // to any of it.
  std::thread monitorThread([&] {
    for (int i = 0; i < 32; ++i)
      monitor_->callback(kDbtDeviceArrival, monitor_->context);
    for (int i = 0; i < 2; ++i)
      monitor_->callback(kDbtDeviceRemoveComplete, monitor_->context);
  });
  monitorThread.join();
  host_.RunPosted();
  EXPECT_EQ(Loads(journal_), 1);
  EXPECT_FALSE(window.IsReloadPending());
  // A change after that load is a change of its own.
  journal_.clear();
  monitor_->callback(kDbtDeviceArrival, monitor_->context);
  host_.RunPosted();
  EXPECT_EQ(Loads(journal_), 1);
  // A change announced after the load that saw it (the boards present at start come so) loads
  // nothing when the boards open are those attached.
  journal_.clear();
  registry_->upToDate = true;
  monitor_->callback(kDbtDeviceArrival, monitor_->context);
  host_.RunPosted();
  EXPECT_EQ(Loads(journal_), 0);
  EXPECT_FALSE(window.IsReloadPending());
}

TEST_F(MainWindowTest, BoardChangesDuringAConnectionAttemptWaitForItsOutcome) {
  enum class Outcome { kConnected, kRefused, kNoAnswerInTime };
  for (Outcome outcome : {Outcome::kConnected, Outcome::kRefused, Outcome::kNoAnswerInTime}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    auto& window = Started();  // the first attempt is under way
    monitor_->callback(kDbtDeviceArrival, monitor_->context);
    monitor_->callback(kDbtDeviceArrival, monitor_->context);
    host_.RunPosted();
    EXPECT_EQ(Loads(journal_), 0);
    ASSERT_TRUE(host_.timers.contains(res::kBoardChangeTimer));
    EXPECT_EQ(host_.timers[res::kBoardChangeTimer].period, CQuenmarOrvikDlg::kBoardChangeWait);
    switch (outcome) {
      case Outcome::kConnected:
        window.OnOrvikEventConnectionConnected(0);  // which loads the boards
        break;
      case Outcome::kRefused:
        window.OnOrvikEventConnectionConnected(platform::wsa::kConnectionRefused);
        break;
      case Outcome::kNoAnswerInTime:
        host_.Fire(res::kBoardChangeTimer);
        break;
    }
    host_.RunPosted();
    EXPECT_EQ(Loads(journal_), 1);
    EXPECT_FALSE(host_.timers.contains(res::kBoardChangeTimer));
    EXPECT_FALSE(window.IsReloadPending());
    // The outcome that comes after the wait ran out loads nothing more, unless it connects.
    if (outcome == Outcome::kNoAnswerInTime) {
      window.OnOrvikEventConnectionConnected(platform::wsa::kConnectionRefused);
      host_.RunPosted();
      EXPECT_EQ(Loads(journal_), 1);
    }
    window_.reset();
    journal_.clear();
  }
}

TEST_F(MainWindowTest, SubDialogGuardKeepsToOneDialog) {
  auto& window = Started();
  FakeDialog first(journal_, "config");
  FakeDialog second(journal_, "about");
  int secondResult = 0;
  first.whileOpen = [&] { secondResult = window.OpenSubDialog(second); };
  first.answer = res::kIdCancel;

  EXPECT_EQ(window.OpenSubDialog(first), res::kIdCancel);
  EXPECT_EQ(secondResult, kSubDialogNotOpened);
  EXPECT_THAT(journal_, ElementsAre("config shown", "config focus", "config closed"));

  // Once it is closed, another may open.
  journal_.clear();
  second.answer = res::kIdOk;
  EXPECT_EQ(window.OpenSubDialog(second), res::kIdOk);
  EXPECT_THAT(journal_, ElementsAre("about shown", "about closed"));
}

TEST_F(MainWindowTest,
       WithoutTrayIconTheConfigurationShowsAndASecondStartCanCallItUntilAnIconComes) {
  const auto callable = [this] {
    return platform::NamedEvent::Open(configurationEvent_, platform::OpenMode::kOpenExisting) !=
           nullptr;
  };
  // Without a desktop that shows dialogs there is nothing to call.
  face_.refuseTray = true;
  MakeWindow().OnInitDialog();
  EXPECT_FALSE(callable());
  window_.reset();

  configurationWithoutTray_ = true;
  std::vector<int> asked;
  face_.makeDialog = [&](int command) -> std::unique_ptr<ISubDialog> {
    asked.push_back(command);
    return nullptr;
  };
  status_.clear();
  auto& window = MakeWindow();
  ASSERT_TRUE(window.OnInitDialog());
  host_.RunPosted();
  EXPECT_THAT(asked, ElementsAre(res::kCmdConfiguration));
  EXPECT_TRUE(callable()) << "a second start cannot call the Configuration";
  EXPECT_THAT(status_, Contains(HasSubstr("runs without its tray icon until one starts")));

  // The notification area starts: the icon is there, so a second start points at its menu.
  face_.tray->AddLater();
  EXPECT_FALSE(callable());
  EXPECT_EQ(status_.back(), "a notification area started; the tray icon is shown now");
}

TEST(NamedSignalWatchTest, EachSignalRunsOnTheLoopAndTheWatchEndsWithItsOwner) {
  const std::string name = "QO-TEST-WATCH-" + std::to_string(platform::CurrentProcessId());
  platform::QueueLoop loop;
  int signalled = 0;
  {
    NamedSignalWatch watch(platform::NamedEvent::Open(name, platform::OpenMode::kCreateOrOpen),
                           loop, [&] { ++signalled; });
    auto other = platform::NamedEvent::Open(name, platform::OpenMode::kOpenExisting);
    ASSERT_NE(other, nullptr);
    for (int round = 1; round <= 3; ++round) {
      other->Signal();
      ASSERT_TRUE(loop.WaitForTask(std::chrono::seconds(10))) << "round " << round;
      EXPECT_EQ(signalled, round - 1);  // not on the watch's own thread
      loop.RunPending();
      EXPECT_EQ(signalled, round);
    }
  }
  // The event went with the watch, and nothing more arrives.
  EXPECT_EQ(platform::NamedEvent::Open(name, platform::OpenMode::kOpenExisting), nullptr);
  EXPECT_EQ(loop.RunPending(), 0);
}

TEST(NamedSignalWatchTest, AWatchTheSystemRefusesAThreadForLetsTheEventGo) {
  const std::string name = "QO-TEST-REFUSED-" + std::to_string(platform::CurrentProcessId());
  platform::QueueLoop loop;
  platform::FailNextThreadStarts(1);
  NamedSignalWatch watch(platform::NamedEvent::Open(name, platform::OpenMode::kCreateOrOpen), loop,
                         [] {});
  // Nobody would answer it: a second start finds no event and does not believe it was heard.
  EXPECT_EQ(platform::NamedEvent::Open(name, platform::OpenMode::kOpenExisting), nullptr);
}

TEST_F(MainWindowTest, ExitWithASubDialogOpenCancelsItThenShutsDownInOrder) {
  auto& window = MakeWindow();
  FakeDialog* open = nullptr;
  face_.makeDialog = [&](int command) -> std::unique_ptr<ISubDialog> {
    auto dialog = std::make_unique<FakeDialog>(journal_, "dialog " + std::to_string(command));
    dialog->whileOpen = [&window] { window.OnCommand(res::kCmdExit); };
    open = dialog.get();
    return dialog;
  };
  host_.onRun = [&] {
    transport_->events->OnConnect(0);
    window.OnCommand(res::kCmdConfiguration);
  };

  EXPECT_EQ(window.DoModal(), res::kIdOk);
  ASSERT_NE(open, nullptr);
  const std::size_t shown = Find(journal_, "dialog 32786 shown");
  const std::size_t cancelled = Find(journal_, "dialog 32786 ended 2", shown);
  const std::size_t quit = Find(journal_, "quit 1", cancelled);
  const std::size_t closed = Find(journal_, "dialog 32786 closed", quit);
  ASSERT_NE(closed, std::string::npos);
  // A cancelled configuration does not reconnect.
  EXPECT_EQ(Find(journal_, "send exit\r\n", 0), Find(journal_, "send exit\r\n", closed));

  // Shutdown: change monitor, "exit" and the wait, fresh socket, then the boards.
  const Journal tail(journal_.begin() + static_cast<long>(closed) + 1, journal_.end());
  EXPECT_THAT(
      tail, ElementsAre("registry cancel loads", "monitor stop", "tray animate", "tray tooltip 108",
                        "send exit\r\n", "wait 1000", "socket close", "socket create",
                        "tray tooltip 104", "norvane-radio clear", "talberd-radio clear",
                        "norvane-xpndr clear", "talberd-xpndr clear", "registry close"));

  // Deletion: link, modules in list order, tray, then the change monitor and the registry.
  journal_.clear();
  window_.reset();
  EXPECT_THAT(journal_,
              ElementsAre("socket close", "link deleted", "norvane-radio deleted",
                          "talberd-radio deleted", "norvane-xpndr deleted", "talberd-xpndr deleted",
                          "tray deleted", "monitor deleted", "registry deleted"));
}

TEST_F(MainWindowTest, LinkThatCannotBeCreatedEndsTheRunAtStartUp) {
  WriteSettings("Logging=1\n");
  auto& window = MakeWindow(false);
  EXPECT_EQ(window.DoModal(), res::kIdCancel);

  EXPECT_EQ(Find(journal_, "run"), std::string::npos);
  EXPECT_EQ(Find(journal_, "send exit\r\n"), std::string::npos);
  EXPECT_TRUE(modules_.empty());
  EXPECT_EQ(window.Link(), nullptr);
  const auto lines = MessagesOf(Log(), "CQuenmarOrvikDlg::OnInitDialog");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Unable to create Orvik Socket factory (no memory), quitting application.");
  EXPECT_EQ(Log().back().level, 3);
}

TEST_F(MainWindowTest, SavedConfigurationReloadsSwitchesModuleLogsAndReconnects) {
  WriteSettings("Logging=0\n");
  auto& window = MakeWindow();
  face_.makeDialog = [&](int command) -> std::unique_ptr<ISubDialog> {
    auto dialog = std::make_unique<FakeDialog>(journal_, "dialog " + std::to_string(command));
    dialog->whileOpen = [this] { WriteSettings("Server=10.0.0.9\nPort=2000\nLogging=1\n"); };
    dialog->answer = res::kIdOk;
    return dialog;
  };
  ASSERT_TRUE(window.OnInitDialog());
  transport_->events->OnConnect(0);
  journal_.clear();

  window.OnCommand(res::kCmdConfiguration);
  EXPECT_EQ(window.Server(), "10.0.0.9");
  EXPECT_EQ(window.Port(), 2000);
  EXPECT_TRUE(window.IsLogging());
  for (auto* m : modules_)
    EXPECT_TRUE(m->Log().IsEnabled());
  EXPECT_FALSE(window.Log().IsEnabled());  // the window's own log keeps its start-up state
  const auto exit = Find(journal_, "send exit\r\n");
  EXPECT_NE(Find(journal_, "connect 10.0.0.9:2000", exit), std::string::npos);

  // Cancel changes nothing.
  journal_.clear();
  face_.makeDialog = [&](int command) -> std::unique_ptr<ISubDialog> {
    auto dialog = std::make_unique<FakeDialog>(journal_, "dialog " + std::to_string(command));
    dialog->answer = res::kIdCancel;
    return dialog;
  };
  window.OnCommand(res::kCmdConfiguration);
  EXPECT_THAT(journal_, ElementsAre("dialog 32786 shown", "dialog 32786 closed"));
}

TEST_F(MainWindowTest, AnEditOfTheSettingsFileIsAppliedAndSaidOnce) {
  WriteSettings("Logging=0\nReconnect=5000\n");
  auto& window = Started();
  ASSERT_TRUE(settingsChanged_);
  EXPECT_EQ(watchedPath_, ProfileSettings().Path());
  // The watch's thread is told; the window applies the edit on its loop once it settled.
  auto edited = [&](const std::string& keys) {
    WriteSettings(keys);
    status_.clear();
    journal_.clear();
    settingsChanged_();
    host_.RunPosted();
    return host_.Fire(res::kSettingsChangeTimer);
  };
  struct Case {
    const char* what;
    const char* keys;
    std::vector<std::string> said;
    bool reconnects;
  };
  const Case cases[] = {
      {"a new address reconnects",
       "Logging=0\nReconnect=5000\nServer=10.0.0.9\nPort=2000\n",
       {"the settings file changed; applied the simulator's address 10.0.0.9:2000",
        "connecting to 10.0.0.9:2000"},
       true},
      {"the same values again say nothing",
       "Logging=0\nReconnect=5000\nServer=10.0.0.9\nPort=2000\n",
       {},
       false},
      {"logging and the reconnect time",
       "Logging=1\nReconnect=3000\nServer=10.0.0.9\nPort=2000\n",
       {"the settings file changed; applied the reconnect time 3 s and logging on"},
       false},
      {"a bad value is said and the default used",
       "Logging=1\nReconnect=3000\nServer=10.0.0.9\nPort=abc\n",
       {"Port=\"abc\" in " + ProfileSettings().Path() +
            " is not a port number from 1 to 65535; using 10747",
        "the settings file changed; applied the simulator's address 10.0.0.9:10747",
        "connecting to 10.0.0.9:10747"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edited(c.keys);
    EXPECT_EQ(status_, c.said);
    const bool connects = std::any_of(journal_.begin(), journal_.end(), [](const std::string& e) {
      return e.rfind("connect ", 0) == 0;
    });
    EXPECT_EQ(connects, c.reconnects) << ::testing::PrintToString(journal_);
  }
  EXPECT_EQ(window.Server(), "10.0.0.9");
  EXPECT_EQ(window.ReconnectTime(), 3000);
  for (auto* m : modules_)
    EXPECT_TRUE(m->Log().IsEnabled());
}

TEST_F(MainWindowTest, ASaveInConfigurationIsNotAppliedASecondTimeByTheWatch) {
  WriteSettings("Logging=0\n");
  auto& window = MakeWindow();
  face_.makeDialog = [&](int command) -> std::unique_ptr<ISubDialog> {
    auto dialog = std::make_unique<FakeDialog>(journal_, "dialog " + std::to_string(command));
    dialog->whileOpen = [this] { WriteSettings("Server=10.0.0.9\nPort=2000\n"); };
    dialog->answer = res::kIdOk;
    return dialog;
  };
  ASSERT_TRUE(window.OnInitDialog());
  window.OnCommand(res::kCmdConfiguration);
  status_.clear();
  journal_.clear();
  settingsChanged_();
  host_.RunPosted();
  host_.Fire(res::kSettingsChangeTimer);
  EXPECT_THAT(status_, IsEmpty());
  EXPECT_THAT(journal_, Not(Contains(::testing::StartsWith("connect "))));
}

TEST_F(MainWindowTest, CommandsOfTheWindow) {
  auto& window = Started();
  window.OnCommand(res::kCmdLogFolder);
  ASSERT_EQ(shell_.opened.size(), 1u);
  EXPECT_EQ(shell_.opened[0], GetLogFolder());
  EXPECT_TRUE(fs::is_directory(shell_.opened[0]));

  // Enter and Escape do not close the window; About without a dialog does nothing.
  for (int command : {res::kIdOk, res::kIdCancel, res::kCmdAbout}) {
    window.OnCommand(command);
  }
  EXPECT_THAT(journal_, Not(::testing::Contains(HasSubstr("quit"))));
}

}  // namespace
}  // namespace qo::test
