#include "link/orvik_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_file.h"
#include "platform/system.h"
#include "support/config_home.h"
#include "support/fake_transport.h"

namespace qo {
namespace {

using platform::wsa::kWouldBlock;
using testing::FakeTransport;
using testing::Recorder;

class OrvikSocketTest : public ::testing::Test {
 protected:
  OrvikSocketTest() : link(&notify, MakeTransport()) {
    link.SetLoadStagePause([this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(500));
      ++pauses;
    });
  }
  std::unique_ptr<platform::TcpTransport> MakeTransport() {
    auto fake = std::make_unique<FakeTransport>();
    transport = fake.get();
    return fake;
  }
  void Feed(const std::string& text) { transport->Deliver(text); }

  FakeTransport* transport = nullptr;
  Recorder notify;
  COrvikSocket link;
  int pauses = 0;
};

// A link with its own log in a settings folder of its own, for the tests of what it logs.
struct LoggedLink {
  explicit LoggedLink(const char* logName) {
    StartLog(log, logName, true);
    auto fake = std::make_unique<FakeTransport>();
    transport = fake.get();
    link = std::make_unique<COrvikSocket>(&notify, std::move(fake), &log);
  }
  std::string LogText() const {
    std::ifstream file(log.Path());
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }
  std::size_t LogCount(const std::string& text) const {
    const std::string all = LogText();
    std::size_t count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++count;
    return count;
  }

  testing::TempConfigHome home;
  CLogFile log;
  FakeTransport* transport = nullptr;
  Recorder notify;
  std::unique_ptr<COrvikSocket> link;
};

struct StreamCase {
  const char* label;
  std::vector<std::string> chunks;
  std::vector<std::string> expected;
  int expectedPauses = 0;
};

// Without any monitored variable every value line passes, so each line kind shows directly.
TEST_F(OrvikSocketTest, HandlesEachLineKind) {
  const StreamCase cases[] = {
      {"load stages", {"load1\nload2\r\nload3\n"}, {"stage 1", "stage 2", "stage 3"}, 3},
      {"load word followed by =", {"load2=\n"}, {}, 0},
      {"load word in capitals", {"Load2\nLOAD3\n"}, {}, 0},
      {"other bare lines", {"hello\nload4\nload\n"}, {}, 0},
      {"value of unknown code", {"QA1=5\n"}, {"|5"}},
      {"value with further =", {"QA1=a=b=c\n"}, {"|a=b=c"}},
      {"empty value", {"QA1=\n"}, {"|"}},
      {"value keeps inner blanks and CR", {"QA1= x \r\r\n"}, {"| x \r"}},
      {"empty lines", {"\n\r\n\n"}, {}},
      {"unknown keys", {"xyz=1\n=5\nID=4\nidx=3\nVersion=2\n"}, {}},
      {"split over receives", {"QA", "1=12", "3\r", "\n"}, {"|123"}},
      {"several lines in one receive", {"QA1=1\nQA2=2\r\nQA3=3\n"}, {"|1", "|2", "|3"}},
      {"line completed later", {"QA1=1\nQA2=", "2\n"}, {"|1", "|2"}},
      // A NUL ends only its own line: the text from it to the line end goes, the line before
      // it and the lines after it are handled.
      {"NUL in a chunk",
       {std::string("QA1=5\nQA2=6\0QA3=7\nQA4=8\n", 24), "\n"},
       {"|5", "|6", "|8"}},
      {"NUL first", {std::string("\0QA1=5\n", 7), "QA2=6\n"}, {"|6"}},
      {"NUL does not merge lines",
       {std::string("QT1=XPDR5\0junk\n", 15), "QT1=XPDR6666 N\n"},
       {"|XPDR5", "|XPDR6666 N"}},
      {"NUL tail over receives",
       {std::string("QA1=12\0x", 8), "yz", "z\r\nQA2=3", "4\n"},
       {"|12", "|34"}},
      {"NUL tail ends at the first LF",
       {std::string("QA1=1\0\0\nQA2=\0\n\0\n\n", 17)},
       {"|1", "|"}},
      {"NUL in pending text", {"QA1=7", std::string("8\0\r\n", 4)}, {"|78"}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.label);
    pauses = 0;
    for (const std::string& chunk : c.chunks)
      Feed(chunk);
    EXPECT_EQ(notify.Take(), c.expected);
    EXPECT_EQ(pauses, c.expectedPauses);
    EXPECT_EQ(link.PendingTextSize(), 0u);
  }
}

TEST_F(OrvikSocketTest, KeepsConnectionIdAndServerVersion) {
  EXPECT_EQ(link.ConnectionId(), -1);
  EXPECT_EQ(link.ServerVersion(), "No Set");
  const struct {
    const char* line;
    std::int32_t id;
  } ids[] = {{"id=42\n", 42},
             {"id=  -7abc\n", -7},
             {"id=abc\n", 0},
             {"id=+15\n", 15},
             {"id=99999999999\n", INT32_MAX},
             {"id=-99999999999\n", INT32_MIN},
             {"id=\t\v 3 4\n", 3},
             {"id=\n", 0}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.line);
    Feed(c.line);
    EXPECT_EQ(link.ConnectionId(), c.id);
  }
  Feed("version=2.1 beta=x\n");
  EXPECT_EQ(link.ServerVersion(), "2.1 beta=x");
  Feed("version=\n");
  EXPECT_EQ(link.ServerVersion(), "");
  EXPECT_TRUE(notify.Take().empty());
}

