// The program as a local process among others, end to end with orvik-sim and board-emu: another
// local user trying to block its boards or let a second copy run, the signals a desktop sends,
// a process limit that refuses threads, a burst of switch reports larger than the ring, and a
// second start beside the running copy.
//
// The cases with other users need root (useradd, and setpriv to run as them); elsewhere they are
// skipped with the reason. Those users are made for this test process alone and removed after
// it, so no other run on the machine shares their process count or their folders.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_serials.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

namespace fs = std::filesystem;

constexpr auto kDeadline = 30s;

// A user of this machine made for this test process (root only).
struct LocalUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Runs a short command and gives its exit status.
int RunCommand(const std::vector<std::string>& argv) {
  ChildProcess child;
  if (!child.Start(argv))
    return -1;
  return child.WaitExit(kDeadline).value_or(-1);
}

std::optional<LocalUser> MakeUser(const std::string& name) {
  // useradd waits for nobody: when another process holds the user database, it fails; try again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    RunCommand({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                "/usr/sbin/nologin", name});
    if (const passwd* entry = ::getpwnam(name.c_str()))
      return LocalUser{name, entry->pw_uid, entry->pw_gid};
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

void RemoveUser(const LocalUser& user);

// Users that a run of this test made and could not remove (it was killed) name a process that
// has ended; they go. Those of runs still going are left alone.
void RemoveUsersLeftBehind() {
  std::vector<LocalUser> stale;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    const std::string name = entry->pw_name;
    for (const std::string prefix : {"qo-owner-", "qo-intruder-"}) {
      if (name.rfind(prefix, 0) != 0)
        continue;
      const long pid = std::atol(name.c_str() + prefix.size());
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        stale.push_back(LocalUser{name, entry->pw_uid, entry->pw_gid});
    }
  }
  ::endpwent();
  for (const LocalUser& user : stale)
    RemoveUser(user);
}

void RemoveUser(const LocalUser& user) {
  for (int attempt = 0; attempt < 20 && ::getpwnam(user.name.c_str()) != nullptr; ++attempt) {
    if (RunCommand({"/usr/sbin/userdel", user.name}) == 0)
      break;
    std::this_thread::sleep_for(100ms);
  }
}

