/*
 * Connects transponder panels to the simulator in both directions. Incoming variables arrive
 * through ProcessVariable or a handler from BindVariable, update the cached code, selection,
 * legend and backlight state, and are then written to the boards in controllers. Switch events go
 * the other way: ProcessSwitch sends a button value or edits panelSelection and sends the whole
 * string. The cached state lets ShowCurrentState bring a later board up to date without new data.
 * The Setup methods fill the wiring tables that both directions read, so they have to run before
 * boards and variables arrive.
 */
#include "modules/xpndr/module_worker_xpndr_base.h"

#include <cstring>

#include "controller/ondrix_controller.h"
#include "link/orvik_socket.h"
#include "modules/name_match.h"

namespace qo {

using modules::EqualsNoCase;
using modules::StartsWithNoCase;

namespace {

// Four one-digit fields separated by semicolons. It is the base that single digits are written
// into when no selection is known yet.
constexpr const char* kDefaultSelection = "0;0;1;0";
// Marks the selection as unknown. It has only two characters, so it must be replaced by the
// default before a field is written by index.
constexpr const char* kUnknownSelection = "-1";
constexpr std::size_t kStatusLength = 10;      // characters 0..9 of "TcasPanStat" are read
constexpr std::size_t kSelectionLength = 7;    // fields at characters 0, 2, 4 and 6
constexpr std::size_t kBacklightElement = 15;  // the 16th "LtVoltages" value

// The legend numbers are bits of legendState and also the keys of indicators. The test value 7 is
// 1 + 2 + 4, all three legends lit.
constexpr int kLegendDisplay = 1;
constexpr int kLegendAtcLeft = 2;
constexpr int kLegendAtcRight = 4;
constexpr int kLegendAtcBits = kLegendAtcLeft | kLegendAtcRight;
constexpr int kLegendTest = 7;

}  // namespace

CModuleWorkerXPNDRBase::CModuleWorkerXPNDRBase(platform::EventLoop* eventLoop)
    : CModuleWorkerBase(eventLoop) {}

CModuleWorkerXPNDRBase::~CModuleWorkerXPNDRBase() = default;

void CModuleWorkerXPNDRBase::SetupPushSwitches() {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::SetupPushSwitches";
  LogMessage(log, 0, kFunction, "Start");
  // Pairs of switch number and "TcasPanPush" value. Switches 9 and 10 are not buttons, so the
  // values shift: switch 8 sends 7, but switch 11 sends 8.
  static constexpr std::pair<int, int> kPushValues[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3},  {5, 4},
                                                        {6, 5}, {7, 6}, {8, 7}, {11, 8}, {12, 9}};
  for (const auto& [sw, value] : kPushValues)
    pushSwitches[sw] = value;
  LogMessage(log, 0, kFunction, "End");
}

void CModuleWorkerXPNDRBase::SetupRotarySelectors(
    const std::array<std::pair<int, int>, 11>& pairs) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::SetupRotarySelectors";
  LogMessage(log, 0, kFunction, "Start");
  // The fixed positions of "TcasPanSel": (character, digit) for each pair in turn.
  static constexpr std::pair<int, int> kPositions[11] = {
      {0, 0}, {0, 1}, {2, 0}, {2, 1}, {4, 0}, {4, 1}, {4, 2}, {6, 0}, {6, 1}, {6, 2}, {6, 3}};
  // The order of the caller's pairs is what gives them meaning. If pairs[6] is {20, 1}, switch 20
  // in state 1 writes digit 2 at character 4, because kPositions[6] is {4, 2}.
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    AddRotaryPosition(kPositions[k].first, kPositions[k].second, pairs[k].first, pairs[k].second);
  }
  LogMessage(log, 0, kFunction, "End");
}

void CModuleWorkerXPNDRBase::AddRotaryPosition(int charIndex, int value, int switchNumber,
                                               int state) {
  // -1 marks a position that this panel has no switch for.
  if (switchNumber == -1)
    return;
  // Appended, not assigned, because one switch can stand for two positions, one when closed and
  // another when open.
  rotarySelectors[switchNumber].push_back(SelectorPosition{state, charIndex, value});
}

