// The radio panels of both families on emulated boards: what a person sees on the displays, lamps,
// datalines and backlighting, and what the simulator receives from the buttons and the knob.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board_rig.h"
#include "controller/protocol.h"
#include "logging/log_file.h"
#include "modules/radio/radio_assignments.h"
#include "modules/radio/radio_variants.h"
#include "platform/event_loop.h"
#include "platform/system.h"
#include "settings/profile_settings.h"
#include "simulator_side.h"

namespace qo {
namespace {

using modtest::Sent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kLeftNorvane = "RMP00001";
constexpr const char* kLeftTalberd = "TAL00001";

// Fourteen list elements with the two memory flags at 12 and 13.
std::string MemList(int first, int second) {
  return "0;0;0;0;0;0;0;0;0;0;0;0;" + std::to_string(first) + ";" + std::to_string(second);
}

// Fifteen light-bus values with elements 13 and 14 given.
std::string LightBus(int element13, int element14) {
  return "0;0;0;0;0;0;0;0;0;0;0;0;0;" + std::to_string(element13) + ";" + std::to_string(element14);
}

class RadioModuleTest : public ::testing::Test {
 protected:
  RadioModuleTest() {
    ProfileSettings().WriteInt("Logging", 1);
    norvane = std::make_unique<CModuleWorkerNorvaneRMPRadio>(&loop);
    talberd = std::make_unique<CModuleTalberdRadio>(&loop);
    simulator.Attach(*norvane);
    simulator.Attach(*talberd);
    simulator.SendLexicon();
  }
  ~RadioModuleTest() override {
    norvane->ClearControllers();
    talberd->ClearControllers();
    boards.Close();
  }

  // Plugs boards with stored positions and offers them as the main window does; waits until
  // each assigned board's first full switch report has reached the simulator (switch 2 open
  // sends "-1"), then forgets what was sent.
  void PlugAndOffer(const std::vector<std::tuple<int, std::string, int>>& plugged) {
    std::vector<Sent> expected;
    for (const auto& [type, serial, position] : plugged) {
      boards.Plug(type, serial);
      AssignRadioPosition(serial, position);
      const char* names[] = {"SwitchesRcpL", "SwitchesRcpC", "SwitchesRcpR"};
      expected.push_back({names[position - 1], "-1"});
    }
    Offer();
    ASSERT_TRUE(modtest::PumpUntil(loop, [&] {
      std::vector<Sent> received = simulator.Received();
      return std::all_of(expected.begin(), expected.end(), [&](const Sent& s) {
        return std::count(received.begin(), received.end(), s) >=
               std::count(expected.begin(), expected.end(), s);
      });
    }));
    simulator.ClearReceived();
  }

  void Offer() {
    const ControllerMap found = boards.Open();
    norvane->OfferControllers(found);
    talberd->OfferControllers(found);
  }

  void Clear() {
    norvane->ClearControllers();
    talberd->ClearControllers();
    boards.Close();
  }

  BoardEmulator& Board(const std::string& serial) { return boards.Emulator(serial); }

  // The lamps 97..103 of a Norvane board that are lit.
  std::set<int> NorvaneLamps(const std::string& serial) {
    std::set<int> lit;
    for (int led = 97; led <= 103; ++led) {
      if (Board(serial).IsLedLit(led))
        lit.insert(led);
    }
    return lit;
  }

  // Presses and releases through the board, then a sentinel press of switch 8 on the same board
  // (code 6) marks the end; returns what was sent before the sentinel.
  std::vector<Sent> Operate(const std::string& serial,
                            const std::vector<std::pair<int, bool>>& actions,
                            const char* sentinelVariable) {
    simulator.ClearReceived();
    for (const auto& [sw, closed] : actions)
      Board(serial).SetSwitch(sw, closed);
    Board(serial).Press(8);
    const Sent sentinel{sentinelVariable, "6"};
    EXPECT_TRUE(modtest::PumpUntil(loop, [&] {
      const auto received = simulator.Received();
      return !received.empty() && received.back() == sentinel;
    }));
    Board(serial).Release(8);
    std::vector<Sent> received = simulator.Received();
    if (!received.empty())
      received.pop_back();
    return received;
  }

