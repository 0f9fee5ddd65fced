// How fast the whole bridge passes things on, measured across processes: the real program between
// orvik-sim and a board emulator played by this harness (it speaks the emulated-board protocol
// itself, so it sees each report the moment the bridge writes it).
//
//   display: from writing a value line to orvik-sim until the left radio board has received the
//            last matrix row that makes it show the value (orvik-sim's stdin hop is included);
//   switch:  from sending a board's switch state reports until orvik-sim prints the line the
//            bridge sent for it (orvik-sim's stdout hop is included);
//   idle:    CPU time and wake-ups (voluntary context switches of all its threads) of the bridge
//            while connected with four boards and nothing happening;
//   exit:    from SIGTERM, sent as soon as orvik-sim has taken a new connection (so the boards are
//            being loaded and the load stages are under way), until the bridge has ended.
//
//   load:    with --load, the loop thread's CPU time per second (and every other thread's) while
//            all four panels receive 30 display values a second.
//
// Each figure is printed beside a reference measured in the same run: one bare hop over a local
// socket between two processes for the two paths, orvik-sim (a program that only waits) for the
// idle figures, and the 1 s the bridge gives the simulator to take "exit" for the exit time.
//
// Usage: bridge_bench [--tcp] [--frame-ms N] [--load] [--busy [--plain-instruments]]
//                     [--threads HOW] [--user NAME]
//                     PROGRAM ORVIK_SIM [EVENTS [IDLE_SECONDS]]   (defaults 2000 and 60; 0 idle
//                                                                   seconds: no idle figure)
//   --tcp         the boards over TCP on the loopback address instead of a Unix-domain socket;
//   --frame-ms N  the boards acknowledge every report, and take it (show it) only then: one report
//                 per board each N ms, as a USB board takes one transfer a frame (0: acknowledged
//                 at once); without it the bridge's writes are not acknowledged at all;
//   --load        while the two paths are measured, all four panels receive 30 display values a
//                 second (the measured radio its measured values, paced to 30 a second);
//   --busy        one thread spinning at normal priority per core it may run on (all of them, or
//                 those taskset gave it), in processes of their own
//                 started before the bridge, as a simulator on the same machine keeps cores busy.
//                 The socket hop reference is measured under the same load. The harness,
//                 orvik-sim and the echo process take real-time priority 1 then where the
//                 benchmark may (else a 0.1 ms time slice), so that the figures show what the
//                 busy cores cost the bridge, not the instruments (--plain-instruments: they
//                 keep their normal scheduling);
//   --threads plain|slice|rr|rr-boards|niceN  once the boards are loaded, the bridge's threads
//                 get the system's time slice (what they had without asking), a 0.1 ms
//                 time slice (normal policy), round-robin real-time priority 1 (all, or all but
//                 the loop) or the nice value N (normal policy), from outside, to try what the
//                 bridge could ask for itself;
//   --user NAME   the bridge (only it) runs as that user, with its groups cleared and without
//                 root's privileges (the benchmark must run as root), so what it may take for
//                 its threads is what an ordinary user gets: on a desktop, RealtimeKit's
//                 real-time priority. The instruments keep theirs. Its folders are given to it.
// A PROGRAM ending in ".exe" is a cross-built Windows program: it runs under Wine (QO_WINE, default
// /usr/lib/wine/wine64, in the environment's WINEPREFIX), with its boards over TCP; its idle CPU
// time is the Windows process's own, without the Wine server's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/emulator/board_emulator.h"
#include "controller/protocol.h"
#include "lexicon.h"
#include "platform/emu_hid.h"
#include "platform/linux/sched_attributes.h"
#include "support/isolation.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qo::BoardEmulator;
using qo::platform::EmuLine;
using qo::platform::SchedAttributes;

// Every process the benchmark started, so that a failure does not leave them running (a
// bridge left behind keeps its boards and its simulator connection).
std::vector<pid_t>& Children() {
  static std::vector<pid_t> children;
  return children;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bridge_bench: %s\n", why.c_str());
  for (const pid_t pid : Children()) {
    if (kill(pid, SIGKILL) == 0)
      waitpid(pid, nullptr, 0);
  }
  std::exit(1);
}

// A runtime folder of our own (where the named objects live) keeps another running bridge of
// this user from counting as the one running copy; our own network namespace keeps our ports
// apart, and without one we share the machine's.
void IsolateFromOtherCopies() {
  qo::testing::IsolateNamedObjects();
  qo::testing::IsolateNetworkNamespace();
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Who a child runs as; unset: as the benchmark.
struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::optional<RunAs>& as = std::nullopt) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    Fail("pipe");
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (const std::string& e : env)
      putenv(const_cast<char*>(e.c_str()));
    // Group first: once the user is changed, the group may not be.
    if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
      _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Children().push_back(child.pid);
  close(in[0]);
  close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