void CModuleWorkerXPNDRBase::SetupIndicators(const char* onText, const char* offText,
                                             std::vector<Indicator> group1,
                                             std::vector<Indicator> group2,
                                             std::vector<Indicator> group4) {
  LogMessage(log, 0, "CModuleWorkerXPNDRBase::SetupIndicators", "Setting up indicators");
  backlightFirstDigit = 6;
  backlightOnText = onText;
  backlightOffText = offText;
  // An empty group gets no entry, so the update methods find nothing for that legend and skip it.
  if (!group1.empty())
    indicators[kLegendDisplay] = std::move(group1);
  if (!group2.empty())
    indicators[kLegendAtcLeft] = std::move(group2);
  if (!group4.empty())
    indicators[kLegendAtcRight] = std::move(group4);
}

bool CModuleWorkerXPNDRBase::RequestMonitoredVariables(COrvikSocket* link) {
  // Without a link there is nothing to register, and this still counts as success.
  if (link == nullptr)
    return true;
  for (const char* name : {"TcasPanStat", "LtVoltages", "MdtVoltages", "TcasPanSel"}) {
    link->AddMonitoredVariable(name);
  }
  // What the push buttons and the selectors send (ProcessSwitch).
  for (const char* name : {"TcasPanPush", "TcasPanSel"})
    link->AddSentVariable(name);
  return true;
}

bool CModuleWorkerXPNDRBase::ProcessVariable(const char* name, const char* value) {
  const VariableHandler handler = BindVariable(name);
  // A null value becomes an empty string, so the handlers can measure it without checking. An
  // unknown name gives false.
  return handler != nullptr && handler(*this, name, value != nullptr ? value : "");
}

CModuleWorkerBase::VariableHandler CModuleWorkerXPNDRBase::BindVariable(const char* name) {
  if (name == nullptr)
    return nullptr;
  if (EqualsNoCase(name, "TcasPanStat")) {
    // The handlers capture nothing and cast the module they are given back to this class, so a
    // bound handler may be called only with a module of this class.
    return [](CModuleWorkerBase& m, const char*, const char* v) {
      return static_cast<CModuleWorkerXPNDRBase&>(m).ProcessStatus(v);
    };
  }
  if (EqualsNoCase(name, "TcasPanSel")) {
    return [](CModuleWorkerBase& m, const char*, const char* v) {
      return static_cast<CModuleWorkerXPNDRBase&>(m).ProcessSelection(v);
    };
  }
  // Matched by prefix, so longer names that begin with "LtVoltages" are accepted too, unlike the
  // other variables.
  if (StartsWithNoCase(name, "LtVoltages")) {
    return [](CModuleWorkerBase& m, const char*, const char* v) {
      static_cast<CModuleWorkerXPNDRBase&>(m).ProcessLtVoltages(v);
      return true;
    };
  }
  if (EqualsNoCase(name, "MdtVoltages")) {
    return [](CModuleWorkerBase& m, const char*, const char* v) { return m.ProcessMdtVoltages(v); };
  }
  return nullptr;
}

void CModuleWorkerXPNDRBase::SetAtcBits(int& state, int bits) const {
  // Both side bits are cleared before the new one is set, so left and right cannot stay lit
  // together after a change. State 7 with bits 2 becomes 3: the display bit survives, right goes
  // out.
  state = (state & ~kLegendAtcBits) | bits;
}

// The display part of the panel: "TcasPanStat" (code and mode) and "TcasPanSel" (selection),
// both logged as the display processing.
bool CModuleWorkerXPNDRBase::ProcessStatus(const char* value) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::ProcessDisplays";
  // The length is checked before characters 4 to 9 are read. A short status leaves code and
  // legends as they were, but still counts as handled.
  if (std::strlen(value) < kStatusLength) {
    LogMessage(log, 0, kFunction, "Display status too short, ignored (%s)", value);
    return true;
  }
  // In "0123120 0N" style positions, characters 4 to 7 are the code, character 8 is 'L' during a
  // test and character 9 is the mode.
  displayCode.assign(value + 4, 4);
  LogMessage(log, 0, kFunction, "Display has changed: %s", displayCode.c_str());
  UpdateDisplays(value[8] == 'L', value[9]);
  return true;
}

