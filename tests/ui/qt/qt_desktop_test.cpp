// The Qt desktop face plugged into the real main window: the configuration dialog's Save
// reconnects with what was typed and Cancel changes nothing; one sub-dialog at a time; Exit
// cancels the open one; a desktop without a notification area costs one log line. And the Qt
// tray host's own menu and timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/quenmar_orvik_dlg.h"
#include "app/resource_ids.h"
#include "app/user_status.h"
#include "support/app_fakes.h"
#include "support/config_home.h"
#include "support/settings_file.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_config_dialog.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_panels_window.h"
#include "ui/qt/qt_tray_host.h"

namespace qo::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Collects the application's visible top-level windows of class T. dynamic_cast also accepts
// derived classes, so T = QDialog finds a dialog of any kind, and the visibility test leaves out
// windows that still exist but are hidden.
template <class T>
std::vector<T*> VisibleWindows() {
  std::vector<T*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<T*>(widget);
    if (window != nullptr && window->isVisible())
      found.push_back(window);
  }
  return found;
}

// Index of the first entry equal to `entry` at or after `from`, or npos. `from` is clamped to the
// journal's size, so the npos of a failed search may be passed on: with 5 entries the next search
// starts at 5, finds nothing and gives npos again. Chained calls therefore check order, and a
// check of the last result covers the earlier ones.
std::size_t Find(const test::Journal& journal, const std::string& entry, std::size_t from = 0) {
  auto it = std::find(journal.begin() + static_cast<long>(std::min(from, journal.size())),
                      journal.end(), entry);
  return it == journal.end() ? std::string::npos : static_cast<std::size_t>(it - journal.begin());
}

// A real main window on a fake host and a fake transport, with the Qt desktop as its face. The
// fakes write to one journal, so the order of entries across host and transport can be checked.
class DesktopInMainWindowTest : public ::testing::Test {
 protected:
  // Builds the window without initialising it. The factory lambdas refer to the fixture, which
  // therefore has to outlive the window. The module list is empty, so no module or board takes
  // part.
  CQuenmarOrvikDlg& Make() {
    MainWindowParts parts;
    parts.makeTransport = [this] {
      auto transport = std::make_unique<test::FakeTransport>(journal_);
      // The window owns the transport; the fixture keeps only a plain pointer, through which a
      // test raises connection events.
      transport_ = transport.get();
      return transport;
    };
    parts.makeModules = [](platform::EventLoop*) { return ModuleList(); };
    parts.face = &desktop_;
    window_ = std::make_unique<CQuenmarOrvikDlg>(host_, std::move(parts));
    return *window_;
  }
  // Started, with the journal of the start-up forgotten.
  CQuenmarOrvikDlg& Start() {
    auto& window = Make();
    // EXPECT and not ASSERT: a function that returns a reference cannot use ASSERT, which returns
    // without a value.
    EXPECT_TRUE(window.OnInitDialog());
    journal_.clear();
    return window;
  }

  // Runs `step` with the open window of type T once its loop runs.
  template <class T>
  void WhenOpen(std::function<void(T&)> step) {
    // Has to be called before the command that opens the window, because that command does not
    // return while the dialog is open. The zero timer fires in the dialog's own loop. The step
    // must get the dialog closed, or the command stays in that loop.
    QTimer::singleShot(0, [step = std::move(step)] {
      const auto open = VisibleWindows<T>();
      // ASSERT leaves only this lambda, not the test; it keeps front() from being called on an
      // empty list.
      ASSERT_EQ(open.size(), 1u);
      step(*open.front());
    });
  }

  // Members are destroyed in reverse order, so the order here matters: the window goes first,
  // while the desktop, the host and the journal it uses still exist, and the temporary
  // configuration home goes last.
  testing::TempConfigHome home_;
  test::Journal journal_;
  test::FakeHost host_{journal_};
  test::FakeTransport* transport_ = nullptr;
  QtDesktop desktop_;
  std::unique_ptr<CQuenmarOrvikDlg> window_;
};

