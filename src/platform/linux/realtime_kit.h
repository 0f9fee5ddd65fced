#pragma once
// Real-time priority for one thread through RealtimeKit, the desktop's service on the system bus
// that grants it to ordinary users (audio servers ask it the same way), and the guard that comes
// with it: a thread of ours that runs too long without blocking is put back to the normal policy.
#include <chrono>
#include <cstdint>
#include <string>

namespace qo::platform {

struct RealtimeKitAnswer {
  enum class Outcome {
    kGranted,      // the thread now runs at `priority`
    kRefused,      // the service answered with an error; `detail` says which
    kUnreachable,  // no system bus, or no such service on it
    kNoAnswer,     // the bus or the service did not answer within the time-out
  };
  Outcome outcome = Outcome::kUnreachable;
  std::uint32_t priority = 0;
  std::string detail;
};

// How long one request may take in all (connecting, reading the service's limits, the request).
inline constexpr std::chrono::milliseconds kRealtimeKitTimeout{300};

// Asks the service to make thread `threadId` of this process round-robin at `priority`, lowered
// to the service's MaxRealtimePriority. Before the request the process's RLIMIT_RTTIME is set as
// the service requires (hard limit at most its RTTimeUSecMax, the soft limit at half of that) and
// the demotion below is installed. Returns within `timeout`. Safe from any thread.
RealtimeKitAnswer AskRealtimeKit(std::uint64_t threadId, std::uint32_t priority,
                                 std::chrono::milliseconds timeout = kRealtimeKitTimeout);

// Sets the process's RLIMIT_RTTIME to a hard limit of at most `maxUs` and a soft limit of half of
// that, and installs the demotion below at the soft limit: a real-time thread of ours that runs
// that long without blocking goes back to the normal policy, and none is ever killed. False when
// the limit cannot be set (errno says why).
bool LimitRealtimeTime(std::uint64_t maxUs);

// Sets the process's soft RLIMIT_RTTIME to `softUs` (never above its hard limit, which stays as
// it is) and installs the demotion below at it: for real-time priority taken without the
// service, which asks for no hard limit. None is added, since reaching one kills the process, and
// a thread's demotion can come late where the signal's handling is deferred (sanitizer builds).
bool DemoteRealtimeAfter(std::uint64_t softUs);

// Installs a SIGXCPU handler that puts the thread the signal is delivered to back to the normal
// policy (the kernel sends it to the thread that used up the soft RLIMIT_RTTIME) and lowers the
// soft limit again to `softLimitUs` (the kernel raises it by a second at each signal, which would
// let the next runaway thread reach the hard limit and be killed). Once per process is enough;
// a later call only changes the soft limit it restores.
void InstallRealtimeDemotion(std::uint64_t softLimitUs);

}  // namespace qo::platform