// Splits what arrives on a descriptor into lines.
struct LineReader {
  int fd = -1;
  std::string pending;
  // Reads what is there; false at the end of the stream.
  bool Fill() {
    char buffer[8192];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  bool Next(std::string& line) {
    const auto end = pending.find('\n');
    if (end == std::string::npos)
      return false;
    line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return true;
  }
};

bool IsWindowsProgram(const std::string& program) {
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// A Unix path as a Windows program under Wine reaches it: on drive Z:, with backslashes.
std::string WinePath(const std::string& path) {
  std::string text = "Z:" + path;
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// One process per core that does nothing but spin, at normal priority, until it is killed.
class BusyCores {
 public:
  explicit BusyCores(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) {
          const unsigned long next = spin + 1;
          spin = next;
        }
      }
      if (pid < 0)
        Fail("fork");
      pids_.push_back(pid);
      Children().push_back(pid);
    }
  }
  ~BusyCores() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Looks at what the loop thread (the process's first thread) is doing, every 500 us, from a
// thread of its own: in its event wait (poll, select, epoll), running, or blocked in some other
// call (a lock, a condition, a write).
class LoopSampler {
 public:
  struct Counts {
    long total = 0;
    long eventWait = 0;
    long blocked = 0;
  };
  explicit LoopSampler(pid_t pid)
      : path_("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall"),
        thread_([this] { Run(); }) {}
  ~LoopSampler() { Stop(); }
  LoopSampler(const LoopSampler&) = delete;
  LoopSampler& operator=(const LoopSampler&) = delete;
  Counts Stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    return counts_;
  }

 private:
  void Run() {
    while (!stop_) {
      std::ifstream file(path_);
      std::string first;
      if (file >> first) {
        ++counts_.total;
        if (first != "running") {
          const long number = std::strtol(first.c_str(), nullptr, 10);
          // poll, select, pselect6, ppoll, epoll_wait, epoll_pwait, epoll_pwait2
          if (number == 7 || number == 23 || number == 270 || number == 271 || number == 232 ||
              number == 281 || number == 441) {
            ++counts_.eventWait;
          } else {
            ++counts_.blocked;
          }
        }
      }
      std::this_thread::sleep_for(500us);
    }
  }
  const std::string path_;
  std::atomic<bool> stop_{false};
  Counts counts_;
  std::thread thread_;
};

// Gives every thread of `pid` the scheduling `how` names, as another program could ask for its
// own threads: "plain" (normal policy, the system's time slice: as if the bridge asked for
// nothing), "slice" (normal policy, a 0.1 ms time slice, which lets a woken thread preempt a
// busy one sooner), "rr" (round-robin real-time at priority 1, which needs RLIMIT_RTPRIO or
// privilege), "rr-boards" (the same for every thread but the first, the loop) or "niceN" (normal
// policy at nice value N, e.g. nice-10: below 0 it needs RLIMIT_NICE or privilege). Says what the
// system answered.
void ScheduleThreads(pid_t pid, const std::string& how, const char* whose) {
  SchedAttributes attributes;
  const bool allButFirst = how == "rr-boards";
  if (how == "slice" || how == "plain") {
    attributes.policy = SCHED_OTHER;
    attributes.runtime = how == "slice" ? 100'000 : 0;
  } else if (how == "rr" || allButFirst) {
    attributes.policy = SCHED_RR;
    attributes.priority = 1;
  } else if (how.rfind("nice", 0) == 0 && how.size() > 4) {
    attributes.policy = SCHED_OTHER;
    attributes.nice = std::atoi(how.c_str() + 4);
  } else {
    Fail("--threads takes plain, slice, rr, rr-boards or niceN, not " + how);
  }
  int done = 0, refused = 0;
  std::string why;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const long tid = std::stol(task.path().filename().string());
    if (allButFirst && tid == pid)
      continue;
    if (syscall(SYS_sched_setattr, tid, &attributes, 0) == 0) {
      ++done;
    } else {
      ++refused;
      why = std::strerror(errno);
    }
  }
  std::printf("threads  %s for %s's threads: %d set, %d refused%s%s\n", how.c_str(), whose, done,
              refused, refused > 0 ? " - " : "", why.c_str());
}

// Whether this process may take a real-time priority: tried on a thread of its own.
bool RealTimeAllowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    allowed = sched_setscheduler(0, SCHED_RR, &param) == 0;
  }).join();
  return allowed;
}

