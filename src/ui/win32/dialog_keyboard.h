#pragma once

#include <windows.h>

namespace qo::ui {

// A window without a loop of its own gets a dialog's keyboard (Tab and Shift+Tab, Enter, Escape,
// Space, Alt and the underlined letter) only when the loop that fetches its messages hands them
// to IsDialogMessage. The program's loop knows nothing of windows, so while one is open a hook of
// the thread does that, whichever loop fetches them. Each kind of window (`Tag`) has its own
// hook and window, so a dialog and the Panels window open at the same time both keep theirs.
template <typename Tag>
class DialogKeyboard {
 public:
  static void Attach(HWND window) {
    Window() = window;
    if (Hook() == nullptr)
      Hook() = SetWindowsHookExA(WH_GETMESSAGE, &OnMessage, nullptr, GetCurrentThreadId());
  }
  static void Detach(HWND window) {
    if (Window() != window)
      return;
    Window() = nullptr;
    if (Hook() != nullptr)
      UnhookWindowsHookEx(Hook());
    Hook() = nullptr;
  }

 private:
  static HWND& Window() {
    thread_local HWND window = nullptr;
    return window;
  }
  static HHOOK& Hook() {
    thread_local HHOOK hook = nullptr;
    return hook;
  }
  static LRESULT CALLBACK OnMessage(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    HWND window = Window();
    if (code == HC_ACTION && wParam == PM_REMOVE && window != nullptr &&
        message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST &&
        (message->hwnd == window || IsChild(window, message->hwnd)) &&
        IsDialogMessageA(window, message)) {
      // Handled: the loop dispatches nothing.
      message->message = WM_NULL;
    }
    return CallNextHookEx(Hook(), code, wParam, lParam);
  }
};

}  // namespace qo::ui
