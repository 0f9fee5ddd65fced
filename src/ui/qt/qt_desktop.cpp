#include "ui/qt/qt_desktop.h"

#include "app/panel_modules.h"
#include "app/resource_ids.h"
#include "app/system_tray.h"
#include "modules/radio/module_worker_radio_base.h"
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
  auto makeModules = std::move(parts.makeModules);
  parts.makeModules = [this, makeModules = std::move(makeModules)](platform::EventLoop* loop) {
    ModuleList modules = makeModules ? makeModules(loop) : CreatePanelModules(loop);
    if (!questions_)
      questions_ = std::make_unique<CRadioPositionQuestions>(radioDialog_, loop);
    for (auto& module : modules) {
      if (auto* radio = dynamic_cast<CModuleWorkerRadioBase*>(module.get())) {
        radio->SetPositionQuestions(questions_.get());
      }
    }
    return modules;
  };
}

}  // namespace qo::ui
