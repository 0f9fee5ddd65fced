#include "app/program_start.h"

#include <cstdio>
#include <utility>

#include "app/app_options.h"
#include "platform/system.h"

namespace qo {

std::optional<int> StartProgram(const AppOptions& options,
                                const std::function<BoardSource()>& machine, bool unixSockets,
                                std::string (*howToEnd)(const std::string& pid),
                                ProgramStart& start) {
  // The loop is on the way of every press and every display value. Before any thread of the
  // program is started: where threads inherit how they are scheduled (Linux), they all start so.
  platform::UrgeCurrentThread(platform::ThreadUrgency::kLoop);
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

  std::string unused;
  std::optional<BoardSource> boards =
      ChooseBoardSource(options.boards, machine, unixSockets, unused);
  if (!boards)
    return 2;  // not reached: the option was checked above
  start.boards = std::move(*boards);
  start.parts.registry = std::make_unique<COndrixControllers>(*start.boards.hid);
  start.parts.changeMonitor =
      std::make_unique<ControllerChangeMonitor>(std::move(start.boards.events));
  start.assignmentsChanged =
      platform::NamedEvent::Open(kAssignmentsEvent, platform::OpenMode::kCreateOrOpen);
  return std::nullopt;
}

}  // namespace qo
