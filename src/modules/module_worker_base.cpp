/*
 * Carries the work panel modules share: matching boards to a module, sending variables to the
 * simulator, and bringing switch events onto the loop thread. OfferControllers goes through the
 * module's board types and SetController passes each matching board to the derived class's
 * AddController. Switch events travel from HandOverSwitchEvents' callback through the event loop
 * to NoteSwitch and then the module's handler. Sends need a link set beforehand; without one they
 * return kNoSimulatorLink.
 */
#include "modules/module_worker_base.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "controller/ondrix_controller.h"
#include "link/orvik_socket.h"
#include "platform/event_loop.h"
#include "settings/profile_settings.h"

namespace qo {

std::vector<int> ParseValueList(const char* text) {
  std::vector<int> values;
  if (text == nullptr)
    return values;
  const char* p = text;
  for (;;) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(p, &end, 10);
    // strtol leaves end at p when it finds no digits, so empty text, a trailing ';' and an empty
    // part all stop the loop: "0;28;;5" gives 0 and 28. Leading blanks are skipped, so "28 5"
    // gives both numbers even without a ';'.
    if (end == p)
      break;  // no number here: the list ends
    // Out-of-range numbers are clamped rather than wrapped into an unrelated value.
    long clamped = parsed;
    if (clamped > INT_MAX)
      clamped = INT_MAX;
    if (clamped < INT_MIN)
      clamped = INT_MIN;
    values.push_back(static_cast<int>(clamped));
    p = end;
    if (*p == ';')
      ++p;
  }
  return values;
}

std::string FormatDecimal(int value) {
  return std::to_string(value);
}

std::string FormatBoardType(int boardType) {
  char text[16];
  // The cast makes a negative type print as its two's complement bits, at most eight digits for a
  // 32-bit int, which fits the buffer.
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(boardType));
  return text;
}

CModuleWorkerBase::CModuleWorkerBase(platform::EventLoop* eventLoop) : eventLoop_(eventLoop) {}

CModuleWorkerBase::~CModuleWorkerBase() = default;

namespace {
// A count rather than a flag, so that overlapping ModuleLogsOff objects work: logs stay off until
// the last one is destroyed. Atomic because modules may be made on several threads.
std::atomic<int> logsOff{0};
}  // namespace

ModuleLogsOff::ModuleLogsOff() {
  ++logsOff;
}

ModuleLogsOff::~ModuleLogsOff() {
  --logsOff;
}

void CModuleWorkerBase::StartModuleLog(const char* moduleName) {
  name_ = moduleName;
  // rfind from position 0 can match only at the very start, so a name without the prefix is kept
  // whole. The log itself still gets the full moduleName.
  if (name_.rfind("Module ", 0) == 0)
    name_.erase(0, 7);
  // The count is looked at only here, so a ModuleLogsOff that ends later does not switch on a log
  // already started. Any setting other than 1 leaves the log off.
  const int logging = logsOff.load() > 0 ? 0 : ProfileSettings().ReadInt("Logging", 0);
  StartLog(log, moduleName, logging == 1);
}

bool CModuleWorkerBase::TakesBoardType(int boardType) const {
  return std::find(boardTypes.begin(), boardTypes.end(), boardType) != boardTypes.end();
}

int CModuleWorkerBase::BoardPosition(const std::string&) const {
  return 0;
}

CModuleWorkerBase::VariableHandler CModuleWorkerBase::BindVariable(const char*) {
  return [](CModuleWorkerBase& module, const char* name, const char* value) {
    return module.ProcessVariable(name, value);
  };
}

// True is returned even when no board was added; the number SetController gives back is dropped.
bool CModuleWorkerBase::OfferControllers(const ControllerMap& controllers) {
  load3Count = 0;
  // A copy: a type list is fixed after construction, but AddController may run a dialog.
  const std::vector<int> types = boardTypes;
  for (int type : types)
    SetController(controllers, type);
  return true;
}

int CModuleWorkerBase::SetController(const ControllerMap& controllers, int boardType) {
  static const char* const kFunction = "CModuleWorkerBase::SetController";
  LogMessage(log, 0, kFunction, "Looking for controllers with type %.04X", boardType);
  int added = 0;
  for (const auto& [serial, board] : controllers) {
    // Null entries in the map are skipped, and this test has to come before the board is asked for
    // its type.
    if (board == nullptr || board->GetBoardType(1, false) != boardType)
      continue;
    LogMessage(log, 0, kFunction, "Found Ondrix Controller matching requirements");
    if (AddController(board) == 1) {
      LogMessage(log, 0, kFunction, "Controller added (%s)", board->GetSerialNumber(false).c_str());
      ++added;
    }
  }
  return added;
}

