// board-emu: plays Ondrix boards for the bridge. It listens on a Unix-domain socket, on TCP on the
// loopback address (for a Windows bridge under Wine, which has no Unix-domain sockets), or on
// both, tells the connected program which boards are plugged in, answers every report the program
// writes as the board would, and shows the panels: drawn live on a terminal, or one text line per
// visible change when its output is not a terminal. Switches, the radio knob and plugging are
// worked from standard input. With --frame-ms it models USB transfers: every report is
// acknowledged a frame after it came, and a board can be stalled.
//
// The serving is server.cpp, the commands commands.cpp, the drawing screen.cpp; this file reads
// the options and runs the three together, one poll loop on one thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "gadget.h"
#include "panel.h"
#include "screen.h"
#include "server.h"

namespace {

using qo::boardemu::Board;
using qo::boardemu::BoardDescription;
using qo::boardemu::Look;
using Clock = std::chrono::steady_clock;

// How long steady input can put off a look at the boards, counted from the first change not yet
// shown.
constexpr auto kSettleLimit = std::chrono::milliseconds(20);

const char kUsageBeforeIds[] =
    "usage: board-emu --socket PATH|--tcp PORT --board TYPE:SERIAL[:PID[:LEVEL]] [--board ...]\n"
    "                 [--frame-ms N] [--gadget NAME=FOLDER]... [--plain]\n"
    "  --socket PATH  listen on a Unix-domain socket (the bridge: --boards emu:PATH)\n"
    "  --tcp PORT     listen on 127.0.0.1:PORT, 0 for any free port (the bridge:\n"
    "                 --boards emu:tcp:127.0.0.1:PORT); both may be given\n"
    "  TYPE   four hex digits, or radio-n (3318), radio-t (3401), xpndr-n (3305), xpndr-t (3402),\n"
    "         or silent (silent:SERIAL[:PID]: plugged in, takes reports, never answers)\n"
    "  SERIAL up to 8 characters, - for none; PID ";
// After the product ids, which come from the program's list of boards.
const char kUsageAfterIds[] =
    "\n"
    "  LEVEL  the board memory's update level\n"
    "  --frame-ms N  acknowledge every report the bridge writes, N ms (0..1000) after it came or\n"
    "                after the board's previous acknowledgement, as a USB transfer completes\n"
    "  --gadget NAME=FOLDER  serve board NAME (serial or -) as the configfs USB gadget FOLDER\n"
    "                 with two HID functions, through their /dev/hidgN nodes\n"
    "  --plain  one line per visible change even on a terminal\n"
    "commands on standard input:\n"
    "  press S N | release S N | toggle S N | pulse S N [COUNT]\n"
    "  knob S outer|inner up|down [COUNT]   (radio panels)\n"
    "  unplug S | plug S | show [S] | help | quit\n"
    "  stall S | resume S   the board takes no reports (and acknowledges none) until resumed;\n"
    "                       then the withheld ones are taken and acknowledged in order\n"
    "  on a terminal too small for every board, the board a command names last is drawn\n";

std::string Usage() {
  return kUsageBeforeIds + qo::boardemu::ProductIdChoices(true) + kUsageAfterIds;
}

// Carries signals into the poll loop: OnSignal writes to the second end and Run polls the first.
// It is global because a signal handler gets no other context.
int g_signalPipe[2] = {-1, -1};

// Runs in the middle of other code, so it only calls write, which is allowed in a signal handler,
// and puts errno back for whatever call it interrupted. The byte is the signal's number, which
// lets EndingSignalArrived tell a window resize from the rest.
void OnSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// The server, the commands and the screen together: what the boards show is printed (one line
// per change) or drawn, what is typed is run, and the bridge is served, all from one poll loop.
class Emulator final : public qo::boardemu::CommandSide {
 public:
  Emulator(std::string path, int tcpPort, std::vector<std::unique_ptr<Board>> boards, bool view,
           std::optional<std::chrono::milliseconds> frame,
           std::vector<qo::boardemu::GadgetDescription> gadgets)
      : boards_(std::move(boards)),
        screen_(view),
        server_(std::move(path), tcpPort, boards_, frame, std::move(gadgets),
                {[this](const std::string& event) { Report(event); }, [this] { BoardsTouched(); }}),
        commands_(boards_, *this) {}

  // Must succeed before Run: it fills looks_ with one entry per board, in the order of boards_,
  // and Refresh indexes both alike. The state taken here is the baseline, so what a board shows at
  // the start is not printed as a change.
  bool Listen(std::string& error) {
    if (!server_.Listen(error))
      return false;
    for (const auto& board : boards_)
      looks_.push_back(board->LookNow());
    return true;
  }

