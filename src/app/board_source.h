#pragma once
// The boards as the main window sees them: a registry that opens every attached board and picks
// those of given types, and a monitor that reports boards being plugged in or removed
// (IChangeMonitor). NoBoardRegistry and NoChangeMonitor stand in where there are none: no board
// is ever found.
//
// The program's entry chooses where boards come from (the machine's own HID interfaces or a board
// emulator) and builds both pieces with MakeBoardSource or MakeEmulatedBoardSource.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "controller/change_monitor.h"
#include "modules/module_worker_base.h"  // ControllerMap: found boards, owned by the registry
#include "platform/board_events.h"
#include "platform/emu_hid.h"
#include "platform/hid.h"

namespace qo {

class IBoardRegistry {
 public:
  virtual ~IBoardRegistry() = default;
  virtual bool OpenControllers() = 0;
  virtual bool IsOpen() const = 0;
  // Board types as four hex digits, e.g. "3318".
  virtual ControllerMap FindControllersByBoardTypes(const std::vector<std::string>& types) = 0;
  // Closes and deletes every board; pointers handed out before are dangling afterwards.
  virtual void CloseControllers() = 0;
  // Open, and holding exactly the boards attached now, so that a reload would change nothing.
  // A registry that cannot tell says false.
  virtual bool IsUpToDate() { return false; }
};

class NoBoardRegistry final : public IBoardRegistry {
 public:
  bool OpenControllers() override { return false; }
  bool IsOpen() const override { return false; }
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>&) override { return {}; }
  void CloseControllers() override {}
};

struct BoardSource {
  std::unique_ptr<IBoardRegistry> registry;
  std::unique_ptr<IChangeMonitor> changeMonitor;
};

// The boards of `hid`, with `events` announcing their arrivals and removals (null: none are
// announced). The registry shares the ownership of `hid`, since board objects keep references to
// it.
BoardSource MakeBoardSource(std::shared_ptr<platform::HidPlatform> hid,
                            std::shared_ptr<platform::BoardEventSource> events);

// The boards of a board emulator reached through `connect`, tried again every `retry` while there
// is none. Every board the emulator announces counts as plugged in while the program runs, also
// those it had before the program connected.
BoardSource MakeEmulatedBoardSource(
    platform::EmuHidPlatform::Connector connect,
    std::chrono::milliseconds retry = std::chrono::milliseconds(250));

}  // namespace qo