// `argv` run as `user`, with no supplementary groups.
std::vector<std::string> AsUser(const LocalUser& user, std::vector<std::string> argv) {
  std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Hands the folder and all below it to the user.
void GiveTo(const fs::path& folder, const LocalUser& user) {
  ::chown(folder.c_str(), user.uid, user.gid);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    ::lchown(entry.path().c_str(), user.uid, user.gid);
}

class ProcessSystemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0)
      return;
    RemoveUsersLeftBehind();
    const std::string tag = std::to_string(::getpid());
    owner_ = MakeUser("qo-owner-" + tag);
    intruder_ = MakeUser("qo-intruder-" + tag);
  }
  static void TearDownTestSuite() {
    for (auto* user : {&owner_, &intruder_}) {
      if (*user)
        RemoveUser(**user);
      user->reset();
    }
  }

  void SetUp() override {
    static const bool isolated = IsolateNetwork();
    (void)isolated;
    radio_ = UniqueSerial('R');
    xpndr_ = UniqueSerial('X');
    codes_ = ReadSimulatorCodes(QO_ORVIK_SIM, kDeadline);
    ASSERT_TRUE(codes_.count("SwitchesRcpL"));
    // TCP on the loopback, so that programs of other users reach the boards too.
    ASSERT_TRUE(boards_.Start({QO_BOARD_EMU, "--plain", "--tcp", "0", "--board",
                               "radio-n:" + radio_, "--board", "xpndr-n:" + xpndr_}));
    const auto address = boards_.WaitForLine(
        [](const std::string& l) { return l.rfind("listening tcp:", 0) == 0; }, kDeadline);
    ASSERT_TRUE(address) << boards_.Errors();
    boardSource_ = "emu:" + boards_.Lines()[*address].substr(10);
    ASSERT_TRUE(sim_.Start({QO_ORVIK_SIM, "--port", "0"}));
    port_ = ListeningPort(sim_, kDeadline);
    ASSERT_NE(port_, 0) << sim_.Errors();
    WriteSettings(config_);
  }

  void TearDown() override { EndRun(program_, SIGTERM, sim_, boards_, kDeadline); }

  void WriteSettings(const ConfigFolder& config) {
    std::ofstream(config.ProgramFolder() / "QUENMAR.INI")
        << "[Orvik Modules]\nPort=" << port_ << "\nReconnect=500\nLogging=1\n"
        << "[Assignments]\n"
        << radio_ << "=1\n";
  }

  std::vector<std::string> ProgramArgs() const {
    return {QO_PROGRAM, "--no-tray", "--boards", boardSource_};
  }

  // Waits until the program is connected and its boards show a value sent now.
  ::testing::AssertionResult Lit(ChildProcess& program, std::size_t simFrom = 0) {
    if (!sim_.WaitForLine("connected", kDeadline, simFrom))
      return ::testing::AssertionFailure() << "never connected: " << program.Errors();
    // A value the radio has not shown before, so that its showing is a new line.
    static int shown = 0;
    const std::string value = std::to_string(100 + ++shown % 900) + ".000";
    const std::size_t from = boards_.Lines().size();
    for (int i = 0; i < 200; ++i) {
      sim_.WriteLine("send RcpDispL=" + value + "121.500");
      if (boards_.WaitForLine(radio_ + " digits 1-6 \"" + value + "\"", 100ms, from))
        return ::testing::AssertionSuccess();
      if (!program.Running())
        break;
    }
    return ::testing::AssertionFailure()
           << "the radio never showed the value: " << program.Errors() << boards_.AllOutput();
  }

  // How often board-emu has taken a program's connection so far.
  std::size_t Attaches() {
    boards_.WaitForQuiet(200ms, kDeadline);
    std::size_t count = 0;
    for (const std::string& line : boards_.Lines())
      count += line == "connected" ? 1 : 0;
    return count;
  }

  static std::optional<LocalUser> owner_, intruder_;
  ConfigFolder config_;
  std::string radio_, xpndr_, boardSource_;
  int port_ = 0;
  std::map<std::string, std::string> codes_;
  ChildProcess boards_, sim_, program_;
};

std::optional<LocalUser> ProcessSystemTest::owner_;
std::optional<LocalUser> ProcessSystemTest::intruder_;

#define REQUIRE_OTHER_USERS()                                                         \
  do {                                                                                \
    if (::geteuid() != 0)                                                             \
      GTEST_SKIP() << "needs root, to make local users with useradd and run as them"; \
    ASSERT_TRUE(owner_&& intruder_) << "useradd could not make the test's two users"; \
  } while (false)