bool CModuleWorkerXPNDRBase::ProcessSelection(const char* value) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::ProcessDisplays";
  LogMessage(log, 0, kFunction,
             "TCAS panel setting changed (either on the screen or via hardware loopback)");
  if (std::strlen(value) < kSelectionLength) {
    LogMessage(log, 0, kFunction, "Panel selection too short, ignored (%s)", value);
    return true;
  }
  // "-1" has no character 4 to write to, so the full-length default has to be in place first.
  if (panelSelection == kUnknownSelection)
    panelSelection = kDefaultSelection;
  // Just this field is taken over from the simulator; the other three keep what the panel's own
  // selectors last set.
  panelSelection[4] = value[4];
  int atcBits = 0;
  // Character 6 is tested first because '0' there rules out both sides, whatever character 2 says.
  // "0;1;1;0" lights neither side, "0;1;1;2" the right one and "0;0;1;2" the left one.
  if (value[6] == '0') {
    LogMessage(log, 0, kFunction, "ATC LEFT and RIGHT is NOT selected");
  } else if (value[2] == '0') {
    LogMessage(log, 0, kFunction, "ATC Left is selected");
    atcBits = kLegendAtcLeft;
  } else {
    LogMessage(log, 0, kFunction, "ATC Right is selected");
    atcBits = kLegendAtcRight;
  }
  SetAtcBits(legendState, atcBits);
  // During a test or blank the selection still changes; it shows when the override ends.
  if (legendOverridden_)
    SetAtcBits(savedLegendState, atcBits);
  // Only the side legends can have changed here, so the display legend is not written again.
  UpdateAtcLegends();
  return true;
}

void CModuleWorkerXPNDRBase::ShowStatus(COndrixController* board, bool test, char mode) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::UpdateDisplays";
  // A test takes precedence over the mode character. This method writes the digits of one board
  // and leaves the legend state alone, so it can also be used to refresh a single board.
  if (test) {
    LogMessage(log, 0, kFunction, "Test mode");
    board->SetSevenSegment(codeFirstDigit, "8.8.8.8.", codeDigitCount, 1, ' ');
    return;
  }
  LogMessage(log, 0, kFunction, "Mode char is %c", mode);
  switch (mode) {
    case 'N':
      board->SetSevenSegment(codeFirstDigit, displayCode.c_str(), codeDigitCount, 1, ' ');
      break;
    case 'B':
      board->SetSevenSegment(codeFirstDigit, " ", codeDigitCount, 0, ' ');
      break;
    case 'P':
      board->SetSevenSegment(codeFirstDigit, "PASS", codeDigitCount, 1, ' ');
      break;
    // An unknown mode leaves the digits showing what they showed before.
    default:
      break;
  }
}

bool CModuleWorkerXPNDRBase::UpdateDisplays(bool test, char mode) {
  // Remembered before the boards are visited and even when there are none, so that
  // ShowCurrentState can repeat the status on a board added later.
  statusReceived_ = true;
  lastTest_ = test;
  lastMode_ = mode;
  bool any = false;
  for (COndrixController* board : controllers) {
    if (board == nullptr)
      continue;
    any = true;
    LogMessage(log, 0, "CModuleWorkerXPNDRBase::UpdateDisplays", "Updating display on %s",
               board->GetSerialNumber(false).c_str());
    ShowStatus(board, test, mode);
  }
  // The legend state follows the status once per status received, however many boards show it
  // (also with none, so a board added later shows the right lamps).
  if (test) {
    // Saved only on entering the override. With state 3, the first test saves 3 and sets 7; a
    // second test status would otherwise save 7, and the real selection would be lost.
    if (!legendOverridden_)
      savedLegendState = legendState;
    legendState = kLegendTest;
    legendOverridden_ = true;
  } else if (mode == 'N') {
    // Leaving an override brings back the saved side bits, and the display bit is added in either
    // case. A saved 2 becomes 3, so the left legend lights together with the display.
    legendState =
        legendOverridden_ ? savedLegendState | kLegendDisplay : legendState | kLegendDisplay;
    legendOverridden_ = false;
  } else if (mode == 'B') {
    // A blank that follows a test directly finds the override already set and keeps the state
    // saved before the test.
    if (!legendOverridden_)
      savedLegendState = legendState;
    legendState = 0;
    legendOverridden_ = true;
  }
  // Runs after the state is settled, so the lamps are written once with the final bits.
  UpdateLegends();
  return any;
}

