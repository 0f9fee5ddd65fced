#include "ui/qt/qt_tray_host.h"

#include <QtCore/QTimer>
#include <QtGui/QCursor>

#include "logging/log_file.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {

QtTrayHost::QtTrayHost(CLogFile* log) : log_(log) {}

QtTrayHost::~QtTrayHost() {
  if (menu_)
    delete menu_.data();
  timers_.clear();
  icon_.reset();
}

bool QtTrayHost::AddIcon(int iconId, const TrayIconImage& icon, const std::string& tooltip,
                         MouseHandler onMouse) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (log_ != nullptr) {
      LogMessage(*log_, 1, "QtTrayHost::AddIcon",
                 "The desktop has no notification area; running without the tray icon\n");
    }
    return false;
  }
  icon_ = std::make_unique<QSystemTrayIcon>(LoadIconResource(icon));
  icon_->setToolTip(QString::fromStdString(tooltip));
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [iconId, onMouse = std::move(onMouse)](QSystemTrayIcon::ActivationReason why) {
                     switch (why) {
                       case QSystemTrayIcon::Context:
                         onMouse(iconId, TrayMouseEvent::kRightButtonUp);
                         break;
                       case QSystemTrayIcon::DoubleClick:
                         onMouse(iconId, TrayMouseEvent::kLeftDoubleClick);
                         break;
                       case QSystemTrayIcon::Trigger:
                         onMouse(iconId, TrayMouseEvent::kLeftButtonUp);
                         break;
                       case QSystemTrayIcon::MiddleClick:
                         onMouse(iconId, TrayMouseEvent::kMiddleButtonUp);
                         break;
                       default:
                         break;
                     }
                   });
  icon_->show();
  return true;
}

void QtTrayHost::ModifyIcon(const TrayIconImage& icon) {
  if (icon_)
    icon_->setIcon(LoadIconResource(icon));
}

void QtTrayHost::ModifyTooltip(const std::string& tooltip) {
  if (icon_)
    icon_->setToolTip(QString::fromStdString(tooltip));
}

void QtTrayHost::DeleteIcon() {
  if (menu_)
    delete menu_.data();
  icon_.reset();
}

bool QtTrayHost::StartTimer(int timerId, std::chrono::milliseconds period,
                            std::function<void()> tick) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(period);
  QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
  timer->start();
  timers_[timerId] = std::move(timer);
  return true;
}

void QtTrayHost::StopTimer(int timerId) {
  timers_.erase(timerId);
}

void QtTrayHost::AddMenuItems(QMenu& menu, const std::vector<TrayMenuItem>& items,
                              int defaultCommand, ICommandTarget& target) {
  for (const TrayMenuItem& item : items) {
    if (item.command == 0 && item.entries.empty() && item.text.empty()) {
      menu.addSeparator();
      continue;
    }
    if (item.command == 0) {
      QMenu* submenu = menu.addMenu(QString::fromStdString(item.text));
      submenu->setEnabled(item.enabled);
      AddMenuItems(*submenu, item.entries, defaultCommand, target);
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    if (item.command == defaultCommand)
      menu.setDefaultAction(action);
    // The command is delivered once the menu is gone, as a menu command reaches a window.
    const int command = item.command;
    QObject::connect(action, &QAction::triggered, &menu, [this, command, &target] {
      QTimer::singleShot(0, &commandContext_, [command, &target] { target.OnCommand(command); });
    });
  }
}

void QtTrayHost::ShowMenu(const std::vector<TrayMenuItem>& items, int defaultCommand,
                          ICommandTarget& target) {
  if (menu_)
    delete menu_.data();
  auto* menu = new QMenu();
  AddMenuItems(*menu, items, defaultCommand, target);
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu_ = menu;
  menu->popup(QCursor::pos());
}

}  // namespace qo::ui
