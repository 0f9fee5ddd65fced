#include "platform/linux/qt_loop.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>
#include <utility>

namespace qo::platform {

struct QtLoop::Timer {
  QTimer timer;
  std::function<void()> expired;
};

QtLoop::QtLoop()
    : context_(std::make_unique<QObject>()), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
  QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, context_.get(),
                   [this] { RunPosted(); });
}

QtLoop::~QtLoop() {
  wakeNotifier_.reset();
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
}

void QtLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(postedLock_);
    posted_.push_back(std::move(task));
  }
  // Only a count crosses to the loop thread; the tasks travel through our own queue.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void QtLoop::RunPosted() {
  // The count is taken first: a task posted from here on wakes the loop again.
  std::uint64_t count = 0;
  [[maybe_unused]] const auto drained = ::read(wakeFd_, &count, sizeof count);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(postedLock_);
    batch.swap(posted_);
  }
  // What these tasks post goes into the next batch, behind other events of the loop.
  for (auto& task : batch)
    task();
}

void QtLoop::StartTimer(int id, std::chrono::milliseconds period, std::function<void()> expired) {
  auto& slot = timers_[id];
  if (!slot) {
    slot = std::make_unique<Timer>();
    slot->timer.setSingleShot(true);
    slot->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&slot->timer, &QTimer::timeout, context_.get(), [this, id] { Expired(id); });
  }
  slot->expired = std::move(expired);
  slot->timer.start(static_cast<int>(period.count() < 0 ? 0 : period.count()));
}

void QtLoop::StopTimer(int id) {
  // The timer object stays: StopTimer may be called from the timer's own expiry.
  auto it = timers_.find(id);
  if (it == timers_.end())
    return;
  it->second->timer.stop();
  it->second->expired = nullptr;
}

void QtLoop::Expired(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !it->second->expired)
    return;
  // Moved out first: the callback may restart this very timer with a new one.
  auto expired = std::move(it->second->expired);
  it->second->expired = nullptr;
  expired();
}

int QtLoop::Run() {
  if (quit_pending_) {
    quit_pending_ = false;
    return quit_result_;
  }
  QEventLoop loop;
  QEventLoop* outer = std::exchange(running_, &loop);
  const int result = loop.exec();
  running_ = outer;
  return result;
}

void QtLoop::Quit(int result) {
  if (running_ != nullptr) {
    running_->exit(result);
  } else {
    quit_pending_ = true;
    quit_result_ = result;
  }
}

void QtLoop::Wait(std::chrono::milliseconds duration) {
  // A loop of its own that ends when the time is up: timers, sockets, signals and posted work
  // are served meanwhile. A deeper loop that runs longer (a dialog opened meanwhile) delays the
  // return until it ends.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(duration.count() < 0 ? 0 : duration.count()),
                     Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

namespace {

volatile std::sig_atomic_t g_signal_write_fd = -1;

void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  const int fd = g_signal_write_fd;
  if (fd >= 0) {
    // A full pipe already holds a wake-up; the byte is not needed then.
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

struct sigaction g_previous_int;
struct sigaction g_previous_term;
struct sigaction g_previous_hup;
bool g_hup_taken = false;

}  // namespace

QtTerminationSignals::QtTerminationSignals(std::function<void()> onSignal)
    : on_signal_(std::move(onSignal)) {
  if (g_signal_write_fd >= 0)
    return;  // another instance is watching already
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { Drain(); });
  g_signal_write_fd = fds_[1];

  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &g_previous_int) != 0)
    return;
  if (::sigaction(SIGTERM, &action, &g_previous_term) != 0) {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    return;
  }
  // The terminal the program was started from went away. Started with nohup (SIGHUP ignored),
  // the person asked for the program to outlive it, so it keeps ignoring it.
  struct sigaction hup {};
  if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
    g_hup_taken = ::sigaction(SIGHUP, &action, &g_previous_hup) == 0;
  active_ = true;
}

QtTerminationSignals::~QtTerminationSignals() {
  if (active_) {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    if (g_hup_taken)
      ::sigaction(SIGHUP, &g_previous_hup, nullptr);
    g_hup_taken = false;
  }
  if (fds_[1] >= 0)
    g_signal_write_fd = -1;
  notifier_.reset();
  for (int& fd : fds_) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

void QtTerminationSignals::Drain() {
  char buffer[64];
  bool any = false;
  while (::read(fds_[0], buffer, sizeof buffer) > 0)
    any = true;
  if (any && on_signal_)
    on_signal_();
}

}  // namespace qo::platform