TEST_F(OrvikSocketTest, BuildsLexiconCodesFromTheKeyLayout) {
  const struct {
    const char* key;
    const char* code;
  } cases[] = {
      {"LA0012xyz", "QA12"},
      {"LB7abc", "QB7"},
      {"LC  42xyz", "QC42"},
      {"LD-5xyz", "QD-5"},
      {"LH+0099xyz", "QH99"},
      {"LI12x4xyz", "QI12"},
      {"LEabcxyz", "QE0"},
      {"LF12", "QF0"},
      {"LGxyz", "QG0"},
      {"LK", "QK0"},
      {"LA12345", "QA12"},
      {"LB99999", "QB99"},
      {"LC1234", "QC1"},
      {"LD123", "QD0"},
      {"Lz123456abc", "Qz123456"},
      {"LJ99999999999xyz", "QJ2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string name = std::string("Name") + c.key;
    Feed(std::string(c.key) + "=" + name + "\n");
    LexiconEntry entry;
    ASSERT_TRUE(link.FindByName(name, &entry));
    EXPECT_EQ(entry.code, c.code);
    ASSERT_TRUE(link.FindByCode(c.code, &entry));
    EXPECT_EQ(entry.name, name);
  }
  // A key shorter than two characters is not a lexicon entry.
  Feed("L=Nothing\n");
  EXPECT_FALSE(link.FindByName("Nothing", nullptr));
  EXPECT_TRUE(notify.Take().empty());
}

TEST_F(OrvikSocketTest, LaterLexiconLinesReplaceEntriesByNameAndByCode) {
  Feed("LA1xyz=First\nLA2xyz=First\n");
  LexiconEntry entry;
  ASSERT_TRUE(link.FindByName("First", &entry));
  EXPECT_EQ(entry.code, "QA2");
  ASSERT_TRUE(link.FindByCode("QA1", &entry));
  EXPECT_EQ(entry.name, "First");  // the old code still points at the name
  Feed("LA1xyz=Second\n");
  ASSERT_TRUE(link.FindByCode("QA1", &entry));
  EXPECT_EQ(entry.name, "Second");
}

TEST_F(OrvikSocketTest, FiltersValuesByMonitoredCodes) {
  EXPECT_EQ(link.AddMonitoredVariable("RcpDispL"), 0);
  EXPECT_EQ(link.AddMonitoredVariable("LtVoltages"), 0);
  EXPECT_EQ(link.AddMonitoredVariable("RcpDispL"), COrvikSocket::kAlreadyMonitored);
  EXPECT_EQ(link.MonitoredNames(), (std::vector<std::string>{"RcpDispL", "LtVoltages"}));

  // Until a monitored name appears in the lexicon every value passes.
  Feed("LB3xyz=Other\nQB3=1\nQZ9=2\n");
  EXPECT_EQ(notify.Take(), (std::vector<std::string>{"Other|1", "|2"}));

  Feed("LA0012xyz=RcpDispL\n");
  EXPECT_EQ(link.MonitoredCodes(), std::vector<std::string>{"QA12"});
  Feed("QB3=1\nQA12=118.000121.500\nQZ9=2\nQA0012=dropped\n");
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"RcpDispL|118.000121.500"});

  // A name registered after its lexicon line stays unmonitored until the lexicon comes again.
  Feed("LC7xyz=TcasPanSel\n");
  EXPECT_EQ(link.AddMonitoredVariable("TcasPanSel"), 0);
  Feed("QC7=0;0;1;0\n");
  EXPECT_TRUE(notify.Take().empty());
  Feed("LC7xyz=TcasPanSel\nQC7=0;0;1;0\n");
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"TcasPanSel|0;0;1;0"});
}

// The simulator sends its lexicon again on every connection; the list must not grow with it.
TEST_F(OrvikSocketTest, LexiconSentAgainListsEachCodeOnceAndPassesEachValueOnce) {
  link.AddMonitoredVariable("MemRcpC");
  link.AddMonitoredVariable("MemRcpL");
  const std::string lexicon = "LD20xyz=MemRcpC\nLD21xyz=MemRcpR\nLD19xyz=MemRcpL\n";
  for (int connection = 0; connection < 5; ++connection) {
    Feed(lexicon);
    transport->events->OnClose(0);
  }
  EXPECT_EQ(link.MonitoredCodes(), (std::vector<std::string>{"QD20", "QD19"}));
  LexiconEntry entry;
  ASSERT_TRUE(link.FindByName("MemRcpR", &entry));
  EXPECT_EQ(entry.code, "QD21");
  notify.Take();
  Feed("QD20=1;2\nQD21=3\nQD19=4\n");
  EXPECT_EQ(notify.Take(), (std::vector<std::string>{"MemRcpC|1;2", "MemRcpL|4"}));
}

TEST_F(OrvikSocketTest, SetVariableNeedsTheLexicon) {
  EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;1;2", false), COrvikSocket::kNotInLexicon);
  EXPECT_EQ(link.SetVariable("TcasPanPush", 3), COrvikSocket::kNotInLexicon);
  EXPECT_TRUE(transport->Sent().empty());

  Feed("LC7xyz=TcasPanSel\nLC8xyz=TcasPanPush\n");
  EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;1;2", false), 13);
  EXPECT_EQ(link.SetVariable("TcasPanPush", -12), 9);
  EXPECT_EQ(link.SetVariable("TcasPanPush", INT32_MIN), 17);
  EXPECT_EQ(transport->Sent(),
            (std::vector<std::string>{"QC7=0;0;1;2\r\n", "QC8=-12\r\n", "QC8=-2147483648\r\n"}));
  EXPECT_TRUE(notify.Take().empty());  // no loopback
}

