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
#include "modules/radio/radio_position_questions.h"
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
using ::testing::Not;

TEST(RadioAssignmentTest, ParsesPositionWordsAndAssignments) {
  const std::pair<const char*, int> words[] = {{"left", 1},   {"LEFT", 1},   {"Center", 2},
                                               {"right", 3},  {"centre", 2}, {"", -1},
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
      {"ABC=Centre", true, "ABC", 2},
      {"ABC=centr", false, "", 0},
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
    CRadioSelectDlg dialog(boards.Controller("RMPIDENT"), 1, 6, 7, 6);
    dialog.OnInitDialog();
    // Each step is shown before the next one (they are 300 ms apart when the dialog runs).
    boards.Shown(board);
    for (int step = 1; step < 8; ++step) {
      dialog.OnIdentifyStep();
      boards.Shown(board);
    }
    const std::vector<std::uint8_t> steps = IdentificationSteps(board);
    // Segments a, b, c, d, e, f and round again.
    EXPECT_THAT(steps, ElementsAre(0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x01, 0x02));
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
      EXPECT_EQ(boards.Shown(board).DigitsText(7, 12), click.standby);
      EXPECT_EQ(dialog.Position(), click.position);
    }
    dialog.OnDestroy();
    EXPECT_EQ(dialog.Position(), 2);
  }
  // The active digits were blanked and the matrix switched off.
  EXPECT_FALSE(boards.Shown(board).LedMatrixEnabled());
  for (int digit = 1; digit <= 6; ++digit) {
    EXPECT_EQ(protocol::DigitPatternAt(boards.Shown(board).LedRows(), digit), 0) << digit;
  }
}

TEST_F(RadioPositionTest, ClosingEndsIdentificationAndLaterStepsWriteNothing) {
  BoardEmulator& board = boards.Plug(0x3318, "RMPIDENT");
  boards.Open();
  CRadioSelectDlg dialog(boards.Controller("RMPIDENT"), 1, 6, 7, 6);
  dialog.OnInitDialog();
  ASSERT_FALSE(IdentificationSteps(boards.Shown(board)).empty());
  dialog.OnDestroy();
  EXPECT_FALSE(boards.Shown(board).LedMatrixEnabled());
  const std::size_t written = boards.Shown(board).WrittenReports().size();
  dialog.OnIdentifyStep();  // a timer tick that was already on its way
  dialog.OnDestroy();       // a second close is harmless
  EXPECT_EQ(boards.Shown(board).WrittenReports().size(), written);
}

// A window that records what it is asked to show; the test answers for the person.
class ScriptedDialog final : public IRadioPositionDialog {
 public:
  bool IsInteractive() const override { return true; }
  void Show(CRadioSelectDlg& selection, std::function<void(bool)> closed) override {
    EXPECT_EQ(selection_, nullptr) << "a second question while one is open";
    ++shown;
    selection_ = &selection;
    closed_ = std::move(closed);
  }
  void Close() override {
    if (selection_ != nullptr)
      ++closedByProgram;
    selection_ = nullptr;
    closed_ = nullptr;
  }

  bool IsOpen() const { return selection_ != nullptr; }
  CRadioSelectDlg* Selection() const { return selection_; }
  // Clicks the given choices ('L', 'C', 'R') and closes with Save or Cancel.
  void Answer(const std::string& clicks, bool save) {
    ASSERT_NE(selection_, nullptr);
    for (char click : clicks) {
      if (click == 'L')
        selection_->OnLeft();
      if (click == 'C')
        selection_->OnCenter();
      if (click == 'R')
        selection_->OnRight();
    }
    auto closed = std::move(closed_);
    selection_ = nullptr;
    closed_ = nullptr;
    closed(save);
  }

  int shown = 0;
  int closedByProgram = 0;

 private:
  CRadioSelectDlg* selection_ = nullptr;
  std::function<void(bool)> closed_;
};