// Appends to the list without clearing it; the result counts this module's types, not the list's
// length.
int CModuleWorkerBase::GetBoardTypes(std::vector<std::string>& list) const {
  for (int type : boardTypes)
    list.push_back(FormatBoardType(type));
  return static_cast<int>(boardTypes.size());
}

int CModuleWorkerBase::OrvikSocketSetVariable(const char* name, const char* value, bool loopback) {
  // Logged before the link is checked, so values that could not be sent appear in the log too.
  LogMessage(log, 0, "CModuleWorkerBase::OrvikSocketSetVariable",
             "Sending information to Orvik: %s=%s", name, value);
  if (sender_ == nullptr)
    return kNoSimulatorLink;
  return sender_->SetVariable(name, value, loopback);
}

int CModuleWorkerBase::OrvikSocketSetVariable(const char* name, int value) {
  LogMessage(log, 0, "CModuleWorkerBase::OrvikSocketSetVariable",
             "Sending information to Orvik: %s=%d", name, value);
  if (sender_ == nullptr)
    return kNoSimulatorLink;
  return sender_->SetVariable(name, value);
}

bool CModuleWorkerBase::ProcessMdtVoltages(const char* value) {
  LogMessage(log, 0, "CModuleWorkerBase::ProcessMdtVoltages", "Processing a change in MdtVoltages");
  // With {0, 28} stored, "0;0;28" reports element 1 as 0 and element 2 as 28. Null or empty text
  // reports nothing but empties the stored list, so the next list is compared against -1
  // throughout.
  TakeVoltageList(mdtVoltages, ParseValueList(value),
                  [this](std::size_t element, int /*previous*/, int current) {
                    // ProcessVoltageChange takes int references, which a size_t cannot bind to. It
                    // gets copies, so whatever it writes to them does not reach the stored list.
                    int index = static_cast<int>(element);
                    ProcessVoltageChange(index, current);
                  });
  return true;
}

SwitchCallback CModuleWorkerBase::HandOverSwitchEvents(std::string serial, SwitchHandler handler) {
  auto take = life_.WhileAlive(
      [this, serial = std::move(serial), handler = std::move(handler)](const SwitchEvent& event) {
        // Noted first, so LastSwitch already knows this event while the handler runs.
        NoteSwitch(serial, event);
        handler(event);
      });
  // Captures the loop and the guarded call but not the module, since the reader thread may call
  // this after the module is gone. The event is copied into the posted task because the reference
  // need not outlive the call.
  return [loop = eventLoop_, take = std::move(take)](const SwitchEvent& event) mutable {
    if (loop == nullptr)
      take(event);
    else
      loop->Post([take, event]() mutable { take(event); });
    return 1;
  };
}

void CModuleWorkerBase::NoteSwitch(const std::string& serial, const SwitchEvent& event) {
  // The first event for a serial creates its record with reported false, so switches seen before a
  // full report ends are not remembered.
  SwitchRecord& record = switches_[serial];
  switch (event.kind) {
    case SwitchEvent::Kind::kStarted:
      // Closes the gate again until the next full report ends, while the last change seen before
      // the restart is kept.
      record.reported = false;
      break;
    case SwitchEvent::Kind::kFullReportEnd:
      record.reported = true;
      break;
    case SwitchEvent::Kind::kSwitch:
      if (record.reported)
        record.last = SwitchSeen{std::chrono::system_clock::now(), event.number, event.state};
      break;
  }
}

std::optional<CModuleWorkerBase::SwitchSeen> CModuleWorkerBase::LastSwitch(
    const std::string& serial) const {
  // Looked up with find so that asking about an unknown board adds no record; such a board and one
  // without a counted change both give nullopt.
  const auto found = switches_.find(serial);
  return found != switches_.end() ? found->second.last : std::nullopt;
}

PanelWiring CModuleWorkerBase::Wiring() const {
  PanelWiring wiring;
  wiring.family = name_;
  // Only the first board type is named, or 0 when the module has none.
  wiring.boardType = boardTypes.empty() ? 0 : boardTypes.front();
  return wiring;
}

}  // namespace qo
