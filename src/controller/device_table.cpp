#include "controller/device_table.h"

#include "controller/board_ids.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/system.h"
#include "platform/thread_start.h"

namespace qo {

namespace {

thread_local int t_lastError = 0;
// The pipe whose reader this thread is (none on every other thread): a tap that changes its own
// pipe's tap must not wait for itself.
thread_local const void* t_readerPipe = nullptr;

constexpr std::uint32_t kLiveTag = 0x4C495645;
constexpr std::uint32_t kClosedTag = 0xF00FBEEF;
// The pipe of the port interface is the one whose output reports are this long.
constexpr std::uint16_t kPortReportLength = 5;
// After a failed platform read that did not say the device is gone, the reader waits this long
// (or for its stop) before it tries again, so a device that keeps failing costs no CPU.
constexpr auto kRetryAfterError = std::chrono::milliseconds(250);

// Leaves the error for the caller and gives the zero result of a failed operation.
int Fail(int error) {
  t_lastError = static_cast<int>(error);
  return 0;
}
bool FailBool(int error) {
  t_lastError = static_cast<int>(error);
  return false;
}

}  // namespace

bool IsOndrixBoard(std::uint16_t vendorId, std::uint16_t productId) {
  return std::any_of(std::begin(kOndrixBoards), std::end(kOndrixBoards), [&](const BoardId& b) {
    return b.vendorId == vendorId && b.productId == productId;
  });
}

int GetLastDeviceError() {
  return t_lastError;
}
void SetLastDeviceError(int error) {
  t_lastError = error;
}

namespace {

constexpr auto kDroppedLinePeriod = std::chrono::seconds(1);

std::mutex g_droppedSinkMutex;
DeviceTable::LineSink g_droppedSink;  // guarded by g_droppedSinkMutex

// Called without any lock of the table.
void SayDropped(const std::string& serial, std::uint64_t count) {
  if (count == 0)
    return;
  const std::string line =
      "board " + serial + ": " + std::to_string(count) +
      " input reports dropped; they came faster than they were read, and the oldest make room "
      "once " +
      std::to_string(DeviceTable::kRingSlots) + " wait";
  std::lock_guard<std::mutex> lock(g_droppedSinkMutex);
  if (g_droppedSink)
    g_droppedSink(line);
}

}  // namespace

void DeviceTable::SetDroppedReportsSink(LineSink sink) {
  std::lock_guard<std::mutex> lock(g_droppedSinkMutex);
  g_droppedSink = std::move(sink);
}

// One HID interface of a board with its reader thread and its ring of unread reports.
struct DeviceTable::Pipe {
  platform::HidInterfaceInfo info;
  // Shared with writers in progress, so a write that outlives the close of its board still
  // has its device; reads never outlive the close (the reader thread is joined first).
  std::shared_ptr<platform::HidDevice> device;
  std::thread reader;
  std::size_t slotBytes = kSlotBytes;

  // Keeps readers of this pipe in turn. Never taken while the table lock is held, so a reader
  // waiting for a report does not hold up the rest of the table.
  std::mutex readLock;

  // The ring and the state of the reader thread, guarded by ringLock.
  std::mutex ringLock;
  std::condition_variable ringChanged;
  std::array<std::unique_ptr<std::uint8_t[]>, kRingSlots> slots;
  int writeIndex = 0;
  int readIndex = 0;
  int count = 0;
  std::uint64_t errors = 0;  // failed platform reads so far
  bool stopping = false;     // the pipe is being closed
  bool stopped = false;      // the reader thread has ended
  bool gone = false;         // the reader ended because the device was removed
  // Reports that made room for newer ones, in all and since the last line that said so, and
  // when that line was said (or the burst began).
  std::uint64_t dropped = 0;
  std::uint64_t droppedUnsaid = 0;
  std::chrono::steady_clock::time_point lastSaid{};

