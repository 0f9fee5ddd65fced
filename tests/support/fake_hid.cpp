/*
 * Simulates HID interfaces in memory, with one mutex guarding the interface list, the per-device
 * queues and the flags. Open gives a device its own state, which the interface holds only weakly;
 * InjectInput copies a report into the queue of each such state, and Read takes it out. Write goes
 * the other way: it waits out a stall, records the report, then calls the interface's hook with
 * the mutex released. Calls that change what a waiter tests set the value under the mutex and then
 * notify the shared condition, so blocked calls look again. Devices share ownership of this state,
 * so they may outlive the platform object.
 */
#include "support/fake_hid.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

namespace qo::platform {

namespace {

// Waits on cv until done() holds or the time-out passes; kInfiniteTimeout waits for done().
template <class Done>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int timeoutMs,
             Done done) {
  // Any negative time-out counts as infinite. Zero tests done() and returns at once, which makes
  // the call a poll.
  if (timeoutMs < 0) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

}  // namespace

// What one open device sees; guarded by Shared::mutex.
struct DeviceState {
  std::deque<std::vector<std::uint8_t>> inbox;
  // Neither cancel flag is ever reset, so a cancelled direction stays cancelled until the device
  // is opened anew.
  bool cancelled = false;
  bool writesCancelled = false;
};

struct FakeHidPlatform::Interface {
  HidInterfaceInfo info;
  bool present = true;
  bool stalled = false;
  // Counts over all devices of the interface, closed ones included, and never goes down.
  int readCalls = 0;
  OutputHook hook;
  std::vector<std::vector<std::uint8_t>> written;
  // Weak, so that a closed device does not stay alive through the interface; the strong reference
  // belongs to the Device.
  std::vector<std::weak_ptr<DeviceState>> devices;
};

struct FakeHidPlatform::Shared {
  std::mutex mutex;
  // One condition for every wait of the fake: changes are rare and waiters few.
  std::condition_variable changed;
  // In the order they were added; removed ones stay (not present) so that what they were sent
  // can still be looked at.
  std::vector<std::shared_ptr<Interface>> interfaces;
  int enumerateError = kErrorSuccess;
  // One sequence serves both interfaces and board parents. On a new platform, a first two-pipe
  // board gets parent "fake-usb/1" and paths "fake-hid/2" and "fake-hid/3".
  int nextId = 1;

  // The caller must hold the mutex. Removed interfaces are skipped, so a path can be used again
  // after an unplug; if two present interfaces share a path, the one added first is found.
  std::shared_ptr<Interface> FindLocked(const std::string& path) const {
    for (const auto& iface : interfaces) {
      if (iface->present && iface->info.path == path)
        return iface;
    }
    return nullptr;
  }
};

class FakeHidPlatform::Device final : public HidDevice {
 public:
  Device(std::shared_ptr<Shared> shared, std::shared_ptr<Interface> iface,
         std::shared_ptr<DeviceState> state)
      : shared_(std::move(shared)), iface_(std::move(iface)), state_(std::move(state)) {}

