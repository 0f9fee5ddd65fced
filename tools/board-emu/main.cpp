// board-emu: plays Ondrix boards for the bridge. It listens on a Unix-domain socket, on TCP on the
// loopback address (for a Windows bridge under Wine, which has no Unix-domain sockets), or on
// both, tells the connected program which boards are plugged in, answers every report the program
// writes as the board would, and shows the panels: drawn live on a terminal, or one text line per
// visible change when its output is not a terminal. Switches, the radio knob and plugging are
// worked from standard input. With --frame-ms it models USB transfers: every report is
// acknowledged a frame after it came, and a board can be stalled.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gadget.h"
#include "panel.h"
#include "platform/emu_hid.h"

namespace {

using qo::boardemu::Board;
using qo::boardemu::BoardDescription;
using qo::boardemu::Look;
using qo::platform::EmuLine;
using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(40);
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

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

class Emulator {
 public:
  // An empty path: no Unix-domain socket; a negative port: no TCP.
  // `frame`: nothing for a bridge whose writes are not acknowledged, else each report's
  // acknowledgement delay.
  Emulator(std::string path, int tcpPort, std::vector<std::unique_ptr<Board>> boards, bool view,
           std::optional<std::chrono::milliseconds> frame,
           std::vector<qo::boardemu::GadgetDescription> gadgets)
      : path_(std::move(path)),
        tcpPort_(tcpPort),
        boards_(std::move(boards)),
        view_(view),
        frame_(frame),
        withheld_(boards_.size()),
        gadgetDescriptions_(std::move(gadgets)) {}

  ~Emulator() {
    if (client_ >= 0)
      close(client_);
    if (listen_ >= 0) {
      close(listen_);
      unlink(path_.c_str());
    }
    if (tcpListen_ >= 0)
      close(tcpListen_);
    if (rawInput_)
      tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal_);
    if (view_)
      std::fputs("\x1b[?25h\n", stdout);
  }

  bool Listen(std::string& error) {
    if (!path_.empty() && !ListenUnix(error))
      return false;
    if (tcpPort_ >= 0 && !ListenTcp(error))
      return false;
    if (!gadgets_.Open(gadgetDescriptions_, boards_, error))
      return false;
    for (auto& board : boards_) {
      Board* b = board.get();
      if (qo::boardemu::GadgetBoard* gadget = gadgets_.Of(*b)) {
        b->Emulator().SetInputReportSink(
            [gadget](int pipe, std::vector<std::uint8_t> report) { gadget->Send(pipe, report); });
        looks_.push_back(b->LookNow());
        continue;
      }
      b->Emulator().SetInputReportSink([this, b](int pipe, std::vector<std::uint8_t> report) {
        EmuLine line;
        line.kind = EmuLine::Kind::kIn;
        line.serial = b->Serial();
        line.pipe = pipe;
        line.report = std::move(report);
        Send(qo::platform::FormatEmuLine(line));
      });
      looks_.push_back(b->LookNow());
    }
    return true;
  }

