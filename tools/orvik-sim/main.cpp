// orvik-sim: a stand-in for the flight simulator's line server, for tests and demos. See
// README.md next to this file for options, scenario files and the stdin commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lexicon.h"
#include "scenario.h"

namespace qo::orviksim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxIncomingLine = 64 * 1024;  // a longer line from a client is junk
// Above this many unsent bytes the scenario pauses, so a client that reads slowly cannot make out_
// grow with a looping scenario.
constexpr std::size_t kOutgoingHighWater = 4 * 1024 * 1024;
// Caps the steps played between two polls, so a loop without waits still lets signals, stdin and
// the client get their turn.
constexpr int kStepsPerRound = 2000;
// How long a client may take to close its end after an orderly drop before the socket is closed
// anyway.
constexpr auto kDrainTimeout = std::chrono::seconds(3);

// Read end, then write end. A signal becomes a readable descriptor here, so it wakes poll even
// when it lands just before the call.
int g_signalPipe[2] = {-1, -1};

// Runs inside a signal handler, so it keeps to write, which is async-signal-safe, and restores
// errno for the code it interrupted. The pipe is non-blocking, so a full one cannot hang the
// handler.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// Server keeps a reference to this object, so it has to outlive the server.
struct Options {
  unsigned port = 10747;
  std::string scenarioPath;
  int extra = 300;
  int firstId = 1;
  std::string version = "orvik-sim 1.0";
  bool printLexicon = false;
  bool quiet = false;
  bool crlf = false;
  bool greetingLoads = true;
  int lexiconDelayMs = 0;
  bool lexiconVary = false;
};

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: orvik-sim [options]\n"
      "  --port N            TCP port on 127.0.0.1 (default 10747; 0 picks a free one)\n"
      "  --scenario FILE     play FILE to each client after the greeting\n"
      "  --lexicon-extra N   generated variables beside the panel ones (default 300)\n"
      "  --id N              connection id of the first client (default 1, then counting)\n"
      "  --version TEXT      server version sent in the greeting (default \"orvik-sim 1.0\")\n"
      "  --crlf              end sent lines with CR LF instead of LF\n"
      "  --no-load           leave load1..load3 out of the greeting\n"
      "  --lexicon-delay MS  send the lexicon (and what follows it) MS ms after id and version\n"
      "  --lexicon-vary      give the generated variables other names on each connection\n"
      "  --quiet             do not print the lines clients send\n"
      "  --print-lexicon     print the lexicon lines and exit\n"
      "  --help              this text\n"
      "stdout: \"listening PORT\", \"connected\", \"lexicon\" (delayed lexicon sent), "
      "\"disconnected\",\n"
      "        \"recv LINE\", \"scenario done\"\n"
      "stdin:  send NAME=VALUE | raw LINE | load N | lexicon | drop | reset | quit\n",
      to);
}

// Accepts a whole decimal number within low..high: "12x", " 12", "+12" and an overflowing number
// all fail. *out may already hold an out-of-range number when the result is false, so callers use
// it on success alone.
bool ParseInt(std::string_view text, int low, int high, int* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && *out >= low && *out <= high;
}

// 0: run, 1: exit with success (help, lexicon), 2: usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i past it. At the end of argv it
    // leaves i alone.
    auto value = [&](std::string_view* out) {
      if (i + 1 >= argc)
        return false;
      *out = argv[++i];
      return true;
    };
    std::string_view v;
    int number = 0;
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 1;
    } else if (arg == "--port" && value(&v) && ParseInt(v, 0, 65535, &number)) {
      options->port = static_cast<unsigned>(number);
    } else if (arg == "--scenario" && value(&v)) {
      options->scenarioPath = std::string(v);
    } else if (arg == "--lexicon-extra" && value(&v) && ParseInt(v, 0, 1000000, &number)) {
      options->extra = number;
    } else if (arg == "--id" && value(&v) && ParseInt(v, INT32_MIN, INT32_MAX, &number)) {
      options->firstId = number;
    } else if (arg == "--version" && value(&v)) {
      options->version = std::string(v);
    } else if (arg == "--print-lexicon") {
      options->printLexicon = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--crlf") {
      options->crlf = true;
    } else if (arg == "--no-load") {
      options->greetingLoads = false;
    } else if (arg == "--lexicon-delay" && value(&v) && ParseInt(v, 0, 3600000, &number)) {
      options->lexiconDelayMs = number;
    } else if (arg == "--lexicon-vary") {
      options->lexiconVary = true;
    } else {
      // A rejected value falls through to here after i has moved on, so "--port abc" reports
      // 'abc', while a missing value reports the option itself.
      std::fprintf(stderr, "orvik-sim: bad option '%s'\n", argv[i]);
      PrintUsage(stderr);
      return 2;
    }
  }
  return 0;
}

