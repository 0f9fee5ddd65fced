// Where the program's boards come from on Linux: the machine's own boards (hidraw, with a udev
// monitor for arrivals and removals) or, with "emu:PATH", the board emulator listening at PATH.
#pragma once

#include <string>

#include "app/quenmar_orvik_dlg.h"

namespace qo::platform {

// Fills parts.registry and parts.changeMonitor for the --boards option: "" for the machine's own
// boards, "emu:PATH" for emulated ones. False, with a reason in `error`, for any other text.
bool InstallBoardSource(const std::string& option, MainWindowParts& parts, std::string& error);

}  // namespace qo::platform
