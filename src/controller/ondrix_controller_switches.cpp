// The board's switch reporting: switch states turned into callbacks on the board's reader thread
// as their reports arrive, the watcher that takes resend requests from any program of the family,
// and the switch modes.
#include "controller/ondrix_controller.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "controller/board_ids.h"
#include "controller/ondrix_controller_impl.h"
#include "platform/named_objects.h"
#include "platform/system.h"
#include "platform/thread_start.h"

namespace qo {

// ---------------------------------------------------------------------------------------------
// Switches

bool COndrixController::EnableSwitches(bool enable, SwitchCallback callback, bool extended) {
  Impl& impl = *impl_;
  if (!enable)
    return DisableSwitches(false);
  if (impl.switchesEnabled || !callback)
    return false;
  impl.DiscardReports(protocol::kKindSwitch);
  const protocol::SwitchMode mode = extended && GetProductId() == kExtendedSwitchProductId
                                        ? protocol::SwitchMode::kSwitches128
                                        : protocol::SwitchMode::kSwitches64;
  if (impl.BoardGone())
    return false;
  // Sent before the first state request, which goes through the writer too.
  impl.writer->SetSwitchMode(mode);
  impl.switchMode = mode;
  impl.switchesEnabled = true;
  StartSwitchReader(std::move(callback));
  return true;
}

bool COndrixController::DisableSwitches(bool enable) {
  Impl& impl = *impl_;
  if (enable || !impl.switchesEnabled)
    return false;
  StopSwitchReader();
  impl.DiscardReports(protocol::kKindSwitch);
  if (impl.BoardGone())
    return false;
  impl.writer->SetSwitchMode(protocol::SwitchMode::kOff);
  impl.switchMode = protocol::SwitchMode::kOff;
  impl.switchesEnabled = false;
  return true;
}

void COndrixController::StartSwitchReader(SwitchCallback callback) {
  Impl& impl = *impl_;
  DeviceTable* table = table_;
  if (table == nullptr)
    return;
  // A reporting that ended by itself (callback result 0, board gone) is collected first: its tap
  // no longer runs once it is off the pipe, and its watcher is told to end.
  table->SetInputTap(device_, protocol::kFunctionPipe, nullptr);
  impl.watcherStop.Set();
  if (impl.watcher.joinable())
    impl.watcher.join();

  impl.switchReaderRunning = true;
  callback(SwitchEvent{SwitchEvent::Kind::kStarted, this});
  // No tap runs now: the state is the next tap's alone.
  impl.lastSwitchState = {};
  impl.assembler.Reset();
  impl.fullReportWanted = true;
  // Switch reports are decoded on the board's reader thread as they arrive, so that a press
  // reaches its callback without waking another thread first.
  table->SetInputTap(device_, protocol::kFunctionPipe,
                     [&impl, callback = std::move(callback)](std::span<const std::uint8_t> report) {
                       return impl.TakeSwitchReport(report, callback);
                     });

  impl.watcherStop.Reset();
  StartSignal watcherReady;
  // Without a watcher the switches are still reported; only resend requests go unheard.
  if (platform::StartThread(impl.watcher, "the resend watcher of board " + impl.Serial(),
                            "requests of other programs to resend its switches go unheard",
                            [&impl, &watcherReady] { impl.WatcherLoop(&watcherReady); })) {
    // Listening for resend requests before the first state is asked for, so that none is lost
    // between the two.
    watcherReady.Wait();
  }
  // Only asked, not armed again: the first state to complete since the tap went on is the full
  // report, even one that another program's request brought before this answer. Arming again
  // here made that state and then this answer two full reports.
  if (impl.writer)
    impl.writer->RequestSwitchState();
}

void COndrixController::Impl::RequestSwitchState() {
  fullReportWanted = true;
  // Through the writer, after the switch mode that governs it, so that no thread here waits for
  // a board that takes no reports.
  if (writer)
    writer->RequestSwitchState();
}

bool COndrixController::Impl::TakeSwitchReport(std::span<const std::uint8_t> report,
                                               const SwitchCallback& callback) {
  if (report.empty()) {
    // The board is gone: its reporting ends, as after a callback's 0.
    if (switchReaderRunning.exchange(false))
      watcherStop.Set();
    return false;
  }
  if (protocol::ReportKindOf(report[0]) != protocol::kKindSwitch || !switchReaderRunning)
    return false;
  FunctionReport part{};
  std::copy_n(report.begin(), std::min(report.size(), part.size()), part.begin());
  // 0x19 completes a state.
  if (assembler.Feed(part))
    ReportSwitches(callback);
  return true;
}

void COndrixController::Impl::ReportSwitches(const SwitchCallback& callback) {
  const protocol::SwitchWords& words = assembler.Words();
  const bool fullReport = fullReportWanted.exchange(false);
  if (!fullReport && words == lastSwitchState)
    return;
  int result = 1;
  for (const protocol::SwitchEvent& event :
       protocol::SwitchEventsToReport(words, lastSwitchState, fullReport, switchMode)) {
    result = callback(SwitchEvent{SwitchEvent::Kind::kSwitch, &self, event.number, event.state});
    if (result != 1)
      break;
  }
  if (fullReport)
    callback(SwitchEvent{SwitchEvent::Kind::kFullReportEnd, &self});
  lastSwitchState = words;
  if (result == 0 && switchReaderRunning.exchange(false))
    watcherStop.Set();
}

void COndrixController::Impl::WatcherLoop(StartSignal* ready) {
  // Every switch reader of this board, in any program, listens on the same request; each
  // request is taken by one of them.
  auto resend = platform::NamedEvent::Open(ResendEventName(), platform::OpenMode::kCreateOrOpen);
  ready->Set();
  if (!resend) {
    watcherStop.Wait(-1);
    return;
  }
  for (;;) {
    const auto result = resend->Wait(-1, &watcherStop);
    if (result == platform::NamedEvent::WaitResult::kStopped)
      return;
    if (result == platform::NamedEvent::WaitResult::kSignalled)
      RequestSwitchState();
  }
}

void COndrixController::StopSwitchReader() {
  Impl& impl = *impl_;
  // Once the tap is off the pipe no callback runs any more (from a callback itself: once it has
  // returned).
  if (table_ != nullptr)
    table_->SetInputTap(device_, protocol::kFunctionPipe, nullptr);
  impl.switchReaderRunning = false;
  impl.watcherStop.Set();
  if (impl.watcher.joinable())
    impl.watcher.join();
  impl.DiscardReports(protocol::kKindSwitch);
}

void COndrixController::SignalControllerEvent() {
  // Returns once the request is signalled: the loop calls this for every board on a simulator
  // restart and must not wait for a reader (in this process or another) to take it. The event
  // lives on in the readers that listen to it, so closing it here loses nothing.
  auto resend =
      platform::NamedEvent::Open(impl_->ResendEventName(), platform::OpenMode::kOpenExisting);
  if (!resend)
    return;
  resend->Signal();
}

}  // namespace qo
