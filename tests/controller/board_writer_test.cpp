// The board's writer as the modules meet it: operations return at once, the board gets the newest
// state in an order its protocol accepts, a board that stops taking reports gets its whole state
// once it takes them again, and closing never waits long for a board that takes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/board_writer.h"
#include "controller/ondrix_controller.h"
#include "controller/protocol.h"
#include "ondrix_controller_fixture.h"

namespace qo {
namespace {

using testing::EmulatedBoard;
using Clock = std::chrono::steady_clock;

// Status lines of one board, as the program would say them.
class StatusLines {
 public:
  BoardStatusSink Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A board whose object reports to `status`, with its own write time-out.
struct WatchedBoard {
  explicit WatchedBoard(int writeTimeoutMs) {
    board.controller = std::make_unique<COndrixController>();
    board.controller->AttachDevice(board.table.get(), board.handle, status.Sink());
    board.table->SetWriteTimeout(board.handle, writeTimeoutMs);
  }
  void Stall(bool on) {
    board.hid.SetWriteStall(board.board.paths[0], on);
    board.hid.SetWriteStall(board.board.paths[1], on);
  }
  COndrixController& Controller() { return *board.controller; }

  StatusLines status;
  EmulatedBoard board;
};

std::vector<std::uint8_t> Ids(const std::vector<BoardEmulator::WrittenReport>& written) {
  std::vector<std::uint8_t> ids;
  for (const auto& w : written) {
    if (w.pipe == 1 && !w.bytes.empty())
      ids.push_back(w.bytes[0]);
  }
  return ids;
}

std::string Frequency(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d.%03d", 118 + i % 18, (i * 25) % 1000);
  return text;
}

TEST(BoardWriter, ASlowBoardGetsOnlyTheNewestState) {
  // A board that takes reports late (no time-out: it is slow, not silent).
  WatchedBoard w(platform::kInfiniteTimeout);
  COndrixController& c = w.Controller();
  ASSERT_TRUE(c.Enable(true));
  ASSERT_TRUE(w.board.Settle());
  w.board.TakeWritten();

  w.Stall(true);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(c.SetSevenSegment(1, Frequency(i).c_str(), -1, 0, ' '), 0);
  EXPECT_TRUE(c.GetWriteState().pending);
  w.Stall(false);

  const auto written = w.board.TakeWritten();
  // At most the row that was waiting when the board stalled, then each row once.
  EXPECT_LE(written.size(), 1u + protocol::kLedRows);
  EXPECT_EQ(w.board.Shown().DigitsText(1, 6), Frequency(199));
  EXPECT_FALSE(c.GetWriteState().pending);
  EXPECT_FALSE(c.GetWriteState().notAnsweringSince);
  EXPECT_TRUE(w.status.Lines().empty());
}

TEST(BoardWriter, ModesGoBeforeWhatTheyGovern) {
  WatchedBoard w(platform::kInfiniteTimeout);
  COndrixController& c = w.Controller();
  testing::SwitchRecorder recorder;
  w.Stall(true);
  // All asked for while the board takes nothing, so the writer chooses the order.
  ASSERT_TRUE(c.Enable(true));
  ASSERT_EQ(c.SetSevenSegment(1, "888888", -1, 0, ' '), 0);
  ASSERT_TRUE(c.Enable(false));
  ASSERT_TRUE(c.Enable(true));  // off and on again: the board must be darkened once more
  ASSERT_EQ(c.SetSevenSegment(1, "1", -1, 0, ' '), 0);
  ASSERT_TRUE(c.EnableSwitches(true, recorder.Callback(), false));
  w.Stall(false);
  ASSERT_TRUE(recorder.WaitForFullReports(1));

  const std::vector<std::uint8_t> ids = Ids(w.board.TakeWritten());
  auto first = [&](std::uint8_t id) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id)
        return static_cast<int>(i);
    }
    return -1;
  };
  auto last = [&](std::uint8_t id) {
    for (std::size_t i = ids.size(); i-- > 0;) {
      if (ids[i] == id)
        return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_NE(first(protocol::id::kSwitchMatrixMode), -1);
  ASSERT_NE(first(protocol::id::kSwitchStateALow), -1);
  EXPECT_LT(last(protocol::id::kSwitchMatrixMode), first(protocol::id::kSwitchStateALow));
  ASSERT_NE(first(protocol::id::kLedMatrixMode), -1);
  ASSERT_NE(first(protocol::id::kLedMatrixRow), -1);
  EXPECT_LT(last(protocol::id::kLedMatrixMode), first(protocol::id::kLedMatrixRow));
  EXPECT_TRUE(w.board.Shown().LedMatrixEnabled());
  EXPECT_EQ(w.board.Shown().DigitsText(1, 6), "1     ");
  c.DisableSwitches(false);
}

TEST(BoardWriter, ABoardThatStopsTakingReportsGetsItsWholeStateWhenItTakesThemAgain) {
  WatchedBoard w(20);
  COndrixController& c = w.Controller();
  ASSERT_TRUE(c.Enable(true));
  ASSERT_EQ(c.SetSevenSegment(1, "118.000", -1, 0, ' '), 0);
  ASSERT_TRUE(c.SetDatalinePort(2, 0xF0));
  ASSERT_TRUE(w.board.Settle());
  const auto beforeStall = c.GetWriteState();
  ASSERT_TRUE(beforeStall.lastWritten);

  w.Stall(true);
  ASSERT_EQ(c.SetSevenSegment(1, "136.975", -1, 0, ' '), 0);
  ASSERT_TRUE(w.status.WaitForCount(1));
  const auto stalled = c.GetWriteState();
  ASSERT_TRUE(stalled.notAnsweringSince);
  EXPECT_FALSE(stalled.gone);
  EXPECT_TRUE(stalled.pending);
  EXPECT_NE(w.status.Lines()[0].find("board " + c.GetSerialNumber(false) + " is not answering"),
            std::string::npos)
      << w.status.Lines()[0];
  // It keeps its place: operations go on as for any board, and only the newest state counts.
  ASSERT_EQ(c.SetSevenSegment(1, "121.500", -1, 0, ' '), 0);
  ASSERT_TRUE(c.SetDatalineBit(0, 0, true));
  ASSERT_EQ(c.SetLED(256, true), 0);
  w.board.emulator->ClearWrittenReports();

  w.Stall(false);
  ASSERT_TRUE(w.status.WaitForCount(2));
  ASSERT_TRUE(w.board.Settle());
  EXPECT_EQ(w.status.Lines()[1], "board " + c.GetSerialNumber(false) + " answers again");
  const auto written = w.board.emulator->WrittenReports();
  // The mode first, as on a board that lost everything; then the rows and the ports.
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0].bytes, (std::vector<std::uint8_t>{0x14, 1, 0, 0, 0, 0, 0, 0}));
  BoardEmulator& shown = w.board.Shown();
  EXPECT_EQ(shown.DigitsText(1, 6), "121.500");
  EXPECT_TRUE(shown.IsLedLit(256));
  EXPECT_EQ(shown.DatalinePorts(), (std::array<std::uint8_t, 4>{0xFE, 0xFF, 0xF0, 0xFF}));
  const auto answering = c.GetWriteState();
  EXPECT_FALSE(answering.notAnsweringSince);
  EXPECT_FALSE(answering.pending);
  EXPECT_GE(*answering.lastWritten, *stalled.notAnsweringSince);
  // Each said once.
  EXPECT_EQ(w.status.Lines().size(), 2u);
}