  // Returns 0 after a quit or an ending signal, and 1 when waiting fails for a reason other than
  // an interrupting signal.
  int Run() {
    if (screen_.View()) {
      screen_.Start("waiting for the bridge on " + server_.Addresses(" and ") + "   (type help)");
    } else {
      // What the bridge's "--boards emu:" takes, one line per address.
      for (const std::string& address : server_.Addresses())
        Say("listening " + address);
      for (const std::string& line : server_.GadgetLines())
        Say(line);
      for (const auto& board : boards_) {
        // Room for "silent" with its terminator, or for the four hex digits of a type such as
        // 3401.
        char type[8];
        std::snprintf(type, sizeof type, "%.04X", static_cast<unsigned>(board->BoardType()));
        if (board->Silent())
          std::snprintf(type, sizeof type, "silent");
        Say("board " + board->Name() + " " + type + " " +
            std::to_string(board->Emulator().ProductId()));
      }
    }
    while (!quit_) {
      // Below zero leaves wait empty, and ppoll then sleeps until a descriptor is ready.
      int timeout = -1;
      if (screen_.View() && screen_.Dirty()) {
        timeout = MillisecondsUntil(screen_.NextDraw());
      } else if (changesPending_) {
        // Reports of one update come in a burst; the panel is looked at once the burst is over
        // (nothing more to read at once), or after kSettleLimit while reports keep coming.
        timeout = 0;
      }
      // A frame is shorter than poll's milliseconds can say: the wait is in nanoseconds.
      std::optional<Clock::duration> wait;
      if (timeout >= 0)
        wait = std::chrono::milliseconds(timeout);
      // The nearer of the two times wins: with a redraw in 20 ms and a report due in 3 ms the wait
      // is 3 ms. With no other limit the due time alone counts, and one already past gives zero,
      // since ppoll refuses a negative time.
      if (const auto due = server_.NextDue())
        wait = std::min(wait.value_or(Clock::duration::max()),
                        std::max(Clock::duration::zero(), *due - Clock::now()));
      timespec waitSpec{};
      if (wait) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
        // 1,500,000,000 ns becomes 1 s and 500,000,000 ns; ppoll refuses a nanosecond part of a
        // whole second or more.
        waitSpec.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        waitSpec.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
      // The order is the signal pipe at 0, the server's sockets from 1, standard input, then the
      // gadgets. How many sockets there are is up to the server, so the later positions are noted
      // as the array grows.
      std::vector<pollfd> fds = {{g_signalPipe[0], POLLIN, 0}};
      server_.AddSocketFds(fds);
      const std::size_t stdinAt = fds.size();
      // Once input has ended its descriptor would be ready in every round and keep the loop
      // spinning; -1 makes poll skip it while the slot stays.
      fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
      const std::size_t gadgetsAt = fds.size();
      server_.AddGadgetFds(fds);
      const int ready = ppoll(fds.data(), fds.size(), wait ? &waitSpec : nullptr, nullptr);
      // An interrupted wait is no failure. The revents are not looked at in that round, and the
      // signal's byte is read from the pipe in the next one.
      if (ready < 0 && errno != EINTR)
        return 1;
      if (ready > 0) {
        if (fds[0].revents && EndingSignalArrived())
          break;
        server_.HandleSockets(fds, 1);
        if (fds[stdinAt].revents)
          ReadStdin();
        server_.HandleGadgets(fds, gadgetsAt);
      }
      // Runs in every round, whatever ppoll returned, because these reports fall due by the clock
      // and no descriptor announces them.
      server_.TakeDueReports();
      // Zero ready descriptors mean the burst is over. If input is there in every round, a change
      // made at 0 ms is shown in the first round that gets here at 20 ms or later.
      if (changesPending_ && (ready == 0 || Clock::now() >= firstPending_ + kSettleLimit))
        Refresh();
      if (screen_.View() && screen_.Dirty() && Clock::now() >= screen_.NextDraw())
        Draw();
    }
    return 0;
  }

  // ---- what the commands ask for -------------------------------------------------------------

  void Quit() override { quit_ = true; }

  void Help() override {
    if (screen_.View())
      screen_.SetStatus(
          "press|release|toggle S N, pulse S N [COUNT], knob S outer|inner up|down, unplug S, "
          "plug S, show S, stall S, resume S, quit");
    else
      std::fputs(Usage().c_str(), stderr);
  }

