// quenmar-orvik on Windows: the bridge between the Orvik simulator and the Ondrix cockpit boards.
// One copy per user session runs. It lives in the notification area until Exit from the tray menu;
// Ctrl-C, the close of its console, or a close message to its hidden window (as "taskkill"
// sends) end the run as Exit does. Without a session that can show windows, or with --no-tray,
// it runs without any window, as it does on a Linux machine without a desktop.
#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>
// The resource table's own LoadString is meant below, not the system's macro of that name.
#undef LoadString

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/app_options.h"
#include "app/program_start.h"
#include "app/quenmar_orvik_dlg.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "platform/autostart.h"
#include "platform/board_events.h"
#include "platform/file_watch.h"
#include "platform/named_objects.h"
#include "platform/thread_start.h"
#include "platform/win32/hid_monitor_win32.h"
#include "platform/win32/hid_win32.h"
#include "platform/win32/win32_loop.h"
#include "platform/win32/win32_tcp_transport.h"
#include "qo_version.h"
#include "ui/win32/win32_desktop.h"

namespace {

constexpr const char* kProgramTitle = "Quenmar Orvik";

class WindowsShell final : public qo::IShell {
 public:
  void OpenFolder(const std::string& path) override {
    ::ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
  }
  void OpenFile(const std::string& path) override { OpenFolder(path); }
  bool StartsWithDesktop() override { return qo::platform::AutostartEnabled(); }
  std::string SetStartWithDesktop(bool on) override { return qo::platform::SetAutostart(on); }
  std::string AskWhereToSave(const std::string& suggestedName) override {
    char path[MAX_PATH] = {};
    suggestedName.copy(path, sizeof(path) - 1);
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.lpstrFilter = "Zip files (*.zip)\0*.zip\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof(path);
    dialog.lpstrTitle = "Save diagnostics";
    dialog.lpstrDefExt = "zip";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    return ::GetSaveFileNameA(&dialog) ? std::string(path) : std::string();
  }
  void Tell(const std::string& text, bool problem) override {
    ::MessageBoxA(nullptr, text.c_str(), kProgramTitle,
                  MB_OK | (problem ? MB_ICONWARNING : MB_ICONINFORMATION));
  }
};

// Waits on its own thread for other copies' signal that radio positions changed and hands each
// one to the loop thread. Stopped and joined by its destructor.
class AssignmentsWatch final {
 public:
  AssignmentsWatch(qo::platform::NamedEvent& changed, qo::IAppHost& loop,
                   qo::CQuenmarOrvikDlg& window) {
    [[maybe_unused]] const bool started = qo::platform::StartThread(
        thread_, "the thread that hears --assign from other copies",
        "positions given that way apply when the boards are next loaded",
        [this, &changed, &loop, &window] {
          while (changed.Wait(-1, &stop_) == qo::platform::NamedEvent::WaitResult::kSignalled)
            loop.Post([&window] { window.OnAssignmentsChanged(); });
        });
  }
  ~AssignmentsWatch() {
    stop_.Set();
    if (thread_.joinable())
      thread_.join();
  }
  AssignmentsWatch(const AssignmentsWatch&) = delete;
  AssignmentsWatch& operator=(const AssignmentsWatch&) = delete;

 private:
  qo::platform::LocalEvent stop_{true};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const qo::AppOptions options = qo::ParseCommandLine(argc, argv);
  if (const std::optional<int> status = qo::AnswerWithoutRunning(options, argv[0]))
    return *status;

  // The sockets layer first: without it nothing of the program can work.
  qo::platform::WinsockSession sockets;
  if (sockets.Error() != 0) {
    ::MessageBoxA(nullptr, qo::res::LoadString(qo::res::kStrSocketsInitFailed), kProgramTitle,
                  MB_OK | MB_ICONERROR);
    return 1;
  }

  const auto machine = [] {
    // The machine's own: the HID layer, with the device-notification window announcing arrivals
    // and removals. Any user may open them: the main window's plain line says all there is.
    return qo::BoardSource{std::make_unique<qo::platform::Win32HidPlatform>(),
                           std::make_shared<qo::platform::Win32BoardEvents>(), nullptr};
  };
  // Winsock under Wine has no Unix-domain sockets: board-emu is reached over TCP.
  if (!options.diagnostics.empty())
    return qo::SaveDiagnosticsFromCommandLine(options, machine, false);
  // The boards, the one-copy check and --assign; the HID platform in `start` outlives the window.
  qo::ProgramStart start;
  if (const std::optional<int> status = qo::StartProgram(
          options, machine, false,
          // taskkill without /F sends the close message the hidden window ends the run on.
          [](const std::string& pid) {
            return "its menu is on the tray icon, or end it with: taskkill /PID " + pid;
          },
          start))
    return *status;
  qo::MainWindowParts& parts = start.parts;

  qo::platform::Win32Loop loop;
  if (!loop.IsValid()) {
    std::fprintf(stderr, "quenmar-orvik: cannot create the program's message window (error %lu)\n",
                 ::GetLastError());
    return 1;
  }
  WindowsShell shell;
  parts.makeTransport = [] { return qo::platform::CreateWin32TcpTransport(); };
  parts.shell = &shell;
  parts.watchFile = qo::platform::WatchFile;
  // The tray icon and the dialogs; must outlive the main window.
  const bool desktop = !options.noTray && qo::ui::DesktopAvailable();
  std::unique_ptr<qo::ui::Win32Desktop> desktopFace;
  if (desktop) {
    desktopFace = std::make_unique<qo::ui::Win32Desktop>();
    parts.face = desktopFace.get();
    // Started from the Start menu or Explorer, the console is the program's own and would only
    // stand empty beside the tray; started from a command prompt it is shared and stays.
    DWORD attached[2];
    if (::GetConsoleProcessList(attached, 2) == 1) {
      if (HWND console = ::GetConsoleWindow())
        ::ShowWindow(console, SW_HIDE);
    }
  }
  parts.configurationWithoutTray = desktop;

  qo::CQuenmarOrvikDlg window(loop, std::move(parts));
  {
    qo::platform::Win32Termination termination(
        loop, [&window] { window.OnCommand(qo::res::kCmdExit); }, kProgramTitle);
    std::unique_ptr<AssignmentsWatch> assignmentWatch;
    if (start.assignmentsChanged)
      assignmentWatch = std::make_unique<AssignmentsWatch>(*start.assignmentsChanged, loop, window);
    window.DoModal();
  }
  return 0;
}
