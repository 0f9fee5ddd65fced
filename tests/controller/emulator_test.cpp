/*
 * Drives an emulated board from the host side and checks what it sends back, what it stores and
 * how it describes itself. In the usual test a Host is attached to a BoardEmulator and the
 * protocol helpers encode requests and decode answers, so emulator and codec are checked against
 * each other. A write enters through HandleOutputReport, answers return through the input report
 * sink, and Host queues them by kind for the helpers to fetch with Next. Order matters: the board
 * is declared before its Host, and the I2C, lamp matrix or switch reporting mode is switched on
 * before the exchanges that depend on it.
 */
#include "controller/emulator/board_emulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qo {
namespace {

namespace p = protocol;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The host side of one board: writes go to the emulator, input reports are sorted into one queue
// per report kind, as the device object does.
class Host final : public p::FunctionPipeChannel {
 public:
  // The sink captures this, so a Host must stay where it was built and must be destroyed before
  // its board. Declaring the board first in a test gives that order.
  explicit Host(BoardEmulator& board) : board_(board) {
    board_.SetInputReportSink([this](int pipe, Bytes report) {
      std::lock_guard<std::mutex> lock(mutex_);
      received.push_back({pipe, report});
      // Reports from another pipe or of another length stay visible in received but enter no
      // queue, so Next and Drain never return them.
      if (pipe == p::kFunctionPipe && report.size() == p::kFunctionReportLength) {
        const int kind = p::ReportKindOf(report[0]);
        if (kind != p::kKindNone) {
          p::FunctionReport r;
          std::copy(report.begin(), report.end(), r.begin());
          queues_[kind].push_back(r);
        }
      }
    });
  }
  // Detaches the lambda before the queues and the mutex it uses are destroyed; the board lives on
  // and could otherwise call into a dead Host.
  ~Host() override { board_.SetInputReportSink(nullptr); }

  bool Send(const p::FunctionReport& report) override {
    return board_.HandleOutputReport(p::kFunctionPipe, report);
  }
  // Does not wait: an empty queue gives nullopt at once. That is enough here because the emulator
  // has delivered its answer by the time Send returns.
  std::optional<p::FunctionReport> Next(int kind) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& q = queues_[kind];
    if (q.empty())
      return std::nullopt;
    p::FunctionReport r = q.front();
    q.pop_front();
    return r;
  }
  // Locks once per report inside Next rather than around the loop, since mutex_ is not recursive.
  // Reports of other kinds stay queued.
  std::vector<Bytes> Drain(int kind) {
    std::vector<Bytes> out;
    while (auto r = Next(kind))
      out.push_back(ToBytes(*r));
    return out;
  }

  // Writes the rows that changed, as the device object does for a digit text.
  void ShowText(int first, const char* text, int width, int justify) {
    // Starts from the rows last sent, so digits and lamps outside this text keep their bits when a
    // whole row is rewritten.
    const p::LedMatrixRows next = p::RowsForSevenSegment(rows, first, text, width, justify, ' ');
    for (int r = 0; r < p::kLedRows; ++r) {
      const auto ri = static_cast<std::size_t>(r);
      if (next[ri] != rows[ri]) {
        // A failed ASSERT leaves only ShowText, not the calling test. The local copy is updated
        // after the write succeeded, so a refused row still counts as changed next time.
        ASSERT_TRUE(Send(p::BuildLedMatrixRow(r, next[ri])));
        rows[ri] = next[ri];
      }
    }
  }

  struct Received {
    int pipe;
    Bytes bytes;
  };
  std::vector<Received> received;
  // The host's own copy of the lamp matrix, starting all dark. Switching the matrix mode clears
  // the board but not this copy, so tests switch it on before the first ShowText.
  p::LedMatrixRows rows = {};

 private:
  BoardEmulator& board_;
  std::mutex mutex_;
  // Indexed directly by report kind; the extra slot keeps a kind equal to kReportKindCount within
  // bounds.
  std::deque<p::FunctionReport> queues_[p::kReportKindCount + 1];
};

BoardEmulator::Options Board(int type, const char* serial = "00001A2B") {
  BoardEmulator::Options o;
  o.boardType = type;
  o.serialNumber = serial;
  return o;
}

