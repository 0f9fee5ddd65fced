// The Ondrix boards' report format, in one place: which bytes go out for each operation and how
// the answers read. Everything here is pure (no I/O, no locks), so the device object and the board
// emulator share one codec and cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller_info.h"

namespace qo::protocol {

// ---------------------------------------------------------------------------------------------
// Pipes and report ids. Byte 0 of every report is its id; lengths include it.

inline constexpr int kPortPipe = 0;      // writes the four dataline ports
inline constexpr int kFunctionPipe = 1;  // LED matrix, switches, board memory, port read-back
inline constexpr std::size_t kPortReportLength = 5;
inline constexpr std::size_t kFunctionReportLength = 8;

using FunctionReport = std::array<std::uint8_t, kFunctionReportLength>;
using PortReport = std::array<std::uint8_t, kPortReportLength>;

namespace id {
// Function pipe, both directions unless noted.
inline constexpr std::uint8_t kI2CMode = 0x01;           // out
inline constexpr std::uint8_t kI2CWrite = 0x02;          // out, and its answer in
inline constexpr std::uint8_t kI2CRead = 0x03;           // out, and its answer in
inline constexpr std::uint8_t kLedMatrixMode = 0x14;     // out
inline constexpr std::uint8_t kLedMatrixRow = 0x15;      // out
inline constexpr std::uint8_t kSwitchMatrixMode = 0x18;  // out; coming in it breaks a state apart
inline constexpr std::uint8_t kSwitchStateALow = 0x19;   // in; out it asks for the state
inline constexpr std::uint8_t kSwitchStateBLow = 0x1A;   // in
inline constexpr std::uint8_t kSwitchStateAHigh = 0x1B;  // in
inline constexpr std::uint8_t kSwitchStateBHigh = 0x1C;  // in
inline constexpr std::uint8_t kPortReadBack = 0xFF;      // out asks, in answers
// Port pipe.
inline constexpr std::uint8_t kPortWrite = 0x00;
}  // namespace id

// ---------------------------------------------------------------------------------------------
// Report kinds: incoming function-pipe reports are sorted by id into one queue per kind.

inline constexpr int kKindNone = 0;  // dropped
inline constexpr int kKindI2C = 1;
inline constexpr int kKindSwitch = 4;
inline constexpr int kKindPortReadBack = 5;
inline constexpr int kReportKindCount = 8;  // kinds are 1..8

int ReportKindOf(std::uint8_t reportId);

// ---------------------------------------------------------------------------------------------
// Output report builders. Unused bytes are zero.

enum class SwitchMode : std::uint8_t { kOff = 0, kSwitches64 = 1, kSwitches128 = 2 };

FunctionReport BuildI2CMode(bool on);
// First step of a board memory read: selects `address` on the memory at `index` (1..8).
FunctionReport BuildI2CWrite(int index, std::uint8_t address);
// Second step: asks for `count` (1..4) bytes from the memory at `index`.
FunctionReport BuildI2CRead(int index, int count);
FunctionReport BuildLedMatrixMode(bool on);
FunctionReport BuildSwitchMatrixMode(SwitchMode mode);
FunctionReport BuildSwitchStateRequest();
FunctionReport BuildPortReadBackRequest();

inline constexpr std::uint8_t I2CWriteAddress(int index) {
  return static_cast<std::uint8_t>(0xA0 + 2 * (index - 1));
}
inline constexpr std::uint8_t I2CReadAddress(int index) {
  return static_cast<std::uint8_t>(0xA1 + 2 * (index - 1));
}
inline constexpr bool IsValidMemoryIndex(int index) {
  return index >= 1 && index <= 8;
}

// ---------------------------------------------------------------------------------------------
// Input report parsers. Each takes the whole report as read (8 bytes on the function pipe).

// Answer to an I2C write: id 0x02 and the bus reported no error.
bool IsI2CWriteAcknowledged(std::span<const std::uint8_t> report);
// Answer to an I2C read of `count` (1..4) bytes: the bytes, or nothing for a wrong id, the
// error bit, a short report or a count out of range.
std::optional<std::vector<std::uint8_t>> ParseI2CReadAnswer(std::span<const std::uint8_t> report,
                                                            int count);
// Port read-back: the four port values, or nothing when the report is not an 0xFF report.
std::optional<std::array<std::uint8_t, 4>> ParsePortReadBack(std::span<const std::uint8_t> report);

// ---------------------------------------------------------------------------------------------
// Request/answer exchanges over the function pipe. The device object supplies the transport
// (and holds its lock around the exchange); the steps and checks live here.

class FunctionPipeChannel {
 public:
  virtual ~FunctionPipeChannel() = default;
  // Writes one whole report; false when it was not written in full.
  virtual bool Send(const FunctionReport& report) = 0;
  // The next incoming report of `kind`, or nothing when none arrives.
  virtual std::optional<FunctionReport> Next(int kind) = 0;
};

// Reads `out.size()` (1..4) bytes at `address` of the memory at `index`. On failure `out` is left
// untouched and the result is false.
bool ReadBoardMemory(FunctionPipeChannel& channel, int index, std::uint8_t address,
                     std::span<std::uint8_t> out);
// Asks for the current port values; nothing when the request cannot be sent or the answer is not a
// read-back report.
std::optional<std::array<std::uint8_t, 4>> ReadPortsBack(FunctionPipeChannel& channel);

// ---------------------------------------------------------------------------------------------
// Board memory: what describes a board, and how it is turned into a ControllerInfo.

namespace memory {
inline constexpr std::uint8_t kDatalineRange = 0x63;  // first, last
inline constexpr std::uint8_t kFeatures0 = 0x65;      // feature bits 0..7, 8..15
inline constexpr std::uint8_t kDigitRange = 0x67;
inline constexpr std::uint8_t kSwitchRange = 0x69;
inline constexpr std::uint8_t kLedRange = 0x7B;
inline constexpr std::uint8_t kUpdateLevel = 0x7F;  // 1 byte
inline constexpr std::uint8_t kBoardType = 0x80;    // high, low
inline constexpr std::uint8_t kDate = 0x83;         // 3 numbers
inline constexpr std::uint8_t kFeatures2 = 0x90;    // feature bits 16..23, 24..31
inline constexpr std::size_t kSize = 256;
}  // namespace memory

inline constexpr std::uint32_t kFeatureSwitches = 1u << 0;
inline constexpr std::uint32_t kFeatureLeds = 1u << 8;
inline constexpr std::uint32_t kFeatureDigits = 1u << 10;
inline constexpr std::uint32_t kFeatureDatalines = 1u << 13;

using BoardMemoryImage = std::array<std::uint8_t, memory::kSize>;

// The contents of a board memory as the board's maker writes them. Ranges are stored in one byte
// each, so an LED range ending at 256 is stored with last = 0.
struct BoardMemoryContents {
  std::uint8_t typeHigh = 0xFF;
  std::uint8_t typeLow = 0xFF;
  std::uint32_t features = 0;
  std::uint8_t switchFirst = 0, switchLast = 0;
  std::uint8_t ledFirst = 0, ledLast = 0;
  std::uint8_t digitFirst = 0, digitLast = 0;
  std::uint8_t datalineFirst = 0, datalineLast = 0;
  std::uint8_t updateLevel = 0;
  std::array<std::uint8_t, 3> date = {};
};

// A memory image holding `contents` at its addresses; every other byte is 0xFF (erased).
BoardMemoryImage EncodeBoardMemory(const BoardMemoryContents& contents);
// An erased memory: every byte 0xFF.
BoardMemoryImage BlankBoardMemory();

// Reads `out.size()` bytes at a board memory address; false when the exchange failed.
class BoardMemoryReader {
 public:
  virtual ~BoardMemoryReader() = default;
  virtual bool Read(std::uint8_t address, std::span<std::uint8_t> out) = 0;
};

// Reads straight from a memory image, as the board's memory chip does (addresses wrap at 256).
class ImageMemoryReader final : public BoardMemoryReader {
 public:
  explicit ImageMemoryReader(const BoardMemoryImage& image) : image_(image) {}
  bool Read(std::uint8_t address, std::span<std::uint8_t> out) override;