  // SetInputTap's tap, and a replacement given from within it; guarded by tapLock, which is held
  // while the tap runs, so that whoever replaces it knows when the old one is done.
  std::mutex tapLock;
  InputTap tap;
  InputTap nextTap;
  bool tapReplaced = false;
  bool tapToldGone = false;  // the tap has had its empty report: nothing more goes to a tap

  // Hands a report to the tap; true when it took it.
  bool Tap(std::span<const std::uint8_t> report) {
    std::lock_guard<std::mutex> guard(tapLock);
    bool taken = false;
    if (!tapToldGone) {
      taken = tap && tap(report);
      tapToldGone = report.empty();
    }
    if (tapReplaced) {
      tap = std::move(nextTap);
      nextTap = nullptr;
      tapReplaced = false;
    }
    return taken;
  }

  void SetTap(InputTap newTap) {
    if (t_readerPipe == this) {
      // From within the tap, which holds tapLock on this thread: it is swapped once it returns.
      nextTap = std::move(newTap);
      tapReplaced = true;
      return;
    }
    std::lock_guard<std::mutex> guard(tapLock);
    tap = std::move(newTap);
    nextTap = nullptr;
    tapReplaced = false;
  }

  // ringLock held. The reports dropped since the last line, when a line is due now: once the
  // ring has been emptied after a burst, or once a second while the ring keeps overflowing.
  std::uint64_t TakeDroppedToSay(bool emptied) {
    if (droppedUnsaid == 0)
      return 0;
    const auto now = std::chrono::steady_clock::now();
    if (!emptied && now - lastSaid < kDroppedLinePeriod)
      return 0;
    lastSaid = now;
    return std::exchange(droppedUnsaid, 0);
  }

  // Returns what TakeDroppedToSay gives after a drop.
  std::uint64_t Push(const std::uint8_t* report) {
    std::lock_guard<std::mutex> lock(ringLock);
    if (count < kRingSlots) {
      auto& slot = slots[static_cast<std::size_t>(writeIndex)];
      if (!slot)
        slot.reset(new (std::nothrow) std::uint8_t[slotBytes]);
      if (!slot) {
        char text[96];
        std::snprintf(text, sizeof text, "Error allocating memory to read pipe.  Error: %d\n",
                      platform::kErrorNotEnoughMemory);
        platform::DebugOutput(text);
        return 0;
      }
      std::memcpy(slot.get(), report, slotBytes);
      ++count;
      writeIndex = (writeIndex + 1) % kRingSlots;
    } else {
      // Full: the slot at the write index holds the oldest report; it makes room.
      std::memcpy(slots[static_cast<std::size_t>(writeIndex)].get(), report, slotBytes);
      writeIndex = (writeIndex + 1) % kRingSlots;
      readIndex = writeIndex;
      ++dropped;
      // A burst begins: its first line comes when it is over, or a second from now.
      if (droppedUnsaid++ == 0)
        lastSaid = std::chrono::steady_clock::now();
    }
    ringChanged.notify_all();
    return TakeDroppedToSay(false);
  }

  // ringLock held, count > 0. Returns what TakeDroppedToSay gives.
  std::uint64_t Take(std::uint8_t* out, std::size_t length) {
    std::memcpy(out, slots[static_cast<std::size_t>(readIndex)].get(), std::min(length, slotBytes));
    --count;
    readIndex = (readIndex + 1) % kRingSlots;
    if (count == 0)
      readIndex = writeIndex = 0;
    return TakeDroppedToSay(count == 0);
  }

