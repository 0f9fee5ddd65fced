// The real program against orvik-sim on a free port, without a desktop, its settings and logs in
// a temporary folder: connecting and retrying, a reset connection, the end on SIGTERM, and the
// single running copy.
#include <gtest/gtest.h>

#include <string>

#include "platform/named_objects.h"
#include "qo_version.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

constexpr const char* kConnectedFn = "CQuenmarOrvikDlg::OnOrvikEventConnectionConnected";
constexpr const char* kClosedFn = "CQuenmarOrvikDlg::OnOrvikEventConnectionClosed";
// Every successful connection loads the boards, which ends in one of these lines: no board to be
// had at all, or the number found.
constexpr const char* kBoardsFn = "CQuenmarOrvikDlg::LoadDevices";
bool EndsBoardLoading(const LogLine& l) {
  return l.function == kBoardsFn &&
         (l.message == "Unable to open Ondrix controllers" || l.message.rfind("Found ", 0) == 0);
}

constexpr int kReconnectMs = 1500;
// What a loaded build machine may add to any expected moment.
constexpr auto kSlack = 5s;

class AppSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsolateNetwork() && platform::NamedMutexExists("QUENMAR-ORVIK-RADIOS")) {
      GTEST_SKIP() << "a copy of the program runs for this user and this system gives the test "
                      "no network of its own";
    }
    port_ = FreeLocalPort();
    ASSERT_NE(port_, 0);
    config_.WriteSettings("Orvik Modules", "Logging=1\nReconnect=" + std::to_string(kReconnectMs) +
                                               "\nPort=" + std::to_string(port_) + "\n");
  }

  void StartSimulator() {
    ASSERT_TRUE(
        sim_.Start({QO_ORVIK_SIM, "--port", std::to_string(port_), "--lexicon-extra", "10"}));
    ASSERT_TRUE(sim_.WaitForLine("listening " + std::to_string(port_), kSlack)) << sim_.Errors();
  }

  void StartProgram(ChildProcess& program) {
    ASSERT_TRUE(program.Start({QO_PROGRAM, "--no-tray"},
                              {config_.EnvEntry(), "QT_QPA_PLATFORM=offscreen"}));
  }

  std::filesystem::path LogOf(ChildProcess& program) const {
    return config_.MainLog(program.Pid());
  }

  // Waits for the program's n-th successful connection, as its log shows it.
  bool WaitConnected(ChildProcess& program, std::size_t n, std::chrono::milliseconds timeout) {
    return WaitForLogLines(LogOf(program), EndsBoardLoading, n, timeout);
  }

  void EndProgram(ChildProcess& program) {
    ASSERT_TRUE(program.Signal(SIGTERM));
    const auto status = program.WaitExit(kSlack + 1s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0);
  }

  ConfigFolder config_;
  int port_ = 0;
  ChildProcess sim_;
  ChildProcess program_;
};

TEST_F(AppSystemTest, RetriesWhileTheSimulatorIsAwayAndConnectsOnceItStarts) {
  StartProgram(program_);
  ASSERT_TRUE(WaitForLogLines(
      LogOf(program_),
      [](const LogLine& l) {
        return l.function == kConnectedFn && l.level == 0 &&
               l.message ==
                   "Unable to connect to Orvik (10061).  We will keep trying every 1 seconds...";
      },
      2, kSlack + 2 * std::chrono::milliseconds(kReconnectMs)))
      << "no repeated refused attempts in the log";

  StartSimulator();
  const auto started = Clock::now();
  ASSERT_TRUE(sim_.WaitForLine("connected", std::chrono::milliseconds(kReconnectMs) + kSlack))
      << "the program did not connect after the simulator started";
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  RecordProperty("connect_after_simulator_start_ms", static_cast<int>(waited.count()));
  EXPECT_TRUE(WaitConnected(program_, 1, kSlack));
  EndProgram(program_);
}

TEST_F(AppSystemTest, ResetConnectionIsLoggedAsAnErrorAndReconnected) {
  StartSimulator();
  StartProgram(program_);
  const auto first = sim_.WaitForLine("connected", kSlack);
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitConnected(program_, 1, kSlack));

  ASSERT_TRUE(sim_.WriteLine("reset"));
  ASSERT_TRUE(WaitForLogLines(
      LogOf(program_),
      [](const LogLine& l) {
        return l.function == kClosedFn && l.level == 3 &&
               l.message == "The connection was reset by the remote side";
      },
      1, kSlack + 2s))  // the greeting's three load stages hold the program 1.5 s
      << "no level-3 line for the reset";
  ASSERT_TRUE(
      sim_.WaitForLine("connected", std::chrono::milliseconds(kReconnectMs) + kSlack, *first + 1))
      << "no reconnection after the reset";
  EXPECT_TRUE(WaitConnected(program_, 2, kSlack));
  EndProgram(program_);
}