 private:
  const BoardMemoryImage& image_;
};

// Fills `info` from the board memory, with every correction the boards need (LED range, known
// board types, the two boards with wrong memory contents). On any failed read the result is false
// and `info` is unchanged. A board memory with no usable date keeps `info`'s previous date text.
bool FillControllerInfoFromMemory(BoardMemoryReader& reader, std::string_view serialNumber,
                                  ControllerInfo& info);
// The same over a function pipe, reading memory index 1 (the I2C mode must already be on).
bool FillControllerInfo(FunctionPipeChannel& channel, std::string_view serialNumber,
                        ControllerInfo& info);

struct BoardTypePair {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  friend bool operator==(const BoardTypePair&, const BoardTypePair&) = default;
};

// Two boards were shipped with a wrong type in their memory; their serial numbers identify them.
BoardTypePair CorrectBoardTypeForSerial(BoardTypePair type, std::string_view serialNumber);
// Reads just the board type of memory `index` (1..8), corrected for the serial number; nothing
// when the read fails, the index is out of range or either byte is 0xFF.
std::optional<BoardTypePair> ReadBoardTypeOnly(FunctionPipeChannel& channel, int index,
                                               std::string_view serialNumber);

// The type bytes of a filled record ("3318" gives 0x33 0x18, case ignored); nothing when the
// record has no type text yet.
std::optional<BoardTypePair> BoardTypeOf(const ControllerInfo& info);
// Board type as a number (high x 256 + low), or -1 when the record has no type text yet.
int BoardTypeNumber(const ControllerInfo& info);
// "%.02d/%.02d/%.02d".
std::string FormatBoardDate(int a, int b, int c);

// ---------------------------------------------------------------------------------------------
// LED matrix: 8 rows of 32 columns, four column bytes per row (column c is bit c mod 8 of byte
// c div 8). LED n is row (n - 1) mod 8, column (n - 1) div 8, so LEDs run down a column first.

inline constexpr int kLedRows = 8;
inline constexpr int kLedColumns = 32;
inline constexpr int kLedCount = kLedRows * kLedColumns;
inline constexpr int kDigitPositions = kLedColumns;

using LedRow = std::array<std::uint8_t, 4>;
using LedMatrixRows = std::array<LedRow, kLedRows>;

struct MatrixPlace {
  int row = 0;
  int columnByte = 0;
  int bit = 0;
  friend bool operator==(const MatrixPlace&, const MatrixPlace&) = default;
};

// Where LED `number` (1..256) sits; nothing for numbers outside 1..256, which no LED has.
std::optional<MatrixPlace> PlaceOfLed(int number);
LedRow WithBit(LedRow row, const MatrixPlace& place, bool on);
bool IsBitSet(const LedMatrixRows& rows, const MatrixPlace& place);
// Whether LED `number` is set in `rows` (false for numbers outside 1..256).
bool IsLedSet(const LedMatrixRows& rows, int number);
FunctionReport BuildLedMatrixRow(int row, const LedRow& columns);
// The row and columns of a row report (id 0x15, row 0..7); nothing for anything else.
struct ParsedLedRow {
  int row = 0;
  LedRow columns = {};
};
std::optional<ParsedLedRow> ParseLedMatrixRow(std::span<const std::uint8_t> report);

// ---------------------------------------------------------------------------------------------
// 7-segment digits: digit position p is matrix column p - 1; row i carries segment bit i
// (bit 0 = a ... bit 6 = g, bit 7 = decimal point).

inline constexpr std::uint8_t kDecimalPoint = 0x80;

// The segment pattern of one character; characters above 0x7F and unknown ones are blank.
std::uint8_t SegmentPattern(char c);
// The character a person reads from a pattern without its decimal point (' ' for blank, '?' for
// a pattern no character has).
char CharacterOfPattern(std::uint8_t pattern);

// The text actually shown for `text` laid out in `width` digits (-1 = the whole text), padded
// with `fill` after (justify 0) or before (justify 1) it, or cut to its first (0) or last (1)
// digits. '.' characters count as no digit, up to `width` of them. Any other justify, or a width
// below -1, shows nothing.
std::string BuildDisplayString(std::string_view text, int width, int justify, char fill);

struct DigitWrite {
  int position = 0;  // 1-based digit position; may lie outside 1..32
  std::uint8_t pattern = 0;
  friend bool operator==(const DigitWrite&, const DigitWrite&) = default;
};
// One entry per digit of `display`, from `firstDigit` on; a '.' right after a character lights
// that character's decimal point instead of taking a digit of its own.
std::vector<DigitWrite> LayOutDigits(int firstDigit, std::string_view display);
// `rows` with the columns of the given digits replaced by their patterns; digits outside 1..32
// are ignored and every other column keeps its bits.
LedMatrixRows ApplyDigits(LedMatrixRows rows, std::span<const DigitWrite> digits);
// Everything above in one step: the matrix rows after showing `text`.
LedMatrixRows RowsForSevenSegment(const LedMatrixRows& rows, int firstDigit, std::string_view text,
                                  int width, int justify, char fill);
// The pattern shown at digit position `position` (0 outside 1..32).
std::uint8_t DigitPatternAt(const LedMatrixRows& rows, int position);
// What a person reads on positions first..last: one character per digit, followed by '.' when its
// decimal point is lit ("118.000"); a digit with only its point lit reads " .".
std::string DigitsText(const LedMatrixRows& rows, int first, int last);

// ---------------------------------------------------------------------------------------------
// Datalines: 32 output lines in 4 ports; a cleared bit pulls the line low, which switches the
// load on. Ports hold -1 while their value is not known; that goes out as 0xFF.

inline constexpr int kDatalinePorts = 4;
inline constexpr int kDatalines = 32;

struct DatalinePlace {
  int port = 0;
  int bit = 0;
  friend bool operator==(const DatalinePlace&, const DatalinePlace&) = default;
};
// Dataline d (1..32) is port (d - 1) div 8, bit (d - 1) mod 8; nothing outside 1..32.
std::optional<DatalinePlace> PlaceOfDataline(int dataline);
int DatalineNumber(const DatalinePlace& place);
// `value` (a port value, -1 taken as 0xFF) with `bit` cleared when `on`, set when not.
std::int32_t PortValueWithBit(std::int32_t value, int bit, bool on);
PortReport BuildPortWrite(const std::array<std::int32_t, kDatalinePorts>& ports);
// The four port values of a port-pipe report (id 0x00, 5 bytes); nothing for anything else.
std::optional<std::array<std::uint8_t, 4>> ParsePortWrite(std::span<const std::uint8_t> report);

// ---------------------------------------------------------------------------------------------
// Switches: eight 16-bit words. Low byte bit b of word w is switch 8w + b + 1 (1..64); high byte
// bit b is switch 64 + 8w + b + 1 (65..128, only reported in the 128-switch mode).

inline constexpr int kSwitchWords = 8;
inline constexpr int kMaxSwitches = 128;
using SwitchWords = std::array<std::uint16_t, kSwitchWords>;

struct SwitchPlace {
  int word = 0;
  int bit = 0;  // 0..15 within the word
  friend bool operator==(const SwitchPlace&, const SwitchPlace&) = default;
};
std::optional<SwitchPlace> PlaceOfSwitch(int number);  // nothing outside 1..128
int SwitchNumber(const SwitchPlace& place);
bool IsSwitchSet(const SwitchWords& words, int number);
SwitchWords WithSwitch(SwitchWords words, int number, bool set);

// Gathers the state reports into the eight words. A 0x19 report completes a state; parts that
// arrive after it belong to the next one. A stray 0x18 puts the sequence out of step, and while
// it is, the high-byte parts (0x1B, 0x1C) are ignored until the next 0x19.
class SwitchStateAssembler {
 public:
  // Takes one kind-4 report; true when it completed a state (a 0x19 report).
  bool Feed(std::span<const std::uint8_t> report);
  const SwitchWords& Words() const { return words_; }
  bool OutOfStep() const { return outOfStep_; }
  void Reset();

 private:
  SwitchWords words_ = {};
  bool outOfStep_ = false;
};

// The reports a board sends for a state, in the order it sends them: the parts first and 0x19,
// which completes the state, last. The high-byte parts are included only with `withHighBytes`.
std::vector<FunctionReport> BuildSwitchStateReports(const SwitchWords& words, bool withHighBytes);

struct SwitchEvent {
  int number = 0;
  int state = 0;
  friend bool operator==(const SwitchEvent&, const SwitchEvent&) = default;
};
// The switches to report for a completed state, in reporting order: with `full` every switch
// (1..64, then 65..128 in the 128-switch mode), otherwise only those whose bit differs from
// `last`. Switches 65..128 are only considered in the 128-switch mode.
std::vector<SwitchEvent> SwitchEventsToReport(const SwitchWords& now, const SwitchWords& last,
                                              bool full, SwitchMode mode);

}  // namespace qo::protocol