// Another user makes the folder where the program keeps its shared names when it has no runtime
// folder, before the program starts. The program still uses its boards, and the one-copy rule
// still holds; only when no private folder at all can be had does it refuse to start, saying why.
TEST_F(ProcessSystemTest, AnotherUserCanNeitherBlockTheBoardsNorLetASecondCopyRun) {
  REQUIRE_OTHER_USERS();
  struct Case {
    const char* label;
    // What the intruder runs first, in the temporary folder `tmp`, at the guessable `path`.
    std::vector<std::string> (*attack)(const std::string& tmp, const std::string& path);
    bool configWritable;  // whether the owner may write the configuration folder
    bool runs;
  };
  const Case cases[] = {
      {"a folder open to all",
       [](const std::string&, const std::string& path) {
         return std::vector<std::string>{"/bin/mkdir", "-m", "0777", path};
       },
       true, true},
      {"a link to the intruder's own folder",
       [](const std::string& tmp, const std::string& path) {
         return std::vector<std::string>{
             "/bin/sh", "-c",
             "mkdir -m 0700 '" + tmp + "/mine' && ln -s '" + tmp + "/mine' '" + path + "'"};
       },
       true, true},
      {"a closed folder of the intruder's",
       [](const std::string&, const std::string& path) {
         return std::vector<std::string>{"/bin/mkdir", "-m", "0700", path};
       },
       true, true},
      {"a folder open to all, and no configuration folder to record another",
       [](const std::string&, const std::string& path) {
         return std::vector<std::string>{"/bin/mkdir", "-m", "0777", path};
       },
       false, false},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A temporary folder as /tmp is, and a configuration folder of the owner's.
    const fs::path tmp = fs::path(config_.Root()) / ("tmp" + std::to_string(made++));
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    ConfigFolder config;
    WriteSettings(config);
    GiveTo(config.Root(), *owner_);
    if (!c.configWritable) {
      // The owner can read it and write its logs, but keep nothing else in it.
      ::chown(config.Root().c_str(), 0, 0);
      ::chown((fs::path(config.Root()) / "Halvorn Limited").c_str(), 0, 0);
    }
    const std::string guessable = (tmp / ("quenmar-orvik-" + std::to_string(owner_->uid))).string();
    ASSERT_EQ(RunCommand(AsUser(*intruder_, c.attack(tmp.string(), guessable))), 0);

    const std::vector<std::string> env{config.EnvEntry(), "TMPDIR=" + tmp.string(),
                                       "XDG_RUNTIME_DIR="};
    const std::size_t simFrom = sim_.Lines().size();
    ChildProcess first;
    ASSERT_TRUE(first.Start(AsUser(*owner_, ProgramArgs()), env));
    if (!c.runs) {
      EXPECT_EQ(first.WaitExit(kDeadline), 1) << first.Errors();
      const std::string& said = first.Errors();
      EXPECT_NE(said.find("cannot tell whether another copy runs"), std::string::npos) << said;
      EXPECT_NE(said.find(guessable), std::string::npos) << said;
      EXPECT_EQ(first.CountInErrors("cannot tell whether"), 1u) << said;
      continue;
    }
    ASSERT_TRUE(Lit(first, simFrom));
    EXPECT_EQ(first.CountInErrors("in use by another program"), 0u) << first.Errors();
    // The person learns that the usual folder was taken, and where the names are instead.
    const std::string instead = "; the names shared with other programs are in " + guessable + "-";
    EXPECT_TRUE(first.WaitForErrorText(instead, kDeadline)) << first.Errors();
    EXPECT_EQ(first.CountInErrors(instead), 1u) << first.Errors();
    EXPECT_TRUE(WaitForLogLines(
        config.MainLog(first.Pid()),
        [&](const LogLine& l) { return l.message.find(instead) != std::string::npos; }, 1,
        kDeadline));

    // A second copy of the owner's, started the same way, finds the first and ends.
    const std::size_t attaches = Attaches();
    ChildProcess second;
    ASSERT_TRUE(second.Start(AsUser(*owner_, ProgramArgs()), env));
    EXPECT_EQ(second.WaitExit(kDeadline), 0) << second.Errors();
    EXPECT_NE(second.Errors().find("already running (process " + std::to_string(first.Pid())),
              std::string::npos)
        << second.Errors();
    EXPECT_EQ(Attaches(), attaches);
    EXPECT_TRUE(Lit(first));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(kDeadline), 0) << first.Errors();
  }
}