void CModuleWorkerXPNDRBase::UpdateLegends() {
  if (const auto group = indicators.find(kLegendDisplay); group != indicators.end()) {
    EnableLegend((legendState & kLegendDisplay) != 0, group->second);
  }
  UpdateAtcLegends();
}

void CModuleWorkerXPNDRBase::UpdateAtcLegends() {
  // A side legend lights only while the display bit is set too. State 4 keeps the right legend
  // dark; state 5 lights it.
  const bool display = (legendState & kLegendDisplay) != 0;
  if (const auto group = indicators.find(kLegendAtcLeft); group != indicators.end()) {
    EnableLegend(display && (legendState & kLegendAtcLeft) != 0, group->second);
  }
  if (const auto group = indicators.find(kLegendAtcRight); group != indicators.end()) {
    EnableLegend(display && (legendState & kLegendAtcRight) != 0, group->second);
  }
}

bool CModuleWorkerXPNDRBase::EnableLegend(bool on, const std::vector<Indicator>& items) {
  LogMessage(log, 0, "CModuleWorkerXPNDRBase::EnableLegend", "Updating legend status to %d",
             on ? 1 : 0);
  for (COndrixController* board : controllers) {
    if (board != nullptr)
      WriteLegend(board, on, items);
  }
  return on;
}

void CModuleWorkerXPNDRBase::WriteLegend(COndrixController* board, bool on,
                                         const std::vector<Indicator>& items) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::EnableLegend";
  const int level = board->GetControllerInfo().UpdateLevel;
  // Items for the board's own update level replace the general ones at level -1; the two are not
  // mixed. A first pass finds out whether such items exist. With items at levels -1, -1 and 2, a
  // level 2 board gets only the last, and a level 1 board the first two.
  bool ownItems = false;
  for (const Indicator& item : items) {
    if (item.level != level)
      continue;
    LogMessage(log, 0, kFunction, "Only processing items for our board update level (%d)", level);
    ownItems = true;
  }
  for (const Indicator& item : items) {
    if (item.level != (ownItems ? level : -1))
      continue;
    switch (item.kind) {
      case IndicatorKind::kLed:
        LogMessage(log, 0, kFunction, "Indicator led %d", item.number);
        board->SetLED(item.number, on);
        break;
      case IndicatorKind::kDigits:
        LogMessage(log, 0, kFunction, "Indicator 7 segment %d", item.number);
        board->SetSevenSegment(item.number, (on ? item.onText : item.offText).c_str(), -1, 1, ' ');
        break;
      case IndicatorKind::kDataline: {
        // Keeps the port within 0 to 3 and the bit within 0 to 7. A 0 would otherwise come out as
        // bit -1.
        if (item.number < 1 || item.number > 32) {
          LogMessage(log, 3, kFunction, "Indicator invalid dataline configuration.  Value %d",
                     item.number);
          // Leaves only the switch statement, so the remaining items are still written.
          break;
        }
        // Datalines count from 1, ports and bits from 0: dataline 9 is port 1 bit 0, and dataline
        // 32 is port 3 bit 7.
        const int port = (item.number - 1) / 8;
        const int bit = (item.number - 1) % 8;
        LogMessage(log, 0, kFunction, "Indicator dataline %d %d.%d", item.number, port, bit);
        board->SetDatalineBit(port, bit, on);
        break;
      }
      default:
        break;
    }
  }
}

