/*
 * Drives a COndrixController against an emulated board and checks both ends: the reports the board
 * was sent and the callbacks the program gets back. Calls queue reports that a writer thread
 * sends, so TakeWritten and Shown first wait until the board has them, while reading b.emulator
 * directly does not wait. Byte 0 of a report is its id; function reports use pipe 1 and the
 * dataline ports pipe 0. For switches the path runs the other way: the emulator injects input
 * reports, the controller's reader thread turns them into events, and a SwitchRecorder keeps them
 * for the test to wait on and count. Boards get their own serial number, which also names the
 * mutexes and events the tests look up.
 */
#include "controller/ondrix_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/protocol.h"
#include "ondrix_controller_fixture.h"
#include "platform/named_objects.h"
#include "platform/system.h"
#include "support/config_home.h"
#include "support/wait.h"

namespace qo {
namespace {

using testing::EmulatedBoard;
using testing::SwitchRecorder;
using Report = std::vector<std::uint8_t>;

// The function-pipe reports with the given id among those written.
std::vector<Report> ReportsWithId(const std::vector<BoardEmulator::WrittenReport>& written,
                                  std::uint8_t id, int pipe = 1) {
  // The order of writing is kept, so a caller can compare the result with an exact sequence as
  // well as count it.
  std::vector<Report> out;
  for (const auto& w : written) {
    // The empty check has to come before bytes[0] is read.
    if (w.pipe == pipe && !w.bytes.empty() && w.bytes[0] == id)
      out.push_back(w.bytes);
  }
  return out;
}

// Builds the name of the mutex that marks the I2C mode as on: product id in upper-case hex, a
// dash, the serial, then a fixed suffix. Product 1002 gives a name starting "3EA-". It must match
// the controller's own spelling to the letter, because a wrong name would make the checks that the
// marker is gone pass without proving anything.
std::string MarkerName(COndrixController& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%X-%s:{42B78B09-C529-42c0-B5C5-8D9C65ADEE24}", c.GetProductId(),
                c.GetSerialNumber(false).c_str());
  return text;
}

// Builds the name of the event through which a reader is asked for another full report. It starts
// with the serial alone, without the product id, and its existence is how the tests tell that a
// reader is still running.
std::string ResendEventName(COndrixController& c) {
  return c.GetSerialNumber(false) + ":Ondrix Event - {B2B7F5A1-234B-4cbd-930C-F0465879E0C6}";
}

// ---------------------------------------------------------------------------------------------
// Identity

TEST(ControllerIdentity, SerialAndProductIdComeFromTheDeviceEntry) {
  BoardEmulator::Options options;
  options.productId = 1002;
  // A serial set here keeps the fixture from making up its own, so the test knows which value to
  // expect.
  options.serialNumber = testing::UniqueSerial();
  EmulatedBoard b(options);
  EXPECT_EQ(b.controller->GetSerialNumber(false), options.serialNumber);
  EXPECT_EQ(b.controller->GetSerialNumber(true), options.serialNumber);
  EXPECT_EQ(b.controller->GetProductId(), 1002u);
  // Both answers come without a single report to the board.
  EXPECT_TRUE(b.TakeWritten().empty());
}

// ---------------------------------------------------------------------------------------------
// LED matrix

TEST(ControllerLeds, OperationsAreRefusedUntilTheMatrixIsEnabled) {
  EmulatedBoard b;
  EXPECT_EQ(b.controller->SetLED(1, true), -3);
  EXPECT_EQ(b.controller->SetSevenSegment(1, "12", -1, 1, ' '), -3);
  EXPECT_EQ(b.controller->SetLEDRow(0, 1, 1, 1, 1), -3);
  // The refusal happens before anything is queued, so not even a mode report goes out.
  EXPECT_TRUE(b.TakeWritten().empty());
}

TEST(ControllerLeds, EnableSendsOnlyOnAChangeAndForgetsTheRows) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->Enable(true));
  ASSERT_TRUE(b.controller->Enable(true));
  // Two calls to Enable, one mode report: the second call finds the matrix already on and still
  // returns true.
  EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x14),
            (std::vector<Report>{{0x14, 1, 0, 0, 0, 0, 0, 0}}));
  EXPECT_TRUE(b.Shown().LedMatrixEnabled());

  // LED 1 has to be lit before the matrix goes off. If the controller kept its remembered rows
  // over the switch-off, the later call for the same LED would look unchanged, nothing would be
  // sent and the board would stay dark.
  ASSERT_EQ(b.controller->SetLED(1, true), 0);
  ASSERT_TRUE(b.controller->Enable(false));
  EXPECT_EQ(b.controller->SetLED(1, true), -3);
  ASSERT_TRUE(b.controller->Enable(true));
  // Drops the mode reports and the first row report, so that the count below covers the last
  // SetLED alone.
  b.TakeWritten();
  // The board starts dark after the mode report, so the row goes out again.
  ASSERT_EQ(b.controller->SetLED(1, true), 0);
  EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x15).size(), 1u);
  EXPECT_TRUE(b.Shown().IsLedLit(1));
}