TEST_F(AppSystemTest, SigtermSaysExitToTheSimulatorAndEndsTheProgram) {
  StartSimulator();
  StartProgram(program_);
  ASSERT_TRUE(sim_.WaitForLine("connected", kSlack));
  ASSERT_TRUE(WaitConnected(program_, 1, kSlack));

  ASSERT_TRUE(program_.Signal(SIGTERM));
  const auto exitLine = sim_.WaitForLine("recv exit", kSlack);
  ASSERT_TRUE(exitLine) << "the simulator did not receive exit";
  // The program closes only after its one-second grace, so the line comes first.
  const auto gone = sim_.WaitForLine("disconnected", kSlack);
  ASSERT_TRUE(gone);
  EXPECT_LT(*exitLine, *gone);
  const auto status = program_.WaitExit(kSlack);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0);
}

TEST_F(AppSystemTest, SecondCopySaysWhichProcessRunsAndLeavesTheFirstRunning) {
  StartProgram(program_);
  // Start-up has written its first lines, so the first copy holds the single-instance mutex.
  ASSERT_TRUE(WaitForLogLines(
      LogOf(program_),
      [](const LogLine& l) { return l.message == "Creating Orvik Socket factory"; }, 1, kSlack));

  ChildProcess second;
  StartProgram(second);
  const auto status = second.WaitExit(kSlack);
  ASSERT_TRUE(status.has_value()) << "the second copy keeps running";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(second.AllOutput(), "");
  const std::string pid = std::to_string(program_.Pid());
  EXPECT_EQ(second.Errors(), "quenmar-orvik: already running (process " + pid +
                                 "); its menu is on the tray icon, or end it with: kill " + pid +
                                 "\n");
  EXPECT_FALSE(std::filesystem::exists(LogOf(second)));

  EXPECT_TRUE(program_.Running());
  EndProgram(program_);
}

TEST_F(AppSystemTest, StandardErrorSaysEachChangeOfStateAndTheLogHasTheSameLines) {
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  StartProgram(program_);
  ASSERT_TRUE(program_.WaitForErrorText("quenmar-orvik: connecting to " + address + "\n", kSlack))
      << program_.Errors();
  ASSERT_TRUE(program_.WaitForErrorText(
      "quenmar-orvik: cannot connect to " + address +
          " (Connection refused); next try in 1.5 s; is the simulator running "
          "there?",
      kSlack))
      << program_.Errors();

  StartSimulator();
  ASSERT_TRUE(program_.WaitForErrorText("quenmar-orvik: connected to " + address + "\n",
                                        std::chrono::milliseconds(kReconnectMs) + kSlack))
      << program_.Errors();
  ASSERT_TRUE(program_.WaitForErrorText("quenmar-orvik: no Ondrix board found", kSlack))
      << program_.Errors();
  ASSERT_TRUE(sim_.WaitForLine("connected", kSlack));
  ASSERT_TRUE(sim_.WriteLine("reset"));
  ASSERT_TRUE(program_.WaitForErrorText("quenmar-orvik: connection to " + address +
                                            " lost (Connection reset by peer); next try in 1.5 s\n",
                                        kSlack + 2s))
      << program_.Errors();
  ASSERT_TRUE(sim_.WaitForLine("connected", std::chrono::milliseconds(kReconnectMs) + kSlack, 1));
  // The repeated refusals while the simulator was away were said once.
  EXPECT_EQ(program_.CountInErrors("cannot connect"), 1u) << program_.Errors();
  EndProgram(program_);

  // Every line on standard error is also in the main log, in the same order.
  std::string logged;
  for (const auto& line : ReadLog(LogOf(program_))) {
    if (line.function == "CQuenmarOrvikDlg::ReportStatus")
      logged += "quenmar-orvik: " + line.message + "\n";
  }
  EXPECT_EQ(logged, program_.Errors());
}

TEST_F(AppSystemTest, HostThatDoesNotResolveIsSaidAndRetried) {
  config_.WriteSettings("Orvik Modules",
                        "Logging=1\nReconnect=1000\nServer=no-such-host.invalid\n"
                        "Port=" +
                            std::to_string(port_) + "\n");
  StartProgram(program_);
  // Without a name server the answer is "try again" rather than "no such host"; either is said.
  ASSERT_TRUE(program_.WaitForErrorText(
      "quenmar-orvik: cannot connect to no-such-host.invalid:" + std::to_string(port_) + " (",
      kSlack + 5s))
      << program_.Errors();
  EXPECT_TRUE(program_.CountInErrors("; check the Server name in ") == 1u) << program_.Errors();
  // Tried again and again, each time with the reconnect time between.
  EXPECT_TRUE(WaitForLogLines(
      LogOf(program_),
      [](const LogLine& l) { return l.message.rfind("Unable to connect to Orvik (1100", 0) == 0; },
      3, 3 * (1s + 1s + 5s)))  // each attempt: the name look-up, the 1 s "exit" grace, the timer
      << "the attempt was not retried";
  EndProgram(program_);
}