// Boards report their switches as soon as they are loaded, which is when the connection is made
// and before the simulator has sent its lexicon; a person may press and turn meanwhile. Every
// change waits and goes out in the order it was made once its name is known: a press and its
// release stay two changes, three knob steps three.
TEST(OrvikSocketHeldValues, ChangesMadeWhileTheLexiconArrivesGoOutInOrder) {
  struct Change {
    const char* name;
    const char* value;
  };
  const struct {
    const char* label;
    std::vector<Change> changes;
    std::vector<std::string> lexiconChunks;  // "load1" ends the lexicon
    std::vector<std::vector<std::string>> sentAfterEachChunk;
  } cases[] = {
      {"a press and its release",
       {{"SwitchesRcpL", "0"}, {"SwitchesRcpL", "-1"}},
       {"LA10xyz=SwitchesRcpL\n", "load1\n"},
       {{"QA10=0\r\n", "QA10=-1\r\n"}, {}}},
      {"three knob steps",
       {{"RotSelRcpL", "0;1;0"}, {"RotSelRcpL", "0;1;0"}, {"RotSelRcpL", "0;0;-1"}},
       {"LA13xyz=RotSelRcpL\n"},
       {{"QA13=0;1;0\r\n", "QA13=0;1;0\r\n", "QA13=0;0;-1\r\n"}}},
      // The second change's name comes first in the lexicon: it waits for the first.
      {"names in another order than the lexicon's",
       {{"SwitchesRcpL", "3"}, {"TcasPanPush", "1"}, {"SwitchesRcpL", "-1"}},
       {"LT3xyz=TcasPanPush\n", "LA10xyz=SwitchesRcpL\n"},
       {{}, {"QA10=3\r\n", "QT3=1\r\n", "QA10=-1\r\n"}}},
      // A name the lexicon never gives holds the ones after it until the lexicon is complete;
      // then it is dropped and they go.
      {"a name the lexicon lacks",
       {{"SwitchesRcpL", "3"}, {"NeverNamed", "1"}, {"TcasPanPush", "2"}},
       {"LA10xyz=SwitchesRcpL\nLT3xyz=TcasPanPush\n", "load1\n"},
       {{"QA10=3\r\n"}, {"QT3=2\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto fake = std::make_unique<FakeTransport>();
    FakeTransport* transport = fake.get();
    Recorder notify;
    COrvikSocket link(&notify, std::move(fake));
    link.SetLoadStagePause([](std::chrono::milliseconds) {});
    transport->events->OnConnect(0);
    for (const Change& change : c.changes)
      EXPECT_EQ(link.SetVariable(change.name, change.value, false), COrvikSocket::kHeldForLexicon);
    EXPECT_TRUE(transport->Sent().empty());
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < c.lexiconChunks.size(); ++i) {
      transport->Deliver(c.lexiconChunks[i]);
      sent.insert(sent.end(), c.sentAfterEachChunk[i].begin(), c.sentAfterEachChunk[i].end());
      EXPECT_EQ(transport->Sent(), sent) << "after " << c.lexiconChunks[i];
    }
  }
}

// A change of a known name made while earlier ones still wait goes behind them; once nothing
// waits, a known name is sent at once. A change sent back (loopback) is handed on when it goes.
TEST(OrvikSocketHeldValues, AKnownNameWaitsBehindEarlierChangesOnly) {
  auto fake = std::make_unique<FakeTransport>();
  FakeTransport* transport = fake.get();
  Recorder notify;
  COrvikSocket link(&notify, std::move(fake));
  link.SetLoadStagePause([](std::chrono::milliseconds) {});
  link.AddMonitoredVariable("TcasPanSel");
  transport->events->OnConnect(0);
  notify.Take();
  transport->Deliver("LC7xyz=TcasPanSel\n");
  EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;1;2", true), 13);
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"TcasPanSel|0;0;1;2"});
  EXPECT_EQ(link.SetVariable("TcasPanPush", 3), COrvikSocket::kHeldForLexicon);
  EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;2;2", true), COrvikSocket::kHeldForLexicon);
  EXPECT_TRUE(notify.Take().empty());
  transport->Deliver("LC8xyz=TcasPanPush\n");
  EXPECT_EQ(transport->Sent(),
            (std::vector<std::string>{"QC7=0;0;1;2\r\n", "QC8=3\r\n", "QC7=0;0;2;2\r\n"}));
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"TcasPanSel|0;0;2;2"});
  // The lexicon is complete: an unknown name is refused again.
  transport->Deliver("load1\n");
  EXPECT_EQ(link.SetVariable("AlsoUnknown", "1", false), COrvikSocket::kNotInLexicon);
  EXPECT_EQ(link.SetVariable("TcasPanPush", 4), 7);
}

// The changes that wait are bounded: past the bound the oldest go, and one log line says so.
TEST(OrvikSocketHeldValues, PastTheBoundTheOldestChangesGoWithOneLogLine) {
  LoggedLink logged("LinkHeldBound");
  COrvikSocket& link = *logged.link;
  link.SetLoadStagePause([](std::chrono::milliseconds) {});
  logged.transport->events->OnConnect(0);
  const std::size_t made = COrvikSocket::kMaxHeldValues + 3;
  for (std::size_t i = 0; i < made; ++i)
    link.SetVariable("TcasPanPush", static_cast<std::int32_t>(i));
  logged.transport->Deliver("LT3xyz=TcasPanPush\nload1\n");
  const std::vector<std::string> sent = logged.transport->Sent();
  ASSERT_EQ(sent.size(), COrvikSocket::kMaxHeldValues);
  EXPECT_EQ(sent.front(), "QT3=3\r\n");
  EXPECT_EQ(sent.back(), "QT3=" + std::to_string(made - 1) + "\r\n");
  EXPECT_EQ(logged.LogCount("changes waited for the simulator's lexicon; the oldest are dropped"),
            1u);
}

