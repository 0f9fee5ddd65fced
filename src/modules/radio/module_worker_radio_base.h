// The radio control panels: three positions (left, centre, right), each mirrored onto the boards
// assigned to it: two 7-character displays, seven indicator outputs and the backlighting; and the
// boards' buttons and tuning knob turned into variable changes for the simulator.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/module_worker_base.h"

namespace qo {

class CRadioPositionQuestions;

class CModuleWorkerRadioBase : public CModuleWorkerBase {
 public:
  explicit CModuleWorkerRadioBase(platform::EventLoop* eventLoop);
  ~CModuleWorkerRadioBase() override;

  bool RequestMonitoredVariables(COrvikSocket* link) override;
  bool ProcessVariable(const char* name, const char* value) override;
  VariableHandler BindVariable(const char* name) override;
  int AddController(COndrixController* board) override;
  bool ClearControllers() override;
  bool ProcessOrvikLoadStage(int stage) override;
  bool ProcessVoltageChange(int& index, int& value) override;
  virtual void ReleaseController(COndrixController* board) = 0;
  // The position the board has now; kNoPosition while it has none.
  int BoardPosition(const std::string& serial) const override;
  // Digits, lamps and switches as the variant's tables set them, named as the left panel's.
  PanelWiring Wiring() const override;
  // The serial numbers of the boards this module drives at a position (1..3) now.
  std::vector<std::string> BoardsAt(int position) const;
  void ShowStateAgain(const std::string& serial) override;

  // Where the question "which panel is this board?" is asked. Without questions (null, the
  // start) nobody is asked: the log says how to assign the board from the command line. The
  // desktop sets the questions it shares among the radio modules; not owned, and it must outlive
  // the module or be unset first.
  void SetPositionQuestions(CRadioPositionQuestions* questions);
  // Asks again which panel the board with `serial` is, whether or not it has a position. While
  // the question is open the board shows identification instead of its panel; an answer of -1
  // leaves it where it was. False when no such board of this module is loaded or nobody can be
  // asked.
  bool AskPosition(const std::string& serial);

  // One switch event of a board at `position` (1..3) with serial number `serial`, on the loop
  // thread: a switch with a code or an encoder step is sent as the panel's variable; the start
  // and the end of a report are ignored.
  int ProcessSwitch(int position, const std::string& serial, const SwitchEvent& event);

 protected:
  // The panel's seven indicator outputs: 0 to 3 and 5 show the selection (bits 0 to 3 and 5 of
  // the indicator value), 4 combines the selection with the memory flags, 6 is independent.
  static constexpr int kIndicatorOutputCount = 7;
  static constexpr int kCombinedOutput = 4;

  // Where one indicator output goes: an LED of its own, or a code that stands for the output on
  // the panel's dataline port. Built with Led, PortCode and NotWired.
  struct IndicatorOutput {
    // The LED number or the port code; -1 when the output is not wired.
    int number = -1;
  };
  static constexpr IndicatorOutput Led(int number) { return {number}; }
  static constexpr IndicatorOutput PortCode(int code) { return {code}; }
  static constexpr IndicatorOutput NotWired() { return {}; }
  using IndicatorOutputs = std::array<IndicatorOutput, kIndicatorOutputCount>;

  // Each output on its own LED.
  void SetupLedIndicators(const IndicatorOutputs& leds);
  // The selection as one code on dataline port `port`: the code of the first lit output among
  // 0, 1, 2, 3 and 5, or 0; outputs 4 and 6 are not shown.
  void SetupDatalineIndicators(int port, const IndicatorOutputs& codes);
  // The backlighting: the segments of digit position `digit`, lit with `onText`.
  void SetupBacklighting(int digit, const char* onText, const char* offText);
  void SetupSwitchCodes();
  void SetupEncoderSwitches(int s1, int s2, int s3, int s4);

  bool ProcessDisplays(const char* name, const char* value);
  bool ProcessIndicators(const char* name, const char* value);
  bool ProcessLtVoltages(const char* value);
  bool ProcessMemRcp(const char* name, const char* value);
  bool UpdateDisplays(int position);
  bool UpdateIndicators(int position, int value);
  void UpdateIndicator(COndrixController* board, int number, bool on);
  bool EnableBacklighting(int position, bool on);
  // Queues the question for a board without a position; false when nobody can be asked.
  bool SelectRadioPosition(COndrixController* board, const std::string& serial);
  void OnPositionAnswered(const std::string& serial, COndrixController* board, int position);
  // Shows the position's state on a board that got its position, and starts its switches.
  void ApplyPosition(COndrixController* board, const std::string& serial, int position);

  int activeFirstDigit = -1;
  int activeWidth = -1;
  int standbyFirstDigit = -1;
  int standbyWidth = -1;
  int backlightDigit = -1;
  std::string backlightOnText;
  std::string backlightOffText;
  // The display texts are kept per position, so a board added later shows its own panel's
  // frequencies and not those of the panel whose value came last.
  std::map<int, std::string> activeText;
  std::map<int, std::string> standbyText;
  std::map<int, int> switchCodes;
  std::map<int, std::string> encoderSteps;
  IndicatorOutputs indicatorOutputs{};
  // The dataline port that carries the indicators, or -1 when each has its own LED.
  int indicatorPort = -1;
  // One board of this module: everything about where it belongs, in one place. Its switch
  // handler holds the record, so a press goes to the panel the record names at that moment, also
  // while the board is being asked again and when the press is handled after the board was let go.
  struct RadioBoard {
    COndrixController* controller = nullptr;
    // The panel the board is and its presses go to; kNoPosition until it has one.
    int position = kNoPosition;
    // The position question is open: identification on its displays instead of the panel.
    bool asking = false;
  };
  // Calls show(board) for every board that shows `position` now.
  template <typename Show>
  void ForEachBoardShowing(int position, Show show) const;

  // The boards of this module by serial number, with a position or waiting for one.
  std::map<std::string, std::shared_ptr<RadioBoard>> radioBoards;
  std::map<int, int> wantedIndicators;
  std::map<int, bool> backlightOn;
  std::map<int, bool> blanked;
  std::map<int, std::pair<bool, bool>> memFlags;
  std::vector<int> ltVoltages;

 private:
  CRadioPositionQuestions* questions_ = nullptr;
};

}  // namespace qo