// Switches I2C mode on for the reading and off again even when the reading failed. The result
// tells only about switching on and reading; a failure to switch off is not reported.
bool FillWithI2C(Host& host, const std::string& serial, ControllerInfo& info) {
  if (!host.Send(p::BuildI2CMode(true)))
    return false;
  const bool ok = p::FillControllerInfo(host, serial, info);
  host.Send(p::BuildI2CMode(false));
  return ok;
}

TEST(BoardEmulator, AnswersTheBoardMemoryOfEachFamily) {
  struct Case {
    int type;
    const char* typeText;
    // Each triple is first, last, count: {97, 104, 8} means numbers 97 to 104, and 104 - 97 + 1 =
    // 8. Three zeros mean the board has none of that item.
    std::array<int, 3> switches, leds, digits, datalines;
    int updateLevel;
  };
  const Case cases[] = {
      {0x3318, "3318", {1, 16, 16}, {97, 104, 8}, {1, 15, 15}, {0, 0, 0}, 1},
      {0x3401, "3401", {1, 16, 16}, {0, 0, 0}, {1, 14, 14}, {9, 16, 8}, 1},
      {0x3305, "3305", {1, 24, 24}, {1, 4, 4}, {2, 7, 6}, {0, 0, 0}, 2},
      {0x3402, "3402", {1, 24, 24}, {1, 4, 4}, {2, 7, 6}, {9, 16, 8}, 3},
  };
  for (const Case& c : cases) {
    BoardEmulator board(Board(c.type));
    Host host(board);
    ControllerInfo info;
    ASSERT_TRUE(FillWithI2C(host, board.SerialNumber(), info)) << c.typeText;
    EXPECT_STREQ(info.BoardType, c.typeText);
    EXPECT_EQ(p::BoardTypeNumber(info), c.type);
    EXPECT_EQ(std::strlen(info.BoardDate), 8u) << c.typeText;
    EXPECT_EQ((std::array{info.SwitchFirst, info.SwitchLast, info.SwitchCount}), c.switches);
    EXPECT_EQ((std::array{info.LedFirst, info.LedLast, info.LedCount}), c.leds) << c.typeText;
    EXPECT_EQ((std::array{info.DigitFirst, info.DigitLast, info.DigitCount}), c.digits);
    EXPECT_EQ((std::array{info.DatalineFirst, info.DatalineLast, info.DatalineCount}), c.datalines);
    EXPECT_EQ(info.UpdateLevel, c.updateLevel);
    // An answer left in the queue would be taken by the next request as its own, shifting every
    // later exchange by one.
    EXPECT_TRUE(host.Drain(p::kKindI2C).empty()) << "every answer was taken by its request";
  }
}

TEST(BoardEmulator, MemoryOptions) {
  BoardEmulator::Options blank = Board(0x3318);
  blank.blankMemory = true;
  BoardEmulator::Options level = Board(0x3402);
  // Overrides the level 3 that a 0x3402 board otherwise reports.
  level.updateLevel = 2;
  BoardEmulator::Options misprogrammed = Board(0x3305, "0000082E");
  // The standard contents must be assigned first, because the next two lines change fields inside
  // them. The memory then holds type bytes 4C 5A while boardType stays 0x3305, and the reading is
  // still expected to give 3305.
  misprogrammed.contents = BoardEmulator::StandardContents(0x3305);
  misprogrammed.contents->typeHigh = 0x4C;
  misprogrammed.contents->typeLow = 0x5A;

  struct Case {
    const char* name;
    BoardEmulator::Options options;
    const char* type;
    int updateLevel;
    const char* date;
  };
  const Case cases[] = {
      {"blank", blank, "FFFF", 255, ""},
      {"update level", level, "3402", 2, "19/02/14"},
      {"misprogrammed", misprogrammed, "3305", 2, "07/06/13"},
  };
  for (const Case& c : cases) {
    BoardEmulator board(c.options);
    Host host(board);
    ControllerInfo info;
    ASSERT_TRUE(FillWithI2C(host, board.SerialNumber(), info)) << c.name;
    EXPECT_STREQ(info.BoardType, c.type) << c.name;
    EXPECT_EQ(info.UpdateLevel, c.updateLevel) << c.name;
    EXPECT_STREQ(info.BoardDate, c.date) << c.name;
  }
}