TEST(OrvikSocketHeldValues, NothingIsHeldOutsideTheLexiconOfTheCurrentConnection) {
  enum class Before { kNeverConnected, kFailedAttempt, kAfterFirstLoadStage, kClosedSinceHeld };
  const std::pair<const char*, Before> cases[] = {
      {"never connected", Before::kNeverConnected},
      {"failed attempt", Before::kFailedAttempt},
      {"after the first load stage", Before::kAfterFirstLoadStage},
      {"connection closed after the value was held", Before::kClosedSinceHeld},
  };
  for (const auto& [label, before] : cases) {
    SCOPED_TRACE(label);
    auto fake = std::make_unique<FakeTransport>();
    FakeTransport* transport = fake.get();
    Recorder notify;
    COrvikSocket link(&notify, std::move(fake));
    link.SetLoadStagePause([](std::chrono::milliseconds) {});
    switch (before) {
      case Before::kNeverConnected:
        break;
      case Before::kFailedAttempt:
        transport->events->OnConnect(platform::wsa::kConnectionRefused);
        break;
      case Before::kAfterFirstLoadStage:
        transport->events->OnConnect(0);
        transport->Deliver("load1\n");
        break;
      case Before::kClosedSinceHeld:
        transport->events->OnConnect(0);
        EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;1;2", false), COrvikSocket::kHeldForLexicon);
        link.Close();
        break;
    }
    if (before != Before::kClosedSinceHeld) {
      EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;1;2", false), COrvikSocket::kNotInLexicon);
    }
    transport->Deliver("LC7xyz=TcasPanSel\n");
    EXPECT_TRUE(transport->Sent().empty());
  }
}

TEST(OrvikSocketHeldValues, ANameThatNeverComesIsDroppedWithOneLogLine) {
  LoggedLink logged("LinkHeld");
  COrvikSocket& link = *logged.link;
  link.SetLoadStagePause([](std::chrono::milliseconds) {});

  logged.transport->events->OnConnect(0);
  link.SetVariable("NeverNamed", "1", false);
  link.SetVariable("NeverNamed", "2", false);
  logged.transport->Deliver("load1\nload2\nLC10xyz=NeverNamed\n");
  EXPECT_TRUE(logged.transport->Sent().empty());

  std::vector<std::string> dropped;
  std::istringstream text(logged.LogText());
  for (std::string line; std::getline(text, line);) {
    if (line.find("NeverNamed") != std::string::npos)
      dropped.push_back(line);
  }
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find("its 2 values (the last \"2\") were not sent"), std::string::npos)
      << dropped[0];
}

TEST_F(OrvikSocketTest, SendLineEndsLinesWithCrLfUnlessTheyEndWithLf) {
  const struct {
    const char* line;
    const char* wire;
  } cases[] = {{"exit", "exit\r\n"},
               {"abc\n", "abc\n"},
               {"abc\r\n", "abc\r\n"},
               {"a\nb", "a\nb\r\n"},
               {"x\r", "x\r\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int sent = link.SendLine(c.line, false);
    EXPECT_EQ(sent, static_cast<int>(std::string(c.wire).size()));
    EXPECT_EQ(transport->Sent().back(), c.wire);
  }
}

TEST_F(OrvikSocketTest, LoopbackHandsTheSentLineToDispatch) {
  link.AddMonitoredVariable("TcasPanSel");
  Feed("LC7xyz=TcasPanSel\n");
  EXPECT_EQ(link.SetVariable("TcasPanSel", "0;1;1;2", true), 13);
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"TcasPanSel|0;1;1;2"});

  // Any line kind loops back, as if the simulator had sent it.
  link.SendLine("load2", true);
  EXPECT_EQ(pauses, 1);
  link.SendLine("id=77", true);
  EXPECT_EQ(link.ConnectionId(), 77);
  link.SendLine("QC7=1;1;1;1\n", true);  // sent as it is and handled with its LF
  EXPECT_EQ(notify.Take(), (std::vector<std::string>{"stage 2", "TcasPanSel|1;1;1;1\n"}));

  // A failed send loses the line and does not loop it back.
  transport->sendResult = -1;
  EXPECT_EQ(link.SetVariable("TcasPanSel", "0;0;0;0", true), -1);
  EXPECT_EQ(link.SendLine("load3", true), -1);
  EXPECT_TRUE(notify.Take().empty());
  EXPECT_EQ(pauses, 1);
}

TEST_F(OrvikSocketTest, PassesConnectionEventsWithTheirLow16Bits) {
  EXPECT_TRUE(link.Create());
  EXPECT_FALSE(link.Connect("127.0.0.1", 10747));
  EXPECT_EQ(link.GetLastError(), kWouldBlock);
  EXPECT_EQ(transport->connectedTo, "127.0.0.1:10747");
  transport->connectResult = platform::wsa::kHostNotFound;
  EXPECT_FALSE(link.Connect("no.such.host", 1));
  EXPECT_EQ(link.GetLastError(), platform::wsa::kHostNotFound);
  transport->createResult = platform::wsa::kTooManySockets;
  EXPECT_FALSE(link.Create());
  EXPECT_EQ(link.GetLastError(), platform::wsa::kTooManySockets);

  transport->events->OnConnect(platform::wsa::kConnectionRefused);
  transport->events->OnConnect(0);
  transport->events->OnClose(0x10000 + platform::wsa::kConnectionReset);
  transport->events->OnClose(0);
  EXPECT_EQ(notify.Take(), (std::vector<std::string>{"connected 10061", "connected 0",
                                                     "closed 10054", "closed 0"}));
  link.Close();
  EXPECT_EQ(transport->closeCalls, 1);
}

TEST_F(OrvikSocketTest, IgnoresReceiveNotificationsWithAnError) {
  transport->incoming.push_back("QA1=5\n");
  transport->events->OnReceive(platform::wsa::kNetworkDown);
  EXPECT_EQ(transport->incoming.size(), 1u);  // nothing was read
  transport->events->OnReceive(0);
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"|5"});
}

