// Bounded soak of the real program: connections the simulator drops at once, one after another,
// and a board unplugged and plugged in again, over and over. What the program holds
// (descriptors, threads, resident memory, read from /proc) must come back to where it stood
// after the first rounds, so nothing leaks per connection or per board. The program waits at
// least a second before it connects again, which bounds how many connections the suite can
// afford.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr auto kDeadline = 30s;

struct Holdings {
  std::size_t descriptors = 0;
  long threads = 0;
  long residentKb = 0;
};

std::string Show(const Holdings& h) {
  return std::to_string(h.descriptors) + " descriptors, " + std::to_string(h.threads) +
         " threads, " + std::to_string(h.residentKb) + " kB resident";
}

Holdings Measure(pid_t pid) {
  Holdings h;
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(proc / "fd", ignored);
       it != std::filesystem::directory_iterator(); ++it) {
    ++h.descriptors;
  }
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Threads:")
      fields >> h.threads;
    else if (key == "VmRSS:")
      fields >> h.residentKb;
  }
  return h;
}

// Flat: the same descriptors and threads as at the start, give or take the one connection or
// board that may be changing hands at the moment of reading, and memory within a margin for the
// allocator's own bookkeeping.
void ExpectFlat(const Holdings& start, const Holdings& end) {
  EXPECT_LE(end.descriptors, start.descriptors + 2) << Show(start) << " -> " << Show(end);
  EXPECT_LE(end.threads, start.threads + 1) << Show(start) << " -> " << Show(end);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps its own record of every thread that ran, and every board load starts
  // one per board: measured +5.0 MB over 200 unplugs there, against +84 kB in the plain build.
  EXPECT_LE(end.residentKb, start.residentKb + 16384) << Show(start) << " -> " << Show(end);
#elif !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(end.residentKb, start.residentKb + 4096) << Show(start) << " -> " << Show(end);
#else
  // AddressSanitizer keeps freed memory in quarantine (up to 256 MB) to catch late uses, so
  // resident memory grows with what was freed, not with what is held; in that build leaks are
  // LeakSanitizer's check when the program ends.
#endif
}

class SoakSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IsolateNetwork(); }

  void StartSimulator(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {QO_ORVIK_SIM, "--port",          "0",
                                     "--quiet",    "--lexicon-extra", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(argv));
    port_ = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port_, 0) << sim_.Errors();
  }

  void StartBridge(const std::string& boards, const std::string& assignments = "",
                   bool logging = false) {
    std::ofstream(config_.ProgramFolder() / "QUENMAR.INI")
        << "[Orvik Modules]\nPort=" << port_ << "\nReconnect=1000\nLogging=" << (logging ? 1 : 0)
        << "\n"
        << assignments;
    ASSERT_TRUE(bridge_.Start({QO_PROGRAM, "--no-tray", "--boards", boards}, {config_.EnvEntry()}));
  }

  // Waits for the count-th line equal to `text` of a program, from `from` on.
  std::optional<std::size_t> NthLine(ChildProcess& program, const std::string& text,
                                     std::size_t count, std::size_t from = 0) {
    std::optional<std::size_t> at = from == 0 ? std::nullopt : std::optional<std::size_t>(from - 1);
    for (std::size_t i = 0; i < count; ++i) {
      at = program.WaitForLine(text, kDeadline, at ? *at + 1 : 0);
      if (!at)
        return std::nullopt;
    }
    return at;
  }

  void TearDown() override { EndRun(bridge_, SIGTERM, sim_, boards_, kDeadline); }

  ConfigFolder config_;
  int port_ = 0;
  ChildProcess sim_, boards_, bridge_;
};

// The simulator drops every connection right after its greeting; the bridge reconnects after its
// shortest reconnect time.
TEST_F(SoakSystemTest, DroppedConnectionsLeaveNothingBehind) {
  const std::filesystem::path scenario = config_.ProgramFolder() / "drop.txt";
  std::ofstream(scenario) << "drop\n";
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--no-load", "--scenario", scenario.string()}));
  ASSERT_NO_FATAL_FAILURE(StartBridge("emu:" + config_.Root() + "/no-boards.sock"));

  constexpr std::size_t kWarmUp = 5;
  constexpr std::size_t kCycles = 40;
  auto at = NthLine(sim_, "disconnected", kWarmUp);
  ASSERT_TRUE(at) << sim_.AllOutput().substr(0, 2000) << bridge_.Errors();
  const Holdings start = Measure(bridge_.Pid());
  at = NthLine(sim_, "disconnected", kCycles - kWarmUp, *at + 1);
  ASSERT_TRUE(at) << bridge_.Errors();
  ExpectFlat(start, Measure(bridge_.Pid()));
  EXPECT_TRUE(bridge_.Running());
}