// LED numbers run from 1, eight to a digit position: the row is (n - 1) % 8 and the position (n -
// 1) / 8, which picks a bit in the four column bytes. For 256, 255 % 8 is row 7 and 255 / 8 is
// position 31, so column byte 3 gets bit 7, 0x80. For 9 it is row 0, position 1, so column byte 0
// gets 0x02.
TEST(ControllerLeds, SetLedPlacesEachNumberAndSendsItsRow) {
  struct Case {
    int number;
    int result;
    std::vector<Report> rows;  // row reports sent
  };
  const Case cases[] = {
      {257, -1, {}},
      {256, 0, {{0x15, 7, 0, 0, 0, 0x80, 0, 0}}},
      {9, 0, {{0x15, 0, 0x02, 0, 0, 0, 0, 0}}},
      {1, 0, {{0x15, 0, 0x01, 0, 0, 0, 0, 0}}},
      {8, 0, {{0x15, 7, 0x01, 0, 0, 0, 0, 0}}},
      {0, 0, {}},  // no LED has number 0; nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // A fresh board per case keeps the rows independent. LEDs 9 and 1 share row 0, so on one board
    // the second would send 0x03 instead of 0x01.
    EmulatedBoard b;
    ASSERT_TRUE(b.controller->Enable(true));
    b.TakeWritten();
    EXPECT_EQ(b.controller->SetLED(c.number, true), c.result);
    EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x15), c.rows);
    if (c.result == 0 && !c.rows.empty()) {
      EXPECT_TRUE(b.Shown().IsLedLit(c.number));
    }
  }
}

TEST(ControllerLeds, UnchangedRowsAreNotSent) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->Enable(true));
  // LED 17 is row 0, position 2, and LED 18 is row 1, position 2. The two calls below therefore
  // test an unchanged row in both states, lit and dark.
  ASSERT_EQ(b.controller->SetLED(17, true), 0);
  b.TakeWritten();
  EXPECT_EQ(b.controller->SetLED(17, true), 0);   // already lit
  EXPECT_EQ(b.controller->SetLED(18, false), 0);  // already dark
  EXPECT_TRUE(b.TakeWritten().empty());
  EXPECT_EQ(b.controller->SetLED(17, false), 0);
  EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x15),
            (std::vector<Report>{{0x15, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_FALSE(b.Shown().IsLedLit(17));
}

TEST(ControllerLeds, SetLedRowKeepsColumnsGivenAsMinusOne) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->Enable(true));
  ASSERT_EQ(b.controller->SetLEDRow(3, 0x11, 0x22, 0x33, 0x44), 0);
  b.TakeWritten();
  // A row report carries the four columns together, so the columns given as -1 must be filled from
  // the remembered row. Sending zeros for them would put out LEDs the caller did not mention.
  ASSERT_EQ(b.controller->SetLEDRow(3, -1, 0x55, -1, -1), 0);
  EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x15),
            (std::vector<Report>{{0x15, 3, 0x11, 0x55, 0x33, 0x44, 0, 0}}));
  // Rows run from 0 to 7. A bad row gives -1, which differs from the -3 of a matrix that is off.
  EXPECT_EQ(b.controller->SetLEDRow(8, 1, 1, 1, 1), -1);
  EXPECT_TRUE(b.TakeWritten().empty());
}

TEST(ControllerLeds, AChangeTheBoardDidNotTakeGoesOutWhenItTakesReportsAgain) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->Enable(true));
  // The mode report must be on the board before the pipe stalls, otherwise it would be held up
  // together with the row and the test would not be about the row alone.
  ASSERT_TRUE(b.Settle());
  b.hid.SetWriteStall(b.board.paths[1], true);
  ASSERT_TRUE(b.table->SetWriteTimeout(b.handle, 0));
  // The result is known at once; that the board did not take the row shows in its state.
  EXPECT_EQ(b.controller->SetLED(2, true), 0);
  // Reads the emulator directly. Shown would first wait up to ten seconds for a row that cannot go
  // out during the stall.
  EXPECT_FALSE(b.emulator->IsLedLit(2));
  b.hid.SetWriteStall(b.board.paths[1], false);
  ASSERT_TRUE(b.table->SetWriteTimeout(b.handle, -1));
  b.TakeWritten();
  EXPECT_TRUE(b.Shown().IsLedLit(2));
  // Once the row has been taken, the write state must no longer carry a time since which the board
  // has not answered.
  EXPECT_FALSE(b.controller->GetWriteState().notAnsweringSince);
}

// ---------------------------------------------------------------------------------------------
// 7-segment digits

struct SevenSegmentCase {
  const char* name;
  int firstDigit;
  const char* text;
  // Number of digit positions to fill, or -1 to use as many as the text needs. A decimal point
  // after a digit takes no position, so "12.5" needs three.
  int width;
  // 0 puts the text at the left and, when it is too long, keeps its first characters; 1 puts it at
  // the right and keeps the last ones. A 2 stands for a value that is neither.
  int justify;
  // Patterns expected at positions firstDigit, firstDigit + 1, ... (from the character table:
  // '1' 06, '2' 5B, '5' 6D, '7' 07, '8' 7F, 'A' 77, 'B' 7F, 'C' 39, 'D' 1F, 'E' 79, 'F' 71).
  std::vector<std::uint8_t> patterns;
};