  modtest::TempConfigHome home;
  modtest::SimulatorSide simulator;
  platform::QueueLoop loop;
  modtest::BoardRig boards;
  std::unique_ptr<CModuleWorkerNorvaneRMPRadio> norvane;
  std::unique_ptr<CModuleTalberdRadio> talberd;
};

TEST_F(RadioModuleTest, DisplaysShowActiveLeftAndStandbyRightOnBothFamilies) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}, {0x3401, kLeftTalberd, 1}});
  struct Case {
    const char* name;
    const char* value;
    const char* active;   // digits 1..6 as read
    const char* standby;  // digits 7..12 as read
  };
  const Case cases[] = {
      {"RcpDispL", "118.000121.500", "118.000", "121.500"},
      {"RcpDispL", "XXXXXXXXXXXXXX", "8.8.8.8.8.8.", "8.8.8.8.8.8."},
      // " DATA  " is shown with a lower-case d (the T reads as a 7 on any 7-segment digit).
      {"RcpDispL", " DATA  121.500", " dA7A ", "121.500"},
      {"RcpDispL", "123.45 9", "123.45 ", "     9"},
      // Too short to hold the active display: nothing changes.
      {"RcpDispL", "118.0", "123.45 ", "     9"},
      // The position letter is upper case only.
      {"rcpdispl", "135.000136.000", "123.45 ", "     9"},
  };
  for (const Case& c : cases) {
    simulator.SendValue(c.name, c.value);
    for (const char* serial : {kLeftNorvane, kLeftTalberd}) {
      EXPECT_EQ(Board(serial).DigitsText(1, 6), c.active) << c.value << " on " << serial;
      EXPECT_EQ(Board(serial).DigitsText(7, 12), c.standby) << c.value << " on " << serial;
    }
  }
}

TEST_F(RadioModuleTest, IndicatorValuesLightLampsOrDatalineCodes) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}, {0x3401, kLeftTalberd, 1}});
  simulator.SendValue("RcpDispL", "118.000121.500");  // powered: indicators shown
  struct Case {
    int value;
    int memFirst;
    int memSecond;
    std::set<int> norvaneLamps;
    int talberdPort1;
  };
  const Case cases[] = {
      {6, 0, 0, {99}, 2},  // bit 1 wins over bit 2
      {72, 0, 0, {101, 97}, 4},
      {72, 1, 0, {101, 102, 97}, 4},  // output 4 joins output 3 with the first flag
      {16, 0, 0, {}, 0},
      {32, 0, 1, {103, 102}, 6},  // output 4 joins output 5 with the second flag
      {32, 0, 0, {103}, 6},
      {64, 0, 0, {97}, 0},  // output 6 is not wired on the dataline family
      {8, 0, 0, {101}, 4},
      {1, 1, 1, {98}, 1},
      {8193, 0, 0, {97, 98, 99, 100, 101, 102, 103}, 1},  // lamp test
  };
  for (const Case& c : cases) {
    simulator.SendValue("MemRcpL", MemList(c.memFirst, c.memSecond));
    simulator.SendValue("IndicatorsRcpL", std::to_string(c.value));
    EXPECT_EQ(NorvaneLamps(kLeftNorvane), c.norvaneLamps) << c.value;
    EXPECT_EQ(Board(kLeftTalberd).DatalinePorts()[1], c.talberdPort1) << c.value;
  }
  // The lamp test also switched the backlighting on.
  EXPECT_EQ(Board(kLeftNorvane).DigitsText(14, 15), "8.8.");
  EXPECT_EQ(Board(kLeftTalberd).DigitsText(14, 14), "8.");
  // Its end puts the backlighting out again, since the light bus never switched it on.
  simulator.SendValue("IndicatorsRcpL", "0");
  EXPECT_EQ(Board(kLeftNorvane).DigitsText(14, 15), "  ");
  EXPECT_EQ(Board(kLeftTalberd).DigitsText(14, 14), " ");
  EXPECT_THAT(NorvaneLamps(kLeftNorvane), IsEmpty());
}