TEST(BoardWriter, AGoneBoardFailsOperationsAtOnce) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->Enable(true));
  ASSERT_TRUE(b.Settle());
  b.Unplug();
  // Its reader or its writer finds it gone; from then on the operations say so at once.
  b.controller->SetSevenSegment(1, "1", -1, 0, ' ');
  b.controller->WaitUntilWritten(10000);
  EXPECT_EQ(b.controller->SetSevenSegment(1, "8", -1, 0, ' '), -1);
  EXPECT_EQ(GetLastDeviceError(), platform::kErrorDeviceGone);
  EXPECT_EQ(b.controller->SetLED(1, true), -1);
  EXPECT_EQ(GetLastDeviceError(), platform::kErrorDeviceGone);
  EXPECT_FALSE(b.controller->SetDatalinePort(0, 0));
  EXPECT_FALSE(b.controller->Enable(false));
  // The matrix state callers rely on is kept: still on, so digits are not refused with -3.
  EXPECT_EQ(b.controller->SetLEDRow(0, 1, 1, 1, 1), -1);
}

TEST(BoardWriter, ClosingDoesNotWaitForABoardThatTakesNothing) {
  struct Case {
    const char* name;
    int writeTimeoutMs;  // infinite: the write in progress would never end by itself
  };
  for (const Case& k : {Case{"write waits without limit", platform::kInfiniteTimeout},
                        Case{"write times out", 250}}) {
    SCOPED_TRACE(k.name);
    WatchedBoard w(k.writeTimeoutMs);
    COndrixController& c = w.Controller();
    ASSERT_TRUE(c.Enable(true));
    ASSERT_TRUE(w.board.Settle());
    w.Stall(true);
    ASSERT_EQ(c.SetSevenSegment(1, "888888", -1, 0, ' '), 0);
    const auto start = Clock::now();
    c.Close();
    const auto took = Clock::now() - start;
    // The flush time, then the write in progress is cancelled; nothing near a write time-out.
    EXPECT_LT(took, std::chrono::milliseconds(200));
    w.board.emulator->ClearWrittenReports();
    w.Stall(false);
    // The cancelled write did not go out later.
    EXPECT_TRUE(w.board.emulator->WrittenReports().empty());
  }
}

// A board already known not to answer is not given the flush time at close: its writer's next
// try is cancelled at once.
TEST(BoardWriter, ClosingCancelsTheRetryOfABoardThatDoesNotAnswerAtOnce) {
  // Longer than the flush time, so that waiting for the retry would show.
  WatchedBoard w(1000);
  COndrixController& c = w.Controller();
  ASSERT_TRUE(c.Enable(true));
  ASSERT_TRUE(w.board.Settle());
  w.Stall(true);
  ASSERT_EQ(c.SetSevenSegment(1, "888888", -1, 0, ' '), 0);
  ASSERT_TRUE(w.status.WaitForCount(1));
  ASSERT_TRUE(c.GetWriteState().notAnsweringSince);
  // Past the pause after the failed write: the writer is in its next try.
  std::this_thread::sleep_for(BoardWriter::kRetryPause * 2);
  const auto start = Clock::now();
  c.Close();
  const auto took = Clock::now() - start;
  // Half the 100 ms a closing board is given to take what is still wanted.
  EXPECT_LT(took, std::chrono::milliseconds(50));
  w.board.emulator->ClearWrittenReports();
  w.Stall(false);
  EXPECT_TRUE(w.board.emulator->WrittenReports().empty());
}

}  // namespace
}  // namespace qo