struct BenchOptions {
  std::optional<RunAs> user;      // the bridge runs as this user
  bool plainInstruments = false;  // the measuring processes keep their normal scheduling
  std::string threads;  // what ScheduleThreads gives the bridge's threads, once it is loaded
  bool tcp = false;
  std::optional<std::chrono::milliseconds> frame;  // acknowledged writes, one report per frame
  bool load = false;
  bool busy = false;
};

class Harness {
 private:
  // A report written to a board and not taken yet: its frame is not over.
  struct Pending {
    int pipe = 0;
    std::vector<std::uint8_t> report;
    Clock::time_point due;
  };
  struct Board {
    std::unique_ptr<BoardEmulator> emulator;
    std::deque<Pending> pending;
    Clock::time_point lastDue;
  };

 public:
  Harness(std::string program, std::string orvikSim, const BenchOptions& options)
      : program_(std::move(program)),
        orvikSim_(std::move(orvikSim)),
        windows_(IsWindowsProgram(program_)),
        tcp_(options.tcp || windows_),
        frame_(options.frame),
        load_(options.load),
        user_(options.user) {}

  void Start() {
    folder_ = std::filesystem::temp_directory_path() / ("qo-bench-" + std::to_string(getpid()));
    const auto programFolder = folder_ / "Halvorn Limited" / "Quenmar Module";
    std::filesystem::create_directories(programFolder);

    sim_ = Spawn({orvikSim_, "--port", "0"}, {});
    simOut_.fd = sim_.out;
    std::string line;
    WaitSim([&](const std::string& l) { return l.rfind("listening ", 0) == 0 && (line = l, true); },
            10s);
    const int port = std::stoi(line.substr(10));

    std::ofstream(programFolder / "QUENMAR.INI")
        << "[Orvik Modules]\nPort=" << port << "\nReconnect=1000\nLogging=0\n"
        << "[Assignments]\n"
        << kRadio << "=1\n"
        << kRadio2 << "=2\n";

    const std::string boards = "emu:" + ListenForBridge();
    if (windows_) {
      const char* wine = std::getenv("QO_WINE");
      bridge_ = Spawn({wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64", program_,
                       "--no-tray", "--boards", boards},
                      {"QO_APPDATA_FOLDER=" + WinePath(folder_.string()), "WINEDEBUG=-all"});
    } else {
      if (user_) {
        // Its configuration and logs, the boards' socket, and the runtime folder of its named
        // objects become the user's.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_))
          (void)lchown(entry.path().c_str(), user_->uid, user_->gid);
        for (const std::string& folder : {folder_.string(), std::string(runtime ? runtime : "")}) {
          if (!folder.empty() && chown(folder.c_str(), user_->uid, user_->gid) != 0)
            Fail("cannot give " + folder + " to the bridge's user");
        }
      }
      std::vector<std::string> env = {"XDG_CONFIG_HOME=" + folder_.string()};
      if (user_)
        env.push_back("HOME=" + folder_.string());
      bridge_ = Spawn({program_, "--no-tray", "--boards", boards}, env, user_);
    }
    pollfd accepting{listen_, POLLIN, 0};
    if (poll(&accepting, 1, 30000) != 1)
      Fail("the bridge did not connect to the board emulator");
    client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (tcp_) {
      // Every report is a short line the other side waits for: no coalescing of small writes.
      const int on = 1;
      setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    clientIn_.fd = client_;

    // Before any board, as an emulator that models USB says it.
    if (frame_)
      SendToBridge("ack-writes\n");
    AddBoard(0x3318, kRadio);
    AddBoard(0x3401, kRadio2);
    AddBoard(0x3305, "BXPN0001");
    AddBoard(0x3402, "BXPT0001");
    WaitSim([](const std::string& l) { return l == "connected"; }, 20s);
    // Arrivals and the connection that come close together are served by one load of the
    // boards. The left radio turns its switch reporting on in each load that has it; after the
    // first, loading is over when the bridge has written nothing for a second. The simulator's
    // load stages are still being taken in then, so one value goes through before anything is
    // measured.
    Pump([&] { return switchesOnCount_ >= 1; }, 30s, "the boards were not loaded");
    Pump([&] { return Clock::now() - lastOut_ >= 1s; }, 30s, "the bridge did not settle");
    MeasureDisplays(2);
  }

  ~Harness() {
    if (bridge_.pid > 0) {
      // Under Wine, Ctrl-C is what a console program is asked to end with.
      kill(bridge_.pid, windows_ ? SIGINT : SIGTERM);
      int status = 0;
      waitpid(bridge_.pid, &status, 0);
    }
    if (sim_.pid > 0) {
      kill(sim_.pid, SIGTERM);
      int status = 0;
      waitpid(sim_.pid, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  pid_t BridgePid() const { return bridge_.pid; }
  pid_t SimPid() const { return sim_.pid; }

  // Display values, alternating so that every one changes rows; microseconds each.
  std::vector<double> MeasureDisplays(int events) {
    const char* values[2][3] = {{"118.000121.500", "118.000", "121.500"},
                                {"119.125122.750", "119.125", "122.750"}};
    std::vector<double> samples;
    loading_ = load_;
    Clock::time_point lastSent{};
    for (int i = 0; i < events; ++i) {
      const auto& value = values[i % 2];
      const std::string command = std::string("send RcpDispL=") + value[0] + "\n";
      if (load_) {
        // The measured radio gets its values no faster than the others.
        const Clock::time_point next = lastSent + kLoadPeriod;
        Pump([&] { return Clock::now() >= next; }, 10s, "the load's pace");
      }
      const Clock::time_point start = Clock::now();
      lastSent = start;
      if (write(sim_.in, command.data(), command.size()) < 0)
        Fail("orvik-sim's input");
      Clock::time_point shown;
      Pump(
          [&] {
            if (radio_->DigitsText(1, 6) != value[1] || radio_->DigitsText(7, 12) != value[2])
              return false;
            shown = lastTaken_;
            return true;
          },
          10s, "the value did not reach the board");
      samples.push_back(std::chrono::duration<double, std::micro>(shown - start).count());
    }
    loading_ = false;
    return samples;
  }

  // Switch presses (switches 3 and 4 in turn, selection codes 1 and 2), each released again;
  // microseconds from the press report leaving the board to orvik-sim printing the line.
  std::vector<double> MeasureSwitches(int events) {
    const auto lexicon = qo::orviksim::BuildLexicon(0);
    const std::string code = qo::orviksim::FindVariable(lexicon, "SwitchesRcpL")->code;
    std::vector<double> samples;
    loading_ = load_;
    for (int i = 0; i < events; ++i) {
      const int sw = 3 + i % 2;
      const std::string expected = "recv " + code + "=" + std::to_string(sw - 2);
      const Clock::time_point start = Clock::now();
      radio_->Press(sw);
      Clock::time_point received;
      WaitSim(
          [&](const std::string& l) {
            received = Clock::now();
            return l == expected;
          },
          10s);
      samples.push_back(std::chrono::duration<double, std::micro>(received - start).count());
      radio_->Release(sw);
    }
    loading_ = false;
    return samples;
  }

  // CPU time per second of the bridge's threads, by thread name, while all four panels receive
  // 30 display values a second for `seconds` (the loop thread is the one named as the process).
  struct ThreadTime {
    std::string name;
    bool loop = false;
    double msPerSecond = 0;
  };
  struct LoadFigures {
    std::vector<ThreadTime> threads;
    // Of the loop thread's time, per second: away from its event wait (handling something, on a
    // CPU or waiting inside a call such as a board write), and of that the part waiting.
    double loopOccupiedMsPerSecond = 0;
    double loopBlockedMsPerSecond = 0;
    long samples = 0;
    double wakeupsPerSecond = 0;  // of all the bridge's threads
  };
  LoadFigures MeasureLoad(int seconds) {
    const auto before = ThreadTimes(bridge_.pid);
    const long long wakesBefore = Wakeups(bridge_.pid);
    loading_ = true;
    feedRadio_ = true;
    LoopSampler sampler(bridge_.pid);
    const Clock::time_point start = Clock::now();
    Pump([] { return false; }, std::chrono::seconds(seconds), nullptr);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const LoopSampler::Counts counts = sampler.Stop();
    const long long wakes = Wakeups(bridge_.pid) - wakesBefore;
    loading_ = false;
    feedRadio_ = false;
    LoadFigures figures;
    figures.wakeupsPerSecond = static_cast<double>(wakes) / elapsed;
    for (const auto& [tid, after] : ThreadTimes(bridge_.pid)) {
      const auto was = before.find(tid);
      const double ms = after.second - (was != before.end() ? was->second.second : 0.0);
      figures.threads.push_back({after.first, tid == bridge_.pid, ms / elapsed});
    }
    figures.samples = counts.total;
    if (counts.total > 0) {
      const double total = static_cast<double>(counts.total);
      figures.loopOccupiedMsPerSecond =
          1000.0 * static_cast<double>(counts.total - counts.eventWait) / total;
      figures.loopBlockedMsPerSecond = 1000.0 * static_cast<double>(counts.blocked) / total;
    }
    return figures;
  }

  struct Idle {
    double cpuMsPerMinute = 0;
    double wakeupsPerSecond = 0;
  };
  // CPU and wake-ups of the bridge, and of orvik-sim beside it, over one idle window.
  std::pair<Idle, Idle> MeasureIdle(int seconds) {
    const double bridgeCpu = CpuSeconds(bridge_.pid);
    const double simCpu = CpuSeconds(sim_.pid);
    const long long bridgeWakes = Wakeups(bridge_.pid);
    const long long simWakes = Wakeups(sim_.pid);
    const Clock::time_point start = Clock::now();
    Pump([] { return false; }, std::chrono::seconds(seconds), nullptr);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Idle bridge{(CpuSeconds(bridge_.pid) - bridgeCpu) * 60000.0 / elapsed,
                static_cast<double>(Wakeups(bridge_.pid) - bridgeWakes) / elapsed};
    Idle sim{(CpuSeconds(sim_.pid) - simCpu) * 60000.0 / elapsed,
             static_cast<double>(Wakeups(sim_.pid) - simWakes) / elapsed};
    return {bridge, sim};
  }

  // Milliseconds from SIGTERM (Ctrl-C under Wine) to the bridge's end, sent as soon as orvik-sim
  // has taken the bridge's next connection. The board side is served meanwhile, as a board would
  // be.
  double MeasureExitAfterReconnect() {
    if (write(sim_.in, "drop\n", 5) < 0)
      Fail("orvik-sim's input");
    WaitSim([&](const std::string& l) { return l == "connected"; }, 30s);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, bridge_.pid, 0));
    const Clock::time_point start = Clock::now();
    // Wine ends a process on SIGTERM at once; Ctrl-C (SIGINT) is what a Windows console program
    // is asked to end with, and it ends the run as Exit does.
    kill(bridge_.pid, windows_ ? SIGINT : SIGTERM);
    bool boardsOpen = true;
    for (;;) {
      // Without a pidfd the end is looked for every millisecond.
      const Clock::time_point until =
          std::min(Clock::now() + (pidfd >= 0 ? 10s : 1ms), start + 30s);
      if (boardsOpen) {
        boardsOpen = Step(until, pidfd);
      } else {
        // Once the bridge has closed its board link, that link polls readable for good: serving
        // it on would spin this process, at real-time priority under --busy, and the system's
        // real-time throttling then holds the bridge's own threads off their cores for most of
        // a second.
        pollfd end{pidfd, POLLIN, 0};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        poll(&end, pidfd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(0, left)));
      }
      int status = 0;
      if (waitpid(bridge_.pid, &status, WNOHANG) == bridge_.pid)
        break;
      if (Clock::now() - start > 30s)
        Fail("the bridge did not end");
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (pidfd >= 0)
      close(pidfd);
    bridge_.pid = -1;
    return ms;
  }

  // One bare hop: a short line over a local stream socket to another process, which sends it
  // straight back; half the round trip, microseconds each.
  static std::vector<double> MeasureSocketHops(int events) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      Fail("socketpair");
    const pid_t echo = fork();
    if (echo == 0) {
      close(pair[0]);
      char buffer[64];
      for (;;) {
        const ssize_t n = read(pair[1], buffer, sizeof buffer);
        if (n <= 0 || write(pair[1], buffer, static_cast<std::size_t>(n)) != n)
          _exit(0);
      }
    }
    close(pair[1]);
    static const char kLine[] = "QA1=118.000121.500\n";
    std::vector<double> samples;
    for (int i = 0; i < events; ++i) {
      char buffer[64];
      const Clock::time_point start = Clock::now();
      if (write(pair[0], kLine, sizeof kLine - 1) != sizeof kLine - 1)
        Fail("the echo process");
      std::size_t got = 0;
      while (got < sizeof kLine - 1) {
        const ssize_t n = read(pair[0], buffer, sizeof buffer);
        if (n <= 0)
          Fail("the echo process");
        got += static_cast<std::size_t>(n);
      }
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                        2);
    }
    close(pair[0]);
    int status = 0;
    waitpid(echo, &status, 0);
    return samples;
  }

