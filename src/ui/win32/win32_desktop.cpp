/*
 * Builds the Windows versions of the tray and the sub-dialogs for the program, and tells whether a
 * window can be created at all.
 */
#include "ui/win32/win32_desktop.h"

// The program's string table (res::LoadString) is meant, not the system's macro.
#undef LoadString

#include <commctrl.h>

#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "ui/win32/win32_tray_host.h"

namespace qo::ui {

// Tries it out by creating a one-pixel popup that is never shown and destroying it again; a failed
// creation means no desktop.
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

std::unique_ptr<ITray> Win32Desktop::MakeTray(ICommandTarget& target, CLogFile& log, int iconId,
                                              int tooltipId) {
  // An id without a string gives null, which becomes an empty tooltip.
  const char* tooltip = res::LoadString(tooltipId);
  return std::make_unique<CSystemTray>(std::make_unique<Win32TrayHost>(&log), target,
                                       TrayIconImage{iconId, 0}, tooltip != nullptr ? tooltip : "");
}

std::unique_ptr<ISubDialog> Win32Desktop::MakeSubDialog(int commandId) {
  return MakeWin32SubDialog(commandId);
}

}  // namespace qo::ui
