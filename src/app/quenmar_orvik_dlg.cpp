#include "app/quenmar_orvik_dlg.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "app/diagnostics.h"
#include "app/panel_modules.h"
#include "app/resource_ids.h"
#include "controller/ondrix_controller.h"
#include "logging/controller_log.h"
#include "logging/log_cleanup.h"
#include "modules/radio/module_worker_radio_base.h"
#include "modules/radio/radio_assignments.h"
#include "platform/system.h"
#include "platform/thread_start.h"
#include "settings/profile_settings.h"
#include "settings/settings_access.h"

namespace qo {
namespace {

constexpr const char* kInit = "CQuenmarOrvikDlg::OnInitDialog";
constexpr const char* kConnected = "CQuenmarOrvikDlg::OnOrvikEventConnectionConnected";
constexpr const char* kClosed = "CQuenmarOrvikDlg::OnOrvikEventConnectionClosed";
constexpr const char* kLoadDevices = "CQuenmarOrvikDlg::LoadDevices";
constexpr const char* kCloseDevices = "CQuenmarOrvikDlg::CloseDevices";
constexpr const char* kNotification = "CQuenmarOrvikDlg::OnControllerNotification";
constexpr const char* kStatus = "CQuenmarOrvikDlg::ReportStatus";

// The longest period a platform timer takes; larger requests (a negative setting read as an
// unsigned period) are cut to it, as the Windows timer does.
constexpr int kLongestTimerMs = 0x7FFFFFFF;

const char* CloseReason(int error) {
  switch (error) {
    case platform::wsa::kNetworkDown:
      return "The Windows Sockets implementation detected that the network subsystem failed.";
    case platform::wsa::kConnectionAborted:
      return "The connection was aborted due to timeout or other failure";
    case platform::wsa::kConnectionReset:
      return "The connection was reset by the remote side";
    default:
      return "Unknown connection close";
  }
}

}  // namespace

CQuenmarOrvikDlg::CQuenmarOrvikDlg(IAppHost& host, MainWindowParts parts)
    : host_(host),
      registry_(std::move(parts.registry)),
      changeMonitor_(std::move(parts.changeMonitor)),
      parts_(std::move(parts)),
      notifications_([this](const std::string& title, const std::string& text) {
        LogMessage(log_, 0, "CQuenmarOrvikDlg::Notify", "Notification: %s: %s", title.c_str(),
                   text.c_str());
        // An open position question is the message a person answers now; a message beside the
        // icon would only compete with it (Qt's own balloon, where the desktop has no
        // notification service, hid the question window).
        if (questions_ != nullptr && !questions_->OpenQuestion().empty())
          return;
        Tray().ShowNotification(title, text);
      }) {
  if (!registry_)
    registry_ = std::make_unique<NoBoardRegistry>();
  if (!changeMonitor_)
    changeMonitor_ = std::make_unique<NoChangeMonitor>();
  if (!parts_.status)
    parts_.status = WriteStatusToStandardError;
  // A board's writer speaks on its own thread; the line is said and logged on the loop.
  registry_->SetBoardStatusSink([this](const std::string& line) {
    life_.PostWhileAlive(host_, [this, line] { ReportStatus(line); });
  });
  PrepareSettingsFile();
  LoadSettings();
  // Before this run's log starts, so it never counts against the limit.
  RemoveOldLogFiles(GetLogFolder(), LogRetention{},
                    std::to_string(platform::CurrentProcessId()) + "-");
  RemoveOldControllerLogs(ControllerLogsFolder(), LogRetention{});
  StartLog(log_, "Quenmar", logging_);
  if (!parts_.loopScheduling.empty())
    LogMessage(log_, 0, "CQuenmarOrvikDlg", "Loop thread: %s", parts_.loopScheduling.c_str());
  // A thread the system refuses, wherever in the program, is said where the person looks.
  platform::SetThreadFailureSink([this](const std::string& line) { ReportStatus(line); });
  // Switch presses lost to a full ring are said in the log, once per burst.
  DeviceTable::SetDroppedReportsSink([this](const std::string& line) {
    LogMessage(log_, 1, "DeviceTable::ReadPipe", "%s", line.c_str());
  });
  ReportSettingsWarnings();
  for (const std::string& line : parts_.startNotices)
    ReportStatus(line);
  // Each board's load ends on a thread of its own; the boards join their modules here.
  registry_->SetLoadNews([this] { life_.PostWhileAlive(host_, [this] { TakeLoadedBoards(); }); });
}

CQuenmarOrvikDlg::~CQuenmarOrvikDlg() {
  platform::SetThreadFailureSink(nullptr);
  DeviceTable::SetDroppedReportsSink(nullptr);
  // A window that never ran its loop still leaves in order.
  OnDestroy();
  registry_->SetLoadNews(nullptr);
  host_.StopTimer(res::kReconnectTimer);
  host_.StopTimer(res::kLoadStageTimer);
  host_.StopTimer(res::kBoardChangeTimer);
  host_.StopTimer(res::kIdentifyTimer);
  configurationCall_.reset();
  life_.End();
  for (auto& module : modules_)
    module->SetOrvikSender(nullptr);
  link_.reset();
  for (auto& module : modules_)
    module.reset();
  modules_.clear();
  questions_.reset();
  tray_.reset();
  // The log, the change monitor and the registry go with the members, in that order.
}

int CQuenmarOrvikDlg::DoModal() {
  loopThread_ = std::this_thread::get_id();
  if (OnInitDialog() && !ended_) {
    looping_ = true;
    result_ = host_.Run();
    looping_ = false;
  }
  OnDestroy();
  return result_;
}

void CQuenmarOrvikDlg::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (looping_)
    host_.Quit(result);
}