TEST_F(RadioModuleTest, BlankDisplayKeepsIndicatorsDarkUntilPowerReturns) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}, {0x3401, kLeftTalberd, 1}});
  // At first the panel has no power: indicators are not shown.
  simulator.SendValue("IndicatorsRcpL", "72");
  EXPECT_THAT(NorvaneLamps(kLeftNorvane), IsEmpty());
  simulator.SendValue("RcpDispL", "118.000121.500");
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{101, 97}));
  EXPECT_EQ(Board(kLeftTalberd).DatalinePorts()[1], 4);

  simulator.SendValue("RcpDispL", "              ");
  EXPECT_EQ(Board(kLeftNorvane).DigitsText(1, 12), "            ");
  EXPECT_THAT(NorvaneLamps(kLeftNorvane), IsEmpty());
  EXPECT_EQ(Board(kLeftTalberd).DatalinePorts()[1], 0);
  simulator.SendValue("IndicatorsRcpL", "2");
  simulator.SendValue("MemRcpL", MemList(1, 1));
  EXPECT_THAT(NorvaneLamps(kLeftNorvane), IsEmpty());
  EXPECT_EQ(Board(kLeftTalberd).DatalinePorts()[1], 0);

  simulator.SendValue("RcpDispL", "118.000121.500");
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{99}));
  EXPECT_EQ(Board(kLeftTalberd).DatalinePorts()[1], 2);
}

TEST_F(RadioModuleTest, MemoryFlagsSwitchTheCombinedLampAtOnce) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}});
  simulator.SendValue("RcpDispL", "118.000121.500");
  simulator.SendValue("IndicatorsRcpL", "8");
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{101}));
  simulator.SendValue("MemRcpL", MemList(1, 0));
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{101, 102}));
  // A list without elements 12 and 13 says nothing about the flags.
  simulator.SendValue("MemRcpL", "1;2;3");
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{101, 102}));
  simulator.SendValue("MemRcpL", MemList(0, 1));
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{101}));
  simulator.SendValue("IndicatorsRcpL", "32");
  EXPECT_EQ(NorvaneLamps(kLeftNorvane), (std::set<int>{103, 102}));
}

TEST_F(RadioModuleTest, LightBusSwitchesBacklightingPerPosition) {
  PlugAndOffer({{0x3318, "RMPLEFT1", 1}, {0x3318, "RMPCENT1", 2}, {0x3401, "TALRIGHT", 3}});
  auto shown = [&] {
    return std::vector<std::string>{Board("RMPLEFT1").DigitsText(14, 15),
                                    Board("RMPCENT1").DigitsText(14, 15),
                                    Board("TALRIGHT").DigitsText(14, 14)};
  };
  struct Step {
    std::string value;
    std::vector<std::string> backlight;
  };
  const Step steps[] = {
      {LightBus(28, 28), {"8.8.", "8.8.", "8."}},
      // Element 14 feeds both the centre and the right panel.
      {LightBus(28, 0), {"8.8.", "  ", " "}},
      {LightBus(0, 0), {"  ", "  ", " "}},
      {LightBus(0, 12), {"  ", "8.8.", "8."}},
      // Negative values change nothing; a list too short for the elements neither.
      {LightBus(-1, -1), {"  ", "8.8.", "8."}},
      {"28;28", {"  ", "8.8.", "8."}},
      {LightBus(5, 0), {"8.8.", "  ", " "}},
  };
  for (const Step& step : steps) {
    simulator.SendValue("LtVoltages", step.value);
    EXPECT_EQ(shown(), step.backlight) << step.value;
  }
}

TEST_F(RadioModuleTest, ButtonsAndKnobSendTheirCodesPerFamily) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}, {0x3401, "TALRIGHT", 3}});
  const std::vector<std::pair<int, bool>> actions = {
      {2, true},  {2, false},  {1, true},  {1, false},  {3, true},  {3, false},
      {9, true},  {9, false},  {10, true}, {10, false}, {11, true}, {11, false},
      {12, true}, {12, false}, {13, true}, {13, false}, {14, true}, {14, false},
      {15, true}, {15, false}, {16, true}, {16, false}};
  EXPECT_THAT(Operate(kLeftNorvane, actions, "SwitchesRcpL"),
              ElementsAre(Sent{"SwitchesRcpL", "0"}, Sent{"SwitchesRcpL", "-1"},
                          Sent{"SwitchesRcpL", "7"}, Sent{"SwitchesRcpL", "1"},
                          Sent{"RotSelRcpL", "0;0;-1"}, Sent{"RotSelRcpL", "0;0;1"},
                          Sent{"RotSelRcpL", "0;-1;0"}, Sent{"RotSelRcpL", "0;1;0"}));
  EXPECT_THAT(Operate("TALRIGHT", actions, "SwitchesRcpR"),
              ElementsAre(Sent{"SwitchesRcpR", "0"}, Sent{"SwitchesRcpR", "-1"},
                          Sent{"SwitchesRcpR", "7"}, Sent{"SwitchesRcpR", "1"},
                          Sent{"RotSelRcpR", "0;0;-1"}, Sent{"RotSelRcpR", "0;0;1"},
                          Sent{"RotSelRcpR", "0;-1;0"}, Sent{"RotSelRcpR", "0;1;0"}));
}

