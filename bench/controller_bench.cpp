// What a panel feels: how long a switch change takes from the board's report reaching the
// pipe to the module's callback, how long a display update holds the thread that makes it, and
// how long it takes until its last row report has been written. The board is the emulator on the
// in-process HID platform, opened through the device table, so everything above the USB driver is
// measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "controller/device_table.h"
#include "controller/emulator/board_emulator.h"
#include "controller/ondrix_controller.h"
#include "support/fake_hid.h"
#include "support/fake_hid_emulator.h"

namespace {

struct Bench {
  Bench() {
    qo::BoardEmulator::Options options;
    options.serialNumber = "BENCH" + std::to_string(::getpid() % 1000);
    emulator = std::make_unique<qo::BoardEmulator>(options);
    board = qo::platform::PlugEmulatedBoard(hid, *emulator);
    table = std::make_unique<qo::DeviceTable>(hid);
    controller = std::make_unique<qo::COndrixController>();
    controller->AttachDevice(table.get(), table->OpenDeviceTable());
  }
  ~Bench() {
    controller.reset();
    table.reset();
  }
  qo::platform::FakeHidPlatform hid;
  std::unique_ptr<qo::BoardEmulator> emulator;
  qo::platform::FakeHidPlatform::Board board;
  std::unique_ptr<qo::DeviceTable> table;
  std::unique_ptr<qo::COndrixController> controller;
};

// Counts switch callbacks for one switch and wakes the waiting benchmark thread.
struct CallbackSignal {
  int Callback(const qo::SwitchEvent& event) {
    if (event.kind == qo::SwitchEvent::Kind::kSwitch && event.number == watched) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      changed.notify_one();
    }
    return 1;
  }
  void WaitFor(long count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return calls >= count; });
  }
  int watched = 12;
  std::mutex mutex;
  std::condition_variable changed;
  long calls = 0;
};

void BM_SwitchReportToCallback(benchmark::State& state) {
  Bench bench;
  CallbackSignal signal;
  if (!bench.controller->EnableSwitches(
          true, [&signal](const qo::SwitchEvent& event) { return signal.Callback(event); },
          false)) {
    state.SkipWithError("switch reporting did not start");
    return;
  }
  signal.WaitFor(1);  // the full report at the start
  long expected = 1;
  bool closed = false;
  for (auto _ : state) {
    closed = !closed;
    // The emulator hands its state reports to the pipe from within this call.
    bench.emulator->SetSwitch(signal.watched, closed);
    signal.WaitFor(++expected);
  }
  bench.controller->DisableSwitches(false);
}
BENCHMARK(BM_SwitchReportToCallback)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a display update costs the thread that makes it (the loop): the call only changes the
// board object's wanted rows; its writer sends them.
void BM_SevenSegmentCallerTime(benchmark::State& state) {
  Bench bench;
  bench.controller->Enable(true);
  // Two frequencies that differ in every row, as a radio display does when it is tuned.
  const char* texts[2] = {"118.000", "136.975"};
  int i = 0;
  for (auto _ : state) {
    int result = bench.controller->SetSevenSegment(1, texts[i], 6, 1, ' ');
    benchmark::DoNotOptimize(result);
    i ^= 1;
  }
  bench.controller->WaitUntilWritten(10000);
}
BENCHMARK(BM_SevenSegmentCallerTime)->Unit(benchmark::kMicrosecond);

// From the call until the board has taken the last row of the update.
void BM_SevenSegmentToLastRow(benchmark::State& state) {
  Bench bench;
  bench.controller->Enable(true);
  const char* texts[2] = {"118.000", "136.975"};
  int i = 0;
  for (auto _ : state) {
    int result = bench.controller->SetSevenSegment(1, texts[i], 6, 1, ' ');
    benchmark::DoNotOptimize(result);
    bench.controller->WaitUntilWritten(10000);
    i ^= 1;
  }
}
BENCHMARK(BM_SevenSegmentToLastRow)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SevenSegmentUnchanged(benchmark::State& state) {
  Bench bench;
  bench.controller->Enable(true);
  bench.controller->SetSevenSegment(1, "118.000", 6, 1, ' ');
  for (auto _ : state) {
    int result = bench.controller->SetSevenSegment(1, "118.000", 6, 1, ' ');
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SevenSegmentUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