// With the simulator connected, one of two boards is unplugged and plugged in again; each
// change reloads the boards, and the board comes back reporting each time. Afterwards the program
// still ends on SIGTERM as quickly as ever.
TEST_F(SoakSystemTest, TwoHundredUnplugsAndPlugsLeaveNothingBehind) {
  const std::string radio = UniqueSerial('R');
  const std::string xpndr = UniqueSerial('X');
  const std::string socket = config_.Root() + "/boards.sock";
  ASSERT_TRUE(boards_.Start({QO_BOARD_EMU, "--plain", "--socket", socket, "--board",
                             "radio-n:" + radio, "--board", "xpndr-n:" + xpndr + ":1002"}));
  ASSERT_TRUE(boards_.WaitForLine("listening " + socket, kDeadline)) << boards_.Errors();
  ASSERT_NO_FATAL_FAILURE(StartSimulator({}));
  // With its log, which counts the board loads.
  ASSERT_NO_FATAL_FAILURE(
      StartBridge("emu:" + socket, "[Assignments]\n" + radio + "=1\n", /*logging=*/true));
  ASSERT_TRUE(sim_.WaitForLine("connected", kDeadline)) << bridge_.Errors();
  ASSERT_TRUE(boards_.WaitForLine(radio + " reporting 64", kDeadline)) << boards_.AllOutput();

  auto cycle = [&]() {
    const std::size_t from = boards_.Lines().size();
    boards_.WriteLine("unplug " + radio);
    const auto unplugged = boards_.WaitForLine(radio + " unplugged", kDeadline, from);
    if (!unplugged)
      return false;
    boards_.WriteLine("plug " + radio);
    const auto plugged = boards_.WaitForLine(radio + " plugged", kDeadline, *unplugged);
    // Both boards reporting again: the reload is over and nothing is changing hands.
    return plugged && boards_.WaitForLine(radio + " reporting 64", kDeadline, *plugged) &&
           boards_.WaitForLine(xpndr + " reporting 64", kDeadline, *plugged);
  };
  constexpr int kWarmUp = 20;
  constexpr int kCycles = 200;
  // The boards that a reload is opening or closing at the moment of reading would count as
  // held, so what is held is read once the boards have had nothing to do for a while.
  auto measureAtRest = [&] {
    EXPECT_TRUE(boards_.WaitForQuiet(1s, kDeadline));
    return Measure(bridge_.Pid());
  };
  for (int i = 0; i < kWarmUp; ++i)
    ASSERT_TRUE(cycle()) << "cycle " << i << "\n" << boards_.AllOutput().substr(0, 4000);
  const Holdings start = measureAtRest();
  for (int i = kWarmUp; i < kCycles; ++i)
    ASSERT_TRUE(cycle()) << "cycle " << i << "\n" << bridge_.Errors();
  const Holdings end = measureAtRest();
  ExpectFlat(start, end);
  std::printf("[ figures  ] %d unplugs: %s -> %s\n", kCycles, Show(start).c_str(),
              Show(end).c_str());
  ASSERT_TRUE(bridge_.Running());
  // Each change gives at most one load. Loads that piled up behind the changes (one per change,
  // run one after the other) would still be running now and hold up the end of the program,
  // which SIGTERM below shows.
  std::size_t loads = 0;
  std::size_t changes = 0;
  for (const LogLine& line : ReadLog(config_.MainLog(bridge_.Pid()))) {
    loads += line.message.rfind("Found ", 0) == 0 ? 1 : 0;
    changes += line.message.rfind("Controller ", 0) == 0 ? 1 : 0;
  }
  EXPECT_LE(loads, changes + 1);
  std::printf("[ figures  ] %zu board changes, %zu board loads\n", changes, loads);

  const auto signalled = Clock::now();
  ASSERT_TRUE(bridge_.Signal(SIGTERM));
  const auto status = bridge_.WaitExit(2000ms);
  ASSERT_TRUE(status.has_value()) << "still running 2 s after SIGTERM";
  EXPECT_EQ(*status, 0) << bridge_.Errors();
  std::printf(
      "[ figures  ] SIGTERM ended the program in %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()));
}

}  // namespace
}  // namespace qo::systest