 private:
  static constexpr const char* kRadio = "BRAD0001";

  // Listens where the bridge's boards are to come from; the address for its --boards emu:.
  std::string ListenForBridge() {
    if (tcp_) {
      listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(listen_, 1) != 0 ||
          getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("cannot listen on the loopback address");
      }
      return "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    const std::string socketPath = (folder_ / "boards.sock").string();
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 1) != 0) {
      Fail("cannot listen on " + socketPath);
    }
    return socketPath;
  }
  static constexpr const char* kRadio2 = "BRAD0002";

  void AddBoard(int type, const char* serial) {
    BoardEmulator::Options options;
    options.boardType = type;
    options.serialNumber = serial;
    boards_.push_back(Board{std::make_unique<BoardEmulator>(options), {}, {}});
    BoardEmulator* board = boards_.back().emulator.get();
    if (type == 0x3318)
      radio_ = board;
    board->SetInputReportSink([this, serial](int pipe, std::vector<std::uint8_t> report) {
      EmuLine line;
      line.kind = EmuLine::Kind::kIn;
      line.serial = serial;
      line.pipe = pipe;
      line.report = std::move(report);
      SendToBridge(qo::platform::FormatEmuLine(line));
    });
    EmuLine attach;
    attach.kind = EmuLine::Kind::kAttach;
    attach.serial = serial;
    attach.vendorId = 0x1FD1;
    attach.productId = 1000;
    SendToBridge(qo::platform::FormatEmuLine(attach));
  }

  void SendToBridge(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = send(client_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0)
        Fail("the bridge's board connection ended");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Serves the bridge's reports until `done` holds or the time is up (then fails with `why`,
  // or returns when there is no why).
  void Pump(const std::function<bool()>& done, std::chrono::milliseconds limit, const char* why) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) {
        if (why != nullptr)
          Fail(why);
        return;
      }
      if (!Step(deadline, -1))
        Fail("the bridge's board connection ended");
    }
  }

  // One wait, until the bridge writes, orvik-sim prints, a board's frame ends, the load's next
  // values are due, `extra` (if not -1) is readable, or `deadline`; then serves what came. False
  // when the board connection ended.
  bool Step(Clock::time_point deadline, int extra) {
    Clock::time_point wake = deadline;
    for (const Board& board : boards_) {
      if (!board.pending.empty())
        wake = std::min(wake, board.pending.front().due);
    }
    if (loading_)
      wake = std::min(wake, nextLoad_);
    // A frame is shorter than poll's milliseconds can say.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(Clock::duration::zero(), wake - Clock::now()));
    const timespec waitSpec{static_cast<time_t>(wait.count() / 1'000'000'000),
                            static_cast<long>(wait.count() % 1'000'000'000)};
    pollfd fds[3] = {{client_, POLLIN, 0}, {sim_.out, POLLIN, 0}, {extra, POLLIN, 0}};
    ppoll(fds, extra >= 0 ? 3 : 2, &waitSpec, nullptr);
    bool open = true;
    if (fds[0].revents) {
      open = clientIn_.Fill();
      HandleBridgeLines();
    }
    if (fds[1].revents && !simOut_.Fill())
      Fail("orvik-sim ended");
    TakeDueReports();
    if (loading_ && Clock::now() >= nextLoad_)
      FeedLoad();
    return open;
  }

  void HandleBridgeLines() {
    std::string text;
    while (clientIn_.Next(text)) {
      const Clock::time_point now = Clock::now();
      lastOut_ = now;
      const auto line = qo::platform::ParseEmuLine(text);
      if (!line || line->kind != EmuLine::Kind::kOut)
        continue;
      for (Board& board : boards_) {
        if (board.emulator->SerialNumber() != line->serial)
          continue;
        if (!frame_) {
          Take(board, line->pipe, line->report);
          continue;
        }
        // One report after the other, each a frame long.
        const Clock::time_point due =
            std::max(now, board.pending.empty() ? board.lastDue : board.pending.back().due) +
            *frame_;
        board.lastDue = due;
        board.pending.push_back({line->pipe, line->report, due});
      }
    }
  }

  void TakeDueReports() {
    const Clock::time_point now = Clock::now();
    for (Board& board : boards_) {
      while (!board.pending.empty() && board.pending.front().due <= now) {
        const Pending pending = std::move(board.pending.front());
        board.pending.pop_front();
        Take(board, pending.pipe, pending.report);
      }
    }
  }

  // The board takes a report: it shows it from now on, and says so when writes are acknowledged.
  void Take(Board& board, int pipe, const std::vector<std::uint8_t>& report) {
    lastTaken_ = Clock::now();
    board.emulator->HandleOutputReport(pipe, report);
    if (board.emulator.get() == radio_ && pipe == 1 && report.size() == 8 &&
        report[0] == qo::protocol::id::kSwitchMatrixMode && report[1] != 0) {
      ++switchesOnCount_;
    }
    if (frame_) {
      EmuLine ack;
      ack.kind = EmuLine::Kind::kAck;
      ack.serial = board.emulator->SerialNumber();
      ack.pipe = pipe;
      SendToBridge(qo::platform::FormatEmuLine(ack));
    }
  }

  // The next display values of the other three panels (and of the measured radio while it is
  // not being measured), each different from the one before, so that each changes rows.
  void FeedLoad() {
    ++loadTick_;
    const bool odd = loadTick_ % 2 != 0;
    std::string lines = std::string("send RcpDispC=") +
                        (odd ? "120.250124.875" : "121.350125.975") + "\nsend TcasPanStat=XPDR" +
                        (odd ? "1234" : "5671") + " N\n";
    if (feedRadio_)
      lines += std::string("send RcpDispL=") + (odd ? "118.000121.500" : "119.125122.750") + "\n";
    if (write(sim_.in, lines.data(), lines.size()) < 0)
      Fail("orvik-sim's input");
    nextLoad_ += kLoadPeriod;
    // Behind by more than a period (the harness was held up): the pace starts again from now.
    if (nextLoad_ < Clock::now())
      nextLoad_ = Clock::now() + kLoadPeriod;
  }

  // Waits for an orvik-sim output line, serving the bridge meanwhile.
  void WaitSim(const std::function<bool(const std::string&)>& match,
               std::chrono::milliseconds limit) {
    bool found = false;
    Pump(
        [&] {
          std::string line;
          while (!found && simOut_.Next(line))
            found = match(line);
          return found;
        },
        limit, "orvik-sim did not print the expected line");
  }

  // Voluntary context switches of every thread of a process: each is a wait that ended.
  static long long Wakeups(pid_t pid) {
    long long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
          total += std::stoll(line.substr(24));
      }
    }
    if (error)
      Fail("cannot read the threads of process " + std::to_string(pid));
    return total;
  }

  // Every thread's name and CPU time (milliseconds, from the scheduler's own account), by id.
  static std::map<pid_t, std::pair<std::string, double>> ThreadTimes(pid_t pid) {
    std::map<pid_t, std::pair<std::string, double>> times;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      double ms = -1;
      std::ifstream sched(task.path() / "sched");
      for (std::string line; std::getline(sched, line);) {
        if (line.rfind("se.sum_exec_runtime", 0) == 0)
          ms = std::stod(line.substr(line.find(':') + 1));
      }
      if (ms < 0) {
        // No scheduler account in this kernel: the clock ticks of the thread's stat.
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::vector<std::string> fields;
        for (std::string f; rest >> f;)
          fields.push_back(f);
        if (fields.size() < 13)
          continue;
        ms = (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 /
             static_cast<double>(sysconf(_SC_CLK_TCK));
      }
      times[static_cast<pid_t>(std::stol(task.path().filename().string()))] = {name, ms};
    }
    if (error)
      Fail("cannot read the threads of process " + std::to_string(pid));
    return times;
  }

  static double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
      fields.push_back(f);
    if (fields.size() < 13)
      Fail("cannot read the CPU time of process " + std::to_string(pid));
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  static constexpr auto kLoadPeriod = std::chrono::microseconds(1'000'000 / 30);

  std::string program_, orvikSim_;
  const bool windows_;
  const bool tcp_;
  const std::optional<std::chrono::milliseconds> frame_;
  const bool load_;
  bool loading_ = false;    // the other panels receive their values now
  bool feedRadio_ = false;  // and so does the measured radio
  Clock::time_point nextLoad_{};
  long loadTick_ = 0;
  std::filesystem::path folder_;
  std::optional<RunAs> user_;
  Child sim_, bridge_;
  LineReader simOut_, clientIn_;
  int listen_ = -1, client_ = -1;
  std::vector<Board> boards_;
  BoardEmulator* radio_ = nullptr;
  int switchesOnCount_ = 0;
  Clock::time_point lastOut_{};    // the bridge last wrote a line
  Clock::time_point lastTaken_{};  // a board last took a report
};

