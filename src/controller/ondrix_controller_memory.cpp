// The board's identity and memory: the I2C mode and its marker, board memory reads, the
// capability record shared with other programs of the family, the board type.
#include "controller/ondrix_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "controller/ondrix_controller_impl.h"
#include "platform/named_objects.h"

namespace qo {

// ---------------------------------------------------------------------------------------------
// Board memory, I2C mode and the capability record

bool COndrixController::SetI2CMode(bool on) {
  Impl& impl = *impl_;
  const std::string marker = impl.I2CMarkerName();
  // Another program (or this one) has the mode on already; it will also switch it off.
  if (on && platform::NamedMutexExists(marker))
    return true;
  if (!impl.WriteFunctionReport(protocol::BuildI2CMode(on)))
    return false;
  if (on)
    impl.i2cMarker = platform::NamedMutex::Create(marker, true);
  else
    impl.i2cMarker.reset();
  impl.DiscardReports(protocol::kKindI2C);
  return true;
}

bool COndrixController::ReadBoardMemory(int index, int address, int count, int* out0, int* out1,
                                        int* out2, int* out3) {
  Impl& impl = *impl_;
  if (!protocol::IsValidMemoryIndex(index) || count < 1 || count > 4 || address < 0 ||
      address > 0xFF)
    return false;
  // The board only answers I2C requests while its I2C mode is on, and that is the case
  // exactly while some program holds the marker.
  if (!platform::NamedMutexExists(impl.I2CMarkerName()))
    return false;
  std::uint8_t bytes[4] = {};
  {
    std::lock_guard<ExchangeLock> exchange(impl.lock);
    Impl::Channel channel(*this);
    if (!protocol::ReadBoardMemory(channel, index, static_cast<std::uint8_t>(address),
                                   std::span<std::uint8_t>(bytes, static_cast<std::size_t>(count))))
      return false;
  }
  int* outs[4] = {out0, out1, out2, out3};
  for (int i = 0; i < count; ++i) {
    if (outs[i])
      *outs[i] = bytes[i];
  }
  return true;
}

bool COndrixController::FillControllerInfo(bool force) {
  Impl& impl = *impl_;
  if (!force) {
    if (impl.info.BoardType[0] != '\0')
      return true;
    // Opened only when it exists: creating it here, even for a moment, would show other
    // programs an empty record.
    auto record = platform::SharedRecord::Open(impl.SharedRecordName(), sizeof(ControllerInfo),
                                               platform::OpenMode::kOpenExisting);
    if (record && record->Size() >= sizeof(ControllerInfo)) {
      ControllerInfo shared;
      std::memcpy(&shared, record->Data(), sizeof shared);
      // A record whose publisher has not finished copying it in has no type yet.
      if (shared.BoardType[0] != '\0') {
        impl.info = shared;
        impl.sharedRecord = std::move(record);
        return true;
      }
    }
  }
  // The lock was not had before: not waited for again (only the record above may have come).
  if (!force && impl.boardLockRefused)
    return false;
  impl.sharedRecord.reset();

  // Only one program reads a board's memory at a time; the lock exists while it does.
  const std::string serial = impl.Serial();
  const std::string lockName = "GlobalLock:" + serial;
  std::unique_ptr<platform::NamedMutex> boardLock;
  const auto giveUpAt = std::chrono::steady_clock::now() + impl.boardLockWait;
  for (;;) {
    bool existed = false;
    boardLock =
        platform::NamedMutex::Create(lockName, false, platform::OpenMode::kCreateNew, &existed);
    if (boardLock || !existed)
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          giveUpAt - std::chrono::steady_clock::now())
                          .count();
    if (left > 0 &&
        platform::WaitNamedMutexGone(lockName, static_cast<int>(left), impl.boardLockStop))
      continue;
    impl.boardLockRefused = true;
    // A stopped wait is a load being cancelled: nothing to say.
    if ((impl.boardLockStop == nullptr || !impl.boardLockStop->TryWait()) && impl.status) {
      const unsigned holder = platform::NamedMutexHolderProcessId(lockName);
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f",
                    static_cast<double>(impl.boardLockWait.count()) / 1000.0);
      impl.status("board " + serial + ": another program has been reading its memory for " +
                  waited + " s (it holds " + lockName +
                  (holder != 0 ? ", process " + std::to_string(holder) : std::string()) +
                  "); the board is not used until the boards are loaded again (plug it in "
                  "again, or reconnect to the simulator); if that program hangs, end it");
    }
    return false;
  }
  std::this_thread::sleep_for(kAfterBoardLockTaken);

  bool switchedOn = false;
  if (!platform::NamedMutexExists(impl.I2CMarkerName()))
    switchedOn = SetI2CMode(true);

  bool filled;
  {
    std::lock_guard<ExchangeLock> exchange(impl.lock);
    Impl::MemoryReader reader(*this);
    filled = protocol::FillControllerInfoFromMemory(reader, serial, impl.info);
  }

  if (switchedOn)
    SetI2CMode(false);

  if (filled) {
    auto record = platform::SharedRecord::Open(impl.SharedRecordName(), sizeof(ControllerInfo),
                                               platform::OpenMode::kCreateOrOpen);
    if (record && record->Size() >= sizeof(ControllerInfo)) {
      std::memcpy(record->Data(), &impl.info, sizeof(ControllerInfo));
      impl.sharedRecord = std::move(record);
    }
  }
  boardLock.reset();
  return filled;
}

