#pragma once
// Helpers of the Windows desktop-face tests: running the thread's messages for a while, and doing
// something from inside a modal loop (a dialog's or a menu's) once it has started.
#include <windows.h>

#include <chrono>
#include <functional>

namespace qo::test {

// Dispatches this thread's messages until `done` holds or `timeout` has passed. True when done.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (done())
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

inline void PumpFor(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

// Runs `step` on this thread's next timer tick, which a modal loop started meanwhile (a dialog's
// or a menu's) dispatches. `step` returns true when it is done; otherwise it runs again on the
// next tick (the dialog may not be up yet).
class InsideModalLoop {
 public:
  explicit InsideModalLoop(std::function<bool()> step) {
    Current() = std::move(step);
    timer_ = SetTimer(nullptr, 0, 30, &Tick);
  }
  ~InsideModalLoop() {
    KillTimer(nullptr, timer_);
    Current() = nullptr;
  }
  InsideModalLoop(const InsideModalLoop&) = delete;
  InsideModalLoop& operator=(const InsideModalLoop&) = delete;

 private:
  static std::function<bool()>& Current() {
    static std::function<bool()> step;
    return step;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    std::function<bool()>& step = Current();
    if (step && step())
      step = nullptr;
  }
  UINT_PTR timer_ = 0;
};

// Clicks a dialog's control as the mouse would.
inline void Click(HWND dialog, int controlId) {
  SendMessageA(GetDlgItem(dialog, controlId), BM_CLICK, 0, 0);
}

}  // namespace qo::test
