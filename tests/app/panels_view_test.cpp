// The Panels window's content: a board object's cached rows and ports, as the radio and
// transponder modules of both families left them after the simulator's values, read back as the
// digits and lamps the simulator sent; what the window says of a board's state, and how long ago
// things happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/notifications.h"
#include "app/panels_view.h"
#include "board_rig.h"
#include "modules/radio/radio_assignments.h"
#include "modules/radio/radio_variants.h"
#include "modules/xpndr/xpndr_variants.h"
#include "platform/event_loop.h"
#include "simulator_side.h"

namespace qo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The lamps of a section that are lit, by their place.
std::vector<std::string> LitLamps(const PanelsBoard& board) {
  // Places are collected in the order of board.lamps, so comparing the result with an expected
  // list checks the order of the lamps as well as which of them are lit.
  std::vector<std::string> lit;
  for (const PanelsBoard::Lamp& lamp : board.lamps) {
    if (lamp.lit)
      lit.push_back(lamp.place);
  }
  return lit;
}

// Each pass runs one real module against a rig board: the simulator's values go in through the
// module, the board object keeps what was written, and DescribeBoard has to turn those raw rows
// and ports back into the texts and lamps that were sent.
TEST(PanelsViewTest, TheBoardsRowsDecodeToWhatTheSimulatorSentOnEveryFamily) {
  struct Case {
    // Serves both as the trace label and as the expected PanelWiring::family, so it must match the
    // module's own spelling exactly, hyphen or space included.
    const char* family;
    int boardType;
    // A factory and not a finished module, because every pass builds its module on that pass's own
    // event loop.
    std::function<std::unique_ptr<CModuleWorkerBase>(platform::EventLoop*)> make;
    std::vector<std::pair<std::string, std::string>> values;  // as the simulator sends them
    std::vector<std::string> displays;                        // the texts read back, in order
    std::vector<std::string> litLamps;
  };
  // One sent value can feed several displays: "118.000121.500" is read back as "118.000" and
  // "121.500", seven characters each. Of "XPDR1200 N" only the code 1200 appears as digits.
  // Displays that received nothing still count in the list, for example as blanks.
  const std::vector<Case> cases = {
      {"Norvane-RADIO",
       0x3318,
       [](platform::EventLoop* loop) {
         return std::make_unique<CModuleWorkerNorvaneRMPRadio>(loop);
       },
       {{"RcpDispL", "118.000121.500"}, {"IndicatorsRcpL", "4"}},
       {"118.000", "121.500", "  "},
       {"LED 100"}},
      {"Talberd RADIO",
       0x3401,
       [](platform::EventLoop* loop) { return std::make_unique<CModuleTalberdRadio>(loop); },
       {{"RcpDispL", "124.850119.100"}, {"IndicatorsRcpL", "2"}},
       {"124.850", "119.100", " "},
       {"port 1 = 2 (datalines 9-16)"}},
      {"Norvane-XPNDR",
       0x3305,
       [](platform::EventLoop* loop) { return std::make_unique<CModuleWorkerNorvaneXPNDR>(loop); },
       {{"TcasPanSel", "0;0;1;2"}, {"TcasPanStat", "XPDR1200 N"}},
       {"1200", "  "},
       {"LED 1", "LED 2", "LED 3"}},
      {"Talberd-XPNDR",
       0x3402,
       [](platform::EventLoop* loop) { return std::make_unique<CModuleWorkerTalberdXPNDR>(loop); },
       {{"TcasPanStat", "XPDR7700 N"}, {"LtVoltages", "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;28"}},
       {"7700", "8.8."},
       // The board's update level is 1 here: its level-1 LEDs.
       {"LED 1 on update level 1 boards", "LED 2 on update level 1 boards",
        "LED 3 on update level 1 boards"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    // The helpers are declared ahead of the module and built afresh for each family. Locals are
    // destroyed in reverse order, so the loop whose address the module receives outlives the
    // module.
    modtest::TempConfigHome home;
    modtest::SimulatorSide simulator;
    platform::QueueLoop loop;
    modtest::BoardRig boards;
    std::unique_ptr<CModuleWorkerBase> module = c.make(&loop);
    simulator.Attach(*module);
    simulator.SendLexicon();
    const std::string serial = "PANEL001";
    boards.Plug(c.boardType, serial, 1);
    // The position is assigned before the board is offered, and for the transponder families too,
    // so that one sequence serves all the cases. The expected state "in use" needs a position.
    AssignRadioPosition(serial, 1);
    module->OfferControllers(boards.Open());
    for (const auto& [name, value] : c.values)
      simulator.SendValue(name, value);
    const PanelWiring wiring = module->Wiring();
    // An ASSERT leaves the whole test, so a wrong family here also keeps the remaining cases from
    // running.
    ASSERT_EQ(wiring.family, c.family);

    PanelsBoardFacts facts;
    facts.serial = serial;
    facts.module = module->Name();
    facts.position = module->BoardPosition(serial);
    // Only the address is stored, so wiring has to stay alive until DescribeBoard has returned.
    facts.wiring = &wiring;
    // The board object's own state, as the Panels window reads it: no board read, no wait.
    const BoardWriteState written = boards.Controller(serial)->GetWriteState();
    // Just the lamp matrix flag, rows and ports are carried over. The times and the gone flag keep
    // their defaults, which is enough for the state to read "in use".
    BoardShownState shown;
    shown.ledMatrixOn = written.ledMatrixOn;
    shown.rows = written.rows;
    shown.ports = written.ports;
    facts.shown = shown;
    const PanelsBoard board = DescribeBoard(facts, std::chrono::system_clock::now());
    std::vector<std::string> texts;
    for (const PanelsBoard::Display& display : board.displays)
      texts.push_back(display.text);
    EXPECT_EQ(texts, c.displays) << PanelsText({board});
    EXPECT_EQ(LitLamps(board), c.litLamps) << PanelsText({board});
    EXPECT_EQ(board.state, "in use");
    // The module lets go of its controllers before the rig closes the boards.
    module->ClearControllers();
    boards.Close();
  }
}

TEST(PanelsViewTest, TheStateAndTheAgesSayWhatHappenedAndWhen) {
  // One instant is used both for building the facts and as the "now" of DescribeBoard, so the ages
  // come out exact however slowly the test runs.
  const auto now = std::chrono::system_clock::now();
  PanelWiring radio;
  radio.family = "Norvane-RADIO";
  radio.switches = {{5, "SwitchesRcpL=3", "button; nothing when released"},
                    {15, "RotSelRcpL=0;-1;0", "outer knob left"}};
  // Builds a healthy, placed board and applies the change last, so a case can override any field
  // and names only what differs from "in use".
  auto facts = [&](std::function<void(PanelsBoardFacts&)> change) {
    PanelsBoardFacts f;
    f.serial = "0001";
    f.type = "3318";
    f.module = "Norvane-RADIO";
    f.radio = true;
    f.position = 1;
    f.wiring = &radio;
    f.shown = BoardShownState{};
    f.shown->ledMatrixOn = true;
    change(f);
    return DescribeBoard(f, now);
  };
  struct Case {
    const char* what;
    std::function<void(PanelsBoardFacts&)> change;
    std::string state;
  };
  // "asked" and "unplaced" both have position -1 and differ only in the asking flag. The last two
  // cases keep position 1 and their module, which shows that "removed" wins over "in use", whether
  // it comes from the board's shown state or from the facts.
  const Case states[] = {
      {"placed", [](PanelsBoardFacts&) {}, "in use"},
      {"asked", [](PanelsBoardFacts& f) { f.position = -1, f.asking = true; },
       "waiting for a position"},
      {"unplaced", [](PanelsBoardFacts& f) { f.position = -1; },
       "not in use (it has no position; Change position... gives it one)"},
      {"no module", [](PanelsBoardFacts& f) { f.module.clear(), f.wiring = nullptr; },
       "not in use (no module takes board type 3318)"},
      {"gone", [](PanelsBoardFacts& f) { f.shown->gone = true; }, "removed"},
      {"removed", [](PanelsBoardFacts& f) { f.removed = true; }, "removed"},
  };
  for (const Case& c : states) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(facts(c.change).state, c.state);
  }
  const PanelsBoard stalled = facts([&](PanelsBoardFacts& f) { f.shown->notAnsweringSince = now; });
  // The clock time it stopped answering: "not answering since HH:MM:SS".
  const std::string since = "not answering since ";
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(stalled.state.rfind(since, 0), 0u) << stalled.state;
  // The clock time itself is not compared, only its length: HH:MM:SS is 8 characters.
  EXPECT_EQ(stalled.state.size(), since.size() + 8) << stalled.state;

  struct Age {
    std::chrono::system_clock::duration ago;
    const char* text;
  };
  // Below ten seconds the age has one decimal, cut and not rounded: 9999 ms gives "9.9 s", where
  // rounding would give 10.0. From there whole seconds are used, and 184 s is 3 * 60 + 4, hence "3
  // min 4 s".
  for (const Age& age :
       {Age{400ms, "0.4 s"}, Age{9999ms, "9.9 s"}, Age{12s, "12 s"}, Age{184s, "3 min 4 s"}}) {
    const PanelsBoard board = facts([&](PanelsBoardFacts& f) {
      f.shown->lastWritten = now - age.ago;
      f.lastSwitch = CModuleWorkerBase::SwitchSeen{now - age.ago, 5, 1};
    });
    EXPECT_EQ(board.written, std::string("last report written ") + age.text + " ago");
    EXPECT_EQ(board.lastSwitch,
              std::string("last switch ") + age.text +
                  " ago: switch 5: SwitchesRcpL=3 (button; nothing when released)");
  }
  const PanelsBoard released = facts([&](PanelsBoardFacts& f) {
    // The final 0 means released. The text then leaves out the wiring's value and description,
    // although switch 5 is wired.
    f.lastSwitch = CModuleWorkerBase::SwitchSeen{now, 5, 0};
  });
  EXPECT_EQ(released.lastSwitch, "last switch 0.0 s ago: switch 5 released");
  const PanelsBoard unwired = facts([&](PanelsBoardFacts& f) {
    // Switch 40 is not in radio.switches, which lists 5 and 15 only, so closing it is reported as
    // sending nothing.
    f.lastSwitch = CModuleWorkerBase::SwitchSeen{now, 40, 1};
  });
  EXPECT_EQ(unwired.lastSwitch, "last switch 0.0 s ago: switch 40 closed (sends nothing)");
  // Without the board's state there is nothing to draw, and the text says so.
  const PanelsBoard unknown = facts([](PanelsBoardFacts& f) { f.shown.reset(); });
  EXPECT_THAT(unknown.Lines(), ::testing::Contains("what the bridge wrote: not known"));
  const PanelsBoard fresh = facts([](PanelsBoardFacts&) {});
  EXPECT_EQ(fresh.written, "no report written yet");
  EXPECT_EQ(fresh.lastSwitch, "no switch changed since the board was loaded");
  // The text for a bug report holds every line of every section.
  EXPECT_THAT(PanelsText({fresh}), ::testing::HasSubstr("Board 0001: type 3318, Norvane-RADIO, "
                                                        "left position\nstate: in use\n"));
}

TEST(NotificationsTest, OneOfAKindInTenSecondsAndNoneWhenOff) {
  std::vector<std::string> shown;
  // Only notices that are really shown reach this callback, so the list must agree with the true
  // and false results below.
  CNotifications notifications([&](const std::string& title, const std::string& text) {
    shown.push_back(title + ": " + text);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(notifications.Notify(NoticeKind::kBoardPlugged, "Board plugged in", "A", start));
  // The same kind again within ten seconds is not shown; another kind is.
  EXPECT_FALSE(
      notifications.Notify(NoticeKind::kBoardPlugged, "Board plugged in", "B", start + 9s));
  EXPECT_TRUE(notifications.Notify(NoticeKind::kBoardRemoved, "Board removed", "A", start + 9s));
  EXPECT_TRUE(
      notifications.Notify(NoticeKind::kBoardPlugged, "Board plugged in", "C", start + 10s));
  // The link notice is of a kind not used before and comes 20 seconds after the last one shown, so
  // only the switched-off state can explain its refusal. Before that, "C" passes at exactly ten
  // seconds, which also shows that the refused "B" at nine seconds did not restart the wait.
  notifications.SetEnabled(false);
  EXPECT_FALSE(
      notifications.Notify(NoticeKind::kLinkLost, "Simulator link lost", "D", start + 30s));
  EXPECT_THAT(shown, ElementsAre("Board plugged in: A", "Board removed: A", "Board plugged in: C"));
}

}  // namespace
}  // namespace qo
