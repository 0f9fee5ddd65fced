#pragma once
// What both programs (Linux and Windows) set up before their loop and windows, in this order: the
// boards the --boards option chooses, the main window's board registry and change monitor over
// them, the radio positions given with --assign, the one-copy check, and the event other copies
// signal after --assign.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/board_source.h"
#include "app/quenmar_orvik_dlg.h"
#include "app/running_copy.h"
#include "platform/named_objects.h"

namespace qo {

struct AppOptions;

struct ProgramStart {
  // Outlives the main window, whose registry keeps using its HID platform.
  BoardSource boards;
  // The registry and the change monitor filled in; the rest is the program's to add.
  MainWindowParts parts;
  OneCopy oneCopy;
  // Null when the system could not make it: positions then apply at the next board load.
  std::unique_ptr<platform::NamedEvent> assignmentsChanged;
};

// Fills `start`. Nothing when the run goes on; otherwise the status the program ends with, what
// went wrong (or who runs already) said on standard error. `machine`, `unixSockets`: as for
// ChooseBoardSource; `howToEnd`: as for SayAlreadyRunning.
std::optional<int> StartProgram(const AppOptions& options,
                                const std::function<BoardSource()>& machine, bool unixSockets,
                                std::string (*howToEnd)(const std::string& pid),
                                ProgramStart& start);

// --diagnostics FILE: the archive with the boards the chosen source has now (and their stored
// radio positions), said on standard error. The status the program ends with.
int SaveDiagnosticsFromCommandLine(const AppOptions& options,
                                   const std::function<BoardSource()>& machine, bool unixSockets);

}  // namespace qo
