#pragma once
// Boards for the module tests: each is a board emulator plugged into the in-process HID platform,
// opened through the device table and driven by a real COndrixController, as the registry would
// hand them to the modules. What a person would see is read back from the emulators.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller/device_table.h"
#include "controller/emulator/board_emulator.h"
#include "controller/ondrix_controller.h"
#include "modules/module_worker_base.h"
#include "platform/event_loop.h"
#include "support/fake_hid.h"

namespace qo::modtest {

class BoardRig {
 public:
  BoardRig();
  ~BoardRig();
  BoardRig(const BoardRig&) = delete;
  BoardRig& operator=(const BoardRig&) = delete;

  // Plugs in a board of the type with the serial number; the update level replaces the
  // family's own when given.
  BoardEmulator& Plug(int boardType, const std::string& serial,
                      std::optional<int> updateLevel = std::nullopt);
  // Pulls the board out; the next Open no longer finds it.
  void Unplug(const std::string& serial);
  // Opens every plugged board as the registry does; the map the modules are offered.
  ControllerMap Open();
  // Closes and deletes the board objects (after the modules let go of them).
  void Close();

  // The board's emulator, once the board has taken what its object wants it to show.
  BoardEmulator& Emulator(const std::string& serial);
  COndrixController* Controller(const std::string& serial);
  // `board`, once every open board has taken what its object wants it to show.
  BoardEmulator& Shown(BoardEmulator& board);

  // Waits until `done` holds, checking it again after every report written to any board.
  bool WaitForBoards(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  std::mutex writesMutex_;
  std::condition_variable written_;

  platform::FakeHidPlatform hid_;
  std::unique_ptr<DeviceTable> table_;
  std::map<std::string, std::unique_ptr<BoardEmulator>> emulators_;
  std::map<std::string, platform::FakeHidPlatform::Board> plugged_;
  std::map<std::string, std::unique_ptr<COndrixController>> controllers_;
};

// Runs the loop's tasks until `done` holds or the time-out passes; the result of `done`.
bool PumpUntil(platform::QueueLoop& loop, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace qo::modtest
