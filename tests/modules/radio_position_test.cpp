// Which panel a radio board is: the stored assignment, the command-line form of it, the question
// with its identification mode on the board, and the answer when there is no desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_rig.h"
#include "controller/protocol.h"
#include "logging/log_file.h"
#include "modules/radio/radio_assignments.h"
#include "modules/radio/radio_select_dlg.h"
#include "modules/radio/radio_variants.h"
#include "platform/event_loop.h"
#include "platform/system.h"
#include "settings/profile_settings.h"
#include "simulator_side.h"

namespace qo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(RadioAssignmentTest, ParsesPositionWordsAndAssignments) {
  const std::pair<const char*, int> words[] = {{"left", 1},   {"LEFT", 1},    {"Center", 2},
                                               {"right", 3},  {"centre", -1}, {"", -1},
                                               {"left ", -1}, {"2", -1}};
  for (const auto& [word, position] : words)
    EXPECT_EQ(ParseRadioPosition(word), position) << word;

  struct Case {
    const char* text;
    bool ok;
    const char* serial;
    int position;
  };
  const Case cases[] = {
      {"0000082E=left", true, "0000082E", 1},
      {"ABC=center", true, "ABC", 2},
      {"12345678=RIGHT", true, "12345678", 3},
      {"=left", false, "", 0},
      {"123456789=left", false, "", 0},  // longer than a board's serial number
      {"A B=left", false, "", 0},
      {"AB]=right", false, "", 0},
      {"AB;=right", false, "", 0},
      {"AB", false, "", 0},
      {"AB=up", false, "", 0},
      {"A=B=left", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string serial = "unchanged";
    int position = 0;
    EXPECT_EQ(ParseRadioAssignment(c.text, serial, position), c.ok) << c.text;
    EXPECT_EQ(serial, c.ok ? c.serial : "unchanged") << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
}

TEST(RadioAssignmentTest, WritesOnlyValidPositionsIntoAssignments) {
  modtest::TempConfigHome home;
  EXPECT_TRUE(AssignRadioPosition("0000082E", 3));
  EXPECT_TRUE(AssignRadioPosition("ABC", 1));
  EXPECT_TRUE(AssignRadioPosition("ABC", 2));  // a later assignment replaces the earlier one
  EXPECT_FALSE(AssignRadioPosition("DEF", 0));
  EXPECT_FALSE(AssignRadioPosition("DEF", 4));
  EXPECT_FALSE(AssignRadioPosition("", 1));
  EXPECT_FALSE(AssignRadioPosition("DE\nF", 1));
  const ProfileSettings assignments(kAssignmentsSection);
  EXPECT_EQ(assignments.ReadInt("0000082E", -1), 3);
  EXPECT_EQ(assignments.ReadInt("ABC", -1), 2);
  EXPECT_EQ(assignments.ReadInt("DEF", -1), -1);
}

// The distinct single-segment states that digits 1..6 went through together, replayed from the
// row reports the board received.
std::vector<std::uint8_t> IdentificationSteps(const BoardEmulator& board) {
  std::vector<std::uint8_t> steps;
  protocol::LedMatrixRows rows{};
  for (const auto& report : board.WrittenReports()) {
    const auto row = protocol::ParseLedMatrixRow(report.bytes);
    if (report.pipe != 1 || !report.accepted || !row)
      continue;
    rows[static_cast<std::size_t>(row->row)] = row->columns;
    const std::uint8_t pattern = protocol::DigitPatternAt(rows, 1);
    bool same = true;
    for (int digit = 2; digit <= 6; ++digit)
      same = same && protocol::DigitPatternAt(rows, digit) == pattern;
    const bool single = pattern != 0 && (pattern & (pattern - 1)) == 0;
    if (same && single && (steps.empty() || steps.back() != pattern))
      steps.push_back(pattern);
  }
  return steps;
}

class RadioPositionTest : public ::testing::Test {
 protected:
  modtest::TempConfigHome home;
  modtest::SimulatorSide simulator;
  platform::QueueLoop loop;
  modtest::BoardRig boards;
};

TEST_F(RadioPositionTest, IdentificationRunsOneSegmentAroundEveryActiveDigit) {
  BoardEmulator& board = boards.Plug(0x3318, "RMPIDENT");
  boards.Open();
  {
    CRadioSelectDlg dialog(boards.Controller("RMPIDENT"), 1, 6, 7, 6, std::chrono::milliseconds(5));
    dialog.OnInitDialog();
    ASSERT_TRUE(boards.WaitForBoards([&] { return IdentificationSteps(board).size() >= 8; }));
    const std::vector<std::uint8_t> steps = IdentificationSteps(board);
    // Segments a, b, c, d, e, f and round again.
    EXPECT_THAT(std::vector<std::uint8_t>(steps.begin(), steps.begin() + 8),
                ElementsAre(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x01, 0x02));
    EXPECT_EQ(dialog.Position(), -1);

    struct Click {
      void (CRadioSelectDlg::*handler)();
      const char* standby;
      int position;
    };
    const Click clicks[] = {{&CRadioSelectDlg::OnRight, " R1GH7", 3},
                            {&CRadioSelectDlg::OnLeft, "LEF7  ", 1},
                            {&CRadioSelectDlg::OnCenter, "CEN7ER", 2}};
    for (const Click& click : clicks) {
      (dialog.*click.handler)();
      EXPECT_EQ(board.DigitsText(7, 12), click.standby);
      EXPECT_EQ(dialog.Position(), click.position);
    }
    dialog.OnDestroy();
    EXPECT_EQ(dialog.Position(), 2);
  }
  // The active digits were blanked and the matrix switched off.
  EXPECT_FALSE(board.LedMatrixEnabled());
  for (int digit = 1; digit <= 6; ++digit) {
    EXPECT_EQ(protocol::DigitPatternAt(board.LedRows(), digit), 0) << digit;
  }
}

TEST_F(RadioPositionTest, ClosingStopsIdentificationWithinOneStep) {
  BoardEmulator& board = boards.Plug(0x3318, "RMPIDENT");
  boards.Open();
  // A step far longer than any test: the stop must not wait for it to pass.
  CRadioSelectDlg dialog(boards.Controller("RMPIDENT"), 1, 6, 7, 6, std::chrono::hours(1));
  dialog.OnInitDialog();
  ASSERT_TRUE(boards.WaitForBoards([&] { return !IdentificationSteps(board).empty(); }));
  dialog.OnDestroy();
  EXPECT_FALSE(board.LedMatrixEnabled());
  dialog.OnDestroy();  // a second close is harmless
}

// A window that clicks the given choices ('L', 'C', 'R') and closes with Save or Cancel.
class ScriptedDialog final : public IRadioPositionDialog {
 public:
  ScriptedDialog(std::string clicks, bool save) : clicks_(std::move(clicks)), save_(save) {}
  bool IsInteractive() const override { return true; }
  bool RunModal(CRadioSelectDlg& selection) override {
    ++runs;
    for (char click : clicks_) {
      if (click == 'L')
        selection.OnLeft();
      if (click == 'C')
        selection.OnCenter();
      if (click == 'R')
        selection.OnRight();
    }
    return save_;
  }
  int runs = 0;

 private:
  std::string clicks_;
  bool save_;
};

TEST_F(RadioPositionTest, AnswerDecidesWhetherTheBoardIsAssignedAndStored) {
  ProfileSettings().WriteInt("Logging", 1);
  CModuleWorkerNorvaneRMPRadio module(simulator.LinkAddress(), &loop);
  simulator.Attach(module);
  simulator.SendLexicon();
  simulator.SendValue("RcpDispR", "118.000121.500");

  struct Case {
    const char* clicks;
    bool save;
    int stored;  // what "Assignments" holds afterwards
  };
  const Case cases[] = {
      {"RL", true, 1},  // the last click counts
      {"R", true, 3},
      {"C", false, -1},  // cancelled after a click
      {"", true, -1},    // saved without a click
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string serial = "RMPASK0" + std::to_string(number++);
    BoardEmulator& board = boards.Plug(0x3318, serial);
    ScriptedDialog dialog(c.clicks, c.save);
    module.SetPositionDialog(&dialog);
    module.OfferControllers(boards.Open());
    EXPECT_EQ(dialog.runs, 1) << serial;
    EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt(serial, -1), c.stored) << serial;
    EXPECT_EQ(board.LedMatrixEnabled(), c.stored != -1) << serial;
    if (c.stored == 3) {
      EXPECT_EQ(board.DigitsText(1, 12), "118.000121.500");
    }
    module.ClearControllers();
    boards.Close();
    boards.Unplug(serial);
  }
  const std::string log = GetLogFolder() + platform::kPathSeparator +
                          MakeLogFileName(CModuleWorkerNorvaneRMPRadio::kModuleName);
  const auto lines = modtest::LogMessages(log, "CModuleWorkerRadioBase::AddController");
  EXPECT_THAT(lines, Contains("Radio picked as 1"));
  EXPECT_THAT(lines, Contains("Radio picked as -1"));
  EXPECT_THAT(lines, Contains("Controller not assigned"));
  module.SetPositionDialog(nullptr);
}

TEST_F(RadioPositionTest, StoredPositionsAreUsedWithoutAskingAndWithoutDesktopNobodyIsAsked) {
  ProfileSettings().WriteInt("Logging", 1);
  CModuleWorkerNorvaneRMPRadio module(simulator.LinkAddress(), &loop);
  ScriptedDialog dialog("L", true);
  module.SetPositionDialog(&dialog);
  BoardEmulator& stored = boards.Plug(0x3318, "RMPSTORE");
  BoardEmulator& edited = boards.Plug(0x3318, "RMPEDIT1");
  ProfileSettings(kAssignmentsSection).WriteInt("RMPSTORE", 2);
  ProfileSettings(kAssignmentsSection).WriteInt("RMPEDIT1", 4);  // edited by hand: no such panel
  module.OfferControllers(boards.Open());
  EXPECT_EQ(dialog.runs, 0);
  EXPECT_TRUE(stored.LedMatrixEnabled());
  EXPECT_FALSE(edited.LedMatrixEnabled());
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("RMPEDIT1", -1), 4);
  module.ClearControllers();
  boards.Close();
  boards.Unplug("RMPSTORE");
  boards.Unplug("RMPEDIT1");

  // The headless answer: the board is left alone and the log says how to assign it.
  module.SetPositionDialog(nullptr);
  BoardEmulator& unknown = boards.Plug(0x3318, "RMPNEW01");
  module.OfferControllers(boards.Open());
  EXPECT_FALSE(unknown.LedMatrixEnabled());
  EXPECT_EQ(unknown.SwitchReportingMode(), protocol::SwitchMode::kOff);
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("RMPNEW01", -1), -1);
  const std::string log = GetLogFolder() + platform::kPathSeparator +
                          MakeLogFileName(CModuleWorkerNorvaneRMPRadio::kModuleName);
  const auto hints = modtest::LogMessages(log, "CModuleWorkerRadioBase::SelectRadioPosition");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_THAT(hints[0], HasSubstr("quenmar-orvik --assign SERIAL=left|center|right"));
  EXPECT_THAT(hints[0], HasSubstr("RMPNEW01"));
  module.ClearControllers();
}

}  // namespace
}  // namespace qo
