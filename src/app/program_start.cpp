#include "app/program_start.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/app_options.h"
#include "app/diagnostics.h"
#include "app/panel_modules.h"
#include "app/user_status.h"
#include "controller/ondrix_controller.h"
#include "modules/module_worker_base.h"
#include "modules/radio/module_worker_radio_base.h"
#include "modules/radio/radio_assignments.h"
#include "platform/emu_hid.h"
#include "platform/system.h"
#include "settings/profile_settings.h"

namespace qo {

std::optional<int> StartProgram(const AppOptions& options,
                                const std::function<BoardSource()>& machine, bool unixSockets,
                                std::string (*howToEnd)(const std::string& pid),
                                ProgramStart& start) {
  // The loop is on the way of every press and every display value. Before any thread of the
  // program is started: where threads inherit how they are scheduled (Linux's short time slice;
  // real-time priority is not inherited), they all start so. The main window logs what it got.
  start.parts.loopScheduling = platform::UrgeCurrentThread(platform::ThreadUrgency::kLoop);
  const std::string boardError = BoardSourceError(options.boards, unixSockets);
  if (!boardError.empty()) {
    std::fprintf(stderr, "quenmar-orvik: %s\n", boardError.c_str());
    return 2;
  }
  if (!SaveCommandLineAssignments(options.assignments))
    return 2;
  // Before any board source is opened: a copy that does not run must not take the boards from
  // the one that does, not even for a moment. A second copy says who runs and, after --assign,
  // has that copy load its boards again so the new positions apply at once.
  start.oneCopy = ClaimTheOneCopy(!options.assignments.empty(), howToEnd);
  if (start.oneCopy.anotherRuns)
    return 0;
  if (!start.oneCopy.lock)
    return 1;
  if (std::string notice = platform::NamedObjectsNotice(); !notice.empty())
    start.parts.startNotices.push_back(std::move(notice));

  std::string unused;
  std::optional<BoardSource> boards =
      ChooseBoardSource(options.boards, machine, unixSockets, unused);
  if (!boards)
    return 2;  // not reached: the option was checked above
  start.boards = std::move(*boards);
  start.parts.noBoardLine = start.boards.noBoardLine;
  start.parts.registry = std::make_unique<COndrixControllers>(*start.boards.hid);
  start.parts.changeMonitor =
      std::make_unique<ControllerChangeMonitor>(std::move(start.boards.events));
  start.assignmentsChanged =
      platform::NamedEvent::Open(kAssignmentsEvent, platform::OpenMode::kCreateOrOpen);
  return std::nullopt;
}

int SaveDiagnosticsFromCommandLine(const AppOptions& options,
                                   const std::function<BoardSource()>& machine, bool unixSockets) {
  DiagnosticsFacts facts;
  facts.boardSource = options.boards.empty() ? "this machine's boards" : options.boards;
  std::string boardError;
  std::optional<BoardSource> boards;
  if (platform::NamedMutexExists(kInstanceMutex)) {
    // The running copy has the boards; opening them here could take them from it.
    const unsigned pid = platform::NamedMutexHolderProcessId(kInstanceMutex);
    facts.boards.push_back("The running copy" +
                           (pid != 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
                           " has the boards; \"Save diagnostics...\" in its tray menu lists them "
                           "with their states.");
  } else if (!(boards = ChooseBoardSource(options.boards, machine, unixSockets, boardError))) {
    facts.boards.push_back("The boards cannot be listed: " + boardError);
  } else {
    if (auto* emulator = dynamic_cast<platform::EmuHidPlatform*>(boards->hid.get())) {
      // The emulator tells its boards once connected, and nothing marks the end of that list:
      // it is taken as complete when it has not grown for a moment.
      if (!emulator->WaitConnected(true, std::chrono::seconds(2)))
        facts.boards.push_back("The board emulator does not answer at " + options.boards + ".");
      std::size_t seen = emulator->Boards().size();
      for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t now = emulator->Boards().size();
        if (now == seen && now > 0)
          break;
        seen = now;
      }
    }
    COndrixControllers registry(*boards->hid);
    if (!registry.OpenControllers()) {
      facts.boards.push_back(
          "The boards could not be opened: none is plugged in, or this user may not open them.");
    } else {
      // Made only to know their board types: no loop, no link, no log.
      ModuleLogsOff quiet;
      const auto modules = CreatePanelModules(nullptr);
      std::vector<std::string> types;
      for (const auto& module : modules)
        module->GetBoardTypes(types);
      ProfileSettings assignments(kAssignmentsSection);
      // Each board loads on a thread of its own; a board that never answers ends its load after
      // its own time-outs.
      registry.WaitForLoads();
      for (const auto& [serial, board] : registry.FindControllersByBoardTypes(types)) {
        if (board == nullptr)
          continue;
        const int type = board->GetBoardType(1, false);
        std::string line = serial + "  type " + FormatBoardType(type);
        for (const auto& module : modules) {
          if (!module->TakesBoardType(type))
            continue;
          line += std::string("  ") + module->Name();
          if (dynamic_cast<const CModuleWorkerRadioBase*>(module.get()) != nullptr) {
            const int position = assignments.ReadInt(serial.c_str(), 0);
            line += position >= 1 && position <= 3
                        ? std::string("  stored position: ") + PositionWord(position)
                        : std::string("  no stored position");
          }
          break;
        }
        facts.boards.push_back(line);
      }
      registry.CloseControllers();
    }
  }
  const std::string error = SaveDiagnostics(options.diagnostics, facts);
  if (!error.empty()) {
    std::fprintf(stderr, "quenmar-orvik: %s\n", error.c_str());
    return 1;
  }
  WriteStatusToStandardError("diagnostics saved in " + options.diagnostics +
                             "; attach that file to your question");
  return 0;
}

}  // namespace qo
