#pragma once
// What the program says and does around the single-instance check, the same on every system:
// radio positions given with --assign are stored first, and a second copy says which copy runs
// and whether that copy was told about new positions.
#include <string>
#include <vector>

namespace qo {

// Stores each "--assign SERIAL=POSITION" text in the settings, saying so on standard error. On a
// text it cannot read or save it says why and returns false (the program then ends with 2).
bool SaveCommandLineAssignments(const std::vector<std::string>& texts);

// The second copy's line on standard error. `pid` is the running copy's process id (0: not
// known). Without assignments, `howToEnd` (given the pid, or "PID" when not known) completes the
// line; with them, `signalled` tells whether the running copy could be told to apply them now.
void SayAlreadyRunning(unsigned pid, bool assigned, bool signalled,
                       std::string (*howToEnd)(const std::string& pid));

}  // namespace qo