TEST(ControllerSevenSegment, LaysOutTextWidthJustifyAndDecimalPoints) {
  // Several pattern lists end in a 0x00 for the position after the text, which shows that nothing
  // spills over. In the first case '2' and its point share position 2, so 0x5B | 0x80 gives 0xDB,
  // and '5' follows at position 3.
  const SevenSegmentCase cases[] = {
      {"decimal point joins its digit", 1, "12.5", -1, 1, {0x06, 0x5B | 0x80, 0x6D, 0x00}},
      {"right-justified in four", 3, "7", 4, 1, {0x00, 0x00, 0x00, 0x07, 0x00}},
      {"left-justified in four", 3, "7", 4, 0, {0x07, 0x00, 0x00, 0x00, 0x00}},
      {"first four kept", 1, "ABCDEF", 4, 0, {0x77, 0x7F, 0x39, 0x1F, 0x00}},
      {"last four kept", 1, "ABCDEF", 4, 1, {0x39, 0x1F, 0x79, 0x71, 0x00}},
      {"leading point is a digit", 1, ".5", -1, 0, {0x80, 0x6D, 0x00}},
      {"beyond position 32 ignored", 32, "12", -1, 0, {0x06}},
      {"other justify shows nothing", 1, "12", 4, 2, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedBoard b;
    ASSERT_TRUE(b.controller->Enable(true));
    EXPECT_EQ(b.controller->SetSevenSegment(c.firstDigit, c.text, c.width, c.justify, ' '), 0);
    // A digit is spread over the eight rows, one segment per row at the same column bit.
    // DigitPatternAt gathers those bits back into one byte to compare with the character table.
    const protocol::LedMatrixRows rows = b.Shown().LedRows();
    for (std::size_t i = 0; i < c.patterns.size(); ++i) {
      const int position = c.firstDigit + static_cast<int>(i);
      EXPECT_EQ(protocol::DigitPatternAt(rows, position), c.patterns[i]) << "position " << position;
    }
  }
}

// Digits 3 to 6 show "8888" first. If the padding were skipped instead of written as blanks, the
// old digits would show through as "8887" or "7888".
TEST(ControllerSevenSegment, PaddingBlanksDigitsThatWereLit) {
  for (int justify : {0, 1}) {
    SCOPED_TRACE(justify);
    EmulatedBoard b;
    ASSERT_TRUE(b.controller->Enable(true));
    ASSERT_EQ(b.controller->SetSevenSegment(3, "8888", -1, 0, ' '), 0);
    ASSERT_EQ(b.controller->SetSevenSegment(3, "7", 4, justify, ' '), 0);
    EXPECT_EQ(b.Shown().DigitsText(3, 6), justify == 1 ? "   7" : "7   ");
  }
}

TEST(ControllerSevenSegment, WritesOnlyChangedRowsInRowOrder) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->Enable(true));
  ASSERT_EQ(b.controller->SetSevenSegment(1, "7", -1, 0, ' '), 0);
  // LED 200 is row 7, position 24, so it sits in column byte 3. Row 7 also holds the decimal
  // points, so the "8." further down must rewrite this row without losing the LED.
  ASSERT_EQ(b.controller->SetLED(200, true), 0);  // row 7, another column: must be kept
  b.TakeWritten();
  // '7' lights segments a, b, c (rows 0..2); '1' lights b and c: only row 0 changes.
  ASSERT_EQ(b.controller->SetSevenSegment(1, "1", -1, 0, ' '), 0);
  // '7' is 0x07 and '1' is 0x06; they differ in bit 0, so row 0 is the one that goes out, now
  // dark.
  EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x15),
            (std::vector<Report>{{0x15, 0, 0x00, 0, 0, 0, 0, 0}}));
  // '8.' lights every segment and the point: rows 0, 3, 4, 5, 6, 7 change, in that order.
  ASSERT_EQ(b.controller->SetSevenSegment(1, "8.", -1, 0, ' '), 0);
  // '1' is 0x06 and '8.' is 0xFF. The difference, 0xF9, has bits 0, 3, 4, 5, 6 and 7 set, which
  // are the rows expected here.
  std::vector<int> rowsSent;
  for (const Report& r : ReportsWithId(b.TakeWritten(), 0x15))
    rowsSent.push_back(r[1]);
  EXPECT_EQ(rowsSent, (std::vector<int>{0, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(b.Shown().IsLedLit(200));
  ASSERT_EQ(b.controller->SetSevenSegment(1, "8.", -1, 0, ' '), 0);
  EXPECT_TRUE(b.TakeWritten().empty());
}

// ---------------------------------------------------------------------------------------------
// Datalines

TEST(ControllerDatalines, OutOfRangePortsAndBitsSendNothing) {
  // Ports run from 0 to 3 and bits from 0 to 7. The arguments are checked before the ports are
  // read back, so not even that request goes out.
  EmulatedBoard b;
  EXPECT_FALSE(b.controller->SetDatalinePort(4, 0));
  EXPECT_FALSE(b.controller->SetDatalinePort(-1, 0));
  EXPECT_FALSE(b.controller->SetDatalineBit(4, 0, true));
  EXPECT_FALSE(b.controller->SetDatalineBit(0, 8, true));
  EXPECT_TRUE(b.TakeWritten().empty());
}

TEST(ControllerDatalines, FirstWriteAsksForThePortsThenWritesAllFour) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->SetDatalinePort(1, 0x0F));
  auto written = b.TakeWritten();
  // One dataline report sets the four ports together, so the controller must learn the current
  // ones before its first write. The request goes out on pipe 1, then the new values on pipe 0,
  // with ports 0 to 3 in bytes 1 to 4.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].pipe, 1);
  EXPECT_EQ(written[0].bytes, (Report{0xFF, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(written[1].pipe, 0);
  EXPECT_EQ(written[1].bytes, (Report{0x00, 0xFF, 0x0F, 0xFF, 0xFF}));

  // Port 3, bit 7 is dataline 3 * 8 + 7 + 1 = 32. A dataline is on when its bit is clear, so
  // switching it on turns 0xFF into 0x7F. The ports are known by now, so one report is enough.
  ASSERT_TRUE(b.controller->SetDatalineBit(3, 7, true));  // dataline 32
  written = b.TakeWritten();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].bytes, (Report{0x00, 0xFF, 0x0F, 0xFF, 0x7F}));
  EXPECT_TRUE(b.Shown().IsDatalineOn(32));
  EXPECT_FALSE(b.Shown().IsDatalineOn(31));
}

TEST(ControllerDatalines, ABitAlreadyAsWantedSendsNothing) {
  EmulatedBoard b;
  ASSERT_TRUE(b.controller->SetDatalinePort(0, 0xF7));  // bit 3 of port 0 clear
  // A fresh object learns the ports from the board.
  COndrixController other;
  other.AttachDevice(b.table.get(), b.handle);
  b.TakeWritten();
  EXPECT_TRUE(other.SetDatalineBit(0, 3, true));
  // TakeWritten waits for the writer of b.controller, not for that of this second object, so the
  // second object has to be waited for separately.
  ASSERT_TRUE(other.WaitUntilWritten(10000));
  auto written = b.TakeWritten();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].bytes[0], 0xFF);  // the read-back request only
  EXPECT_TRUE(other.SetDatalineBit(0, 3, true));
  ASSERT_TRUE(other.WaitUntilWritten(10000));
  EXPECT_TRUE(b.TakeWritten().empty());

  // Setting the bit again turns 0xF7 back into 0xFF, which switches dataline 4 off.
  EXPECT_TRUE(other.SetDatalineBit(0, 3, false));
  ASSERT_TRUE(other.WaitUntilWritten(10000));
  written = b.TakeWritten();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].bytes, (Report{0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(b.Shown().IsDatalineOn(4));
}

// ---------------------------------------------------------------------------------------------
// Board memory, board type and the capability record

TEST(ControllerBoardType, StandardBoardIsReadOnceAndPublished) {
  EmulatedBoard b;
  EXPECT_EQ(b.controller->GetBoardType(1, false), 0x3318);
  const ControllerInfo info = b.controller->GetControllerInfo();
  EXPECT_STREQ(info.BoardType, "3318");
  EXPECT_STREQ(info.BoardDate, "14/03/11");
  EXPECT_EQ(info.DigitFirst, 1);
  EXPECT_EQ(info.DigitLast, 15);
  EXPECT_EQ(info.LedCount, 8);
  // The mode was switched on for the read and off again, and the marker went with it.
  auto written = b.TakeWritten();
  // The list covers both questions above. Exactly two mode reports, on and then off, show that
  // GetControllerInfo used the record GetBoardType had filled and did not go back to the board.
  auto modes = ReportsWithId(written, 0x01);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0][1], 1);
  EXPECT_EQ(modes[1][1], 0);
  EXPECT_FALSE(b.emulator->I2CModeOn());
  EXPECT_FALSE(platform::NamedMutexExists(MarkerName(*b.controller)));

  // Read once: later questions cost no traffic, also for a second object of the same board.
  EXPECT_EQ(b.controller->GetBoardType(1, false), 0x3318);
  COndrixController other;
  other.AttachDevice(b.table.get(), b.handle);
  const ControllerInfo copied = other.GetControllerInfo();
  // The whole struct is compared byte for byte, so the second object has to hand out an exact copy
  // of the published record, including the bytes after the end of its strings.
  EXPECT_EQ(std::memcmp(&copied, &info, sizeof info), 0);
  EXPECT_TRUE(b.TakeWritten().empty());

  // Forced, the board is read again.
  EXPECT_EQ(b.controller->GetBoardType(1, true), 0x3318);
  EXPECT_FALSE(ReportsWithId(b.TakeWritten(), 0x02).empty());
}