  ~Device() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto& devices = iface_->devices;
    // The own state is still alive here because state_ is a member, so it has to be matched by
    // pointer; testing for expired entries alone would leave it in the list.
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [this](const std::weak_ptr<DeviceState>& d) {
                                   auto locked = d.lock();
                                   return !locked || locked == state_;
                                 }),
                  devices.end());
  }

  HidIoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
    if (buffer.empty())
      return {0, kErrorInvalidParameter};
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Counted before the wait, so WaitForReadCalls can see a reader that is blocked on an empty
    // queue. notify_all is needed because readers, writers and counting waiters share the
    // condition, and a single wake-up could go to the wrong one.
    ++iface_->readCalls;
    shared_->changed.notify_all();
    WaitFor(shared_->changed, lock, timeoutMs,
            [this] { return state_->cancelled || !state_->inbox.empty() || !iface_->present; });
    // The order of these tests sets the precedence: a cancel wins even over queued reports, and
    // queued reports win over a removed interface, so the input sent before an unplug can still be
    // read.
    if (state_->cancelled)
      return {0, kErrorOperationAborted};
    if (!state_->inbox.empty()) {
      std::vector<std::uint8_t> report = std::move(state_->inbox.front());
      state_->inbox.pop_front();
      // One call takes one whole report. An 8-byte report read into a 5-byte buffer returns 5, and
      // the other 3 bytes are dropped, not kept for the next read.
      std::size_t n = std::min(report.size(), buffer.size());
      std::copy_n(report.begin(), n, buffer.begin());
      return {n, kErrorSuccess};
    }
    if (!iface_->present)
      return {0, kErrorDeviceGone};
    return {0, kErrorTimeout};
  }

  HidIoResult Write(std::span<const std::uint8_t> report, int timeoutMs) override {
    if (report.empty())
      return {0, kErrorInvalidParameter};
    OutputHook hook;
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      // Like a Windows HID handle, the fake takes only reports of the interface's length.
      if (report.size() != iface_->info.outputReportLength)
        return {0, kErrorInvalidParameter};
      // The time-out covers only this wait for the stall to end; time spent in the hook is not
      // counted.
      bool taken = WaitFor(shared_->changed, lock, timeoutMs, [this] {
        return !iface_->stalled || !iface_->present || state_->writesCancelled;
      });
      if (state_->writesCancelled)
        return {0, kErrorOperationAborted};
      if (!iface_->present)
        return {0, kErrorDeviceGone};
      if (!taken)
        return {0, kErrorTimeout};
      // Recorded before the hook runs, so a report that the hook refuses is in Written() too.
      iface_->written.emplace_back(report.begin(), report.end());
      // The copy lets the hook run after the mutex is released. Called under the lock, a hook that
      // injects input would deadlock on this non-recursive mutex. The copy also stays valid if
      // RemoveInterface clears the original meanwhile, so a hook may still run once after the
      // removal.
      hook = iface_->hook;
    }
    if (hook && !hook(report))
      return {0, kErrorGenFailure};
    return {report.size(), kErrorSuccess};
  }

  void CancelReads() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Set under the mutex so that the change cannot fall between a reader's test of the flag and
      // its going to sleep, where the notification would be lost.
      state_->cancelled = true;
    }
    shared_->changed.notify_all();
  }

  void CancelWrites() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      state_->writesCancelled = true;
    }
    shared_->changed.notify_all();
  }

  // No lock is needed for the lengths: info is filled in before the interface joins the list and
  // is not changed afterwards.
  std::uint16_t InputReportLength() const override { return iface_->info.inputReportLength; }
  std::uint16_t OutputReportLength() const override { return iface_->info.outputReportLength; }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Interface> iface_;
  std::shared_ptr<DeviceState> state_;
};

FakeHidPlatform::FakeHidPlatform() : shared_(std::make_shared<Shared>()) {}

FakeHidPlatform::~FakeHidPlatform() = default;

std::string FakeHidPlatform::AddInterface(HidInterfaceInfo info) {
  auto iface = std::make_shared<Interface>();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // An id is used up even when the caller supplies both names.
    int id = shared_->nextId++;
    if (info.path.empty())
      info.path = "fake-hid/" + std::to_string(id);
    if (info.deviceInstance.empty())
      info.deviceInstance = "fake-hid-device/" + std::to_string(id);
    iface->info = std::move(info);
    shared_->interfaces.push_back(iface);
  }
  shared_->changed.notify_all();
  return iface->info.path;
}

FakeHidPlatform::Board FakeHidPlatform::AddBoard(const BoardDescription& desc, BoardHook hook) {
  Board board;
  {
    // The lock ends before the loop because AddInterface and SetOutputHook take the same mutex
    // themselves.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    board.parentId = "fake-usb/" + std::to_string(shared_->nextId++);
  }
  // The second bound protects the two-element paths array: a description asking for 3 interfaces
  // still gives 2, and one asking for 0 gives a board with only a parent id.
  for (int pipe = 0; pipe < desc.interfaces && pipe < 2; ++pipe) {
    HidInterfaceInfo info;
    info.parentId = board.parentId;
    info.vendorId = desc.vendorId;
    info.productId = desc.productId;
    info.version = desc.version;
    info.inputReportLength = pipe == 0 ? desc.pipe0InputLength : desc.pipe1InputLength;
    info.outputReportLength = pipe == 0 ? desc.pipe0OutputLength : desc.pipe1OutputLength;
    info.interfaceNumber = pipe;
    info.serial = desc.serial;
    board.paths[pipe] = AddInterface(std::move(info));
    if (hook) {
      SetOutputHook(board.paths[pipe], [hook, pipe](std::span<const std::uint8_t> report) {
        return hook(pipe, report);
      });
    }
  }
  return board;
}

