// What the bridge's threads get when they ask to run soon after they wake: real-time priority
// directly where the user may take it, else from RealtimeKit (a stand-in of ours on a private
// bus), else a short time slice; and a real-time thread that runs too long without blocking is
// put back to the normal policy instead of being killed.
//
// Each case runs in a forked copy of the test as an ordinary user (as root: as nobody, with
// RLIMIT_RTPRIO 0), so that the direct call is refused and RealtimeKit is really asked.
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/realtime_kit.h"
#include "platform/linux/sched_attributes.h"
#include "platform/system.h"
#include "support/child_process.h"
#include "support/forked_child.h"

namespace qo::platform {
namespace {

namespace fs = std::filesystem;
using qo::testing::Channel;
using qo::testing::ChildProcess;
using qo::testing::ForkedChild;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr int kSkipped = 77;  // a child's exit code: this machine cannot run the case
constexpr const char* kNoBus = "unix:path=/nonexistent/qo-no-bus";

// Kernels from 6.12 on keep a thread's own time slice and report it back.
bool KernelKeepsTimeSlices() {
  utsname name{};
  int major = 0, minor = 0;
  return uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 12));
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return {};
}

// A message bus of the test's own, standing in for the system bus.
class PrivateBus {
 public:
  ~PrivateBus() {
    std::error_code ignored;
    fs::remove(config_, ignored);
  }
  // Empty when it runs; else why not.
  std::string Start() {
    const std::string daemon = FindOnPath("dbus-daemon");
    if (daemon.empty())
      return "dbus-daemon is not installed (scripts/setup-deps installs it)";
    static int count = 0;
    const std::string name =
        "qo-rtkit-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    config_ = fs::temp_directory_path() / (name + ".conf");
    // An abstract socket: no file whose permissions would keep the ordinary user out.
    std::ofstream(config_) << "<busconfig>\n"
                              "  <listen>unix:abstract=/tmp/"
                           << name
                           << "</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n";
    if (!daemon_.Start(
            {daemon, "--config-file=" + config_.string(), "--nofork", "--print-address"}))
      return "dbus-daemon could not be started";
    const auto line = daemon_.WaitForLine([](const std::string& l) { return !l.empty(); }, 10s);
    if (!line)
      return "dbus-daemon gave no address: " + daemon_.Errors();
    address_ = daemon_.Lines()[*line];
    return {};
  }
  const std::string& Address() const { return address_; }

 private:
  fs::path config_;
  ChildProcess daemon_;
  std::string address_;
};

// The stand-in service on that bus, and the requests it printed.
struct FakeService {
  ChildProcess process;

  bool Start(const PrivateBus& bus, int maxPriority, long long rttimeMax, const char* answer) {
    return process.Start({QO_FAKE_REALTIME_KIT, std::to_string(maxPriority),
                          std::to_string(rttimeMax), answer},
                         {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()}) &&
           process.WaitForLine("ready", 10s).has_value();
  }
  // The fields of each "request" line printed so far.
  std::vector<std::map<std::string, std::string>> Requests() {
    process.WaitForQuiet(100ms, 5s);
    std::vector<std::map<std::string, std::string>> requests;
    for (const std::string& line : process.Lines()) {
      if (line.rfind("request ", 0) != 0)
        continue;
      std::map<std::string, std::string> fields;
      std::stringstream words(line.substr(8));
      for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        fields[word.substr(0, equals)] = word.substr(equals + 1);
      }
      requests.push_back(fields);
    }
    return requests;
  }
};

