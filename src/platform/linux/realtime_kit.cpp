#include "platform/linux/realtime_kit.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/linux/sched_attributes.h"

namespace qo::platform {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

constexpr std::uint64_t kResetOnFork = 0x01;              // SCHED_FLAG_RESET_ON_FORK
constexpr std::uint64_t kDemotedSliceNs = 100'000;        // as UrgeCurrentThread's fallback
std::atomic<std::uint64_t> g_softLimitUs{RLIM_INFINITY};  // what the SIGXCPU handler restores
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::uint64_t NowUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Only system calls here, no library state: the signal can come at any point of the thread.
void OnRealtimeTimeUsedUp(int) {
  const int savedErrno = errno;
  SchedAttributes now;
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) == 0 &&
      (now.policy == SCHED_RR || now.policy == SCHED_FIFO)) {
    SchedAttributes normal;
    normal.policy = SCHED_OTHER;
    normal.nice = now.nice;  // any other value would need privilege (lower) or cost us (higher)
    normal.runtime = kDemotedSliceNs;
    normal.flags = kResetOnFork;  // an unprivileged thread may not clear it
    (void)::syscall(SYS_sched_setattr, 0, &normal, 0);
  }
  // The kernel has raised the soft limit by a second; back to ours, below the hard limit.
  rlimit limit{};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_RTTIME, nullptr, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(g_softLimitUs.load(), limit.rlim_max);
    (void)::syscall(SYS_prlimit64, 0, RLIMIT_RTTIME, &limit, nullptr);
  }
  errno = savedErrno;
}

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct Pending {
  bool done = false;
  Message reply;
};

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->reply.reset(sd_bus_message_ref(reply));
  pending->done = true;
  return 0;
}

// One exchange on the connection, within the deadline. sd_bus_call is not used: its wait for the
// connection's authentication has a time-out of its own of many seconds.
struct Exchange {
  Message reply;    // set when an answer (or an error answer) came
  int failure = 0;  // a negative errno when the connection failed
  bool timedOut = false;
};

Exchange Call(sd_bus* bus, sd_bus_message* call, std::uint64_t deadlineUs) {
  Exchange result;
  Pending pending;
  sd_bus_slot* slot = nullptr;
  const std::uint64_t start = NowUs();
  if (start >= deadlineUs) {
    result.timedOut = true;
    return result;
  }
  int r = sd_bus_call_async(bus, &slot, call, OnReply, &pending, deadlineUs - start);
  if (r < 0) {
    result.failure = r;
    return result;
  }
  while (!pending.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      result.failure = r;
      break;
    }
    if (r > 0)
      continue;
    const std::uint64_t now = NowUs();
    if (now >= deadlineUs) {
      result.timedOut = true;
      break;
    }
    r = sd_bus_wait(bus, deadlineUs - now);
    if (r < 0 && r != -EINTR) {
      result.failure = r;
      break;
    }
  }
  sd_bus_slot_unref(slot);
  result.reply = std::move(pending.reply);
  return result;
}

RealtimeKitAnswer Answer(RealtimeKitAnswer::Outcome outcome, std::string detail) {
  RealtimeKitAnswer answer;
  answer.outcome = outcome;
  answer.detail = std::move(detail);
  return answer;
}

// What a failed exchange means: no service, no answer, or the service's own refusal.
RealtimeKitAnswer Failure(const Exchange& exchange) {
  using Outcome = RealtimeKitAnswer::Outcome;
  if (exchange.timedOut)
    return Answer(Outcome::kNoAnswer, "no answer in time");
  if (!exchange.reply)
    return Answer(Outcome::kUnreachable, std::strerror(-exchange.failure));
  const sd_bus_error* error = sd_bus_message_get_error(exchange.reply.get());
  const std::string name = error != nullptr && error->name != nullptr ? error->name : "";
  const std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
    return Answer(Outcome::kNoAnswer, message);
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
      name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0) {
    return Answer(Outcome::kUnreachable, name);
  }
  return Answer(Outcome::kRefused, message.empty() ? name : message);
}

// Reads one of the service's integer properties; `type` is its D-Bus type ("i" or "x").
bool GetProperty(sd_bus* bus, const char* property, char type, std::int64_t* value,
                 std::uint64_t deadlineUs, RealtimeKitAnswer* failure) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kService, kObject,
                                     "org.freedesktop.DBus.Properties", "Get") < 0) {
    *failure = Answer(RealtimeKitAnswer::Outcome::kUnreachable, "no memory");
    return false;
  }
  Message call(raw);
  if (sd_bus_message_append(call.get(), "ss", kInterface, property) < 0) {
    *failure = Answer(RealtimeKitAnswer::Outcome::kUnreachable, "no memory");
    return false;
  }
  const Exchange exchange = Call(bus, call.get(), deadlineUs);
  if (!exchange.reply || sd_bus_message_is_method_error(exchange.reply.get(), nullptr)) {
    *failure = Failure(exchange);
    return false;
  }
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_enter_container(exchange.reply.get(), 'v', contents);
  if (r > 0 && type == 'i') {
    std::int32_t v = 0;
    r = sd_bus_message_read_basic(exchange.reply.get(), 'i', &v);
    *value = v;
  } else if (r > 0) {
    std::int64_t v = 0;
    r = sd_bus_message_read_basic(exchange.reply.get(), 'x', &v);
    *value = v;
  }
  if (r <= 0) {
    *failure = Answer(RealtimeKitAnswer::Outcome::kRefused,
                      std::string("its ") + property + " is not a number");
    return false;
  }
  return true;
}

