// The common base of every panel module: which board types a module takes, how boards are
// offered to it, how it sends variable changes to the simulator, and its own log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/ondrix_controller.h"
#include "logging/log_file.h"
#include "modules/panel_wiring.h"
#include "platform/owner_life.h"

namespace qo {

class COrvikSocket;
class IOrvikSender;

namespace platform {
class EventLoop;
}

// The simulator's list values ("0;28;28;0") as integers; reading stops at the first part that is
// not a number.
std::vector<int> ParseValueList(const char* text);
// A voltage list from the simulator in place of the one `stored` from the last: `changed(element,
// previous, current)` is called, in order, for each element of `values` that differs, then
// `values` is stored. An element the stored list does not have (every element of the first list,
// those beyond a shorter one) compares against -1.
template <class Changed>
void TakeVoltageList(std::vector<int>& stored, std::vector<int> values, Changed&& changed) {
  for (std::size_t element = 0; element < values.size(); ++element) {
    const int previous = element < stored.size() ? stored[element] : -1;
    if (values[element] != previous)
      changed(element, previous, values[element]);
  }
  stored = std::move(values);
}
// Signed decimal text without padding.
std::string FormatDecimal(int value);
// Lower-case hexadecimal with at least four digits: 0x3318 gives "3318", 0x1A gives "001a".
std::string FormatBoardType(int boardType);

// Result of OrvikSocketSetVariable when the module has no simulator link to send through.
inline constexpr int kNoSimulatorLink = 610;

// While one lives, modules made on any thread start their logs switched off, whatever the
// "Logging" setting says: for modules made only to be looked at (their wiring printed), which must
// leave no log files behind.
class ModuleLogsOff {
 public:
  ModuleLogsOff();
  ~ModuleLogsOff();
  ModuleLogsOff(const ModuleLogsOff&) = delete;
  ModuleLogsOff& operator=(const ModuleLogsOff&) = delete;
};

class CModuleWorkerBase {
 public:
  // Switch events of the module's boards are handed to eventLoop's thread; without a loop they are
  // handled on the thread that reports them. The module sends nothing until it is given a link.
  explicit CModuleWorkerBase(platform::EventLoop* eventLoop);
  virtual ~CModuleWorkerBase();
  CModuleWorkerBase(const CModuleWorkerBase&) = delete;
  CModuleWorkerBase& operator=(const CModuleWorkerBase&) = delete;

  virtual bool RequestMonitoredVariables(COrvikSocket* link) = 0;
  virtual bool ProcessVariable(const char* name, const char* value) = 0;
  virtual int AddController(COndrixController* board) = 0;
  virtual bool ClearControllers() = 0;
  virtual bool ProcessOrvikLoadStage(int stage) = 0;
  virtual bool ProcessVoltageChange(int& index, int& value) = 0;

  // How a module handles the values of one variable it takes.
  using VariableHandler = bool (*)(CModuleWorkerBase& module, const char* name, const char* value);
  // The handler this module takes `name` with, or null when it does not use the name. The
  // module's own name rules (prefix, case, position letter) are applied here, once per name: the
  // main window binds each monitored name when its code becomes known and from then on calls
  // the handler for every value, without asking again. By default a module takes every name
  // into ProcessVariable.
  virtual VariableHandler BindVariable(const char* name);

  bool OfferControllers(const ControllerMap& controllers);
  int SetController(const ControllerMap& controllers, int boardType);
  int GetBoardTypes(std::vector<std::string>& list) const;

  // The link the module sends through, or null for none. The main window sets it when its link
  // exists and clears it before the link goes; both on the loop thread, where the module sends.
  void SetOrvikSender(IOrvikSender* sender) { sender_ = sender; }
  IOrvikSender* GetOrvikSender() const { return sender_; }

  int OrvikSocketSetVariable(const char* name, const char* value, bool loopback);
  int OrvikSocketSetVariable(const char* name, int value);

  bool ProcessMdtVoltages(const char* value);

  // The main window switches the log after the settings changed.
  CLogFile& Log() { return log; }

  // The module's name without "Module " ("Norvane-RADIO"), for what people read.
  const std::string& Name() const { return name_; }
  bool TakesBoardType(int boardType) const;
  // What the module made of a board it was offered: 0 for a board that has no panel position,
  // 1..3 for a radio board at that position, kNoPosition for a radio board still without one.
  static constexpr int kNoPosition = -1;
  virtual int BoardPosition(const std::string& serial) const;
  // The family's wiring from the tables the module works with; the base knows only the name and
  // the board type.
  virtual PanelWiring Wiring() const;

  // The last switch that changed on a board of this module after its first full report, as the
  // loop thread handled it.
  struct SwitchSeen {
    std::chrono::system_clock::time_point when;
    int number = 0;
    int state = 0;
  };
  std::optional<SwitchSeen> LastSwitch(const std::string& serial) const;
  // Writes the board's share of the module's state again (after something else drew on it, as
  // the Identify pattern does). Loop thread; nothing for a board the module does not drive.
  virtual void ShowStateAgain(const std::string& serial) { (void)serial; }

 protected:
  // What the module does with one switch event of one of its boards; runs on the loop thread.
  // The event's board may be gone by then: a handler uses what it was bound to, not the board.
  using SwitchHandler = std::function<void(const SwitchEvent& event)>;
  // The SwitchCallback for one board: it runs on the board's reader thread and only hands
  // each event over, so all module state is touched by the loop thread alone. Events still
  // queued when the module is gone are dropped. Always 1: the modules never stop a report.
  // `serial` names the board for LastSwitch.
  SwitchCallback HandOverSwitchEvents(std::string serial, SwitchHandler handler);

  // Reads "Logging" from the default settings section and starts the log under the module name.
  void StartModuleLog(const char* moduleName);

  std::vector<int> boardTypes;
  int load3Count = 0;
  CLogFile log;
  std::vector<int> mdtVoltages;

 private:
  // Loop thread only. The first full report tells every switch; only changes after it count.
  struct SwitchRecord {
    bool reported = false;
    std::optional<SwitchSeen> last;
  };
  void NoteSwitch(const std::string& serial, const SwitchEvent& event);
  std::map<std::string, SwitchRecord> switches_;

  IOrvikSender* sender_ = nullptr;
  platform::EventLoop* eventLoop_;
  std::string name_;
  // Posted switch events are dropped once the module is gone; it is destroyed on the loop thread.
  platform::OwnerLife life_;
};

}  // namespace qo
