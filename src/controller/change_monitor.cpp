/*
 * Runs the event source on a separate thread, turns each event into a change code and calls the
 * owner for non-zero codes, until Stop interrupts the source and joins.
 */
#include "controller/change_monitor.h"

#include <utility>

#include "controller/device_table.h"
#include "platform/thread_start.h"

namespace qo {

int ControllerChangeCode(const platform::BoardEvent& event) {
  if (!IsOndrixBoard(event.vendorId, event.productId))
    return 0;
  // A board announces two interfaces; it counts as arrived once its second is there, and as
  // gone once its first has left.
  if (event.kind == platform::BoardEvent::Kind::kArrival && event.interfaceNumber == 1)
    return kDbtDeviceArrival;
  if (event.kind == platform::BoardEvent::Kind::kRemoval && event.interfaceNumber == 0)
    return kDbtDeviceRemoveComplete;
  // When interfaces 0 and 1 both leave, 0 gives 0x8004 and 1 ends here.
  return 0;
}

ControllerChangeMonitor::ControllerChangeMonitor(std::shared_ptr<platform::BoardEventSource> source)
    : source_(std::move(source)) {}

ControllerChangeMonitor::~ControllerChangeMonitor() {
  // Destroying a joinable std::thread would terminate the program.
  Stop();
}

int ControllerChangeMonitor::Start(ControllerChangeCallback callback, void* context) {
  // Set before the thread starts, so OnBoardEvent can read them there without a lock.
  callback_ = callback;
  context_ = context;
  const bool started = platform::StartThread(
      thread_, "the thread that watches for boards being plugged in",
      "boards plugged in or removed are noticed only when the simulator "
      "connects",
      [this] {
        if (source_)
          source_->Run([this](const platform::BoardEvent& event) { OnBoardEvent(event); });
      });
  return started ? 0 : -1;
}

int ControllerChangeMonitor::Stop() {
  // Not joinable before Start or after an earlier Stop, so repeated calls do nothing.
  if (thread_.joinable()) {
    // Comes before the join, which waits for Run to return.
    if (source_)
      source_->Interrupt();
    thread_.join();
  }
  return 0;
}

int ControllerChangeMonitor::OnBoardEvent(const platform::BoardEvent& event) {
  const int code = ControllerChangeCode(event);
  // The callback's own result is ignored.
  if (code != 0 && callback_ != nullptr)
    callback_(code, context_);
  return 1;
}

}  // namespace qo
