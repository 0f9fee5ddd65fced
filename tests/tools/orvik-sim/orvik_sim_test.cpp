// Runs the orvik-sim program on a free port and talks to it as the bridge does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lexicon.h"
#include "link/orvik_socket.h"
#include "scenario.h"
#include "support/child_process.h"
#include "support/fake_transport.h"

namespace qo {
namespace {

constexpr int kTimeoutMs = 5000;

// Reads LF-terminated lines from a descriptor, waiting at most five seconds for each.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> Next() {
    for (;;) {
      const std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (!Fill())
        return std::nullopt;
    }
  }
  // Everything until the peer closes; false when it did not close in time.
  bool ReadToEnd(std::string* rest, int* error) {
    while (Fill()) {
    }
    *rest = std::exchange(buffer_, {});
    *error = error_;
    return ended_;
  }

 private:
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kTimeoutMs) <= 0)
      return false;
    char chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      error_ = n < 0 ? errno : 0;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
  bool ended_ = false;
  int error_ = 0;
};

// orvik-sim as a child process: its output read line by line, its commands written to it.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), ORVIK_SIM_PATH);
    EXPECT_TRUE(process_.Start(args));
  }
  // The next line it printed, waiting at most five seconds; nothing when it ended first.
  std::optional<std::string> Line() {
    const auto at = process_.WaitForLine([](const std::string&) { return true; },
                                         std::chrono::milliseconds(kTimeoutMs), next_);
    if (!at)
      return std::nullopt;
    next_ = *at + 1;
    return process_.Lines()[*at];
  }
  void Command(const std::string& line) { ASSERT_TRUE(process_.WriteLine(line)); }
  // The port from the first line, "listening PORT".
  unsigned Port() {
    const auto line = Line();
    if (!line || line->rfind("listening ", 0) != 0)
      return 0;
    return static_cast<unsigned>(std::stoul(line->substr(10)));
  }
  // Exit status (128 + signal when a signal ended it), or -1 when it did not end in time.
  int Wait() { return process_.WaitExit(std::chrono::milliseconds(kTimeoutMs)).value_or(-1); }
  pid_t Pid() const { return process_.Pid(); }

 private:
  testing::ChildProcess process_;
  std::size_t next_ = 0;
};

class Client {
 public:
  explicit Client(unsigned port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    in_.emplace(fd_);
  }
  ~Client() { Close(); }
  bool Connected() const { return connected_; }
  std::optional<std::string> Line() { return in_->Next(); }
  void Send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  bool ReadToEnd(std::string* rest, int* error) { return in_->ReadToEnd(rest, error); }
  void Close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::optional<LineReader> in_;
};

// Reads the greeting up to "load3"; every line is also returned.
std::vector<std::string> Greeting(Client& client) {
  std::vector<std::string> lines;
  while (auto line = client.Line()) {
    lines.push_back(*line);
    if (*line == "load3" || *line == "load3\r")
      break;
  }
  return lines;
}

const char* const kPanelVariables[] = {
    "RcpDispL",       "RcpDispC",     "RcpDispR",     "IndicatorsRcpL", "IndicatorsRcpC",
    "IndicatorsRcpR", "MemRcpL",      "MemRcpC",      "MemRcpR",        "LtVoltages",
    "SwitchesRcpL",   "SwitchesRcpC", "SwitchesRcpR", "RotSelRcpL",     "RotSelRcpC",
    "RotSelRcpR",     "TcasPanStat",  "TcasPanSel",   "TcasPanPush",    "MdtVoltages"};