TEST(ControllerBoardType, FillWaitsWhileAnotherHolderHasTheBoardMemoryLock) {
  EmulatedBoard b;
  const std::string lockName = "GlobalLock:" + b.controller->GetSerialNumber(false);
  auto held = platform::NamedMutex::Create(lockName, false, platform::OpenMode::kCreateNew);
  ASSERT_TRUE(held);
  std::atomic<int> type{0};
  // GetBoardType blocks while the lock exists, so it needs a thread of its own; on the test's
  // thread the lock could not be let go.
  std::thread reader([&] { type = b.controller->GetBoardType(1, false); });
  // While the lock is held, the board is left alone.
  std::mutex m;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(m);
  // Nothing notifies this condition variable, so this is a pause of 200 ms that ends early only if
  // a wake-up finds the type already set.
  never.wait_for(lock, std::chrono::milliseconds(200), [&] { return type != 0; });
  EXPECT_EQ(type, 0);
  EXPECT_EQ(b.ReportsReachingBoard(), 0u);
  lock.unlock();
  // Must come before the join: the reader cannot finish while the lock is held.
  held.reset();
  reader.join();
  EXPECT_EQ(type, 0x3318);
  // The controller lets go of its own lock object after the read, so the name disappears and
  // others are not kept waiting.
  EXPECT_FALSE(platform::NamedMutexExists(lockName));
}

