// Bounded soak of the real program: connections the simulator drops at once, one after another.
// What the program holds (descriptors, threads, resident memory, read from /proc) must come back
// to where it stood after the first rounds, so nothing leaks per connection. The program waits
// at least a second before it connects again, which bounds how many rounds the suite can afford.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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
  EXPECT_LE(end.residentKb, start.residentKb + 4096) << Show(start) << " -> " << Show(end);
}

class SoakSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { IsolateNetwork(); }

  void StartSimulator(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {QO_ORVIK_SIM, "--port",          "0",
                                     "--quiet",    "--lexicon-extra", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(argv));
    const auto listening = sim_.WaitForLine(
        [](const std::string& l) { return l.rfind("listening ", 0) == 0; }, kDeadline);
    ASSERT_TRUE(listening) << sim_.Errors();
    port_ = std::stoi(sim_.Lines()[*listening].substr(10));
  }

  void StartBridge(const std::string& boards) {
    std::ofstream(config_.ProgramFolder() / "QUENMAR.INI")
        << "[Orvik Modules]\nPort=" << port_ << "\nReconnect=1000\nLogging=0\n";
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

  void TearDown() override {
    if (bridge_.Pid() > 0) {
      bridge_.Signal(SIGTERM);
      EXPECT_EQ(bridge_.WaitExit(kDeadline), 0) << bridge_.Errors();
    }
    if (sim_.Pid() > 0) {
      sim_.WriteLine("quit");
      EXPECT_EQ(sim_.WaitExit(kDeadline), 0) << sim_.Errors();
    }
  }

  ConfigFolder config_;
  int port_ = 0;
  ChildProcess sim_, bridge_;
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

}  // namespace
}  // namespace qo::systest