// Writes by length because a string_view need not end in NUL, and flushes so that a program
// reading stdout through a pipe sees the event at once.
void Say(std::string_view prefix, std::string_view text = {}) {
  std::fwrite(prefix.data(), 1, prefix.size(), stdout);
  if (!text.empty())
    std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Serves one client at a time from a single thread. Run is the loop: it plays due steps, polls,
// then handles stdin, a new connection and client traffic. Outgoing lines go through Queue into
// out_ and leave through Flush; incoming bytes go through ReadClient and Received to Answer.
// Disconnect is the one place that ends a connection, and both Queue and Flush can reach it, so
// code that goes on after them has to look at client_ again.
class Server {
 public:
  Server(const Options& options, std::vector<Variable> lexicon, std::vector<Step> scenario)
      : options_(options),
        lexicon_(std::move(lexicon)),
        scenario_(std::move(scenario)),
        nextId_(options.firstId) {}

  ~Server() {
    if (client_ >= 0)
      ::close(client_);
    if (listener_ >= 0)
      ::close(listener_);
  }

  // Prints the "listening" line last, once connections are accepted by the kernel, so a test may
  // connect as soon as it reads it.
  bool Listen() {
    // Non-blocking, so that an Accept with no connection waiting returns instead of stalling the
    // loop.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
      return Fail("socket");
    // Lets a restarted server bind the same port while old connections still sit in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return Fail("bind");
    }
    if (::listen(listener_, 4) != 0)
      return Fail("listen");
    // With port 0 the kernel chooses the port, so the real number has to be read back before it is
    // announced.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    Say("listening ", std::to_string(ntohs(address.sin_port)));
    return true;
  }

  int Run() {
    bool stdinOpen = true;
    std::string stdinText;
    for (;;) {
      PlayDueSteps();
      std::vector<pollfd> fds;
      fds.push_back({g_signalPipe[0], POLLIN, 0});
      if (stdinOpen)
        fds.push_back({STDIN_FILENO, POLLIN, 0});
      // The slot numbers depend on what was added. With stdin open and no client, the listener is
      // slot 2 and clientSlot is 3, past the end, so the client test below fails. With a client,
      // both are 2. The listener is left out while a client is connected, so later connections
      // wait in the backlog.
      const std::size_t listenerSlot = fds.size();
      if (client_ < 0)
        fds.push_back({listener_, POLLIN, 0});
      const std::size_t clientSlot = fds.size();
      if (client_ >= 0) {
        // POLLOUT is asked for just when something is queued; an idle socket is nearly always
        // writable and would keep poll from sleeping.
        fds.push_back({client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
      }
      if (::poll(fds.data(), fds.size(), PollTimeout()) < 0) {
        if (errno == EINTR)
          continue;
        return Fail("poll") ? 0 : 1;
      }
      // The byte in the pipe is not read, since the run ends here.
      if (fds[0].revents != 0)
        return 0;  // SIGINT or SIGTERM
      if (stdinOpen && fds[1].revents != 0) {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
          // At end of file stdin stays readable, so leaving it in the poll set would spin the
          // loop.
          stdinOpen = false;  // keep serving; the signals still end the run
        } else {
          stdinText.append(buffer, static_cast<std::size_t>(n));
          std::size_t lf;
          // One read may hold several commands or a part of one; the unfinished tail stays in
          // stdinText for the next read.
          while ((lf = stdinText.find('\n')) != std::string::npos) {
            std::string line = stdinText.substr(0, lf);
            stdinText.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
              line.pop_back();
            if (!Command(line))
              return 0;
          }
        }
      }
      if (client_ < 0 && listenerSlot < fds.size() && fds[listenerSlot].revents != 0)
        Accept();
      // A stdin command above may have closed the client, so the slot is matched against the
      // current descriptor before its events are used.
      if (client_ >= 0 && clientSlot < fds.size() && fds[clientSlot].fd == client_) {
        const short revents = fds[clientSlot].revents;
        // Hang-ups and errors also go to ReadClient, where recv hands over any data still waiting
        // and then reports the end.
        if (revents & (POLLIN | POLLHUP | POLLERR))
          ReadClient();
        if (client_ >= 0 && (revents & POLLOUT))
          Flush();
      }
      if (client_ >= 0 && draining_ && Clock::now() >= drainDeadline_)
        Disconnect();
    }
  }

 private:
  // Returns false so that callers can report and return in one statement. It must run before
  // another call changes errno.
  bool Fail(const char* what) {
    std::fprintf(stderr, "orvik-sim: %s: %s\n", what, std::strerror(errno));
    return false;
  }

  // Milliseconds until the next timed event, or -1 to sleep until a descriptor is ready. While
  // draining, the drain deadline replaces the greeting time, because the greeting is not sent
  // then.
  int PollTimeout() const {
    if (client_ < 0)
      return -1;
    auto until = Clock::time_point::max();
    if (greetingDue_)
      until = greetingAt_;
    if (draining_)
      until = drainDeadline_;
    // With too much unsent, wakeAt_ is left out: it may already have passed, and a timeout of 0
    // would spin. POLLOUT wakes the loop instead.
    if (playing_ && !draining_ && out_.size() < kOutgoingHighWater)
      until = std::min(until, wakeAt_);
    if (until == Clock::time_point::max())
      return -1;
    // Rounded up, so 0.4 ms becomes 1. Rounding down would give 0 and poll in a tight circle until
    // the time came. A moment already past gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
  }

  // Resets the per-client state and starts the greeting. dropPending_ and greetingDue_ need no
  // reset here, as Disconnect has cleared them.
  void Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    client_ = fd;
    in_.clear();
    out_.clear();
    discarding_ = false;
    draining_ = false;
    Say("connected");
    ++connections_;
    Queue("id=" + std::to_string(nextId_++));
    Queue("version=" + options_.version);
    // A fresh player makes each client start at the first step. It points at scenario_, which is
    // const and so keeps its elements in place.
    player_ = Player(&scenario_);
    playing_ = false;
    if (options_.lexiconDelayMs > 0) {
      // Sends id and version ahead of the delay; playing_ stays false until the greeting is
      // complete.
      Flush();
      greetingDue_ = true;
      greetingAt_ = Clock::now() + std::chrono::milliseconds(options_.lexiconDelayMs);
    } else {
      FinishGreeting();
    }
  }

  // The lexicon, the load stages, then the scenario.
  void FinishGreeting() {
    if (greetingDue_)
      Say("lexicon");
    greetingDue_ = false;
    QueueLexicon();
    if (options_.greetingLoads) {
      Queue("load1");
      Queue("load2");
      Queue("load3");
    }
    playing_ = !scenario_.empty();
    wakeAt_ = Clock::now();
    Flush();
  }

  // With --lexicon-vary the second connection sees "Var0001-2" under the same key as before.
  // lexicon_ itself keeps the plain names, so the send command still takes "Var0001".
  void QueueLexicon() {
    const std::string suffix =
        options_.lexiconVary ? "-" + std::to_string(connections_) : std::string();
    for (std::size_t i = 0; i < lexicon_.size(); ++i) {
      const Variable& v = lexicon_[i];
      if (i < PanelVariableCount())
        Queue(v.key + "=" + v.name);
      else
        Queue(v.key + "=" + v.name + suffix);
    }
  }

  // Adds the line ending and drops the line when there is no client or our sending side is already
  // shut.
  void Queue(std::string_view line) {
    if (client_ < 0 || draining_)
      return;
    out_.append(line);
    out_.append(options_.crlf ? "\r\n" : "\n");
    // Starts sending early, so a large lexicon does not have to pile up whole in memory when the
    // client keeps pace.
    if (out_.size() >= 64 * 1024)
      Flush();
  }

  // Sends as much as the socket takes now. What is left stays in out_, and Run tries again on
  // POLLOUT.
  void Flush() {
    while (client_ >= 0 && !out_.empty()) {
      const ssize_t n = ::send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
          return;
        Disconnect();
        return;
      }
      // send may take just a part, so only the bytes it accepted are removed.
      out_.erase(0, static_cast<std::size_t>(n));
    }
    if (client_ >= 0 && out_.empty() && dropPending_) {
      // The peer sees the end of the stream once everything queued has gone; its own close
      // follows, and is waited for so that unread data cannot turn the close into a reset.
      dropPending_ = false;
      ::shutdown(client_, SHUT_WR);
      draining_ = true;
      drainDeadline_ = Clock::now() + kDrainTimeout;
    }
  }

  // Orderly close: the scenario stops, but lines already queued still go out. Flush shuts the
  // sending side once out_ is empty, which may be now or in a later round.
  void Drop() {
    if (client_ < 0 || draining_)
      return;
    dropPending_ = true;
    playing_ = false;
    Flush();
  }

  void Reset() {
    if (client_ < 0)
      return;
    // Linger on with a time of 0 makes close discard unsent data and send a TCP reset, so the
    // client sees an error and not a normal end.
    const linger hard{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Disconnect();
  }

  // Clears both buffers and the flags of the connection, which puts the listener back into the
  // next poll. A second call does nothing.
  void Disconnect() {
    if (client_ < 0)
      return;
    ::close(client_);
    client_ = -1;
    out_.clear();
    in_.clear();
    playing_ = false;
    draining_ = false;
    dropPending_ = false;
    greetingDue_ = false;
    Say("disconnected");
  }

  // Reads until the socket is empty. While draining this is also how the client's own close is
  // noticed, as recv then returns 0.
  void ReadClient() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Disconnect();
        return;
      }
      if (n < 0)
        return;
      Received(std::string_view(buffer, static_cast<std::size_t>(n)));
      if (client_ < 0)
        return;
    }
  }

  // Splits the stream into lines, however the reads cut it: "QA1" in one chunk and "0=5\n" in the
  // next give the line "QA10=5".
  void Received(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        if (!discarding_)
          in_.append(chunk);
        if (in_.size() > kMaxIncomingLine) {
          std::fprintf(stderr, "orvik-sim: dropped a line longer than %zu bytes\n",
                       kMaxIncomingLine);
          in_.clear();
          // Without this flag the tail of the over-long line would be taken for a line of its own.
          discarding_ = true;
        }
        return;
      }
      if (!discarding_)
        in_.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      const bool skip = discarding_;
      discarding_ = false;
      // Moved into a local because Answer can end in Disconnect, which clears in_.
      std::string line = std::move(in_);
      in_.clear();
      if (skip)
        continue;
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (line.empty())
        continue;
      if (!options_.quiet)
        Say("recv ", line);
      Answer(line);
      if (client_ < 0)
        return;
    }
  }

  // A variable change comes back as the simulator's own value line.
  void Answer(std::string_view line) {
    // The caller filters out empty lines, so line[0] exists. "QA10=5" goes back unchanged since
    // QA10 is in the lexicon; an unknown code gets no reply.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line[0] != 'Q')
      return;
    if (FindCode(lexicon_, line.substr(0, equals)) != nullptr)
      Queue(line);
  }

  // Called at the start of each round, before poll. It stops at a wait, at the end of the
  // scenario, when the output is too full or after kStepsPerRound steps. A return that leaves text
  // in out_ is fine, since Run then polls for POLLOUT.
  void PlayDueSteps() {
    if (client_ >= 0 && greetingDue_ && !draining_ && Clock::now() >= greetingAt_)
      FinishGreeting();
    for (int done = 0; done < kStepsPerRound; ++done) {
      if (client_ < 0 || !playing_ || draining_)
        return;
      if (out_.size() >= kOutgoingHighWater)
        return;  // the client reads slowly; wait for it
      if (Clock::now() < wakeAt_)
        return;
      const Step* step = player_.Next();
      if (step == nullptr) {
        playing_ = false;
        Say("scenario done");
        return;
      }
      player_.Advance();
      switch (step->kind) {
        case Step::Kind::kValue:
        case Step::Kind::kRaw:
          Queue(step->text);
          break;
        case Step::Kind::kWait:
          // What was queued before the wait goes out first, so the client sees the pause at the
          // right place.
          Flush();
          wakeAt_ = Clock::now() + std::chrono::milliseconds(step->number);
          break;
        case Step::Kind::kLoad:
          Queue("load" + std::to_string(step->number));
          break;
        case Step::Kind::kLexicon:
          QueueLexicon();
          break;
        case Step::Kind::kDrop:
          Drop();
          return;
        case Step::Kind::kReset:
          Reset();
          return;
        default:
          break;
      }
    }
    Flush();
  }

  // False ends the run.
  bool Command(std::string_view line) {
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (word == "quit")
      return false;
    if (word.empty())
      return true;
    if (client_ < 0 && word != "help") {
      std::fprintf(stderr, "orvik-sim: no client for '%.*s'\n", static_cast<int>(word.size()),
                   word.data());
      return true;
    }
    int stage = 0;
    if (word == "send") {
      const std::size_t equals = rest.find('=');
      const Variable* v = equals == std::string_view::npos
                              ? nullptr
                              : FindVariable(lexicon_, rest.substr(0, equals));
      if (v == nullptr) {
        std::fprintf(stderr, "orvik-sim: send needs NAME=VALUE with a lexicon name\n");
      } else {
        // rest from the equals sign on keeps the "=", so "RcpDispL=118.1" becomes "QA1=118.1".
        Queue(v->code + std::string(rest.substr(equals)));
      }
    } else if (word == "raw") {
      Queue(rest);
    } else if (word == "load" && ParseInt(rest, 1, 3, &stage)) {
      Queue("load" + std::to_string(stage));
    } else if (word == "lexicon") {
      QueueLexicon();
    } else if (word == "drop") {
      Drop();
    } else if (word == "reset") {
      Reset();
    } else {
      std::fprintf(stderr, "orvik-sim: unknown command '%.*s'\n", static_cast<int>(line.size()),
                   line.data());
    }
    Flush();
    return true;
  }

  // Referenced, not copied: Main declares options before the server and so destroys it after.
  const Options& options_;
  const std::vector<Variable> lexicon_;
  const std::vector<Step> scenario_;
  int nextId_;
  int listener_ = -1;
  int client_ = -1;
  std::string in_;
  std::string out_;
  bool discarding_ = false;   // the rest of an over-long client line is skipped
  bool dropPending_ = false;  // close orderly once the queue is sent
  bool draining_ = false;     // our side is shut; waiting for the client's close
  Clock::time_point drainDeadline_{};
  Player player_;
  bool playing_ = false;
  Clock::time_point wakeAt_{};
  int connections_ = 0;
  bool greetingDue_ = false;  // the lexicon is still to be sent, at greetingAt_
  Clock::time_point greetingAt_{};
};