TEST(ControllerBoardType, BlankMemoryGivesFFFF) {
  BoardEmulator::Options options;
  options.blankMemory = true;
  EmulatedBoard b(options);
  // Blank memory counts as a successful read. The type is 0xFFFF and the record is filled in,
  // unlike the -1 and the zeroed record of memory that cannot be read.
  EXPECT_EQ(b.controller->GetBoardType(1, false), 0xFFFF);
  const ControllerInfo info = b.controller->GetControllerInfo();
  EXPECT_STREQ(info.BoardType, "FFFF");
  EXPECT_EQ(info.Features, 0u);
  EXPECT_EQ(info.UpdateLevel, 255);
  EXPECT_STREQ(info.BoardDate, "");
}

TEST(ControllerBoardType, UnreadableMemoryGivesMinusOneAndAnEmptyRecord) {
  // Error answers, wrong answers, and no answer at all (the exchange gives up in time).
  for (auto fault : {BoardEmulator::I2CFault::kErrorBit, BoardEmulator::I2CFault::kWrongId,
                     BoardEmulator::I2CFault::kNoAnswer}) {
    SCOPED_TRACE(static_cast<int>(fault));
    EmulatedBoard b;
    // The count is large enough that retries do not use up the faults, so both calls below fail.
    b.emulator->InjectI2CFaults(fault, 1000);
    EXPECT_EQ(b.controller->GetBoardType(1, false), -1);
    const ControllerInfo info = b.controller->GetControllerInfo();
    const ControllerInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    // The mode must be switched off on the failing path too, or the board would be left in it
    // after a bad read.
    EXPECT_FALSE(b.emulator->I2CModeOn());
  }
}

TEST(ControllerBoardType, DirectTypeReadIsCachedPerIndex) {
  // The record fails once (first answer has the error bit); the direct read then succeeds
  // and is kept, so a later question needs no board traffic.
  EmulatedBoard b;
  b.emulator->InjectI2CFaults(BoardEmulator::I2CFault::kErrorBit, 1);
  int high = 0;
  int low = 0;
  ASSERT_TRUE(b.controller->GetBoardTypePair(&high, &low, 1, false));
  // The pair holds the two bytes of the type, 0x33 and 0x18, which together are the number
  // GetBoardType returns.
  EXPECT_EQ(high * 256 + low, 0x3318);
  // Index 2 has no memory on this board.
  EXPECT_FALSE(b.controller->GetBoardTypePair(&high, &low, 2, false));
  EXPECT_FALSE(b.controller->GetBoardTypePair(&high, &low, 9, false));
}

TEST(ControllerBoardType, ReadBoardMemoryNeedsTheI2CMode) {
  EmulatedBoard b;
  // -1 cannot come out of a one-byte read, so the values checked later must have been written by
  // the successful call.
  int high = -1;
  int low = -1;
  EXPECT_FALSE(b.controller->ReadBoardMemory(1, 0x80, 2, &high, &low));
  EXPECT_TRUE(b.TakeWritten().empty());
  ASSERT_TRUE(b.controller->SetI2CMode(true));
  EXPECT_TRUE(platform::NamedMutexExists(MarkerName(*b.controller)));
  EXPECT_TRUE(b.controller->ReadBoardMemory(1, 0x80, 2, &high, &low));
  EXPECT_EQ(high, 0x33);
  EXPECT_EQ(low, 0x18);
  // The mode is still on here, so these refusals come from the arguments, index 0 and length 5,
  // and not from a missing mode.
  EXPECT_FALSE(b.controller->ReadBoardMemory(0, 0x80, 2, &high, &low));
  EXPECT_FALSE(b.controller->ReadBoardMemory(1, 0x80, 5, &high, &low));
  ASSERT_TRUE(b.controller->SetI2CMode(false));
  EXPECT_FALSE(platform::NamedMutexExists(MarkerName(*b.controller)));
  EXPECT_FALSE(b.emulator->I2CModeOn());
}

// ---------------------------------------------------------------------------------------------
// Switches