  // Null stands for every board. With a view the boards are already on the screen, so naming one
  // only asks for a redraw and naming none does nothing.
  void Show(Board* board) override {
    if (board != nullptr) {
      if (!screen_.View()) {
        for (const std::string& line : board->Draw(board->LookNow(), false))
          Say(line);
      } else {
        screen_.Touch();
      }
      return;
    }
    if (screen_.View())
      return;
    for (const auto& each : boards_) {
      for (const std::string& line : each->Draw(each->LookNow(), false))
        Say(line);
    }
  }

  void Focus(Board& board) override {
    // The screen takes a position, not a board, so the position is looked up by address.
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      if (boards_[i].get() == &board)
        screen_.Focus(i);
    }
  }

  void Unplug(Board& board) override {
    std::string error;
    if (!server_.Unplug(board, error))
      Complain(error);
  }
  void Plug(Board& board) override {
    std::string error;
    if (!server_.Plug(board, error))
      Complain(error);
  }
  void Stall(Board& board, bool stalled) override { server_.Stall(board, stalled); }

  void Complain(const std::string& text) override {
    if (screen_.View())
      screen_.SetStatus(text);
    else
      std::fprintf(stderr, "board-emu: %s\n", text.c_str());
  }

  void Ran(const std::string& text, bool did) override {
    if (did && screen_.View())
      screen_.SetStatus("done: " + text);
    // Shows what the command did at once, without waiting for a burst to settle; this also clears
    // changesPending_, so the loop does not look again for the same change.
    Refresh();
  }

 private:
  void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Standard output into a pipe or file is buffered in blocks; without the flush a program
    // reading the lines would get them late.
    std::fflush(stdout);
  }

  void Report(const std::string& event) {
    if (screen_.View())
      screen_.SetStatus("bridge " + event);
    else
      Say(event);
  }

  void BoardsTouched() {
    // Only the first change of a burst sets the time. Moving it with each change would push the
    // limit ahead for as long as reports keep coming.
    if (!changesPending_)
      firstPending_ = Clock::now();
    changesPending_ = true;
  }

  void ReadStdin() {
    char buffer[1024];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        return;
      // End of input, or a read error, stops the commands but not the emulator, which goes on
      // serving until a signal ends it. An interrupted read changes nothing and is tried again in
      // a later round.
      stdinOpen_ = false;
      return;
    }
    // Hands the raw bytes to the screen, which calls back with lines to run as commands; false
    // from it ends the run.
    if (!screen_.Type(buffer, static_cast<std::size_t>(n),
                      [this](const std::string& line) { commands_.Run(line); }))
      quit_ = true;
    if (screen_.View())
      screen_.Touch();
  }

  static int MillisecondsUntil(Clock::time_point when) {
    // The cast cuts off fractions, so 2.7 ms gives 2. The loop may wake slightly early, which is
    // why Run compares the clock with NextDraw again before drawing. A time already past gives 0.
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait));
  }

  // With a view this only marks the screen for drawing. Without one it prints how each board
  // differs from its last printed look and then replaces that look, so a change is printed once. A
  // lamp that went on and off again between two looks leaves no line.
  void Refresh() {
    changesPending_ = false;
    if (screen_.View()) {
      screen_.Touch();
      return;
    }
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      Look now = boards_[i]->LookNow();
      for (const std::string& line : boards_[i]->Changes(looks_[i], now))
        Say(line);
      looks_[i] = std::move(now);
    }
  }

  // A window resize only redraws; every other signal ends the run.
  bool EndingSignalArrived() {
    char signals[16];
    bool ending = false;
    // Empties the pipe, so several signals are dealt with in one round. The loop ends when read
    // fails on the empty pipe, which needs the reading end to be non-blocking.
    for (ssize_t n; (n = read(g_signalPipe[0], signals, sizeof signals)) > 0;) {
      for (ssize_t i = 0; i < n; ++i)
        ending = ending || signals[i] != static_cast<char>(SIGWINCH);
    }
    if (screen_.View())
      screen_.Touch();
    return ending;
  }

  void Draw() {
    screen_.Draw(boards_, "board-emu  " + server_.Addresses("  ") + "  " +
                              (server_.BridgeConnected() ? "bridge connected" : "no bridge"));
  }

  // The order of these members matters: they are built from top to bottom, and server_ and
  // commands_ are given boards_, so it must come before them. Being destroyed in reverse, they are
  // also gone before the boards are.
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<Look> looks_;
  qo::boardemu::Screen screen_;
  qo::boardemu::Server server_;
  qo::boardemu::Commands commands_;
  bool stdinOpen_ = true;
  bool quit_ = false;
  bool changesPending_ = false;
  // Has a meaning only while changesPending_ is true.
  Clock::time_point firstPending_{};
};

}  // namespace

