/*
 * Makes the tray and the dialogs for the program's ids and hands each to the caller as its owner.
 * The dialogs get no Qt parent, so nothing else deletes them.
 */
#include "ui/qt/qt_desktop.h"

#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_config_dialog.h"
#include "ui/qt/qt_tray_host.h"

namespace qo::ui {

std::unique_ptr<ITray> QtDesktop::MakeTray(ICommandTarget& target, CLogFile& log, int iconId,
                                           int tooltipId) {
  // A null from LoadString becomes an empty tooltip below.
  const char* tooltip = res::LoadString(tooltipId);
  auto tray =
      std::make_unique<CSystemTray>(std::make_unique<QtTrayHost>(&log), target,
                                    TrayIconImage{iconId, 0}, tooltip != nullptr ? tooltip : "");
  lastTray_ = tray.get();
  return tray;
}

std::unique_ptr<ISubDialog> QtDesktop::MakeSubDialog(int commandId) {
  switch (commandId) {
    case res::kCmdConfiguration:
      return std::make_unique<QtConfigDialog>();
    case res::kCmdAbout:
      return std::make_unique<QtAboutDialog>();
    default:
      // Callers must expect null for other commands.
      return nullptr;
  }
}

}  // namespace qo::ui
