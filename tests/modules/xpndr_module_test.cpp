// The transponder panels of both families on emulated boards: the code display and its modes,
// the legend lamps by board update level, the backlight, and what the simulator receives from
// the push buttons and selectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board_rig.h"
#include "controller/protocol.h"
#include "logging/log_file.h"
#include "modules/xpndr/xpndr_variants.h"
#include "platform/event_loop.h"
#include "platform/system.h"
#include "settings/profile_settings.h"
#include "simulator_side.h"

namespace qo {
namespace {

using modtest::Sent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string ModuleLog(const char* moduleName) {
  return GetLogFolder() + platform::kPathSeparator + MakeLogFileName(moduleName);
}

// Sixteen light-bus values with the 16th given.
std::string LightBus(int backlight) {
  return "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;" + std::to_string(backlight);
}

// "TcasPanStat": four characters for the display, the test flag and the mode character.
std::string Status(const std::string& code, char test, char mode) {
  return "0000" + code + test + mode;
}

class XpndrModuleTest : public ::testing::Test {
 protected:
  XpndrModuleTest() {
    ProfileSettings().WriteInt("Logging", 1);
    norvane = std::make_unique<CModuleWorkerNorvaneXPNDR>(&loop);
    talberd = std::make_unique<CModuleWorkerTalberdXPNDR>(&loop);
    simulator.Attach(*norvane);
    simulator.Attach(*talberd);
    simulator.SendLexicon();
  }
  ~XpndrModuleTest() override {
    norvane->ClearControllers();
    talberd->ClearControllers();
    boards.Close();
  }

  // Opens the plugged boards, offers them to both modules and waits until every taken board's
  // first full switch report has been handled; then forgets what was sent.
  void Offer(const std::vector<std::string>& taken) {
    const ControllerMap found = boards.Open();
    norvane->OfferControllers(found);
    talberd->OfferControllers(found);
    WaitForFullReports(taken);
    simulator.ClearReceived();
  }

  // The end of each full switch report shows in the module's log as switch 0, state 0.
  void WaitForFullReports(const std::vector<std::string>& serials, int reports = 1) {
    ASSERT_TRUE(modtest::PumpUntil(loop, [&] {
      std::vector<std::string> messages =
          modtest::LogMessages(ModuleLog(CModuleWorkerNorvaneXPNDR::kModuleName),
                               "CModuleWorkerXPNDRBase::ProcessSwitch");
      const auto more = modtest::LogMessages(ModuleLog(CModuleWorkerTalberdXPNDR::kModuleName),
                                             "CModuleWorkerXPNDRBase::ProcessSwitch");
      messages.insert(messages.end(), more.begin(), more.end());
      return std::all_of(serials.begin(), serials.end(), [&](const std::string& serial) {
        return std::count(messages.begin(), messages.end(),
                          "Switch notification (" + serial + "):0/0") >= reports;
      });
    }));
  }

  // Presses and releases through the board, then a sentinel press of switch 1 (push value 0)
  // marks the end; returns what was sent before the sentinel.
  std::vector<Sent> Operate(const std::string& serial,
                            const std::vector<std::pair<int, bool>>& actions) {
    simulator.ClearReceived();
    for (const auto& [sw, closed] : actions)
      boards.Emulator(serial).SetSwitch(sw, closed);
    boards.Emulator(serial).Press(1);
    const Sent sentinel{"TcasPanPush", "0"};
    EXPECT_TRUE(modtest::PumpUntil(loop, [&] {
      const auto received = simulator.Received();
      return !received.empty() && received.back() == sentinel;
    }));
    boards.Emulator(serial).Release(1);
    std::vector<Sent> received = simulator.Received();
    if (!received.empty())
      received.pop_back();
    return received;
  }

  std::set<int> Lamps(const std::string& serial) {
    std::set<int> lit;
    for (int led = 1; led <= 4; ++led) {
      if (boards.Emulator(serial).IsLedLit(led))
        lit.insert(led);
    }
    return lit;
  }
  std::set<int> Datalines(const std::string& serial) {
    std::set<int> on;
    for (int line = 1; line <= 32; ++line) {
      if (boards.Emulator(serial).IsDatalineOn(line))
        on.insert(line);
    }
    return on;
  }