// The signals that end a run: the tray's Exit is what each does, while values flow. Started
// with SIGHUP ignored (nohup), the program outlives its terminal.
TEST_F(ProcessSystemTest, EverySignalThatEndsARunEndsItCleanly) {
  struct Case {
    const char* label;
    int signal;
    bool ignoredAtStart;
    bool ends;
  };
  const Case cases[] = {
      {"SIGHUP", SIGHUP, false, true},
      {"SIGTERM", SIGTERM, false, true},
      {"SIGINT", SIGINT, false, true},
      {"SIGHUP under nohup", SIGHUP, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> argv = ProgramArgs();
    if (c.ignoredAtStart)
      argv.insert(argv.begin(), "/usr/bin/nohup");
    const std::size_t simFrom = sim_.Lines().size();
    ChildProcess program;
    ASSERT_TRUE(program.Start(argv, {config_.EnvEntry()}));
    ASSERT_TRUE(Lit(program, simFrom));
    ASSERT_TRUE(boards_.WaitForLine(xpndr_ + " reporting 64", kDeadline)) << boards_.AllOutput();

    // The signal comes in the middle of a flow of values.
    const std::size_t boardsFrom = boards_.Lines().size();
    const std::size_t exitFrom = sim_.Lines().size();
    for (int i = 0; i < 200; ++i) {
      char value[32];
      std::snprintf(value, sizeof value, "1%02d.%03d1%02d.%03d", i % 100, i, (i + 7) % 100, i);
      sim_.WriteLine(std::string("send RcpDispL=") + value);
      if (i == 100) {
        ASSERT_TRUE(program.Signal(c.signal));
      }
    }
    if (!c.ends) {
      EXPECT_FALSE(program.WaitExit(1s)) << program.Errors();
      EXPECT_TRUE(Lit(program));
      program.Signal(SIGTERM);
    }
    EXPECT_EQ(program.WaitExit(kDeadline), 0) << program.Errors();
    // The simulator was told, and the boards went dark and stopped reporting.
    EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, exitFrom)) << sim_.AllOutput();
    EXPECT_TRUE(boards_.WaitForLine(radio_ + " digits 1-6 \"      \"", kDeadline, boardsFrom))
        << boards_.AllOutput();
    EXPECT_TRUE(boards_.WaitForLine(xpndr_ + " reporting off", kDeadline, boardsFrom))
        << boards_.AllOutput();
  }
}