TEST_F(AppSystemTest, EditingTheSettingsFileWhileItRunsMovesItToTheNewSimulator) {
  // Nothing listens on the first port; the person edits the file to name the simulator's.
  const int simulatorPort = port_;
  port_ = FreeLocalPort();
  ASSERT_NE(port_, 0);
  config_.WriteSettings("Orvik Modules", "Logging=1\nReconnect=" + std::to_string(kReconnectMs) +
                                             "\nPort=" + std::to_string(port_) + "\n");
  StartProgram(program_);
  ASSERT_TRUE(program_.WaitForErrorText("cannot connect to 127.0.0.1:" + std::to_string(port_),
                                        kSlack))
      << program_.Errors();
  port_ = simulatorPort;
  StartSimulator();
  config_.WriteSettings("Orvik Modules", "Logging=1\nReconnect=" + std::to_string(kReconnectMs) +
                                             "\nPort=" + std::to_string(port_) + "\n");
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  EXPECT_TRUE(program_.WaitForErrorText(
      "quenmar-orvik: the settings file changed; applied the simulator's address " + address +
          "\n",
      kSlack))
      << program_.Errors();
  EXPECT_TRUE(sim_.WaitForLine("connected", kSlack)) << program_.Errors();
  EXPECT_EQ(program_.CountInErrors("the settings file changed"), 1u) << program_.Errors();
  EndProgram(program_);
}

TEST_F(AppSystemTest, ReconnectTimeOfZeroIsRaisedToTheFloorWithOneWarning) {
  config_.WriteSettings("Orvik Modules",
                        "Logging=1\nReconnect=0\nPort=" + std::to_string(port_) + "\n");
  StartProgram(program_);
  const auto started = Clock::now();
  auto refused = [](const LogLine& l) {
    return l.message.rfind("Unable to connect to Orvik (10061)", 0) == 0;
  };
  ASSERT_TRUE(WaitForLogLines(LogOf(program_), refused, 4, kSlack + 4s));
  // Four attempts have three retry periods of at least the floor between them; at 0 ms they
  // would have come within milliseconds (and thousands of them within a second).
  const auto elapsed = Clock::now() - started;
  EXPECT_GE(elapsed, 3 * 1000ms);
  std::size_t attempts = 0;
  for (const auto& line : ReadLog(LogOf(program_)))
    attempts += refused(line) ? 1 : 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  EXPECT_LE(attempts, static_cast<std::size_t>(seconds / 1000 + 2));
  EXPECT_EQ(program_.CountInErrors("Reconnect=\"0\" in "), 1u) << program_.Errors();
  EXPECT_EQ(program_.CountInErrors(" is below 1000 (milliseconds); using 1000\n"), 1u)
      << program_.Errors();
  EndProgram(program_);
}

TEST_F(AppSystemTest, SettingsFileThatCannotBeReadIsReportedOnceAndTheProgramRunsOn) {
  // A folder in the file's place: not even root can read it as a file.
  std::filesystem::remove(config_.ProgramFolder() / "QUENMAR.INI");
  std::filesystem::create_directories(config_.ProgramFolder() / "QUENMAR.INI");
  StartProgram(program_);
  const std::string said = "quenmar-orvik: cannot read the settings file " +
                           (config_.ProgramFolder() / "QUENMAR.INI").string() +
                           ": Is a directory; ";
  ASSERT_TRUE(program_.WaitForErrorText(said, kSlack)) << program_.Errors();
  // Running on with the defaults: it seeks the default address (nothing listens there on this
  // test's own network), and the first refusal comes after the file was reported.
  ASSERT_TRUE(program_.WaitForErrorText("quenmar-orvik: cannot connect to 127.0.0.1:10747", kSlack))
      << program_.Errors();
  EXPECT_TRUE(program_.Running());
  EXPECT_EQ(program_.CountInErrors("cannot read the settings file"), 1u) << program_.Errors();
  EndProgram(program_);
}

TEST(AppCommandLineTest, InformationOptionsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stdoutStart;  // what standard output begins with
    bool errors;              // something on standard error
  };
  const Case cases[] = {
      {{"--version"}, 0, std::string("quenmar-orvik ") + QO_VERSION_TEXT + "\n", false},
      {{"--help"}, 0, "Usage: ", false},
      {{"--no-such-option"}, 2, "", true},
      {{"--assign", "0000082E=upstairs"}, 2, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ConfigFolder config;
    ChildProcess program;
    std::vector<std::string> argv = {QO_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(program.Start(argv, {config.EnvEntry(), "QT_QPA_PLATFORM=offscreen"}));
    const auto status = program.WaitExit(kSlack);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(program.AllOutput().rfind(c.stdoutStart, 0), 0u) << program.AllOutput();
    EXPECT_EQ(!program.Errors().empty(), c.errors) << program.Errors();
  }
}

}  // namespace
}  // namespace qo::systest