TEST_F(RadioPositionTest, AnswerDecidesWhetherTheBoardIsAssignedAndStored) {
  ProfileSettings().WriteInt("Logging", 1);
  CModuleWorkerNorvaneRMPRadio module(&loop);
  simulator.Attach(module);
  simulator.SendLexicon();
  simulator.SendValue("RcpDispR", "118.000121.500");
  ScriptedDialog dialog;
  CRadioPositionQuestions questions(dialog, &loop);
  module.SetPositionQuestions(&questions);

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
    module.OfferControllers(boards.Open());
    // The offer returns at once: the board waits, in identification mode, for the answer.
    ASSERT_TRUE(dialog.IsOpen()) << serial;
    EXPECT_EQ(questions.OpenQuestion(), serial);
    EXPECT_FALSE(IdentificationSteps(boards.Shown(board)).empty()) << serial;
    EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt(serial, -1), -1) << serial;
    dialog.Answer(c.clicks, c.save);
    EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt(serial, -1), c.stored) << serial;
    EXPECT_EQ(boards.Shown(board).LedMatrixEnabled(), c.stored != -1) << serial;
    if (c.stored == 3) {
      EXPECT_EQ(boards.Shown(board).DigitsText(1, 12), "118.000121.500");
    }
    module.ClearControllers();
    boards.Close();
    boards.Unplug(serial);
    loop.RunPending();
  }
  EXPECT_EQ(dialog.shown, 4);
  const std::string log = GetLogFolder() + platform::kPathSeparator +
                          MakeLogFileName(CModuleWorkerNorvaneRMPRadio::kModuleName);
  const auto lines = modtest::LogMessages(log, "CModuleWorkerRadioBase::AddController");
  EXPECT_THAT(lines, Contains("Radio picked as 1"));
  EXPECT_THAT(lines, Contains("Radio picked as -1"));
  EXPECT_THAT(lines, Contains("Controller not assigned"));
  module.SetPositionQuestions(nullptr);
}

TEST_F(RadioPositionTest, EachChoiceNamesTheRadioBoardAlreadyThere) {
  CModuleWorkerNorvaneRMPRadio module(&loop);
  ScriptedDialog dialog;
  CRadioPositionQuestions questions(dialog, &loop);
  module.SetPositionQuestions(&questions);
  // As the main window wires it: the boards the radio modules drive at a position, but the one
  // asked about.
  questions.SetOccupants([&module](int position, const std::string& asked) {
    std::string there;
    for (const std::string& serial : module.BoardsAt(position))
      there += serial == asked ? "" : serial;
    return there;
  });
  ProfileSettings(kAssignmentsSection).WriteInt("RADIO002", 1);
  boards.Plug(0x3318, "RADIO002");
  boards.Plug(0x3318, "RADIO003");
  module.OfferControllers(boards.Open());
  ASSERT_TRUE(dialog.IsOpen());
  EXPECT_EQ(questions.OpenQuestion(), "RADIO003");
  const CRadioSelectDlg& selection = *dialog.Selection();
  EXPECT_EQ(selection.Occupant(1), "RADIO002");
  EXPECT_EQ(selection.Occupant(2), "");
  EXPECT_EQ(RadioChoiceLabel(1, selection.Occupant(1)), "Left - RADIO002 is there");
  EXPECT_EQ(RadioChoiceLabel(3, selection.Occupant(3)), "Right");
  EXPECT_THAT(RadioPositionQuestion("RADIO003"), HasSubstr("one segment runs around each digit"));
  EXPECT_THAT(RadioPositionQuestion("RADIO003"), HasSubstr("asks again next time"));
  // Told once the module applied the answer, so a menu built then shows the new position.
  std::vector<std::string> answered;
  questions.SetAnswered([&](const std::string& serial) {
    answered.push_back(serial + " at " + std::to_string(module.BoardPosition(serial)));
  });
  dialog.Answer("R", true);
  EXPECT_THAT(answered, ElementsAre("RADIO003 at 3"));
  EXPECT_THAT(module.BoardsAt(3), ElementsAre("RADIO003"));
  module.ClearControllers();
  boards.Close();
  module.SetPositionQuestions(nullptr);
}

