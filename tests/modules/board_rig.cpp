/*
 * Joins board emulators to the in-process HID platform in both directions and opens them with real
 * controller objects. Plug wires up an emulator, and Open then builds a controller for each device
 * in the table. A report written to a board runs through its emulator and wakes WaitForBoards,
 * while the emulator's input reports are injected back into the platform. Emulator and Shown let
 * open controllers finish writing before a test looks at the board.
 */
#include "board_rig.h"

#include <stdexcept>

#include "support/fake_hid_emulator.h"

namespace qo::modtest {

BoardRig::BoardRig() : table_(std::make_unique<DeviceTable>(hid_)) {}

// The controllers close before the table they are attached to goes. The sinks are cleared because
// they hold a pointer to this rig.
BoardRig::~BoardRig() {
  Close();
  table_.reset();
  for (auto& [serial, emulator] : emulators_)
    emulator->SetInputReportSink(nullptr);
}

BoardEmulator& BoardRig::Plug(int boardType, const std::string& serial,
                              std::optional<int> updateLevel) {
  BoardEmulator::Options options;
  options.boardType = boardType;
  options.serialNumber = serial;
  options.updateLevel = updateLevel;
  auto emulator = std::make_unique<BoardEmulator>(options);
  BoardEmulator* board = emulator.get();
  platform::FakeHidPlatform::BoardDescription facts;
  facts.serial = platform::ToUsbSerial(serial);
  facts.productId = board->ProductId();
  // Every report the program writes goes to the emulator, then wakes WaitForBoards.
  const platform::FakeHidPlatform::Board interfaces =
      hid_.AddBoard(facts, [this, board](int pipe, std::span<const std::uint8_t> report) {
        const bool taken = board->HandleOutputReport(pipe, report);
        { std::lock_guard<std::mutex> lock(writesMutex_); }
        // The empty lock above closes a gap: a waiter that has just found its condition false
        // holds the mutex until it sleeps, so this notification cannot slip in between and be
        // missed.
        written_.notify_all();
        return taken;
      });
  board->SetInputReportSink([this, interfaces](int pipe, std::vector<std::uint8_t> report) {
    if (pipe == 0 || pipe == 1)
      hid_.InjectInput(interfaces.paths[pipe], report);
  });
  plugged_[serial] = interfaces;
  // Stays valid after the move below, which hands over the pointer and leaves the emulator where
  // it is.
  BoardEmulator& result = *emulator;
  emulators_[serial] = std::move(emulator);
  return result;
}

void BoardRig::Unplug(const std::string& serial) {
  // An unknown or already unplugged serial number is ignored. The emulator itself stays in
  // emulators_, so a test can still read it afterwards.
  const auto found = plugged_.find(serial);
  if (found == plugged_.end())
    return;
  Emulator(serial).Unplug();
  hid_.RemoveBoard(found->second);
  plugged_.erase(found);
}

ControllerMap BoardRig::Open() {
  Close();
  ControllerMap found;
  if (table_->OpenDeviceTable() == nullptr)
    return found;
  // The table counts its devices from 1, so the last index equals the count.
  for (int index = 1; index <= table_->GetDeviceCount(); ++index) {
    auto controller = std::make_unique<COndrixController>();
    controller->AttachDevice(table_.get(), table_->GetDeviceByIndex(index));
    const std::string serial = controller->GetSerialNumber(false);
    // The returned map only borrows the controllers; its pointers are dead after the next Close,
    // which Open calls as well.
    found[serial] = controller.get();
    controllers_[serial] = std::move(controller);
  }
  return found;
}

void BoardRig::Close() {
  for (auto& [serial, controller] : controllers_)
    controller->Close();
  controllers_.clear();
  table_->CloseDeviceTable();
}

BoardEmulator& BoardRig::Emulator(const std::string& serial) {
  const auto found = emulators_.find(serial);
  if (found == emulators_.end())
    throw std::out_of_range("no emulator " + serial);
  // What the board shows once its writer has sent what the modules asked for.
  if (COndrixController* controller = Controller(serial))
    controller->WaitUntilWritten(5000);
  return *found->second;
}

BoardEmulator& BoardRig::Shown(BoardEmulator& board) {
  for (auto& entry : controllers_)
    entry.second->WaitUntilWritten(5000);
  return board;
}

COndrixController* BoardRig::Controller(const std::string& serial) {
  const auto found = controllers_.find(serial);
  return found != controllers_.end() ? found->second.get() : nullptr;
}

// `done` runs with writesMutex_ held, so it must not write a report to a board on this thread: the
// write callback takes the same mutex.
bool BoardRig::WaitForBoards(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(writesMutex_);
  return written_.wait_for(lock, timeout, done);
}

// Tasks run before the first check, and `done` is asked at least once even with a time-out of
// zero. With 7 ms left, the loop waits for at most 7 ms instead of 20.
bool PumpUntil(platform::QueueLoop& loop, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    loop.RunPending();
    if (done())
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // Woken by the next posted task; the slice bounds how late a condition without a task is
    // noticed.
    loop.RunFor(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                              std::chrono::milliseconds(20)));
  }
}

}  // namespace qo::modtest