TEST(ControllerSwitches, FullReportThenOnlyChanges) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  // Set before reporting starts, so these two switches reach the program in the first full report
  // and not as changes.
  b.emulator->SetSwitch(3, true);
  b.emulator->SetSwitch(64, true);
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  EXPECT_EQ(b.Shown().SwitchReportingMode(), protocol::SwitchMode::kSwitches64);
  // The start marker comes on the calling thread, before EnableSwitches returns.
  auto calls = recorder.Calls();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, SwitchEvent::Kind::kStarted);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  // Every event names the board itself, so the receiver needs no lookup.
  for (const testing::SwitchCall& call : recorder.Calls())
    EXPECT_EQ(call.board, b.controller.get());

  ASSERT_TRUE(recorder.WaitForFullReports(1));
  calls = recorder.Calls();
  // One start marker, 64 switches and one end marker. With the start marker at index 0, switch n
  // sits at index n, which the loop relies on.
  ASSERT_EQ(calls.size(), 1u + 64u + 1u);
  for (int n = 1; n <= 64; ++n) {
    const auto& call = calls[static_cast<std::size_t>(n)];
    EXPECT_EQ(call.kind, SwitchEvent::Kind::kSwitch);
    EXPECT_EQ(call.number, n);
    EXPECT_EQ(call.state, n == 3 || n == 64 ? 1 : 0) << n;
    EXPECT_NE(call.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(calls.back().kind, SwitchEvent::Kind::kFullReportEnd);

  b.emulator->Press(33);
  // Waiting between the press and the release fixes their order and keeps them in separate
  // reports, so indexes 66 and 67 are certain.
  ASSERT_TRUE(recorder.WaitForCalls(67));
  b.emulator->Release(3);
  ASSERT_TRUE(recorder.WaitForCalls(68));
  calls = recorder.Calls();
  EXPECT_EQ(calls[66].number, 33);
  EXPECT_EQ(calls[66].state, 1);
  EXPECT_EQ(calls[67].number, 3);
  EXPECT_EQ(calls[67].state, 0);

  ASSERT_TRUE(b.controller->DisableSwitches(false));
  EXPECT_EQ(b.Shown().SwitchReportingMode(), protocol::SwitchMode::kOff);
  // Switching off adds no callback of its own, neither a marker nor a last report.
  EXPECT_EQ(recorder.Calls().size(), 68u);
}

TEST(ControllerSwitches, EnableAndDisableRefuseWhatTheyCannotDo) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  EXPECT_FALSE(b.controller->EnableSwitches(true, nullptr, false));
  // Also shows that the refused call above left nothing switched on.
  EXPECT_FALSE(b.controller->DisableSwitches(false));  // not on
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  EXPECT_FALSE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  // Refused while reporting runs in the 64-switch mode, and the reporting goes on undisturbed.
  EXPECT_FALSE(b.controller->DisableSwitches(true));
  EXPECT_EQ(b.Shown().SwitchReportingMode(), protocol::SwitchMode::kSwitches64);
  // Enable with false is Disable.
  EXPECT_TRUE(b.controller->EnableSwitches(false, nullptr, false));
  EXPECT_EQ(b.Shown().SwitchReportingMode(), protocol::SwitchMode::kOff);
}

TEST(ControllerSwitches, ExtendedModeOnlyOnProduct1002) {
  struct Case {
    std::uint16_t productId;
    bool extended;
    protocol::SwitchMode mode;
    std::size_t fullReportCalls;
  };
  const Case cases[] = {
      {1002, true, protocol::SwitchMode::kSwitches128, 128},
      {1000, true, protocol::SwitchMode::kSwitches64, 64},
      {1002, false, protocol::SwitchMode::kSwitches64, 64},
  };
  for (const Case& c : cases) {
    // Joins both inputs into one number for the failure message: 10021 is product 1002 with
    // extended mode asked for, 10020 the same product without.
    SCOPED_TRACE(c.productId * 10 + c.extended);
    BoardEmulator::Options options;
    options.productId = c.productId;
    EmulatedBoard b(options);
    // Switch 100 is on in the three cases, but the 64-switch mode must stay silent about it; the
    // exact call count below would show an extra one.
    b.emulator->SetSwitch(100, true);
    SwitchRecorder recorder;
    ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), c.extended));
    EXPECT_EQ(b.Shown().SwitchReportingMode(), c.mode);
    ASSERT_TRUE(recorder.WaitForFullReports(1));
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1 + c.fullReportCalls + 1);
    if (c.fullReportCalls == 128) {
      EXPECT_EQ(calls[100].number, 100);
      EXPECT_EQ(calls[100].state, 1);
    }
    EXPECT_TRUE(b.controller->DisableSwitches(false));
  }
}

// Polls every 10 ms, for up to ten seconds, until the event can no longer be opened, and returns
// false if it still can. Tests use it to know that a reader thread has ended before they go on.
bool WaitUntilGone(const std::string& eventName) {
  // The watcher holds the resend event while its reader runs.
  return qo::testing::WaitUntil(
      [&] { return !platform::NamedEvent::Open(eventName, platform::OpenMode::kOpenExisting); },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
}

TEST(ControllerSwitches, ACallbackReturningZeroEndsTheReader) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  // Set before EnableSwitches, because the reader may deliver switch 3 at once.
  recorder.stopAt = 3;
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  auto calls = recorder.Calls();
  // Start marker, switches 1..3, then the end marker of the (cut) full report.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].number, 3);
  EXPECT_EQ(calls[4].kind, SwitchEvent::Kind::kFullReportEnd);
  ASSERT_TRUE(WaitUntilGone(ResendEventName(*b.controller)));
  // The reader is known to be gone, so this press has nobody to report it; the final count of 5
  // proves that.
  b.emulator->Press(10);
  // Reporting still counts as on until it is switched off.
  EXPECT_FALSE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  EXPECT_TRUE(b.controller->DisableSwitches(false));
  EXPECT_EQ(recorder.Calls().size(), 5u);
}

