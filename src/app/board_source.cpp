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
  bool IsUpToDate() override { return controllers_.IsUpToDate(); }

 private:
  std::shared_ptr<platform::HidPlatform> hid_;
  COndrixControllers controllers_;
};

}  // namespace

BoardSource MakeBoardSource(std::shared_ptr<platform::HidPlatform> hid,
                            std::shared_ptr<platform::BoardEventSource> events) {
  BoardSource source;
  source.registry = std::make_unique<PlatformRegistry>(std::move(hid));
  source.changeMonitor = std::make_unique<ControllerChangeMonitor>(std::move(events));
  return source;
}

BoardSource MakeEmulatedBoardSource(platform::EmuHidPlatform::Connector connect,
                                    std::chrono::milliseconds retry) {
  // The platform's reader thread hands the events over; the monitor's own thread takes them from
  // the queue (those that came before it started, too), so a slow owner never holds up the
  // boards' input. Both share the queue, so neither needs to outlive the other.
  auto events = std::make_shared<platform::QueuedBoardEvents>();
  auto hid = std::make_shared<platform::EmuHidPlatform>(
      std::move(connect), retry,
      [events](const platform::BoardEvent& event) { events->Push(event); });
  return MakeBoardSource(std::move(hid), std::move(events));
}

}  // namespace qo