TEST(BoardEmulator, BoardMemoryNeedsTheI2CModeAndTheBoardsOwnAddress) {
  BoardEmulator board(Board(0x3318));
  Host host(board);
  std::array<std::uint8_t, 2> type = {};
  // The same read is tried three ways: with the mode off, at an index without a memory, and
  // correctly. Only the last may succeed, so both conditions are shown to be necessary.
  EXPECT_FALSE(p::ReadBoardMemory(host, 1, p::memory::kBoardType, type)) << "I2C mode off";
  EXPECT_FALSE(board.I2CModeOn());
  ASSERT_TRUE(host.Send(p::BuildI2CMode(true)));
  EXPECT_TRUE(board.I2CModeOn());
  EXPECT_FALSE(p::ReadBoardMemory(host, 2, p::memory::kBoardType, type)) << "no memory at index 2";
  ASSERT_TRUE(p::ReadBoardMemory(host, 1, p::memory::kBoardType, type));
  // The type is stored high byte first: 0x3318 reads as 0x33, 0x18.
  EXPECT_THAT(type, ElementsAre(0x33, 0x18));
  EXPECT_EQ(p::ReadBoardTypeOnly(host, 1, board.SerialNumber()), (p::BoardTypePair{0x33, 0x18}));
}

TEST(BoardEmulator, InjectedI2CFaultsFailExactlyTheNextExchanges) {
  struct Case {
    BoardEmulator::I2CFault fault;
    int count;
    int failedReads;  // a fault on the first step ends the exchange there
  };
  const Case cases[] = {
      {BoardEmulator::I2CFault::kErrorBit, 1, 1}, {BoardEmulator::I2CFault::kErrorBit, 3, 3},
      {BoardEmulator::I2CFault::kWrongId, 2, 2},  {BoardEmulator::I2CFault::kNoAnswer, 1, 1},
      {BoardEmulator::I2CFault::kNoAnswer, 0, 0},
  };
  for (const Case& c : cases) {
    // A new board for each case, so faults left over from one case cannot fail reads in the next.
    BoardEmulator board(Board(0x3401));
    Host host(board);
    ASSERT_TRUE(host.Send(p::BuildI2CMode(true)));
    board.InjectI2CFaults(c.fault, c.count);
    int failed = 0;
    // Five reads exceed the largest fault count. With three faults, reads 0 to 2 fail and reads 3
    // and 4 must succeed, which shows that the faults are used up.
    for (int i = 0; i < 5; ++i) {
      std::array<std::uint8_t, 1> level = {};
      if (!p::ReadBoardMemory(host, 1, p::memory::kUpdateLevel, level)) {
        ++failed;
        host.Drain(p::kKindI2C);  // a failed exchange leaves nothing a later one would take
      } else {
        EXPECT_EQ(level[0], 1);
      }
    }
    EXPECT_EQ(failed, c.failedReads) << static_cast<int>(c.fault) << " x" << c.count;
  }
}

TEST(BoardEmulator, AFaultOnTheReadStepFailsTheAnswer) {
  BoardEmulator board(Board(0x3401));
  Host host(board);
  ASSERT_TRUE(host.Send(p::BuildI2CMode(true)));
  ASSERT_TRUE(host.Send(p::BuildI2CWrite(1, p::memory::kUpdateLevel)));
  // Takes the acknowledgement out of the queue, so that the following Next returns the answer to
  // the read. The fault is injected only after this step, otherwise it would hit the address write
  // instead.
  ASSERT_TRUE(p::IsI2CWriteAcknowledged(*host.Next(p::kKindI2C)));
  board.InjectI2CFaults(BoardEmulator::I2CFault::kErrorBit, 1);
  ASSERT_TRUE(host.Send(p::BuildI2CRead(1, 1)));
  const std::optional<p::FunctionReport> answer = host.Next(p::kKindI2C);
  // The error bit does not suppress the report: an answer arrives, and it is the parser that must
  // refuse it.
  ASSERT_TRUE(answer);
  EXPECT_FALSE(p::ParseI2CReadAnswer(*answer, 1));
}