TEST_F(DesktopInMainWindowTest, SavedConfigurationReconnectsWithWhatWasTyped) {
  auto& window = Start();
  // Connected, so the simulator is told "exit" before the new address is tried.
  transport_->events->OnConnect(0);
  journal_.clear();
  WhenOpen<QtConfigDialog>([](QtConfigDialog& dialog) {
    // Selecting the old text first makes the typed text replace it; otherwise the keys would be
    // added to the address already there.
    dialog.Edit(kIdcServer)->selectAll();
    QTest::keyClicks(dialog.Edit(kIdcServer), "10.0.0.7");
    dialog.Edit(kIdcPort)->selectAll();
    QTest::keyClicks(dialog.Edit(kIdcPort), "2001");
    QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
  });
  // Returns only after the queued step has clicked Save, so the lines below see the finished
  // result.
  window.OnCommand(res::kCmdConfiguration);

  EXPECT_THAT(VisibleWindows<QDialog>(), IsEmpty());
  EXPECT_EQ(window.Server(), "10.0.0.7");
  EXPECT_EQ(window.Port(), 2001);
  // Each search starts where the previous one ended, which proves the order: "exit" sent, then the
  // wait, then the connect to the new address. A missing "exit" also makes `wait` npos.
  const std::size_t exit = Find(journal_, "send exit\r\n");
  const std::size_t wait = Find(journal_, "wait 1000", exit);
  ASSERT_NE(wait, std::string::npos);
  EXPECT_NE(Find(journal_, "connect 10.0.0.7:2001", wait), std::string::npos);
  // ElementsAre wants exactly these lines in this order: Save writes all five settings, not just
  // the two that were typed.
  EXPECT_THAT(testing::SettingsLines(),
              ElementsAre("[Orvik Modules]", "Server=10.0.0.7", "Port=2001", "Reconnect=10000",
                          "Logging=0", "Notifications=1"));
  EXPECT_TRUE(window.NotificationsOn());
}

TEST_F(DesktopInMainWindowTest, CancelledConfigurationWritesNothingAndDoesNotReconnect) {
  testing::WriteSettingsFile("[Orvik Modules]\nServer=127.0.0.1\n");
  // Taken before the window starts, so that a write during start-up would show up as well.
  const std::string before = testing::ReadSettingsFile();
  auto& window = Start();
  WhenOpen<QtConfigDialog>([](QtConfigDialog& dialog) {
    // Something is typed so that Cancel has a change to throw away.
    QTest::keyClicks(dialog.Edit(kIdcPort), "5");
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  });
  window.OnCommand(res::kCmdConfiguration);
  // Start() emptied the journal, so an empty one here means that nothing was sent, waited for or
  // connected.
  EXPECT_THAT(journal_, IsEmpty());
  EXPECT_EQ(testing::ReadSettingsFile(), before);
}

TEST_F(DesktopInMainWindowTest, OneDialogAtATimeAndExitCancelsTheOpenOne) {
  auto& window = Make();
  std::vector<std::string> seen;
  // Queued now but run later, inside the About box that onRun opens below. `seen` and `window` are
  // captured by reference and live until the test ends.
  WhenOpen<QtAboutDialog>([&](QtAboutDialog&) {
    // Configuration and a second About only bring the open box to the front.
    window.OnCommand(res::kCmdConfiguration);
    window.OnCommand(res::kCmdAbout);
    seen.push_back("about boxes " + std::to_string(VisibleWindows<QtAboutDialog>().size()));
    seen.push_back("configuration dialogs " +
                   std::to_string(VisibleWindows<QtConfigDialog>().size()));
    // Exit comes while the About box's loop is still running below this call. The count on the
    // next line shows that the box is already hidden when OnCommand returns, not only once its
    // loop has unwound.
    window.OnCommand(res::kCmdExit);
    seen.push_back("about boxes after Exit " +
                   std::to_string(VisibleWindows<QtAboutDialog>().size()));
  });
  // Called from DoModal in place of a real main loop. "about closed" is added only when the About
  // command returns, so its place at the end of `seen` shows that Exit ended that loop.
  host_.onRun = [&] {
    window.OnCommand(res::kCmdAbout);
    seen.push_back("about closed");
  };

  EXPECT_EQ(window.DoModal(), res::kIdOk);
  EXPECT_THAT(seen, ElementsAre("about boxes 1", "configuration dialogs 0",
                                "about boxes after Exit 0", "about closed"));
  EXPECT_THAT(VisibleWindows<QDialog>(), IsEmpty());
  EXPECT_NE(Find(journal_, "quit 1"), std::string::npos);
}

