#pragma once
// The main window: the object that owns everything for the whole run and routes every event.
// It is never shown; the user sees the tray icon and the dialogs its menu opens. It connects to
// the simulator and keeps trying, hands what the simulator says to the panel modules, opens the
// boards while the simulator is there, and shuts everything down in a fixed order.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_face.h"
#include "app/notifications.h"
#include "app/panels_view.h"
#include "app/running_copy.h"
#include "app/settings_check.h"
#include "app/shell.h"
#include "app/user_status.h"
#include "controller/change_monitor.h"
#include "controller/ondrix_controllers.h"
#include "link/orvik_socket.h"
#include "logging/log_file.h"
#include "modules/module_worker_base.h"
#include "modules/radio/radio_position_questions.h"
#include "platform/app_host.h"
#include "platform/file_watch.h"
#include "platform/owner_life.h"
#include "platform/tcp_transport.h"

namespace qo {

using ModuleList = std::vector<std::unique_ptr<CModuleWorkerBase>>;

// The modules that take one variable's name, each with the handler it takes it with, in list
// order: what a value of that variable goes to.
class VariableBinding {
 public:
  struct Taker {
    CModuleWorkerBase* module;
    CModuleWorkerBase::VariableHandler handler;
  };
  std::vector<Taker> takers;
};

// The pieces the main window is built from. Every field may be left empty; what an empty field
// means is said beside it.
// What the status says when a load found no board and the board source has no words of its own:
// the machine's boards on a system where nothing has to be installed for a user to open them.
inline constexpr const char* kNoBoardLine = "no Ondrix board found; is one plugged in?";

struct MainWindowParts {
  // The simulator link's socket. Empty, or a factory that gives nothing: the link cannot be
  // created and the run ends at start-up.
  std::function<std::unique_ptr<platform::TcpTransport>()> makeTransport;
  // The desktop: tray icon, dialogs, the radio position question. Null: no desktop, so no icon
  // (NullTray), the Configuration and About commands do nothing and nobody is asked for a radio
  // board's position. Not owned; outlives the main window.
  IDesktopFace* face = nullptr;
  // The panel modules, in list order. Empty: the four panel modules.
  std::function<ModuleList(platform::EventLoop* loop)> makeModules;
  // Opens folders for the Log Folder command. Null: the command does nothing.
  IShell* shell = nullptr;
  // The boards and the news of their arrivals and removals. Null: no board is ever found. The
  // program's entry chooses where boards come from.
  std::unique_ptr<IBoardRegistry> registry;
  std::unique_ptr<IChangeMonitor> changeMonitor;
  // The status line when a load found no board, as the board source words it. Empty:
  // kNoBoardLine.
  std::function<std::string()> noBoardLine;
  // Where the lines about the program's state go (without the program's name). Empty: standard
  // error.
  StatusSink status;
  // Said on the status once the log has started (what start-up found before the window existed).
  std::vector<std::string> startNotices;
  // How the loop thread is scheduled, in the system's words (what UrgeCurrentThread granted it
  // at start-up), for the log. Empty: nothing granted, or nothing asked.
  std::string loopScheduling;
  // Watches the settings file, so an edit made while the program runs applies at once. Empty:
  // edits apply at the next start. `changed` may run on any thread.
  std::function<std::unique_ptr<platform::FileWatch>(const std::string& path,
                                                     std::function<void()> changed)>
      watchFile;
  // When the desktop refuses the tray icon, open the Configuration dialog once at start-up, so
  // a person sees that the program runs; and, until a notification area comes, again whenever
  // the program is started a second time.
  bool configurationWithoutTray = false;
  // The name a second start signals for that (tests give their own).
  std::string configurationEvent = kConfigurationEvent;
  // What the loaded boards show and how writing to them goes, for the Panels window. Null: the
  // board objects' writers are asked. Not owned.
  IBoardStates* boardStates = nullptr;
};

// A board as the last board loading left it, for the status lines and the tray's board list.
struct BoardSummary {
  std::string serial;
  std::string type;    // four hex digits
  std::string module;  // the module that takes the type, e.g. "Norvane-RADIO"
  // 1..3: the radio position; CModuleWorkerBase::kNoPosition: a radio board without one;
  // 0: a board that has no position.
  int position = 0;
  // The module that takes the type, in list order; -1 for none.
  int moduleIndex = -1;
  bool InUse() const { return position != CModuleWorkerBase::kNoPosition; }
  friend bool operator==(const BoardSummary&, const BoardSummary&) = default;
};

// What OpenSubDialog returns when another sub-dialog was open and only got the focus.
inline constexpr int kSubDialogNotOpened = -1;

class CQuenmarOrvikDlg final : public ICommandTarget,
                               public OrvikSocketNotify,
                               public IPanelsContent {
 public:
  // Settings defaults.
  static constexpr const char* kDefaultServer = kDefaultServerText;
  static constexpr int kDefaultPort = kDefaultPortNumber;
  static constexpr int kDefaultReconnectMs = kDefaultReconnectMsNumber;
  // Shorter reconnect times are raised to this: a refused attempt costs next to nothing, so a
  // time of 0 would spin the processor and fill the log.
  static constexpr int kMinReconnectMs = kShortestReconnectMs;
  // How long the simulator gets to take in "exit" before the socket is closed; the loop serves
  // meanwhile. Only a connection that was open is told "exit" and waited for.
  static constexpr std::chrono::milliseconds kExitGrace{1000};
  // How long an edit of the settings file must rest before it is read.
  static constexpr std::chrono::milliseconds kSettingsSettle{300};

  // Reads the settings and starts the log. Nothing else happens until DoModal.
  CQuenmarOrvikDlg(IAppHost& host, MainWindowParts parts);
  // Deletes the link, the modules in list order, the tray, then the rest. Call after DoModal.
  ~CQuenmarOrvikDlg() override;
  CQuenmarOrvikDlg(const CQuenmarOrvikDlg&) = delete;
  CQuenmarOrvikDlg& operator=(const CQuenmarOrvikDlg&) = delete;

  // The whole run: start-up, the loop until Exit (or a failed start-up), then the shutdown
  // steps that precede deletion. Returns res::kIdOk after Exit, res::kIdCancel when start-up
  // failed. Call on the loop thread.
  int DoModal();

  // The start-up sequence. False when the run ended in it (the link could not be created).
  bool OnInitDialog();
  // The shutdown steps when the loop has ended: change monitor, "exit" to the simulator, boards.
  void OnDestroy();

  void LoadSettings();
  void ConnectToSimulator();
  void DisconnectFromSimulator();
  // The link's notifications. A close is handled on a later turn of the loop, since it renews the
  // link's socket; a value sent with loopback from another thread is handed to the loop thread.
  void OnOrvikEventConnectionConnected(int error) override;
  void OnOrvikEventConnectionClosed(int error) override;
  int OnOrvikEventLoadStage(int stage) override;
  int OnOrvikEventMonitoredData(const char* name, const char* value) override;
  void OnTimer(int timerId);
  void OnCommand(int commandId) override;
  // Runs `dialog` modally unless a sub-dialog is open already; that one gets the focus instead
  // and the result is kSubDialogNotOpened.
  int OpenSubDialog(ISubDialog& dialog);
  // After the configuration dialog was saved: the new settings, module logs switched, reconnect.
  void OnConfigurationSaved();
  // The settings file was edited while the program runs: what changed is applied as after a
  // Save (new address: reconnect; logging: the module logs; radio positions: the boards load
  // again), and one line says what was applied. An edit that changes nothing says nothing.
  void OnSettingsFileEdited();
  // Ends the loop with `result`.
  void EndDialog(int result);

  // Boards. LoadDevices closes the boards and starts loading every board attached now; each board
  // joins its module as its own load ends, and the load's last line comes when every board's
  // load has ended.
  void LoadDevices();
  void CloseDevices();
  // Whether a board load is under way.
  bool IsLoadingBoards() const { return loading_; }
  // Another process of this user (quenmar-orvik --assign) stored new radio positions: loaded
  // boards are loaded again, so the positions apply without a replug. Loop thread.
  void OnAssignmentsChanged();
  // The change monitor's callback; runs on the monitor's thread. Always 1.
  static int OnControllerNotification(int eventCode, void* context);
  // A board came or went (loop thread). Changes that come while a reload is pending join it, so
  // a burst of them costs one reload. While a connection attempt is under way the reload waits
  // for its outcome (a connection loads the boards anyway), but no longer than
  // kBoardChangeWait.
  void OnBoardsChanged();
  static constexpr std::chrono::milliseconds kBoardChangeWait{1000};
  // Whether a board change is waiting for its reload.
  bool IsReloadPending() const { return reloadPending_; }

  // The link's bindings of monitored names to the modules that take them.
  const VariableBinding* BindMonitoredVariable(const char* name) override;
  void ReceivedBoundData(const VariableBinding* binding, const char* name,
                         const char* value) override;

  // State, for the dialogs and for tests.
  const std::string& Server() const { return server_; }
  int Port() const { return port_; }
  int ReconnectTime() const { return reconnectTime_; }
  bool IsLogging() const { return logging_; }
  bool IsConnected() const { return connected_; }
  COrvikSocket* Link() const { return link_.get(); }
  CLogFile& Log() { return log_; }
  const ModuleList& Modules() const { return modules_; }
  // The boards the modules hold, by serial number.
  const std::vector<BoardSummary>& Boards() const { return boards_; }

  // The Panels window's content: the boards of the last loading, then those it found gone.
  std::vector<PanelsBoard> Panels() override;
  void ChangePosition(const std::string& serial) override;
  void Identify(const std::string& serial) override;
  // The serial number of the board showing its identification pattern; empty when none.
  const std::string& Identifying() const { return identify_.serial; }
  bool NotificationsOn() const { return notifications_.IsEnabled(); }

 private:
  ITray& Tray();
  // The tray shows that a connection is being sought.
  void ShowConnecting();
  void RenewSocket();
  void StartReconnectTimer();
  // Runs the reload a board change asked for, unless a load since has done it.
  void ReloadIfPending();
  void PostReloadIfPending();
  bool OnLoopThread() const { return std::this_thread::get_id() == loopThread_; }
  // One line for a person: to the status sink, and to the log when it is on.
  void ReportStatus(const std::string& line);
  // "cannot connect" / "connection lost" lines; repeats of the same failure are not reported.
  void ReportFailedAttempt(int error);
  std::string Address() const;
  // The first run leaves a settings file with every key at its default, so people see the keys.
  void PrepareSettingsFile();
  // The tray was refused: say so, show the Configuration, and wait for a notification area.
  void RunWithoutTrayIcon();
  // Reports what LoadSettings found wrong since the last call.
  void ReportSettingsWarnings();
  // Starts the window's part of a load (its first lines) unless one is under way, and takes the
  // boards loaded so far.
  void BeginLoad();
  // Offers the boards whose loads have ended to the modules, and ends the load when none runs.
  void TakeLoadedBoards();
  // Says which of the boards that joined are new or changed since the status lines last named
  // them.
  void ReportBoardsJoined(const ControllerMap& found);
  // The end of a load: the boards named before and in use no more are gone.
  void FinishBoardReport();
  // The boards in use, for Boards() and the tray's menu.
  void ShowBoards();
  // The tray's Boards submenu from the boards in use.
  void UpdateBoardMenu();
  // The positions of the boards of the last load as their modules have them now (a question was
  // answered); the menus follow when one changed.
  void RefreshBoardPositions();
  // The first entries of the tray menu: the link's state, and "Reconnect now" while not
  // connected.
  std::vector<TrayMenuItem> LinkStateMenu() const;
  // "Start with the desktop" (checked as it is now), "Open Settings File", "Save diagnostics...".
  std::vector<TrayMenuItem> DesktopMenuItems() const;
  void OnDesktopCommand(int commandId);
  // Asks the position question again for the n-th board of the last loading (a radio board).
  void AskRadioPosition(std::size_t boardIndex);
  void OpenPanels(const std::string& serial);
  std::optional<BoardShownState> ShownStateOf(const std::string& serial) const;
  void IdentifyStep();
  void EndIdentify();

  IAppHost& host_;
  // Declared first so they go last: the boards' registry and the change monitor.
  std::unique_ptr<IBoardRegistry> registry_;
  std::unique_ptr<IChangeMonitor> changeMonitor_;
  CLogFile log_;
  MainWindowParts parts_;

  std::string server_;
  int port_ = kDefaultPort;
  int reconnectTime_ = kDefaultReconnectMs;
  bool logging_ = false;
  bool connected_ = false;
  // Status-line state: a connection is being sought and "connecting to" was said; the error of
  // the last failed attempt that was reported (0: none since then).
  bool seeking_ = false;
  int reportedFailure_ = 0;
  std::vector<std::string> settingsWarnings_;
  // The settings file as last applied, and its watch.
  std::string settingsText_;
  std::unique_ptr<platform::FileWatch> settingsWatch_;
  std::vector<BoardSummary> boards_;
  // Boards of the loading before the last that the last did not find.
  std::vector<BoardSummary> removedBoards_;
  // The board objects of the last loading, by serial number; valid until CloseDevices.
  ControllerMap boardObjects_;
  // Each module's wiring, in list order, for the Panels window.
  std::vector<PanelWiring> wirings_;
  bool boardsReported_ = false;
  // The boards the modules hold, and what the status lines last said of each board, by serial.
  std::map<std::string, BoardSummary> inUse_;
  std::map<std::string, BoardSummary> told_;
  // A load is under way: the board types it takes and how many boards it has found so far.
  bool loading_ = false;
  std::vector<std::string> loadTypes_;
  std::size_t loadFound_ = 0;
  CNotifications notifications_;
  bool linkWasUp_ = false;
  // The board showing its identification pattern: where, with which step next, until when.
  struct Identification {
    std::string serial;
    COndrixController* board = nullptr;
    int first = 0;
    int width = 0;
    char pattern = '!';
    int stepsLeft = 0;
    bool matrixWasOn = true;
  } identify_;
  // A connection attempt is under way: its outcome is still to come.
  bool connecting_ = false;
  // The last attempt failed on the link's socket, which the next attempt replaces.
  bool socketSpent_ = false;
  // Why the link is down, for the tray menu; empty before the first attempt ended.
  std::string linkProblem_;
  // When the armed reconnect timer fires; empty while none is armed.
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  // The simulator is being given the time to take "exit"; a connection asked for meanwhile
  // follows it.
  bool disconnecting_ = false;
  bool connectAfterDisconnect_ = false;
  // Counts the link's sockets, so that news of one renewed since is dropped.
  unsigned socketGeneration_ = 0;
  // A board change happened that no board load has seen yet.
  bool reloadPending_ = false;

  // The modules send through it from the moment they are made until it goes.
  std::unique_ptr<COrvikSocket> link_;
  ModuleList modules_;
  // Each variable name the link has bound, with the modules that take it; kept for the run, so
  // a lexicon sent again binds to the same.
  std::map<std::string, std::unique_ptr<VariableBinding>, std::less<>> bindings_;
  std::unique_ptr<ITray> tray_;
  // While there is no tray icon: a second start's call to show the Configuration.
  std::unique_ptr<NamedSignalWatch> configurationCall_;
  ISubDialog* subDialog_ = nullptr;
  // The radio modules' position questions, shown in the face's window; made with the modules and
  // gone after them.
  std::unique_ptr<CRadioPositionQuestions> questions_;

  std::thread::id loopThread_ = std::this_thread::get_id();
  bool looping_ = false;
  bool ended_ = false;
  int result_ = 0;
  bool destroyed_ = false;
  // Work posted to the loop, and timers' work, is dropped once the window is gone.
  platform::OwnerLife life_;
};

}  // namespace qo