TEST_F(RadioPositionTest, StoredPositionsAreUsedWithoutAskingAndWithoutDesktopNobodyIsAsked) {
  ProfileSettings().WriteInt("Logging", 1);
  CModuleWorkerNorvaneRMPRadio module(&loop);
  ScriptedDialog dialog;
  CRadioPositionQuestions questions(dialog, &loop);
  module.SetPositionQuestions(&questions);
  BoardEmulator& stored = boards.Plug(0x3318, "RMPSTORE");
  BoardEmulator& edited = boards.Plug(0x3318, "RMPEDIT1");
  ProfileSettings(kAssignmentsSection).WriteInt("RMPSTORE", 2);
  ProfileSettings(kAssignmentsSection).WriteInt("RMPEDIT1", 4);  // edited by hand: no such panel
  module.OfferControllers(boards.Open());
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_TRUE(boards.Shown(stored).LedMatrixEnabled());
  EXPECT_FALSE(boards.Shown(edited).LedMatrixEnabled());
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("RMPEDIT1", -1), 4);
  module.ClearControllers();
  boards.Close();
  boards.Unplug("RMPSTORE");
  boards.Unplug("RMPEDIT1");

  // The headless answer: the board is left alone and the log says how to assign it.
  module.SetPositionQuestions(nullptr);
  BoardEmulator& unknown = boards.Plug(0x3318, "RMPNEW01");
  module.OfferControllers(boards.Open());
  EXPECT_FALSE(boards.Shown(unknown).LedMatrixEnabled());
  EXPECT_EQ(boards.Shown(unknown).SwitchReportingMode(), protocol::SwitchMode::kOff);
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("RMPNEW01", -1), -1);
  const std::string log = GetLogFolder() + platform::kPathSeparator +
                          MakeLogFileName(CModuleWorkerNorvaneRMPRadio::kModuleName);
  const auto hints = modtest::LogMessages(log, "CModuleWorkerRadioBase::SelectRadioPosition");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_THAT(hints[0], HasSubstr("quenmar-orvik --assign SERIAL=left|center|right"));
  EXPECT_THAT(hints[0], HasSubstr("RMPNEW01"));
  module.ClearControllers();
}

// Both radio families with one window between them, as the desktop has it; boards are loaded
// and reloaded the way the main window does it.
class RadioQuestionQueueTest : public RadioPositionTest {
 protected:
  RadioQuestionQueueTest() {
    norvane.SetPositionQuestions(&questions);
    talberd.SetPositionQuestions(&questions);
  }
  ~RadioQuestionQueueTest() override {
    Close();
    norvane.SetPositionQuestions(nullptr);
    talberd.SetPositionQuestions(nullptr);
  }
  void Load() {
    const ControllerMap found = boards.Open();
    norvane.OfferControllers(found);
    talberd.OfferControllers(found);
  }
  void Close() {
    norvane.ClearControllers();
    talberd.ClearControllers();
    boards.Close();
  }
  // A reload, then whatever the loop does after it.
  void Reload() {
    Close();
    Load();
    loop.RunPending();
  }

  ScriptedDialog dialog;
  CRadioPositionQuestions questions{dialog, &loop};
  CModuleWorkerNorvaneRMPRadio norvane{&loop};
  CModuleTalberdRadio talberd{&loop};
};

