#include "app/board_source.h"

#include <utility>

#include "controller/ondrix_controllers.h"

namespace qo {
namespace {

// The registry as the main window sees it. Board objects and the registry keep references to the
// platform, so the registry shares its ownership.
class PlatformRegistry final : public IBoardRegistry {
 public:
  explicit PlatformRegistry(std::shared_ptr<platform::HidPlatform> hid)
      : hid_(std::move(hid)), controllers_(*hid_) {}

  bool OpenControllers() override { return controllers_.OpenControllers(); }
  bool IsOpen() const override { return controllers_.IsOpen(); }
  ControllerMap FindControllersByBoardTypes(const std::vector<std::string>& types) override {
    return controllers_.FindControllersByBoardTypes(types);
  }
  void CloseControllers() override { controllers_.CloseControllers(); }

 private:
  std::shared_ptr<platform::HidPlatform> hid_;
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
  EmuChangeMonitor(std::shared_ptr<platform::EmuHidPlatform> hid,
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
  std::shared_ptr<platform::EmuHidPlatform> hid_;
  std::unique_ptr<ControllerChangeMonitor> monitor_;
};

}  // namespace

BoardSource MakeBoardSource(std::shared_ptr<platform::HidPlatform> hid,
                            std::unique_ptr<DeviceInterfaceEvents> events) {
  BoardSource source;
  source.registry = std::make_unique<PlatformRegistry>(std::move(hid));
  source.changeMonitor = std::make_unique<PlatformChangeMonitor>(std::move(events));
  return source;
}

BoardSource MakeEmulatedBoardSource(platform::EmuHidPlatform::Connector connect,
                                    std::chrono::milliseconds retry) {
  // The monitor queues the announcements until it starts.
  auto events = std::make_unique<QueuedInterfaceEvents>();
  QueuedInterfaceEvents* queue = events.get();
  auto hid = std::make_shared<platform::EmuHidPlatform>(
      std::move(connect), retry,
      [queue](int code, const std::string& name) { queue->Push(code, name); });
  BoardSource source;
  source.registry = std::make_unique<PlatformRegistry>(hid);
  source.changeMonitor = std::make_unique<EmuChangeMonitor>(hid, std::move(events));
  return source;
}

}  // namespace qo