void FakeHidPlatform::RemoveInterface(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto iface = shared_->FindLocked(path);
    if (!iface)
      return;
    iface->present = false;
    // Releases whatever the hook captured, since the interface itself stays in the list.
    iface->hook = nullptr;
  }
  shared_->changed.notify_all();
}

void FakeHidPlatform::RemoveBoard(const Board& board) {
  // The pipes go one after the other, each under its own lock, so another thread can see the board
  // with only pipe 1 left.
  for (const auto& path : board.paths) {
    if (!path.empty())
      RemoveInterface(path);
  }
}

// An unknown or removed path is ignored. An empty hook makes writes succeed with the report only
// recorded.
void FakeHidPlatform::SetOutputHook(const std::string& path, OutputHook hook) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (auto iface = shared_->FindLocked(path))
    iface->hook = std::move(hook);
}

bool FakeHidPlatform::InjectInput(const std::string& path, std::span<const std::uint8_t> report) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto iface = shared_->FindLocked(path);
    if (!iface)
      return false;
    // Each device gets its own copy. With none open the report is lost and the result is still
    // true, because a device opened later starts with an empty queue.
    for (const auto& weak : iface->devices) {
      if (auto device = weak.lock())
        device->inbox.emplace_back(report.begin(), report.end());
    }
  }
  shared_->changed.notify_all();
  return true;
}

void FakeHidPlatform::SetWriteStall(const std::string& path, bool stalled) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (auto iface = shared_->FindLocked(path))
      iface->stalled = stalled;
  }
  shared_->changed.notify_all();
}

void FakeHidPlatform::SetEnumerateError(int error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->enumerateError = error;
}

// Gives 0 once the interface is removed, even while devices opened on it still exist.
int FakeHidPlatform::OpenCount(const std::string& path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto iface = shared_->FindLocked(path);
  if (!iface)
    return 0;
  return static_cast<int>(std::count_if(iface->devices.begin(), iface->devices.end(),
                                        [](const auto& d) { return !d.expired(); }));
}

bool FakeHidPlatform::WaitForReadCalls(const std::string& path, int calls, int timeoutMs) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  auto iface = shared_->FindLocked(path);
  if (!iface)
    return false;
  // Removal also ends the wait, so the count is tested again to tell success from an unplug. For a
  // reader in a loop, its first Read makes the count 1; waiting for 2 after injecting one report
  // shows that it came back for more.
  return WaitFor(shared_->changed, lock, timeoutMs,
                 [&] { return iface->readCalls >= calls || !iface->present; }) &&
         iface->readCalls >= calls;
}

std::vector<std::vector<std::uint8_t>> FakeHidPlatform::Written(const std::string& path) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // The newest interface of that path, also when it was removed.
  for (auto it = shared_->interfaces.rbegin(); it != shared_->interfaces.rend(); ++it) {
    if ((*it)->info.path == path)
      return (*it)->written;
  }
  return {};
}

int FakeHidPlatform::Enumerate(std::vector<HidInterfaceInfo>& interfaces) {
  // Cleared before the error test, so a failing call leaves an empty list rather than old entries.
  interfaces.clear();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->enumerateError != kErrorSuccess)
    return shared_->enumerateError;
  for (const auto& iface : shared_->interfaces) {
    if (iface->present)
      interfaces.push_back(iface->info);
  }
  return kErrorSuccess;
}

std::unique_ptr<HidDevice> FakeHidPlatform::Open(const std::string& path, int* error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto iface = shared_->FindLocked(path);
  if (!iface) {
    if (error)
      *error = kErrorDeviceGone;
    return nullptr;
  }
  auto state = std::make_shared<DeviceState>();
  // Registered under the same lock as the lookup, so every report injected after Open returns
  // reaches this device.
  iface->devices.push_back(state);
  if (error)
    *error = kErrorSuccess;
  return std::make_unique<Device>(shared_, iface, state);
}

}  // namespace qo::platform