// Exit codes: 0 after a normal run, help or lexicon print, 1 when a system call fails, 2 for bad
// options or a scenario that cannot be used.
int Main(int argc, char** argv) {
  Options options;
  if (const int parsed = ParseOptions(argc, argv, &options); parsed != 0) {
    return parsed == 1 ? 0 : 2;
  }
  std::vector<Variable> lexicon = BuildLexicon(options.extra);
  if (options.printLexicon) {
    for (const Variable& v : lexicon)
      std::printf("%s=%s\n", v.key.c_str(), v.name.c_str());
    return 0;
  }
  std::vector<Step> scenario;
  if (!options.scenarioPath.empty()) {
    std::ifstream file(options.scenarioPath, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "orvik-sim: cannot read %s\n", options.scenarioPath.c_str());
      return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    // Has to come before the lexicon is moved into the server. The steps hold copies of the codes,
    // so they do not depend on where it lives afterwards.
    if (!ParseScenario(text.str(), lexicon, &scenario, &error)) {
      std::fprintf(stderr, "orvik-sim: %s: %s\n", options.scenarioPath.c_str(), error.c_str());
      return 2;
    }
  }

  // The pipe must exist before the handlers are installed, because OnSignal writes to it.
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return 1;
  // SIGINT and SIGTERM end Run through the pipe. SIGPIPE is ignored, so writing to a closed stdout
  // does not kill the process.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  Server server(options, std::move(lexicon), std::move(scenario));
  if (!server.Listen())
    return 1;
  return server.Run();
}

}  // namespace
}  // namespace qo::orviksim

int main(int argc, char** argv) {
  return qo::orviksim::Main(argc, argv);
}
