/*
 * Runs a callback on its own thread when names or write times change in a file's folder. WatchFile
 * opens a change handle and a stop event and hands both to the watch object, whose thread waits on
 * them until the destructor sets the event.
 */
#include <windows.h>

#include <thread>
#include <utility>

#include "platform/file_watch.h"
#include "platform/thread_start.h"

namespace qo::platform {
namespace {

// The folder is watched, not the file: the settings store replaces the file by renaming a new
// one over it. The system says only that something in the folder changed; the owner compares.
class ChangeNotificationWatch final : public FileWatch {
 public:
  ChangeNotificationWatch(HANDLE change, HANDLE stop, std::function<void()> changed)
      : change_(change), stop_(stop), changed_(std::move(changed)) {}
  ~ChangeNotificationWatch() override {
    // The thread must end before the handles it waits on are closed. The join also waits for a
    // running callback, so the callback must not destroy the watch.
    SetEvent(stop_);
    if (thread_.joinable())
      thread_.join();
    FindCloseChangeNotification(change_);
    CloseHandle(stop_);
  }

  bool Start() {
    return StartThread(thread_, "the settings file's watch",
                       "edits of the settings file apply at the next start", [this] { Run(); });
  }

 private:
  void Run() {
    // When both are signalled the lower index wins, so a stop goes before a pending change.
    HANDLE handles[2] = {stop_, change_};
    for (;;) {
      const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0 + 1)
        return;
      changed_();
      // Rearms the handle; a change made during the callback is remembered and ends the next wait
      // at once.
      if (!FindNextChangeNotification(change_))
        return;
    }
  }

  const HANDLE change_;
  const HANDLE stop_;
  const std::function<void()> changed_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FileWatch> WatchFile(const std::string& path, std::function<void()> changed) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos || slash == 0)
    return nullptr;
  const std::string folder = path.substr(0, slash);
  HANDLE change = FindFirstChangeNotificationA(
      folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE)
    return nullptr;
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) {
    FindCloseChangeNotification(change);
    return nullptr;
  }
  auto watch = std::make_unique<ChangeNotificationWatch>(change, stop, std::move(changed));
  // The watch already owns both handles, so its destructor closes them on this return.
  if (!watch->Start())
    return nullptr;
  return watch;
}

}  // namespace qo::platform