void CQuenmarOrvikDlg::LoadSettings() {
  ProfileSettings settings;
  // A line break can be no value of the file: it tells a key that is not there.
  const std::string absent = "\n";
  auto raw = [&](const char* key) -> std::optional<std::string> {
    std::string text = settings.ReadString(key, absent);
    return text == absent ? std::nullopt : std::optional<std::string>(std::move(text));
  };
  const CheckedSetting server = CheckServerSetting(raw("Server"), settings.Path());
  const CheckedSetting port = CheckPortSetting(raw("Port"), settings.Path());
  const CheckedSetting reconnect = CheckReconnectSetting(raw("Reconnect"), settings.Path());
  server_ = server.text;
  port_ = port.number;
  reconnectTime_ = reconnect.number;
  logging_ = settings.ReadInt("Logging", 0) == 1;
  notifications_.SetEnabled(settings.ReadInt("Notifications", 1) != 0);
  for (const CheckedSetting* checked : {&server, &port, &reconnect}) {
    if (checked->warning)
      settingsWarnings_.push_back(*checked->warning);
  }
}

namespace {

// The lines of one section of an INI file's text, as written (names compared without regard to
// case, as the platform does); what the radio positions are made of.
std::vector<std::string> SectionLines(const std::string& text, std::string_view section) {
  std::vector<std::string> lines;
  bool inside = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
      continue;
    line.erase(0, first);
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string name = line.substr(1, close == std::string::npos ? 0 : close - 1);
      inside = name.size() == section.size() &&
               std::equal(name.begin(), name.end(), section.begin(), [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) ==
                        std::tolower(static_cast<unsigned char>(b));
               });
      continue;
    }
    if (inside)
      lines.push_back(line);
  }
  return lines;
}

}  // namespace

void CQuenmarOrvikDlg::PrepareSettingsFile() {
  ProfileSettings settings;
  const std::string problem = SettingsFileProblem(settings.Path());
  if (!problem.empty()) {
    settingsWarnings_.push_back(problem +
                                "; settings that cannot be read take their defaults and changes "
                                "are not saved (check the owner and permissions)");
    return;
  }
  // A first run writes every key at its default; so does one after "--assign" made a file that
  // holds only the radio positions.
  std::string text;
  const platform::ReadResult read = platform::ReadWholeFile(settings.Path(), &text);
  if (read == platform::ReadResult::kFailed ||
      (read == platform::ReadResult::kRead && !SectionLines(text, settings.Section()).empty()))
    return;
  settings.WriteString("Server", kDefaultServer);
  settings.WriteInt("Port", kDefaultPort);
  settings.WriteInt("Reconnect", kDefaultReconnectMs);
  settings.WriteInt("Logging", 0);
  settingsWarnings_.push_back("wrote the default settings to " + settings.Path());
}

void CQuenmarOrvikDlg::ReportSettingsWarnings() {
  for (const std::string& line : settingsWarnings_)
    ReportStatus(line);
  settingsWarnings_.clear();
}

void CQuenmarOrvikDlg::ReportStatus(const std::string& line) {
  parts_.status(line);
  LogMessage(log_, 1, kStatus, "%s", line.c_str());
}

std::string CQuenmarOrvikDlg::Address() const {
  return server_ + ":" + std::to_string(port_);
}

void CQuenmarOrvikDlg::ReportFailedAttempt(int error) {
  // An attempt the system aborted on its own side (Wine does so with every other attempt after a
  // refused one) tells nothing new about the simulator: the reason said before still holds.
  if (error == platform::wsa::kConnectionAborted && reportedFailure_ != 0)
    return;
  linkProblem_ = SocketErrorText(error);
  if (error == reportedFailure_)
    return;
  reportedFailure_ = error;
  std::string line = "cannot connect to " + Address() + " (" + SocketErrorText(error) +
                     "); next try in " + FormatSeconds(reconnectTime_);
  if (error == platform::wsa::kConnectionRefused || error == platform::wsa::kTimedOut) {
    line +=
        "; is the simulator running there? (Server and Port in " + ProfileSettings().Path() + ")";
  } else if (error == platform::wsa::kHostNotFound || error == platform::wsa::kTryAgain) {
    line += "; check the Server name in " + ProfileSettings().Path();
  }
  ReportStatus(line);
}

bool CQuenmarOrvikDlg::OnInitDialog() {
  loopThread_ = std::this_thread::get_id();

  if (parts_.face != nullptr)
    tray_ = parts_.face->MakeTray(*this, log_, res::kIconStart, res::kStrLoading);
  if (!tray_)
    tray_ = std::make_unique<NullTray>();
  else if (!tray_->IsAdded())
    RunWithoutTrayIcon();
  tray_->ChooseDefaultCommand(res::kCmdAbout);
  tray_->LoadAnimationFrames();
  tray_->SetMenuHeader([this] { return LinkStateMenu(); });
  UpdateBoardMenu();

  std::unique_ptr<platform::TcpTransport> transport;
  if (parts_.makeTransport)
    transport = parts_.makeTransport();
  if (!transport) {
    LogMessage(log_, 3, kInit,
               "Unable to create Orvik Socket factory (no memory), quitting application.");
    EndDialog(res::kIdCancel);
    return false;
  }
  link_ = std::make_unique<COrvikSocket>(this, std::move(transport), &log_);
  // The pause after a load stage holds the simulator's lines back on a timer, so Exit, timers
  // and board events are served meanwhile.
  link_->SetLoadStageTimer([this](std::chrono::milliseconds pause, std::function<void()> resume) {
    host_.StartTimer(res::kLoadStageTimer, pause, life_.WhileAlive(std::move(resume)));
  });
  // A burst of simulator lines is handed on in turns of the loop, so that Exit (and whatever
  // else was queued for the loop) never waits behind the rest of the burst.
  link_->SetLaterTurn(
      [this](std::function<void()> resume) { life_.PostWhileAlive(host_, std::move(resume)); });

  LogMessage(log_, 0, kInit, "Creating Orvik Socket factory");
  link_->Create();

  LogMessage(log_, 0, kInit, "Creating module classes");
  modules_ = parts_.makeModules ? parts_.makeModules(&host_) : CreatePanelModules(&host_);
  for (auto& module : modules_) {
    module->SetOrvikSender(link_.get());
    wirings_.push_back(module->Wiring());
  }
  if (parts_.face != nullptr) {
    // One question at a time among all radio modules, in the face's window.
    questions_ =
        std::make_unique<CRadioPositionQuestions>(parts_.face->RadioPositionDialog(), &host_);
    for (auto& module : modules_) {
      if (auto* radio = dynamic_cast<CModuleWorkerRadioBase*>(module.get()))
        radio->SetPositionQuestions(questions_.get());
    }
    // Menus and windows that show a board's position follow an answer at once.
    questions_->SetAnswered([this](const std::string&) { RefreshBoardPositions(); });
    // Each choice names the radio boards already there, of any radio module.
    questions_->SetOccupants([this](int position, const std::string& asked) {
      std::string there;
      for (auto& module : modules_) {
        if (auto* radio = dynamic_cast<CModuleWorkerRadioBase*>(module.get())) {
          for (const std::string& serial : radio->BoardsAt(position)) {
            if (serial != asked)
              there += (there.empty() ? "" : ", ") + serial;
          }
        }
      }
      return there;
    });
  }

  LogMessage(log_, 0, kInit, "Asking modules what variables they want to monitor");
  for (auto& module : modules_)
    module->RequestMonitoredVariables(link_.get());

  LogMessage(log_, 0, kInit, "Attempting initial connection to Orvik");
  ConnectToSimulator();

  LogMessage(log_, 0, kInit, "Starting Ondrix controllers change monitor");
  changeMonitor_->Start(&CQuenmarOrvikDlg::OnControllerNotification, this);

  if (parts_.watchFile) {
    const std::string path = ProfileSettings().Path();
    (void)platform::ReadWholeFile(path, &settingsText_);
    settingsWatch_ = parts_.watchFile(path, [this] {
      life_.PostWhileAlive(host_, [this] {
        // Editors write in steps; the edit is read once they are done.
        host_.StartTimer(res::kSettingsChangeTimer, kSettingsSettle, life_.WhileAlive([this] {
          host_.StopTimer(res::kSettingsChangeTimer);
          OnSettingsFileEdited();
        }));
      });
    });
  }
  return true;
}