// What a forked child reports: "key=value" lines, read until it closes its end.
std::map<std::string, std::string> ReadReport(const Channel& channel) {
  std::string text;
  char buffer[512];
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{channel.read, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      break;
    const ssize_t n = ::read(channel.read, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::map<std::string, std::string> report;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

void Tell(const Channel& channel, const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value + "\n";
  ssize_t ignored = ::write(channel.write, line.data(), line.size());
  (void)ignored;
}

int Skip(const Channel& channel, const std::string& why) {
  Tell(channel, "skip", why);
  return kSkipped;
}

bool TakesRoundRobin() {
  SchedAttributes realtime;
  realtime.policy = SCHED_RR;
  realtime.priority = 1;
  return ::syscall(SYS_sched_setattr, 0, &realtime, 0) == 0;
}

// In the child: becomes a user who may not take real-time priority by itself, with
// `rtprio` as RLIMIT_RTPRIO. Empty when done; else why it cannot be.
std::string BecomeOrdinaryUser(rlim_t rtprio) {
  const rlimit limit{rtprio, rtprio};
  if (::getuid() == 0) {
    if (::setrlimit(RLIMIT_RTPRIO, &limit) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return "cannot become user nobody";
    }
  } else {
    rlimit now{};
    ::getrlimit(RLIMIT_RTPRIO, &now);
    if (now.rlim_max < rtprio)
      return "RLIMIT_RTPRIO's hard limit is below " + std::to_string(rtprio);
    if (::setrlimit(RLIMIT_RTPRIO, &limit) != 0)
      return "cannot set RLIMIT_RTPRIO";
  }
  if (rtprio == 0 && TakesRoundRobin())
    return "this user takes real-time priority without asking (CAP_SYS_NICE?)";
  return {};
}

// In the child, on a thread of its own (so its id is not the process's): nice 5, then
// UrgeCurrentThread `calls` times; reports the thread, each call's text and time, and how the
// thread is scheduled after the first.
void UrgeAndReport(const Channel& channel, int calls) {
  std::thread([&] {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 5);
    Tell(channel, "thread", std::to_string(tid));
    for (int call = 0; call < calls; ++call) {
      const auto start = std::chrono::steady_clock::now();
      const std::string text =
          UrgeCurrentThread(call == 0 ? ThreadUrgency::kBoard : ThreadUrgency::kLoop);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      const std::string n = std::to_string(call);
      Tell(channel, "text" + n, text);
      Tell(channel, "ms" + n, std::to_string(ms));
      if (call == 0) {
        SchedAttributes now;
        if (::syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) == 0) {
          Tell(channel, "policy", std::to_string(now.policy));
          Tell(channel, "priority", std::to_string(now.priority));
          Tell(channel, "nice", std::to_string(now.nice));
          Tell(channel, "runtime", std::to_string(now.runtime));
          Tell(channel, "flags", std::to_string(now.flags));
        }
        rlimit rttime{};
        if (::getrlimit(RLIMIT_RTTIME, &rttime) == 0) {
          Tell(channel, "rttime_hard", std::to_string(rttime.rlim_max));
          Tell(channel, "rttime_soft", std::to_string(rttime.rlim_cur));
        }
      }
    }
  }).join();
}

// Runs `body` in a forked child; the report it sent, or the test is skipped with its reason.
std::map<std::string, std::string> RunInChild(const std::function<int(const Channel&)>& body) {
  ForkedChild child(body);
  EXPECT_TRUE(child.Started());
  std::map<std::string, std::string> report = ReadReport(child.channel());
  report["exit"] = std::to_string(child.Wait());
  return report;
}

#define QO_SKIP_IF_CHILD_SKIPPED(report)              \
  if ((report)["exit"] == std::to_string(kSkipped)) { \
    GTEST_SKIP() << (report)["skip"];                 \
  }

// What RealtimeKit answers decides what the thread gets; the request names the thread that asked
// and priority 1, and by then the process's RLIMIT_RTTIME is as the service requires.
TEST(ThreadUrgencyTest, RealtimeKitsAnswerDecidesWhatTheThreadGets) {
  struct Case {
    const char* name;
    int maxPriority;
    const char* answer;
    const char* text;
    bool asks;  // the request reaches the service
  };
  const Case cases[] = {
      {"granted", 20, "yes", "real-time priority 1 (RealtimeKit)", true},
      {"refused", 20, "refuse",
       "time slice 0.1 ms (RealtimeKit refused: Operation not permitted (test))", true},
      {"no real-time priority offered", 0, "yes",
       "time slice 0.1 ms (RealtimeKit refused: it grants no real-time priority)", false},
  };
  constexpr long long kRttimeMax = 150000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBus bus;
    const std::string why = bus.Start();
    if (!why.empty())
      GTEST_SKIP() << why;
    FakeService service;
    ASSERT_TRUE(service.Start(bus, c.maxPriority, kRttimeMax, c.answer))
        << service.process.Errors();
    auto report = RunInChild([&](const Channel& channel) {
      const std::string cannot = BecomeOrdinaryUser(0);
      if (!cannot.empty())
        return Skip(channel, cannot);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
      Tell(channel, "process", std::to_string(::getpid()));
      UrgeAndReport(channel, 1);
      return 0;
    });
    QO_SKIP_IF_CHILD_SKIPPED(report);
    EXPECT_EQ(report["exit"], "0");
    EXPECT_EQ(report["text0"], c.text);
    const auto requests = service.Requests();
    if (!c.asks) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u) << service.process.AllOutput();
      auto request = requests[0];
      EXPECT_EQ(request["thread"], report["thread"]);
      EXPECT_NE(request["thread"], report["process"]);
      EXPECT_EQ(request["process"], report["process"]);
      EXPECT_EQ(request["priority"], "1");
      // "SOFT/HARD" in microseconds: the hard limit no higher than the service's maximum, the
      // soft one below it, where the thread is demoted rather than killed.
      const std::string rttime = request["rttime"];
      const auto slash = rttime.find('/');
      ASSERT_NE(slash, std::string::npos) << rttime;
      const std::string soft = rttime.substr(0, slash), hard = rttime.substr(slash + 1);
      ASSERT_NE(hard, "unlimited");
      ASSERT_NE(soft, "unlimited");
      EXPECT_LE(std::stoll(hard), kRttimeMax);
      EXPECT_LT(std::stoll(soft), std::stoll(hard));
    }
    if (std::string(c.answer) == "yes" && c.asks) {
      // The stand-in makes the thread round-robin where it may (as root).
      if (!requests.empty() && requests[0].at("applied") == "yes") {
        EXPECT_EQ(report["policy"], std::to_string(SCHED_RR));
        EXPECT_EQ(report["priority"], "1");
      }
    } else {
      EXPECT_EQ(report["policy"], std::to_string(SCHED_OTHER));
      EXPECT_EQ(report["nice"], "5");
      if (KernelKeepsTimeSlices()) {
        EXPECT_EQ(report["runtime"], "100000");
      }
    }
  }
}

