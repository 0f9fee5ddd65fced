#pragma once
// What the program says and does around the single-instance check, the same on every system:
// radio positions given with --assign are stored first, and a second copy says which copy runs
// and whether that copy was told about new positions.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/named_objects.h"

namespace qo {

// Held by the running copy for its whole run.
inline constexpr const char* kInstanceMutex = "QUENMAR-ORVIK-RADIOS";
// Signalled by another copy after it stored positions given with --assign.
inline constexpr const char* kAssignmentsEvent = "QUENMAR-ORVIK-ASSIGNMENTS";
// Held by the running copy only while it runs on a desktop without its tray icon; a second start
// signals it, and the running copy shows its Configuration, since it has no menu to point at.
inline constexpr const char* kConfigurationEvent = "QUENMAR-ORVIK-CONFIGURATION";

// Waits on its own thread for signals of `event` and hands each one to the loop thread, where
// `signalled` runs. The event is held as long as the watch. Stopped and joined by its destructor.
class NamedSignalWatch final {
 public:
  NamedSignalWatch(std::unique_ptr<platform::NamedEvent> event, platform::EventLoop& loop,
                   std::function<void()> signalled);
  ~NamedSignalWatch();
  NamedSignalWatch(const NamedSignalWatch&) = delete;
  NamedSignalWatch& operator=(const NamedSignalWatch&) = delete;

 private:
  std::unique_ptr<platform::NamedEvent> event_;
  platform::LocalEvent stop_{true};
  std::thread thread_;
};

// Stores each "--assign SERIAL=POSITION" text in the settings, saying so on standard error. On a
// text it cannot read or save it says why and returns false (the program then ends with 2).
bool SaveCommandLineAssignments(const std::vector<std::string>& texts);

// The second copy's line on standard error. `pid` is the running copy's process id (0: not
// known). Without assignments, `howToEnd` (given the pid, or "PID" when not known) completes the
// line; with them, `signalled` tells whether the running copy could be told to apply them now.
// `showsConfiguration`: the running copy has no tray icon and was told to show its Configuration.
void SayAlreadyRunning(unsigned pid, bool assigned, bool signalled,
                       std::string (*howToEnd)(const std::string& pid),
                       bool showsConfiguration = false);

// The one-copy check. `lock` is this run's hold on kInstanceMutex. When another copy holds it,
// `anotherRuns` is set, that copy has been signalled after --assign (`assigned`), or without
// --assign to show its Configuration when it runs without a tray icon, and the line of
// SayAlreadyRunning has been said: the program then ends with 0. When the system could not make
// it (no private folder for shared names, no thread to serve it), `lock` is null and why has
// been said on standard error and in the main window's log: the program then ends with 1,
// since a copy that cannot tell whether another runs could take the boards from it.
struct OneCopy {
  bool anotherRuns = false;
  std::unique_ptr<platform::NamedMutex> lock;
};
OneCopy ClaimTheOneCopy(bool assigned, std::string (*howToEnd)(const std::string& pid));

}  // namespace qo