TEST_F(RadioModuleTest, OnlySwitchesOfAPlacedBoardAreSent) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}});
  using Kind = SwitchEvent::Kind;
  simulator.ClearReceived();
  // The start and the end of a report, and a board without a position, send nothing.
  EXPECT_EQ(norvane->ProcessSwitch(1, kLeftNorvane, SwitchEvent{Kind::kStarted}), 1);
  EXPECT_EQ(norvane->ProcessSwitch(1, kLeftNorvane, SwitchEvent{Kind::kFullReportEnd}), 1);
  EXPECT_EQ(norvane->ProcessSwitch(0, kLeftNorvane, SwitchEvent{Kind::kSwitch, nullptr, 3, 1}), 1);
  EXPECT_THAT(simulator.Received(), IsEmpty());
  EXPECT_EQ(norvane->ProcessSwitch(1, kLeftNorvane, SwitchEvent{Kind::kSwitch, nullptr, 3, 1}), 1);
  EXPECT_THAT(simulator.Received(), ElementsAre(Sent{"SwitchesRcpL", "1"}));
}

TEST_F(RadioModuleTest, EachFamilyTakesOnlyItsBoardsAndWritesOnlyToThem) {
  boards.Plug(0x3305, "XPNDR001");  // a transponder board: neither radio module takes it
  PlugAndOffer({{0x3318, kLeftNorvane, 1}, {0x3401, "TALCENT1", 2}});
  simulator.SendValue("RcpDispL", "118.000121.500");
  simulator.SendValue("RcpDispC", "130.000131.000");
  EXPECT_EQ(Board(kLeftNorvane).DigitsText(1, 12), "118.000121.500");
  EXPECT_EQ(Board("TALCENT1").DigitsText(1, 12), "130.000131.000");
  EXPECT_FALSE(Board("XPNDR001").LedMatrixEnabled());
  EXPECT_EQ(Board("XPNDR001").SwitchReportingMode(), protocol::SwitchMode::kOff);
}

TEST_F(RadioModuleTest, TwoBoardsOfOnePositionShowAndSendAlike) {
  PlugAndOffer({{0x3318, "RMPLEFTA", 1}, {0x3318, "RMPLEFTB", 1}});
  simulator.SendValue("RcpDispL", "118.000121.500");
  simulator.SendValue("IndicatorsRcpL", "8");
  simulator.SendValue("MemRcpL", MemList(1, 0));
  for (const char* serial : {"RMPLEFTA", "RMPLEFTB"}) {
    EXPECT_EQ(Board(serial).DigitsText(1, 12), "118.000121.500") << serial;
    EXPECT_EQ(NorvaneLamps(serial), (std::set<int>{101, 102})) << serial;
  }
  EXPECT_THAT(Operate("RMPLEFTB", {{4, true}}, "SwitchesRcpL"),
              ElementsAre(Sent{"SwitchesRcpL", "2"}));
}

