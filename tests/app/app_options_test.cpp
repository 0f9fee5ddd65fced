/*
 * Checks how the command line is parsed, which options end the program before it runs, how the
 * board source is chosen and what the usage text offers. Most tests walk a table of cases and name
 * the current one with SCOPED_TRACE, so a failure tells which row it came from. The source tests
 * pass in their own factory for the machine's boards and a flag for Unix-domain sockets, so both
 * kinds of system can be tried on either one. One test really waits for an emulator that is not
 * there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/board_source.h"
#include "platform/emu_hid.h"
#include "support/fake_hid.h"

namespace qo {
namespace {

using namespace std::chrono_literals;

// Puts the program name in front, where argv has it, so that the cases list just the options. The
// vector is a copy, and an empty one still gives an argument count of 1.
AppOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quenmar-orvik");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(AppOptionsTest, AcceptsEveryOptionInBothForms) {
  struct Case {
    std::vector<const char*> args;
    bool help, version, noTray, listPanels;
    std::string boards;
    std::vector<std::string> assignments;
  };
  // The --assign row mixes both forms and shows that repeats add up in order. Its values hold an
  // equals sign themselves: "--assign=ABC=right" must be split at the first one, giving
  // "ABC=right".
  const Case cases[] = {
      {{}, false, false, false, false, "", {}},
      {{"--help"}, true, false, false, false, "", {}},
      {{"-h"}, true, false, false, false, "", {}},
      {{"--version"}, false, true, false, false, "", {}},
      {{"--no-tray"}, false, false, true, false, "", {}},
      {{"--list-panels"}, false, false, false, true, "", {}},
      {{"--boards", "emu:/tmp/b.sock"}, false, false, false, false, "emu:/tmp/b.sock", {}},
      {{"--boards=emu:/tmp/b.sock", "--no-tray"}, false, false, true, false, "emu:/tmp/b.sock", {}},
      {{"--assign", "0000082E=left", "--assign=ABC=right"},
       false,
       false,
       false,
       false,
       "",
       {"0000082E=left", "ABC=right"}},
  };
  for (const auto& c : cases) {
    const AppOptions o = Parse(c.args);
    // The first row has no arguments, and indexing an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.noTray, c.noTray);
    EXPECT_EQ(o.listPanels, c.listPanels);
    EXPECT_EQ(o.boards, c.boards);
    EXPECT_EQ(o.assignments, c.assignments);
  }
}

TEST(AppOptionsTest, RefusesWhatItCannotUse) {
  // An unknown option, a bare word, a missing or empty value, and a value given to a switch that
  // takes none.
  const std::vector<std::vector<const char*>> cases = {
      {"--bogus"},  {"tray"},        {"--boards"},   {"--boards="},
      {"--assign"}, {"--no-tray=1"}, {"--help=yes"}, {"--list-panels=all"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    // Only the presence of a message is checked; its wording is free to change.
    EXPECT_NE(Parse(args).error, "");
  }
}

TEST(AppOptionsTest, HelpVersionAndFaultsEndTheProgramBeforeItRuns) {
  const struct {
    std::vector<const char*> args;
    // The exit status, or nothing when the program is to go on and run.
    std::optional<int> status;
  } cases[] = {
      {{"--bogus"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--list-panels"}, 0},
      {{"--no-tray"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
    // Both captures end inside the same pass, before the checks: Google Test allows one capture
    // per stream at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(AnswerWithoutRunning(Parse(c.args), "quenmar-orvik"), c.status);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // What the program says goes where a person looks for it: usage faults on standard error.
    if (c.status == 2)
      EXPECT_NE(err.find("Usage"), std::string::npos) << err;
    else if (c.status == 0)
      EXPECT_NE(out.find("quenmar-orvik"), std::string::npos) << out;
    else
      EXPECT_EQ(out + err, "");
  }
}

TEST(BoardSourceTest, ChoosesTheMachineOrAnEmulatorTheSystemCanReach) {
  struct Case {
    const char* option;
    bool unixSockets;
    // What each row should lead to: the machine's own boards, an emulator, or an error.
    enum { kMachine, kEmulator, kRefused } expected;
  };
  const Case cases[] = {
      {"", true, Case::kMachine},
      {"", false, Case::kMachine},
      {"emu:/tmp/qo-no-such-emulator", true, Case::kEmulator},
      {"emu:tcp:127.0.0.1:1", true, Case::kEmulator},
      {"emu:tcp:127.0.0.1:1", false, Case::kEmulator},
      // A Unix-domain socket where the system has none, and texts that name no source.
      {"emu:/tmp/qo-no-such-emulator", false, Case::kRefused},
      {"emu:tcp:localhost:1", true, Case::kRefused},
      {"emu:", true, Case::kRefused},
      {"hidraw", true, Case::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.unixSockets ? " with" : " without") + " sockets");
    bool machineAsked = false;
    std::string error;
    // The final 0ms replaces the default wait for a first board, which would otherwise slow down
    // the emulator rows.
    const std::optional<BoardSource> source = ChooseBoardSource(
        c.option,
        [&] {
          // Records the call, since an emulator or a refused text must not open the machine's
          // boards on the way.
          machineAsked = true;
          return BoardSource{std::make_unique<platform::FakeHidPlatform>(), nullptr, nullptr};
        },
        c.unixSockets, error, 0ms);
    EXPECT_EQ(machineAsked, c.expected == Case::kMachine);
    if (c.expected == Case::kRefused) {
      EXPECT_FALSE(source.has_value());
      // The message names what was given and what to give instead.
      EXPECT_NE(error.find(std::string("\"") + c.option + "\""), std::string::npos) << error;
      EXPECT_NE(error.find("emu:tcp:127.0.0.1:PORT"), std::string::npos) << error;
      // Compares two truths: the path form is suggested exactly when the system has Unix-domain
      // sockets.
      EXPECT_EQ(error.find("emu:PATH") != std::string::npos, c.unixSockets) << error;
    } else {
      // ASSERT rather than EXPECT, because the lines below dereference the optional.
      ASSERT_TRUE(source.has_value()) << error;
      EXPECT_NE(source->hid, nullptr);
      // The factory above leaves the events null, so a non-null pointer here can come only from
      // the emulator's source.
      EXPECT_EQ(source->events != nullptr, c.expected == Case::kEmulator);
      // The machine's source words its own line (here: none); the emulator's is the source's.
      EXPECT_EQ(static_cast<bool>(source->noBoardLine), c.expected == Case::kEmulator);
    }
  }
}

// With no board found, the status names what to look at: an emulator that is not reached is
// said with the system's reason, after the start has waited for its first board a bounded time.
TEST(AppOptionsTest, UnreachableEmulatorIsSaidWithTheSystemsReason) {
  if (!platform::EmuUnixSocketsAvailable())
    GTEST_SKIP() << "the reasons are this system's words; emu_socket_win32_test has Winsock's";
  const struct {
    const char* option;
    const char* line;
  } cases[] = {
      {"emu:/tmp/qo-no-such-emulator/boards.sock",
       "cannot reach the board emulator at /tmp/qo-no-such-emulator/boards.sock: No such file or "
       "directory"},
      {"emu:tcp:127.0.0.1:1",
       "cannot reach the board emulator at tcp:127.0.0.1:1: Connection refused"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    // No wait is given, so the default applies, and the bounds below measure it.
    const std::optional<BoardSource> source = ChooseBoardSource(
        c.option, [] { return BoardSource{}; }, true, error);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(source.has_value()) << error;
    // The lower bound shows that the start does not give up early when nobody answers; the upper
    // one leaves 5 seconds of slack for a slow test machine.
    EXPECT_GE(waited, kFirstEmulatedBoardWait) << c.option;
    EXPECT_LT(waited, kFirstEmulatedBoardWait + 5s) << c.option;
    // Checked before the call below, since calling an empty std::function throws.
    ASSERT_TRUE(source->noBoardLine);
    // The two rows fail for different reasons, a path that does not exist and a port where nothing
    // listens, so a fixed text in place of the system's reason could not pass both.
    EXPECT_EQ(source->noBoardLine(), c.line);
  }
}

TEST(UsageTextTest, OffersOnlyTheBoardSourcesAndEndingsOfThisSystem) {
  const std::string usage = UsageText("quenmar-orvik");
  EXPECT_NE(usage.find("emu:tcp:127.0.0.1:PORT"), std::string::npos);
#if defined(_WIN32)
  // The Windows text must leave out the socket path and the signal, and name the key press that
  // ends the program instead.
  EXPECT_EQ(usage.find("emu:PATH"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("SIGTERM"), std::string::npos) << usage;
  EXPECT_NE(usage.find("Ctrl-C"), std::string::npos) << usage;
#else
  EXPECT_NE(usage.find("emu:PATH"), std::string::npos) << usage;
  EXPECT_NE(usage.find("SIGTERM"), std::string::npos) << usage;
#endif
}

}  // namespace
}  // namespace qo