void CQuenmarOrvikDlg::RunWithoutTrayIcon() {
  ReportStatus(
      "no notification area on this desktop, so the program runs without its tray icon until one "
      "starts (on GNOME, the AppIndicator extension adds one; see the README)");
  tray_->WhenAddedLater([this] {
    configurationCall_.reset();
    ReportStatus("a notification area started; the tray icon is shown now");
  });
  if (!parts_.configurationWithoutTray)
    return;
  const auto showConfiguration = life_.WhileAlive([this] { OnCommand(res::kCmdConfiguration); });
  host_.Post(showConfiguration);
  configurationCall_ = std::make_unique<NamedSignalWatch>(
      platform::NamedEvent::Open(parts_.configurationEvent, platform::OpenMode::kCreateOrOpen),
      host_, showConfiguration);
}

void CQuenmarOrvikDlg::OnSettingsFileEdited() {
  std::string text;
  if (platform::ReadWholeFile(ProfileSettings().Path(), &text) != platform::ReadResult::kRead)
    text.clear();
  if (text == settingsText_)
    return;
  const std::string oldServer = server_;
  const int oldPort = port_;
  const int oldReconnect = reconnectTime_;
  const bool oldLogging = logging_;
  const bool positionsChanged =
      SectionLines(text, kAssignmentsSection) != SectionLines(settingsText_, kAssignmentsSection);
  settingsText_ = std::move(text);
  LoadSettings();
  ReportSettingsWarnings();

  std::vector<std::string> applied;
  const bool addressChanged = server_ != oldServer || port_ != oldPort;
  if (addressChanged)
    applied.push_back("the simulator's address " + Address());
  if (reconnectTime_ != oldReconnect)
    applied.push_back("the reconnect time " + FormatSeconds(reconnectTime_));
  if (logging_ != oldLogging)
    applied.push_back(logging_ ? "logging on" : "logging off");
  if (positionsChanged)
    applied.push_back("the radio positions");
  if (applied.empty())
    return;
  std::string line = "the settings file changed; applied ";
  for (std::size_t i = 0; i < applied.size(); ++i)
    line += (i == 0 ? "" : i + 1 == applied.size() ? " and " : ", ") + applied[i];
  ReportStatus(line);

  if (logging_ != oldLogging) {
    for (auto& module : modules_) {
      module->Log().SetEnabled(logging_);
      if (logging_)
        WriteLogHeader(module->Log());
    }
  }
  if (addressChanged) {
    seeking_ = false;
    linkProblem_.clear();
    DisconnectFromSimulator();
    ConnectToSimulator();
  }
  if (positionsChanged)
    OnAssignmentsChanged();
}

void CQuenmarOrvikDlg::OnDestroy() {
  if (destroyed_)
    return;
  destroyed_ = true;
  // The window asks this object for its content: it goes first.
  if (parts_.face != nullptr)
    parts_.face->PanelsWindow().Close();
  // A board still being loaded must not hold up the end: its load winds down during the wait
  // for the simulator below.
  registry_->CancelLoads();
  settingsWatch_.reset();
  changeMonitor_->Stop();
  DisconnectFromSimulator();
  CloseDevices();
}

ITray& CQuenmarOrvikDlg::Tray() {
  static NullTray none;
  return tray_ ? *tray_ : none;
}

void CQuenmarOrvikDlg::ShowConnecting() {
  ITray& tray = Tray();
  if (!tray.IsAnimating()) {
    tray.BeginConnectingAnimation();
    tray.ShowTooltip(res::kStrConnecting);
  }
}

void CQuenmarOrvikDlg::RenewSocket() {
  // What the old socket still has queued for us (its close) belongs to it, not to the new one.
  ++socketGeneration_;
  socketSpent_ = false;
  link_->Close();
  link_->Create();
}

void CQuenmarOrvikDlg::StartReconnectTimer() {
  const int period = reconnectTime_ < 0 ? kLongestTimerMs : reconnectTime_;
  retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
  host_.StartTimer(res::kReconnectTimer, std::chrono::milliseconds(period),
                   life_.WhileAlive([this] { OnTimer(res::kReconnectTimer); }));
}