// A guard left set by the first box would keep the second round from opening one. The
// configuration dialog afterwards shows the same for the other command, this time closed by
// reject() and not by a button.
TEST_F(DesktopInMainWindowTest, GuardIsFreeAgainOnceTheDialogIsClosed) {
  auto& window = Start();
  for (int round = 0; round < 2; ++round) {
    WhenOpen<QtAboutDialog>(
        [](QtAboutDialog& box) { QTest::mouseClick(box.OkButton(), Qt::LeftButton); });
    window.OnCommand(res::kCmdAbout);
    EXPECT_THAT(VisibleWindows<QDialog>(), IsEmpty());
  }
  WhenOpen<QtConfigDialog>([](QtConfigDialog& dialog) { dialog.reject(); });
  window.OnCommand(res::kCmdConfiguration);
  EXPECT_THAT(VisibleWindows<QDialog>(), IsEmpty());
  EXPECT_THAT(journal_, IsEmpty());
}

TEST_F(DesktopInMainWindowTest, DesktopWithoutNotificationAreaCostsOneLogLine) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
  // Written before Start() so that the window comes up with logging on; the test reads the log
  // file.
  testing::WriteSettingsFile("[Orvik Modules]\nLogging=1\n");
  auto& window = Start();
  // The run goes on: the tray is told the states, and shows nothing.
  window.OnOrvikEventConnectionConnected(0);
  EXPECT_TRUE(window.IsConnected());

  std::ifstream in(window.Log().Path());
  std::ostringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const std::string line = "The desktop has no notification area; running without the tray icon";
  const std::size_t first = log.find(line);
  // Also protects the next search: npos + 1 wraps to 0, which would search the log from its
  // beginning.
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  EXPECT_THAT(log, HasSubstr("QtTrayHost::AddIcon"));
}

// Stands in for the main window: it notes the ids it is sent, in order, and does nothing else.
struct RecordingTarget final : ICommandTarget {
  void OnCommand(int id) override { commands.push_back(id); }
  std::vector<int> commands;
};

TEST(QtTrayHostTest, CheckItemsShowTheirCheck) {
  QtTrayHost host(nullptr);
  RecordingTarget target;
  // The last two flags of an entry concern its check: the first entry sets both and the second
  // neither, which is what the assertions below tell apart.
  host.ShowMenu({{res::kCmdStartWithDesktop, "Start with the &desktop", true, {}, true, true},
                 {res::kCmdOpenSettingsFile, "Open &Settings File", true, {}, false, false}},
                0, target);
  // ShowMenu returns while the menu is still open, unlike the commands that open dialogs, so the
  // test can look at it directly.
  QMenu* menu = host.OpenMenu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isCheckable());
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[1]->isCheckable());
  menu->close();
}