// Reads the process's RLIMIT_RTTIME, lets `change` set what is wanted, installs the demotion at
// the new soft limit first (from the moment the limits hold, a runaway thread is demoted) and
// sets them. One lock for every change: both callers change the same limits.
template <class Change>
bool ChangeRealtimeTime(Change&& change) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) != 0)
    return false;
  rlimit wanted = limit;
  change(wanted);
  InstallRealtimeDemotion(wanted.rlim_cur);
  if (wanted.rlim_cur == limit.rlim_cur && wanted.rlim_max == limit.rlim_max)
    return true;
  return ::setrlimit(RLIMIT_RTTIME, &wanted) == 0;
}

}  // namespace

// The service requires a hard limit on how long a real-time thread of ours may run without
// blocking, at most its own; the soft limit below it is where the thread is put back to the
// normal policy (the SIGXCPU handler), so it is never run into the hard limit, which kills.
bool LimitRealtimeTime(std::uint64_t maxUs) {
  return ChangeRealtimeTime([maxUs](rlimit& wanted) {
    if (wanted.rlim_max == RLIM_INFINITY || wanted.rlim_max > maxUs)
      wanted.rlim_max = maxUs;
    const rlim_t soft = std::max<rlim_t>(wanted.rlim_max / 2, 1);
    if (g_softLimitUs.load() != RLIM_INFINITY)
      wanted.rlim_cur = std::min<rlim_t>(g_softLimitUs.load(), soft);  // a raise at a SIGXCPU
    else
      wanted.rlim_cur = std::min<rlim_t>(wanted.rlim_cur, soft);
  });
}

bool DemoteRealtimeAfter(std::uint64_t softUs) {
  return ChangeRealtimeTime(
      [softUs](rlimit& wanted) { wanted.rlim_cur = std::min<rlim_t>(wanted.rlim_max, softUs); });
}

void InstallRealtimeDemotion(std::uint64_t softLimitUs) {
  g_softLimitUs = softLimitUs;
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = OnRealtimeTimeUsedUp;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXCPU, &action, nullptr);
  });
}

RealtimeKitAnswer AskRealtimeKit(std::uint64_t threadId, std::uint32_t priority,
                                 std::chrono::milliseconds timeout) {
  using Outcome = RealtimeKitAnswer::Outcome;
  const std::uint64_t deadline =
      NowUs() + static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  // The address in DBUS_SYSTEM_BUS_ADDRESS, else the standard socket. Connecting to a socket
  // that is not there fails at once; the rest of the exchange waits until `deadline` at most.
  sd_bus* raw = nullptr;
  const int opened = sd_bus_open_system(&raw);
  if (opened < 0)
    return Answer(Outcome::kUnreachable, std::strerror(-opened));
  Bus bus(raw);

  RealtimeKitAnswer failure;
  std::int64_t maxPriority = 0;
  std::int64_t maxRealtimeUs = 0;
  if (!GetProperty(bus.get(), "MaxRealtimePriority", 'i', &maxPriority, deadline, &failure) ||
      !GetProperty(bus.get(), "RTTimeUSecMax", 'x', &maxRealtimeUs, deadline, &failure)) {
    return failure;
  }
  if (maxPriority < 1)
    return Answer(Outcome::kRefused, "it grants no real-time priority");
  if (maxRealtimeUs <= 0)
    return Answer(Outcome::kRefused, "it allows no real-time time");
  if (!LimitRealtimeTime(static_cast<std::uint64_t>(maxRealtimeUs)))
    return Answer(Outcome::kRefused, std::string("RLIMIT_RTTIME not set: ") + std::strerror(errno));

  const std::uint32_t asked = std::min<std::uint32_t>(std::max<std::uint32_t>(priority, 1),
                                                      static_cast<std::uint32_t>(maxPriority));
  sd_bus_message* rawCall = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &rawCall, kService, kObject, kInterface,
                                     "MakeThreadRealtime") < 0) {
    return Answer(Outcome::kUnreachable, "no memory");
  }
  Message call(rawCall);
  if (sd_bus_message_append(call.get(), "tu", threadId, asked) < 0)
    return Answer(Outcome::kUnreachable, "no memory");
  const Exchange exchange = Call(bus.get(), call.get(), deadline);
  if (!exchange.reply || sd_bus_message_is_method_error(exchange.reply.get(), nullptr))
    return Failure(exchange);
  RealtimeKitAnswer granted;
  granted.outcome = Outcome::kGranted;
  granted.priority = asked;
  return granted;
}

}  // namespace qo::platform