void CQuenmarOrvikDlg::ConnectToSimulator() {
  if (destroyed_)
    return;
  if (disconnecting_) {
    // Asked for while the simulator takes "exit" (the loop serves meanwhile): the attempt
    // follows the disconnection, unless the one who disconnects connects anyway.
    connectAfterDisconnect_ = true;
    return;
  }
  // No retry stays armed while an attempt runs: it would fire into this attempt, find the
  // connect under way, and reset the link for good.
  host_.StopTimer(res::kReconnectTimer);
  retryAt_.reset();
  ShowConnecting();
  if (connected_)
    DisconnectFromSimulator();
  if (link_ == nullptr)
    return;
  if (!seeking_) {
    seeking_ = true;
    reportedFailure_ = 0;
    ReportStatus("connecting to " + Address());
  }
  // A socket whose connection failed is not tried again: Winsock under Wine fails the next
  // attempt on it at once (error 10053) whatever listens by then, so "Reconnect now" after a
  // refusal would wait a whole reconnect period.
  if (socketSpent_)
    RenewSocket();
  if (link_->Connect(server_, static_cast<unsigned>(port_)))
    return;
  if (link_->GetLastError() == platform::wsa::kWouldBlock) {
    connecting_ = true;
    return;
  }
  // The attempt could not even start (no socket, no address). Nothing was connected, so
  // nothing is told "exit" and nothing is waited for; a fresh socket is ready for the retry,
  // which comes as after a refused connection.
  const int error = link_->GetLastError();
  RenewSocket();
  Tray().ShowTooltip(res::kStrNotConnected);
  if (connecting_) {
    connecting_ = false;
    PostReloadIfPending();
  }
  LogMessage(log_, 0, kConnected,
             "Unable to connect to Orvik (%d).  We will keep trying every %d seconds...\n", error,
             reconnectTime_ / 1000);
  ReportFailedAttempt(error);
  StartReconnectTimer();
}

void CQuenmarOrvikDlg::DisconnectFromSimulator() {
  if (link_ == nullptr || disconnecting_)
    return;
  ShowConnecting();
  if (connected_) {
    // Only an open connection is told "exit" and given the time to take it. The loop serves
    // meanwhile, so what is asked for in the wait (a close, a connection attempt) is held until
    // the end of it.
    disconnecting_ = true;
    link_->SendLine("exit", false);
    host_.Wait(kExitGrace);
    disconnecting_ = false;
  }
  RenewSocket();
  connected_ = false;
  Tray().ShowTooltip(res::kStrNotConnected);
  if (connecting_) {
    // The attempt's outcome will not come; a board change that waited for it is loaded now.
    connecting_ = false;
    PostReloadIfPending();
  }
  if (std::exchange(connectAfterDisconnect_, false)) {
    life_.PostWhileAlive(host_, [this] {
      if (!connected_ && !connecting_)
        ConnectToSimulator();
    });
  }
}

void CQuenmarOrvikDlg::OnOrvikEventConnectionConnected(int error) {
  error &= 0xFFFF;
  connecting_ = false;
  if (error != 0) {
    // Renewed by the next attempt, not here inside the link's own call.
    socketSpent_ = true;
    PostReloadIfPending();
    LogMessage(log_, 0, kConnected,
               "Unable to connect to Orvik (%d).  We will keep trying every %d seconds...\n", error,
               reconnectTime_ / 1000);
    ReportFailedAttempt(error);
    StartReconnectTimer();
    return;
  }
  connected_ = true;
  seeking_ = false;
  reportedFailure_ = 0;
  linkProblem_.clear();
  ReportStatus("connected to " + Address());
  if (linkWasUp_)
    notifications_.Notify(NoticeKind::kLinkBack, "Simulator link back",
                          "Connected to " + Address());
  linkWasUp_ = true;
  ITray& tray = Tray();
  tray.EndConnectingAnimation();
  tray.ShowIcon(res::kIconMain);
  tray.ShowTooltip(res::kStrConnected);
  LoadDevices();
}

void CQuenmarOrvikDlg::OnOrvikEventConnectionClosed(int error) {
  // Handled on a later turn of the loop: renewing the link's socket must not happen inside the
  // link's own call.
  life_.PostWhileAlive(host_, [this, error = error & 0xFFFF, generation = socketGeneration_] {
    // A close that comes while the simulator is being told "exit" is that disconnection's own;
    // one of a socket renewed since is stale.
    if (disconnecting_ || destroyed_ || generation != socketGeneration_)
      return;
    if (error != 0)
      LogMessage(log_, 3, kClosed, "%s", CloseReason(error));
    const std::string why =
        error != 0 ? SocketErrorText(error) : std::string("closed by the simulator");
    ReportStatus("connection to " + Address() + " lost (" + why + "); next try in " +
                 FormatSeconds(reconnectTime_));
    linkProblem_ = "connection lost (" + why + ")";
    notifications_.Notify(NoticeKind::kLinkLost, "Simulator link lost",
                          "The connection to " + Address() + " was lost (" + why +
                              "); next try in " + FormatSeconds(reconnectTime_));
    seeking_ = true;
    reportedFailure_ = 0;
    CloseDevices();
    if (link_ != nullptr)
      RenewSocket();
    connected_ = false;
    Tray().ShowTooltip(res::kStrNotConnected);
    ShowConnecting();
    StartReconnectTimer();
  });
}

int CQuenmarOrvikDlg::OnOrvikEventLoadStage(int stage) {
  stage &= 0xFFFF;
  for (auto& module : modules_)
    module->ProcessOrvikLoadStage(stage);
  return 0;
}

int CQuenmarOrvikDlg::OnOrvikEventMonitoredData(const char* name, const char* value) {
  if (!OnLoopThread()) {
    // A loopback value sent from another thread: the modules belong to the loop thread.
    life_.PostWhileAlive(host_, [this, n = std::string(name), v = std::string(value)] {
      OnOrvikEventMonitoredData(n.c_str(), v.c_str());
    });
    return 0;
  }
  for (auto& module : modules_)
    module->ProcessVariable(name, value);
  return 0;
}

void CQuenmarOrvikDlg::OnTimer(int timerId) {
  if (timerId != res::kReconnectTimer)
    return;
  host_.StopTimer(res::kReconnectTimer);
  ConnectToSimulator();
}