  int Run() {
    if (view_ && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTerminal_) == 0) {
      termios raw = savedTerminal_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      rawInput_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    if (view_) {
      std::fputs("\x1b[2J\x1b[?25l", stdout);
      status_ = "waiting for the bridge on " + Addresses(" and ") + "   (type help)";
      dirty_ = true;
    } else {
      // What the bridge's "--boards emu:" takes, one line per address.
      for (const std::string& address : addresses_)
        Say("listening " + address);
      for (const std::string& line : gadgets_.Describe())
        Say(line);
      for (auto& board : boards_) {
        char type[8];
        std::snprintf(type, sizeof type, "%.04X", static_cast<unsigned>(board->BoardType()));
        if (board->Silent())
          std::snprintf(type, sizeof type, "silent");
        Say("board " + board->Name() + " " + type + " " +
            std::to_string(board->Emulator().ProductId()));
      }
    }
    while (!quit_) {
      int timeout = -1;
      if (view_ && dirty_) {
        timeout = MillisecondsUntil(lastDraw_ + kRedrawInterval);
      } else if (changesPending_) {
        // Reports of one update come in a burst; the panel is looked at once the burst is over
        // (nothing more to read at once), or after kSettleLimit while reports keep coming.
        timeout = 0;
      }
      // A frame is shorter than poll's milliseconds can say: the wait is in nanoseconds.
      std::optional<Clock::duration> wait;
      if (timeout >= 0)
        wait = std::chrono::milliseconds(timeout);
      if (const auto due = NextDue())
        wait = std::min(wait.value_or(Clock::duration::max()),
                        std::max(Clock::duration::zero(), *due - Clock::now()));
      timespec waitSpec{};
      if (wait) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
        waitSpec.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        waitSpec.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
      std::vector<pollfd> fds = {{g_signalPipe[0], POLLIN, 0},
                                 {listen_, POLLIN, 0},
                                 {tcpListen_, POLLIN, 0},
                                 {client_, POLLIN, 0},
                                 {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0}};
      gadgets_.AddPollFds(fds);
      const int ready = ppoll(fds.data(), fds.size(), wait ? &waitSpec : nullptr, nullptr);
      if (ready < 0 && errno != EINTR)
        return 1;
      if (ready > 0) {
        if (fds[0].revents && EndingSignalArrived())
          break;
        if (fds[1].revents & POLLIN)
          Accept(listen_);
        if (fds[2].revents & POLLIN)
          Accept(tcpListen_);
        if (client_ >= 0 && fds[3].revents)
          ReadClient();
        if (fds[4].revents)
          ReadStdin();
        if (gadgets_.HandlePoll(fds, 5) && !changesPending_) {
          firstPending_ = Clock::now();
          changesPending_ = true;
        }
      }
      TakeDueReports();
      if (changesPending_ && (ready == 0 || Clock::now() >= firstPending_ + kSettleLimit))
        Refresh();
      if (view_ && dirty_ && Clock::now() >= lastDraw_ + kRedrawInterval)
        Draw();
    }
    return 0;
  }