TEST(BoardEmulator, SevenSegmentWritesDecodeBackToText) {
  BoardEmulator board(Board(0x3318));
  Host host(board);
  ASSERT_TRUE(host.Send(p::BuildLedMatrixMode(true)));
  // A decimal point shares the digit before it, so the seven characters of "118.000" fill the six
  // digits 1 to 6.
  host.ShowText(1, "118.000", 6, 1);
  host.ShowText(7, "18.95", 6, 1);
  host.ShowText(14, "8.8.", -1, 0);
  EXPECT_EQ(board.DigitsText(1, 6), "118.000");
  // "18.95" needs four digits; right-justified in a width of six it gets two leading blanks.
  EXPECT_EQ(board.DigitsText(7, 12), "  18.95");
  EXPECT_EQ(board.DigitsText(14, 15), "8.8.");

  // Left-justified in four digits, the text rewrites digits 7 to 10 as "7" and three blanks.
  // Digits 11 and 12 lie outside the width and keep "95" from the earlier text.
  host.ShowText(7, "7", 4, 0);
  EXPECT_EQ(board.DigitsText(7, 12), "7   95");
  // The snapshot joins digits 1 to 12 into one run without a separator and starts a new line at
  // 14, leaving out position 13.
  EXPECT_THAT(board.Snapshot(), HasSubstr("digits 1-12: \"118.0007   95\"\n"));
  EXPECT_THAT(board.Snapshot(), HasSubstr("digits 14-15: \"8.8.\"\n"));
}

TEST(BoardEmulator, LampsFollowRowsAndTheMatrixSwitch) {
  BoardEmulator board(Board(0x3318));
  Host host(board);
  const p::MatrixPlace lamp = *p::PlaceOfLed(98);
  const p::LedRow row = p::WithBit({}, lamp, true);
  ASSERT_TRUE(host.Send(p::BuildLedMatrixRow(lamp.row, row)));
  // Stored bits and visible light are separate: LedRows holds the row even while the matrix is
  // off, but IsLedLit also needs the matrix on.
  EXPECT_FALSE(board.IsLedLit(98)) << "matrix still off";
  EXPECT_TRUE(p::IsLedSet(board.LedRows(), 98));

  ASSERT_TRUE(host.Send(p::BuildLedMatrixMode(true)));
  EXPECT_FALSE(p::IsLedSet(board.LedRows(), 98)) << "switching the matrix clears it";
  // The row has to be sent again, because switching the matrix on wiped the one stored before.
  ASSERT_TRUE(host.Send(p::BuildLedMatrixRow(lamp.row, row)));
  EXPECT_TRUE(board.LedMatrixEnabled());
  // Walks the whole number range to catch a lamp number that maps to the same place as 98.
  for (int n = 1; n <= 256; ++n)
    EXPECT_EQ(board.IsLedLit(n), n == 98) << n;
  EXPECT_THAT(board.Snapshot(), HasSubstr("lamps lit: 98\n"));

  ASSERT_TRUE(host.Send(p::BuildLedMatrixMode(false)));
  EXPECT_FALSE(board.IsLedLit(98));
  EXPECT_THAT(board.Snapshot(), HasSubstr("lamps lit: none\n"));
}

TEST(BoardEmulator, DatalinesAndPortReadBack) {
  BoardEmulator board(Board(0x3402));
  Host host(board);
  EXPECT_THAT(*p::ReadPortsBack(host), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF)) << "power-up: all off";

  // Datalines are active low: a set bit means off. The value -1 has all bits set, so each port
  // starts with everything off.
  std::array<std::int32_t, 4> ports = {-1, -1, -1, -1};
  ports[1] = p::PortValueWithBit(ports[1], p::PlaceOfDataline(12)->bit, true);
  ports[1] = p::PortValueWithBit(ports[1], p::PlaceOfDataline(10)->bit, true);
  const p::PortReport report = p::BuildPortWrite(ports);
  // Goes to the board directly, because Host::Send writes to the function pipe only.
  ASSERT_TRUE(board.HandleOutputReport(p::kPortPipe, report));
  for (int d = 1; d <= 32; ++d)
    EXPECT_EQ(board.IsDatalineOn(d), d == 10 || d == 12) << d;
  // Datalines 9 to 16 belong to the second port, so 10 is bit 1 and 12 is bit 3. Clearing 0x02 and
  // 0x08 from 0xFF leaves 0xF5.
  EXPECT_THAT(*p::ReadPortsBack(host), ElementsAre(0xFF, 0xF5, 0xFF, 0xFF));
  EXPECT_THAT(board.Snapshot(), HasSubstr("datalines on: 10 12\n"));
}