TEST(QtTrayHostTest, MenuShowsTheEntriesWithTheDefaultAndSendsTheChosenCommandAfterClosing) {
  QtTrayHost host(nullptr);
  RecordingTarget target;
  host.ShowMenu(CSystemTray::Menu(), res::kCmdAbout, target);
  QMenu* menu = host.OpenMenu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), "&Configuration...");
  EXPECT_EQ(actions[1]->text(), "&About...");
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[3]->text(), "E&xit");
  EXPECT_EQ(menu->defaultAction(), actions[1]);

  actions[3]->trigger();
  EXPECT_THAT(target.commands, IsEmpty());  // delivered from the loop, not from inside the menu
  // Runs the event loop until the command arrives, for at most five seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !target.commands.empty(); }, 5000));
  EXPECT_THAT(target.commands, ElementsAre(res::kCmdExit));
}

TEST(QtTrayHostTest, TimerTicksUntilStopped) {
  QtTrayHost host(nullptr);
  int ticks = 0;
  ASSERT_TRUE(host.StartTimer(5, std::chrono::milliseconds(1), [&] { ++ticks; }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  host.StopTimer(5);
  // The count is taken after the stop; a tick still delivered by processEvents would raise it
  // above this value.
  const int stoppedAt = ticks;
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, stoppedAt);
}

// The Panels window's content, counted: one radio board.
struct CountingContent final : IPanelsContent {
  // Gives the same board at each call and counts the calls, so `asked` tells how often the window
  // refreshed.
  std::vector<PanelsBoard> Panels() override {
    ++asked;
    PanelsBoard board;
    board.serial = "0001";
    board.title = "Board 0001: type 3318, Norvane-RADIO, left position";
    board.radio = true;
    board.state = "in use";
    board.known = true;
    board.matrixOn = true;
    // The display starts at digit 1 and has three bytes, hence "digits 1-3" in the copied text,
    // followed by the name and the text "118.".
    board.displays.push_back({"active frequency", 1, {0x06, 0x06, 0xFF}, "118."});
    board.lamps.push_back({"LED 98", "selection 1", true});
    return {board};
  }
  void ChangePosition(const std::string& serial) override {
    actions.push_back("position " + serial);
  }
  void Identify(const std::string& serial) override { actions.push_back("identify " + serial); }
  int asked = 0;
  std::vector<std::string> actions;
};

TEST(QtPanelsTest, RefreshesAtMostTenTimesASecondWhileOpenAndNotAtAllOnceClosed) {
  QtPanels panels;
  CountingContent content;
  panels.Show(content, "0001");
  QtPanelsWindow* window = panels.OpenWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Panels");
  const auto opened = std::chrono::steady_clock::now();
  QTest::qWait(550);
  // Measured, because qWait may take longer than asked on a busy machine, and the upper bound has
  // to grow with it.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
  // One ask when it opens, then one per refresh period.
  EXPECT_GE(content.asked, 3);
  // For 0.55 s this is 1 + 5 + 1 = 7: the ask on opening, five full periods of 100 ms and one to
  // spare. The lower bound of 3 leaves room for a slow machine.
  EXPECT_LE(content.asked, 1 + static_cast<int>(seconds * 10) + 1);

  panels.Close();
  EXPECT_FALSE(panels.IsOpen());
  const int atClose = content.asked;
  // About three refresh periods, long enough for a timer still running to be noticed.
  QTest::qWait(300);
  EXPECT_EQ(content.asked, atClose);
}

TEST(QtPanelsTest, ButtonsActOnTheirBoardAndCopyGivesTheWholeText) {
  QtPanels panels;
  CountingContent content;
  panels.Show(content, "");
  QtPanelsWindow* window = panels.OpenWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->Sections().size(), 1u);
  QtPanelSection& section = *window->Sections().front();
  EXPECT_FALSE(section.PositionButton()->isHidden());  // a radio board
  QTest::mouseClick(section.IdentifyButton(), Qt::LeftButton);
  QTest::mouseClick(section.PositionButton(), Qt::LeftButton);
  EXPECT_THAT(content.actions, ElementsAre("identify 0001", "position 0001"));
  QTest::mouseClick(window->CopyButton(), Qt::LeftButton);
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_EQ(copied, window->Text());
  EXPECT_THAT(copied, HasSubstr("digits 1-3 (active frequency): \"118.\""));
  EXPECT_THAT(copied, HasSubstr("lamps lit: LED 98 (selection 1)"));
  // Closed by its close box, it is gone as the main window's Close leaves it.
  window->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(panels.IsOpen());
}

