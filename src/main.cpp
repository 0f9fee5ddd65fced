// quenmar-orvik: the bridge between the Orvik simulator and the Ondrix cockpit boards.
// One copy per user runs; it lives in the notification area (or, without a desktop or with
// --no-tray, without any window) until the tray's Exit or SIGINT/SIGTERM.
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/app_options.h"
#include "app/board_source.h"
#include "app/quenmar_orvik_dlg.h"
#include "app/resource_ids.h"
#include "modules/radio/radio_assignments.h"
#include "platform/emu_hid.h"
#include "platform/linux/hid_linux.h"
#include "platform/linux/hid_monitor.h"
#include "platform/linux/qt_loop.h"
#include "platform/linux/qt_tcp_transport.h"
#include "platform/named_objects.h"
#include "qo_version.h"
#include "ui/qt/qt_desktop.h"

namespace {

constexpr const char* kInstanceMutex = "QUENMAR-ORVIK-RADIOS";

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

constexpr const char kEmulatorPrefix[] = "emu:";

// Where the boards come from, by the --boards option: "" for the machine's own (hidraw, with udev
// announcing arrivals and removals), "emu:PATH" for the board emulator listening at PATH. False,
// with a reason in `error`, for any other text.
bool ChooseBoardSource(const std::string& option, qo::BoardSource& boards, std::string& error) {
  if (option.empty()) {
    boards = qo::MakeBoardSource(std::make_shared<qo::platform::LinuxHidPlatform>(),
                                 std::make_shared<qo::platform::UdevBoardEvents>());
    return true;
  }
  if (option.rfind(kEmulatorPrefix, 0) == 0 && option.size() > sizeof kEmulatorPrefix - 1) {
    const std::string path = option.substr(sizeof kEmulatorPrefix - 1);
    boards = qo::MakeEmulatedBoardSource([path] { return qo::platform::ConnectEmuSocket(path); });
    return true;
  }
  error = "unknown board source \"" + option + "\"; use emu:PATH";
  return false;
}

class DesktopShell final : public qo::IShell {
 public:
  void OpenFolder(const std::string& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(path.c_str())));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const qo::AppOptions options = qo::ParseCommandLine(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "quenmar-orvik: %s\n%s", options.error.c_str(),
                 qo::UsageText(argv[0]).c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(qo::UsageText(argv[0]).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quenmar-orvik %s\n", QO_VERSION_TEXT);
    return 0;
  }
  // Boards come from the machine (hidraw) or, with --boards emu:PATH, from a board emulator.
  qo::MainWindowParts parts;
  qo::BoardSource boards;
  std::string boardError;
  if (!ChooseBoardSource(options.boards, boards, boardError)) {
    std::fprintf(stderr, "quenmar-orvik: %s\n", boardError.c_str());
    return 2;
  }
  parts.registry = std::move(boards.registry);
  parts.changeMonitor = std::move(boards.changeMonitor);
  for (const std::string& text : options.assignments) {
    std::string serial;
    int position = 0;
    if (!qo::ParseRadioAssignment(text, serial, position) ||
        !qo::AssignRadioPosition(serial, position)) {
      std::fprintf(stderr, "quenmar-orvik: cannot assign \"%s\"; use %s\n", text.c_str(),
                   qo::kAssignUsage);
      return 2;
    }
  }

  // Held for the whole run; a second copy finds it and ends without a word.
  bool running = false;
  const auto instance = qo::platform::NamedMutex::Create(
      kInstanceMutex, true, qo::platform::OpenMode::kCreateNew, &running);
  if (running)
    return 0;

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
  std::unique_ptr<qo::ui::QtDesktop> desktopFace;
  if (desktop) {
    desktopFace = std::make_unique<qo::ui::QtDesktop>();
    desktopFace->Install(parts);
  }

  qo::CQuenmarOrvikDlg window(loop, std::move(parts));
  // SIGINT and SIGTERM end the run as the tray's Exit does.
  qo::platform::QtTerminationSignals termination(
      [&window] { window.OnCommand(qo::res::kCmdExit); });
  window.DoModal();
  return 0;
}
