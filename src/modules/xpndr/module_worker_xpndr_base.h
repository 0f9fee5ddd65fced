// The transponder/TCAS panel: a four-digit code display with test and blank modes, legend lamps
// in three groups (display active, ATC left, ATC right), a backlight on the light bus, push
// buttons and selector switches that set the simulator's "TcasPanSel".
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/module_worker_base.h"

namespace qo {

class CModuleWorkerXPNDRBase : public CModuleWorkerBase {
 public:
  // One position of a selector: reached when one switch takes one state.
  struct SelectorPosition {
    int state = 0;
    int charIndex = 0;  // 0, 2, 4 or 6 in "TcasPanSel"
    int value = 0;      // the digit written there
  };

  // What a lamp output of a legend is on the board.
  enum class IndicatorKind : int { kLed = 0, kDigits = 1, kDataline = 2 };
  static constexpr IndicatorKind kKindLed = IndicatorKind::kLed;
  static constexpr IndicatorKind kKindDigits = IndicatorKind::kDigits;
  static constexpr IndicatorKind kKindDataline = IndicatorKind::kDataline;

  // One lamp output of a legend group.
  struct Indicator {
    Indicator() = default;
    Indicator(IndicatorKind what, int where, std::string lit, std::string dark, int forLevel)
        : kind(what),
          number(where),
          onText(std::move(lit)),
          offText(std::move(dark)),
          level(forLevel) {}
    // A kind given by its number, as a table of outputs has it (0 LED, 1 digits, 2 dataline);
    // any other number is an output that is never written.
    Indicator(int what, int where, std::string lit, std::string dark, int forLevel)
        : Indicator(static_cast<IndicatorKind>(what), where, std::move(lit), std::move(dark),
                    forLevel) {}

    IndicatorKind kind = IndicatorKind::kLed;
    int number = 0;  // LED number, first digit position, or dataline number 1..32
    std::string onText;
    std::string offText;
    int level = -1;  // the board update level it is meant for; -1 any board
  };

  explicit CModuleWorkerXPNDRBase(platform::EventLoop* eventLoop);
  ~CModuleWorkerXPNDRBase() override;

  bool RequestMonitoredVariables(COrvikSocket* link) override;
  bool ProcessVariable(const char* name, const char* value) override;
  VariableHandler BindVariable(const char* name) override;
  int AddController(COndrixController* board) override;
  bool ClearControllers() override;
  bool ProcessOrvikLoadStage(int stage) override;
  bool ProcessVoltageChange(int& index, int& value) override;
  virtual void ReleaseController(COndrixController* board) = 0;
  PanelWiring Wiring() const override;
  void ShowStateAgain(const std::string& serial) override;

  // One switch event of the board with serial number `serial`, on the loop thread: a push button
  // is sent as "TcasPanPush", a selector position updates and sends "TcasPanSel". Every event is
  // logged; the start and the end of a full report show in the log as switch 0 with state 1 and
  // 0, and change nothing.
  int ProcessSwitch(const std::string& serial, const SwitchEvent& event);

 protected:
  void SetupPushSwitches();
  // Eleven (switch number, state) pairs for the fixed positions of "TcasPanSel"; switch -1 leaves
  // a position without a switch.
  void SetupRotarySelectors(const std::array<std::pair<int, int>, 11>& pairs);
  void SetupIndicators(const char* onText, const char* offText, std::vector<Indicator> group1,
                       std::vector<Indicator> group2, std::vector<Indicator> group4);
  void AddRotaryPosition(int charIndex, int value, int switchNumber, int state);

  bool ProcessStatus(const char* value);
  bool ProcessSelection(const char* value);
  bool UpdateDisplays(bool test, char mode);
  void UpdateLegends();
  void UpdateAtcLegends();
  bool EnableLegend(bool on, const std::vector<Indicator>& items);
  bool ProcessLtVoltages(const char* value);
  void CheckBacklighting(int oldValue, int newValue);
  bool EnableBacklighting(bool on);

  std::vector<COndrixController*> controllers;
  std::map<int, int> pushSwitches;
  std::map<int, std::vector<SelectorPosition>> rotarySelectors;
  int codeFirstDigit = -1;
  int codeDigitCount = -1;
  int backlightFirstDigit = -1;
  int legendState = 0;
  int savedLegendState = 0;
  std::map<int, std::vector<Indicator>> indicators;
  std::string backlightOnText;
  std::string backlightOffText;
  std::string displayCode;
  std::string panelSelection = "-1";
  bool backlightOn = false;
  std::vector<int> lastLtVoltages;

 private:
  // What a display shows for one status; the state changes of the status are separate.
  void ShowStatus(COndrixController* board, bool test, char mode);
  // The legends and the backlight as they stand, for a board that was just added.
  void ShowCurrentState(COndrixController* board);
  void WriteLegend(COndrixController* board, bool on, const std::vector<Indicator>& items);
  void SetAtcBits(int& state, int bits) const;

  // Test mode and blank mode override the legends; savedLegendState is what comes back when the
  // override ends, so repeated reports and several boards do not lose it.
  bool legendOverridden_ = false;
  // The last status received, so a board added later shows it.
  bool statusReceived_ = false;
  bool lastTest_ = false;
  char lastMode_ = '\0';
};

}  // namespace qo