// The priority asked for is lowered to what the service grants at most.
TEST(ThreadUrgencyTest, AskedPriorityIsLoweredToTheServicesMaximum) {
  PrivateBus bus;
  const std::string why = bus.Start();
  if (!why.empty())
    GTEST_SKIP() << why;
  FakeService service;
  ASSERT_TRUE(service.Start(bus, 3, 200000, "yes")) << service.process.Errors();
  auto report = RunInChild([&](const Channel& channel) {
    const std::string cannot = BecomeOrdinaryUser(0);
    if (!cannot.empty())
      return Skip(channel, cannot);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    const RealtimeKitAnswer answer = AskRealtimeKit(CurrentThreadId(), 5);
    Tell(channel, "granted",
         answer.outcome == RealtimeKitAnswer::Outcome::kGranted ? "yes" : answer.detail);
    Tell(channel, "priority", std::to_string(answer.priority));
    return 0;
  });
  QO_SKIP_IF_CHILD_SKIPPED(report);
  EXPECT_EQ(report["granted"], "yes");
  EXPECT_EQ(report["priority"], "3");
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u) << service.process.AllOutput();
  EXPECT_EQ(requests[0].at("priority"), "3");
}

// No bus at all: the short slice at once, the nice value kept (a thread the user made nicer stays
// so: lowering it again would need privilege).
TEST(ThreadUrgencyTest, WithoutABusTheShortSliceComesAtOnce) {
  auto report = RunInChild([&](const Channel& channel) {
    const std::string cannot = BecomeOrdinaryUser(0);
    if (!cannot.empty())
      return Skip(channel, cannot);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBus, 1);
    UrgeAndReport(channel, 2);
    return 0;
  });
  QO_SKIP_IF_CHILD_SKIPPED(report);
  for (const char* call : {"0", "1"}) {
    EXPECT_EQ(report[std::string("text") + call], "time slice 0.1 ms");
    EXPECT_LT(std::stoll(report[std::string("ms") + call]), 100);
  }
  EXPECT_EQ(report["policy"], std::to_string(SCHED_OTHER));
  EXPECT_EQ(report["nice"], "5");
  if (KernelKeepsTimeSlices()) {
    EXPECT_EQ(report["runtime"], "100000");
  }
}

// A service that takes the request and never answers costs one time-out, and only once: later
// threads do not ask again.
TEST(ThreadUrgencyTest, AServiceThatNeverAnswersCostsOneTimeOut) {
  PrivateBus bus;
  const std::string why = bus.Start();
  if (!why.empty())
    GTEST_SKIP() << why;
  FakeService service;
  ASSERT_TRUE(service.Start(bus, 20, 200000, "silent")) << service.process.Errors();
  auto report = RunInChild([&](const Channel& channel) {
    const std::string cannot = BecomeOrdinaryUser(0);
    if (!cannot.empty())
      return Skip(channel, cannot);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    UrgeAndReport(channel, 2);
    return 0;
  });
  QO_SKIP_IF_CHILD_SKIPPED(report);
  const long long timeout = kRealtimeKitTimeout.count();
  EXPECT_EQ(report["text0"], "time slice 0.1 ms (RealtimeKit did not answer within " +
                                 std::to_string(timeout) + " ms)");
  EXPECT_GE(std::stoll(report["ms0"]), timeout - 10);
  EXPECT_LT(std::stoll(report["ms0"]), timeout + 250);
  EXPECT_EQ(report["text1"], "time slice 0.1 ms");
  EXPECT_LT(std::stoll(report["ms1"]), 50);
  EXPECT_EQ(service.Requests().size(), 1u) << service.process.AllOutput();
}