  modtest::TempConfigHome home;
  modtest::SimulatorSide simulator;
  platform::QueueLoop loop;
  modtest::BoardRig boards;
  std::unique_ptr<CModuleWorkerNorvaneXPNDR> norvane;
  std::unique_ptr<CModuleWorkerTalberdXPNDR> talberd;
};

TEST_F(XpndrModuleTest, TakingABoardSendsTheSelectorPositionsOfItsSwitches) {
  boards.Plug(0x3305, "XPN00001");
  const ControllerMap found = boards.Open();
  norvane->OfferControllers(found);
  talberd->OfferControllers(found);
  WaitForFullReports({"XPN00001"});
  // Switches are reported in number order. The first selector, 9, is open: no position of it
  // matches, but the selection was not known, so the default goes out. Then switch 17 open puts
  // 1 into the first field.
  EXPECT_THAT(simulator.Received(),
              ElementsAre(Sent{"TcasPanSel", "0;0;1;0"}, Sent{"TcasPanSel", "1;0;1;0"}));
  // Sent with loopback: every module was handed the values at once.
  EXPECT_THAT(simulator.Delivered(),
              ElementsAre(Sent{"TcasPanSel", "0;0;1;0"}, Sent{"TcasPanSel", "1;0;1;0"}));
}

TEST_F(XpndrModuleTest, PushButtonsAndSelectorsSendTheirValues) {
  boards.Plug(0x3305, "XPN00001");
  boards.Plug(0x3402, "TXP00001");
  Offer({"XPN00001", "TXP00001"});
  const std::vector<std::pair<int, bool>> actions = {
      {3, true},  {3, false},  {12, true}, {12, false}, {11, true}, {11, false},
      {13, true}, {13, false}, {10, true}, {10, false}, {9, true},  {9, false},
      {18, true}, {18, false}, {17, true}, {17, false}, {22, true}, {22, false},
      {24, true}, {24, false}, {19, true}, {19, false}, {20, true}, {20, false}};
  const std::vector<Sent> expected = {
      {"TcasPanPush", "2"},      {"TcasPanPush", "9"},      {"TcasPanPush", "8"},
      {"TcasPanSel", "1;1;1;0"}, {"TcasPanSel", "1;0;1;0"}, {"TcasPanSel", "1;0;1;2"},
      {"TcasPanSel", "0;0;1;2"}, {"TcasPanSel", "1;0;1;2"}, {"TcasPanSel", "1;0;1;0"},
      {"TcasPanSel", "1;0;1;1"}, {"TcasPanSel", "1;0;1;3"}};
  EXPECT_EQ(Operate("XPN00001", actions), expected);
  // The other family's module keeps its own copy of the selection and sends from it.
  EXPECT_THAT(Operate("TXP00001", {{10, true}, {10, false}}),
              ElementsAre(Sent{"TcasPanSel", "1;1;1;0"}));
}

TEST_F(XpndrModuleTest, SelectionFollowsSwitchesAndTheSimulatorsThirdField) {
  // Without boards: the switch events arrive as the loop thread hands them over.
  auto sw = [](int number, int state) {
    return SwitchEvent{SwitchEvent::Kind::kSwitch, nullptr, number, state};
  };
  struct Step {
    const char* received;  // a "TcasPanSel" from the simulator first, or null
    SwitchEvent event;
    std::vector<Sent> sent;
  };
  const Step steps[] = {
      // Not known yet: the first selector event sends the default even when no position of the
      // switch matches its state.
      {nullptr, sw(9, 0), {{"TcasPanSel", "0;0;1;0"}}},
      {nullptr, sw(18, 1), {{"TcasPanSel", "0;0;1;2"}}},
      {nullptr, sw(18, 1), {}},  // the same position again
      {nullptr, sw(18, 0), {}},
      {"1;1;2;3", sw(17, 0), {{"TcasPanSel", "1;0;2;2"}}},  // only the third field is taken over
      {"1;1", sw(17, 1), {{"TcasPanSel", "0;0;2;2"}}},      // too short: ignored
      {nullptr, sw(3, 1), {{"TcasPanPush", "2"}}},
      {nullptr, sw(3, 0), {}},
      {nullptr, sw(13, 1), {}},
      {nullptr, SwitchEvent{SwitchEvent::Kind::kStarted}, {}},
      {nullptr, SwitchEvent{SwitchEvent::Kind::kFullReportEnd}, {}},
  };
  for (const Step& step : steps) {
    if (step.received != nullptr)
      simulator.SendValue("TcasPanSel", step.received);
    simulator.ClearReceived();
    EXPECT_EQ(norvane->ProcessSwitch("XPN00001", step.event), 1);
    EXPECT_EQ(simulator.Received(), step.sent) << step.event.number << "/" << step.event.state;
  }
  const auto updates = modtest::LogMessages(ModuleLog(CModuleWorkerNorvaneXPNDR::kModuleName),
                                            "CModuleWorkerXPNDRBase::ProcessSwitch");
  EXPECT_EQ(std::count(updates.begin(), updates.end(), "Updated TcasPanSel: 0;0;1;2"), 2);
}

TEST_F(XpndrModuleTest, SimulatorRestartMakesTheBoardsReportTheirSelectorsAgain) {
  boards.Plug(0x3305, "XPN00001");
  Offer({"XPN00001"});
  for (int stage : {1, 2, 3})
    simulator.SendLoadStage(stage);
  // The first stage 3 after the boards were offered is the normal start: nothing happens.
  EXPECT_THAT(Operate("XPN00001", {}), IsEmpty());
  // Every further stage 3 forgets the selection and has the board report all switches again.
  for (int restart = 1; restart <= 2; ++restart) {
    simulator.ClearReceived();
    simulator.SendLoadStage(3);
    WaitForFullReports({"XPN00001"}, 1 + restart);
    EXPECT_THAT(simulator.Received(),
                ElementsAre(Sent{"TcasPanSel", "0;0;1;0"}, Sent{"TcasPanSel", "1;0;1;0"}));
  }
}

TEST_F(XpndrModuleTest, DisplayModesAndLegendsOnEveryBoard) {
  boards.Plug(0x3305, "XPN00001");
  boards.Plug(0x3305, "XPN00002");
  boards.Plug(0x3401, "RADIO001");  // a radio board: no transponder module takes it
  Offer({"XPN00001", "XPN00002"});
  struct Step {
    const char* name;
    std::string value;
    const char* digits;  // positions 2..5 as read
    std::set<int> lamps;
  };
  const Step steps[] = {
      {"TcasPanStat", Status("1200", ' ', 'N'), "1200", {1, 2}},
      {"TcasPanSel", "1;0;2;3", "1200", {1, 2, 3}},  // ATC left
      {"TcasPanSel", "1;1;2;3", "1200", {1, 2, 4}},  // ATC right
      {"TcasPanSel", "1;1;2;0", "1200", {1, 2}},     // neither, whatever the second field says
      {"TcasPanSel", "1;0;2;1", "1200", {1, 2, 3}},
      // A new code keeps the ATC lamp.
      {"TcasPanStat", Status("1201", ' ', 'N'), "1201", {1, 2, 3}},
      {"TcasPanStat", Status("1200", 'L', 'N'), "8.8.8.8.", {1, 2, 3, 4}},  // test
      {"TcasPanStat", Status("1200", 'L', 'B'), "8.8.8.8.", {1, 2, 3, 4}},  // still test
      {"TcasPanStat", Status("7700", ' ', 'N'), "7700", {1, 2, 3}},
      {"TcasPanStat", Status("7700", ' ', 'B'), "    ", {}},
      {"TcasPanSel", "1;1;2;1", "    ", {}},  // chosen while blank: shown afterwards
      {"TcasPanStat", Status("7700", ' ', 'N'), "7700", {1, 2, 4}},
      {"TcasPanStat", Status("7700", ' ', 'P'), "PA55", {1, 2, 4}},
      {"TcasPanStat", Status("1234", ' ', 'Z'), "PA55", {1, 2, 4}},  // other modes: unchanged
      {"TcasPanStat", "00001200 ", "PA55", {1, 2, 4}},               // too short: ignored
      {"TcasPanStat", Status("4321", ' ', 'N'), "4321", {1, 2, 4}},
  };
  for (const Step& step : steps) {
    simulator.SendValue(step.name, step.value);
    for (const char* serial : {"XPN00001", "XPN00002"}) {
      EXPECT_EQ(boards.Emulator(serial).DigitsText(2, 5), step.digits)
          << step.name << "=" << step.value << " on " << serial;
      EXPECT_EQ(Lamps(serial), step.lamps) << step.name << "=" << step.value << " on " << serial;
    }
  }
  EXPECT_FALSE(boards.Emulator("RADIO001").LedMatrixEnabled());
  // The name is recognised without regard to case.
  EXPECT_TRUE(norvane->ProcessVariable("tcaspanstat", Status("5432", ' ', 'N').c_str()));
  EXPECT_EQ(boards.Emulator("XPN00001").DigitsText(2, 5), "5432");
}

TEST_F(XpndrModuleTest, TalberdLampsFollowTheBoardUpdateLevel) {
  for (int level : {0, 1, 2, 3})
    boards.Plug(0x3402, "TLEVEL0" + std::to_string(level), level);
  Offer({"TLEVEL00", "TLEVEL01", "TLEVEL02", "TLEVEL03"});
  struct Step {
    const char* name;
    std::string value;
    // Lit LEDs and lines on, per update level 0..3.
    std::vector<std::set<int>> lamps;
    std::vector<std::set<int>> lines;
  };
  const Step steps[] = {
      {"TcasPanStat",
       Status("1200", 'L', 'N'),
       {{}, {1, 2, 3, 4}, {}, {}},
       {{}, {}, {12}, {12, 10}}},
      {"TcasPanStat", Status("1200", ' ', 'N'), {{}, {1, 2, 3}, {}, {}}, {{}, {}, {12}, {12}}},
      {"TcasPanSel", "1;0;2;3", {{}, {1, 2, 3, 4}, {}, {}}, {{}, {}, {12}, {12, 10}}},
      // The panel has no ATC right lamp.
      {"TcasPanSel", "1;1;2;3", {{}, {1, 2, 3}, {}, {}}, {{}, {}, {12}, {12}}},
      {"TcasPanStat", Status("1200", ' ', 'B'), {{}, {}, {}, {}}, {{}, {}, {}, {}}},
  };
  for (const Step& step : steps) {
    simulator.SendValue(step.name, step.value);
    for (int level = 0; level <= 3; ++level) {
      const std::string serial = "TLEVEL0" + std::to_string(level);
      EXPECT_EQ(Lamps(serial), step.lamps[static_cast<std::size_t>(level)])
          << step.name << "=" << step.value << " level " << level;
      EXPECT_EQ(Datalines(serial), step.lines[static_cast<std::size_t>(level)])
          << step.name << "=" << step.value << " level " << level;
    }
  }  // The level-2 board has one item of its own in group 1 and none in group 2: one line each
  // time group 1 was written for it (when it was added and for the three statuses).
  const auto legendLines = modtest::LogMessages(ModuleLog(CModuleWorkerTalberdXPNDR::kModuleName),
                                                "CModuleWorkerXPNDRBase::EnableLegend");
  EXPECT_EQ(std::count(legendLines.begin(), legendLines.end(),
                       "Only processing items for our board update level (2)"),
            4);
}

TEST_F(XpndrModuleTest, LightBusSwitchesTheBacklight) {
  boards.Plug(0x3305, "XPN00001");
  Offer({"XPN00001"});
  struct Step {
    const char* name;
    std::string value;
    const char* backlight;  // digits 6..7 as read
  };
  const Step steps[] = {
      {"LtVoltages", LightBus(0), "  "},  // the first list compares with -1: nothing written
      {"LtVoltages", LightBus(5), "8.8."},
      {"LtVoltages", LightBus(5), "8.8."},
      {"LtVoltages", LightBus(0), "  "},
      {"LtVoltages", LightBus(-1), "  "},
      {"LTVOLTAGESX", LightBus(7), "8.8."},
      {"LtVoltages", "0;0;0", "8.8."},  // no 16th value: nothing changes
      {"LtVoltages", LightBus(0), "  "},
  };
  for (const Step& step : steps) {
    // Straight to the module: the link only passes names it was asked for, exactly.
    norvane->ProcessVariable(step.name, step.value.c_str());
    EXPECT_EQ(boards.Emulator("XPN00001").DigitsText(6, 7), step.backlight)
        << step.name << "=" << step.value;
  }
  const std::string log = ModuleLog(CModuleWorkerNorvaneXPNDR::kModuleName);
  EXPECT_THAT(modtest::LogMessages(log, "CModuleWorkerXPNDRBase::CheckBacklighting"),
              ElementsAre("Voltages changed 0/-1", "Voltages changed 5/0",
                          "Backlighting needs to be turned on", "Voltages changed 0/5",
                          "Backlighting needs to be turned off", "Voltages changed -1/0",
                          "Voltages changed 7/-1", "Backlighting needs to be turned on",
                          "Voltages changed 0/-1", "Backlighting needs to be turned off"));
}

TEST_F(XpndrModuleTest, BoardAddedLaterShowsTheCurrentState) {
  simulator.SendValue("LtVoltages", LightBus(28));
  simulator.SendValue("TcasPanStat", Status("2000", ' ', 'N'));
  simulator.SendValue("TcasPanSel", "1;0;2;3");
  BoardEmulator& board = boards.Plug(0x3305, "XPN00001");
  // The panel's selectors stand at ATC left in mode 2, as the simulator says.
  board.SetSwitch(9, true);
  board.SetSwitch(18, true);
  Offer({"XPN00001"});
  EXPECT_EQ(boards.Emulator("XPN00001").DigitsText(2, 7), "20008.8.");
  EXPECT_EQ(Lamps("XPN00001"), (std::set<int>{1, 2, 3}));
}

TEST_F(XpndrModuleTest, ReleasedBoardsAreSwitchedOff) {
  boards.Plug(0x3305, "XPN00001");
  Offer({"XPN00001"});
  simulator.SendValue("TcasPanStat", Status("1200", ' ', 'N'));
  EXPECT_TRUE(boards.Emulator("XPN00001").LedMatrixEnabled());
  norvane->ClearControllers();
  EXPECT_FALSE(boards.Emulator("XPN00001").LedMatrixEnabled());
  EXPECT_EQ(boards.Emulator("XPN00001").SwitchReportingMode(), protocol::SwitchMode::kOff);
  // Nothing is written to a board that was let go.
  boards.Emulator("XPN00001").ClearWrittenReports();
  simulator.SendValue("TcasPanStat", Status("4000", ' ', 'N'));
  simulator.SendValue("LtVoltages", LightBus(5));
  EXPECT_THAT(boards.Emulator("XPN00001").WrittenReports(), IsEmpty());
  EXPECT_TRUE(norvane->ProcessVariable("MdtVoltages", "1;2;3"));
  EXPECT_FALSE(norvane->ProcessVariable("RcpDispL", "118.000121.500"));
}

// A panel wired for the cases the two families do not have: dataline numbers outside 1..32, an
// item of an unknown kind, and a group mixing one item for update level 2 with items for any.
class ProbeXpndr final : public CModuleWorkerXPNDRBase {
 public:
  static constexpr const char* kModuleName = "Module Probe-XPNDR";
  explicit ProbeXpndr(platform::EventLoop* loop) : CModuleWorkerXPNDRBase(loop) {
    StartModuleLog(kModuleName);
    boardTypes.push_back(0x3402);
    codeFirstDigit = 2;
    codeDigitCount = 4;
    SetupPushSwitches();
    SetupIndicators(
        "8.8.", "  ",
        {{kKindDataline, 12, "", "", -1},
         {kKindDataline, 33, "", "", -1},
         {kKindDataline, 0, "", "", -1},
         {9, 1, "", "", -1}},
        {{kKindLed, 1, "", "", 2}, {kKindLed, 2, "", "", -1}, {kKindLed, 3, "", "", -1}},
        {{kKindDigits, 8, "8.", " ", -1}});
  }
  void ReleaseController(COndrixController*) override {}
};

TEST_F(XpndrModuleTest, ItemsAreChosenByLevelAndInvalidDatalinesAreSkipped) {
  ProbeXpndr probe(&loop);
  boards.Plug(0x3402, "PROBE001", 1);
  boards.Plug(0x3402, "PROBE002", 2);
  probe.OfferControllers(boards.Open());
  probe.ProcessVariable("TcasPanStat", Status("1200", 'L', 'N').c_str());
  EXPECT_EQ(Datalines("PROBE001"), (std::set<int>{12}));
  EXPECT_EQ(Lamps("PROBE001"), (std::set<int>{2, 3}));
  EXPECT_EQ(Lamps("PROBE002"), (std::set<int>{1}));
  EXPECT_EQ(boards.Emulator("PROBE002").DigitsText(8, 8), "8.");
  probe.ProcessVariable("TcasPanStat", Status("1200", ' ', 'B').c_str());
  EXPECT_THAT(Datalines("PROBE001"), IsEmpty());
  EXPECT_EQ(boards.Emulator("PROBE002").DigitsText(8, 8), " ");

  int invalid = 0;
  for (const std::string& line : modtest::ReadLines(ModuleLog(ProbeXpndr::kModuleName))) {
    if (line.find("Indicator invalid dataline configuration.  Value ") == std::string::npos)
      continue;
    ++invalid;
    std::istringstream fields(line);
    std::string date, time;
    int level = -1;
    fields >> date >> time >> level;
    EXPECT_EQ(level, 3) << line;
  }
  // Values 33 and 0 on two boards: when each board was added (its legends shown dark), for the
  // test status and for the blank one.
  EXPECT_EQ(invalid, 12);
  probe.ClearControllers();
}

}  // namespace
}  // namespace qo