double Quantile(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

void Summarise(const char* what, std::vector<double> samples, std::vector<double> hops) {
  const auto slowest = std::max_element(samples.begin(), samples.end()) - samples.begin();
  std::sort(samples.begin(), samples.end());
  std::sort(hops.begin(), hops.end());
  double sum = 0;
  for (double s : samples)
    sum += s;
  std::printf(
      "%-8s events %zu  median %.0f us  p99 %.0f us  mean %.0f us  max %.0f us (event %td)"
      "   | bare socket hop median %.1f us  p99 %.1f us\n",
      what, samples.size(), Quantile(samples, 0.5), Quantile(samples, 0.99), sum / samples.size(),
      samples.back(), slowest, Quantile(hops, 0.5), Quantile(hops, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions options;
  for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (std::strcmp(argv[1], "--tcp") == 0) {
      options.tcp = true;
    } else if (std::strcmp(argv[1], "--load") == 0) {
      options.load = true;
    } else if (std::strcmp(argv[1], "--busy") == 0) {
      options.busy = true;
    } else if (std::strcmp(argv[1], "--plain-instruments") == 0) {
      options.plainInstruments = true;
    } else if (std::strcmp(argv[1], "--threads") == 0 && argc > 2) {
      options.threads = argv[2];
      --argc;
      ++argv;
    } else if (std::strcmp(argv[1], "--user") == 0 && argc > 2) {
      const passwd* user = getpwnam(argv[2]);
      if (user == nullptr)
        Fail(std::string("no user ") + argv[2]);
      if (getuid() != 0)
        Fail("--user needs the benchmark to run as root");
      options.user = RunAs{user->pw_uid, user->pw_gid};
      --argc;
      ++argv;
    } else if (std::strcmp(argv[1], "--frame-ms") == 0 && argc > 2) {
      options.frame = std::chrono::milliseconds(std::atoi(argv[2]));
      --argc;
      ++argv;
    } else {
      break;
    }
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: bridge_bench [--tcp] [--frame-ms N] [--load] [--busy] [--threads HOW] "
                 "[--user NAME] PROGRAM ORVIK_SIM "
                 "[EVENTS [IDLE_SECONDS]]\n");
    return 2;
  }
  const int events = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 60;
  signal(SIGPIPE, SIG_IGN);
  // A Windows program's sockets are made by the Wine server, which runs in the machine's
  // network: the harness stays there too, and the Wine prefix keeps the program apart.
  if (!IsWindowsProgram(argv[1]))
    IsolateFromOtherCopies();
  // The cores this benchmark may run on (taskset narrows them; its children inherit that), so
  // that "every core busy" can be tried on a part of a shared machine.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "boards   %s, %s; %s; %s\n", options.tcp ? "TCP" : "Unix-domain socket",
      options.frame
          ? ("acknowledged writes, " + std::to_string(options.frame->count()) + " ms frame").c_str()
          : "writes not acknowledged",
      options.load ? "all four panels receive 30 display values a second"
                   : "one value or press at a time",
      options.busy ? ("one busy thread per core (" + std::to_string(cores) + ")").c_str()
                   : "machine otherwise idle");
  std::optional<BusyCores> busy;
  if (options.busy)
    busy.emplace(cores);
  Harness harness(argv[1], argv[2], options);
  harness.Start();
  if (options.busy && !options.plainInstruments) {
    // The measuring side (this harness, orvik-sim and, forked later, the socket hop's echo
    // process) is woken as soon as it may be (real-time where the benchmark has the privilege),
    // so that what the busy cores cost shows the bridge's own wake-ups, not the instruments'.
    const char* apparatus =
        sched_get_priority_min(SCHED_RR) >= 0 && RealTimeAllowed() ? "rr" : "slice";
    ScheduleThreads(getpid(), apparatus, "the harness");
    ScheduleThreads(harness.SimPid(), apparatus, "orvik-sim");
  }
  if (!options.threads.empty())
    ScheduleThreads(harness.BridgePid(), options.threads, "the bridge");
  Summarise("display", harness.MeasureDisplays(events), Harness::MeasureSocketHops(events));
  Summarise("switch", harness.MeasureSwitches(events), Harness::MeasureSocketHops(events));
  if (options.load && !IsWindowsProgram(argv[1])) {
    constexpr int kLoadSeconds = 10;
    double total = 0;
    std::string others;
    const Harness::LoadFigures figures = harness.MeasureLoad(kLoadSeconds);
    for (const auto& thread : figures.threads) {
      total += thread.msPerSecond;
      if (thread.loop) {
        std::printf(
            "load     %d s, four panels at 30 values a second: loop thread away from its event "
            "wait %.1f ms per second (of which blocked in a call %.1f ms; %ld samples), on a CPU "
            "%.2f ms per second\n",
            kLoadSeconds, figures.loopOccupiedMsPerSecond, figures.loopBlockedMsPerSecond,
            figures.samples, thread.msPerSecond);
      } else if (thread.msPerSecond >= 0.005) {
        char text[96];
        std::snprintf(text, sizeof text, " %.2f", thread.msPerSecond);
        others += text;
      }
    }
    std::printf(
        "load     every thread on a CPU %.2f ms per second, %.0f wake-ups per second; each other "
        "thread (ms/s):%s\n",
        total, figures.wakeupsPerSecond, others.c_str());
  }
  if (idleSeconds > 0) {
    const auto [bridge, sim] = harness.MeasureIdle(idleSeconds);
    std::printf(
        "idle     four boards, %d s: %.1f ms CPU per minute, %.2f wake-ups per second"
        "   | orvik-sim waiting: %.1f ms CPU per minute, %.2f wake-ups per second\n",
        idleSeconds, bridge.cpuMsPerMinute, bridge.wakeupsPerSecond, sim.cpuMsPerMinute,
        sim.wakeupsPerSecond);
  }
  std::printf(
      "exit     SIGTERM (Ctrl-C under Wine) right after a reconnection: %.0f ms   | of which the "
      "exit grace "
      "(the simulator's time to take \"exit\") is 1000 ms\n",
      harness.MeasureExitAfterReconnect());
  return 0;
}