TEST(BoardEmulator, RejectsReportsOfTheWrongLengthOrPipe) {
  BoardEmulator board(Board(0x3318));
  EXPECT_FALSE(board.HandleOutputReport(1, Bytes{0x14, 1, 0, 0, 0}));
  EXPECT_FALSE(board.HandleOutputReport(0, Bytes{0x00, 0, 0, 0, 0, 0, 0, 0}));
  // The length suits pipe 0, but the first byte is not zero, and that alone gets the report
  // refused.
  EXPECT_FALSE(board.HandleOutputReport(0, Bytes{0x01, 0, 0, 0, 0}));
  EXPECT_FALSE(board.HandleOutputReport(2, Bytes{0x14, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(board.LedMatrixEnabled());
  EXPECT_THAT(board.DatalinePorts(), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));
  EXPECT_TRUE(board.HandleOutputReport(1, Bytes{0x42, 1, 0, 0, 0, 0, 0, 0}))
      << "unknown id: ignored";
  const auto written = board.WrittenReports();
  // Refused writes are recorded too, with accepted false: four refused and one accepted make five.
  ASSERT_EQ(written.size(), 5u);
  EXPECT_FALSE(written[0].accepted);
  EXPECT_TRUE(written[4].accepted);
}

// Gathers switch reports the way the switch reader does and returns the completed states.
std::vector<p::SwitchWords> CompletedStates(Host& host, p::SwitchStateAssembler& assembler) {
  // The assembler belongs to the caller and keeps its parts between calls. Feed returns true only
  // for the report that completes a state, so the result has one entry per full state, not per
  // report.
  std::vector<p::SwitchWords> states;
  for (const Bytes& r : host.Drain(p::kKindSwitch)) {
    if (assembler.Feed(r))
      states.push_back(assembler.Words());
  }
  return states;
}

TEST(BoardEmulator, SwitchPressesSendTheStateTheCodecReadsBack) {
  BoardEmulator board(Board(0x3318));
  Host host(board);
  p::SwitchStateAssembler assembler;

  // The press is accepted and remembered although nothing is sent; the state requested further
  // down contains it.
  EXPECT_TRUE(board.Press(3));
  EXPECT_TRUE(host.Drain(p::kKindSwitch).empty()) << "reporting off: nothing is sent";

  ASSERT_TRUE(host.Send(p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches64)));
  ASSERT_TRUE(host.Send(p::BuildSwitchStateRequest()));
  std::vector<p::SwitchWords> states = CompletedStates(host, assembler);
  ASSERT_EQ(states.size(), 1u) << "the request answers with the current state";
  EXPECT_TRUE(p::IsSwitchSet(states[0], 3));

  EXPECT_TRUE(board.Press(33));
  EXPECT_TRUE(board.Release(3));
  EXPECT_TRUE(board.SetSwitch(33, true)) << "no change, no report";
  states = CompletedStates(host, assembler);
  // Three calls give two states, since closing the already closed switch 33 changes nothing. The
  // first state holds 3 and 33, the second only 33, so comparing neighbours yields one event each:
  // 33 closed, then 3 opened.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_THAT(p::SwitchEventsToReport(states[0], p::WithSwitch({}, 3, true), false,
                                      p::SwitchMode::kSwitches64),
              ElementsAre(p::SwitchEvent{33, 1}));
  EXPECT_THAT(p::SwitchEventsToReport(states[1], states[0], false, p::SwitchMode::kSwitches64),
              ElementsAre(p::SwitchEvent{3, 0}));
  EXPECT_EQ(states[1], board.SwitchState());

  // Switch numbers run from 1 to 128; the values just outside are refused.
  EXPECT_FALSE(board.Press(0));
  EXPECT_FALSE(board.Press(129));
}

