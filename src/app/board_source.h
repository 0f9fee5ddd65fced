#pragma once
// The boards as the main window sees them: a registry that opens every attached board and picks
// those of given types, and a monitor that reports boards being plugged in or removed. Until the
// real ones are wired in, NoBoardRegistry and NoChangeMonitor stand in: no board is ever found.
#include <string>
#include <vector>

#include "modules/module_worker_base.h"  // ControllerMap: found boards, owned by the registry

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
};

// Device-change codes given to the monitor's callback.
inline constexpr int kDeviceArrival = 0x8000;
inline constexpr int kDeviceRemoveComplete = 0x8004;

using ChangeCallback = int (*)(int eventCode, void* context);

class IChangeMonitor {
 public:
  virtual ~IChangeMonitor() = default;
  // Starts the monitor's own thread; `callback` runs there.
  virtual int Start(ChangeCallback callback, void* context) = 0;
  // Ends the thread and waits for it. Not to be called from the callback.
  virtual int Stop() = 0;
};

class NoBoardRegistry final : public IBoardRegistry {
 public:
  bool OpenControllers() override { return false; }
  bool IsOpen() const override { return false; }
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>&) override { return {}; }
  void CloseControllers() override {}
};

class NoChangeMonitor final : public IChangeMonitor {
 public:
  int Start(ChangeCallback, void*) override { return 0; }
  int Stop() override { return 0; }
};

}  // namespace qo
