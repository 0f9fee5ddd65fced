#include "ui/win32/win32_tray_host.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "logging/log_file.h"
#include "ui/win32/win32_resources.h"

namespace qo::ui {

namespace {

constexpr const char* kWindowClass = "QuenmarOrvikTrayWindow";
// The callback message is registered per creating thread, so two trays on two threads of one
// process never see each other's mouse messages.
constexpr const char* kCallbackName = "{1DD410DD-6453-4b16-B1D8-A9E058C95B95}";

ATOM RegisterTrayClass(WNDPROC windowProc) {
  static const ATOM atom = [windowProc] {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = ResourceModule();
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExA(&windowClass);
  }();
  return atom;
}

}  // namespace

Win32TrayHost::Win32TrayHost(CLogFile* log) : log_(log) {
  char name[128];
  std::snprintf(name, sizeof(name), "TrayIconNotify-%s:%u", kCallbackName,
                static_cast<unsigned>(GetCurrentThreadId()));
  callbackMessage_ = RegisterWindowMessageA(name);
  // Sent to every top-level window when Explorer (and with it the notification area) restarts.
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
  RegisterTrayClass(&WindowProc);
  // A hidden popup, never shown: it must be a top-level window to receive "TaskbarCreated".
  window_ = CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            ResourceModule(), nullptr);
  // Messages of the creation itself need nothing of this object.
  if (window_ != nullptr)
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32TrayHost::~Win32TrayHost() {
  for (const auto& timer : timers_)
    KillTimer(window_, timer.first);
  timers_.clear();
  DeleteIcon();
  if (window_ != nullptr) {
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void Win32TrayHost::ShowMessage(const std::string& title, const std::string& text) {
  if (!added_)
    return;
  NOTIFYICONDATAA balloon = record_;
  balloon.uFlags = NIF_INFO;
  const std::size_t titleLength = std::min(title.size(), sizeof(balloon.szInfoTitle) - 1);
  std::memcpy(balloon.szInfoTitle, title.data(), titleLength);
  balloon.szInfoTitle[titleLength] = '\0';
  const std::size_t textLength = std::min(text.size(), sizeof(balloon.szInfo) - 1);
  std::memcpy(balloon.szInfo, text.data(), textLength);
  balloon.szInfo[textLength] = '\0';
  balloon.dwInfoFlags = NIIF_INFO;
  if (Shell_NotifyIconA(NIM_MODIFY, &balloon)) {
    // Kept with the record, so tests and a re-added icon see the last message.
    std::memcpy(record_.szInfoTitle, balloon.szInfoTitle, sizeof(record_.szInfoTitle));
    std::memcpy(record_.szInfo, balloon.szInfo, sizeof(record_.szInfo));
  }
}

void Win32TrayHost::SetTooltip(NOTIFYICONDATAA& record, const std::string& tooltip) {
  const std::size_t length = std::min(tooltip.size(), sizeof(record.szTip) - 1);
  std::memcpy(record.szTip, tooltip.data(), length);
  record.szTip[length] = '\0';
}

bool Win32TrayHost::AddIcon(int iconId, const TrayIconImage& icon, const std::string& tooltip,
                            MouseHandler onMouse) {
  if (window_ == nullptr)
    return false;
  record_ = NOTIFYICONDATAA{};
  record_.cbSize = sizeof(record_);
  record_.hWnd = window_;
  record_.uID = static_cast<UINT>(iconId);
  // With the version 4 behaviour the shell draws the standard tooltip only when asked to.
  record_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  record_.uCallbackMessage = callbackMessage_;
  record_.hIcon = LoadIconImage(icon.resourceId, icon.size);
  SetTooltip(record_, tooltip);
  onMouse_ = std::move(onMouse);
  added_ = AddToShell();
  if (!added_ && log_ != nullptr) {
    LogMessage(*log_, 1, "Win32TrayHost::AddIcon",
               "The notification area refused the icon (error %lu); running without it\n",
               GetLastError());
  }
  return added_;
}

bool Win32TrayHost::AddToShell() {
  if (Shell_NotifyIconA(NIM_ADD, &record_) == FALSE)
    return false;
  // The version is not kept by the shell: it is asked for after every add. A shell that does
  // not know version 4 keeps sending the old mouse messages, which are understood as well.
  NOTIFYICONDATAA version = record_;
  version.uVersion = NOTIFYICON_VERSION_4;
  version_ = Shell_NotifyIconA(NIM_SETVERSION, &version) != FALSE ? NOTIFYICON_VERSION_4 : 0;
  return true;
}

void Win32TrayHost::WatchForNotificationArea(std::function<void()> appeared) {
  appeared_ = std::move(appeared);
}

void Win32TrayHost::ModifyIcon(const TrayIconImage& icon) {
  record_.hIcon = LoadIconImage(icon.resourceId, icon.size);
  if (!added_)
    return;
  NOTIFYICONDATAA change = record_;
  change.uFlags = NIF_ICON;
  Shell_NotifyIconA(NIM_MODIFY, &change);
}

void Win32TrayHost::ModifyTooltip(const std::string& tooltip) {
  SetTooltip(record_, tooltip);
  if (!added_)
    return;
  NOTIFYICONDATAA change = record_;
  change.uFlags = NIF_TIP;
  Shell_NotifyIconA(NIM_MODIFY, &change);
}

void Win32TrayHost::DeleteIcon() {
  if (!added_)
    return;
  Shell_NotifyIconA(NIM_DELETE, &record_);
  added_ = false;
}

bool Win32TrayHost::StartTimer(int timerId, std::chrono::milliseconds period,
                               std::function<void()> tick) {
  if (window_ == nullptr)
    return false;
  const auto id = static_cast<UINT_PTR>(timerId);
  if (SetTimer(window_, id, static_cast<UINT>(period.count()), nullptr) == 0)
    return false;
  timers_[id] = std::move(tick);
  return true;
}

void Win32TrayHost::StopTimer(int timerId) {
  const auto id = static_cast<UINT_PTR>(timerId);
  KillTimer(window_, id);
  timers_.erase(id);
}

void Win32TrayHost::ShowMenu(const std::vector<TrayMenuItem>& items, int defaultCommand,
                             ICommandTarget& target) {
  if (window_ == nullptr || openMenu_ != nullptr)
    return;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr)
    return;
  AddMenuItems(menu, items);
  if (defaultCommand != 0)
    SetMenuDefaultItem(menu, static_cast<UINT>(defaultCommand), FALSE);
  // Where the shell says the menu belongs (by the icon when it was asked for with the keyboard),
  // else at the mouse cursor.
  POINT cursor = anchor_;
  if (!hasAnchor_)
    GetCursorPos(&cursor);
  hasAnchor_ = false;
  menuTarget_ = &target;
  openMenu_ = menu;
  // The menu's owner must be the foreground window, or the menu does not close when the user
  // clicks elsewhere or presses Escape.
  SetForegroundWindow(window_);
  // The chosen command arrives as WM_COMMAND on the hidden window once the menu has closed.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
  // A message of our own after the menu, so the window switch the menu left pending is done and
  // the next right-click opens the menu at once, rather than only closing this one.
  PostMessageA(window_, WM_NULL, 0, 0);
  openMenu_ = nullptr;
  menuClosed_ = true;
  menuClosedAt_ = GetTickCount();
  DestroyMenu(menu);
}

void Win32TrayHost::AddMenuItems(HMENU menu, const std::vector<TrayMenuItem>& items) {
  for (const TrayMenuItem& item : items) {
    const UINT state = item.enabled ? 0u : static_cast<UINT>(MF_GRAYED);
    if (item.command == 0 && item.entries.empty() && item.text.empty()) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    } else if (item.command == 0) {
      // A submenu is destroyed with the menu it is appended to.
      HMENU submenu = CreatePopupMenu();
      if (submenu == nullptr)
        continue;
      AddMenuItems(submenu, item.entries);
      AppendMenuA(menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(submenu), item.text.c_str());
    } else {
      const UINT check = item.checked ? static_cast<UINT>(MF_CHECKED) : 0u;
      AppendMenuA(menu, MF_STRING | state | check, static_cast<UINT_PTR>(item.command),
                  item.text.c_str());
    }
  }
}

LRESULT CALLBACK Win32TrayHost::WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  auto* self = reinterpret_cast<Win32TrayHost*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self != nullptr)
    return self->OnMessage(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

void Win32TrayHost::OnNotification(WPARAM wParam, LPARAM lParam) {
  int iconId = 0;
  UINT event = 0;
  if (version_ >= NOTIFYICON_VERSION_4) {
    // The event in the low word, the icon in the high word, and where it happened (the cursor,
    // or the icon itself for the keyboard) in wParam.
    event = LOWORD(lParam);
    iconId = HIWORD(lParam);
    anchor_ = POINT{GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)};
  } else {
    event = static_cast<UINT>(lParam);
    iconId = static_cast<int>(wParam);
  }
  switch (event) {
    case WM_LBUTTONUP:
      onMouse_(iconId, TrayMouseEvent::kLeftButtonUp);
      break;
    case WM_LBUTTONDBLCLK:
      onMouse_(iconId, TrayMouseEvent::kLeftDoubleClick);
      break;
    case WM_MBUTTONUP:
      onMouse_(iconId, TrayMouseEvent::kMiddleButtonUp);
      break;
    case WM_RBUTTONUP:
      // With version 4 the menu is asked for by WM_CONTEXTMENU, which follows.
      if (version_ < NOTIFYICON_VERSION_4)
        onMouse_(iconId, TrayMouseEvent::kRightButtonUp);
      break;
    case WM_CONTEXTMENU:
      // The right button, Shift+F10 or the menu key on the icon.
      hasAnchor_ = true;
      onMouse_(iconId, TrayMouseEvent::kRightButtonUp);
      break;
    case NIN_KEYSELECT:
      // Enter or Space on the icon. The menu is the icon's whole face, so the keyboard gets it
      // too; the shell may repeat the notification for one Enter, and a repeat that comes as the
      // menu closes must not open it again.
      if (menuClosed_ && GetTickCount() - menuClosedAt_ < GetDoubleClickTime())
        break;
      hasAnchor_ = true;
      onMouse_(iconId, TrayMouseEvent::kRightButtonUp);
      break;
    default:
      break;
  }
}

LRESULT Win32TrayHost::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == callbackMessage_ && callbackMessage_ != 0) {
    if (onMouse_)
      OnNotification(wParam, lParam);
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // Explorer restarted: the old icon went with it, and so did the version it was given. Or
    // the taskbar came only now: an icon refused at start can be added.
    if (added_)
      AddToShell();
    else if (appeared_)
      appeared_();
    return 0;
  }
  switch (message) {
    case WM_TIMER: {
      auto it = timers_.find(wParam);
      if (it != timers_.end()) {
        // The tick may stop its own timer.
        const std::function<void()> tick = it->second;
        tick();
      }
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == 0 && menuTarget_ != nullptr)
        menuTarget_->OnCommand(LOWORD(wParam));
      return 0;
    default:
      return DefWindowProcA(window_, message, wParam, lParam);
  }
}

}  // namespace qo::ui