TEST(BoardEmulator, SwitchesAbove64NeedThe128SwitchMode) {
  BoardEmulator::Options o = Board(0x3318);
  o.productId = 1002;
  BoardEmulator board(o);
  Host host(board);
  p::SwitchStateAssembler assembler;

  ASSERT_TRUE(host.Send(p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches64)));
  board.Press(70);
  EXPECT_TRUE(host.Drain(p::kKindSwitch).empty());

  ASSERT_TRUE(host.Send(p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches128)));
  EXPECT_EQ(board.SwitchReportingMode(), p::SwitchMode::kSwitches128);
  // Counts as a change only because the press of 70 was remembered while the 64-switch mode kept
  // it unreported.
  board.Release(70);
  // Draining here also keeps these four parts away from the assembler, so the state completed
  // below comes from the press of 128 alone.
  const std::vector<Bytes> reports = host.Drain(p::kKindSwitch);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.back()[0], p::id::kSwitchStateALow);
  board.Press(128);
  const std::vector<p::SwitchWords> states = CompletedStates(host, assembler);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_THAT(p::SwitchEventsToReport(states[0], {}, false, p::SwitchMode::kSwitches128),
              ElementsAre(p::SwitchEvent{128, 1}));
}

TEST(BoardEmulator, StrayModeReportPutsTheReaderOutOfStep) {
  BoardEmulator board(Board(0x3318));
  Host host(board);
  p::SwitchStateAssembler assembler;
  // These reports are handed straight to the sink and do not touch the board's own switch state.
  // The 0x19 report completes the state, and its 0x01 is all that the first word may hold.
  board.InjectInputReport(1, {0x18, 0, 0, 0, 0, 0, 0, 0});
  board.InjectInputReport(1, {0x1B, 0xFF, 0, 0, 0, 0, 0, 0});
  board.InjectInputReport(1, {0x19, 0x01, 0, 0, 0, 0, 0, 0});
  const std::vector<p::SwitchWords> states = CompletedStates(host, assembler);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0][0], 0x0001) << "the high part sent out of step is not taken";
}

TEST(BoardEmulator, UnpluggedBoardFailsEveryExchangeUntilPluggedAgain) {
  BoardEmulator board(Board(0x3305));
  Host host(board);
  ASSERT_TRUE(host.Send(p::BuildLedMatrixMode(true)));
  ASSERT_TRUE(host.Send(p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches64)));
  // Drops whatever arrived before unplugging, so the later check for an empty list covers only the
  // unplugged time.
  host.received.clear();

  board.Unplug();
  EXPECT_FALSE(board.IsPlugged());
  EXPECT_FALSE(host.Send(p::BuildPortReadBackRequest()));
  EXPECT_FALSE(host.Send(p::BuildSwitchStateRequest()));
  // Well formed for pipe 0, so being unplugged is the only reason left to refuse it.
  EXPECT_FALSE(board.HandleOutputReport(0, Bytes{0, 0, 0, 0, 0}));
  EXPECT_FALSE(board.Press(1));
  board.InjectInputReport(1, {0x19, 1, 0, 0, 0, 0, 0, 0});
  ControllerInfo info;
  EXPECT_FALSE(FillWithI2C(host, board.SerialNumber(), info));
  EXPECT_TRUE(host.received.empty()) << "an unplugged board sends nothing";
  EXPECT_THAT(board.Snapshot(), HasSubstr(" unplugged\n"));

  board.Plug();
  EXPECT_TRUE(board.IsPlugged());
  EXPECT_FALSE(board.LedMatrixEnabled()) << "plugged in again means powered up again";
  EXPECT_EQ(board.SwitchReportingMode(), p::SwitchMode::kOff);
  // The same Host works again without registering anew: the sink survives unplugging, while the
  // modes are reset.
  EXPECT_TRUE(FillWithI2C(host, board.SerialNumber(), info));
  EXPECT_STREQ(info.BoardType, "3305");
}

