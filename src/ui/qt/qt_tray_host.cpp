/*
 * Implements the tray on top of Qt's widgets, with at most one icon and one open menu at a time.
 * AddIcon refuses when the desktop has no notification area; WatchForNotificationArea then listens
 * for an X11 client message or a D-Bus registration, and either one starts a short check that
 * calls back if an area has come. Mouse activity on the icon is translated to TrayMouseEvent
 * values for the handler. Menu choices travel through a posted call to the ICommandTarget, which
 * therefore has to outlive the menu and any delivery still pending.
 */
#include "ui/qt/qt_tray_host.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusServiceWatcher>
#include <QtGui/QCursor>
#include <cstdint>

#include "logging/log_file.h"
#include "ui/qt/qt_resources.h"

namespace qo::ui {

namespace {

// The service through which desktops that draw notifier items (KDE, GNOME's AppIndicator
// extension) take them.
constexpr const char* kNotifierWatcher = "org.kde.StatusNotifierWatcher";

// With no bus address set, the usual socket is looked for: XDG_RUNTIME_DIR of /run/user/1000 means
// /run/user/1000/bus. Nothing is connected to here.
bool SessionBusRuns() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The X11 event codes, as the protocol numbers them.
constexpr std::uint8_t kX11ClientMessage = 33;

}  // namespace

QtTrayHost::ClientMessageWatch::ClientMessageWatch(std::function<void()> seen)
    : seen_(std::move(seen)) {}

QtTrayHost::ClientMessageWatch::~ClientMessageWatch() {
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeNativeEventFilter(this);
}

bool QtTrayHost::ClientMessageWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                                       qintptr* result) {
  (void)result;
  if (eventType == "xcb_generic_event_t" && message != nullptr) {
    // The first byte of every event is its code; the top bit marks an event sent by a client.
    const auto code = static_cast<std::uint8_t>(*static_cast<const unsigned char*>(message) & 0x7F);
    if (code == kX11ClientMessage)
      seen_();
  }
  // False lets Qt go on handling the event; the filter only listens.
  return false;
}

QtTrayHost::QtTrayHost(CLogFile* log) : log_(log) {}

QtTrayHost::~QtTrayHost() {
  // Both watches start the areaCheck_ timer through a raw pointer, so they go before it does.
  x11Watch_.reset();
  busWatch_.reset();
  areaCheck_.reset();
  if (menu_)
    delete menu_.data();
  timers_.clear();
  icon_.reset();
}

void QtTrayHost::WatchForNotificationArea(std::function<void()> appeared) {
  areaCheck_ = std::make_unique<QTimer>();
  areaCheck_->setSingleShot(true);
  // A zero interval puts the check off until the event loop runs again, outside the native event
  // filter. Restarting a pending timer does not add a second shot, so a burst of messages leads to
  // one check.
  areaCheck_->setInterval(0);
  QObject::connect(areaCheck_.get(), &QTimer::timeout, [this, appeared = std::move(appeared)] {
    // With an icon already in place the news is ignored, so the callback runs only while there is
    // something to add.
    if (!icon_ && QSystemTrayIcon::isSystemTrayAvailable())
      appeared();
  });
  // On X11 a tray manager that starts takes the screen's _NET_SYSTEM_TRAY_S<n> selection and
  // announces it with a MANAGER client message to the root window: every client message is a
  // reason to ask again (they are rare, and asking is cheap).
  if (QCoreApplication* application = QCoreApplication::instance()) {
    x11Watch_ =
        std::make_unique<ClientMessageWatch>([timer = areaCheck_.get()] { timer->start(); });
    application->installNativeEventFilter(x11Watch_.get());
  }
  // A notifier watcher that registers on the session bus later; only on a bus that is there
  // already, so that no bus is started for the asking.
  if (!SessionBusRuns())
    return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    auto watch = std::make_unique<QDBusServiceWatcher>(kNotifierWatcher, bus,
                                                       QDBusServiceWatcher::WatchForRegistration);
    // The timer is the context object, so the connection cannot outlive the timer it starts.
    QObject::connect(watch.get(), &QDBusServiceWatcher::serviceRegistered, areaCheck_.get(),
                     [timer = areaCheck_.get()] { timer->start(); });
    busWatch_ = std::move(watch);
  }
}

// False means no icon was made, and the other icon methods then do nothing. The iconId is not used
// by Qt; it is only handed back to onMouse.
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
                     // Qt reports a reason rather than raw mouse messages, so each reason is
                     // mapped to the event that stands for it; an unknown reason is dropped.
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

// An open menu goes together with the icon; deleting it also clears the QPointer.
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
  // Starting an id already in use destroys the timer stored under it, so one id never ticks twice
  // per period.
  timers_[timerId] = std::move(timer);
  return true;
}

void QtTrayHost::StopTimer(int timerId) {
  timers_.erase(timerId);
}

// The shape of an item decides what it becomes: command 0 with no text and no entries is a
// separator, command 0 with either of them is a submenu, and anything else is a choice. Command 0
// can therefore not be delivered. Submenus are filled by the same method, so the default command
// is marked at whatever depth it stands.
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
    action->setCheckable(item.checkable);
    action->setChecked(item.checked);
    if (item.command == defaultCommand)
      menu.setDefaultAction(action);
    // The command is delivered once the menu is gone, as a menu command reaches a window.
    const int command = item.command;
    QObject::connect(action, &QAction::triggered, &menu, [this, command, &target] {
      // The context is commandContext_ and not the menu, because the menu may be deleted before
      // the posted call runs.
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
  // Deletion waits for the event loop, so an action triggered while the menu closes still sends
  // its signal. The QPointer menu_ then becomes null by itself.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu_ = menu;
  // Unlike exec, popup returns at once and the caller's loop goes on.
  menu->popup(QCursor::pos());
}

void QtTrayHost::ShowMessage(const std::string& title, const std::string& text) {
  // The 8000 is a time in milliseconds, which the desktop may treat as a hint only.
  if (icon_)
    icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                       QSystemTrayIcon::Information, 8000);
}

}  // namespace qo::ui