TEST(ControllerSwitches, SignalControllerEventRepeatsTheFullReport) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  b.emulator->Press(7);
  ASSERT_TRUE(recorder.WaitForCalls(67));
  b.controller->SignalControllerEvent();
  ASSERT_TRUE(recorder.WaitForFullReports(2));
  const auto calls = recorder.Calls();
  // The first 67 calls are the start marker, 64 switches, the end marker and the press. A repeat
  // adds 64 switches and an end marker, 65 in all, without a second start marker.
  ASSERT_EQ(calls.size(), 67u + 65u);
  EXPECT_EQ(calls[67].number, 1);
  EXPECT_EQ(calls[67 + 6].number, 7);
  EXPECT_EQ(calls[67 + 6].state, 1);
  EXPECT_TRUE(b.controller->DisableSwitches(false));
  // No reader listens any more: a request is not even delivered.
  b.TakeWritten();
  b.controller->SignalControllerEvent();
  EXPECT_TRUE(ReportsWithId(b.TakeWritten(), 0x19).empty());
}

TEST(ControllerSwitches, AStrayModeReportPutsTheStateOutOfStep) {
  BoardEmulator::Options options;
  options.productId = 1002;
  EmulatedBoard b(options);
  SwitchRecorder recorder;
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), true));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  // 130 calls in extended mode: the start marker, 128 switches and the end marker.
  const std::size_t before = recorder.Calls().size();
  // 0x18, then a high part claiming switch 65 and a low part with switch 33, then 0x19.
  b.emulator->InjectInputReport(1, {0x18, 0, 0, 0, 0, 0, 0, 0});
  b.emulator->InjectInputReport(1, {0x1B, 0x01, 0, 0, 0, 0, 0, 0});
  b.emulator->InjectInputReport(1, {0x1A, 0x01, 0, 0, 0, 0, 0, 0});
  b.emulator->InjectInputReport(1, {0x19, 0, 0, 0, 0, 0, 0, 0});
  // One new call, for switch 33: the high part arrived while the state was out of step and is
  // ignored, while the low parts bring it back in step. In the next group switch 65 counts, and
  // switch 33 causes no further call because its part is not sent again.
  ASSERT_TRUE(recorder.WaitForCalls(before + 1));
  // Back in step: a high part counts again.
  b.emulator->InjectInputReport(1, {0x1B, 0x01, 0, 0, 0, 0, 0, 0});
  b.emulator->InjectInputReport(1, {0x19, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(recorder.WaitForCalls(before + 2));
  EXPECT_TRUE(b.controller->DisableSwitches(false));
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].number, 33);
  EXPECT_EQ(calls[before + 1].number, 65);
}

TEST(ControllerSwitches, UnpluggedBoardEndsTheReaderAndCloseSendsNothing) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  ASSERT_TRUE(b.controller->Enable(true));
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  const std::size_t reached = b.ReportsReachingBoard();
  b.Unplug();
  // The reader ends by itself: it found the board gone.
  ASSERT_TRUE(WaitUntilGone(ResendEventName(*b.controller)));
  std::uint8_t report[8] = {};
  // A missing board gives 0 with the reason in the last device error, which keeps it apart from
  // the -1 of a fault in the caller's buffer.
  EXPECT_EQ(b.controller->ReadWithQueue(protocol::kKindSwitch, 1, report, 8), 0);
  EXPECT_EQ(GetLastDeviceError(), platform::kErrorDeviceGone);
  // With the matrix on, Close would send a mode report to switch it off. The board is gone, so the
  // number of reports that reached it must stay as it was.
  b.controller->Close();
  EXPECT_EQ(b.ReportsReachingBoard(), reached);
  EXPECT_EQ(recorder.Calls().size(), 66u);
}