// Exits with 0 after --help or an ordinary end, 1 when the setup or the poll loop fails, and 2 for
// arguments it cannot use.
int main(int argc, char** argv) {
  std::string socketPath;
  // -1 means no TCP, as 0 is a valid request for any free port.
  int tcpPort = -1;
  std::vector<BoardDescription> descriptions;
  std::vector<qo::boardemu::GadgetDescription> gadgets;
  bool plain = false;
  std::optional<std::chrono::milliseconds> frame;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes both "--tcp=5000" and "--tcp 5000"; the second form moves i on, so the loop does not
    // read the value as an option. The result points into argv. An option that comes last without
    // its value gives null and ends up as an unknown argument.
    auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) == 0)
        return argv[i] + prefix.size();
      if (arg == name && i + 1 < argc)
        return argv[++i];
      return nullptr;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (arg == "--plain") {
      plain = true;
    } else if (const char* path = value("--socket")) {
      socketPath = path;
    } else if (const char* port = value("--tcp")) {
      char* end = nullptr;
      const long number = std::strtol(port, &end, 10);
      // "80x" stops at the x and is refused, as is an empty value. A number too large for long
      // comes back as the largest long, which the range test catches.
      if (*port == '\0' || *end != '\0' || number < 0 || number > 65535) {
        std::fprintf(stderr, "board-emu: --tcp takes a port number 0..65535, not \"%s\"\n", port);
        return 2;
      }
      tcpPort = static_cast<int>(number);
    } else if (const char* ms = value("--frame-ms")) {
      char* end = nullptr;
      const long number = std::strtol(ms, &end, 10);
      if (*ms == '\0' || *end != '\0' || number < 0 || number > 1000) {
        std::fprintf(stderr, "board-emu: --frame-ms takes milliseconds 0..1000, not \"%s\"\n", ms);
        return 2;
      }
      // Set even for 0, so "--frame-ms 0" differs from leaving the option out.
      frame = std::chrono::milliseconds(number);
    } else if (const char* gadget = value("--gadget")) {
      std::string error;
      auto desc = qo::boardemu::ParseGadgetDescription(gadget, error);
      if (!desc) {
        std::fprintf(stderr, "board-emu: %s\n", error.c_str());
        return 2;
      }
      gadgets.push_back(*desc);
    } else if (const char* text = value("--board")) {
      std::string error;
      auto desc = qo::boardemu::ParseBoardDescription(text, error);
      if (!desc) {
        std::fprintf(stderr, "board-emu: %s\n", error.c_str());
        return 2;
      }
      for (const BoardDescription& other : descriptions) {
        // Compares the parsed serials, in which "-" has become empty, so two boards without a
        // serial number are refused too.
        if (other.serial == desc->serial) {
          std::fprintf(stderr, "board-emu: two boards with serial number \"%s\"\n", text);
          return 2;
        }
      }
      descriptions.push_back(*desc);
    } else {
      std::fprintf(stderr, "board-emu: unknown argument \"%s\"\n%s", arg.c_str(), Usage().c_str());
      return 2;
    }
  }
  // A gadget alone is enough to be reached by, but a board is always needed, since each gadget
  // serves one of them.
  if ((socketPath.empty() && tcpPort < 0 && gadgets.empty()) || descriptions.empty()) {
    std::fprintf(stderr,
                 "board-emu: --socket, --tcp or --gadget and at least one --board are needed\n%s",
                 Usage().c_str());
    return 2;
  }

  // Made before the handlers are installed, because they write to it. Non-blocking keeps a full
  // pipe from hanging the handler.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGWINCH, &action, nullptr);
  // Writing to a connection the other side has closed then fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<Board>> boards;
  for (const BoardDescription& desc : descriptions)
    boards.push_back(std::make_unique<Board>(desc));
  const bool view = !plain && isatty(STDOUT_FILENO);
  int status = 0;
  {
    Emulator emulator(socketPath, tcpPort, std::move(boards), view, frame, std::move(gadgets));
    std::string error;
    if (!emulator.Listen(error)) {
      std::fprintf(stderr, "board-emu: %s\n", error.c_str());
      return 1;
    }
    status = emulator.Run();
  }
  return status;
}
