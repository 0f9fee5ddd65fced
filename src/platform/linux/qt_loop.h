#pragma once
// The program's event loop on Linux: a Qt event loop that runs the main window's timers, takes
// work posted from other threads, and turns SIGINT/SIGTERM into a call on the loop thread.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/app_host.h"

class QEventLoop;
class QObject;
class QSocketNotifier;
class QTimer;

namespace qo::platform {

// Needs a QCoreApplication (or QApplication) to exist for its whole life, on the thread that
// constructs it; everything but Post is called on that thread.
class QtLoop final : public IAppHost {
 public:
  QtLoop();
  ~QtLoop() override;
  QtLoop(const QtLoop&) = delete;
  QtLoop& operator=(const QtLoop&) = delete;

  void Post(std::function<void()> task) override;
  void StartTimer(int id, std::chrono::milliseconds period, std::function<void()> expired) override;
  void StopTimer(int id) override;
  int Run() override;
  void Quit(int result) override;
  void Wait(std::chrono::milliseconds duration) override;

 private:
  struct Timer;
  void Expired(int id);
  void RunPosted();

  std::unique_ptr<QObject> context_;  // receiver of the timers' and the wake-up's signals
  // Posted work waits here; the eventfd wakes the loop thread to run it.
  std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;  // guarded by postedLock_
  int wakeFd_ = -1;
  std::unique_ptr<QSocketNotifier> wakeNotifier_;
  std::map<int, std::unique_ptr<Timer>> timers_;
  QEventLoop* running_ = nullptr;
  bool quit_pending_ = false;
  int quit_result_ = 0;
};

// While it lives, SIGINT, SIGTERM and SIGHUP (the terminal closed; left ignored when it was
// ignored at the start, as under nohup) do not end the process: each delivery calls `onSignal` on
// the loop thread instead. The handler only writes to a pipe; the loop reads it. One at a time.
class QtTerminationSignals final {
 public:
  explicit QtTerminationSignals(std::function<void()> onSignal);
  ~QtTerminationSignals();
  QtTerminationSignals(const QtTerminationSignals&) = delete;
  QtTerminationSignals& operator=(const QtTerminationSignals&) = delete;

  // False when the pipe or the handlers could not be set up (signals then keep their default).
  bool IsActive() const { return active_; }

 private:
  void Drain();

  std::function<void()> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int fds_[2] = {-1, -1};
  bool active_ = false;
};

}  // namespace qo::platform
