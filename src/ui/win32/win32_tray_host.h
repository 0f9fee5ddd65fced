#pragma once
// The tray on Windows: Shell_NotifyIconA for the icon and its tooltip, a hidden window of our own
// for the icon's mouse messages, its timers and the menu's commands, and TrackPopupMenu for the
// menu. The icon asks for the shell's version 4 behaviour (the context-menu message for mouse and
// keyboard, with the place the menu belongs); an older shell's mouse messages work as well. When
// Explorer restarts (the taskbar is created again) the icon is added again.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/system_tray.h"

namespace qo {
class CLogFile;
}

namespace qo::ui {

class Win32TrayHost final : public ITrayHost {
 public:
  // `log` (may be null) receives a line when the notification area refuses the icon.
  explicit Win32TrayHost(CLogFile* log);
  ~Win32TrayHost() override;
  Win32TrayHost(const Win32TrayHost&) = delete;
  Win32TrayHost& operator=(const Win32TrayHost&) = delete;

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
  // "TaskbarCreated" is the news: it comes when the taskbar starts, also the first time.
  void WatchForNotificationArea(std::function<void()> appeared) override;
  // The icon's balloon.
  void ShowMessage(const std::string& title, const std::string& text) override;

  // For tests and the screenshots: the hidden window, the callback message, what the shell was
  // last given, and the open menu (null when none is open).
  HWND Window() const { return window_; }
  UINT CallbackMessage() const { return callbackMessage_; }
  const NOTIFYICONDATAA& IconRecord() const { return record_; }
  bool IsAdded() const { return added_; }
  HMENU OpenMenu() const { return openMenu_; }
  // NOTIFYICON_VERSION_4 when the shell took it, else 0 (the old mouse messages).
  UINT ShellVersion() const { return version_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnNotification(WPARAM wParam, LPARAM lParam);
  // NIM_ADD, then NIM_SETVERSION.
  bool AddToShell();
  static void SetTooltip(NOTIFYICONDATAA& record, const std::string& tooltip);
  static void AddMenuItems(HMENU menu, const std::vector<TrayMenuItem>& items);

  CLogFile* log_;
  HWND window_ = nullptr;
  UINT callbackMessage_ = 0;
  UINT taskbarCreated_ = 0;
  NOTIFYICONDATAA record_{};
  bool added_ = false;
  UINT version_ = 0;
  // Where the last context-menu notification said the menu belongs.
  POINT anchor_{};
  bool hasAnchor_ = false;
  bool menuClosed_ = false;
  DWORD menuClosedAt_ = 0;
  MouseHandler onMouse_;
  std::function<void()> appeared_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  ICommandTarget* menuTarget_ = nullptr;
  HMENU openMenu_ = nullptr;
};

}  // namespace qo::ui
