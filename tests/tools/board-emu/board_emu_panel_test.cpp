// What board-emu shows of a board: its command-line form, the change lines it prints, the digits
// it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/board_ids.h"
#include "controller/protocol.h"
#include "panel.h"

namespace qo::boardemu {
namespace {

namespace p = qo::protocol;

// The defaults are what a description means when it leaves a part out, so a row spells out only
// what differs. Refused rows need just the text and false.
struct DescriptionCase {
  const char* text;
  bool valid;
  int type = 0;
  const char* serial = "";
  int productId = 1000;
  // -1 stands for a description without a level.
  int level = -1;
  bool silent = false;
};

// The parts are type, serial, product id and level, split by colons, and the last two may be left
// out. The type is four hex digits or a known name, and a serial of "-" means none. A "silent"
// board has type 0 and takes no level, so "silent:S1:1000:3" is refused although "silent:-:1002"
// is read.
TEST(BoardEmuDescription, ReadsTypeSerialProductAndLevel) {
  const DescriptionCase cases[] = {
      {"3318:0001", true, 0x3318, "0001"},
      {"radio-t:AB:1002", true, 0x3401, "AB", 1002},
      {"xpndr-t:-:5507:3", true, 0x3402, "", 5507, 3},
      {"1a2b:X", true, 0x1A2B, "X"},
      {"silent:S1", true, 0, "S1", 1000, -1, true},
      {"silent:-:1002", true, 0, "", 1002, -1, true},
      {"silent:S1:1000:3", false},
      {"silent:S1:1001", false},
      {"3318", false},
      {"33:0001", false},
      {"radio:0001", false},
      {"3318:123456789", false},
      {"3318:0001:1001", false},
      {"3318:0001:1000:999", false},
      {"3318:0001:1000:1:2", false},
  };
  for (const DescriptionCase& c : cases) {
    std::string error;
    const auto desc = ParseBoardDescription(c.text, error);
    // Stops at the first wrong verdict, so desc is only read below when a valid row really gave a
    // description.
    ASSERT_EQ(desc.has_value(), c.valid) << c.text;
    if (!desc) {
      // A refusal has to come with words to show the user.
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(desc->boardType, c.type) << c.text;
    EXPECT_EQ(desc->serial, c.serial) << c.text;
    EXPECT_EQ(desc->productId, c.productId) << c.text;
    EXPECT_EQ(desc->updateLevel.value_or(-1), c.level) << c.text;
    EXPECT_EQ(desc->silent, c.silent) << c.text;
  }
}

// The emulator plays exactly the products the program drives: every product id of the program's
// list is taken, and an id outside it is refused with the list.
TEST(BoardEmuDescription, ProductIdsAreTheProgramsList) {
  for (const BoardId& id : kOndrixBoards) {
    std::string error;
    const std::string text = "3318:S:" + std::to_string(id.productId);
    const auto desc = ParseBoardDescription(text, error);
    ASSERT_TRUE(desc) << text << ": " << error;
    EXPECT_EQ(desc->productId, id.productId);
  }
  // These sentences are written out by hand, so a change to the list of products has to be
  // followed here and in the error text below. The flag only adds the "(default)" mark.
  EXPECT_EQ(ProductIdChoices(false), "1000, 1002 or 5507");
  EXPECT_EQ(ProductIdChoices(true), "1000 (default), 1002 or 5507");
  // Mostly ids right beside a real one, such as 999 and 1001 around 1000, to catch a range check
  // in place of an exact match.
  for (const int productId : {0, 999, 1001, 5506, 65535}) {
    // Fails first if the program's list ever gains one of these ids, which shows that the row is
    // out of date and not the parser.
    ASSERT_FALSE(IsOndrixProductId(static_cast<std::uint32_t>(productId)));
    std::string error;
    const std::string text = "3318:S:" + std::to_string(productId);
    EXPECT_FALSE(ParseBoardDescription(text, error)) << text;
    EXPECT_EQ(error, "board \"" + text + "\": PID is 1000, 1002 or 5507");
  }
}

// Writes the reports a bridge would write to show `text` on digits from `first`.
void Show(Board& board, int first, const char* text) {
  BoardEmulator& emulator = board.Emulator();
  // The matrix mode is set before the rows are written, and then every row is sent, not only those
  // the text touches.
  emulator.HandleOutputReport(1, p::BuildLedMatrixMode(true));
  const p::LedMatrixRows rows = p::RowsForSevenSegment(emulator.LedRows(), first, text, -1, 0, ' ');
  for (int row = 0; row < p::kLedRows; ++row)
    emulator.HandleOutputReport(1, p::BuildLedMatrixRow(row, rows[static_cast<std::size_t>(row)]));
}

TEST(BoardEmuPanel, PrintsOneLinePerVisibleChange) {
  Board board(BoardDescription{0x3318, "R1", 1000, {}});
  const Look dark = board.LookNow();
  // A look is a snapshot, and two equal ones give no lines.
  EXPECT_TRUE(board.Changes(dark, dark).empty());

  // A decimal point shares the digit before it, so these 14 characters fill 12 digits: "118.000"
  // takes 1 to 6 and "121.500" takes 7 to 12.
  Show(board, 1, "118.000121.500");
  BoardEmulator& emulator = board.Emulator();
  const Look shown = board.LookNow();
  EXPECT_EQ(board.Changes(dark, shown),
            (std::vector<std::string>{"R1 digits 1-6 \"118.000\"", "R1 digits 7-12 \"121.500\""}));

  emulator.HandleOutputReport(1, p::BuildSwitchMatrixMode(p::SwitchMode::kSwitches64));
  // The press has to come before the unplug below, because an unplugged board takes no switch.
  emulator.Press(3);
  // Datalines are on when their bit is low: 0xFE clears only bit 0, which is reported as "dataline
  // 1 on".
  const p::PortReport ports = p::BuildPortWrite({0xFE, -1, -1, -1});
  emulator.HandleOutputReport(0, ports);
  emulator.Unplug();
  // The lines come in an order of their own, not that of the events: the unplug happened last and
  // is listed first.
  EXPECT_EQ(board.Changes(shown, board.LookNow()),
            (std::vector<std::string>{"R1 unplugged", "R1 dataline 1 on", "R1 reporting 64",
                                      "R1 switch 3 closed"}));
}

TEST(BoardEmuPanel, LampsAreLedsOutsideTheDigits) {
  Board board(BoardDescription{0x3305, "", 1000, {}});
  // A board without a serial goes by "-", which also starts its change lines.
  EXPECT_EQ(board.Name(), "-");
  const Look before = board.LookNow();
  BoardEmulator& emulator = board.Emulator();
  emulator.HandleOutputReport(1, p::BuildLedMatrixMode(true));
  // LEDs 1 and 3: column 1, rows 0 and 2. Column 1 is no digit of the transponder panel.
  p::LedRow row0 = {0x01, 0, 0, 0};
  // Bit 0 of the first byte is column 1. The same column in row 2 is LED 3, as the numbers run
  // down the rows.
  p::LedRow row2 = {0x01, 0, 0, 0};
  emulator.HandleOutputReport(1, p::BuildLedMatrixRow(0, row0));
  emulator.HandleOutputReport(1, p::BuildLedMatrixRow(2, row2));
  EXPECT_EQ(board.Changes(before, board.LookNow()),
            (std::vector<std::string>{"- led 1 on", "- led 3 on"}));
}

// A digit is three strings of four characters each. The fourth character is the place of the
// decimal point, used in the bottom string only.
TEST(BoardEmuPanel, DrawsSevenSegmentDigits) {
  const auto eight = DrawDigit(p::SegmentPattern('8') | p::kDecimalPoint);
  EXPECT_EQ(eight[0], " _  ");
  EXPECT_EQ(eight[1], "|_| ");
  EXPECT_EQ(eight[2], "|_|.");
  const auto one = DrawDigit(p::SegmentPattern('1'));
  // Unlit segments are drawn as spaces, so a narrow or blank digit keeps the full width and digits
  // set side by side stay in line.
  EXPECT_EQ(one[0], "    ");
  EXPECT_EQ(one[1], "  | ");
  EXPECT_EQ(one[2], "  | ");
  const auto blank = DrawDigit(0);
  EXPECT_EQ(blank[1], "    ");
}

}  // namespace
}  // namespace qo::boardemu
