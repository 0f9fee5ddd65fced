// The module framework: value helpers, sending through the main window's link pointer, the
// voltage list comparison, the module logs and the hand-over of switch events to the loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board_rig.h"
#include "logging/log_file.h"
#include "modules/module_worker_base.h"
#include "modules/radio/radio_variants.h"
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

// Reading stops at the first part that is no integer, an empty one included, so "5;;6" gives only
// 5. Numbers too large for an int are held at its limits and do not stop the reading:
// "99999999999;1" gives 2147483647 and 1.
TEST(ParseValueListTest, ReadsIntegersUpToTheFirstPartThatIsNotOne) {
  struct Case {
    const char* text;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"0;28;28;0", {0, 28, 28, 0}},
      {"12;-3;4", {12, -3, 4}},
      {"5;;6", {5}},
      {"", {}},
      {"1;x;3", {1}},
      {"7;8;", {7, 8}},
      {" 4; 5", {4, 5}},
      {"+9;-0", {9, 0}},
      {"99999999999;1", {2147483647, 1}},
      {"-99999999999", {-2147483647 - 1}},
      {"x", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseValueList(c.text), c.expected) << "text \"" << c.text << "\"";
  }
  // A null pointer counts as an empty list.
  EXPECT_THAT(ParseValueList(nullptr), IsEmpty());
}