  void ReaderLoop(platform::FaultReporter faultReporter, const std::string& serial) {
    t_readerPipe = this;
    std::vector<std::uint8_t> buffer(slotBytes);
    bool removed = false;
    for (;;) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      platform::HidIoResult result{0, platform::kErrorGenFailure};
      auto read = [&] {
        result = device->Read(buffer, platform::kInfiniteTimeout);
        return 0;
      };
      // A fault in the platform's read counts as a failed read: the reader waits and tries
      // again, as after any other error.
      if (platform::RunGuardedCall("COndrixController::ReadWithQueue", read, faultReporter) != 0)
        result = {0, platform::kErrorGenFailure};
      if (result.error == platform::kErrorSuccess && result.bytes > 0) {
        // Taken on this thread, a report costs its taker no wake-up of another thread.
        if (!Tap({buffer.data(), std::min(result.bytes, buffer.size())}))
          SayDropped(serial, Push(buffer.data()));
        continue;
      }
      std::unique_lock<std::mutex> lock(ringLock);
      if (stopping || result.error == platform::kErrorOperationAborted)
        break;
      ++errors;
      ringChanged.notify_all();
      // A device that is gone stays gone: waiting readers fail now and later ones at once.
      if (result.error == platform::kErrorDeviceGone) {
        gone = true;
        removed = true;
        break;
      }
      if (ringChanged.wait_for(lock, kRetryAfterError, [this] { return stopping; }))
        break;
    }
    if (removed)
      Tap({});
    std::lock_guard<std::mutex> lock(ringLock);
    stopped = true;
    ringChanged.notify_all();
  }
};

struct DeviceTable::Entry {
  std::uint32_t tag = kLiveTag;
  bool inUse = false;
  int readTimeout = platform::kInfiniteTimeout;
  int writeTimeout = kDefaultWriteTimeoutMs;
  bool abandoned = false;  // given up while being closed (AbandonDevice)
  int interfacesFound = 0;
  std::string parent;
  char16_t serial[9] = {};
  Pipe pipes[2];
};

DeviceTable::DeviceTable(platform::HidPlatform& hid, platform::FaultReporter faultReporter)
    : hid_(hid), faultReporter_(faultReporter) {}

DeviceTable::~DeviceTable() {
  CloseDeviceTable();
}

DeviceTable::EntryPtr DeviceTable::FindLocked(DeviceHandle handle, bool closedToo) const {
  if (!handle)
    return nullptr;
  for (const auto& entry : entries_) {
    if (DeviceHandle(entry.get()) != handle)
      continue;
    if (entry->tag == kLiveTag || (closedToo && entry->tag == kClosedTag))
      return entry;
    return nullptr;
  }
  return nullptr;
}

std::string DeviceTable::FoundBoard::SerialText() const {
  std::string text;
  for (char16_t unit : serial)
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return text;
}

std::vector<DeviceTable::FoundBoard> DeviceTable::FindBoards() {
  std::vector<platform::HidInterfaceInfo> interfaces;
  const int error = hid_.Enumerate(interfaces);
  if (error != platform::kErrorSuccess) {
    t_lastError = error;
    return {};
  }
  struct Grouped {
    FoundBoard board;
    int interfaces = 0;
  };
  std::vector<Grouped> found;  // newest first
  for (auto& info : interfaces) {
    if (!IsOndrixBoard(info.vendorId, info.productId))
      continue;
    Grouped* group = nullptr;
    if (!info.parentId.empty()) {
      auto it = std::find_if(found.begin(), found.end(),
                             [&](const Grouped& g) { return g.board.parent == info.parentId; });
      if (it != found.end())
        group = &*it;
    }
    if (group == nullptr) {
      found.insert(found.begin(), Grouped{});
      group = &found.front();
      group->board.parent = info.parentId;
    }
    ++group->interfaces;
    group->board.serial = info.serial.substr(0, 8);
    const int pipe = info.outputReportLength == kPortReportLength ? 0 : 1;
    group->board.pipes[pipe] = std::move(info);
  }
  std::vector<FoundBoard> boards;
  for (Grouped& group : found) {
    if (group.interfaces == 2)
      boards.push_back(std::move(group.board));
  }
  t_lastError = 0;
  return boards;
}