// The bridge's own link reads the greeting, sends a change, and sees the simulator's answer.
TEST(OrvikSim, GreetsWithLexiconAndLoadStagesAndEchoesChanges) {
  SimProcess sim({"--port", "0", "--lexicon-extra", "250", "--id", "7", "--version", "Sim 2"});
  const unsigned port = sim.Port();
  ASSERT_NE(port, 0u);
  Client client(port);
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(sim.Line(), "connected");

  const std::vector<std::string> greeting = Greeting(client);
  ASSERT_EQ(greeting.size(), 2u + 20u + 250u + 3u);
  EXPECT_EQ(greeting[0], "id=7");
  EXPECT_EQ(greeting[1], "version=Sim 2");
  EXPECT_EQ(std::vector<std::string>(greeting.end() - 3, greeting.end()),
            (std::vector<std::string>{"load1", "load2", "load3"}));

  auto fake = std::make_unique<testing::FakeTransport>();
  testing::FakeTransport* transport = fake.get();
  testing::Recorder notify;
  COrvikSocket link(&notify, std::move(fake));
  link.SetLoadStagePause([](std::chrono::milliseconds) {});
  link.AddMonitoredVariable("SwitchesRcpL");
  std::string stream;
  for (const std::string& line : greeting)
    stream += line + "\n";
  transport->Deliver(stream);
  EXPECT_EQ(link.ConnectionId(), 7);
  EXPECT_EQ(link.ServerVersion(), "Sim 2");
  for (const char* name : kPanelVariables) {
    EXPECT_TRUE(link.FindByName(name, nullptr)) << name;
  }
  EXPECT_TRUE(link.FindByName("Var0250", nullptr));
  EXPECT_EQ(notify.Take(), (std::vector<std::string>{"stage 1", "stage 2", "stage 3"}));

  ASSERT_GT(link.SetVariable("SwitchesRcpL", "3", false), 0);
  const std::string sent = transport->Sent().back();
  client.Send(sent);
  const auto echo = client.Line();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(*echo + "\r\n", sent);
  EXPECT_EQ(sim.Line(), "recv " + sent.substr(0, sent.size() - 2));
  transport->Deliver(*echo + "\n");
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"SwitchesRcpL|3"});

  // Lines that are not known codes are printed but not answered.
  client.Send("exit\r\nQZ999=1\n");
  EXPECT_EQ(sim.Line(), "recv exit");
  EXPECT_EQ(sim.Line(), "recv QZ999=1");
  sim.Command("raw marker");
  EXPECT_EQ(client.Line(), "marker");
}

TEST(OrvikSim, FollowsStdinCommandsAndServesTheNextClient) {
  SimProcess sim({"--port", "0", "--lexicon-extra", "0"});
  const unsigned port = sim.Port();
  {
    Client client(port);
    ASSERT_TRUE(client.Connected());
    Greeting(client);
    sim.Command("send RcpDispL=118.000121.500");
    sim.Command("send NoSuchName=1");
    sim.Command("raw  two  blanks ");
    sim.Command("load 2");
    sim.Command("drop");
    std::string rest;
    int error = -1;
    ASSERT_TRUE(client.ReadToEnd(&rest, &error));
    EXPECT_EQ(error, 0);  // orderly end
    EXPECT_EQ(rest, "QA1=118.000121.500\n two  blanks \nload2\n");
  }
  EXPECT_EQ(sim.Line(), "connected");
  EXPECT_EQ(sim.Line(), "disconnected");

  Client second(port);
  ASSERT_TRUE(second.Connected());
  EXPECT_EQ(second.Line(), "id=2");
  Greeting(second);
  sim.Command("reset");
  std::string rest;
  int error = 0;
  ASSERT_TRUE(second.ReadToEnd(&rest, &error));
  EXPECT_EQ(error, ECONNRESET);
}