bool CModuleWorkerXPNDRBase::ProcessLtVoltages(const char* value) {
  // A list without the 16th value says nothing about the backlight.
  TakeVoltageList(lastLtVoltages, ParseValueList(value),
                  [this](std::size_t element, int previous, int current) {
                    if (element == kBacklightElement)
                      CheckBacklighting(previous, current);
                  });
  return true;
}

void CModuleWorkerXPNDRBase::CheckBacklighting(int oldValue, int newValue) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::CheckBacklighting";
  if (newValue == oldValue)
    return;
  LogMessage(log, 0, kFunction, "Voltages changed %d/%d", newValue, oldValue);
  // Only a change between dark and lit writes to the boards. Going from 40 to 60 with the light on
  // does nothing, and a negative value switches neither way.
  if (newValue == 0 && backlightOn) {
    LogMessage(log, 0, kFunction, "Backlighting needs to be turned off");
    backlightOn = EnableBacklighting(false);
  } else if (newValue > 0 && !backlightOn) {
    LogMessage(log, 0, kFunction, "Backlighting needs to be turned on");
    backlightOn = EnableBacklighting(true);
  }
}

bool CModuleWorkerXPNDRBase::EnableBacklighting(bool on) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::EnableBacklighting";
  // With no backlight digits configured, the requested state is still returned, so backlightOn
  // goes on following the voltage.
  if (backlightFirstDigit == -1)
    return on;
  LogMessage(log, 0, kFunction, "Setting backlighting");
  const std::string& text = on ? backlightOnText : backlightOffText;
  for (COndrixController* board : controllers) {
    if (board == nullptr)
      continue;
    LogMessage(log, 0, kFunction, "Setting backlighting (power on) to %d", on ? 1 : 0);
    board->SetSevenSegment(backlightFirstDigit, text.c_str(), -1, 1, ' ');
  }
  return on;
}

int CModuleWorkerXPNDRBase::ProcessSwitch(const std::string& serial, const SwitchEvent& event) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::ProcessSwitch";
  const bool isSwitch = event.kind == SwitchEvent::Kind::kSwitch;
  const int switchNumber = isSwitch ? event.number : 0;
  // Other events are logged as switch 0, with state 1 for a start and 0 otherwise, and end there.
  const int state = isSwitch ? event.state : event.kind == SwitchEvent::Kind::kStarted ? 1 : 0;
  LogMessage(log, 0, kFunction, "Switch notification (%s):%d/%d", serial.c_str(), switchNumber,
             state);
  if (!isSwitch)
    return 1;
  if (const auto push = pushSwitches.find(switchNumber); push != pushSwitches.end()) {
    LogMessage(log, 0, kFunction, "Switch is assigned to a push button");
    // A button sends its value on the press; the release sends nothing.
    if (state != 0)
      OrvikSocketSetVariable("TcasPanPush", push->second);
    return 1;
  }
  const auto selector = rotarySelectors.find(switchNumber);
  if (selector == rotarySelectors.end())
    return 1;
  LogMessage(log, 0, kFunction, "Switch is assigned to a rotary selector");
  // Taken before the default replaces an unknown selection. The first selector event after "-1"
  // therefore differs from it and is sent, even when its digit equals the default's.
  const std::string before = panelSelection;
  if (panelSelection == kUnknownSelection)
    panelSelection = kDefaultSelection;
  for (const SelectorPosition& position : selector->second) {
    // Entries for the switch's other state are passed over. A closing switch with character 6 and
    // value 3 turns "0;0;1;0" into "0;0;1;3".
    if (position.state != state)
      continue;
    const auto index = static_cast<std::size_t>(position.charIndex);
    // The limits on index and value mean exactly one character is replaced by one digit, so the
    // string keeps its length and its semicolons.
    if (index < panelSelection.size() && position.value >= 0 && position.value <= 9) {
      panelSelection[index] = static_cast<char>('0' + position.value);
    }
    LogMessage(log, 0, kFunction, "Updated TcasPanSel: %s", panelSelection.c_str());
  }
  if (panelSelection != before) {
    LogMessage(log, 0, kFunction, "TcasPanSel information changed, sending to Orvik with loopback");
    // A copy: the loopback hands the value back to this module before the send returns.
    const std::string sent = panelSelection;
    OrvikSocketSetVariable("TcasPanSel", sent.c_str(), true);
  }
  return 1;
}