void CQuenmarOrvikDlg::OnCommand(int commandId) {
  switch (commandId) {
    case res::kCmdExit:
      if (subDialog_ != nullptr)
        subDialog_->EndDialog(res::kIdCancel);
      EndDialog(res::kIdOk);
      break;
    case res::kCmdReconnectNow:
      // An attempt under way is left to finish; a connected link is not touched.
      if (!connected_ && !connecting_)
        ConnectToSimulator();
      break;
    case res::kCmdLogFolder:
      if (parts_.shell != nullptr)
        parts_.shell->OpenFolder(GetLogFolder());
      break;
    case res::kCmdStartWithDesktop:
    case res::kCmdOpenSettingsFile:
    case res::kCmdSaveDiagnostics:
      OnDesktopCommand(commandId);
      break;
    case res::kCmdConfiguration:
    case res::kCmdAbout: {
      std::unique_ptr<ISubDialog> dialog;
      if (parts_.face != nullptr)
        dialog = parts_.face->MakeSubDialog(commandId);
      if (!dialog)
        break;
      const int result = OpenSubDialog(*dialog);
      if (commandId == res::kCmdConfiguration && result == res::kIdOk)
        OnConfigurationSaved();
      break;
    }
    case res::kCmdPanels:
      OpenPanels("");
      break;
    default:
      if (commandId >= res::kCmdAssignFirst &&
          commandId < res::kCmdAssignFirst + res::kCmdBoardCount) {
        AskRadioPosition(static_cast<std::size_t>(commandId - res::kCmdAssignFirst));
      }
      if (commandId >= res::kCmdBoardFirst &&
          commandId < res::kCmdBoardFirst + res::kCmdBoardCount) {
        const auto index = static_cast<std::size_t>(commandId - res::kCmdBoardFirst);
        if (index < boards_.size())
          OpenPanels(boards_[index].serial);
      }
      // Enter and Escape (1 and 2) must not close the window; nothing else is ours.
      break;
  }
}

std::vector<TrayMenuItem> CQuenmarOrvikDlg::DesktopMenuItems() const {
  if (parts_.shell == nullptr)
    return {};
  TrayMenuItem autostart{res::kCmdStartWithDesktop, "Start with the &desktop", true, {}};
  autostart.checkable = true;
  autostart.checked = parts_.shell->StartsWithDesktop();
  return {autostart,
          {res::kCmdOpenSettingsFile, "Open &Settings File", true, {}},
          {res::kCmdSaveDiagnostics, "Save dia&gnostics...", true, {}}};
}

void CQuenmarOrvikDlg::OnDesktopCommand(int commandId) {
  IShell* shell = parts_.shell;
  if (shell == nullptr)
    return;
  if (commandId == res::kCmdOpenSettingsFile) {
    // The first run writes the file; one removed since is written again with the defaults.
    PrepareSettingsFile();
    ReportSettingsWarnings();
    shell->OpenFile(ProfileSettings().Path());
    return;
  }
  if (commandId == res::kCmdStartWithDesktop) {
    const bool on = !shell->StartsWithDesktop();
    const std::string error = shell->SetStartWithDesktop(on);
    if (!error.empty()) {
      ReportStatus(error);
      shell->Tell(error, true);
    } else {
      ReportStatus(on ? "the program now starts with the desktop"
                      : "the program no longer starts with the desktop");
    }
    UpdateBoardMenu();
    return;
  }
  const std::string path = shell->AskWhereToSave(DiagnosticsFileName());
  if (path.empty())
    return;
  DiagnosticsFacts facts;
  facts.boardSource = "the running program's last board loading";
  for (const BoardSummary& board : boards_) {
    std::string line = board.serial + "  type " + board.type;
    if (!board.module.empty())
      line += "  " + board.module;
    if (board.position > 0)
      line += std::string("  ") + PositionWord(board.position) + " position";
    if (board.position == CModuleWorkerBase::kNoPosition)
      line += "  no position (dark)";
    line += board.InUse() ? "  in use" : "  not in use";
    facts.boards.push_back(line);
  }
  facts.simulator = (connected_ ? "connected to " : "not connected to ") + Address();
  const std::string error = SaveDiagnostics(path, facts);
  if (!error.empty()) {
    ReportStatus(error);
    shell->Tell(error, true);
    return;
  }
  ReportStatus("diagnostics saved in " + path);
  shell->Tell("Diagnostics saved in " + path + ". Attach that file to your question.", false);
}

void CQuenmarOrvikDlg::AskRadioPosition(std::size_t boardIndex) {
  if (boardIndex >= boards_.size())
    return;
  const std::string& serial = boards_[boardIndex].serial;
  for (const auto& module : modules_) {
    auto* radio = dynamic_cast<CModuleWorkerRadioBase*>(module.get());
    if (radio != nullptr && radio->AskPosition(serial))
      return;
  }
  ReportStatus("cannot ask the position of radio board " + serial +
               " now; use quenmar-orvik --assign " + serial + "=left|center|right");
}

int CQuenmarOrvikDlg::OpenSubDialog(ISubDialog& dialog) {
  if (subDialog_ != nullptr) {
    subDialog_->Focus();
    return kSubDialogNotOpened;
  }
  subDialog_ = &dialog;
  const int result = dialog.RunModal();
  subDialog_ = nullptr;
  return result;
}

void CQuenmarOrvikDlg::OnConfigurationSaved() {
  // What the dialog wrote is applied here; the file's watch finds nothing new in it.
  (void)platform::ReadWholeFile(ProfileSettings().Path(), &settingsText_);
  LoadSettings();
  ReportSettingsWarnings();
  // The address may be new: say where the next attempts go.
  seeking_ = false;
  linkProblem_.clear();
  // The window's own log keeps its start-up state; the modules follow the new setting.
  for (auto& module : modules_) {
    module->Log().SetEnabled(logging_);
    if (logging_)
      WriteLogHeader(module->Log());
  }
  DisconnectFromSimulator();
  ConnectToSimulator();
}

void CQuenmarOrvikDlg::LoadDevices() {
  // This load sees every board change that came before it.
  reloadPending_ = false;
  host_.StopTimer(res::kBoardChangeTimer);
  if (registry_->IsOpen())
    CloseDevices();
  if (!registry_->OpenControllers()) {
    LogMessage(log_, 1, kLoadDevices, "Unable to open Ondrix controllers\n");
    FinishBoardReport();
    return;
  }
  BeginLoad();
}

