// The common base of every panel module: which board types a module takes, how boards are
// offered to it, how it sends variable changes to the simulator, and its own log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_file.h"

namespace qo {

class COrvikSocket;
class COndrixController;

namespace platform {
class EventLoop;
}

// The boards the registry found, by serial number, in the registry's order.
using ControllerMap = std::map<std::string, COndrixController*>;

// The simulator's list values ("0;28;28;0") as integers; reading stops at the first part that is
// not a number.
std::vector<int> ParseValueList(const char* text);
// Signed decimal text without padding.
std::string FormatDecimal(int value);
// Lower-case hexadecimal with at least four digits: 0x3318 gives "3318", 0x1A gives "001a".
std::string FormatBoardType(int boardType);

// Result of OrvikSocketSetVariable when the main window has no simulator link.
inline constexpr int kNoSimulatorLink = 610;

class CModuleWorkerBase {
 public:
  // socketLink is the address of the main window's own link pointer: the module reads through it
  // at every send so it always uses the link the main window currently has. Switch events of the
  // module's boards are handed to eventLoop's thread; without a loop they are handled on the
  // thread that reports them.
  CModuleWorkerBase(COrvikSocket** socketLink, platform::EventLoop* eventLoop);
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

 protected:
  // Handles one switch event of a board of this module; runs on the loop thread.
  using SwitchHandler = void (*)(CModuleWorkerBase& module, const std::string& serial,
                                 int switchNumber, int state);
  // The body of every module's SwitchCallback. It runs on a board's switch reader thread and
  // only hands the event over, so all module state is touched by the loop thread alone. Events
  // still queued when the module is gone are dropped. Always 1: the modules never stop a report.
  static int HandOverSwitchEvent(std::intptr_t context, const char* serial, int switchNumber,
                                 int state, SwitchHandler handler);
  static std::intptr_t SwitchContext(CModuleWorkerBase* module) {
    return reinterpret_cast<std::intptr_t>(module);
  }

  // Reads "Logging" from the default settings section and starts the log under the module name.
  void StartModuleLog(const char* moduleName);

  std::vector<int> boardTypes;
  COrvikSocket** socketLink;
  int load3Count = 0;
  CLogFile log;
  std::vector<int> mdtVoltages;

 private:
  platform::EventLoop* eventLoop_;
  std::string name_;
  // Posted switch events hold a weak reference; the module is destroyed on the loop thread.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qo
