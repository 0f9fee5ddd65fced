#include "ui/win32/win32_tray_host.h"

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
  record_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record_.uCallbackMessage = callbackMessage_;
  record_.hIcon = LoadIconImage(icon.resourceId, icon.size);
  SetTooltip(record_, tooltip);
  onMouse_ = std::move(onMouse);
  added_ = Shell_NotifyIconA(NIM_ADD, &record_) != FALSE;
  if (!added_ && log_ != nullptr) {
    LogMessage(*log_, 1, "Win32TrayHost::AddIcon",
               "The notification area refused the icon (error %lu); running without it\n",
               GetLastError());
  }
  return added_;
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
  POINT cursor{};
  GetCursorPos(&cursor);
  menuTarget_ = &target;
  openMenu_ = menu;
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  // The chosen command arrives as WM_COMMAND on the hidden window once the menu has closed.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
  // Lets the menu close properly when it is opened again right away.
  PostMessageA(window_, WM_NULL, 0, 0);
  openMenu_ = nullptr;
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
      AppendMenuA(menu, MF_STRING | state, static_cast<UINT_PTR>(item.command), item.text.c_str());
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

LRESULT Win32TrayHost::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == callbackMessage_ && callbackMessage_ != 0) {
    if (!onMouse_)
      return 0;
    const int iconId = static_cast<int>(wParam);
    switch (static_cast<UINT>(lParam)) {
      case WM_LBUTTONUP:
        onMouse_(iconId, TrayMouseEvent::kLeftButtonUp);
        break;
      case WM_LBUTTONDBLCLK:
        onMouse_(iconId, TrayMouseEvent::kLeftDoubleClick);
        break;
      case WM_RBUTTONUP:
        onMouse_(iconId, TrayMouseEvent::kRightButtonUp);
        break;
      case WM_MBUTTONUP:
        onMouse_(iconId, TrayMouseEvent::kMiddleButtonUp);
        break;
      default:
        break;
    }
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // Explorer restarted: the old icon went with it.
    if (added_)
      Shell_NotifyIconA(NIM_ADD, &record_);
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