void CQuenmarOrvikDlg::BeginLoad() {
  if (!loading_) {
    loading_ = true;
    loadFound_ = 0;
    LogMessage(log_, 0, kLoadDevices, "Getting a list of supported boards to load");
    loadTypes_.clear();
    for (auto& module : modules_)
      module->GetBoardTypes(loadTypes_);
    LogMessage(log_, 0, kLoadDevices, "Looking for %d board types to load",
               static_cast<int>(loadTypes_.size()));
  }
  // Boards whose load has ended already join now; the others as theirs ends.
  TakeLoadedBoards();
}

void CQuenmarOrvikDlg::TakeLoadedBoards() {
  if (!loading_ || destroyed_ || !registry_->IsOpen())
    return;
  // Asked before the boards are taken: a load that ends in between is taken now or with its own
  // news, and never left behind by a load that counts as over.
  const bool stillLoading = registry_->IsLoading();
  // Boards whose loads ended together are offered together, in serial number order; a board
  // still loading holds up no other.
  const ControllerMap found = registry_->TakeLoadedControllers(loadTypes_);
  if (!found.empty()) {
    loadFound_ += found.size();
    for (auto& module : modules_)
      module->OfferControllers(found);
    ReportBoardsJoined(found);
  }
  if (stillLoading)
    return;
  loading_ = false;
  LogMessage(log_, 0, kLoadDevices, "Found %d controllers to work with",
             static_cast<int>(loadFound_));
  if (loadFound_ == 0 && inUse_.empty())
    Tray().ShowTooltip(res::kStrNoModules);
  FinishBoardReport();
}

void CQuenmarOrvikDlg::ReportBoardsJoined(const ControllerMap& found) {
  for (const auto& [serial, board] : found) {
    if (board == nullptr)
      continue;
    BoardSummary summary;
    summary.serial = serial;
    const int type = board->GetBoardType(1, false);
    summary.type = FormatBoardType(type);
    for (std::size_t i = 0; i < modules_.size(); ++i) {
      if (modules_[i]->TakesBoardType(type)) {
        summary.module = modules_[i]->Name();
        summary.position = modules_[i]->BoardPosition(serial);
        summary.moduleIndex = static_cast<int>(i);
        break;
      }
    }
    inUse_[serial] = summary;
    boardObjects_[serial] = board;
    // Back: no longer among the removed.
    std::erase_if(removedBoards_,
                  [&](const BoardSummary& gone) { return gone.serial == summary.serial; });
    const auto told = told_.find(serial);
    if (told != told_.end() && told->second == summary)
      continue;
    // A board the lines have not named before, after the first loading: plugged in.
    const bool plugged = boardsReported_ && told == told_.end();
    told_[serial] = summary;
    std::string line = "board " + summary.serial + " found: type " + summary.type;
    if (!summary.module.empty())
      line += ", " + summary.module;
    if (summary.position > 0)
      line += std::string(", ") + PositionWord(summary.position) + " position";
    if (summary.position == CModuleWorkerBase::kNoPosition)
      line += ", no position";
    ReportStatus(line);
    if (plugged) {
      line[0] = 'B';
      notifications_.Notify(NoticeKind::kBoardPlugged, "Board plugged in", line);
    }
    if (summary.position == CModuleWorkerBase::kNoPosition) {
      ReportStatus("radio board " + summary.serial +
                   " stays dark until it has a position; assign it with: quenmar-orvik --assign " +
                   summary.serial + "=left (or =center, =right)");
      notifications_.Notify(NoticeKind::kPositionWanted, "Radio board waiting for a position",
                            "Radio board " + summary.serial +
                                " stays dark until it has a position: answer its question, or "
                                "use Change position... in the Panels window");
    }
  }
  ShowBoards();
}

void CQuenmarOrvikDlg::FinishBoardReport() {
  const bool toldSome = !told_.empty();
  for (auto it = told_.begin(); it != told_.end();) {
    if (inUse_.contains(it->first)) {
      ++it;
      continue;
    }
    ReportStatus("board " + it->first + " is gone");
    const BoardSummary& gone = it->second;
    notifications_.Notify(NoticeKind::kBoardRemoved, "Board removed",
                          "Board " + gone.serial + " (" +
                              (gone.module.empty() ? "type " + gone.type : gone.module) +
                              ") is gone");
    // It stays in the Panels window, as removed, until it is back.
    removedBoards_.push_back(gone);
    it = told_.erase(it);
  }
  if (inUse_.empty() && (!boardsReported_ || toldSome)) {
    ReportStatus(parts_.noBoardLine ? parts_.noBoardLine() : std::string(kNoBoardLine));
  }
  boardsReported_ = true;
  ShowBoards();
}

void CQuenmarOrvikDlg::ShowBoards() {
  boards_.clear();
  for (const auto& entry : inUse_)
    boards_.push_back(entry.second);
  UpdateBoardMenu();
}

std::vector<TrayMenuItem> CQuenmarOrvikDlg::LinkStateMenu() const {
  if (connected_)
    return {{res::kCmdLinkState, "Connected to " + Address(), false, {}}};
  std::string text = "Not connected: ";
  if (linkProblem_.empty()) {
    text += "connecting to " + Address();
  } else {
    text += linkProblem_;
    if (connecting_) {
      text += " (trying again now)";
    } else if (retryAt_) {
      const auto left = *retryAt_ - std::chrono::steady_clock::now();
      // Whole seconds, rounded up: "next try in 0 s" only when it is due.
      const auto seconds =
          std::max<long long>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
      text += " (next try in " + std::to_string(seconds) + " s)";
    }
  }
  return {{res::kCmdLinkState, text, false, {}},
          {res::kCmdReconnectNow, "&Reconnect now", !connecting_, {}}};
}

