#pragma once
// Each run writes log files of its own (named after its process id) and nothing ever appends to
// them again, so without a limit turning logging on would fill a disk over the months. At start-up
// the program removes its own old log files: those older than a set age, and the oldest beyond a
// set count. Only names the program itself writes are touched.
#include <chrono>
#include <cstddef>
#include <string>

namespace qo {

struct LogRetention {
  std::chrono::hours maxAge{24 * 14};  // files last written more than 14 days ago go
  std::size_t maxFiles = 100;          // beyond this many, the oldest go (about 20 runs)
};

// True for "<pid>-<name>.log" (application logs) and "Ondrix Controller - <hex>.log"
// (controller logs).
bool IsOwnLogFileName(const std::string& name);

// Removes, in `folder` (the application logs), the program's own log files that are older than
// the retention's age, then the oldest of the rest beyond its count. Files whose name starts with
// `keepPrefix` (this run's "<pid>-") stay. Returns how many files were removed; failures are
// skipped.
std::size_t RemoveOldLogFiles(const std::string& folder, const LogRetention& retention,
                              const std::string& keepPrefix);

// The same rules for the controller logs, which live in one folder per day ("MM-DD-YY") below
// `controllerLogsFolder`: age per file, the count over all days together. A day's folder that is
// left empty goes too. Returns how many files were removed.
std::size_t RemoveOldControllerLogs(const std::string& controllerLogsFolder,
                                    const LogRetention& retention);

}  // namespace qo