TEST(ControllerSwitches, CloseStopsARunningReader) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  ASSERT_TRUE(b.controller->Enable(true));
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  b.TakeWritten();
  b.controller->Close();
  // Looked up once, without waiting: Close has to return after the reader has ended, not merely
  // ask it to stop.
  EXPECT_FALSE(platform::NamedEvent::Open(ResendEventName(*b.controller),
                                          platform::OpenMode::kOpenExisting));
  // Close switches the matrix off, not the switch reporting.
  EXPECT_EQ(ReportsWithId(b.TakeWritten(), 0x14),
            (std::vector<Report>{{0x14, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST(ControllerSwitches, ExchangesGoOnWhileTheReaderPolls) {
  EmulatedBoard b;
  SwitchRecorder recorder;
  ASSERT_TRUE(b.controller->EnableSwitches(true, recorder.Callback(), false));
  ASSERT_TRUE(recorder.WaitForFullReports(1));
  for (int i = 0; i < 5; ++i) {
    // Forced, so that a real exchange with the board runs while the reader takes reports from the
    // same pipe. Neither side may swallow a report meant for the other.
    EXPECT_EQ(b.controller->GetBoardType(1, true), 0x3318);
    EXPECT_TRUE(b.controller->SetDatalinePort(0, static_cast<std::uint8_t>(i)));
    // The state goes 1, 0, 1, 0, 1. Switch 20 starts off, so each step is a change and the five
    // must arrive in this order.
    b.emulator->SetSwitch(20, i % 2 == 0);
  }
  ASSERT_TRUE(recorder.WaitForCalls(66 + 5));
  EXPECT_TRUE(b.controller->DisableSwitches(false));
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 66u + 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[static_cast<std::size_t>(66 + i)].number, 20);
    EXPECT_EQ(calls[static_cast<std::size_t>(66 + i)].state, i % 2 == 0 ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Queues and guarded I/O

TEST(ControllerQueues, ReportsOfKindsNobodyReadsKeepTheNewest128) {
  EmulatedBoard b;
  // Two batches, each smaller than the device table's ring; a port read-back reads past each
  // batch and queues it.
  for (int batch = 0; batch < 2; ++batch) {
    for (int i = 0; i < 100; ++i) {
      b.emulator->InjectInputReport(
          1, {0x04, static_cast<std::uint8_t>(batch * 100 + i), 0, 0, 0, 0, 0, 0});
    }
    b.emulator->InjectInputReport(1, {0xFF, 1, 2, 3, 4, 0, 0, 0});
    std::uint8_t report[8] = {};
    // While it looks for the 0xFF report, the read passes over the 0x04 reports and puts them in
    // the queue of their kind, from which the loop below takes them.
    ASSERT_EQ(b.controller->ReadWithQueue(protocol::kKindPortReadBack, 1, report, 8), 8);
    EXPECT_EQ(report[0], 0xFF);
  }
  int taken = 0;
  for (;; ++taken) {
    std::uint8_t queued[8] = {};
    if (b.controller->ReadWithQueue(2, 1, queued, 8) != 8)
      break;
    // 200 reports numbered 0 to 199 came in and 128 are kept, so the oldest one left is number 72
    // and the last is 199.
    EXPECT_EQ(queued[1], 200 - 128 + taken);
  }
  EXPECT_EQ(taken, 128);
}

TEST(ControllerQueues, AFaultInsideAGuardedReadIsLoggedAndGivesMinusOne) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("qo-ctrl-fault-" + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(folder);
  // Set before the board object exists, so that its log goes to this folder.
  qo::testing::SetTestVariable(qo::testing::kConfigHomeVariable, folder.string().c_str());
  {
    EmulatedBoard b;
    b.emulator->InjectInputReport(1, {0xFF, 1, 2, 3, 4, 0, 0, 0});
    b.emulator->InjectInputReport(1, {0x04, 0, 0, 0, 0, 0, 0, 0});
    std::uint8_t report[8] = {};
    ASSERT_EQ(b.controller->ReadWithQueue(protocol::kKindPortReadBack, 1, report, 8), 8);
    // The queued kind-2 report is copied into a buffer the process may not write.
    auto* bad = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(16));
    EXPECT_EQ(b.controller->ReadWithQueue(2, 1, bad, 8), -1);
    // The board stays usable.
    EXPECT_EQ(b.controller->GetBoardType(1, false), 0x3318);
  }
  bool logged = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() &&
        entry.path().filename().string().rfind("Ondrix Controller - ", 0) == 0)
      logged = true;
  }
  EXPECT_TRUE(logged);
  std::filesystem::remove_all(folder);
}

// A caller's bad buffer faults inside the copy between its memory and the board object's; the
// copy holds no lock, so the next board call goes ahead as usual.
TEST(ControllerQueues, AFaultInEachGuardedCopyLeavesTheBoardUsable) {
  const qo::testing::TempConfigHome home;  // the fault lines go to a log of the test's own
  auto* bad = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(16));
  const struct {
    const char* what;
    std::function<int(EmulatedBoard&)> fault;
  } cases[] = {
      {"report to write from a bad buffer",
       [&](EmulatedBoard& b) { return b.controller->Write(1, bad, 8); }},
      {"queued report into a bad buffer",
       [&](EmulatedBoard& b) {
         // The kind-2 report is queued while the port read-back is waited for.
         b.emulator->InjectInputReport(1, {0x04, 0, 0, 0, 0, 0, 0, 0});
         // This report must come second: the read for it passes over the kind-2 report and queues
         // it, so the fault then happens in the copy out of the queue.
         b.emulator->InjectInputReport(1, {0xFF, 1, 2, 3, 4, 0, 0, 0});
         std::uint8_t report[8] = {};
         EXPECT_EQ(b.controller->ReadWithQueue(protocol::kKindPortReadBack, 1, report, 8), 8);
         return b.controller->ReadWithQueue(2, 1, bad, 8);
       }},
      {"report from the pipe into a bad buffer",
       [&](EmulatedBoard& b) {
         // Nothing is queued here, so the report comes straight from the pipe and the fault
         // happens in a different copy than in the case above.
         b.emulator->InjectInputReport(1, {0x04, 0, 0, 0, 0, 0, 0, 0});
         return b.controller->ReadWithQueue(2, 1, bad, 8);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EmulatedBoard b;
    // SetLED below would give -3 with the matrix off, which would hide whether the board still
    // works after the fault.
    ASSERT_TRUE(b.controller->Enable(true));
    EXPECT_EQ(c.fault(b), -1);
    // Writes, exchanges and reads all go on.
    EXPECT_EQ(b.controller->SetLED(2, true), 0);
    EXPECT_TRUE(b.Shown().IsLedLit(2));
    // Forced, so that the answer comes from a new exchange with the board and not from a stored
    // type.
    EXPECT_EQ(b.controller->GetBoardType(1, true), 0x3318);
    EXPECT_TRUE(b.controller->SetDatalinePort(1, 0x0F));
  }
}

}  // namespace
}  // namespace qo