// The options that shape the greeting: the generated names change with each connection, and
// the lexicon can come a while after id and version, so that a client acts before it.
TEST(OrvikSim, GreetingOptionsVaryTheNamesAndDelayTheLexicon) {
  SimProcess sim(
      {"--port", "0", "--lexicon-extra", "2", "--lexicon-vary", "--lexicon-delay", "300"});
  const unsigned port = sim.Port();
  for (const char* suffix : {"-1", "-2"}) {
    SCOPED_TRACE(suffix);
    Client client(port);
    ASSERT_TRUE(client.Connected());
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.Line(), "connected");
    EXPECT_EQ(client.Line(), std::string("id=") + (suffix[1] == '1' ? "1" : "2"));
    EXPECT_EQ(client.Line(), "version=orvik-sim 1.0");
    const std::vector<std::string> lexicon = Greeting(client);
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(300));
    EXPECT_EQ(sim.Line(), "lexicon");
    ASSERT_EQ(lexicon.size(), 20u + 2u + 3u);
    EXPECT_EQ(lexicon.front(), "LA0001_S_=RcpDispL");  // the panel names stay
    EXPECT_EQ(lexicon[20], std::string("LB0100_S_=Var0001") + suffix);
    EXPECT_EQ(lexicon[21], std::string("LC0101_I_=Var0002") + suffix);
    client.Close();
    EXPECT_EQ(sim.Line(), "disconnected");
  }
}

TEST(OrvikSim, PlaysAScenario) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orvik-sim-" + std::to_string(::getpid()));
  std::ofstream(file) << "# test\n"
                         "TcasPanSel=0;0;1;0\n"
                         "repeat 3\n"
                         "  IndicatorsRcpC=8\n"
                         "  wait 1\n"
                         "end\n"
                         "load 3\n"
                         "raw id=9\n"
                         "drop\n";
  SimProcess sim({"--port", "0", "--lexicon-extra", "0", "--crlf", "--scenario", file.string()});
  Client client(sim.Port());
  Greeting(client);
  std::string rest;
  int error = -1;
  ASSERT_TRUE(client.ReadToEnd(&rest, &error));
  EXPECT_EQ(rest, "QT2=0;0;1;0\r\nQA5=8\r\nQA5=8\r\nQA5=8\r\nload3\r\nid=9\r\n");
  EXPECT_EQ(error, 0);
  std::filesystem::remove(file);
}

// A client that sends junk, an endless line, and leaves in the middle of a line does not
// disturb the next one; the program ends cleanly on SIGTERM.
TEST(OrvikSim, SurvivesJunkAndEndsOnSigterm) {
  SimProcess sim({"--port", "0", "--lexicon-extra", "5", "--quiet"});
  const unsigned port = sim.Port();
  {
    Client rude(port);
    Greeting(rude);
    rude.Send(std::string("\0\xff\x01=\n=\nQ=\nQA1\n", 14));
    rude.Send(std::string(200 * 1024, 'x'));
    rude.Send("QA1=half a line");
  }
  Client polite(port);
  ASSERT_TRUE(polite.Connected());
  EXPECT_EQ(Greeting(polite).size(), 2u + 25u + 3u);
  polite.Send("QA4=1\n");
  EXPECT_EQ(polite.Line(), "QA4=1");
  ::kill(sim.Pid(), SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(OrvikSimScenario, RejectsFilesItCannotPlay) {
  const auto lexicon = orviksim::BuildLexicon(0);
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"NoSuchName=1\n", "line 1: unknown variable 'NoSuchName'"},
      {"# c\n\nwait x\n", "line 3: wait needs milliseconds"},
      {"load 4\n", "line 1: load needs a stage 1..3"},
      {"end\n", "line 1: end without repeat"},
      {"repeat 2\nend\n", "line 2: empty repeat"},
      // An open repeat is reported at its own line, the innermost first.
      {"repeat 2\nwait 1\n", "line 1: repeat without end"},
      {"wait 1\nrepeat 2\n repeat 3\n  wait 1\n end\nrepeat 4\n wait 2\n",
       "line 6: repeat without end"},
      {"repeat 2\n repeat 3\n  wait 1\nend\n", "line 1: repeat without end"},
      {"drop\nloop\n", "line 2: loop needs a step before it that waits or sends"},
      {"jump\n", "line 1: unknown command 'jump'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<orviksim::Step> steps;
    std::string error;
    EXPECT_FALSE(orviksim::ParseScenario(c.text, lexicon, &steps, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qo
