// quenmar-orvik: the bridge between the Orvik simulator and the Ondrix cockpit boards.
// One copy per user runs; it lives in the notification area (or, without a desktop or with
// --no-tray, without any window) until the tray's Exit or SIGINT/SIGTERM.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_options.h"
#include "app/quenmar_orvik_dlg.h"
#include "app/resource_ids.h"
#include "modules/radio/radio_assignments.h"
#include "platform/linux/qt_loop.h"
#include "platform/linux/qt_tcp_transport.h"
#include "qo_version.h"

namespace {

constexpr const char* kInstanceMutex = "QUENMAR-ORVIK-RADIOS";

// The single-instance token: an abstract Unix socket bound to the mutex name for this user. It
// disappears with the process however the process ends, so no stale lock survives a crash.
class InstanceMutex {
 public:
  // True when this process now holds the name; false when another copy holds it.
  bool Acquire(const char* name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      return true;  // no token to be had: run rather than refuse
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text =
        "quenmar-orvik-" + std::to_string(static_cast<unsigned>(::getuid())) + "-" + name;
    const std::size_t length = std::min(text.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, text.data(), length);  // leading NUL: abstract name
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0;
  }
  ~InstanceMutex() {
    if (fd_ >= 0)
      ::close(fd_);
  }

 private:
  int fd_ = -1;
};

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
  if (!options.boards.empty()) {
    std::fprintf(stderr, "quenmar-orvik: board source \"%s\" is not available in this build\n",
                 options.boards.c_str());
    return 2;
  }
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

  InstanceMutex instance;
  if (!instance.Acquire(kInstanceMutex))
    return 0;  // another copy runs: end without a word

  const bool desktop = !options.noTray && DisplayAvailable();
  std::unique_ptr<QCoreApplication> application;
  if (desktop) {
    application = std::make_unique<QApplication>(argc, argv);
  } else {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }

  qo::platform::QtLoop loop;
  DesktopShell shell;
  qo::MainWindowParts parts;
  parts.makeTransport = [] { return qo::platform::CreateQtTcpTransport(); };
  parts.shell = &shell;

  qo::CQuenmarOrvikDlg window(loop, std::move(parts));
  // SIGINT and SIGTERM end the run as the tray's Exit does.
  qo::platform::QtTerminationSignals termination(
      [&window] { window.OnCommand(qo::res::kCmdExit); });
  window.DoModal();
  return 0;
}
