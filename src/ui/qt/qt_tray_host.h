#pragma once
// The tray on a Qt desktop: QSystemTrayIcon for the icon and its tooltip, QTimer for the
// animation, QMenu for the context menu. On a desktop without a notification area the icon is
// refused (one log line) and the program runs on without it, until a notification area comes
// (the X tray manager taking its selection, or the notifier service appearing on the session
// bus): then the icon can be added.
#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>

#include "app/system_tray.h"

class QTimer;

namespace qo {
class CLogFile;
}

namespace qo::ui {

class QtTrayHost final : public ITrayHost {
 public:
  // `log` (may be null) receives the line written when the desktop has no notification area.
  explicit QtTrayHost(CLogFile* log);
  ~QtTrayHost() override;

  bool AddIcon(int iconId, const TrayIconImage& icon, const std::string& tooltip,
               MouseHandler onMouse) override;
  void ModifyIcon(const TrayIconImage& icon) override;
  void ModifyTooltip(const std::string& tooltip) override;
  void DeleteIcon() override;
  bool StartTimer(int timerId, std::chrono::milliseconds period,
                  std::function<void()> tick) override;
  void StopTimer(int timerId) override;
  void ShowMenu(const std::vector<TrayMenuItem>& items, int defaultCommand,
                ICommandTarget& target) override;
  void WatchForNotificationArea(std::function<void()> appeared) override;
  // The icon's own message (Qt hands it to the desktop's notification service where there is
  // one, and shows a balloon beside the icon where there is not).
  void ShowMessage(const std::string& title, const std::string& text) override;

  // For the screenshots and tests: the icon and the open menu, when there are.
  QSystemTrayIcon* Icon() const { return icon_.get(); }
  QMenu* OpenMenu() const { return menu_.data(); }

 private:
  // Tells of every X11 client message the program receives.
  class ClientMessageWatch final : public QAbstractNativeEventFilter {
   public:
    explicit ClientMessageWatch(std::function<void()> seen);
    ~ClientMessageWatch() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

   private:
    std::function<void()> seen_;
  };

  void AddMenuItems(QMenu& menu, const std::vector<TrayMenuItem>& items, int defaultCommand,
                    ICommandTarget& target);

  CLogFile* log_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::map<int, std::unique_ptr<QTimer>> timers_;
  QPointer<QMenu> menu_;
  // Fired by the desktop's news of a notification area; it then asks whether one is there.
  std::unique_ptr<QTimer> areaCheck_;
  std::unique_ptr<QObject> busWatch_;
  std::unique_ptr<ClientMessageWatch> x11Watch_;
  // Commands chosen in the menu are delivered through this object, so none arrives after the
  // host is gone.
  QObject commandContext_;
};

}  // namespace qo::ui