TEST_F(RadioQuestionQueueTest, OneQuestionAtATimeOnePerBoardInArrivalOrder) {
  boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QRADIO02");
  Load();
  // Reloads as further boards arrive: the first question stays open the whole time, and boards
  // the registry lists earlier still queue behind the ones that came first.
  boards.Plug(CModuleTalberdRadio::kBoardType, "QRADIO01");
  Reload();
  boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QRADIO00");
  Reload();
  Reload();
  EXPECT_EQ(dialog.shown, 1);
  EXPECT_EQ(dialog.closedByProgram, 0);
  EXPECT_THAT(questions.Questions(), ElementsAre("QRADIO02", "QRADIO01", "QRADIO00"));

  // Each answer shows the next question.
  dialog.Answer("L", true);
  EXPECT_EQ(questions.OpenQuestion(), "QRADIO01");
  dialog.Answer("C", true);
  EXPECT_EQ(questions.OpenQuestion(), "QRADIO00");
  dialog.Answer("R", false);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(dialog.shown, 3);
  const ProfileSettings assignments(kAssignmentsSection);
  EXPECT_EQ(assignments.ReadInt("QRADIO02", -1), 1);
  EXPECT_EQ(assignments.ReadInt("QRADIO01", -1), 2);
  EXPECT_EQ(assignments.ReadInt("QRADIO00", -1), -1);
  EXPECT_TRUE(boards.Emulator("QRADIO02").LedMatrixEnabled());
  EXPECT_TRUE(boards.Emulator("QRADIO01").LedMatrixEnabled());
  EXPECT_FALSE(boards.Emulator("QRADIO00").LedMatrixEnabled());
}

TEST_F(RadioQuestionQueueTest, AnOpenQuestionFollowsItsBoardThroughAReload) {
  simulator.Attach(norvane);
  simulator.SendLexicon();
  simulator.SendValue("RcpDispC", "121.500118.000");
  BoardEmulator& board = boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QRELOAD1");
  Load();
  dialog.Selection()->OnLeft();
  Reload();
  // The board object the question started with is gone; steps and the answer reach the new one.
  EXPECT_EQ(dialog.Selection()->Board(), boards.Controller("QRELOAD1"));
  EXPECT_TRUE(boards.Shown(board).LedMatrixEnabled());
  EXPECT_EQ(boards.Shown(board).DigitsText(7, 12), "LEF7  ");  // the choice so far is shown again
  const std::size_t written = boards.Shown(board).WrittenReports().size();
  dialog.Selection()->OnIdentifyStep();
  EXPECT_GT(boards.Shown(board).WrittenReports().size(), written);
  dialog.Answer("C", true);
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("QRELOAD1", -1), 2);
  EXPECT_EQ(boards.Shown(board).DigitsText(1, 12), "121.500118.000");
}

TEST_F(RadioQuestionQueueTest, QuestionsOfBoardsThatAreNotOfferedAgainAreWithdrawn) {
  ProfileSettings().WriteInt("Logging", 1);
  // One load offers the boards module by module: these are asked in this order.
  boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QGONE001");
  boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QGONE002");
  boards.Plug(CModuleTalberdRadio::kBoardType, "QSTAYS03");
  Load();
  ASSERT_THAT(questions.Questions(), ElementsAre("QGONE001", "QGONE002", "QSTAYS03"));
  // The open question's board and a queued one are pulled out.
  boards.Unplug("QGONE001");
  boards.Unplug("QGONE002");
  Reload();
  EXPECT_EQ(dialog.closedByProgram, 1);
  EXPECT_THAT(questions.Questions(), ElementsAre("QSTAYS03"));
  EXPECT_EQ(dialog.shown, 2);

  // The boards are closed (the simulator went away) and not loaded again: nothing is left to ask.
  Close();
  loop.RunPending();
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_TRUE(questions.Questions().empty());
  const ProfileSettings assignments(kAssignmentsSection);
  for (const char* serial : {"QGONE001", "QGONE002", "QSTAYS03"})
    EXPECT_EQ(assignments.ReadInt(serial, -1), -1) << serial;
  const std::string log = GetLogFolder() + platform::kPathSeparator +
                          MakeLogFileName(CModuleWorkerNorvaneRMPRadio::kModuleName);
  EXPECT_THAT(modtest::LogMessages(log, "CModuleWorkerRadioBase::AddController"),
              Not(Contains(HasSubstr("Radio picked"))));
}

TEST_F(RadioQuestionQueueTest, AModuleThatGoesTakesItsQuestionsWithIt) {
  boards.Plug(CModuleTalberdRadio::kBoardType, "QMODULE1");
  boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QMODULE2");
  {
    CModuleTalberdRadio leaving(&loop);
    leaving.SetPositionQuestions(&questions);
    const ControllerMap found = boards.Open();
    leaving.OfferControllers(found);
    norvane.OfferControllers(found);
    ASSERT_EQ(questions.OpenQuestion(), "QMODULE1");
    leaving.ClearControllers();
  }
  EXPECT_EQ(dialog.closedByProgram, 1);
  EXPECT_EQ(questions.OpenQuestion(), "QMODULE2");
}

