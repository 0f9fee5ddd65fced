#include "platform/win32/hid_monitor_win32.h"

#include <windows.h>
// After windows.h.
#include <dbt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/hid_win32.h"

namespace qo::platform {
namespace {

// The interface name of a broadcast, which runs to its zero within `room` bytes. Windows gives a
// window registered through the ANSI call an ANSI name; Wine gives it the name in UTF-16 all the
// same, which shows in its second byte: every name starts with "\\?\", never with one character
// and a zero. Such a name is read as UTF-16 (the names are ASCII).
std::string InterfaceName(const char* bytes, std::size_t room) {
  std::string name;
  if (room >= 4 && bytes[0] != 0 && bytes[1] == 0) {
    for (std::size_t i = 0; i + 1 < room; i += 2) {
      const unsigned unit = static_cast<unsigned char>(bytes[i]) |
                            static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
      if (unit == 0)
        break;
      name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return name;
  }
  return std::string(bytes, strnlen(bytes, room));
}

LRESULT CALLBACK ChangeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      ::SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_DEVICECHANGE: {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      auto* events =
          reinterpret_cast<Win32BoardEvents*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
      if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
          header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
          events != nullptr) {
        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
        // The name runs to its zero, within the size the broadcast gives.
        const std::size_t room =
            header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                ? header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                : 0;
        const std::string name = InterfaceName(broadcast->dbcc_name, room);
        events->Deliver(
            wParam == DBT_DEVICEARRIVAL ? BoardEvent::Kind::kArrival : BoardEvent::Kind::kRemoval,
            name.c_str());
      }
      return TRUE;
    }
    default:
      // A close request destroys the window.
      return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

void Win32BoardEvents::Run(const Sink& sink) {
  // The thread's message queue exists from here on, so an interruption can always reach it.
  MSG message;
  ::PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ChangeWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kChangeWindowClass;
  // A second monitor of the process finds the class there already.
  ::RegisterClassA(&windowClass);
  char title[64];
  std::snprintf(title, sizeof title, kChangeWindowTitle,
                static_cast<unsigned>(::GetCurrentThreadId()));
  const HWND window = ::CreateWindowExA(WS_EX_TOOLWINDOW, kChangeWindowClass, title, WS_POPUP, 0, 0,
                                        0, 0, nullptr, nullptr, instance, this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (interrupted_) {
      if (window != nullptr)
        ::DestroyWindow(window);
      return;
    }
    window_ = window;
    thread_ = ::GetCurrentThreadId();
    sink_ = &sink;
  }

  HDEVNOTIFY registration = nullptr;
  HidClassGuid hidClass;
  if (window != nullptr && GetHidClassGuid(hidClass)) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid.Data1 = hidClass.data1;
    filter.dbcc_classguid.Data2 = hidClass.data2;
    filter.dbcc_classguid.Data3 = hidClass.data3;
    std::memcpy(filter.dbcc_classguid.Data4, hidClass.data4, sizeof hidClass.data4);
    registration = ::RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  // Ends when the window is destroyed, or, without a window, on the quit message of Interrupt.
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }

  if (registration != nullptr)
    ::UnregisterDeviceNotification(registration);
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = nullptr;
  thread_ = 0;
  sink_ = nullptr;
}

void Win32BoardEvents::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  if (window_ != nullptr)
    ::PostMessageA(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
  else if (thread_ != 0)
    ::PostThreadMessageA(thread_, WM_QUIT, 0, 0);
}

void Win32BoardEvents::Deliver(BoardEvent::Kind kind, const char* interfaceName) {
  // Runs on the monitor's thread, inside Run.
  if (sink_ != nullptr)
    (*sink_)(BoardEventFromInterfaceName(kind, interfaceName));
}

}  // namespace qo::platform