DeviceHandle DeviceTable::OpenBoard(const FoundBoard& board) {
  auto entry = std::make_shared<Entry>();
  entry->parent = board.parent;
  entry->interfacesFound = 2;
  std::copy_n(board.serial.begin(), std::min<std::size_t>(board.serial.size(), 8), entry->serial);
  for (int pipe = 0; pipe < 2; ++pipe)
    entry->pipes[pipe].info = board.pipes[pipe];
  const int error = OpenPipes(*entry);
  if (error != platform::kErrorSuccess) {
    t_lastError = error;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entry->inUse = true;
  entries_.push_back(entry);
  t_lastError = 0;
  return DeviceHandle(entry.get());
}

void DeviceTable::CloseBoard(DeviceHandle handle) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, false);
    if (!entry)
      return;
    entries_.erase(std::find(entries_.begin(), entries_.end(), entry));
    std::erase(numbered_, handle);
    entry->tag = kClosedTag;
  }
  CloseEntry(*entry);
}

DeviceHandle DeviceTable::OpenDeviceTable() {
  CloseDeviceTable();
  const std::vector<FoundBoard> boards = FindBoards();
  const int error = GetLastDeviceError();
  if (error != platform::kErrorSuccess)
    return nullptr;
  for (const FoundBoard& board : boards) {
    DeviceHandle handle = OpenBoard(board);
    if (handle == nullptr)
      continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(numbered_.size()) < kMaxNumberedDevices) {
      numbered_.push_back(handle);
    } else if (EntryPtr entry = FindLocked(handle, false)) {
      entry->inUse = false;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  t_lastError = 0;
  return numbered_.empty() ? nullptr : numbered_.front();
}

// The serial number as log lines show it; "-" for a board without one.
std::string DeviceTable::SerialText(const Entry& entry) {
  std::string serial;
  for (char16_t unit : entry.serial) {
    if (unit == u'\0')
      break;
    serial.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return serial.empty() ? std::string("-") : serial;
}

int DeviceTable::OpenPipes(Entry& entry) {
  int error = platform::kErrorSuccess;
  for (Pipe& pipe : entry.pipes) {
    if (pipe.info.path.empty()) {
      error = platform::kErrorInvalidParameter;
      break;
    }
    pipe.device = hid_.Open(pipe.info.path, &error);
    if (!pipe.device) {
      if (error == platform::kErrorSuccess)
        error = platform::kErrorGenFailure;
      break;
    }
    pipe.slotBytes = std::max<std::size_t>(kSlotBytes, pipe.info.inputReportLength);
    if (!platform::StartThread(pipe.reader, "a reader of board " + SerialText(entry),
                               "the board is not used", [&pipe, this, serial = SerialText(entry)] {
                                 platform::UrgeCurrentThread(platform::ThreadUrgency::kBoard);
                                 pipe.ReaderLoop(faultReporter_, serial);
                               })) {
      error = platform::kErrorNotEnoughMemory;
      break;
    }
  }
  if (error != platform::kErrorSuccess)
    CloseEntry(entry);
  return error;
}

bool DeviceTable::AbandonDevice(DeviceHandle handle) {
  EntryPtr entry;
  std::shared_ptr<platform::HidDevice> devices[2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, false);
    if (!entry)
      return FailBool(platform::kErrorInvalidParameter);
    entry->abandoned = true;
    for (int i = 0; i < 2; ++i)
      devices[i] = entry->pipes[i].device;
  }
  for (int i = 0; i < 2; ++i) {
    if (devices[i])
      devices[i]->CancelWrites();
    // Readers of the board see it gone, as after an unplug: its switch reporting ends.
    Pipe& pipe = entry->pipes[i];
    {
      std::lock_guard<std::mutex> ring(pipe.ringLock);
      pipe.gone = true;
      pipe.ringChanged.notify_all();
    }
    // And so does its tap (not from within a tap of this pipe, which holds the tap's lock).
    if (t_readerPipe != &pipe)
      pipe.Tap({});
  }
  t_lastError = 0;
  return true;
}

bool DeviceTable::SetInputTap(DeviceHandle handle, int pipeIndex, InputTap tap) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A closed board's readers have ended; its tap is let go all the same.
    entry = FindLocked(handle, true);
  }
  if (!entry || pipeIndex < 0 || pipeIndex > 1)
    return FailBool(platform::kErrorInvalidParameter);
  entry->pipes[pipeIndex].SetTap(std::move(tap));
  t_lastError = 0;
  return true;
}

