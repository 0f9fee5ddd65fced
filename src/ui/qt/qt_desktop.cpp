#include "ui/qt/qt_desktop.h"

#include "app/panel_modules.h"
#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_config_dialog.h"
#include "ui/qt/qt_tray_host.h"

namespace qo::ui {

std::unique_ptr<ITray> MakeQtTray(ICommandTarget& target, int iconId, int tooltipId) {
  auto* window = dynamic_cast<CQuenmarOrvikDlg*>(&target);
  const char* tooltip = res::LoadString(tooltipId);
  return std::make_unique<CSystemTray>(
      std::make_unique<QtTrayHost>(window != nullptr ? &window->Log() : nullptr), target,
      TrayIconImage{iconId, 0}, tooltip != nullptr ? tooltip : "");
}

std::unique_ptr<ISubDialog> MakeQtSubDialog(int commandId) {
  switch (commandId) {
    case res::kCmdConfiguration:
      return std::make_unique<QtConfigDialog>();
    case res::kCmdAbout:
      return std::make_unique<QtAboutDialog>();
    default:
      return nullptr;
  }
}

void QtDesktop::Install(MainWindowParts& parts) {
  parts.makeTray = MakeQtTray;
  parts.makeSubDialog = MakeQtSubDialog;
  parts.makeModules = AskingPositionsIn(std::move(parts.makeModules), radioDialog_, questions_);
}

}  // namespace qo::ui