TEST_F(DesktopInMainWindowTest, TheMenusFirstLineFollowsTheLinkAndReconnectNowConnectsAtOnce) {
  // Set each time the window makes a transport, so it points to the latest one.
  test::FakeTransport* transport = nullptr;
  MainWindowParts parts;
  parts.makeTransport = [&] {
    auto made = std::make_unique<test::FakeTransport>(journal_);
    transport = made.get();
    return made;
  };
  parts.makeModules = [](platform::EventLoop*) { return ModuleList(); };
  parts.face = &desktop_;
  window_ = std::make_unique<CQuenmarOrvikDlg>(host_, std::move(parts));
  ASSERT_TRUE(window_->OnInitDialog());
  CSystemTray* tray = desktop_.LastTray();
  ASSERT_NE(tray, nullptr);
  // The menu as Qt shows it, its first entries' texts and whether they can be chosen.
  QtTrayHost host(nullptr);
  // Opens the menu afresh at each call, since the entries reflect the link's state at that moment,
  // and reads up to the first separator. Entries that cannot be chosen get " [grey]" after their
  // text.
  auto first = [&] {
    host.ShowMenu(tray->FullMenu(), res::kCmdAbout, *window_);
    std::vector<std::string> seen;
    for (QAction* action : host.OpenMenu()->actions()) {
      if (action->isSeparator())
        break;
      seen.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " [grey]"));
    }
    host.OpenMenu()->close();
    return seen;
  };

  transport->events->OnConnect(platform::wsa::kConnectionRefused);
  EXPECT_THAT(first(),
              ElementsAre("Not connected: " + SocketErrorText(10061) + " (next try in 10 s) [grey]",
                          "&Reconnect now"));
  // Chosen in the menu, it tries at once.
  journal_.clear();
  host.ShowMenu(tray->FullMenu(), res::kCmdAbout, *window_);
  // Index 0 is the grey state line, so index 1 is "Reconnect now". The command comes from the
  // event loop after trigger() returns, hence the wait for the connect entry.
  host.OpenMenu()->actions()[1]->trigger();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Find(journal_, "connect 127.0.0.1:10747") != std::string::npos; }, 5000));

  transport->events->OnConnect(0);
  // A single entry before the separator: "Reconnect now" is not offered while connected.
  EXPECT_THAT(first(), ElementsAre("Connected to 127.0.0.1:10747 [grey]"));
  transport->events->OnClose(platform::wsa::kConnectionReset);
  // The fake host holds posted work until told to run it; this lets the window finish dealing with
  // the loss before the menu is read.
  host_.RunPosted();
  EXPECT_THAT(first(), ElementsAre("Not connected: connection lost (" + SocketErrorText(10054) +
                                       ") (next try in 10 s) [grey]",
                                   "&Reconnect now"));
  // Exit stays last.
  EXPECT_EQ(tray->FullMenu().back().command, res::kCmdExit);
}

TEST_F(DesktopInMainWindowTest, PanelsOpenFromTheMenuAndCloseWithTheWindow) {
  auto& window = Start();
  window.OnCommand(res::kCmdPanels);
  QtPanelsWindow* panels = desktop_.PanelsWindow().OpenWindow();
  ASSERT_NE(panels, nullptr);
  // The main window itself supplies the panels' content, which is why the panels have to close
  // before it goes.
  EXPECT_EQ(&panels->Content(), &window);
  // The fixture's module list is empty, so there is no board to show.
  EXPECT_EQ(panels->Text(), "No board found.\n");
  // The main window's shutdown closes it before the content goes.
  window.OnDestroy();
  EXPECT_FALSE(desktop_.PanelsWindow().IsOpen());
}

}  // namespace
}  // namespace qo::ui
