#include "modules/radio/module_worker_radio_base.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "controller/ondrix_controller.h"
#include "link/orvik_socket.h"
#include "modules/name_match.h"
#include "modules/radio/radio_assignments.h"
#include "modules/radio/radio_position_questions.h"
#include "settings/profile_settings.h"

namespace qo {

using modules::ParseLeadingInt;
using modules::StartsWithNoCase;

namespace {

constexpr const char* kBlankDisplay = "       ";  // seven blanks: the panel has no power
constexpr const char* kDisplayTest = "XXXXXXX";
constexpr const char* kAllSegments = "8.8.8.8.8.8.8.";
constexpr std::size_t kDisplayLength = 7;
constexpr int kLampTestBit = 1 << 13;

// The position named by the letter that ends a variable name; 0 for any other character.
int PositionOfLetter(char letter) {
  switch (letter) {
    case 'L':
      return 1;
    case 'C':
      return 2;
    case 'R':
      return 3;
    default:
      return 0;
  }
}

const char* VariableForPosition(const char* const (&names)[3], int position) {
  return position >= 1 && position <= 3 ? names[position - 1] : nullptr;
}

constexpr const char* kSwitchVariables[3] = {"SwitchesRcpL", "SwitchesRcpC", "SwitchesRcpR"};
constexpr const char* kEncoderVariables[3] = {"RotSelRcpL", "RotSelRcpC", "RotSelRcpR"};

}  // namespace

CModuleWorkerRadioBase::CModuleWorkerRadioBase(platform::EventLoop* eventLoop)
    : CModuleWorkerBase(eventLoop) {
  for (int position = 1; position <= 3; ++position) {
    activeText[position] = kBlankDisplay;
    standbyText[position] = "";
    blanked[position] = true;
  }
}

CModuleWorkerRadioBase::~CModuleWorkerRadioBase() {
  SetPositionQuestions(nullptr);
}

void CModuleWorkerRadioBase::SetPositionQuestions(CRadioPositionQuestions* questions) {
  // Answers still to come would reach a module that no longer asks.
  if (questions_ != nullptr)
    questions_->WithdrawAll(this);
  questions_ = questions;
}

void CModuleWorkerRadioBase::SetupLedIndicators(const IndicatorOutputs& leds) {
  indicatorOutputs = leds;
  indicatorPort = -1;
}

void CModuleWorkerRadioBase::SetupDatalineIndicators(int port, const IndicatorOutputs& codes) {
  indicatorOutputs = codes;
  indicatorPort = port;
}

void CModuleWorkerRadioBase::SetupBacklighting(int digit, const char* onText, const char* offText) {
  backlightDigit = digit;
  backlightOnText = onText;
  backlightOffText = offText;
}

void CModuleWorkerRadioBase::SetupSwitchCodes() {
  static constexpr std::array<std::pair<int, int>, 8> kCodes = {
      {{1, 7}, {2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}, {8, 6}}};
  for (const auto& [sw, code] : kCodes)
    switchCodes[sw] = code;
}

void CModuleWorkerRadioBase::SetupEncoderSwitches(int s1, int s2, int s3, int s4) {
  encoderSteps[s1] = "0;-1;0";
  encoderSteps[s2] = "0;1;0";
  encoderSteps[s3] = "0;0;-1";
  encoderSteps[s4] = "0;0;1";
}

bool CModuleWorkerRadioBase::RequestMonitoredVariables(COrvikSocket* link) {
  if (link == nullptr)
    return true;
  static constexpr const char* kVariables[] = {
      "IndicatorsRcpL", "IndicatorsRcpC", "IndicatorsRcpR", "RcpDispL", "RcpDispC",
      "RcpDispR",       "MemRcpL",        "MemRcpC",        "MemRcpR",  "LtVoltages"};
  for (const char* name : kVariables)
    link->AddMonitoredVariable(name);
  // What the switches and knobs send: the link keeps these names' codes however large the
  // simulator's lexicon is.
  for (const auto* table : {&kSwitchVariables, &kEncoderVariables}) {
    for (const char* name : *table)
      link->AddSentVariable(name);
  }
  return true;
}

bool CModuleWorkerRadioBase::ProcessVariable(const char* name, const char* value) {
  const VariableHandler handler = BindVariable(name);
  return handler != nullptr && handler(*this, name, value != nullptr ? value : "");
}

// The names the radio panels use are told apart by prefix; the handler reads the position
// letter after it.
CModuleWorkerBase::VariableHandler CModuleWorkerRadioBase::BindVariable(const char* name) {
  if (name == nullptr)
    return nullptr;
  if (StartsWithNoCase(name, "RcpDisp")) {
    return [](CModuleWorkerBase& m, const char* n, const char* v) {
      return static_cast<CModuleWorkerRadioBase&>(m).ProcessDisplays(n, v);
    };
  }
  if (StartsWithNoCase(name, "IndicatorsRcp")) {
    return [](CModuleWorkerBase& m, const char* n, const char* v) {
      return static_cast<CModuleWorkerRadioBase&>(m).ProcessIndicators(n, v);
    };
  }
  if (StartsWithNoCase(name, "LtVoltages")) {
    return [](CModuleWorkerBase& m, const char*, const char* v) {
      return static_cast<CModuleWorkerRadioBase&>(m).ProcessLtVoltages(v);
    };
  }
  if (StartsWithNoCase(name, "MemRcp")) {
    return [](CModuleWorkerBase& m, const char* n, const char* v) {
      return static_cast<CModuleWorkerRadioBase&>(m).ProcessMemRcp(n, v);
    };
  }
  return nullptr;
}

// For a name that begins with "RcpDisp".
bool CModuleWorkerRadioBase::ProcessDisplays(const char* name, const char* value) {
  static const char* const kFunction = "CModuleWorkerRadioBase::ProcessDisplays";
  LogMessage(log, 0, kFunction, "Processing displays");
  const int position = PositionOfLetter(name[7]);
  // A value too short to hold the active display is not split: nothing is shown from characters
  // that are not there.
  if (std::strlen(value) < kDisplayLength) {
    LogMessage(log, 0, kFunction, "%s: display value too short, ignored (%s)", name, value);
    return true;
  }
  std::string active(value, kDisplayLength);
  std::string standby(value + kDisplayLength);
  if (active == kDisplayTest)
    active = kAllSegments;
  if (standby == kDisplayTest)
    standby = kAllSegments;
  LogMessage(log, 0, kFunction, "%s: %s/%s", name, active.c_str(), standby.c_str());
  if (position == 0) {
    LogMessage(log, 0, kFunction, "Unknown value (%d)", static_cast<unsigned char>(name[7]));
    return true;
  }
  activeText[position] = std::move(active);
  standbyText[position] = std::move(standby);
  UpdateDisplays(position);
  return true;
}

template <typename Show>
void CModuleWorkerRadioBase::ForEachBoardShowing(int position, Show show) const {
  for (const auto& [serial, board] : radioBoards) {
    if (board->position == position && !board->asking && board->controller != nullptr)
      show(board->controller);
  }
}

bool CModuleWorkerRadioBase::UpdateDisplays(int position) {
  static const char* const kFunction = "CModuleWorkerRadioBase::UpdateDisplays";
  bool any = false;
  ForEachBoardShowing(position, [&](COndrixController* board) {
    any = true;
    std::string& active = activeText[position];
    const std::string& standby = standbyText[position];
    if (active == " DATA  ")
      active = " dATA  ";
    LogMessage(log, 0, kFunction, "Updating displays on %d: %s/%s", position, active.c_str(),
               standby.c_str());
    board->SetSevenSegment(activeFirstDigit, active.c_str(), activeWidth, 0, ' ');
    board->SetSevenSegment(standbyFirstDigit, standby.c_str(), standbyWidth, 1, ' ');
  });
  if (!any)
    return false;
  // The lamps follow the display's power once for the position: UpdateIndicators reaches every
  // board there itself.
  if (activeText[position] == kBlankDisplay) {
    const int wanted = wantedIndicators[position];
    UpdateIndicators(position, 0);
    wantedIndicators[position] = wanted;
    blanked[position] = true;
  } else if (blanked[position]) {
    blanked[position] = false;
    UpdateIndicators(position, wantedIndicators[position]);
  }
  return true;
}

// For a name that begins with "IndicatorsRcp".
bool CModuleWorkerRadioBase::ProcessIndicators(const char* name, const char* value) {
  const int position = PositionOfLetter(name[13]);
  if (position == 0) {
    LogMessage(log, 0, "CModuleWorkerRadioBase::ProcessIndicators", "Unknown position: %d",
               static_cast<unsigned char>(name[13]));
    return false;
  }
  return UpdateIndicators(position, ParseLeadingInt(value));
}

bool CModuleWorkerRadioBase::UpdateIndicators(int position, int value) {
  static const char* const kFunction = "CModuleWorkerRadioBase::UpdateIndicators";
  const auto v = static_cast<std::uint32_t>(value);
  // The lamp test's backlight is the position's, and EnableBacklighting reaches every board there
  // itself: decided once here, not once for every board showing the position.
  bool showing = false;
  ForEachBoardShowing(position, [&](COndrixController*) { showing = true; });
  if (showing) {
    if ((v & kLampTestBit) != 0) {
      EnableBacklighting(position, true);
    } else if ((static_cast<std::uint32_t>(wantedIndicators[position]) & kLampTestBit) != 0 &&
               !backlightOn[position]) {
      EnableBacklighting(position, false);
    }
  }
  ForEachBoardShowing(position, [&](COndrixController* board) {
    std::array<bool, 7> lit{};
    if ((v & kLampTestBit) != 0) {
      lit.fill(true);
    } else {
      const auto& [memFirst, memSecond] = memFlags[position];
      lit[0] = (v & 1) != 0;
      lit[1] = (v & 1) == 0 && (v & 2) != 0;
      lit[2] = (v & 3) == 0 && (v & 4) != 0;
      lit[3] = (v & 7) == 0 && (v & 8) != 0;
      lit[5] = (v & 15) == 0 && (v & 32) != 0;
      lit[4] = (lit[3] && memFirst) || (lit[5] && memSecond);
      lit[6] = (v & 64) != 0;
    }
    LogMessage(log, 0, kFunction, "Setting indicators %d/%d/%d/%d/%d/%d/%d/%d", lit[0], lit[1],
               lit[2], lit[3], lit[4], lit[4], lit[5], lit[6]);
    if (blanked[position])
      return;
    const int port = indicatorPort;
    if (port != -1) {
      int code = 0;
      for (std::size_t k : {0, 1, 2, 3, 5}) {
        if (lit[k]) {
          code = indicatorOutputs[k].number;
          break;
        }
      }
      LogMessage(log, 0, kFunction, "Updating indicator on %s to dataline %d/%d",
                 board->GetSerialNumber(false).c_str(), port, code);
      board->SetDatalinePort(port, static_cast<std::uint8_t>(code));
    } else {
      for (std::size_t k = 0; k < indicatorOutputs.size(); ++k)
        UpdateIndicator(board, indicatorOutputs[k].number, lit[k]);
    }
  });
  wantedIndicators[position] = value;
  return true;
}

void CModuleWorkerRadioBase::UpdateIndicator(COndrixController* board, int number, bool on) {
  if (board == nullptr || number == -1)
    return;
  LogMessage(log, 0, "CModuleWorkerRadioBase::UpdateIndicator",
             "updating indicator on %s to %d to %d", board->GetSerialNumber(false).c_str(), number,
             on ? 1 : 0);
  board->SetLED(number, on);
}

bool CModuleWorkerRadioBase::ProcessLtVoltages(const char* value) {
  // Position 3 follows element 14 as position 2 does: the right panel shares the centre's bus. A
  // list too short for an element says nothing about its positions.
  static constexpr std::array<std::pair<int, std::size_t>, 3> kElements = {
      {{1, 13}, {2, 14}, {3, 14}}};
  TakeVoltageList(ltVoltages, ParseValueList(value),
                  [this](std::size_t changed, int /*previous*/, int current) {
                    for (const auto& [position, element] : kElements) {
                      if (element != changed)
                        continue;
                      bool& state = backlightOn[position];
                      if (current == 0 && state) {
                        state = EnableBacklighting(position, false);
                      } else if (current > 0 && !state) {
                        state = EnableBacklighting(position, true);
                      }
                    }
                  });
  return true;
}

bool CModuleWorkerRadioBase::EnableBacklighting(int position, bool on) {
  if (backlightDigit == -1)
    return on;
  LogMessage(log, 0, "CModuleWorkerRadioBase::EnableBacklighting", "Enabling backlighting %d",
             on ? 1 : 0);
  const std::string& text = on ? backlightOnText : backlightOffText;
  ForEachBoardShowing(position, [&](COndrixController* board) {
    board->SetSevenSegment(backlightDigit, text.c_str(), -1, 1, ' ');
  });
  return on;
}

// For a name that begins with "MemRcp".
bool CModuleWorkerRadioBase::ProcessMemRcp(const char* name, const char* value) {
  static const char* const kFunction = "CModuleWorkerRadioBase::ProcessMemRcp";
  const std::vector<int> values = ParseValueList(value);
  const int position = PositionOfLetter(name[6]);
  if (position == 0)
    return false;
  // Elements 12 and 13 carry the two flags; a shorter list tells nothing about them.
  if (values.size() < 14) {
    LogMessage(log, 0, kFunction, "%s: list too short (%zu values), ignored", name, values.size());
    return true;
  }
  const std::pair<bool, bool> flags{values[12] == 1, values[13] == 1};
  // The flags are the position's state whether or not a board shows it now, so a board added
  // later lights output 4 correctly; every board of the position gets the change.
  if (flags == memFlags[position])
    return true;
  memFlags[position] = flags;
  // Dataline wiring does not show output 4, and a blanked panel has no power for it.
  if (indicatorPort != -1 || blanked[position])
    return true;
  const auto wanted = static_cast<std::uint32_t>(wantedIndicators[position]);
  const bool lit = ((wanted & 8) != 0 && flags.first) || ((wanted & 32) != 0 && flags.second);
  ForEachBoardShowing(position, [&](COndrixController* board) {
    UpdateIndicator(board, indicatorOutputs[kCombinedOutput].number, lit);
  });
  return true;
}

int CModuleWorkerRadioBase::AddController(COndrixController* board) {
  static const char* const kFunction = "CModuleWorkerRadioBase::AddController";
  if (board == nullptr)
    return 1;
  const std::string serial = board->GetSerialNumber(false);
  const int saved = ProfileSettings(kAssignmentsSection).ReadInt(serial, -1);
  LogMessage(log, 0, kFunction, "Adding controller.  Saved position is %d", saved);
  if (saved == -1) {
    // The board waits, unassigned, while the loop asks; the answer comes through
    // OnPositionAnswered.
    if (SelectRadioPosition(board, serial))
      return 1;
    LogMessage(log, 0, kFunction, "Radio picked as %d", -1);
  }
  if (saved < 1 || saved > 3) {
    LogMessage(log, 0, kFunction, "Controller not assigned");
    return 1;
  }
  ApplyPosition(board, serial, saved);
  return 1;
}

void CModuleWorkerRadioBase::ApplyPosition(COndrixController* board, const std::string& serial,
                                           int position) {
  LogMessage(log, 0, "CModuleWorkerRadioBase::AddController", "enabling controller %s",
             serial.c_str());
  std::shared_ptr<RadioBoard>& record = radioBoards[serial];
  if (record == nullptr)
    record = std::make_shared<RadioBoard>();
  record->controller = board;
  record->position = position;
  record->asking = false;
  board->Enable(true);
  // Switches that report already (the position was asked again) keep their handler, which
  // reads the same record and so sends to the new position.
  board->EnableSwitches(
      true,
      HandOverSwitchEvents(
          serial, [this, held = std::shared_ptr<const RadioBoard>(record), serial](
                      const SwitchEvent& event) { ProcessSwitch(held->position, serial, event); }),
      false);
  UpdateDisplays(position);
  UpdateIndicators(position, wantedIndicators[position]);
  EnableBacklighting(position, backlightOn[position]);
}

bool CModuleWorkerRadioBase::SelectRadioPosition(COndrixController* board,
                                                 const std::string& serial) {
  if (questions_ == nullptr || !questions_->IsInteractive()) {
    LogMessage(log, 0, "CModuleWorkerRadioBase::SelectRadioPosition",
               "No desktop to ask which panel controller %s is; it stays unassigned until it is "
               "assigned with \"%s\" (SERIAL = %s)",
               serial.c_str(), kAssignUsage, serial.c_str());
    return false;
  }
  std::shared_ptr<RadioBoard>& record = radioBoards[serial];
  if (record == nullptr)
    record = std::make_shared<RadioBoard>();
  record->controller = board;
  record->asking = true;
  const RadioDisplayGeometry geometry{activeFirstDigit, activeWidth, standbyFirstDigit,
                                      standbyWidth};
  questions_->Ask(this, serial, board, geometry,
                  [this, serial](COndrixController* answered, int position) {
                    OnPositionAnswered(serial, answered, position);
                  });
  return true;
}

void CModuleWorkerRadioBase::OnPositionAnswered(const std::string& serial, COndrixController* board,
                                                int position) {
  static const char* const kFunction = "CModuleWorkerRadioBase::AddController";
  LogMessage(log, 0, kFunction, "Radio picked as %d", position);
  if (position != -1 && !AssignRadioPosition(serial, position)) {
    // The serial number cannot be a settings key (the command line refuses it too): the board
    // gets its position for this run only.
    LogMessage(log, 1, kFunction,
               "The position of controller %s cannot be stored; it is used until the boards are "
               "loaded again",
               serial.c_str());
  }
  // Cancelled: the board stays where it was, or unassigned.
  const auto record = radioBoards.find(serial);
  if (position == -1 && record != radioBoards.end())
    position = record->second->position;
  if (position < 1 || position > 3) {
    // Not a board of this module until it is loaded again with a position.
    LogMessage(log, 0, kFunction, "Controller not assigned");
    if (record != radioBoards.end())
      radioBoards.erase(record);
    return;
  }
  // The board went away while the question was open: it gets its position when it comes back.
  if (board == nullptr) {
    if (record != radioBoards.end())
      radioBoards.erase(record);
    return;
  }
  ApplyPosition(board, serial, position);
}

bool CModuleWorkerRadioBase::AskPosition(const std::string& serial) {
  if (questions_ == nullptr || !questions_->IsInteractive())
    return false;
  const auto record = radioBoards.find(serial);
  if (record == radioBoards.end() || record->second->controller == nullptr)
    return false;
  if (record->second->asking)
    return true;
  // Identification takes the displays over until the answer; the switches keep reporting to
  // the panel the board is until then.
  return SelectRadioPosition(record->second->controller, serial);
}

namespace {

const char* EncoderStepMeaning(const std::string& step) {
  if (step == "0;-1;0")
    return "outer knob left";
  if (step == "0;1;0")
    return "outer knob right";
  if (step == "0;0;-1")
    return "inner knob left";
  if (step == "0;0;1")
    return "inner knob right";
  return "";
}

// What indicator output k shows, with the bits of the indicator value it follows.
const char* IndicatorOutputMeaning(int output) {
  static constexpr const char* kMeanings[] = {
      "selection 1 (IndicatorsRcpL bit 0)",
      "selection 2 (IndicatorsRcpL bit 1)",
      "selection 3 (IndicatorsRcpL bit 2)",
      "selection 4 (IndicatorsRcpL bit 3)",
      "memory (selection 4 with MemRcpL element 12 = 1, or selection 5 with element 13 = 1)",
      "selection 5 (IndicatorsRcpL bit 5)",
      "lamp of IndicatorsRcpL bit 6",
  };
  return output >= 0 && output < 7 ? kMeanings[output] : "";
}

}  // namespace

PanelWiring CModuleWorkerRadioBase::Wiring() const {
  PanelWiring wiring = CModuleWorkerBase::Wiring();
  wiring.note =
      "variable names as for the left panel (L); they end in C and R for the centre and right";
  wiring.digits.push_back({activeFirstDigit, activeWidth, "active frequency (RcpDispL 1-7)"});
  wiring.digits.push_back({standbyFirstDigit, standbyWidth, "standby frequency (RcpDispL 8-14)"});
  if (backlightDigit != -1) {
    wiring.digits.push_back(
        {backlightDigit, DigitPositionsOfText(backlightOnText),
         "backlighting, \"" + backlightOnText +
             "\" when on (LtVoltages element 13 for the left panel, 14 for the centre and "
             "right, counting from 0)"});
  }
  for (int output = 0; output < kIndicatorOutputCount; ++output) {
    const int number = indicatorOutputs[static_cast<std::size_t>(output)].number;
    if (number == -1)
      continue;
    PanelWiring::Lamp lamp;
    if (indicatorPort == -1) {
      lamp.kind = PanelWiring::Lamp::Kind::kLed;
    } else {
      // The port shows the selection only: the combined and the independent output have no
      // line of their own there.
      if (output == kCombinedOutput || output == 6)
        continue;
      lamp.kind = PanelWiring::Lamp::Kind::kPortCode;
      lamp.port = indicatorPort;
    }
    lamp.number = number;
    lamp.what = IndicatorOutputMeaning(output);
    wiring.lamps.push_back(lamp);
  }
  std::map<int, PanelWiring::Switch> switches;
  for (const auto& [number, code] : switchCodes) {
    switches[number] = {
        number, std::string("SwitchesRcpL=") + FormatDecimal(code),
        code == 0 ? "button; SwitchesRcpL=-1 when released" : "button; nothing when released"};
  }
  for (const auto& [number, step] : encoderSteps)
    switches[number] = {number, "RotSelRcpL=" + step, EncoderStepMeaning(step)};
  for (const auto& [number, entry] : switches)
    wiring.switches.push_back(entry);
  return wiring;
}

int CModuleWorkerRadioBase::BoardPosition(const std::string& serial) const {
  const auto record = radioBoards.find(serial);
  if (record == radioBoards.end() || record->second->asking)
    return kNoPosition;
  return record->second->position;
}

std::vector<std::string> CModuleWorkerRadioBase::BoardsAt(int position) const {
  std::vector<std::string> serials;
  for (const auto& [serial, record] : radioBoards) {
    if (record->controller != nullptr && !record->asking && record->position == position)
      serials.push_back(serial);
  }
  return serials;
}

bool CModuleWorkerRadioBase::ClearControllers() {
  const int port = indicatorPort;
  for (const auto& [serial, board] : radioBoards) {
    if (board->controller == nullptr)
      continue;
    if (board->asking) {
      // A board waiting for an answer keeps its question until the next load offers it again.
      board->controller->DisableSwitches(false);  // on when its position is asked again
      if (questions_ != nullptr)
        questions_->Detach(serial);
      continue;
    }
    if (port != -1)
      board->controller->SetDatalinePort(port, 0);
    board->controller->DisableSwitches(false);
    board->controller->Enable(false);
    ReleaseController(board->controller);
  }
  // A switch handler still holding a record keeps its position, so a press handled after the
  // board was let go still reaches its panel.
  radioBoards.clear();
  return true;
}

bool CModuleWorkerRadioBase::ProcessOrvikLoadStage(int) {
  return false;
}

bool CModuleWorkerRadioBase::ProcessVoltageChange(int&, int&) {
  return false;
}

int CModuleWorkerRadioBase::ProcessSwitch(int position, const std::string& serial,
                                          const SwitchEvent& event) {
  static const char* const kFunction = "CModuleWorkerRadioBase::ProcessSwitch";
  if (event.kind != SwitchEvent::Kind::kSwitch)
    return 1;
  const int switchNumber = event.number;
  const int state = event.state;
  if (const auto code = switchCodes.find(switchNumber); code != switchCodes.end()) {
    const char* variable = VariableForPosition(kSwitchVariables, position);
    if (variable == nullptr)
      return 1;
    std::string text = FormatDecimal(code->second);
    if (state == 0) {
      if (code->second != 0)
        return 1;
      text = "-1";
    }
    LogMessage(log, 0, kFunction, "Processing switch on %s: %d/%d", serial.c_str(), switchNumber,
               state);
    OrvikSocketSetVariable(variable, text.c_str(), false);
  } else if (const auto step = encoderSteps.find(switchNumber); step != encoderSteps.end()) {
    if (state == 0)
      return 1;
    const char* variable = VariableForPosition(kEncoderVariables, position);
    if (variable == nullptr)
      return 1;
    LogMessage(log, 0, kFunction, "Processing encoder on %s: %d/%d", serial.c_str(), switchNumber,
               state);
    OrvikSocketSetVariable(variable, step->second.c_str(), false);
  }
  return 1;
}

void CModuleWorkerRadioBase::ShowStateAgain(const std::string& serial) {
  const auto record = radioBoards.find(serial);
  if (record == radioBoards.end() || record->second->asking || record->second->position < 1)
    return;
  UpdateDisplays(record->second->position);
}

}  // namespace qo
