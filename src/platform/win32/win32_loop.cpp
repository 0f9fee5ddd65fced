#include "platform/win32/win32_loop.h"

#include <mutex>
#include <utility>

namespace qo::platform {
namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr const char* kLoopClass = "QuenmarOrvikLoop";
constexpr const char* kProgramClass = "QuenmarOrvikProgram";
// The system gives a console close handler about five seconds; the shutdown takes about one.
constexpr DWORD kCloseWaitMs = 4500;

bool RegisterClassOnce(const char* name, WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = name;
  return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

template <class T>
T* Owner(HWND window) {
  return reinterpret_cast<T*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

}  // namespace

// ---- Win32Loop ----------------------------------------------------------------------------

Win32Loop::Win32Loop() {
  if (!RegisterClassOnce(kLoopClass, &Win32Loop::WindowProc))
    return;
  window_ = ::CreateWindowExA(0, kLoopClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleA(nullptr), nullptr);
  if (window_ != nullptr)
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Loop::~Win32Loop() {
  if (window_ == nullptr)
    return;
  for (const auto& timer : timers_)
    ::KillTimer(window_, static_cast<UINT_PTR>(timer.first));
  ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

LRESULT CALLBACK Win32Loop::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Loop* self = Owner<Win32Loop>(window);
  if (self != nullptr) {
    switch (message) {
      case kWakeMessage:
        self->RunPosted();
        return 0;
      case kQuitMessage:
        return 0;  // only wakes GetMessage; Run looks at quit_
      case WM_TIMER:
        self->Expired(wParam);
        return 0;
      default:
        break;
    }
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

void Win32Loop::Post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(postedLock_);
    posted_.push_back(std::move(task));
    // One wake-up carries every task queued before it runs: the message queue stays short
    // however fast other threads post.
    wake = !wakePosted_;
    wakePosted_ = true;
  }
  if (wake)
    ::PostMessageA(window_, kWakeMessage, 0, 0);
}

void Win32Loop::RunPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(postedLock_);
    batch.swap(posted_);
    wakePosted_ = false;
  }
  // What these tasks post goes into the next batch, behind the messages already queued.
  for (auto& task : batch)
    task();
}

void Win32Loop::StartTimer(int id, std::chrono::milliseconds period,
                           std::function<void()> expired) {
  timers_[id] = std::move(expired);
  const auto ms = period.count() < static_cast<long long>(USER_TIMER_MINIMUM)
                      ? static_cast<UINT>(USER_TIMER_MINIMUM)
                      : static_cast<UINT>(period.count());
  // Setting a timer of the same id again restarts it with the new period.
  ::SetTimer(window_, static_cast<UINT_PTR>(id), ms, nullptr);
}

void Win32Loop::StopTimer(int id) {
  ::KillTimer(window_, static_cast<UINT_PTR>(id));
  auto it = timers_.find(id);
  if (it != timers_.end())
    it->second = nullptr;
}

void Win32Loop::Expired(UINT_PTR id) {
  // The loop's timers are one-shot; the system's repeat until killed.
  ::KillTimer(window_, id);
  auto it = timers_.find(static_cast<int>(id));
  if (it == timers_.end() || !it->second)
    return;
  // Moved out first: the callback may restart this very timer with a new one.
  auto expired = std::move(it->second);
  it->second = nullptr;
  expired();
}

int Win32Loop::Run() {
  if (quit_) {
    quit_ = false;
    return quitResult_;
  }
  ++running_;
  MSG msg;
  while (!quit_) {
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT from elsewhere ends the loop too; keep it for an outer loop.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      quitResult_ = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0)
      break;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  quit_ = false;
  --running_;
  return quitResult_;
}

void Win32Loop::Quit(int result) {
  quit_ = true;
  quitResult_ = result;
  if (running_ > 0)
    ::PostMessageA(window_, kQuitMessage, 0, 0);
}

void Win32Loop::Wait(std::chrono::milliseconds duration) {
  // A message loop of its own until the time is up: timers, sockets, posted work and the
  // system's messages are served meanwhile. The end of the run (Quit) is left to the outer loop.
  // A deeper loop that runs longer (a dialog opened meanwhile) delays the return until it ends.
  const ULONGLONG end =
      ::GetTickCount64() + static_cast<ULONGLONG>(duration.count() < 0 ? 0 : duration.count());
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end)
      return;
    const DWORD left = static_cast<DWORD>(end - now);
    if (::MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
        WAIT_TIMEOUT) {
      continue;
    }
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Kept for the loop that Run runs.
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
      if (::GetTickCount64() >= end)
        return;
    }
  }
}

// ---- Win32Termination ---------------------------------------------------------------------

namespace {

// The one object watching, guarded against its own destruction while a handler thread uses it.
std::mutex g_terminationLock;
Win32Termination* g_termination = nullptr;  // guarded by g_terminationLock

// Set once the watching object has gone, that is after the run has shut down; lives as long as
// the process, so a handler thread can always wait on it.
HANDLE FinishedEvent() {
  static const HANDLE finished = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return finished;
}

}  // namespace

Win32Termination::Win32Termination(IAppHost& loop, std::function<void()> onEnd,
                                   const char* windowTitle)
    : loop_(loop), onEnd_(std::move(onEnd)) {
  ::ResetEvent(FinishedEvent());
  if (RegisterClassOnce(kProgramClass, &Win32Termination::WindowProc)) {
    // A top-level window that is never shown: the close and end-of-session messages the system
    // and other programs send to a program's windows reach only top-level ones.
    window_ = ::CreateWindowExA(WS_EX_TOOLWINDOW, kProgramClass, windowTitle, WS_OVERLAPPED, 0, 0,
                                0, 0, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (window_ != nullptr)
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  {
    std::lock_guard<std::mutex> lock(g_terminationLock);
    g_termination = this;
  }
  ::SetConsoleCtrlHandler(&Win32Termination::OnConsoleEvent, TRUE);
}

Win32Termination::~Win32Termination() {
  {
    std::lock_guard<std::mutex> lock(g_terminationLock);
    g_termination = nullptr;
  }
  if (window_ != nullptr) {
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  // A console close waiting in the handler may now let the system end the process. The handler
  // stays installed: from here on it only waits for this.
  ::SetEvent(FinishedEvent());
}

void Win32Termination::End() {
  loop_.Post([this] {
    if (onEnd_)
      onEnd_();
  });
}

BOOL WINAPI Win32Termination::OnConsoleEvent(DWORD event) {
  // Runs on a thread the system starts for the event.
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
    return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_terminationLock);
    if (g_termination != nullptr)
      g_termination->End();
    else if (!closing)
      return FALSE;  // nobody watches: the default ends the process
  }
  // After a close the process ends when this returns: give the run its orderly shutdown first.
  if (closing)
    ::WaitForSingleObject(FinishedEvent(), kCloseWaitMs);
  return TRUE;
}

LRESULT CALLBACK Win32Termination::WindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  Win32Termination* self = Owner<Win32Termination>(window);
  if (self != nullptr) {
    switch (message) {
      case WM_CLOSE:
        self->End();
        return 0;  // the window stays until the run has shut down
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wParam != FALSE)
          self->End();
        return 0;
      default:
        break;
    }
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace qo::platform