// With a timer the pause after a load stage blocks nothing: the link hands nothing more on and
// reads nothing more from the socket until the timer has run out, then goes on in order, and a
// further load stage among the held lines holds again.
TEST_F(OrvikSocketTest, LoadStageWithATimerHoldsTheFollowingLinesBack) {
  std::vector<std::chrono::milliseconds> holds;
  std::deque<std::function<void()>> resumes;
  link.SetLoadStageTimer([&](std::chrono::milliseconds hold, std::function<void()> resume) {
    holds.push_back(hold);
    resumes.push_back(std::move(resume));
  });
  const auto resumeNext = [&] {
    ASSERT_FALSE(resumes.empty());
    auto resume = std::move(resumes.front());
    resumes.pop_front();
    resume();
  };
  using Events = std::vector<std::string>;

  transport->incoming.push_back("QA1=1\nload1\nQA1=2\nload2\r\nQA1=3\nQA1=");
  transport->events->OnReceive(0);
  EXPECT_EQ(notify.Take(), (Events{"|1", "stage 1"}));
  EXPECT_TRUE(link.IsHoldingAfterLoadStage());
  // What arrives during the hold stays in the socket, however often the transport notifies.
  transport->incoming.push_back("4\nQA1=5\n");
  transport->events->OnReceive(0);
  EXPECT_EQ(notify.Take(), Events{});
  EXPECT_EQ(transport->incoming.size(), 1u);

  resumeNext();
  EXPECT_EQ(notify.Take(), (Events{"|2", "stage 2"}));
  EXPECT_EQ(transport->incoming.size(), 1u);
  resumeNext();
  EXPECT_EQ(notify.Take(), (Events{"|3", "|4", "|5"}));
  EXPECT_TRUE(transport->incoming.empty());
  EXPECT_FALSE(link.IsHoldingAfterLoadStage());
  EXPECT_TRUE(resumes.empty());
  EXPECT_EQ(holds, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(500)}));
  EXPECT_EQ(pauses, 0);

  // A load stage sent back by a module is no simulator line: it holds nothing back.
  link.AddMonitoredVariable("Name");
  EXPECT_EQ(link.SendLine("load3", true), 7);
  EXPECT_EQ(notify.Take(), Events{"stage 3"});
  EXPECT_FALSE(link.IsHoldingAfterLoadStage());
  EXPECT_EQ(pauses, 1);
}

// A burst of lines does not keep the loop to itself: once a turn has used its time, the rest of
// the lines wait for a later turn of the loop, nothing more is read meanwhile, and the lines go
// on in order. With time enough, one turn hands on everything received.
TEST_F(OrvikSocketTest, ABurstOfLinesIsHandedOnInTurnsOfTheLoop) {
  using Events = std::vector<std::string>;
  std::deque<std::function<void()>> turns;
  const auto nextTurn = [&] {
    ASSERT_FALSE(turns.empty());
    auto turn = std::move(turns.front());
    turns.pop_front();
    turn();
  };
  link.SetLaterTurn([&](std::function<void()> turn) { turns.push_back(std::move(turn)); },
                    std::chrono::hours(1));
  transport->incoming.push_back("QA1=1\nQA1=2\nQA1=3\n");
  transport->events->OnReceive(0);
  EXPECT_EQ(notify.Take(), (Events{"|1", "|2", "|3"}));
  EXPECT_TRUE(turns.empty());

  // No time at all: each turn hands on one line.
  link.SetLaterTurn([&](std::function<void()> turn) { turns.push_back(std::move(turn)); },
                    std::chrono::nanoseconds(0));
  transport->incoming.push_back("QA1=4\nload1\nQA1=5\nQA1=");
  transport->events->OnReceive(0);
  EXPECT_EQ(notify.Take(), Events{"|4"});
  EXPECT_TRUE(link.IsWaitingForLaterTurn());
  // What arrives meanwhile stays in the socket, however often the transport notifies.
  transport->incoming.push_back("6\nQA1=7\n");
  transport->events->OnReceive(0);
  EXPECT_EQ(notify.Take(), Events{});
  EXPECT_EQ(transport->incoming.size(), 1u);
  ASSERT_EQ(turns.size(), 1u);

  // A load stage among the waiting lines pauses as it does anywhere.
  nextTurn();
  EXPECT_EQ(notify.Take(), Events{"stage 1"});
  EXPECT_EQ(pauses, 1);
  // The last whole line, then the socket is read again: the rest of the half line is its first.
  nextTurn();
  EXPECT_EQ(notify.Take(), (Events{"|5", "|6"}));
  EXPECT_TRUE(transport->incoming.empty());
  nextTurn();
  EXPECT_EQ(notify.Take(), Events{"|7"});
  EXPECT_FALSE(link.IsWaitingForLaterTurn());
  EXPECT_TRUE(turns.empty());
}

// The notify target binds each monitored name when the lexicon gives it a code; every value of
// that code then comes with the binding. A code the lexicon gives another name is bound again
// and its values carry the new name.
class BindingRecorder final : public OrvikSocketNotify {
 public:
  void OnOrvikEventConnectionConnected(int) override {}
  void OnOrvikEventConnectionClosed(int) override {}
  int OnOrvikEventLoadStage(int) override { return 0; }
  int OnOrvikEventMonitoredData(const char* name, const char* value) override {
    events.push_back(std::string("unbound ") + name + "=" + value);
    return 0;
  }
  const VariableBinding* BindMonitoredVariable(const char* name) override {
    events.push_back(std::string("bind ") + name);
    return reinterpret_cast<const VariableBinding*>(&names.emplace_back(name));
  }
  void ReceivedBoundData(const VariableBinding* binding, const char* name,
                         const char* value) override {
    events.push_back("bound to " + *reinterpret_cast<const std::string*>(binding) + ": " + name +
                     "=" + value);
  }
  std::deque<std::string> names;
  std::vector<std::string> events;
};