void DeviceTable::CloseEntry(Entry& entry) {
  for (Pipe& pipe : entry.pipes) {
    {
      std::lock_guard<std::mutex> lock(pipe.ringLock);
      pipe.stopping = true;
    }
    pipe.ringChanged.notify_all();
    if (pipe.device)
      pipe.device->CancelReads();
    if (pipe.reader.joinable())
      pipe.reader.join();
    pipe.device.reset();
    std::lock_guard<std::mutex> lock(pipe.ringLock);
    for (auto& slot : pipe.slots)
      slot.reset();
    pipe.count = pipe.readIndex = pipe.writeIndex = 0;
  }
}

void DeviceTable::CloseDeviceTable(DeviceHandle) {
  std::vector<EntryPtr> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(entries_);
    numbered_.clear();
    for (auto& entry : closing)
      entry->tag = kClosedTag;
  }
  for (auto& entry : closing)
    CloseEntry(*entry);
  t_lastError = 0;
}

bool DeviceTable::IsUpToDate() {
  std::vector<platform::HidInterfaceInfo> interfaces;
  if (hid_.Enumerate(interfaces) != platform::kErrorSuccess)
    return false;
  std::set<std::string> present;
  for (const auto& info : interfaces) {
    if (IsOndrixBoard(info.vendorId, info.productId))
      present.insert(info.path);
  }
  std::set<std::string> open;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry->tag != kLiveTag || entry->abandoned)
      continue;
    for (const Pipe& pipe : entry->pipes)
      open.insert(pipe.info.path);
  }
  return present == open;
}

int DeviceTable::GetDeviceCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  t_lastError = 0;
  return static_cast<int>(numbered_.size());
}

DeviceHandle DeviceTable::GetDeviceByIndex(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 1 || index > static_cast<int>(numbered_.size())) {
    t_lastError = platform::kErrorInvalidParameter;
    return nullptr;
  }
  t_lastError = 0;
  return numbered_[static_cast<std::size_t>(index - 1)];
}

bool DeviceTable::IsDeviceHandleValid(DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool valid = FindLocked(handle, false) != nullptr;
  t_lastError = valid ? 0 : platform::kErrorInvalidParameter;
  return valid;
}

std::uint32_t DeviceTable::GetDeviceProductId(DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  EntryPtr entry = FindLocked(handle, true);
  if (!entry)
    return static_cast<int>(Fail(platform::kErrorInvalidParameter));
  t_lastError = 0;
  return entry->pipes[0].info.productId;
}

bool DeviceTable::GetDeviceSerial(DeviceHandle handle, char16_t* serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  EntryPtr entry = FindLocked(handle, true);
  if (!entry || !serial)
    return FailBool(platform::kErrorInvalidParameter);
  std::copy(std::begin(entry->serial), std::end(entry->serial), serial);
  t_lastError = 0;
  return serial[0] != u'\0';
}

bool DeviceTable::SetReadTimeout(DeviceHandle handle, int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  EntryPtr entry = FindLocked(handle, false);
  if (!entry)
    return FailBool(platform::kErrorInvalidParameter);
  entry->readTimeout = milliseconds;
  t_lastError = 0;
  return true;
}

bool DeviceTable::SetWriteTimeout(DeviceHandle handle, int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  EntryPtr entry = FindLocked(handle, false);
  if (!entry)
    return FailBool(platform::kErrorInvalidParameter);
  entry->writeTimeout = milliseconds;
  t_lastError = 0;
  return true;
}

std::uint16_t DeviceTable::GetInputReportLength(DeviceHandle handle, int pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  EntryPtr entry = FindLocked(handle, false);
  if (!entry || pipe < 0 || pipe > 1)
    return static_cast<std::uint16_t>(Fail(platform::kErrorInvalidParameter));
  t_lastError = 0;
  return entry->pipes[pipe].info.inputReportLength;
}

