// quenmar-orvik --diagnostics FILE: the archive a person attaches to a question, read back entry
// by entry: the version and system, the settings file as it is, the boards the board source has
// with their stored positions, and the newest megabyte of every log of this user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board_serials.h"
#include "support/zip_reader.h"
#include "system_harness.h"

namespace qo::systest {
namespace {

// Bounds each wait on its own, not a whole test, so a test with several waits can run longer than
// this before it fails.
constexpr auto kDeadline = 20s;

// Lays out settings, logs and emulated boards, runs the program once to its exit, then compares
// the archive with what was laid out. The fixtures must be complete before the program starts,
// since it collects everything in that one run.
TEST(DiagnosticsSystemTest, TheArchiveHoldsVersionSettingsBoardsAndTheNewestPartOfEachLog) {
  // A local static runs the call once per process for this body, so repeating the test does not
  // isolate again.
  static const bool isolated = IsolateNamedObjects();
  (void)isolated;
  ConfigFolder config;
  const std::string radio = UniqueSerial('R');
  const std::string other = UniqueSerial('R');
  const std::string xpndr = UniqueSerial('X');
  config.WriteSettings("Orvik Modules", "Server=sim.example\nPort=2001\n");
  // Appended, so the section follows the settings written above. Only the first radio gets a
  // position: its 3 must come back as "right" in boards.txt, while the other radio has none to
  // show.
  std::ofstream(config.ProgramFolder() / "QUENMAR.INI", std::ios::app) << "[Assignments]\n"
                                                                       << radio << "=3\n";
  // An application log, and a controller log longer than the megabyte that goes in: its
  // newest part ends with a line of its own.
  std::ofstream(config.ProgramFolder() / "4242-Quenmar.log") << "an application log line\n";
  const auto day =
      std::filesystem::path(config.Root()) / "Halvorn Limited" / "Controller Logs" / "12-01-26";
  std::filesystem::create_directories(day);
  {
    // The inner block closes the stream, so the whole log is on disk before the program reads it.
    std::ofstream big(day / "Ondrix Controller - 1F.log", std::ios::binary);
    // 16 + 1228800 + 17 bytes make 1228833, which is 180257 more than the 1048576 that go in. The
    // cut therefore falls among the x's and takes the first line with it.
    big << "the oldest line\n" << std::string(1200 * 1024, 'x') << "\nthe newest line\n";
  }

  ChildProcess boards;
  const std::string socket = config.Root() + "/boards.sock";
  ASSERT_TRUE(
      boards.Start({QO_BOARD_EMU, "--plain", "--socket", socket, "--board", "radio-n:" + radio,
                    "--board", "radio-t:" + other, "--board", "xpndr-n:" + xpndr}));
  // The socket must be listening before the program is pointed at it.
  ASSERT_TRUE(boards.WaitForLine("listening " + socket, kDeadline)) << boards.Errors();

  const std::string archive = config.Root() + "/diagnostics.zip";
  ChildProcess program;
  ASSERT_TRUE(program.Start({QO_PROGRAM, "--boards", "emu:" + socket, "--diagnostics", archive},
                            {config.EnvEntry()}));
  ASSERT_EQ(program.WaitExit(kDeadline), 0) << program.Errors();
  // Compared whole, so one extra warning on standard error fails the test too.
  EXPECT_EQ(program.Errors(), "quenmar-orvik: diagnostics saved in " + archive +
                                  "; attach that file to your question\n");
  boards.WriteLine("quit");
  EXPECT_EQ(boards.WaitExit(kDeadline), 0);

  std::string error;
  const auto entries = test::ReadZip(archive, error);
  ASSERT_EQ(error, "");
  std::string names;
  for (const auto& [name, content] : entries)
    names += name + "\n";
  // The full list is compared, so an unexpected entry fails as well as a missing one. The order is
  // by byte value: capitals before lower case, and "4" before "C".
  EXPECT_EQ(names,
            "QUENMAR.INI\nabout.txt\nboards.txt\nlogs/4242-Quenmar.log\n"
            "logs/Controller Logs/12-01-26/Ondrix Controller - 1F.log\n");

  std::ifstream settings(config.ProgramFolder() / "QUENMAR.INI", std::ios::binary);
  EXPECT_EQ(entries.at("QUENMAR.INI"), std::string((std::istreambuf_iterator<char>(settings)), {}));
  const std::string& about = entries.at("about.txt");
  EXPECT_NE(about.find("Quenmar Orvik 10 Module 1."), std::string::npos) << about;
  EXPECT_NE(about.find("System: Linux"), std::string::npos) << about;
  EXPECT_NE(about.find("only its newest 1048576 bytes"), std::string::npos) << about;

  const std::string& found = entries.at("boards.txt");
  EXPECT_NE(found.find("Board source: emu:" + socket + "\n"), std::string::npos) << found;
  EXPECT_NE(found.find(radio + "  type 3318  Norvane-RADIO  stored position: right\n"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find(other + "  type "), std::string::npos) << found;
  EXPECT_NE(found.find("no stored position\n"), std::string::npos) << found;
  EXPECT_NE(found.find(xpndr + "  type "), std::string::npos) << found;

  EXPECT_EQ(entries.at("logs/4242-Quenmar.log"), "an application log line\n");
  const std::string& newest =
      entries.at("logs/Controller Logs/12-01-26/Ondrix Controller - 1F.log");
  EXPECT_EQ(newest.size(), 1024u * 1024u);
  // 16 is the length of "the newest line" with its newline, so the kept part must run to the very
  // end of the log.
  EXPECT_EQ(newest.substr(newest.size() - 16), "the newest line\n");
  EXPECT_EQ(newest.find("the oldest line"), std::string::npos);
}

TEST(DiagnosticsSystemTest, WhileACopyRunsTheBoardsAreLeftToIt) {
  static const bool isolated = IsolateNamedObjects();
  (void)isolated;
  ConfigFolder config;
  config.WriteSettings("Orvik Modules", "Port=1\nReconnect=60000\n");
  ChildProcess running;
  ASSERT_TRUE(running.Start({QO_PROGRAM, "--no-tray"}, {config.EnvEntry()}));
  // The first copy must be up before the second starts; otherwise the second might find no running
  // copy to leave the boards to.
  ASSERT_TRUE(running.WaitForErrorText("connecting to", kDeadline)) << running.Errors();

  const std::string archive = config.Root() + "/diagnostics.zip";
  ChildProcess program;
  ASSERT_TRUE(program.Start({QO_PROGRAM, "--diagnostics", archive}, {config.EnvEntry()}));
  ASSERT_EQ(program.WaitExit(kDeadline), 0) << program.Errors();
  std::string error;
  const auto entries = test::ReadZip(archive, error);
  ASSERT_EQ(error, "");
  // The exact text carries the first copy's process number, which ties the answer to that copy.
  EXPECT_EQ(entries.at("boards.txt"),
            "Board source: this machine's boards\nThe running copy (process " +
                std::to_string(running.Pid()) +
                ") has the boards; \"Save diagnostics...\" in its tray menu lists them with "
                "their states.\n");
  // Saving diagnostics must leave the running copy alive, and it must still end normally on
  // SIGTERM.
  EXPECT_TRUE(running.Running());
  running.Signal(SIGTERM);
  EXPECT_EQ(running.WaitExit(kDeadline), 0);
}

}  // namespace
}  // namespace qo::systest