TEST(OrvikSocketBinding, MonitoredCodesCarryWhatTheirNameWasBoundTo) {
  auto fake = std::make_unique<FakeTransport>();
  FakeTransport* transport = fake.get();
  BindingRecorder notify;
  COrvikSocket link(&notify, std::move(fake));
  link.AddMonitoredVariable("RcpDispL");
  link.AddMonitoredVariable("TcasPanSel");
  transport->Deliver("LA0001_S_=RcpDispL\nLB0002_S_=Other\nQA1=1\nQB2=2\nQC3=3\n");
  EXPECT_EQ(notify.events,
            (std::vector<std::string>{"bind RcpDispL", "bound to RcpDispL: RcpDispL=1"}));
  notify.events.clear();
  // The lexicon again, with QA1 now naming another variable and TcasPanSel learned.
  transport->Deliver("LA0001_S_=Renamed\nLC0003_S_=TcasPanSel\nQA1=4\nQC3=5\nQB2=6\n");
  EXPECT_EQ(notify.events, (std::vector<std::string>{"bind Renamed", "bind TcasPanSel",
                                                     "bound to Renamed: Renamed=4",
                                                     "bound to TcasPanSel: TcasPanSel=5"}));
  // Values sent back by a module take the same road.
  notify.events.clear();
  EXPECT_EQ(link.SendLine("QC3=7", true), 7);
  EXPECT_EQ(notify.events, (std::vector<std::string>{"bound to TcasPanSel: TcasPanSel=7"}));
}

// A half line cut off by the end of a connection must not become the head of the next
// connection's first line, however the connection ended.
TEST_F(OrvikSocketTest, PendingTextIsDiscardedWhenTheConnectionEnds) {
  const struct {
    const char* label;
    std::function<void()> end;
  } ends[] = {
      {"closed by the peer", [this] { transport->events->OnClose(0); }},
      {"reset", [this] { transport->events->OnClose(platform::wsa::kConnectionReset); }},
      {"closed by us", [this] { link.Close(); }},
      {"socket made again", [this] { EXPECT_TRUE(link.Create()); }},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(c.label);
    Feed("QA1=98");
    c.end();
    EXPECT_EQ(link.PendingTextSize(), 0u);
    Feed("id=2\nQA1=5\n");
    EXPECT_EQ(link.ConnectionId(), 2);
    std::vector<std::string> events = notify.Take();
    std::erase_if(events, [](const std::string& e) { return e.starts_with("closed"); });
    EXPECT_EQ(events, std::vector<std::string>{"|5"});
  }
  // A NUL-cut line and an over-long line end with their connection too.
  Feed(std::string("QA1=1\0tail", 10));
  transport->events->OnClose(0);
  Feed("QA2=2\n");
  EXPECT_EQ(notify.Take(), (std::vector<std::string>{"closed 0", "|2"}));
}

TEST(OrvikSocketWithoutTarget, DropsValuesAndStillSends) {
  auto fake = std::make_unique<FakeTransport>();
  FakeTransport* transport = fake.get();
  COrvikSocket link(nullptr, std::move(fake));
  int pauses = 0;
  link.SetLoadStagePause([&](std::chrono::milliseconds) { ++pauses; });
  link.AddMonitoredVariable("Name");
  transport->events->OnConnect(0);
  transport->Deliver("LA1xyz=Name\nQA1=5\nload1\n");
  transport->events->OnClose(0);
  EXPECT_EQ(link.SetVariable("Name", "6", true), 7);
  EXPECT_EQ(link.MonitoredCodes(), std::vector<std::string>{"QA1"});
}

// An endless line must not grow the link's memory without bound: past the cap the text is
// dropped together with the rest of that line, the error is logged once, and the following
// lines are handled again.
TEST(OrvikSocketPendingCap, DropsAnOverlongLineAndLogsOnce) {
  LoggedLink logged("LinkCap");
  COrvikSocket& link = *logged.link;
  FakeTransport* transport = logged.transport;

  const std::string block(COrvikSocket::kReceiveChunk, 'x');
  std::size_t fed = 0;
  while (fed <= COrvikSocket::kMaxPendingText) {
    transport->Deliver(block);
    fed += block.size();
  }
  EXPECT_EQ(link.PendingTextSize(), 0u);
  transport->Deliver(block);  // still the same line: skipped, not collected
  EXPECT_EQ(link.PendingTextSize(), 0u);
  transport->Deliver("QA1=tail\nQA2=5\nQA3=");
  transport->Deliver("6\n");
  EXPECT_EQ(logged.notify.Take(), (std::vector<std::string>{"|5", "|6"}));

  EXPECT_EQ(logged.LogCount("Dropped"), 1u) << logged.LogText();
  EXPECT_GE(logged.LogCount("COrvikSocket::OnReceive"), 1u) << logged.LogText();
}

// Each line cut at a NUL leaves one line in the log, however many NULs it holds and however
// many receives its tail spans.
TEST(OrvikSocketNul, LogsOneLinePerCutLine) {
  LoggedLink logged("LinkNul");
  logged.transport->Deliver(std::string("QA1=1\0a\0b", 9));
  logged.transport->Deliver(std::string("\0c\nQA2=2\nQA3=3\0\n", 16));
  EXPECT_EQ(logged.notify.Take(), (std::vector<std::string>{"|1", "|2", "|3"}));
  EXPECT_EQ(logged.LogCount("NUL byte"), 2u) << logged.LogText();
}

std::string Press(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "QA1=%06d\r\n", number);
  return text;
}

