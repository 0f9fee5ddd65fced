// The board's switch reporting: the switch reader that turns switch states into callbacks, its
// watcher that takes resend requests from any program of the family, and the switch modes.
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
  // Sent before the switch reader's first state request, which goes through the writer too.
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
  // A reader that ended by itself (callback result 0, board gone) is collected first.
  if (impl.switchReader.joinable() && impl.switchReader.get_id() != std::this_thread::get_id())
    impl.switchReader.join();
  impl.switchReaderRunning = true;
  StartSignal started;
  callback(SwitchEvent{SwitchEvent::Kind::kStarted, this});
  impl.lastSwitchState = {};
  if (!platform::StartThread(impl.switchReader, "the switch reader of board " + impl.Serial(),
                             "its switches are not read",
                             [&impl, &started, callback = std::move(callback)] {
                               // The callback is this thread's own; the starter may go on.
                               started.Set();
                               platform::UrgeCurrentThread(platform::ThreadUrgency::kBoard);
                               impl.SwitchReaderLoop(callback);
                             })) {
    impl.switchReaderRunning = false;
    return;
  }
  started.Wait();
}

void COndrixController::Impl::SwitchReaderLoop(const SwitchCallback& callback) {
  self.table_->SetReadTimeout(self.device_, kSwitchReadTimeoutMs);

  watcherStop.Reset();
  StartSignal watcherReady;
  // Without a watcher the reader still reports; only resend requests go unheard.
  if (platform::StartThread(watcher, "the resend watcher of board " + Serial(),
                            "requests of other programs to resend its switches go unheard",
                            [this, &watcherReady] { WatcherLoop(&watcherReady); })) {
    // Listening for resend requests before the first state is asked for, so that none is
    // lost between the two.
    watcherReady.Wait();
  }

  requestPending = true;
  bool fullReport = true;
  bool holding = false;
  assembler.Reset();
  while (switchReaderRunning) {
    if (!holding) {
      // Between switch states nothing is asked of the board: sleep until it sends something,
      // a resend is asked for, another thread queued a switch report, or the reader is stopped.
      WaitForSwitchInput();
      if (!switchReaderRunning)
        break;
      lock.LockBehindWaiters();
      holding = true;
    }
    if (requestPending.exchange(false)) {
      // Through the writer, after the switch mode that governs it, so this thread never waits
      // for a board that takes no reports.
      if (writer)
        writer->RequestSwitchState();
      fullReport = true;
    }
    FunctionReport report{};
    const int got = self.ReadWithQueue(protocol::kKindSwitch, protocol::kFunctionPipe,
                                       report.data(), static_cast<int>(report.size()));
    if (got == 8) {
      // The parts of one state are read under one hold of the lock; 0x19 completes it.
      if (assembler.Feed(report)) {
        lock.unlock();
        holding = false;
        ReportSwitches(callback, fullReport);
      }
      continue;
    }
    lock.unlock();
    holding = false;
    if (got == 0 && GetLastDeviceError() == platform::kErrorDeviceGone)
      switchReaderRunning = false;
  }
  if (holding)
    lock.unlock();

  watcherStop.Set();
  if (watcher.joinable())
    watcher.join();
}

void COndrixController::Impl::WaitForSwitchInput() {
  DeviceTable* table = self.table_;
  if (table == nullptr)
    return;
  table->WaitForInput(self.device_, protocol::kFunctionPipe, [this] {
    return !switchReaderRunning || requestPending || HasQueuedReport(protocol::kKindSwitch);
  });
}

void COndrixController::Impl::WakeSwitchReader() {
  if (self.table_ != nullptr)
    self.table_->WakeInputWaiters(self.device_, protocol::kFunctionPipe);
}

void COndrixController::Impl::ReportSwitches(const SwitchCallback& callback, bool& fullReport) {
  const protocol::SwitchWords& words = assembler.Words();
  if (!fullReport && words == lastSwitchState)
    return;
  int result = 1;
  for (const protocol::SwitchEvent& event :
       protocol::SwitchEventsToReport(words, lastSwitchState, fullReport, switchMode)) {
    result = callback(SwitchEvent{SwitchEvent::Kind::kSwitch, &self, event.number, event.state});
    if (result != 1)
      break;
  }
  if (fullReport) {
    fullReport = false;
    callback(SwitchEvent{SwitchEvent::Kind::kFullReportEnd, &self});
  }
  lastSwitchState = words;
  if (result == 0)
    switchReaderRunning = false;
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
    if (result == platform::NamedEvent::WaitResult::kSignalled) {
      requestPending = true;
      WakeSwitchReader();
    }
  }
}

void COndrixController::StopSwitchReader() {
  Impl& impl = *impl_;
  if (impl.switchReader.joinable()) {
    impl.switchReaderRunning = false;
    impl.WakeSwitchReader();
    // From a callback the reader cannot wait for itself; it ends when the callback returns
    // and is collected by the next start or stop on another thread.
    if (impl.switchReader.get_id() != std::this_thread::get_id())
      impl.switchReader.join();
  }
  impl.DiscardReports(protocol::kKindSwitch);
}

void COndrixController::SignalControllerEvent() {
  auto resend =
      platform::NamedEvent::Open(impl_->ResendEventName(), platform::OpenMode::kOpenExisting);
  if (!resend)
    return;
  resend->Signal();
  std::this_thread::sleep_for(kResendSettleTime);
}

}  // namespace qo