void CQuenmarOrvikDlg::RefreshBoardPositions() {
  bool changed = false;
  for (auto& [serial, board] : inUse_) {
    for (const auto& module : modules_) {
      if (module->Name() != board.module)
        continue;
      const int position = module->BoardPosition(board.serial);
      if (position != board.position) {
        board.position = position;
        changed = true;
        // What the lines have said of the board follows, so the next load does not say it
        // again.
        if (const auto told = told_.find(serial); told != told_.end())
          told->second.position = position;
        if (position > 0)
          ReportStatus("radio board " + board.serial + " is at the " + PositionWord(position) +
                       " position now");
      }
      break;
    }
  }
  if (changed)
    ShowBoards();
}

void CQuenmarOrvikDlg::UpdateBoardMenu() {
  TrayMenuItem boards{0, "&Boards", true, {}};
  for (std::size_t i = 0; i < boards_.size() && i < res::kCmdBoardCount; ++i) {
    const BoardSummary& board = boards_[i];
    std::string text = board.serial + "  type " + board.type;
    if (!board.module.empty())
      text += "  " + board.module;
    if (board.position > 0)
      text += std::string("  ") + PositionWord(board.position);
    if (board.position == CModuleWorkerBase::kNoPosition)
      text += "  (no position)";
    if (board.module.empty())
      text += "  (not in use)";
    // Chosen, it opens the Panels window at the board.
    boards.entries.push_back({res::kCmdBoardFirst + static_cast<int>(i), text, true, {}});
  }
  if (boards.entries.empty())
    boards.entries.push_back({res::kCmdBoardFirst, "No board found", false, {}});
  // Radio boards only: the question places a board left, centre or right.
  TrayMenuItem assign{0, "Assign radio positions...", true, {}};
  for (std::size_t i = 0; i < boards_.size() && i < res::kCmdBoardCount; ++i) {
    const BoardSummary& board = boards_[i];
    if (board.position == 0)
      continue;
    std::string text = board.serial + "  " + board.module;
    text += board.position > 0 ? std::string("  ") + PositionWord(board.position)
                               : std::string("  (no position)");
    assign.entries.push_back({res::kCmdAssignFirst + static_cast<int>(i), text, true, {}});
  }
  if (assign.entries.empty())
    assign.entries.push_back({res::kCmdAssignFirst, "No radio board found", false, {}});
  std::vector<TrayMenuItem> extra{boards, assign, {res::kCmdPanels, "&Panels...", true, {}}};
  const std::vector<TrayMenuItem> own = DesktopMenuItems();
  extra.insert(extra.end(), own.begin(), own.end());
  Tray().SetExtraMenuItems(std::move(extra));
}

void CQuenmarOrvikDlg::CloseDevices() {
  if (!registry_->IsOpen())
    return;
  LogMessage(log_, 0, kCloseDevices, "Closing Ondrix controllers");
  // The board objects go with the registry: an identification in progress ends here.
  host_.StopTimer(res::kIdentifyTimer);
  identify_ = Identification{};
  boardObjects_.clear();
  for (auto& module : modules_)
    module->ClearControllers();
  registry_->CloseControllers();
  // A load that was under way ends here, without its last line.
  loading_ = false;
  inUse_.clear();
}

void CQuenmarOrvikDlg::OnAssignmentsChanged() {
  if (destroyed_)
    return;  // shutting down: the boards are about to close
  if (!registry_->IsOpen()) {
    ReportStatus("radio positions changed; they apply when the boards are loaded");
    return;
  }
  ReportStatus("radio positions changed; loading the boards again");
  // A position given to a board this copy knows as no radio board does nothing: say so.
  std::string text;
  (void)platform::ReadWholeFile(ProfileSettings().Path(), &text);
  for (const std::string& line : SectionLines(text, kAssignmentsSection)) {
    const std::string serial = line.substr(0, line.find('='));
    for (const BoardSummary& board : boards_) {
      if (board.serial == serial && board.position == 0 && !board.module.empty())
        ReportStatus("board " + serial + " is no radio board (" + board.module +
                     "); a radio position does nothing for it");
    }
  }
  LoadDevices();
}

int CQuenmarOrvikDlg::OnControllerNotification(int eventCode, void* context) {
  auto* self = static_cast<CQuenmarOrvikDlg*>(context);
  if (self == nullptr)
    return 1;
  if (eventCode == kDbtDeviceArrival) {
    LogMessage(self->log_, 0, kNotification, "Controller arrival event");
  } else if (eventCode == kDbtDeviceRemoveComplete) {
    LogMessage(self->log_, 0, kNotification, "Controller removal complete event");
  } else {
    return 1;
  }
  // The boards are reloaded on the loop thread, so a reload never overlaps the one that a
  // connection change starts there.
  self->life_.PostWhileAlive(self->host_, [self] { self->OnBoardsChanged(); });
  return 1;
}

void CQuenmarOrvikDlg::OnBoardsChanged() {
  if (reloadPending_)
    return;
  reloadPending_ = true;
  if (connecting_) {
    host_.StartTimer(res::kBoardChangeTimer, kBoardChangeWait,
                     life_.WhileAlive([this] { ReloadIfPending(); }));
    return;
  }
  // Behind the changes already queued, so that a burst of them is loaded once.
  PostReloadIfPending();
}

void CQuenmarOrvikDlg::PostReloadIfPending() {
  if (!reloadPending_)
    return;
  life_.PostWhileAlive(host_, [this] { ReloadIfPending(); });
}

void CQuenmarOrvikDlg::ReloadIfPending() {
  host_.StopTimer(res::kBoardChangeTimer);
  if (!reloadPending_ || destroyed_)
    return;
  if (registry_->IsOpen()) {
    // A change that a load saw already (it was announced late, as the boards present at start
    // are) needs no load of its own.
    if (registry_->IsUpToDate()) {
      reloadPending_ = false;
      return;
    }
    // Boards that arrived are loaded by themselves, beside a load that may still be under way;
    // only a board gone from a module's hands needs every board loaded afresh.
    if (registry_->LoadArrivals()) {
      reloadPending_ = false;
      BeginLoad();
      return;
    }
  }
  LoadDevices();
}

const VariableBinding* CQuenmarOrvikDlg::BindMonitoredVariable(const char* name) {
  auto found = bindings_.find(std::string_view(name));
  if (found != bindings_.end())
    return found->second.get();
  auto binding = std::make_unique<VariableBinding>();
  for (auto& module : modules_) {
    if (CModuleWorkerBase::VariableHandler handler = module->BindVariable(name))
      binding->takers.push_back({module.get(), handler});
  }
  return bindings_.emplace(name, std::move(binding)).first->second.get();
}