std::uint16_t DeviceTable::GetOutputReportLength(DeviceHandle handle, int pipe) {
  std::lock_guard<std::mutex> lock(mutex_);
  EntryPtr entry = FindLocked(handle, false);
  if (!entry || pipe < 0 || pipe > 1)
    return static_cast<std::uint16_t>(Fail(platform::kErrorInvalidParameter));
  t_lastError = 0;
  return entry->pipes[pipe].info.outputReportLength;
}

bool DeviceTable::IsDeviceRemoved(DeviceHandle handle) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, false);
    if (!entry)
      return FailBool(platform::kErrorInvalidParameter);
    t_lastError = 0;
  }
  for (Pipe& pipe : entry->pipes) {
    std::lock_guard<std::mutex> ring(pipe.ringLock);
    if (pipe.gone)
      return true;
  }
  return false;
}

bool DeviceTable::WaitForInput(DeviceHandle handle, int pipeIndex,
                               const std::function<bool()>& wake) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, false);
  }
  if (!entry || pipeIndex < 0 || pipeIndex > 1)
    return FailBool(platform::kErrorInvalidParameter);
  Pipe& pipe = entry->pipes[pipeIndex];
  std::unique_lock<std::mutex> ring(pipe.ringLock);
  const std::uint64_t errorsBefore = pipe.errors;
  pipe.ringChanged.wait(ring, [&] {
    return pipe.count > 0 || pipe.errors != errorsBefore || pipe.stopped || pipe.stopping ||
           pipe.gone || wake();
  });
  t_lastError = 0;
  return true;
}

void DeviceTable::WakeInputWaiters(DeviceHandle handle, int pipeIndex) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, true);
  }
  if (!entry || pipeIndex < 0 || pipeIndex > 1)
    return;
  Pipe& pipe = entry->pipes[pipeIndex];
  {
    // Taken and let go so that a waiter between its look at `wake` and its sleep cannot miss
    // this.
    std::lock_guard<std::mutex> ring(pipe.ringLock);
  }
  pipe.ringChanged.notify_all();
}

int DeviceTable::ReadOneReport(DeviceHandle handle, int pipeIndex, std::uint8_t* out,
                               int timeoutMs) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, false);
  }
  if (!entry)
    return platform::kErrorInvalidParameter;
  Pipe& pipe = entry->pipes[pipeIndex];
  std::lock_guard<std::mutex> turn(pipe.readLock);

  int timeout;
  {
    // Another reader may have had its turn for a long time: the board may have gone since.
    std::lock_guard<std::mutex> lock(mutex_);
    if (FindLocked(handle, false) != entry)
      return platform::kErrorInvalidParameter;
    timeout = timeoutMs == kDeviceReadTimeout ? entry->readTimeout : timeoutMs;
  }
  const std::size_t length = pipe.info.inputReportLength;

  std::unique_lock<std::mutex> ring(pipe.ringLock);
  if (pipe.count > 0) {
    const std::uint64_t dropped = pipe.Take(out, length);
    ring.unlock();
    SayDropped(SerialText(*entry), dropped);
    return platform::kErrorSuccess;
  }
  // Only what happens from now on counts: an error the reader met before this read does not
  // end it, but a reader that has ended (device gone) ends it at once.
  const std::uint64_t errorsBefore = pipe.errors;
  auto woken = [&] {
    return pipe.count > 0 || pipe.errors != errorsBefore || pipe.stopped || pipe.stopping ||
           pipe.gone;
  };
  if (timeout < 0) {
    pipe.ringChanged.wait(ring, woken);
  } else {
    pipe.ringChanged.wait_for(ring, std::chrono::milliseconds(timeout), woken);
  }
  if (pipe.stopping)
    return platform::kErrorTimeout;
  ring.unlock();

  std::lock_guard<std::mutex> lock(mutex_);
  if (FindLocked(handle, false) != entry)
    return platform::kErrorTimeout;
  ring.lock();
  if (pipe.count == 0)
    return platform::kErrorTimeout;
  const std::uint64_t dropped = pipe.Take(out, length);
  ring.unlock();
  SayDropped(SerialText(*entry), dropped);
  return platform::kErrorSuccess;
}