// Each module says once which names it takes, by its own rules: prefixes and whole names
// without regard to case. A name of the other panel is none of its business.
TEST(BindVariableTest, EachModuleTakesTheNamesOfItsPanel) {
  // Built without a loop, a link or boards: which names a module takes does not depend on them.
  CModuleWorkerNorvaneRMPRadio norvaneRadio(nullptr);
  CModuleTalberdRadio talberdRadio(nullptr);
  CModuleWorkerNorvaneXPNDR norvaneXpndr(nullptr);
  CModuleWorkerTalberdXPNDR talberdXpndr(nullptr);
  struct Case {
    const char* name;
    bool radio;
    bool xpndr;
  };
  // "ltvoltagesX" is taken because LtVoltages is a prefix, and by both panels. "TcasPanSelX" and
  // "MdtVoltages2" are refused because those names must match whole, and "XRcpDispL" because a
  // prefix counts only at the start.
  const Case cases[] = {
      {"RcpDispL", true, false},       {"rcpdispc", true, false},    {"RcpDisp", true, false},
      {"IndicatorsRcpR", true, false}, {"MemRcpL", true, false},     {"LtVoltages", true, true},
      {"ltvoltagesX", true, true},     {"TcasPanStat", false, true}, {"tcaspansel", false, true},
      {"TcasPanSelX", false, false},   {"MdtVoltages", false, true}, {"MdtVoltages2", false, false},
      {"RcpDis", false, false},        {"XRcpDispL", false, false},  {"", false, false},
      {"SwitchesRcpL", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(norvaneRadio.BindVariable(c.name) != nullptr, c.radio);
    EXPECT_EQ(talberdRadio.BindVariable(c.name) != nullptr, c.radio);
    EXPECT_EQ(norvaneXpndr.BindVariable(c.name) != nullptr, c.xpndr);
    EXPECT_EQ(talberdXpndr.BindVariable(c.name) != nullptr, c.xpndr);
  }
  EXPECT_EQ(norvaneRadio.BindVariable(nullptr), nullptr);
  EXPECT_EQ(norvaneXpndr.BindVariable(nullptr), nullptr);
}

TEST(ValueTextTest, FormatsDecimalsAndBoardTypes) {
  const std::pair<int, const char*> decimals[] = {{-1, "-1"}, {42, "42"}, {0, "0"}};
  for (const auto& [value, text] : decimals)
    EXPECT_EQ(FormatDecimal(value), text);
  // Lower-case hex with at least four digits: 0x1A is filled up to "001a", while 0xABCDE keeps all
  // five.
  const std::pair<int, const char*> types[] = {
      {0x3318, "3318"}, {0x3401, "3401"}, {0x1A, "001a"}, {0xABCDE, "abcde"}, {0, "0000"}};
  for (const auto& [type, text] : types)
    EXPECT_EQ(FormatBoardType(type), text);
}

// A module with nothing of its own: it shows what the base does and records what the base
// calls.
class ProbeModule final : public CModuleWorkerBase {
 public:
  // The log starts in the constructor, so tests that read it write the Logging setting before they
  // build the probe.
  explicit ProbeModule(platform::EventLoop* loop) : CModuleWorkerBase(loop) {
    StartModuleLog("Module Probe");
  }
  bool RequestMonitoredVariables(COrvikSocket*) override { return true; }
  bool ProcessVariable(const char*, const char*) override { return false; }
  // Records the board even when it is then refused; addResult set to 0 plays the refusal.
  int AddController(COndrixController* board) override {
    added.push_back(board->GetSerialNumber(false));
    return addResult;
  }
  // Duplicates are kept on purpose of the tests: a type listed twice has its boards offered twice.
  void AcceptTypes(std::vector<int> types) { boardTypes = std::move(types); }
  int Load3Count() const { return load3Count; }
  bool ClearControllers() override { return true; }
  bool ProcessOrvikLoadStage(int) override { return false; }
  // Called for an element that differs from the stored list; the pair holds its position and its
  // new value.
  bool ProcessVoltageChange(int& index, int& value) override {
    changes.emplace_back(index, value);
    return true;
  }

  // The callback a board of this module would be given; the handler records what reaches it.
  SwitchCallback Callback(const std::string& serial) {
    // The handler captures `this`, so it must not run once the module is gone. The returned
    // callback may outlive the module, and HandOverSwitchEvents has to see to that.
    return HandOverSwitchEvents(serial, [this, serial](const SwitchEvent& event) {
      events.push_back(serial + ":" + KindText(event.kind) + ":" + std::to_string(event.number) +
                       "/" + std::to_string(event.state));
    });
  }
  static std::string KindText(SwitchEvent::Kind kind) {
    switch (kind) {
      case SwitchEvent::Kind::kStarted:
        return "started";
      case SwitchEvent::Kind::kSwitch:
        return "switch";
      case SwitchEvent::Kind::kFullReportEnd:
        return "end";
    }
    // Only a kind not named above gets here.
    return "?";
  }
  const std::vector<int>& MdtVoltages() const { return mdtVoltages; }

  std::vector<std::pair<int, int>> changes;
  std::vector<std::string> events;
  std::vector<std::string> added;
  int addResult = 1;
};

class ModuleFrameworkTest : public ::testing::Test {
 protected:
  // Has to come before the module is built, because the setting is applied when the module starts
  // its log.
  void EnableLogging(int value) { ProfileSettings().WriteInt("Logging", value); }
  std::string LogPath(const char* moduleName) {
    return GetLogFolder() + platform::kPathSeparator + MakeLogFileName(moduleName);
  }

  // Declared before the simulator, so it is built first and destroyed last.
  modtest::TempConfigHome home;
  modtest::SimulatorSide simulator;
};

// All steps run on one module, and each compares against the list the step before it left behind,
// so their order matters.
TEST_F(ModuleFrameworkTest, MdtVoltagesReportOnlyChangedElements) {
  ProbeModule module(nullptr);
  struct Step {
    const char* text;
    std::vector<std::pair<int, int>> reported;
    std::vector<int> stored;
  };
  // In the first step the third element is -1, equal to the assumed old value, and is not
  // reported. "6" shortens the stored list to one element without reporting those that fell away.
  // "6;x;9" is read only up to the x, giving the same list again and no report.
  const Step steps[] = {
      // The first list compares against -1 everywhere.
      {"5;0;-1", {{0, 5}, {1, 0}}, {5, 0, -1}},
      {"5;0;-1", {}, {5, 0, -1}},
      {"5;1;-1", {{1, 1}}, {5, 1, -1}},
      // Elements beyond the stored list compare against -1 as the first list does.
      {"5;1;-1;7;-1", {{3, 7}}, {5, 1, -1, 7, -1}},
      {"6", {{0, 6}}, {6}},
      {"6;x;9", {}, {6}},
  };
  for (const Step& step : steps) {
    module.changes.clear();
    // The result is true even when no element has changed.
    EXPECT_TRUE(module.ProcessMdtVoltages(step.text));
    EXPECT_EQ(module.changes, step.reported) << step.text;
    EXPECT_EQ(module.MdtVoltages(), step.stored) << step.text;
  }
}

TEST_F(ModuleFrameworkTest, BoardsAreOfferedOncePerAcceptedTypeInTheRegistrysOrder) {
  EnableLogging(1);
  modtest::BoardRig boards;
  // Plugged in against the order of the serial numbers, so that the expected order below cannot
  // come from plugging.
  boards.Plug(0x3318, "RMP00002");
  boards.Plug(0x3318, "RMP00001");
  boards.Plug(0x3305, "XPN00001");
  const ControllerMap found = boards.Open();
  ProbeModule module(nullptr);
  module.AcceptTypes({0x3318, 0x3318, 0x3401});
  // No board of this type is plugged in, so none is offered and the count is 0.
  EXPECT_EQ(module.SetController(found, 0x3401), 0);
  EXPECT_EQ(module.SetController(found, 0x3318), 2);
  EXPECT_THAT(module.added, ElementsAre("RMP00001", "RMP00002"));

  module.added.clear();
  EXPECT_TRUE(module.OfferControllers(found));
  // Type 3318 stands in the list twice, so its two boards come twice; 3401 finds none and the XPN
  // board's type is not asked for.
  EXPECT_THAT(module.added, ElementsAre("RMP00001", "RMP00002", "RMP00001", "RMP00002"));
  EXPECT_EQ(module.Load3Count(), 0);

  // A board the module refuses is not counted and not reported as added.
  module.addResult = 0;
  // Both boards are still found and offered, but the count covers only those the module took.
  EXPECT_EQ(module.SetController(found, 0x3318), 0);
  EXPECT_THAT(
      modtest::LogMessages(LogPath("Module Probe"), "CModuleWorkerBase::SetController"),
      ElementsAre(
          "Looking for controllers with type 3401", "Looking for controllers with type 3318",
          "Found Ondrix Controller matching requirements", "Controller added (RMP00001)",
          "Found Ondrix Controller matching requirements", "Controller added (RMP00002)",
          // OfferControllers: the types in their order, 3318 twice
          "Looking for controllers with type 3318", "Found Ondrix Controller matching requirements",
          "Controller added (RMP00001)", "Found Ondrix Controller matching requirements",
          "Controller added (RMP00002)", "Looking for controllers with type 3318",
          "Found Ondrix Controller matching requirements", "Controller added (RMP00001)",
          "Found Ondrix Controller matching requirements", "Controller added (RMP00002)",
          "Looking for controllers with type 3401",
          // refused
          "Looking for controllers with type 3318", "Found Ondrix Controller matching requirements",
          "Found Ondrix Controller matching requirements"));
  // The pointers in `found` are invalid from here on, so this comes after their last use.
  boards.Close();
}

TEST_F(ModuleFrameworkTest, SendingGoesThroughTheMainWindowsCurrentLink) {
  EnableLogging(1);
  ProbeModule module(nullptr);
  simulator.Attach(module);

  // Before the lexicon the link knows no name.
  EXPECT_EQ(module.OrvikSocketSetVariable("SwitchesRcpL", "3", false), COrvikSocket::kNotInLexicon);
  // From here on the link knows the names, and a send returns a positive value instead of an
  // error.
  simulator.SendLexicon();
  EXPECT_GT(module.OrvikSocketSetVariable("SwitchesRcpL", "3", false), 0);
  EXPECT_GT(module.OrvikSocketSetVariable("TcasPanPush", 9), 0);
  EXPECT_THAT(simulator.Received(),
              ElementsAre(Sent{"SwitchesRcpL", "3"}, Sent{"TcasPanPush", "9"}));

  // The main window dropped its link: nothing is sent, 610, and the line is still written.
  simulator.DropLink();
  // Empties the record, so that the check below speaks only of what was sent after the link went.
  simulator.ClearReceived();
  EXPECT_EQ(module.OrvikSocketSetVariable("SwitchesRcpL", "3", false), kNoSimulatorLink);
  EXPECT_EQ(module.OrvikSocketSetVariable("TcasPanPush", 2), kNoSimulatorLink);
  EXPECT_THAT(simulator.Received(), IsEmpty());
  // A module that was never attached answers like one whose link has been dropped.
  ProbeModule orphan(nullptr);
  EXPECT_EQ(orphan.OrvikSocketSetVariable("SwitchesRcpL", "3", false), kNoSimulatorLink);

  // Six calls give six lines, whether or not anything was sent: one before the lexicon, two that
  // got through, two without the link and one from the orphan. The orphan's line is in the same
  // file because both probes use the same log name.
  EXPECT_THAT(
      modtest::LogMessages(LogPath("Module Probe"), "CModuleWorkerBase::OrvikSocketSetVariable"),
      ElementsAre("Sending information to Orvik: SwitchesRcpL=3",
                  "Sending information to Orvik: SwitchesRcpL=3",
                  "Sending information to Orvik: TcasPanPush=9",
                  "Sending information to Orvik: SwitchesRcpL=3",
                  "Sending information to Orvik: TcasPanPush=2",
                  "Sending information to Orvik: SwitchesRcpL=3"));
}

TEST_F(ModuleFrameworkTest, LogIsOnOnlyWhenLoggingIsExactlyOne) {
  const std::pair<int, bool> settings[] = {{0, false}, {2, false}, {-1, false}, {1, true}};
  for (const auto& [value, on] : settings) {
    // Written before each module is built, so every pass of the loop sees its own value.
    EnableLogging(value);
    CModuleWorkerNorvaneRMPRadio radio(nullptr);
    EXPECT_EQ(radio.Log().IsEnabled(), on) << "Logging=" << value;
  }
}

TEST_F(ModuleFrameworkTest, EveryModuleLogsUnderItsOwnNameAndListsItsBoardType) {
  EnableLogging(1);
  CModuleWorkerNorvaneRMPRadio norvaneRadio(nullptr);
  CModuleTalberdRadio talberdRadio(nullptr);
  CModuleWorkerNorvaneXPNDR norvaneXpndr(nullptr);
  CModuleWorkerTalberdXPNDR talberdXpndr(nullptr);
  const std::pair<CModuleWorkerBase*, const char*> modules[] = {
      {&norvaneRadio, "Module Norvane-RADIO"},
      {&talberdRadio, "Module Talberd RADIO"},
      {&norvaneXpndr, "Module Norvane-XPNDR"},
      {&talberdXpndr, "Module Talberd-XPNDR"}};
  std::vector<std::string> types;
  for (const auto& [module, name] : modules) {
    // GetBoardTypes adds to the list it is given and returns how many it added, so after the loop
    // `types` holds one entry per module in the order of the table.
    EXPECT_EQ(module->GetBoardTypes(types), 1);
    EXPECT_EQ(module->Log().Path(), LogPath(name));
    // Building the module is enough to put lines into its log.
    EXPECT_FALSE(modtest::ReadLines(LogPath(name)).empty()) << name;
  }
  EXPECT_THAT(types, ElementsAre("3318", "3401", "3305", "3402"));
  // The transponder set-up writes its progress into its own log.
  EXPECT_THAT(modtest::LogMessages(LogPath("Module Talberd-XPNDR"),
                                   "CModuleWorkerXPNDRBase::SetupIndicators"),
              ElementsAre("Setting up indicators"));
}

TEST_F(ModuleFrameworkTest, SwitchEventsRunOnTheLoopAndAreDroppedWhenTheModuleIsGone) {
  platform::QueueLoop loop;
  auto module = std::make_unique<ProbeModule>(&loop);
  const SwitchCallback callback = module->Callback("0000ABCD");
  using Kind = SwitchEvent::Kind;

  // With a loop, the callback only queues the event and returns 1 at once; the handler has not run
  // until RunPending is called.
  EXPECT_EQ(callback(SwitchEvent{Kind::kSwitch, nullptr, 3, 1}), 1);
  EXPECT_EQ(callback(SwitchEvent{Kind::kFullReportEnd, nullptr}), 1);
  EXPECT_THAT(module->events, IsEmpty());
  EXPECT_EQ(loop.RunPending(), 2);
  // The end of a full report was built without number or state, which therefore read as 0/0.
  EXPECT_THAT(module->events, ElementsAre("0000ABCD:switch:3/1", "0000ABCD:end:0/0"));

  // Queued, then the module goes: the event must not reach freed memory.
  callback(SwitchEvent{Kind::kSwitch, nullptr, 4, 1});
  module.reset();
  // The queued task still runs and is counted, but it finds the module gone and leaves the handler
  // alone.
  EXPECT_EQ(loop.RunPending(), 1);

  // Without a loop the event is handled where it is reported.
  ProbeModule direct(nullptr);
  // No RunPending is needed here: the handler has finished by the time the callback returns.
  direct.Callback("0000ABCD")(SwitchEvent{Kind::kSwitch, nullptr, 5, 1});
  EXPECT_THAT(direct.events, ElementsAre("0000ABCD:switch:5/1"));
}

}  // namespace
}  // namespace qo
