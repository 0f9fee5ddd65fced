#include "ui/win32/win32_desktop.h"

// The program's string table (res::LoadString) is meant, not the system's macro.
#undef LoadString

#include <commctrl.h>

#include "app/panel_modules.h"
#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "ui/win32/win32_tray_host.h"

namespace qo::ui {

bool DesktopAvailable() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               ResourceModule(), nullptr);
  if (probe == nullptr)
    return false;
  DestroyWindow(probe);
  return true;
}

std::unique_ptr<ITray> MakeWin32Tray(ICommandTarget& target, int iconId, int tooltipId) {
  auto* window = dynamic_cast<CQuenmarOrvikDlg*>(&target);
  const char* tooltip = res::LoadString(tooltipId);
  // The icon as the notification area shows it: the small-icon size of this display.
  return std::make_unique<CSystemTray>(
      std::make_unique<Win32TrayHost>(window != nullptr ? &window->Log() : nullptr), target,
      TrayIconImage{iconId, 0}, tooltip != nullptr ? tooltip : "");
}

void Win32Desktop::Install(MainWindowParts& parts) {
  parts.makeTray = MakeWin32Tray;
  parts.makeSubDialog = MakeWin32SubDialog;
  parts.makeModules = AskingPositionsIn(std::move(parts.makeModules), radioDialog_, questions_);
}

}  // namespace qo::ui
