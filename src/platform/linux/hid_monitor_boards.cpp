#include "platform/linux/hid_monitor_boards.h"

#include <memory>
#include <utility>

#include "controller/change_monitor.h"
#include "controller/ondrix_controllers.h"
#include "platform/emu_hid.h"
#include "platform/linux/hid_linux.h"
#include "platform/linux/hid_monitor.h"

namespace qo::platform {
namespace {

constexpr const char kEmulatorPrefix[] = "emu:";

// The registry as the main window sees it. Board objects and the registry keep references to the
// platform, so the registry shares its ownership.
class PlatformRegistry final : public IBoardRegistry {
 public:
  explicit PlatformRegistry(std::shared_ptr<HidPlatform> hid)
      : hid_(std::move(hid)), controllers_(*hid_) {}

  bool OpenControllers() override { return controllers_.OpenControllers(); }
  bool IsOpen() const override { return controllers_.IsOpen(); }
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>& types) override {
    return controllers_.FindControllersByBoardTypes(types);
  }
  void CloseControllers() override { controllers_.CloseControllers(); }

 private:
  std::shared_ptr<HidPlatform> hid_;
  COndrixControllers controllers_;
};

class PlatformChangeMonitor final : public IChangeMonitor {
 public:
  explicit PlatformChangeMonitor(std::unique_ptr<DeviceInterfaceEvents> source)
      : monitor_(std::move(source)) {}
  int Start(ChangeCallback callback, void* context) override {
    return monitor_.Start(callback, context);
  }
  int Stop() override { return monitor_.Stop(); }

 private:
  ControllerChangeMonitor monitor_;
};

// The emulator's announcements arrive on the platform's reader thread; the monitor's own thread
// takes them from a queue, so a slow owner never holds up the boards' input.
class EmuChangeMonitor final : public IChangeMonitor {
 public:
  // `events` already hears the platform's announcements.
  EmuChangeMonitor(std::shared_ptr<EmuHidPlatform> hid,
                   std::unique_ptr<QueuedInterfaceEvents> events)
      : hid_(std::move(hid)),
        monitor_(std::make_unique<ControllerChangeMonitor>(std::move(events))) {}
  ~EmuChangeMonitor() override {
    hid_->SetInterfaceListener(nullptr);  // before the queue goes with the monitor
    monitor_.reset();
  }
  int Start(ChangeCallback callback, void* context) override {
    return monitor_->Start(callback, context);
  }
  int Stop() override { return monitor_->Stop(); }

 private:
  std::shared_ptr<EmuHidPlatform> hid_;
  std::unique_ptr<ControllerChangeMonitor> monitor_;
};

}  // namespace

bool InstallBoardSource(const std::string& option, MainWindowParts& parts, std::string& error) {
  if (option.empty()) {
    auto hid = std::make_shared<LinuxHidPlatform>();
    parts.registry = std::make_unique<PlatformRegistry>(hid);
    parts.changeMonitor =
        std::make_unique<PlatformChangeMonitor>(std::make_unique<UdevHidInterfaceEvents>());
    return true;
  }
  if (option.rfind(kEmulatorPrefix, 0) == 0 && option.size() > sizeof kEmulatorPrefix - 1) {
    const std::string path = option.substr(sizeof kEmulatorPrefix - 1);
    // Every board the emulator announces counts as plugged in while the program runs, also
    // those it had before the program connected: the monitor queues them until it starts.
    auto events = std::make_unique<QueuedInterfaceEvents>();
    QueuedInterfaceEvents* queue = events.get();
    auto hid = std::make_shared<EmuHidPlatform>(
        [path] { return ConnectEmuSocket(path); }, std::chrono::milliseconds(250),
        [queue](int code, const std::string& name) { queue->Push(code, name); });
    parts.registry = std::make_unique<PlatformRegistry>(hid);
    parts.changeMonitor = std::make_unique<EmuChangeMonitor>(hid, std::move(events));
    return true;
  }
  error = "unknown board source \"" + option + "\"; use emu:PATH";
  return false;
}

}  // namespace qo::platform
