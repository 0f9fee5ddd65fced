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
// Each figure is printed beside a reference measured in the same run: one bare hop over a local
// socket between two processes for the two paths, orvik-sim (a program that only waits) for the
// idle figures, and the 1 s the bridge gives the simulator to take "exit" for the exit time.
//
// Usage: bridge_bench [--tcp] PROGRAM ORVIK_SIM [EVENTS [IDLE_SECONDS]]   (defaults 2000 and 60)
//   --tcp    the boards over TCP on the loopback address instead of a Unix-domain socket.
// A PROGRAM ending in ".exe" is a cross-built Windows program: it runs under Wine (QO_WINE, default
// /usr/lib/wine/wine64, in the environment's WINEPREFIX), with its boards over TCP; its idle CPU
// time is the Windows process's own, without the Wine server's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller/emulator/board_emulator.h"
#include "controller/protocol.h"
#include "lexicon.h"
#include "platform/emu_hid.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qo::BoardEmulator;
using qo::platform::EmuLine;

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
  static char runtime[] = "/tmp/qo-bench-run-XXXXXX";
  if (mkdtemp(runtime) != nullptr) {
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(runtime, ignored);
    });
  }
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ioctl(fd, SIOCSIFFLAGS, &request);
  }
  close(fd);
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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

class Harness {
 public:
  Harness(std::string program, std::string orvikSim, bool tcp)
      : program_(std::move(program)),
        orvikSim_(std::move(orvikSim)),
        windows_(IsWindowsProgram(program_)),
        tcp_(tcp || windows_) {}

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
      bridge_ = Spawn({program_, "--no-tray", "--boards", boards},
                      {"XDG_CONFIG_HOME=" + folder_.string()});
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

  // Display values, alternating so that every one changes rows; microseconds each.
  std::vector<double> MeasureDisplays(int events) {
    const char* values[2][3] = {{"118.000121.500", "118.000", "121.500"},
                                {"119.125122.750", "119.125", "122.750"}};
    std::vector<double> samples;
    for (int i = 0; i < events; ++i) {
      const auto& value = values[i % 2];
      const std::string command = std::string("send RcpDispL=") + value[0] + "\n";
      const Clock::time_point start = Clock::now();
      if (write(sim_.in, command.data(), command.size()) < 0)
        Fail("orvik-sim's input");
      Clock::time_point shown;
      Pump(
          [&] {
            if (radio_->DigitsText(1, 6) != value[1] || radio_->DigitsText(7, 12) != value[2])
              return false;
            shown = lastOut_;
            return true;
          },
          10s, "the value did not reach the board");
      samples.push_back(std::chrono::duration<double, std::micro>(shown - start).count());
    }
    return samples;
  }

  // Switch presses (switches 3 and 4 in turn, selection codes 1 and 2), each released again;
  // microseconds from the press report leaving the board to orvik-sim printing the line.
  std::vector<double> MeasureSwitches(int events) {
    const auto lexicon = qo::orviksim::BuildLexicon(0);
    const std::string code = qo::orviksim::FindVariable(lexicon, "SwitchesRcpL")->code;
    std::vector<double> samples;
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
    return samples;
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
    for (;;) {
      pollfd fds[3] = {{client_, POLLIN, 0}, {sim_.out, POLLIN, 0}, {pidfd, POLLIN, 0}};
      poll(fds, pidfd >= 0 ? 3 : 2, pidfd >= 0 ? 10000 : 1);
      int status = 0;
      if (waitpid(bridge_.pid, &status, WNOHANG) == bridge_.pid)
        break;
      if (Clock::now() - start > 30s)
        Fail("the bridge did not end");
      if (fds[0].revents && clientIn_.Fill())
        HandleBridgeLines();
      if (fds[1].revents)
        simOut_.Fill();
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
    boards_.push_back(std::make_unique<BoardEmulator>(options));
    BoardEmulator* board = boards_.back().get();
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
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) {
        if (why != nullptr)
          Fail(why);
        return;
      }
      pollfd fds[2] = {{client_, POLLIN, 0}, {sim_.out, POLLIN, 0}};
      poll(fds, 2, static_cast<int>(left.count()));
      if (fds[0].revents) {
        if (!clientIn_.Fill())
          Fail("the bridge's board connection ended");
        HandleBridgeLines();
      }
      if (fds[1].revents && !simOut_.Fill())
        Fail("orvik-sim ended");
    }
  }

  void HandleBridgeLines() {
    std::string text;
    while (clientIn_.Next(text)) {
      lastOut_ = Clock::now();
      const auto line = qo::platform::ParseEmuLine(text);
      if (!line || line->kind != EmuLine::Kind::kOut)
        continue;
      for (auto& board : boards_) {
        if (board->SerialNumber() != line->serial)
          continue;
        board->HandleOutputReport(line->pipe, line->report);
        if (board.get() == radio_ && line->pipe == 1 && line->report.size() == 8 &&
            line->report[0] == qo::protocol::id::kSwitchMatrixMode && line->report[1] != 0) {
          ++switchesOnCount_;
        }
      }
    }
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

  std::string program_, orvikSim_;
  const bool windows_;
  const bool tcp_;
  std::filesystem::path folder_;
  Child sim_, bridge_;
  LineReader simOut_, clientIn_;
  int listen_ = -1, client_ = -1;
  std::vector<std::unique_ptr<BoardEmulator>> boards_;
  BoardEmulator* radio_ = nullptr;
  int switchesOnCount_ = 0;
  Clock::time_point lastOut_{};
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
  const bool tcp = argc > 1 && std::strcmp(argv[1], "--tcp") == 0;
  if (tcp) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bridge_bench [--tcp] PROGRAM ORVIK_SIM [EVENTS [IDLE_SECONDS]]\n");
    return 2;
  }
  const int events = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 60;
  signal(SIGPIPE, SIG_IGN);
  // A Windows program's sockets are made by the Wine server, which runs in the machine's
  // network: the harness stays there too, and the Wine prefix keeps the program apart.
  if (!IsWindowsProgram(argv[1]))
    IsolateFromOtherCopies();
  Harness harness(argv[1], argv[2], tcp);
  harness.Start();
  Summarise("display", harness.MeasureDisplays(events), Harness::MeasureSocketHops(events));
  Summarise("switch", harness.MeasureSwitches(events), Harness::MeasureSocketHops(events));
  const auto [bridge, sim] = harness.MeasureIdle(idleSeconds);
  std::printf(
      "idle     four boards, %d s: %.1f ms CPU per minute, %.2f wake-ups per second"
      "   | orvik-sim waiting: %.1f ms CPU per minute, %.2f wake-ups per second\n",
      idleSeconds, bridge.cpuMsPerMinute, bridge.wakeupsPerSecond, sim.cpuMsPerMinute,
      sim.wakeupsPerSecond);
  std::printf(
      "exit     SIGTERM (Ctrl-C under Wine) right after a reconnection: %.0f ms   | of which the "
      "exit grace "
      "(the simulator's time to take \"exit\") is 1000 ms\n",
      harness.MeasureExitAfterReconnect());
  return 0;
}