std::uint64_t DeviceTable::GetDroppedReports(DeviceHandle handle) {
  EntryPtr entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, true);
  }
  if (!entry) {
    t_lastError = platform::kErrorInvalidParameter;
    return 0;
  }
  std::uint64_t total = 0;
  for (Pipe& pipe : entry->pipes) {
    std::lock_guard<std::mutex> ring(pipe.ringLock);
    total += pipe.dropped;
  }
  t_lastError = 0;
  return total;
}

PipeResult DeviceTable::ReadPipe(DeviceHandle handle, int pipe, std::uint8_t* buffer, int length) {
  return ReadReports(handle, pipe, buffer, length, kDeviceReadTimeout);
}

PipeResult DeviceTable::ReadPipe(DeviceHandle handle, int pipe, std::uint8_t* buffer, int length,
                                 int timeoutMs) {
  if (timeoutMs < platform::kInfiniteTimeout)
    return {0, platform::kErrorInvalidParameter};
  return ReadReports(handle, pipe, buffer, length, timeoutMs);
}

PipeResult DeviceTable::ReadReports(DeviceHandle handle, int pipe, std::uint8_t* buffer, int length,
                                    int timeoutMs) {
  std::size_t reportLength = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EntryPtr entry = FindLocked(handle, false);
    if (!entry || pipe < 0 || pipe > 1 || !buffer || length < 0)
      return {0, platform::kErrorInvalidParameter};
    reportLength = entry->pipes[pipe].info.inputReportLength;
  }
  if (reportLength == 0)
    return {0, platform::kErrorInvalidParameter};
  PipeResult result;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length) / reportLength; ++i) {
    result.error = ReadOneReport(handle, pipe, buffer + i * reportLength, timeoutMs);
    if (result.error != platform::kErrorSuccess)
      break;
    result.bytes += static_cast<int>(reportLength);
  }
  return result;
}

int DeviceTable::WriteOneReport(DeviceHandle handle, int pipeIndex, const std::uint8_t* report) {
  EntryPtr entry;
  std::shared_ptr<platform::HidDevice> device;
  int timeout;
  std::size_t length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = FindLocked(handle, false);
    if (!entry || !entry->inUse || !entry->pipes[pipeIndex].device)
      return platform::kErrorInvalidParameter;
    if (entry->abandoned)
      return platform::kErrorDeviceGone;
    device = entry->pipes[pipeIndex].device;
    timeout = entry->writeTimeout;
    length = entry->pipes[pipeIndex].info.outputReportLength;
  }
  platform::HidIoResult result{0, platform::kErrorGenFailure};
  auto write = [&] {
    result = device->Write({report, length}, timeout);
    return 0;
  };
  if (platform::RunGuardedCall("COndrixController::Write", write, faultReporter_) != 0)
    result = {0, platform::kErrorGenFailure};

  std::lock_guard<std::mutex> lock(mutex_);
  if (FindLocked(handle, false) != entry)
    return platform::kErrorTimeout;
  if (entry->abandoned)
    return platform::kErrorDeviceGone;
  if (result.error != platform::kErrorSuccess)
    return result.error;
  if (result.bytes != length)
    return platform::kErrorGenFailure;
  return platform::kErrorSuccess;
}

PipeResult DeviceTable::WritePipe(DeviceHandle handle, int pipe, const std::uint8_t* data,
                                  int length) {
  std::size_t reportLength = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EntryPtr entry = FindLocked(handle, false);
    if (!entry || pipe < 0 || pipe > 1 || !data || length < 0)
      return {0, platform::kErrorInvalidParameter};
    reportLength = entry->pipes[pipe].info.outputReportLength;
  }
  if (reportLength == 0)
    return {0, platform::kErrorInvalidParameter};
  PipeResult result;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length) / reportLength; ++i) {
    result.error = WriteOneReport(handle, pipe, data + i * reportLength);
    if (result.error != platform::kErrorSuccess)
      break;
    result.bytes += static_cast<int>(reportLength);
  }
  return result;
}

}  // namespace qo