TEST(BoardEmulator, SnapshotShowsThePanel) {
  BoardEmulator::Options o = Board(0x3402, "");
  BoardEmulator board(o);
  Host host(board);
  ASSERT_TRUE(host.Send(p::BuildLedMatrixMode(true)));
  host.ShowText(2, "1200", 4, 1);
  host.ShowText(6, "8.8.", -1, 0);
  const p::MatrixPlace led4 = *p::PlaceOfLed(4);
  // A reference into host.rows, so the lamp bit is added to the digit bits already in that row. A
  // row write replaces the whole row; starting from an empty one would erase them.
  auto& row = host.rows[static_cast<std::size_t>(led4.row)];  // LEDs 1..8 are column 0
  row = p::WithBit(row, led4, true);
  ASSERT_TRUE(host.Send(p::BuildLedMatrixRow(led4.row, row)));
  // Switch reporting is off here, yet the closed switch must show: the snapshot prints the state
  // itself, not what was reported.
  board.Press(17);
  EXPECT_EQ(board.Snapshot(),
            "board 3402 serial - product 1000 plugged\n"
            "led matrix on, switch reporting off, i2c off\n"
            "digits 2-7: \"12008.8.\"\n"
            "lamps lit: 4\n"
            "datalines on: none\n"
            "switches closed: 17\n");
}

// The sink may call back into the emulator; reports made meanwhile keep their order.
TEST(BoardEmulator, SinkMayWriteBackFromWithinADelivery) {
  BoardEmulator board(Board(0x3318));
  board.HandleOutputReport(1, ToBytes(p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches64)));
  std::vector<std::uint8_t> ids;
  board.SetInputReportSink([&](int, Bytes report) {
    ids.push_back(report[0]);
    if (report[0] == p::id::kPortReadBack) {
      EXPECT_TRUE(board.HandleOutputReport(1, ToBytes(p::BuildSwitchStateRequest())));
      ids.push_back(0);  // marks the return from the nested write
    }
  });
  board.HandleOutputReport(1, ToBytes(p::BuildPortReadBackRequest()));
  // The nested write returns before its own reports are delivered: 0 comes ahead of 0x1A and 0x19.
  // Recursive delivery would give 0xFF, 0x1A, 0x19, 0 instead.
  EXPECT_THAT(ids, ElementsAre(0xFF, 0, 0x1A, 0x19));
  // The sink refers to ids, which is destroyed before board.
  board.SetInputReportSink(nullptr);
}

// Presses on one thread and requests on another: each state still reaches the sink whole, its
// parts in order with the completing part last.
TEST(BoardEmulator, ConcurrentProducersKeepEachStateWhole) {
  BoardEmulator board(Board(0x3318));
  // The sink can run on either producer thread, so the list needs its own lock.
  std::mutex mutex;
  std::vector<std::uint8_t> ids;
  board.SetInputReportSink([&](int, Bytes report) {
    std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(report[0]);
  });
  // Set before the threads start; with reporting off, early presses would send nothing and the
  // final count would fall short.
  board.HandleOutputReport(1, ToBytes(p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches64)));
  constexpr int kRounds = 200;
  std::thread presser([&] {
    // Starts with closing an open switch and then alternates, so none of the 200 calls is dropped
    // as unchanged.
    for (int i = 0; i < kRounds; ++i)
      board.SetSwitch(5, i % 2 == 0);  // always a change
  });
  std::thread requester([&] {
    for (int i = 0; i < kRounds; ++i) {
      board.HandleOutputReport(1, ToBytes(p::BuildSwitchStateRequest()));
    }
  });
  presser.join();
  requester.join();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(ids.size() % 2, 0u);
  // 200 presses and 200 requests make 400 states of two reports each, 800 in all. Counting after
  // both joins also requires that no report is still waiting once its producers have returned.
  EXPECT_EQ(ids.size(), 4u * kRounds);
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    ASSERT_EQ(ids[i], 0x1A) << i;
    ASSERT_EQ(ids[i + 1], 0x19) << i;
  }
}

}  // namespace
}  // namespace qo