// Root, or a user granted real-time priorities (RLIMIT_RTPRIO), takes priority 1 directly, never
// inherited by threads and processes started from the thread; no service is asked.
TEST(ThreadUrgencyTest, TakesRealTimePriorityDirectlyWhereTheUserMay) {
  auto report = RunInChild([&](const Channel& channel) {
    // Root stays root: it may exceed its RLIMIT_RTPRIO of 0, so the call is tried, not the limit
    // read. Another user needs the limit.
    if (::getuid() != 0) {
      const std::string cannot = BecomeOrdinaryUser(1);
      if (!cannot.empty())
        return Skip(channel, cannot);
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBus, 1);
    UrgeAndReport(channel, 1);
    return 0;
  });
  QO_SKIP_IF_CHILD_SKIPPED(report);
  EXPECT_EQ(report["text0"], "real-time priority 1");
  EXPECT_EQ(report["policy"], std::to_string(SCHED_RR));
  EXPECT_EQ(report["priority"], "1");
  EXPECT_EQ(std::stoull(report["flags"]) & 0x01u, 0x01u);  // SCHED_FLAG_RESET_ON_FORK
  // Put back to the normal policy after 100 ms without blocking, as under RealtimeKit; with no
  // hard limit added, which would kill the process where the demotion comes late.
  EXPECT_EQ(report["rttime_soft"], "100000");
  EXPECT_EQ(report["rttime_hard"], std::to_string(RLIM_INFINITY));
}

// A real-time thread that spins past the soft RLIMIT_RTTIME is put back to the normal policy and
// the process lives on; a second one after it too (the kernel raises the soft limit at each
// signal, which would let it reach the hard limit, which kills).
TEST(RealtimeDemotionTest, ASpinningRealTimeThreadIsPutBackAndTheProcessLives) {
  constexpr rlim_t kSoftUs = 20000;
  auto report = RunInChild([&](const Channel& channel) {
    const rlimit rtprio{1, 1};
    if (::getuid() == 0)
      (void)::setrlimit(RLIMIT_RTPRIO, &rtprio);
    const rlimit rttime{kSoftUs, 2'000'000};
    if (::setrlimit(RLIMIT_RTTIME, &rttime) != 0)
      return Skip(channel, "cannot set RLIMIT_RTTIME");
    InstallRealtimeDemotion(kSoftUs);
    for (int round = 0; round < 2; ++round) {
      bool realtime = false;
      int policy = -1;
      long long ms = 0;
      std::thread([&] {
        realtime = TakesRoundRobin();
        if (!realtime)
          return;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + 5s;
        // Spinning is the point here: a thread that never blocks.
        // (The policy as read carries SCHED_RESET_ON_FORK beside it.)
        while ((policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
      }).join();
      if (!realtime)
        return Skip(channel, "this user may not take real-time priority (not root)");
      const std::string n = std::to_string(round);
      Tell(channel, "policy" + n, std::to_string(policy));
      Tell(channel, "ms" + n, std::to_string(ms));
      rlimit now{};
      ::getrlimit(RLIMIT_RTTIME, &now);
      Tell(channel, "soft" + n, std::to_string(now.rlim_cur));
    }
    return 0;
  });
  QO_SKIP_IF_CHILD_SKIPPED(report);
  EXPECT_EQ(report["exit"], "0");  // 1009 would be SIGKILL, 1024 SIGXCPU's default action
  for (const char* round : {"0", "1"}) {
    SCOPED_TRACE(round);
    EXPECT_EQ(report[std::string("policy") + round], std::to_string(SCHED_OTHER));
    EXPECT_GE(std::stoll(report[std::string("ms") + round]), 15);
    EXPECT_EQ(report[std::string("soft") + round], std::to_string(kSoftUs));
  }
}

}  // namespace
}  // namespace qo::platform