// A simulator that stops reading for a while must still get every line, in order, once it
// reads again: the socket's refusals are waited out, not turned into lost presses.
TEST(OrvikSocketSendQueue, SlowSimulatorReceivesEveryPressInOrder) {
  auto fake = std::make_unique<FakeTransport>();
  FakeTransport* transport = fake.get();
  Recorder notify;
  COrvikSocket link(&notify, std::move(fake));
  link.AddMonitoredVariable("SwitchesRcpL");
  transport->Deliver("LA1xyz=SwitchesRcpL\n");
  transport->room = 5;  // the first line goes out in part, then the socket is full

  constexpr int kPresses = 20000;
  std::atomic<int> refused{0};
  std::thread presser([&] {
    for (int i = 0; i < kPresses; ++i) {
      char value[16];
      std::snprintf(value, sizeof value, "%06d", i);
      if (link.SetVariable("SwitchesRcpL", value, false) != 12)
        ++refused;
    }
  });
  // The simulator wakes now and then and reads a few bytes, then reads everything.
  for (int round = 0; round < 200; ++round) {
    transport->MakeRoom(round % 7 == 0 ? 0 : 11);
    std::this_thread::yield();
  }
  presser.join();
  EXPECT_GT(link.QueuedSendBytes(), 0u);
  transport->MakeRoom(-1);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(link.QueuedSendBytes(), 0u);
  std::string expected;
  for (int i = 0; i < kPresses; ++i)
    expected += Press(i);
  EXPECT_EQ(transport->SentStream(), expected);

  // With the queue empty again, a line goes straight out.
  EXPECT_EQ(link.SendLine("exit", false), 6);
  EXPECT_EQ(transport->Sent().back(), "exit\r\n");
}

// Waiting lines are bounded: past the bound the oldest go, a line partly sent is finished so
// the stream stays whole, and one log line says how many were dropped.
TEST(OrvikSocketSendQueue, DropsTheOldestPastTheBoundAndLogsOnce) {
  LoggedLink logged("LinkQueue");
  COrvikSocket& link = *logged.link;
  FakeTransport* transport = logged.transport;

  transport->room = 5;
  constexpr int kLines = 100000;
  for (int i = 0; i < kLines; ++i)
    ASSERT_EQ(link.SendLine(Press(i).substr(0, 10), false), 12);
  EXPECT_LE(link.QueuedSendBytes(), COrvikSocket::kMaxSendQueue);
  transport->MakeRoom(-1);

  // The first line was partly sent and is finished; of the rest the newest that fit remain.
  const std::size_t line = Press(0).size();
  const std::size_t kept = (COrvikSocket::kMaxSendQueue - (line - 5)) / line;
  std::string expected = Press(0);
  for (int i = kLines - static_cast<int>(kept); i < kLines; ++i)
    expected += Press(i);
  EXPECT_EQ(transport->SentStream(), expected);

  const std::string dropped = "Dropped " + std::to_string(kLines - 1 - kept) + " lines";
  EXPECT_EQ(logged.LogCount(dropped), 1u) << logged.LogText().substr(0, 2000);
  EXPECT_EQ(logged.LogCount("Dropped"), 1u) << "more than one log line";
}

// Lines still waiting when the connection ends belong to it: the next connection must not
// start with stale presses.
TEST(OrvikSocketSendQueue, WaitingLinesEndWithTheirConnection) {
  auto fake = std::make_unique<FakeTransport>();
  FakeTransport* transport = fake.get();
  Recorder notify;
  COrvikSocket link(&notify, std::move(fake));
  link.AddMonitoredVariable("TcasPanSel");
  transport->Deliver("LC7xyz=TcasPanSel\n");
  transport->room = 0;
  // A line kept for later is still looped back at once.
  EXPECT_EQ(link.SetVariable("TcasPanSel", "1;1;1;1", true), 13);
  EXPECT_EQ(link.SetVariable("TcasPanSel", "2;2;2;2", false), 13);
  EXPECT_EQ(notify.Take(), std::vector<std::string>{"TcasPanSel|1;1;1;1"});
  EXPECT_EQ(link.QueuedSendBytes(), 26u);
  transport->events->OnClose(platform::wsa::kConnectionReset);
  EXPECT_EQ(link.QueuedSendBytes(), 0u);
  transport->MakeRoom(-1);
  EXPECT_TRUE(transport->Sent().empty());
  EXPECT_EQ(link.SetVariable("TcasPanSel", "3;3;3;3", false), 13);
  EXPECT_EQ(transport->SentStream(), "QC7=3;3;3;3\r\n");
}