void CModuleWorkerXPNDRBase::ShowCurrentState(COndrixController* board) {
  // Before the first status there is no code or mode to show, so the digits are left alone.
  if (statusReceived_)
    ShowStatus(board, lastTest_, lastMode_);
  const bool display = (legendState & kLegendDisplay) != 0;
  for (const auto& [group, items] : indicators) {
    // Same rule as in UpdateAtcLegends: the group number doubles as the bit to test, and the sides
    // depend on the display bit.
    const bool on = group == kLegendDisplay ? display : display && (legendState & group) != 0;
    WriteLegend(board, on, items);
  }
  if (backlightOn && backlightFirstDigit != -1) {
    board->SetSevenSegment(backlightFirstDigit, backlightOnText.c_str(), -1, 1, ' ');
  }
}

int CModuleWorkerXPNDRBase::AddController(COndrixController* board) {
  if (board == nullptr)
    return 1;
  LogMessage(log, 0, "CModuleWorkerXPNDRBase::AddController",
             "Adding a controller with serial number %s", board->GetSerialNumber(false).c_str());
  controllers.push_back(board);
  // The board is enabled before its state is written to it.
  board->Enable(true);
  // A board added while the simulator's state stands still shows that state at once instead of
  // staying dark until the next change.
  ShowCurrentState(board);
  // Switches come last, so the board is listed and shows its state before its events are handled.
  // The callback holds a copy of the serial number, not the board pointer, so it does not depend
  // on the board object's lifetime.
  board->EnableSwitches(
      true,
      HandOverSwitchEvents(board->GetSerialNumber(false),
                           [this, serial = board->GetSerialNumber(false)](
                               const SwitchEvent& event) { ProcessSwitch(serial, event); }),
      false);
  return 1;
}

bool CModuleWorkerXPNDRBase::ClearControllers() {
  for (COndrixController* board : controllers) {
    if (board == nullptr)
      continue;
    LogMessage(log, 0, "CModuleWorkerXPNDRBase::ClearControllers",
               "Turning controller features off: %s", board->GetSerialNumber(false).c_str());
    // Events are stopped before the board is switched off and passed to the variant's release
    // hook.
    board->DisableSwitches(false);
    board->Enable(false);
    ReleaseController(board);
  }
  // Drops the pointers only; the cached code, legends and backlight stay, and boards added
  // afterwards start from them.
  controllers.clear();
  return true;
}

bool CModuleWorkerXPNDRBase::ProcessOrvikLoadStage(int stage) {
  static const char* const kFunction = "CModuleWorkerXPNDRBase::ProcessOrvikLoadStage";
  if (stage != 3)
    return false;
  ++load3Count;
  // The first stage 3 is the normal start. A second one raises the count to 2 and means a restart;
  // the count then returns to 1, so each further stage 3 is treated as a restart too.
  if (load3Count <= 1)
    return false;
  LogMessage(log, 0, kFunction, "Looks like Orvik was just restarted on us.");
  load3Count = 1;
  // Reset before the boards are signalled, so that switch states arriving afterwards are sent even
  // if the selectors have not moved.
  panelSelection = kUnknownSelection;
  for (COndrixController* board : controllers) {
    if (board == nullptr)
      continue;
    LogMessage(log, 0, kFunction, "Flag controller %s to send switch state",
               board->GetSerialNumber(false).c_str());
    board->SignalControllerEvent();
  }
  return false;
}