 private:
  bool ListenUnix(std::string& error) {
    sockaddr_un address{};
    if (path_.empty() || path_.size() >= sizeof address.sun_path) {
      error = "socket path is empty or too long";
      return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = path_ + " exists and is not a socket";
        return false;
      }
      // A socket left by an emulator that is gone is taken over; a live one is not.
      const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool alive =
          connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      close(probe);
      if (alive) {
        error = "another emulator listens on " + path_;
        return false;
      }
      unlink(path_.c_str());
    }
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 ||
        bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 4) != 0) {
      error = "cannot listen on " + path_ + ": " + std::strerror(errno);
      if (listen_ >= 0)
        close(listen_);
      listen_ = -1;
      return false;
    }
    addresses_.push_back(path_);
    return true;
  }

  // Loopback only: the emulator plays boards for programs of this machine.
  bool ListenTcp(std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(tcpPort_));
    socklen_t length = sizeof address;
    tcpListen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (tcpListen_ < 0 || setsockopt(tcpListen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(tcpListen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(tcpListen_, 4) != 0 ||
        getsockname(tcpListen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      error =
          "cannot listen on 127.0.0.1:" + std::to_string(tcpPort_) + ": " + std::strerror(errno);
      if (tcpListen_ >= 0)
        close(tcpListen_);
      tcpListen_ = -1;
      return false;
    }
    addresses_.push_back("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    return true;
  }

  std::string Addresses(const char* separator) const {
    std::string text;
    for (const std::string& address : addresses_)
      text += (text.empty() ? "" : separator) + address;
    return text;
  }

  void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  void Complain(const std::string& text) {
    if (view_) {
      status_ = text;
      dirty_ = true;
    } else {
      std::fprintf(stderr, "board-emu: %s\n", text.c_str());
    }
  }

  void Send(const std::string& text) {
    if (client_ < 0)
      return;
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t sent = send(client_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR)
          continue;
        DropClient();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void SendAttach(Board& board) {
    EmuLine line;
    line.kind = EmuLine::Kind::kAttach;
    line.serial = board.Serial();
    line.vendorId = 0x1FD1;
    line.productId = board.Emulator().ProductId();
    Send(qo::platform::FormatEmuLine(line));
  }

  void Accept(int listening) {
    const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    if (listening == tcpListen_) {
      // Every report is a short line the other side waits for: no coalescing of small writes.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // The bridge connects again after it restarted; the newest connection is the one served.
    if (client_ >= 0)
      DropClient();
    client_ = fd;
    pending_.clear();
    Report("connected");
    // Before any board: the bridge knows how its writes end before it writes any.
    if (frame_) {
      EmuLine line;
      line.kind = EmuLine::Kind::kAckWrites;
      Send(qo::platform::FormatEmuLine(line));
    }
    for (auto& board : boards_) {
      if (board->Emulator().IsPlugged())
        SendAttach(*board);
    }
  }

  void DropClient() {
    if (client_ < 0)
      return;
    close(client_);
    client_ = -1;
    // Reports of a connection that is gone are nobody's any more.
    for (Withheld& withheld : withheld_)
      withheld.reports.clear();
    Report("disconnected");
  }

  void Report(const std::string& event) {
    if (view_) {
      status_ = "bridge " + event;
      dirty_ = true;
    } else {
      Say(event);
    }
  }

  // The board a command names stays on screen when the terminal cannot show them all.
  bool Focus(const std::string& name) {
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      if (boards_[i]->Name() == name) {
        focus_ = i;
        return true;
      }
    }
    return false;
  }

  Board* Find(const std::string& name) {
    for (auto& board : boards_) {
      if (board->Name() == name)
        return board.get();
    }
    return nullptr;
  }

  void ReadClient() {
    char buffer[8192];
    const ssize_t received = recv(client_, buffer, sizeof buffer, 0);
    if (received <= 0) {
      if (received < 0 && errno == EINTR)
        return;
      DropClient();
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(received));
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const auto line =
          qo::platform::ParseEmuLine(std::string_view(pending_).substr(start, end - start));
      if (!line || line->kind != EmuLine::Kind::kOut)
        continue;
      const std::string name = line->serial.empty() ? "-" : line->serial;
      if (Board* board = Find(name))
        Receive(IndexOf(*board), line->pipe, std::move(line->report));
    }
    pending_.erase(0, start);
    if (pending_.size() > 65536)
      pending_.clear();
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
      stdinOpen_ = false;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (escape_) {
        // Cursor keys and the like: skipped up to their final letter.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~')
          escape_ = false;
        continue;
      }
      if (c == '\n' || c == '\r') {
        const std::string line = input_;
        input_.clear();
        Command(line);
      } else if (c == '\x1b') {
        escape_ = rawInput_;
      } else if (c == '\x7f' || c == '\b') {
        if (!input_.empty())
          input_.pop_back();
      } else if (c == '\x15') {
        input_.clear();
      } else if (c == '\x04' && input_.empty() && rawInput_) {
        quit_ = true;
      } else if (static_cast<unsigned char>(c) >= ' ') {
        input_.push_back(c);
      }
    }
    dirty_ = dirty_ || view_;
  }

  void Command(const std::string& text) {
    const std::vector<std::string> words = Words(text);
    if (words.empty())
      return;
    const std::string& verb = words[0];
    if (verb == "quit" || verb == "exit") {
      quit_ = true;
      return;
    }
    if (verb == "help") {
      if (view_)
        status_ =
            "press|release|toggle S N, pulse S N [COUNT], knob S outer|inner up|down, unplug S, "
            "plug S, show S, stall S, resume S, quit";
      else
        std::fputs(Usage().c_str(), stderr);
      dirty_ = view_;
      return;
    }
    if (verb == "show" && words.size() >= 2) {
      Board* board = Find(words[1]);
      if (board == nullptr) {
        Complain("no board " + words[1]);
        return;
      }
      Focus(words[1]);
      if (!view_) {
        for (const std::string& line : board->Draw(board->LookNow(), false))
          Say(line);
      }
      dirty_ = view_;
      return;
    }
    if (verb == "show") {
      for (auto& board : boards_) {
        for (const std::string& line : board->Draw(board->LookNow(), false))
          view_ ? void() : Say(line);
      }
      return;
    }
    if (words.size() < 2) {
      Complain("\"" + text + "\": which board?");
      return;
    }
    Board* board = Find(words[1]);
    if (board == nullptr) {
      Complain("no board " + words[1]);
      return;
    }
    Focus(words[1]);
    qo::BoardEmulator& emulator = board->Emulator();
    auto number = [&](std::size_t index, int fallback) {
      if (index >= words.size())
        return fallback;
      char* end = nullptr;
      const long value = std::strtol(words[index].c_str(), &end, 10);
      return *end == '\0' && value > 0 && value < 100000 ? static_cast<int>(value) : -1;
    };
    bool ok = true;
    if (verb == "press" || verb == "release" || verb == "toggle") {
      const int sw = number(2, -1);
      if (verb == "press")
        ok = emulator.Press(sw);
      else if (verb == "release")
        ok = emulator.Release(sw);
      else
        ok = emulator.SetSwitch(sw, !qo::protocol::IsSwitchSet(emulator.SwitchState(), sw));
    } else if (verb == "pulse" || verb == "knob") {
      int sw = -1;
      std::size_t countIndex = 3;
      if (verb == "pulse") {
        sw = number(2, -1);
      } else if (auto knob = board->KnobSwitches(); knob && words.size() >= 4) {
        const bool outer = words[2] == "outer", inner = words[2] == "inner";
        const bool up = words[3] == "up", down = words[3] == "down";
        if ((outer || inner) && (up || down))
          sw = outer ? (up ? knob->outerUp : knob->outerDown)
                     : (up ? knob->innerUp : knob->innerDown);
        countIndex = 4;
      }
      const int count = number(countIndex, 1);
      ok = sw > 0 && count > 0;
      for (int i = 0; ok && i < count; ++i)
        ok = emulator.Press(sw) && emulator.Release(sw);
    } else if (qo::boardemu::GadgetBoard* gadget = gadgets_.Of(*board);
               gadget != nullptr && (verb == "unplug" || verb == "plug")) {
      std::string error;
      if (!(verb == "unplug" ? gadget->Unplug(error) : gadget->Plug(error)))
        Complain(error);
    } else if (verb == "unplug") {
      emulator.Unplug();
      withheld_[IndexOf(*board)].reports.clear();
      EmuLine line;
      line.kind = EmuLine::Kind::kDetach;
      line.serial = board->Serial();
      Send(qo::platform::FormatEmuLine(line));
    } else if (verb == "plug") {
      if (!emulator.IsPlugged()) {
        emulator.Plug();
        SendAttach(*board);
      }
    } else if (verb == "stall" || verb == "resume") {
      withheld_[IndexOf(*board)].stalled = verb == "stall";
      TakeDueReports();
    } else {
      Complain("unknown command \"" + verb + "\" (type help)");
      return;
    }
    if (!ok)
      Complain("\"" + text + "\" did nothing (unplugged board or no such switch)");
    else if (view_)
      status_ = "done: " + text;
    Refresh();
  }

  std::size_t IndexOf(const Board& board) const {
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      if (boards_[i].get() == &board)
        return i;
    }
    return 0;
  }

  // A report the bridge wrote to board `index`. Without acknowledgements it is taken at once
  // (unless the board is stalled); with them it is taken when its frame is over, and then
  // acknowledged. A board takes its reports one after the other: a report's frame starts when it
  // came or when the board's previous report was taken, whichever is later.
  void Receive(std::size_t index, int pipe, std::vector<std::uint8_t> report) {
    Withheld& withheld = withheld_[index];
    const Clock::time_point now = Clock::now();
    Clock::time_point due = now;
    if (frame_) {
      due =
          std::max(now, withheld.reports.empty() ? withheld.lastDue : withheld.reports.back().due);
      due += *frame_;
      withheld.lastDue = due;
    }
    if (!withheld.stalled && withheld.reports.empty() && due <= now) {
      Take(index, pipe, report);
      return;
    }
    withheld.reports.push_back({pipe, std::move(report), due});
  }

  void Take(std::size_t index, int pipe, const std::vector<std::uint8_t>& report) {
    Board& board = *boards_[index];
    if (!board.Silent())
      board.Emulator().HandleOutputReport(pipe, report);
    if (frame_) {
      EmuLine line;
      line.kind = EmuLine::Kind::kAck;
      line.serial = board.Serial();
      line.pipe = pipe;
      Send(qo::platform::FormatEmuLine(line));
    }
    if (!changesPending_)
      firstPending_ = Clock::now();
    changesPending_ = true;
  }

  // Takes, in order, every withheld report whose frame is over, on every board not stalled.
  void TakeDueReports() {
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < withheld_.size(); ++i) {
      Withheld& withheld = withheld_[i];
      while (!withheld.stalled && !withheld.reports.empty() &&
             withheld.reports.front().due <= now) {
        const Pending pending = std::move(withheld.reports.front());
        withheld.reports.pop_front();
        Take(i, pending.pipe, pending.report);
      }
    }
  }

  // When the next withheld report is to be taken; nothing while none waits on a board that takes
  // reports.
  std::optional<Clock::time_point> NextDue() const {
    std::optional<Clock::time_point> next;
    for (const Withheld& withheld : withheld_) {
      if (!withheld.stalled && !withheld.reports.empty() &&
          (!next || withheld.reports.front().due < *next)) {
        next = withheld.reports.front().due;
      }
    }
    return next;
  }

  static int MillisecondsUntil(Clock::time_point when) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait));
  }

  void Refresh() {
    changesPending_ = false;
    if (view_) {
      dirty_ = true;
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
    for (ssize_t n; (n = read(g_signalPipe[0], signals, sizeof signals)) > 0;) {
      for (ssize_t i = 0; i < n; ++i)
        ending = ending || signals[i] != static_cast<char>(SIGWINCH);
    }
    dirty_ = dirty_ || view_;
    return ending;
  }

  static int TerminalRows() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
      return size.ws_row;
    return 24;
  }

  // The boards drawn when not all of them fit on the terminal: the one a command named last
  // always, then the ones after it, wrapping round, while they fit. Drawn in their own order.
  std::vector<bool> BoardsThatFit(const std::vector<std::vector<std::string>>& drawings,
                                  int rows) const {
    std::vector<bool> shown(drawings.size(), false);
    int used = 0;
    for (std::size_t step = 0; step < drawings.size(); ++step) {
      const std::size_t i = (focus_ + step) % drawings.size();
      const int height = static_cast<int>(drawings[i].size()) + 1;
      if (step > 0 && used + height > rows)
        break;
      shown[i] = true;
      used += height;
    }
    return shown;
  }

  void Draw() {
    std::vector<std::vector<std::string>> drawings;
    int height = 0;
    for (auto& board : boards_) {
      drawings.push_back(board->Draw(board->LookNow(), true));
      height += static_cast<int>(drawings.back().size()) + 1;
    }
    // Two header lines, the status line and the prompt; one more for saying what is hidden.
    const int room = TerminalRows() - 4;
    std::vector<bool> shown(drawings.size(), true);
    std::string hidden;
    if (height > room) {
      shown = BoardsThatFit(drawings, room - 1);
      for (std::size_t i = 0; i < boards_.size(); ++i) {
        if (!shown[i])
          hidden += " " + boards_[i]->Name();
      }
    }
    std::string screen = "\x1b[H";
    screen += "board-emu  " + Addresses("  ") + "  " +
              (client_ >= 0 ? "bridge connected" : "no bridge") + "\x1b[K\n\x1b[K\n";
    for (std::size_t i = 0; i < boards_.size(); ++i) {
      if (!shown[i])
        continue;
      for (const std::string& line : drawings[i])
        screen += line + "\x1b[K\n";
      screen += "\x1b[K\n";
    }
    if (!hidden.empty())
      screen += "not shown (terminal too small):" + hidden + "; \"show SERIAL\" shows one\x1b[K\n";
    screen += status_ + "\x1b[K\n> " + input_ + "\x1b[J";
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
    lastDraw_ = Clock::now();
    dirty_ = false;
  }

  const std::string path_;
  const int tcpPort_;
  std::vector<std::string> addresses_;
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<Look> looks_;
  const bool view_;
  const std::optional<std::chrono::milliseconds> frame_;
  // A report written to a board and not yet taken: its frame is not over or the board is stalled.
  struct Pending {
    int pipe = 0;
    std::vector<std::uint8_t> report;
    Clock::time_point due;
  };
  // By board, as boards_.
  struct Withheld {
    bool stalled = false;
    std::deque<Pending> reports;
    Clock::time_point lastDue{};
  };
  std::vector<Withheld> withheld_;
  const std::vector<qo::boardemu::GadgetDescription> gadgetDescriptions_;
  qo::boardemu::GadgetBoards gadgets_;
  int listen_ = -1;
  int tcpListen_ = -1;
  int client_ = -1;
  std::string pending_;
  bool stdinOpen_ = true;
  bool quit_ = false;
  bool rawInput_ = false;
  termios savedTerminal_{};
  bool escape_ = false;
  std::string input_;
  std::string status_;
  bool dirty_ = false;
  std::size_t focus_ = 0;
  Clock::time_point lastDraw_{};
  bool changesPending_ = false;
  Clock::time_point firstPending_{};
};

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath;
  int tcpPort = -1;
  std::vector<BoardDescription> descriptions;
  std::vector<qo::boardemu::GadgetDescription> gadgets;
  bool plain = false;
  std::optional<std::chrono::milliseconds> frame;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
  if ((socketPath.empty() && tcpPort < 0 && gadgets.empty()) || descriptions.empty()) {
    std::fprintf(stderr,
                 "board-emu: --socket, --tcp or --gadget and at least one --board are needed\n%s",
                 Usage().c_str());
    return 2;
  }

  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGWINCH, &action, nullptr);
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