TEST_F(RadioQuestionQueueTest, SerialNumbersThatCannotBeKeysAreUsedButNotStored) {
  BoardEmulator& board = boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "Q[BAD]=1");
  Load();
  ASSERT_EQ(questions.OpenQuestion(), "Q[BAD]=1");
  dialog.Answer("R", true);
  EXPECT_TRUE(boards.Shown(board).LedMatrixEnabled());
  EXPECT_EQ(boards.Shown(board).SwitchReportingMode(), protocol::SwitchMode::kSwitches64);
  EXPECT_THAT(modtest::ReadLines(ProfileSettings(kAssignmentsSection).Path()),
              Not(Contains(HasSubstr("Q[BAD]"))));
}

TEST_F(RadioQuestionQueueTest, PositionCanBeAskedAgainForAnAssignedBoard) {
  simulator.Attach(norvane);
  simulator.SendLexicon();
  simulator.SendValue("RcpDispL", "111.111222.222");
  simulator.SendValue("RcpDispR", "133.333144.444");
  ProfileSettings(kAssignmentsSection).WriteInt("QAGAIN01", 1);
  BoardEmulator& board = boards.Plug(CModuleWorkerNorvaneRMPRadio::kBoardType, "QAGAIN01");
  Load();
  // The variable a press of switch 5 (code 3) on the board is sent as. Whatever the board
  // reported before (the full report when its switches were turned on) is handled first.
  const auto pressGoesTo = [&]() -> std::string {
    simulator.ClearReceived();
    board.Press(5);
    std::string variable;
    EXPECT_TRUE(modtest::PumpUntil(loop, [&] {
      const std::vector<modtest::Sent> received = simulator.Received();
      if (received.empty() || received.back().value != "3")
        return false;
      variable = received.back().name;
      return true;
    }));
    board.Release(5);
    return variable;
  };
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_EQ(norvane.BoardPosition("QAGAIN01"), 1);
  EXPECT_EQ(pressGoesTo(), "SwitchesRcpL");
  EXPECT_FALSE(norvane.AskPosition("NOSUCH01"));
  // Cancelled: the board goes back to where it was. While the question is open its presses
  // still go to its panel.
  ASSERT_TRUE(norvane.AskPosition("QAGAIN01"));
  EXPECT_EQ(questions.OpenQuestion(), "QAGAIN01");
  // Asked again, it shows no panel; a new value of its panel waits until the answer.
  EXPECT_EQ(norvane.BoardPosition("QAGAIN01"), CModuleWorkerBase::kNoPosition);
  EXPECT_EQ(pressGoesTo(), "SwitchesRcpL");
  simulator.SendValue("RcpDispL", "111.111333.333");
  EXPECT_NE(boards.Shown(board).DigitsText(1, 12), "111.111333.333");
  dialog.Answer("R", false);
  EXPECT_EQ(boards.Shown(board).DigitsText(1, 12), "111.111333.333");
  EXPECT_EQ(norvane.BoardPosition("QAGAIN01"), 1);
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("QAGAIN01", -1), 1);
  EXPECT_EQ(pressGoesTo(), "SwitchesRcpL");
  // Saved: the new position is stored and shown, and the board's presses go to the new panel.
  ASSERT_TRUE(norvane.AskPosition("QAGAIN01"));
  dialog.Answer("R", true);
  EXPECT_EQ(boards.Shown(board).DigitsText(1, 12), "133.333144.444");
  EXPECT_EQ(ProfileSettings(kAssignmentsSection).ReadInt("QAGAIN01", -1), 3);
  EXPECT_EQ(norvane.BoardPosition("QAGAIN01"), 3);
  EXPECT_EQ(pressGoesTo(), "SwitchesRcpR");
}

}  // namespace
}  // namespace qo
