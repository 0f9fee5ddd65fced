// quenmar-orvik: the bridge between the Orvik simulator and the Ondrix cockpit boards.
// One copy per user runs (a second one says so and ends); it lives in the notification area
// (or, without a desktop or with --no-tray, without any window) until the tray's Exit or
// SIGINT/SIGTERM/SIGHUP.
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_options.h"
#include "app/program_start.h"
#include "app/quenmar_orvik_dlg.h"
#include "app/resource_ids.h"
#include "platform/autostart.h"
#include "platform/board_events.h"
#include "platform/file_watch.h"
#include "platform/linux/hid_linux.h"
#include "platform/linux/hid_monitor.h"
#include "platform/linux/qt_loop.h"
#include "platform/linux/qt_tcp_transport.h"
#include "platform/named_objects.h"
#include "qo_version.h"
#include "ui/qt/qt_desktop.h"

namespace {

bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && std::strncmp(platform, "offscreen", 9) == 0)
    return false;
  if (platform != nullptr && std::strncmp(platform, "minimal", 7) == 0)
    return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

class DesktopShell final : public qo::IShell {
 public:
  void OpenFolder(const std::string& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(path.c_str())));
  }
  void OpenFile(const std::string& path) override { OpenFolder(path); }
  bool StartsWithDesktop() override { return qo::platform::AutostartEnabled(); }
  std::string SetStartWithDesktop(bool on) override { return qo::platform::SetAutostart(on); }
  std::string AskWhereToSave(const std::string& suggestedName) override {
    const QString start = QDir(QDir::homePath()).filePath(QString::fromStdString(suggestedName));
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save diagnostics"),
                                                        start, QStringLiteral("Zip files (*.zip)"));
    return chosen.toLocal8Bit().toStdString();
  }
  void Tell(const std::string& text, bool problem) override {
    const QString words = QString::fromLocal8Bit(text.c_str());
    if (problem)
      QMessageBox::warning(nullptr, QStringLiteral("Quenmar Orvik"), words);
    else
      QMessageBox::information(nullptr, QStringLiteral("Quenmar Orvik"), words);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const qo::AppOptions options = qo::ParseCommandLine(argc, argv);
  if (const std::optional<int> status = qo::AnswerWithoutRunning(options, argv[0]))
    return *status;
  const auto machine = [] {
    // The machine's own: hidraw, with udev announcing arrivals and removals. A user opens them
    // through the udev rule the package installs, which the man page's FILES names.
    return qo::BoardSource{std::make_unique<qo::platform::LinuxHidPlatform>(),
                           std::make_shared<qo::platform::UdevBoardEvents>(), [] {
                             return std::string(
                                 "no Ondrix board found; is one plugged in, and may this user "
                                 "open it? (see the udev rule under FILES in man quenmar-orvik)");
                           }};
  };
  if (!options.diagnostics.empty())
    return qo::SaveDiagnosticsFromCommandLine(options, machine, true);
  // The boards, the one-copy check and --assign; the HID platform in `start` outlives the window.
  qo::ProgramStart start;
  if (const std::optional<int> status = qo::StartProgram(
          options, machine, true,
          [](const std::string& pid) {
            return "its menu is on the tray icon, or end it with: kill " + pid;
          },
          start))
    return *status;
  qo::MainWindowParts& parts = start.parts;

  const bool desktop = !options.noTray && DisplayAvailable();
  std::unique_ptr<QCoreApplication> application;
  if (desktop) {
    application = std::make_unique<QApplication>(argc, argv);
  } else {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }

  qo::platform::QtLoop loop;
  DesktopShell shell;
  parts.makeTransport = [] { return qo::platform::CreateQtTcpTransport(); };
  parts.shell = &shell;
  parts.watchFile = qo::platform::WatchFile;
  std::unique_ptr<qo::ui::QtDesktop> desktopFace;
  if (desktop) {
    desktopFace = std::make_unique<qo::ui::QtDesktop>();
    parts.face = desktopFace.get();
  }
  parts.configurationWithoutTray = desktop;

  qo::CQuenmarOrvikDlg window(loop, std::move(parts));
  // SIGINT, SIGTERM and SIGHUP (its terminal closed) end the run as the tray's Exit does.
  qo::platform::QtTerminationSignals termination(
      [&window] { window.OnCommand(qo::res::kCmdExit); });
  std::unique_ptr<QSocketNotifier> assignmentWatch;
  if (start.assignmentsChanged) {
    assignmentWatch = std::make_unique<QSocketNotifier>(start.assignmentsChanged->WaitHandle(),
                                                        QSocketNotifier::Read);
    QObject::connect(assignmentWatch.get(), &QSocketNotifier::activated,
                     [&window, event = start.assignmentsChanged.get()] {
                       if (event->TryWait())
                         window.OnAssignmentsChanged();
                     });
  }
  window.DoModal();
  return 0;
}