bool CModuleWorkerXPNDRBase::ProcessVoltageChange(int&, int&) {
  return true;
}

namespace {

// What one value of a "TcasPanSel" field selects, where the module reads the field.
std::string SelectionMeaning(int charIndex, int value) {
  // Only characters 2 and 6 have a wording here; for the others the empty result keeps them out of
  // the description.
  if (charIndex == 2)
    return value == 0 ? "ATC left" : "ATC right";
  if (charIndex == 6)
    return value == 0 ? "no ATC side" : "mode " + std::to_string(value);
  return "";
}

const char* LegendMeaning(int group) {
  switch (group) {
    case kLegendDisplay:
      return "legend of the lit display (TcasPanStat mode N, or the test)";
    case kLegendAtcLeft:
      return "ATC left legend (TcasPanSel)";
    case kLegendAtcRight:
      return "ATC right legend (TcasPanSel)";
    default:
      return "";
  }
}

}  // namespace

PanelWiring CModuleWorkerXPNDRBase::Wiring() const {
  // Builds a readable description from the wiring tables alone, on top of what the base reports,
  // without touching a board.
  PanelWiring wiring = CModuleWorkerBase::Wiring();
  wiring.digits.push_back(
      {codeFirstDigit, codeDigitCount, "transponder code (TcasPanStat characters 5-8)"});
  if (backlightFirstDigit != -1) {
    wiring.digits.push_back({backlightFirstDigit, DigitPositionsOfText(backlightOnText),
                             "backlight, \"" + backlightOnText +
                                 "\" when on (LtVoltages element 15, counting from 0)"});
  }
  for (const auto& [group, items] : indicators) {
    for (const Indicator& item : items) {
      if (item.kind == IndicatorKind::kDigits) {
        wiring.digits.push_back(
            {item.number, DigitPositionsOfText(item.onText),
             std::string(LegendMeaning(group)) + ", \"" + item.onText + "\" when lit"});
        // Segment indicators belong in the digit list; what gets past this point is an LED or a
        // dataline.
        continue;
      }
      PanelWiring::Lamp lamp;
      lamp.kind = item.kind == IndicatorKind::kLed ? PanelWiring::Lamp::Kind::kLed
                                                   : PanelWiring::Lamp::Kind::kDataline;
      lamp.number = item.number;
      lamp.level = item.level;
      lamp.what = LegendMeaning(group);
      wiring.lamps.push_back(lamp);
    }
  }
  // Collected by number first, so buttons and selectors come out as one list in ascending switch
  // order.
  std::map<int, PanelWiring::Switch> switches;
  for (const auto& [number, value] : pushSwitches)
    switches[number] = {number, "TcasPanPush=" + FormatDecimal(value),
                        "button; nothing when released"};
  for (const auto& [number, positions] : rotarySelectors) {
    std::string sends = "TcasPanSel";
    std::string what;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const SelectorPosition& at = positions[i];
      // Turns the character index into a field number counted from 1: character 4 is field 3. A
      // position there with value 2 and state 1 reads "TcasPanSel field 3 = 2 when closed".
      sends += std::string(i == 0 ? " " : ", ") + "field " + std::to_string(at.charIndex / 2 + 1) +
               " = " + std::to_string(at.value) + (at.state != 0 ? " when closed" : " when open");
      const std::string meaning = SelectionMeaning(at.charIndex, at.value);
      if (!meaning.empty())
        what += (what.empty() ? "" : ", ") + meaning;
    }
    switches[number] = {number, sends, what};
  }
  for (const auto& [number, entry] : switches)
    wiring.switches.push_back(entry);
  return wiring;
}

void CModuleWorkerXPNDRBase::ShowStateAgain(const std::string& serial) {
  for (COndrixController* board : controllers) {
    // Repeats the cached state on the board with this serial number; a number that is not in the
    // list does nothing.
    if (board != nullptr && board->GetSerialNumber(false) == serial)
      ShowCurrentState(board);
  }
}

}  // namespace qo