void CQuenmarOrvikDlg::ReceivedBoundData(const VariableBinding* binding, const char* name,
                                         const char* value) {
  if (binding == nullptr || !OnLoopThread()) {
    OnOrvikEventMonitoredData(name, value);
    return;
  }
  // Only the modules that take the name, straight to their handlers.
  for (const VariableBinding::Taker& taker : binding->takers)
    taker.handler(*taker.module, name, value);
}

void CQuenmarOrvikDlg::OpenPanels(const std::string& serial) {
  if (parts_.face != nullptr)
    parts_.face->PanelsWindow().Show(*this, serial);
}

std::optional<BoardShownState> CQuenmarOrvikDlg::ShownStateOf(const std::string& serial) const {
  if (parts_.boardStates != nullptr)
    return parts_.boardStates->StateOf(serial);
  const auto found = boardObjects_.find(serial);
  if (found == boardObjects_.end() || found->second == nullptr)
    return std::nullopt;
  // The board's writer keeps it; reading it costs the board nothing.
  const BoardWriteState written = found->second->GetWriteState();
  BoardShownState shown;
  shown.ledMatrixOn = written.ledMatrixOn;
  shown.rows = written.rows;
  shown.ports = written.ports;
  shown.lastWritten = written.lastWritten;
  shown.notAnsweringSince = written.notAnsweringSince;
  shown.gone = written.gone;
  shown.droppedReports = found->second->DroppedReports();
  return shown;
}

std::vector<PanelsBoard> CQuenmarOrvikDlg::Panels() {
  const auto now = std::chrono::system_clock::now();
  const std::vector<std::string> asked =
      questions_ != nullptr ? questions_->Questions() : std::vector<std::string>{};
  std::vector<PanelsBoard> panels;
  auto describe = [&](const BoardSummary& board, bool removed) {
    PanelsBoardFacts facts;
    facts.serial = board.serial;
    facts.type = board.type;
    facts.module = board.module;
    facts.position = board.position;
    facts.removed = removed;
    facts.asking = std::find(asked.begin(), asked.end(), board.serial) != asked.end();
    if (board.moduleIndex >= 0 && static_cast<std::size_t>(board.moduleIndex) < modules_.size()) {
      const auto index = static_cast<std::size_t>(board.moduleIndex);
      facts.radio = dynamic_cast<const CModuleWorkerRadioBase*>(modules_[index].get()) != nullptr;
      if (index < wirings_.size())
        facts.wiring = &wirings_[index];
      if (!removed) {
        facts.lastSwitch = modules_[index]->LastSwitch(board.serial);
        // The module's view of the position may be newer than the last loading's.
        facts.position = modules_[index]->BoardPosition(board.serial);
      }
    }
    if (!removed)
      facts.shown = ShownStateOf(board.serial);
    panels.push_back(DescribeBoard(facts, now));
  };
  for (const BoardSummary& board : boards_)
    describe(board, false);
  for (const BoardSummary& board : removedBoards_)
    describe(board, true);
  return panels;
}

void CQuenmarOrvikDlg::ChangePosition(const std::string& serial) {
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    if (boards_[i].serial == serial)
      AskRadioPosition(i);
  }
}

void CQuenmarOrvikDlg::Identify(const std::string& serial) {
  const auto found = boardObjects_.find(serial);
  if (found == boardObjects_.end() || found->second == nullptr)
    return;
  if (!identify_.serial.empty())
    EndIdentify();
  Identification next;
  next.serial = serial;
  next.board = found->second;
  next.first = 1;
  next.width = 6;
  bool inUse = false;
  for (const BoardSummary& board : boards_) {
    if (board.serial != serial || board.moduleIndex < 0)
      continue;
    const PanelWiring& wiring = wirings_[static_cast<std::size_t>(board.moduleIndex)];
    // The first display of the panel, as the position question uses the active display.
    if (!wiring.digits.empty() && wiring.digits.front().count > 0) {
      next.first = wiring.digits.front().first;
      next.width = wiring.digits.front().count;
    }
    inUse = board.InUse() && modules_[static_cast<std::size_t>(board.moduleIndex)]->BoardPosition(
                                 serial) != CModuleWorkerBase::kNoPosition;
  }
  const std::optional<BoardShownState> shown = ShownStateOf(serial);
  next.matrixWasOn = shown ? shown->ledMatrixOn : inUse;
  next.stepsLeft = static_cast<int>(kIdentifyTime / kIdentifyStep);
  identify_ = next;
  if (!identify_.matrixWasOn)
    identify_.board->Enable(true);
  IdentifyStep();
}

void CQuenmarOrvikDlg::IdentifyStep() {
  if (identify_.board == nullptr)
    return;
  if (identify_.stepsLeft-- <= 0) {
    EndIdentify();
    return;
  }
  // One lit segment on every digit, moving a, b, c, d, e, f around it step by step.
  const std::string text(static_cast<std::size_t>(identify_.width), identify_.pattern);
  identify_.pattern = identify_.pattern == '&' ? '!' : static_cast<char>(identify_.pattern + 1);
  identify_.board->SetSevenSegment(identify_.first, text.c_str(), identify_.width, 1, ' ');
  // The loop's timers fire once: each step arms the next.
  host_.StartTimer(res::kIdentifyTimer, kIdentifyStep,
                   life_.WhileAlive([this] { IdentifyStep(); }));
}

void CQuenmarOrvikDlg::EndIdentify() {
  host_.StopTimer(res::kIdentifyTimer);
  Identification ended = identify_;
  identify_ = Identification{};
  if (ended.board == nullptr)
    return;
  const std::string blank(static_cast<std::size_t>(ended.width), ' ');
  ended.board->SetSevenSegment(ended.first, blank.c_str(), ended.width, 1, ' ');
  if (!ended.matrixWasOn) {
    ended.board->Enable(false);
    return;
  }
  // The panel's own state comes back on what the pattern covered.
  for (auto& module : modules_)
    module->ShowStateAgain(ended.serial);
}

}  // namespace qo
