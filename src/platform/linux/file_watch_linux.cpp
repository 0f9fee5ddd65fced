/*
 * Watches a file's folder with inotify and calls back when an event carries the file's name.
 * WatchFile sets up the inotify descriptor and an eventfd, then hands both to the watch object,
 * whose thread polls them together. The destructor signals the eventfd to end that thread.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/file_watch.h"
#include "platform/thread_start.h"

namespace qo::platform {
namespace {

// The folder is watched, not the file: the settings store replaces the file by renaming a new
// one over it, which a watch on the old file would miss.
class InotifyFileWatch final : public FileWatch {
 public:
  InotifyFileWatch(int notify, int stop, std::string name, std::function<void()> changed)
      : notify_(notify), stop_(stop), name_(std::move(name)), changed_(std::move(changed)) {}
  ~InotifyFileWatch() override {
    // The order matters: the write wakes the poll, the join waits for a running callback, and only
    // then are the descriptors the thread uses closed. Destroying the watch from inside `changed`
    // would make the thread join itself.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stop_, &one, sizeof one);
    if (thread_.joinable())
      thread_.join();
    ::close(notify_);
    ::close(stop_);
  }

  bool Start() {
    return StartThread(thread_, "the settings file's watch",
                       "edits of the settings file apply at the next start", [this] { Run(); });
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{notify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      // Stop is checked before the events, so changes still queued at destruction are not
      // reported.
      if (fds[1].revents != 0)
        return;
      const ssize_t n = ::read(notify_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
          continue;
        return;
      }
      // One read can return several events; however many name the file, they lead to a single
      // call.
      bool ours = false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name)
          ours = true;
        // len counts the name with its zero padding, so this step lands on the next event.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (ours)
        changed_();
    }
  }

  const int notify_;
  const int stop_;
  const std::string name_;
  const std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FileWatch> WatchFile(const std::string& path, std::function<void()> changed) {
  const std::size_t slash = path.rfind('/');
  // A path without a slash, or one that ends in a slash, names no file in a folder and is refused.
  if (slash == std::string::npos || slash + 1 >= path.size())
    return nullptr;
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify < 0)
    return nullptr;
  if (::inotify_add_watch(notify, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
    ::close(notify);
    return nullptr;
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    ::close(notify);
    return nullptr;
  }
  auto watch =
      std::make_unique<InotifyFileWatch>(notify, stop, path.substr(slash + 1), std::move(changed));
  // On failure the watch's destructor closes both descriptors; no thread is there to join.
  if (!watch->Start())
    return nullptr;
  return watch;
}

}  // namespace qo::platform
