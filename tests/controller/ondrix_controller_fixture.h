// One emulated board on the in-process HID platform, opened through the device table and
// driven by a COndrixController, plus a recorder for switch callbacks.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/device_table.h"
#include "controller/emulator/board_emulator.h"
#include "controller/ondrix_controller.h"
#include "support/fake_hid.h"
#include "support/fake_hid_emulator.h"

namespace qo::testing {

// Serial numbers name objects shared by every process of this user, so each board of each
// test process gets its own.
inline std::string UniqueSerial() {
  static std::atomic<unsigned> next{0};
  char text[16];
  std::snprintf(text, sizeof text, "%05X%03X", static_cast<unsigned>(getpid()) & 0xFFFFFu,
                next++ & 0xFFFu);
  return text;
}

struct SwitchCall {
  SwitchEvent::Kind kind = SwitchEvent::Kind::kSwitch;
  COndrixController* board = nullptr;
  int number = 0;
  int state = 0;
  std::thread::id thread;
};

// Records every callback; returns 0 at the switch number given by stopAt.
class SwitchRecorder {
 public:
  SwitchCallback Callback() {
    return [this](const SwitchEvent& event) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(
          {event.kind, event.board, event.number, event.state, std::this_thread::get_id()});
      changed_.notify_all();
      return event.kind == SwitchEvent::Kind::kSwitch && event.number == stopAt ? 0 : 1;
    };
  }

  // Waits until `count` calls have been recorded in all.
  bool WaitForCalls(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }
  // Waits until switch `number` has been reported with `state`.
  bool WaitForCall(int number, int state,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const SwitchCall& call : calls_) {
        if (call.number == number && call.state == state)
          return true;
      }
      return false;
    });
  }
  // Waits until the ends of `count` full reports have been recorded in all.
  bool WaitForFullReports(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return FullReportsLocked() >= count; });
  }
  std::vector<SwitchCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int FullReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FullReportsLocked();
  }

  std::atomic<int> stopAt{-1};

 private:
  int FullReportsLocked() const {
    int markers = 0;
    for (const SwitchCall& call : calls_)
      markers += call.kind == SwitchEvent::Kind::kFullReportEnd;
    return markers;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SwitchCall> calls_;
};

class EmulatedBoard {
 public:
  explicit EmulatedBoard(BoardEmulator::Options options = {}) {
    if (options.serialNumber.empty())
      options.serialNumber = UniqueSerial();
    emulator = std::make_unique<BoardEmulator>(options);
    board = platform::PlugEmulatedBoard(hid, *emulator);
    table = std::make_unique<DeviceTable>(hid);
    handle = table->OpenDeviceTable();
    controller = std::make_unique<COndrixController>();
    controller->AttachDevice(table.get(), handle);
  }
  ~EmulatedBoard() {
    controller.reset();
    table.reset();
  }

  void Unplug() { platform::UnplugEmulatedBoard(hid, *emulator, board); }

  // Waits until the board has taken what the object wants it to show (the writer sends it on
  // its own thread). False when it has not within the time.
  bool Settle() { return controller->WaitUntilWritten(10000); }
  // The emulator, once the board has taken everything.
  BoardEmulator& Shown() {
    Settle();
    return *emulator;
  }

  // Reports the program wrote since the last call (or since the start), once the board has
  // taken everything.
  std::vector<BoardEmulator::WrittenReport> TakeWritten() {
    Settle();
    auto written = emulator->WrittenReports();
    emulator->ClearWrittenReports();
    return written;
  }
  // Reports that reached the interfaces of the board, by pipe, since it was plugged in.
  std::size_t ReportsReachingBoard() {
    return hid.Written(board.paths[0]).size() + hid.Written(board.paths[1]).size();
  }

  platform::FakeHidPlatform hid;
  std::unique_ptr<BoardEmulator> emulator;
  platform::FakeHidPlatform::Board board;
  std::unique_ptr<DeviceTable> table;
  DeviceHandle handle = nullptr;
  std::unique_ptr<COndrixController> controller;
};

}  // namespace qo::testing