// Two boards at one position: each display value that blanks or powers the panel computes and
// writes each board's lamps once, not once for every board that shows the display.
TEST_F(RadioModuleTest, TwoBoardsOfOnePositionComputeTheirLampsOncePerDisplayValue) {
  PlugAndOffer({{0x3318, "RMPLEFTA", 1}, {0x3318, "RMPLEFTB", 1}});
  const std::string log = GetLogFolder() + platform::kPathSeparator +
                          MakeLogFileName(CModuleWorkerNorvaneRMPRadio::kModuleName);
  const auto count = [&](const char* function, const std::string& prefix) {
    const auto messages = modtest::LogMessages(log, function);
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  };
  const auto computed = [&] {
    return count("CModuleWorkerRadioBase::UpdateIndicators", "Setting indicators ");
  };
  const auto written = [&](const std::string& serial) {
    return count("CModuleWorkerRadioBase::UpdateIndicator",
                 "updating indicator on " + serial + " ");
  };
  simulator.SendValue("RcpDispL", "118.000121.500");
  simulator.SendValue("IndicatorsRcpL", "8");
  struct Step {
    const char* display;
    long computations;     // for both boards together
    long writesEachBoard;  // one for each of the seven lamps
  };
  const Step steps[] = {
      {"              ", 2, 7},  // the panel loses power: the lamps go dark
      {"              ", 2, 0},  // still blank: looked at again, nothing written
      {"118.000121.500", 2, 7},  // power returns: the wanted lamps come back
      {"118.100121.500", 0, 0},  // a new frequency alone leaves the lamps alone
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("display \"") + step.display + "\"");
    const long computedBefore = computed();
    const long writtenBeforeA = written("RMPLEFTA");
    const long writtenBeforeB = written("RMPLEFTB");
    simulator.SendValue("RcpDispL", step.display);
    EXPECT_EQ(computed() - computedBefore, step.computations);
    EXPECT_EQ(written("RMPLEFTA") - writtenBeforeA, step.writesEachBoard);
    EXPECT_EQ(written("RMPLEFTB") - writtenBeforeB, step.writesEachBoard);
  }
  for (const char* serial : {"RMPLEFTA", "RMPLEFTB"})
    EXPECT_EQ(NorvaneLamps(serial), (std::set<int>{101})) << serial;

  // The lamp test's backlight is the position's: switched once for both boards, on and off.
  const auto backlightSwitches = [&] {
    return count("CModuleWorkerRadioBase::EnableBacklighting", "Enabling backlighting ");
  };
  for (const char* indicators : {"8193", "0"}) {
    SCOPED_TRACE(std::string("indicators ") + indicators);
    const long before = backlightSwitches();
    simulator.SendValue("IndicatorsRcpL", indicators);
    EXPECT_EQ(backlightSwitches() - before, 1);
  }
  for (const char* serial : {"RMPLEFTA", "RMPLEFTB"})
    EXPECT_EQ(Board(serial).DigitsText(14, 15), "  ") << serial;
}

TEST_F(RadioModuleTest, ReleasedBoardsGoDarkAndShowTheirPositionAgainWhenOffered) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}, {0x3401, "TALCENT1", 2}});
  simulator.SendValue("RcpDispL", "118.000121.500");
  simulator.SendValue("RcpDispC", "130.000131.000");
  simulator.SendValue("IndicatorsRcpC", "4");
  simulator.SendValue("LtVoltages", LightBus(0, 28));
  EXPECT_EQ(Board("TALCENT1").DatalinePorts()[1], 3);

  norvane->ClearControllers();
  talberd->ClearControllers();
  EXPECT_FALSE(Board(kLeftNorvane).LedMatrixEnabled());
  EXPECT_FALSE(Board("TALCENT1").LedMatrixEnabled());
  EXPECT_EQ(Board("TALCENT1").DatalinePorts()[1], 0);
  EXPECT_EQ(Board(kLeftNorvane).SwitchReportingMode(), protocol::SwitchMode::kOff);
  boards.Close();

  // The centre board comes back with the centre panel's state, not the last display received.
  simulator.SendValue("RcpDispL", "119.000120.000");
  Offer();
  EXPECT_EQ(Board("TALCENT1").DigitsText(1, 12), "130.000131.000");
  EXPECT_EQ(Board("TALCENT1").DigitsText(14, 14), "8.");
  EXPECT_EQ(Board("TALCENT1").DatalinePorts()[1], 3);
  EXPECT_EQ(Board(kLeftNorvane).DigitsText(1, 12), "119.000120.000");
}

TEST_F(RadioModuleTest, SwitchEventQueuedWhenTheBoardIsLetGoIsStillSent) {
  PlugAndOffer({{0x3318, kLeftNorvane, 1}});
  // Whatever the board reported before has been handled once a press after it has been sent.
  Board(kLeftNorvane).Press(8);
  ASSERT_TRUE(modtest::PumpUntil(loop, [&] {
    const auto received = simulator.Received();
    return !received.empty() && received.back() == Sent{"SwitchesRcpL", "6"};
  }));
  simulator.ClearReceived();
  Board(kLeftNorvane).Press(5);
  ASSERT_TRUE(loop.WaitForTask(std::chrono::seconds(10)));  // the press, handed to the loop
  Clear();  // the board object is gone before the event is handled
  loop.RunPending();
  EXPECT_THAT(simulator.Received(), ElementsAre(Sent{"SwitchesRcpL", "3"}));
}

}  // namespace
}  // namespace qo