void COndrixController::SetBoardLockWait(std::chrono::milliseconds limit,
                                         platform::LocalEvent* stop) {
  impl_->boardLockWait = limit;
  impl_->boardLockStop = stop;
}

bool COndrixController::BoardLockRefused() const {
  return impl_->boardLockRefused;
}

ControllerInfo COndrixController::GetControllerInfo() {
  FillControllerInfo(false);
  return impl_->info;
}

bool COndrixController::GetBoardTypePair(int* high, int* low, int index, bool force) {
  Impl& impl = *impl_;
  if (index == 1 && FillControllerInfo(force)) {
    if (auto type = protocol::BoardTypeOf(impl.info)) {
      if (high)
        *high = type->high;
      if (low)
        *low = type->low;
      return true;
    }
  }
  // Another program reads the board's memory: reading it too would mix into its reads.
  if (index == 1 && impl.boardLockRefused)
    return false;
  if (!protocol::IsValidMemoryIndex(index))
    return false;
  auto& cached = impl.typeCache[static_cast<std::size_t>(index - 1)];
  if (!force && cached[0] != -1 && cached[1] != -1) {
    if (high)
      *high = cached[0];
    if (low)
      *low = cached[1];
    return true;
  }

  bool switchedOn = false;
  if (!platform::NamedMutexExists(impl.I2CMarkerName()))
    switchedOn = SetI2CMode(true);
  int readHigh = 0xFF;
  int readLow = 0xFF;
  bool read = ReadBoardMemory(index, protocol::memory::kBoardType, 2, &readHigh, &readLow);
  if (switchedOn)
    SetI2CMode(false);
  if (!read)
    return false;
  const protocol::BoardTypePair type = protocol::CorrectBoardTypeForSerial(
      {static_cast<std::uint8_t>(readHigh), static_cast<std::uint8_t>(readLow)}, impl.Serial());
  if (type.high == 0xFF || type.low == 0xFF)
    return false;
  cached = {type.high, type.low};
  if (high)
    *high = type.high;
  if (low)
    *low = type.low;
  return true;
}

int COndrixController::GetBoardType(int index, bool force) {
  int high = 0;
  int low = 0;
  if (!GetBoardTypePair(&high, &low, index, force))
    return -1;
  return high * 256 + low;
}

}  // namespace qo
