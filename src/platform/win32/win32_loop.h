#pragma once
// The program's event loop on Windows: the main thread's message loop around a hidden
// message-only window, which carries the timers (SetTimer/KillTimer) and wakes the loop for work
// posted from other threads (a locked queue, one PostMessage per batch). Ctrl-C and the close
// of the console or of the program's hidden window end the run through a call on the loop
// thread, as Exit does.
#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/app_host.h"

namespace qo::platform {

// Everything but Post is called on the thread that constructs the loop.
class Win32Loop final : public IAppHost {
 public:
  Win32Loop();
  ~Win32Loop() override;
  Win32Loop(const Win32Loop&) = delete;
  Win32Loop& operator=(const Win32Loop&) = delete;

  // False when the loop's window could not be created; nothing then runs.
  bool IsValid() const { return window_ != nullptr; }

  void Post(std::function<void()> task) override;
  void StartTimer(int id, std::chrono::milliseconds period, std::function<void()> expired) override;
  void StopTimer(int id) override;
  int Run() override;
  void Quit(int result) override;
  void Wait(std::chrono::milliseconds duration) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunPosted();
  void Expired(UINT_PTR id);

  HWND window_ = nullptr;
  std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;  // guarded by postedLock_
  bool wakePosted_ = false;                   // guarded by postedLock_
  std::map<int, std::function<void()>> timers_;
  int running_ = 0;  // nesting depth of Run
  bool quit_ = false;
  int quitResult_ = 0;
};

// While it lives, Ctrl-C, Ctrl-Break and the close of the console, and WM_CLOSE or the end of
// the session sent to a hidden top-level window of the given title, call `onEnd` on the loop
// thread instead of ending the process. After a console close (or logoff, shutdown) the system
// ends the process when the handler returns, so the handler waits until this object goes, that
// is until the run has shut down, up to the system's own limit.
class Win32Termination final {
 public:
  Win32Termination(IAppHost& loop, std::function<void()> onEnd, const char* windowTitle);
  ~Win32Termination();
  Win32Termination(const Win32Termination&) = delete;
  Win32Termination& operator=(const Win32Termination&) = delete;

  HWND Window() const { return window_; }

 private:
  static BOOL WINAPI OnConsoleEvent(DWORD event);
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void End();

  IAppHost& loop_;
  std::function<void()> onEnd_;
  HWND window_ = nullptr;
};

}  // namespace qo::platform