// A user's process limit counts threads. Under every limit the program either runs, saying which
// thread it had to go without and what it leaves out, or ends saying why; it never aborts, and a
// run it starts ends cleanly, its simulator told.
TEST_F(ProcessSystemTest, AProcessLimitNeverAbortsTheProgram) {
  REQUIRE_OTHER_USERS();
  // The shared names below a temporary folder of the test's own.
  const fs::path tmp = fs::path(config_.Root()) / "tmp";
  fs::create_directories(tmp);
  GiveTo(config_.Root(), *owner_);
  std::vector<std::string> env{config_.EnvEntry(), "TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR="};
  // LeakSanitizer's check at the end needs a thread of its own, which the limit refuses; without
  // it the sanitizer would end the program with an abort of its own.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  const int limits[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 64};
  int ran = 0, refused = 0;
  std::string outcomes;  // per limit: r ran, e ended; + a refused thread was said
  for (const int limit : limits) {
    SCOPED_TRACE("nproc " + std::to_string(limit));
    std::vector<std::string> argv{"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "--"};
    const std::vector<std::string> program = AsUser(*owner_, ProgramArgs());
    argv.insert(argv.end(), program.begin(), program.end());
    const std::size_t simFrom = sim_.Lines().size();
    ChildProcess child;
    ASSERT_TRUE(child.Start(argv, env));
    // Either it connects, or it ends on its own.
    const bool connected = sim_.WaitForLine("connected", 10s, simFrom).has_value();
    if (connected && child.Running()) {
      child.WaitForQuiet(500ms, kDeadline);
      const std::size_t exitFrom = sim_.Lines().size();
      child.Signal(SIGTERM);
      EXPECT_EQ(child.WaitExit(kDeadline), 0) << child.Errors();
      EXPECT_TRUE(sim_.WaitForLine("recv exit", kDeadline, exitFrom));
      ++ran;
    } else {
      const std::optional<int> status = child.WaitExit(kDeadline);
      ASSERT_TRUE(status) << child.Errors();
      EXPECT_LT(*status, 128) << "ended by a signal: " << child.Errors();
      EXPECT_NE(*status, 0) << child.Errors();
      ++refused;
    }
    const std::string& said = child.Errors();
    outcomes += " " + std::to_string(limit) + ":" + (connected ? "r" : "e") +
                (said.find("could not be started") != std::string::npos ? "+" : "");
    EXPECT_EQ(said.find("terminate called"), std::string::npos) << said;
    if (said.find("could not be started") != std::string::npos) {
      EXPECT_NE(said.find("ulimit -u"), std::string::npos) << said;
    }
    if (limit == 64) {
      EXPECT_TRUE(connected);
      EXPECT_EQ(said.find("could not be started"), std::string::npos) << said;
    }
    if (connected) {
      ASSERT_TRUE(sim_.WaitForLine("disconnected", kDeadline, simFrom));
    }
  }
  std::printf(
      "[ figures  ] under %zu process limits the program ran %d times and refused %d "
      "(limit:r ran, e ended, + said a refused thread):%s\n",
      std::size(limits), ran, refused, outcomes.c_str());
}

// Switch reports that come all at once, many more than a pipe's ring holds: the switch reporting
// takes them on the pipe's reader thread as they arrive, so none waits in the ring, none is
// dropped, and every press reaches the simulator. (A full ring and its loss line are the device
// table's own test.) The flood is as large as the one that overflowed the ring under
// ThreadSanitizer when a switch reader thread took the reports from it.
TEST_F(ProcessSystemTest, ABurstOfSwitchReportsLargerThanTheRingReachesTheSimulatorWhole) {
  constexpr int kBurstPresses = 2000;
  ASSERT_TRUE(program_.Start(ProgramArgs(), {config_.EnvEntry()}));
  ASSERT_TRUE(Lit(program_));
  const auto log = config_.MainLog(program_.Pid());
  // Switch 3 is the left radio's first selection button.
  const std::string pressed = "recv " + codes_.at("SwitchesRcpL") + "=1";
  const std::size_t from = sim_.Lines().size();
  // Stopped, the program reads nothing; the emulator's reports wait for it in the socket, and
  // come all at once when it goes on.
  ASSERT_TRUE(program_.Signal(SIGSTOP));
  boards_.WriteLine("pulse " + radio_ + " 3 " + std::to_string(kBurstPresses));
  boards_.WaitForQuiet(500ms, kDeadline);
  ASSERT_TRUE(program_.Signal(SIGCONT));
  int presses = 0;
  for (std::size_t next = from; presses < kBurstPresses; ++presses) {
    const auto at = sim_.WaitForLine(pressed, kDeadline, next);
    if (!at)
      break;
    next = *at + 1;
  }
  EXPECT_EQ(presses, kBurstPresses) << program_.Errors();
  program_.WaitForQuiet(1s, kDeadline);
  std::size_t dropped = 0;
  for (const LogLine& line : ReadLog(log)) {
    if (line.message.find(" input reports dropped") != std::string::npos)
      ++dropped;
  }
  EXPECT_EQ(dropped, 0u);
  std::printf("[ figures  ] a burst of %d presses: %d reached the simulator, %zu loss line(s)\n",
              kBurstPresses, presses, dropped);
}

// A second start, with or without --assign, ends before it opens any board source: the running
// copy's boards are never taken from it.
TEST_F(ProcessSystemTest, ASecondStartLeavesTheRunningCopyItsBoards) {
  ASSERT_TRUE(program_.Start(ProgramArgs(), {config_.EnvEntry()}));
  ASSERT_TRUE(Lit(program_));
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    const char* said;
  };
  const Case cases[] = {
      {"plain", {}, "already running (process "},
      {"--assign", {"--assign", radio_ + "=left"}, "it applies the new position now"},
      {"--assign to a board it does not have", {"--assign", "Z0000001=right"}, "already running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t attaches = Attaches();
    ASSERT_GE(attaches, 1u);
    std::vector<std::string> argv = ProgramArgs();
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    ChildProcess second;
    ASSERT_TRUE(second.Start(argv, {config_.EnvEntry()}));
    EXPECT_EQ(second.WaitExit(kDeadline), 0) << second.Errors();
    EXPECT_NE(second.Errors().find(c.said), std::string::npos) << second.Errors();
    EXPECT_EQ(Attaches(), attaches) << boards_.AllOutput();
    EXPECT_TRUE(Lit(program_));
  }
}

}  // namespace
}  // namespace qo::systest
