/*
 * Stores radio positions given on the command line, claims the instance mutex, and lets a second
 * copy reach the running one through named events. Storing has to come before the claim, because
 * the claim may signal the running copy to load its boards again with what is stored. On the
 * receiving side a watch thread waits for such an event and posts a callback to the event loop, so
 * the callback never runs on the watch thread.
 */
#include "app/running_copy.h"

#include "platform/thread_start.h"

#include <cstdio>
#include <utility>

#include "app/user_status.h"
#include "logging/log_file.h"
#include "modules/radio/radio_assignments.h"
#include "platform/named_objects.h"
#include "settings/profile_settings.h"

namespace qo {

// Stops at the first text that fails; those before it stay saved. An empty list succeeds.
bool SaveCommandLineAssignments(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::string serial;
    int position = 0;
    if (!ParseRadioAssignment(text, serial, position)) {
      std::fprintf(stderr, "quenmar-orvik: cannot assign \"%s\"; use %s\n", text.c_str(),
                   kAssignUsage);
      return false;
    }
    if (!AssignRadioPosition(serial, position)) {
      std::fprintf(stderr,
                   "quenmar-orvik: could not save \"%s\" in %s; check that the file and its "
                   "folder can be written\n",
                   text.c_str(), ProfileSettings(kAssignmentsSection).Path().c_str());
      return false;
    }
    WriteStatusToStandardError("radio board " + serial + " is now the " + PositionWord(position) +
                               " panel (saved in " + ProfileSettings(kAssignmentsSection).Path() +
                               ")");
  }
  return true;
}

NamedSignalWatch::NamedSignalWatch(std::unique_ptr<platform::NamedEvent> event,
                                   platform::EventLoop& loop, std::function<void()> signalled)
    : event_(std::move(event)) {
  if (!event_)
    return;
  // The thread uses the loop by reference, so the loop must outlive this watch. A callback already
  // posted can still run after the watch is gone, so it must not rely on the watch.
  if (!platform::StartThread(thread_, "the watch for a second start's call",
                             "a second start cannot open the Configuration",
                             [this, &loop, signalled = std::move(signalled)] {
                               // The wait has no timeout; any result but kSignalled, such as the
                               // stop event, ends the thread.
                               while (event_->Wait(-1, &stop_) ==
                                      platform::NamedEvent::WaitResult::kSignalled)
                                 loop.Post(signalled);
                             })) {
    // Nobody answers the event: a second start must not believe it was heard.
    event_.reset();
  }
}

NamedSignalWatch::~NamedSignalWatch() {
  // Set before the join, which would otherwise wait forever on an idle event. Without an event or
  // a started thread there is nothing to join.
  stop_.Set();
  if (thread_.joinable())
    thread_.join();
}

void SayAlreadyRunning(unsigned pid, bool assigned, bool signalled,
                       std::string (*howToEnd)(const std::string& pid), bool showsConfiguration) {
  const std::string who = pid != 0 ? "already running (process " + std::to_string(pid) + ")"
                                   : std::string("already running");
  if (!assigned && showsConfiguration) {
    WriteStatusToStandardError(who + " without a tray icon; it shows its Configuration now");
  } else if (!assigned) {
    // With pid 4711 the line is "already running (process 4711); " and then howToEnd("4711"); with
    // pid 0 the number is left out and howToEnd gets "PID".
    WriteStatusToStandardError(who + "; " +
                               howToEnd(pid != 0 ? std::to_string(pid) : std::string("PID")));
  } else if (signalled) {
    WriteStatusToStandardError(who + "; it applies the new position now");
  } else {
    WriteStatusToStandardError(who +
                               " but cannot be told; the position applies when it next loads the "
                               "boards (when a board is plugged in or the simulator connects)");
  }
}

namespace {

// Said once, where the person looks: standard error, and the main window's log when logging is
// on (the window has not started it yet).
void SayCannotTellWhetherAnotherRuns(const std::string& problem) {
  std::string line = "cannot tell whether another copy runs, so this one does not start";
  if (!problem.empty()) {
    line += ": " + problem +
            "; set XDG_RUNTIME_DIR to a folder of this user with mode 0700, or remove or free "
            "the folders named";
  } else {
    line += " (the system refused what the check needs; the lines above say what)";
  }
  WriteStatusToStandardError(line);
  CLogFile log;
  StartLog(log, "Quenmar", ProfileSettings().ReadInt("Logging", 0) == 1);
  // The line goes in as an argument, not as the format, since a percent sign in the problem text
  // would be read as a conversion.
  LogMessage(log, 3, "CQuenmarOrvikApp::InitInstance", "%s", line.c_str());
}

}  // namespace

OneCopy ClaimTheOneCopy(bool assigned, std::string (*howToEnd)(const std::string& pid)) {
  OneCopy claim;
  claim.lock = platform::NamedMutex::Create(kInstanceMutex, true, platform::OpenMode::kCreateNew,
                                            &claim.anotherRuns);
  // Checked before the lock, so that a null lock counts as a system failure only when no other
  // copy was found.
  if (!claim.anotherRuns) {
    if (!claim.lock)
      SayCannotTellWhetherAnotherRuns(platform::NamedObjectsUnavailable());
    return claim;
  }
  // The running copy loads its boards again, so the positions just stored apply at once.
  bool signalled = false;
  bool showsConfiguration = false;
  if (assigned) {
    const auto changed =
        platform::NamedEvent::Open(kAssignmentsEvent, platform::OpenMode::kOpenExisting);
    if (changed)
      changed->Signal();
    // True means only that the event existed and was signalled; no answer from the running copy is
    // awaited.
    signalled = changed != nullptr;
  } else if (const auto call = platform::NamedEvent::Open(kConfigurationEvent,
                                                          platform::OpenMode::kOpenExisting)) {
    // It exists only while the running copy has no tray icon.
    call->Signal();
    showsConfiguration = true;
  }
  SayAlreadyRunning(platform::NamedMutexHolderProcessId(kInstanceMutex), assigned, signalled,
                    howToEnd, showsConfiguration);
  return claim;
}

}  // namespace qo
