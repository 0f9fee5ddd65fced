// The radio control panels: three positions (left, centre, right), each mirrored onto the boards
// assigned to it: two 7-character displays, seven indicator outputs and the backlighting; and the
// boards' buttons and tuning knob turned into variable changes for the simulator.
#pragma once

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
  CModuleWorkerRadioBase(COrvikSocket** socketLink, platform::EventLoop* eventLoop);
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

  // The switch callback given to every board of a radio module (context: the module).
  static int RadioSwitchCallback(const char* serial, int switchNumber, int state,
                                 std::intptr_t context);

 protected:
  void SetupIndicatorOutputs(int o0, int o1, int o2, int o3, int o4, int o5, int o6,
                             const char* onText, const char* offText, int o7);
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
  int ProcessSwitch(const std::string& serial, int switchNumber, int state);
  // Queues the question for a board without a position; false when nobody can be asked.
  bool SelectRadioPosition(COndrixController* board, const std::string& serial, int previous);
  void OnPositionAnswered(const std::string& serial, COndrixController* board, int position,
                          int previous);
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
  std::map<int, int> indicatorOutputs;
  std::map<COndrixController*, int> boardPositions;
  std::map<std::string, int> serialPositions;
  // Boards waiting for the answer to their position question, by serial number.
  std::map<std::string, COndrixController*> pendingBoards;
  std::map<int, int> wantedIndicators;
  std::map<int, bool> backlightOn;
  std::map<int, bool> blanked;
  std::map<int, std::pair<bool, bool>> memFlags;
  std::vector<int> ltVoltages;

 private:
  CRadioPositionQuestions* questions_ = nullptr;
};

}  // namespace qo