// Each connection brings the simulator's whole lexicon. What the link keeps of it is what the
// modules use, and it belongs to that connection: the next connection's lexicon replaces it.
TEST(OrvikSocketLexicon, ANewConnectionsLexiconReplacesTheOneBefore) {
  LoggedLink logged("LinkReplace");
  COrvikSocket& link = *logged.link;
  FakeTransport& transport = *logged.transport;
  link.SetLoadStagePause([](std::chrono::milliseconds) {});
  link.AddMonitoredVariable("RcpDispL");
  link.AddSentVariable("SwitchesRcpL");
  transport.events->OnConnect(0);
  transport.Deliver("LA1xyz=RcpDispL\nLA10xyz=SwitchesRcpL\nLB5xyz=OldOther\nload1\n");
  logged.notify.Take();
  transport.events->OnClose(0);
  // Between connections the last lexicon still answers.
  ASSERT_TRUE(link.FindByName("OldOther", nullptr));

  transport.events->OnConnect(0);
  transport.Deliver("LA7xyz=RcpDispL\nLA8xyz=SwitchesRcpL\nLB6xyz=NewOther\nload1\n");
  logged.notify.Take();
  const struct {
    const char* name;
    const char* code;  // empty: not in the lexicon any more
  } cases[] = {{"RcpDispL", "QA7"}, {"SwitchesRcpL", "QA8"}, {"NewOther", "QB6"}, {"OldOther", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LexiconEntry entry;
    EXPECT_EQ(link.FindByName(c.name, &entry), *c.code != '\0');
    if (*c.code != '\0') {
      EXPECT_EQ(entry.code, c.code);
    }
  }
  for (const char* code : {"QA1", "QA10", "QB5"})
    EXPECT_FALSE(link.FindByCode(code, nullptr)) << code;
  EXPECT_EQ(link.MonitoredCodes(), std::vector<std::string>{"QA7"});
  // Values of the old code are not the monitored variable's any more.
  transport.Deliver("QA1=old\nQA7=new\n");
  EXPECT_EQ(logged.notify.Take(), std::vector<std::string>{"RcpDispL|new"});
  EXPECT_EQ(link.SetVariable("SwitchesRcpL", "3", false), 7);
  EXPECT_EQ(transport.Sent().back(), "QA8=3\r\n");
}

// However many names the simulator's lexicon holds, the link keeps a bounded number, and never
// at the cost of a name the modules monitor or send, wherever in the lexicon it comes.
TEST(OrvikSocketLexicon, AHugeLexiconIsBoundedAndKeepsTheNamesTheModulesUse) {
  LoggedLink logged("LinkBound");
  COrvikSocket& link = *logged.link;
  FakeTransport& transport = *logged.transport;
  link.SetLoadStagePause([](std::chrono::milliseconds) {});
  link.AddMonitoredVariable("TcasPanStat");
  link.AddSentVariable("TcasPanPush");
  const std::size_t others = COrvikSocket::kMaxLexiconEntries + 5000;
  for (int connection = 0; connection < 2; ++connection) {
    SCOPED_TRACE(connection);
    transport.events->OnConnect(0);
    std::string lexicon;
    for (std::size_t i = 0; i < others; ++i) {
      lexicon += "LB" + std::to_string(100 + i) + "xyz=Other" + std::to_string(i) + "\n";
      if (lexicon.size() > 60000) {
        transport.Deliver(std::exchange(lexicon, {}));
      }
    }
    lexicon += "LT1xyz=TcasPanStat\nLT3xyz=TcasPanPush\nload1\n";
    transport.Deliver(lexicon);

    const struct {
      std::string name;
      bool kept;
    } cases[] = {{"Other0", true},
                 {"Other" + std::to_string(COrvikSocket::kMaxLexiconEntries - 1), true},
                 {"Other" + std::to_string(others - 1), false},
                 {"TcasPanStat", true},
                 {"TcasPanPush", true}};
    for (const auto& c : cases)
      EXPECT_EQ(link.FindByName(c.name, nullptr), c.kept) << c.name;
    logged.notify.Take();
    transport.Deliver("QT1=XPDR1234 N\n");
    EXPECT_EQ(logged.notify.Take(), std::vector<std::string>{"TcasPanStat|XPDR1234 N"});
    EXPECT_EQ(link.SetVariable("TcasPanPush", 2), 7);
  }
  // One line for each connection whose lexicon went past the bound.
  EXPECT_EQ(logged.LogCount("The simulator's lexicon has more than"), 2u);
}

// A value is handed on with its name while the lock is let go; what the handler does meanwhile
// (here: the next connection and its lexicon, which drop that very code) must not free the name
// it was given. AddressSanitizer sees a use after free if it does.
TEST(OrvikSocketLexicon, ANameHandedOnStaysValidWhileTheLexiconIsReplaced) {
  class Reconnecting final : public OrvikSocketNotify {
   public:
    void OnOrvikEventConnectionConnected(int) override {}
    void OnOrvikEventConnectionClosed(int) override {}
    int OnOrvikEventLoadStage(int) override { return 0; }
    int OnOrvikEventMonitoredData(const char*, const char*) override { return 0; }
    void ReceivedBoundData(const VariableBinding*, const char* name, const char* value) override {
      seen.push_back(std::string(name) + "|" + value + "|before");
      if (transport != nullptr && std::exchange(reconnect, false)) {
        transport->events->OnConnect(0);
        transport->Deliver("LA2xyz=Renamed\nLA9xyz=RcpDispL\n");
      }
      seen.push_back(std::string(name) + "|" + value + "|after");
    }
    FakeTransport* transport = nullptr;
    bool reconnect = true;
    std::vector<std::string> seen;
  } notify;
  auto fake = std::make_unique<FakeTransport>();
  notify.transport = fake.get();
  COrvikSocket link(&notify, std::move(fake));
  link.AddMonitoredVariable("RcpDispL");
  notify.transport->events->OnConnect(0);
  notify.transport->Deliver("LA2xyz=RcpDispL\nQA2=1\nQA2=2\nQA9=3\n");
  EXPECT_EQ(notify.seen, (std::vector<std::string>{"RcpDispL|1|before", "RcpDispL|1|after",
                                                   "RcpDispL|3|before", "RcpDispL|3|after"}));
}

// Modules send from board-input threads while the loop thread learns the lexicon.
TEST(OrvikSocketThreads, SendsFromAnotherThreadWhileTheLexiconArrives) {
  auto fake = std::make_unique<FakeTransport>();
  FakeTransport* transport = fake.get();
  Recorder notify;
  COrvikSocket link(&notify, std::move(fake));
  link.AddMonitoredVariable("SwitchesRcpL");
  std::atomic<bool> stop{false};
  std::atomic<int> sentCount{0};
  std::thread sender([&] {
    while (!stop.load()) {
      const int result = link.SetVariable("SwitchesRcpL", "3", true);
      if (result != COrvikSocket::kNotInLexicon) {
        EXPECT_EQ(result, 7);  // "QAn=3" and CR LF
        ++sentCount;
      }
    }
  });
  for (int round = 0; round < 200; ++round) {
    transport->Deliver("LA" + std::to_string(round % 10) + "xyz=SwitchesRcpL\nLB" +
                       std::to_string(round) + "xyz=Other" + std::to_string(round) + "\n");
  }
  stop = true;
  sender.join();
  EXPECT_EQ(link.SetVariable("SwitchesRcpL", "3", false), 7);
  for (const std::string& line : transport->Sent()) {
    EXPECT_EQ(line.substr(0, 2), "QA");
    EXPECT_EQ(line.substr(line.size() - 4), "=3\r\n");
  }
  for (const std::string& event : notify.Take())
    EXPECT_EQ(event, "SwitchesRcpL|3");
}

}  // namespace
}  // namespace qo
