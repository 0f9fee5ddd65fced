/*
 * Builds the reports sent to a board, takes apart those it answers with, and turns LED, digit,
 * dataline and switch numbers into bytes and bits and back. An exchange is a Send on the channel
 * followed by a Next for the kind of report expected, and the answer then goes through a parser
 * that checks its id and length. Board memory is decoded through BoardMemoryReader, so a live
 * board and a memory image take the same path. The matrix and switch helpers take their state by
 * value and return the changed copy, which the caller has to store. Only SwitchStateAssembler
 * keeps state from one report to the next, and it depends on the order in which they arrive.
 */
#include "controller/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qo::protocol {

namespace {

// The report starts zeroed, so bytes a builder does not set go out as 0.
FunctionReport Report(std::uint8_t reportId) {
  FunctionReport report = {};
  report[0] = reportId;
  return report;
}

// Keeps the low eight bits and does not clamp: 256 becomes 0 and -1 becomes 0xFF.
std::uint8_t Byte(int value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

// In an answer the top bit of the status byte means failure. In a write request the same bit is
// the write flag, so a request that came back unchanged would not pass as an acknowledgement.
constexpr bool HasErrorBit(std::uint8_t status) {
  return (status & 0x80) != 0;
}

// Adapts a function pipe to the memory reader of index 1, the board's own memory.
class ChannelMemoryReader final : public BoardMemoryReader {
 public:
  // The channel is held by reference and has to outlive the reader.
  explicit ChannelMemoryReader(FunctionPipeChannel& channel) : channel_(channel) {}
  bool Read(std::uint8_t address, std::span<std::uint8_t> out) override {
    return ReadBoardMemory(channel_, 1, address, out);
  }

 private:
  FunctionPipeChannel& channel_;
};

// The comparison is exact, upper case included. A match alone changes nothing: both users also
// require the type bytes 0x4C, 0x5A before they correct a board.
bool IsMisprogrammedSerial(std::string_view serialNumber) {
  return serialNumber == "0000082E" || serialNumber == "0000082F";
}

// Gives -1 for anything else, the terminating zero included, which is how BoardTypeOf notices a
// text that is too short.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Segment patterns by character code 0..127.
constexpr std::array<std::uint8_t, 128> MakeSegmentTable() {
  // Starting from zero makes every character without an entry, such as the space, a blank digit.
  std::array<std::uint8_t, 128> t = {};
  struct Entry {
    const char* chars;
    std::uint8_t pattern;
  };
  // Every character in an entry's text gets that entry's pattern. Bit n of a pattern ends up in
  // matrix row n (see ApplyDigits). Only '.' uses bit 7, so the other characters can have a
  // decimal point added without losing a segment.
  constexpr Entry entries[] = {
      {"0O", 0x3F}, {"1I", 0x06}, {"2Zz", 0x5B}, {"3", 0x4F},  {"4", 0x66},  {"5Ss", 0x6D},
      {"6", 0x7D},  {"7T", 0x07}, {"8B", 0x7F},  {"9q", 0x67}, {"A", 0x77},  {"C", 0x39},
      {"D", 0x1F},  {"E", 0x79},  {"Ff", 0x71},  {"G", 0x3D},  {"H", 0x76},  {"J", 0x1E},
      {"K", 0x7A},  {"L", 0x38},  {"M", 0x15},   {"N", 0x37},  {"Pp", 0x73}, {"Q", 0x6B},
      {"R", 0x33},  {"U", 0x3E},  {"V", 0x72},   {"W", 0x7E},  {"Xx", 0x64}, {"Yy", 0x6E},
      {"a", 0x5F},  {"b", 0x7C},  {"c", 0x58},   {"d", 0x5E},  {"e", 0x7B},  {"g", 0x6F},
      {"h", 0x74},  {"i#", 0x04}, {"j", 0x0E},   {"k", 0x75},  {"l", 0x30},  {"m", 0x14},
      {"n", 0x54},  {"o", 0x5C},  {"r", 0x50},   {"t", 0x78},  {"u", 0x1C},  {"v", 0x62},
      {"w", 0x2A},  {"!", 0x01},  {"\"", 0x02},  {"$_", 0x08}, {"%", 0x10},  {"&", 0x20},
      {"'-", 0x40}, {".", 0x80},
  };
  for (const Entry& e : entries) {
    for (const char* c = e.chars; *c != '\0'; ++c)
      t[static_cast<unsigned char>(*c)] = e.pattern;
  }
  return t;
}

constexpr std::array<std::uint8_t, 128> kSegmentTable = MakeSegmentTable();

// When several characters share a pattern, the one a person most likely means is read back.
constexpr std::string_view kReadingPreference =
    "0123456789ACDEFGHJKLMNPQRUVWXYabcdeghijklmnortuvw-_!\"%&";

}  // namespace

// ---------------------------------------------------------------------------------------------

int ReportKindOf(std::uint8_t reportId) {
  // Several ids can share one kind, so a report received by kind still needs its id checked. An id
  // not listed here gives kKindNone.
  switch (reportId) {
    case 1:
    case 2:
    case 3:
      return kKindI2C;
    case 4:
    case 5:
    case 6:
      return 2;
    case 8:
    case 9:
      return 3;
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
      return kKindSwitch;
    case 255:
      return kKindPortReadBack;
    case 12:
      return 6;
    case 20:
    case 21:
      return 7;
    case 0:
      return 8;
    default:
      return kKindNone;
  }
}

FunctionReport BuildI2CMode(bool on) {
  FunctionReport r = Report(id::kI2CMode);
  r[1] = on ? 1 : 0;
  return r;
}

// Carries no data for the memory: it only selects the address at which the following read starts.
FunctionReport BuildI2CWrite(int index, std::uint8_t address) {
  FunctionReport r = Report(id::kI2CWrite);
  r[1] = 0x82;  // write flag and the count of the two bytes that follow
  r[2] = I2CWriteAddress(index);
  r[3] = address;
  return r;
}

// The count is cut to a byte without a check; ReadBoardMemory lets only 1 to 4 through.
FunctionReport BuildI2CRead(int index, int count) {
  FunctionReport r = Report(id::kI2CRead);
  r[1] = Byte(count);
  r[2] = I2CReadAddress(index);
  return r;
}

FunctionReport BuildLedMatrixMode(bool on) {
  FunctionReport r = Report(id::kLedMatrixMode);
  r[1] = on ? 1 : 0;
  return r;
}

// The enumerator's value is sent as it is, so renumbering SwitchMode would change what the board
// is told.
FunctionReport BuildSwitchMatrixMode(SwitchMode mode) {
  FunctionReport r = Report(id::kSwitchMatrixMode);
  r[1] = static_cast<std::uint8_t>(mode);
  return r;
}

// The request uses the id of the report that completes a switch state in
// SwitchStateAssembler::Feed.
FunctionReport BuildSwitchStateRequest() {
  return Report(id::kSwitchStateALow);
}

FunctionReport BuildPortReadBackRequest() {
  return Report(id::kPortReadBack);
}

// ---------------------------------------------------------------------------------------------

bool IsI2CWriteAcknowledged(std::span<const std::uint8_t> report) {
  // The length is tested first, so an empty or one-byte report counts as not acknowledged instead
  // of being read past its end.
  return report.size() >= 2 && report[0] == id::kI2CWrite && !HasErrorBit(report[1]);
}

std::optional<std::vector<std::uint8_t>> ParseI2CReadAnswer(std::span<const std::uint8_t> report,
                                                            int count) {
  // Checked before the conversion to an unsigned size below, where a negative count would turn
  // into a huge one.
  if (count < 1 || count > 4)
    return std::nullopt;
  // The data follows the id and the status byte, so a read of 4 bytes needs a report of at least
  // 6. Bytes beyond the count are ignored.
  if (report.size() < 2 + static_cast<std::size_t>(count))
    return std::nullopt;
  if (report[0] != id::kI2CRead || HasErrorBit(report[1]))
    return std::nullopt;
  return std::vector<std::uint8_t>(report.begin() + 2, report.begin() + 2 + count);
}

std::optional<std::array<std::uint8_t, 4>> ParsePortReadBack(std::span<const std::uint8_t> report) {
  // Longer reports are accepted and only bytes 1 to 4 are used, one for each port; ParsePortWrite,
  // in contrast, insists on the exact length.
  if (report.size() < 5 || report[0] != id::kPortReadBack)
    return std::nullopt;
  return std::array<std::uint8_t, 4>{report[1], report[2], report[3], report[4]};
}

// Reads 1 to 4 bytes in two exchanges: the first selects the address, the second fetches the data.
// `out` is written only after both have succeeded, so a failed read leaves it as it was.
bool ReadBoardMemory(FunctionPipeChannel& channel, int index, std::uint8_t address,
                     std::span<std::uint8_t> out) {
  const int count = static_cast<int>(out.size());
  if (count < 1 || count > 4)
    return false;
  if (!channel.Send(BuildI2CWrite(index, address)))
    return false;
  // The acknowledgement has to be taken before the read is sent. Both answers are of kind
  // kKindI2C, so one left waiting would be taken for the answer to the read.
  const std::optional<FunctionReport> selected = channel.Next(kKindI2C);
  if (!selected || !IsI2CWriteAcknowledged(*selected))
    return false;
  if (!channel.Send(BuildI2CRead(index, count)))
    return false;
  const std::optional<FunctionReport> answer = channel.Next(kKindI2C);
  if (!answer)
    return false;
  const std::optional<std::vector<std::uint8_t>> bytes = ParseI2CReadAnswer(*answer, count);
  if (!bytes)
    return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// A failed send, a missing answer and a malformed answer all give nullopt; the caller cannot tell
// them apart.
std::optional<std::array<std::uint8_t, 4>> ReadPortsBack(FunctionPipeChannel& channel) {
  if (!channel.Send(BuildPortReadBackRequest()))
    return std::nullopt;
  const std::optional<FunctionReport> answer = channel.Next(kKindPortReadBack);
  if (!answer)
    return std::nullopt;
  return ParsePortReadBack(*answer);
}

// ---------------------------------------------------------------------------------------------

BoardMemoryImage BlankBoardMemory() {
  BoardMemoryImage image;
  // 0xFF is what the decoder takes for unprogrammed: a type byte of 0xFF means no board type.
  image.fill(0xFF);
  return image;
}

// The counterpart of FillControllerInfoFromMemory. The feature bits are stored lowest byte first
// in two pairs with an address each: 0x501 becomes 0x01, 0x05 in the first pair and 0, 0 in the
// second. Bytes not set here stay 0xFF.
BoardMemoryImage EncodeBoardMemory(const BoardMemoryContents& c) {
  BoardMemoryImage m = BlankBoardMemory();
  m[memory::kBoardType] = c.typeHigh;
  m[memory::kBoardType + 1] = c.typeLow;
  m[memory::kFeatures0] = Byte(static_cast<int>(c.features & 0xFF));
  m[memory::kFeatures0 + 1] = Byte(static_cast<int>((c.features >> 8) & 0xFF));
  m[memory::kFeatures2] = Byte(static_cast<int>((c.features >> 16) & 0xFF));
  m[memory::kFeatures2 + 1] = Byte(static_cast<int>((c.features >> 24) & 0xFF));
  m[memory::kSwitchRange] = c.switchFirst;
  m[memory::kSwitchRange + 1] = c.switchLast;
  m[memory::kLedRange] = c.ledFirst;
  m[memory::kLedRange + 1] = c.ledLast;
  m[memory::kDigitRange] = c.digitFirst;
  m[memory::kDigitRange + 1] = c.digitLast;
  m[memory::kDatalineRange] = c.datalineFirst;
  m[memory::kDatalineRange + 1] = c.datalineLast;
  m[memory::kUpdateLevel] = c.updateLevel;
  for (std::size_t i = 0; i < c.date.size(); ++i)
    m[memory::kDate + i] = c.date[i];
  return m;
}

// Never fails: an address past the end of the image wraps round to its start.
bool ImageMemoryReader::Read(std::uint8_t address, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = image_[(address + i) % image_.size()];
  return true;
}

// Both the serial number and the type must match, so a board with one of these serial numbers but
// another type keeps its own. FillControllerInfoFromMemory tests the same condition, and the two
// have to stay in step.
BoardTypePair CorrectBoardTypeForSerial(BoardTypePair type, std::string_view serialNumber) {
  if (IsMisprogrammedSerial(serialNumber) && type.high == 0x4C && type.low == 0x5A) {
    return {0x33, 0x05};
  }
  return type;
}

// Each number is padded to at least two digits: 5, 3, 12 gives "05/03/12". The buffer has room for
// three ints of any value.
std::string FormatBoardDate(int a, int b, int c) {
  char text[48];
  std::snprintf(text, sizeof text, "%.02d/%.02d/%.02d", a, b, c);
  return text;
}

// Reads the type, the features, the ranges the features call for, the update level and the date,
// then corrects the values for particular boards. The first read that fails ends it with false.
// `info` is assigned only at the end, so it is then unchanged.
bool FillControllerInfoFromMemory(BoardMemoryReader& reader, std::string_view serialNumber,
                                  ControllerInfo& info) {
  std::array<std::uint8_t, 4> b = {};

  if (!reader.Read(memory::kBoardType, std::span(b.data(), 2)))
    return false;
  // One byte of 0xFF is enough to make the whole type count as blank.
  BoardTypePair type{0xFF, 0xFF};
  if (b[0] != 0xFF && b[1] != 0xFF)
    type = {b[0], b[1]};

  if (!reader.Read(memory::kFeatures0, std::span(b.data(), 2)))
    return false;
  // The two feature pairs have addresses of their own, so they are read separately into the two
  // halves of `b`.
  if (!reader.Read(memory::kFeatures2, std::span(b.data() + 2, 2)))
    return false;
  std::uint32_t features =
      b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
  // Blank memory would otherwise claim every feature, and its ranges would be read as 255 to 255.
  // A board that has a type keeps its feature bits even when all are set.
  if (features == 0xFFFFFFFFu && type.high == 0xFF && type.low == 0xFF)
    features = 0;

  struct Range {
    int first = 0;
    int last = 0;
  };
  // A feature the board lacks is no failure: its range stays 0 to 0, which gives a count of 0
  // below.
  auto readRange = [&](std::uint32_t featureBit, std::uint8_t address, Range& range) {
    if ((features & featureBit) == 0)
      return true;
    std::array<std::uint8_t, 2> pair = {};
    if (!reader.Read(address, pair))
      return false;
    range = {pair[0], pair[1]};
    return true;
  };
  Range switches, leds, digits, datalines;
  if (!readRange(kFeatureSwitches, memory::kSwitchRange, switches) ||
      !readRange(kFeatureLeds, memory::kLedRange, leds) ||
      !readRange(kFeatureDigits, memory::kDigitRange, digits) ||
      !readRange(kFeatureDatalines, memory::kDatalineRange, datalines)) {
    return false;
  }

  // LED 256 does not fit in the byte that holds the last LED: boards store it as 0 (or 255).
  if ((leds.first == 1 && (leds.last == 255 || leds.last == 0)) ||
      (leds.first != 0 && leds.first != 1 && leds.last == 0)) {
    // A stored 41 to 0 becomes 41 to 256, which is 216 LEDs. A last LED of 255 is changed only
    // when the first is 1, so 41 to 255 stays, and so does 0 to 0, which means no LEDs.
    leds.last = 256;
  }

  if (!reader.Read(memory::kUpdateLevel, std::span(b.data(), 1)))
    return false;
  int updateLevel = b[0];
  std::array<std::uint8_t, 3> date = {};
  if (!reader.Read(memory::kDate, date))
    return false;

  // These bits are added after the ranges were read, so they cause no further read of the memory.
  if (type.high == 0x33 && type.low == 0x1A)
    features |= (1u << 16) | (1u << 17);
  // Below update level 5 this type gets datalines 15 and 16, whatever its memory says.
  if (type.high == 0x33 && type.low == 0x0A && updateLevel < 5)
    datalines = {15, 16};

  // Replaces the whole record, so it comes after everything taken from memory and after the other
  // corrections. Only the date is kept as read. The ranges give 24 switches, 9 LEDs, 4 digits and
  // no datalines.
  if (IsMisprogrammedSerial(serialNumber) && type.high == 0x4C && type.low == 0x5A) {
    type = {0x33, 0x05};
    features = 0x501;
    switches = {1, 24};
    leds = {41, 49};
    digits = {2, 5};
    datalines = {0, 0};
    updateLevel = 2;
  }

  // Working on a copy keeps the fields that are not set here, and BoardDate too when the date is
  // not usable.
  ControllerInfo filled = info;
  filled.LedFirst = leds.first;
  filled.LedLast = leds.last;
  // Both ends belong to the range: 41 to 49 is 9 LEDs. A last number of 0 means there are none,
  // and without the test 0 to 0 would count as 1.
  filled.LedCount = leds.last != 0 ? leds.last - leds.first + 1 : 0;
  filled.SwitchFirst = switches.first;
  filled.SwitchLast = switches.last;
  filled.SwitchCount = switches.last != 0 ? switches.last - switches.first + 1 : 0;
  filled.DigitFirst = digits.first;
  filled.DigitLast = digits.last;
  filled.DigitCount = digits.last != 0 ? digits.last - digits.first + 1 : 0;
  filled.DatalineFirst = datalines.first;
  filled.DatalineLast = datalines.last;
  // Datalines are judged by their first number, unlike the other three ranges.
  filled.DatalineCount = datalines.first != 0 ? datalines.last - datalines.first + 1 : 0;
  filled.Features = features;
  filled.UpdateLevel = updateLevel;
  // Always upper case and padded to two digits a byte: 0x33, 0x05 gives "3305". A blank type gives
  // "FFFF", not an empty text.
  std::snprintf(filled.BoardType, sizeof filled.BoardType, "%.02X%.02X", type.high, type.low);
  // Blank date bytes are 255 and fail the test against 100, so an unprogrammed date leaves
  // BoardDate as the caller had it.
  if (type.high != 0 && type.low != 0 && date[0] < 100 && date[1] < 100 && date[2] < 100) {
    const std::string text = FormatBoardDate(date[0], date[1], date[2]);
    // Clearing the field and copying at most one byte less than its size keeps the text
    // terminated, with no rest of a longer one behind it.
    std::memset(filled.BoardDate, 0, sizeof filled.BoardDate);
    std::memcpy(filled.BoardDate, text.data(), std::min(text.size(), sizeof filled.BoardDate - 1));
  }
  info = filled;
  return true;
}

// Every read is two exchanges on the channel, so this runs through many of them and ends at the
// first that fails.
bool FillControllerInfo(FunctionPipeChannel& channel, std::string_view serialNumber,
                        ControllerInfo& info) {
  ChannelMemoryReader reader(channel);
  return FillControllerInfoFromMemory(reader, serialNumber, info);
}

std::optional<BoardTypePair> ReadBoardTypeOnly(FunctionPipeChannel& channel, int index,
                                               std::string_view serialNumber) {
  if (!IsValidMemoryIndex(index))
    return std::nullopt;
  std::array<std::uint8_t, 2> b = {};
  if (!ReadBoardMemory(channel, index, memory::kBoardType, b))
    return std::nullopt;
  // A blank type is nullopt here, the same as a failed read, whereas FillControllerInfo succeeds
  // and writes "FFFF".
  const BoardTypePair type = CorrectBoardTypeForSerial({b[0], b[1]}, serialNumber);
  if (type.high == 0xFF || type.low == 0xFF)
    return std::nullopt;
  return type;
}

std::optional<BoardTypePair> BoardTypeOf(const ControllerInfo& info) {
  int digits[4];
  for (int i = 0; i < 4; ++i) {
    // Leaving at the first character that is not a hex digit also stops at the end of a short
    // text, before anything behind it is read.
    digits[i] = HexDigit(info.BoardType[i]);
    if (digits[i] < 0)
      return std::nullopt;
  }
  // "331A" gives 0x33, 0x1A. The blank "FFFF" is valid hex and gives 0xFF, 0xFF, not nullopt.
  return BoardTypePair{Byte(digits[0] * 16 + digits[1]), Byte(digits[2] * 16 + digits[3])};
}

int BoardTypeNumber(const ControllerInfo& info) {
  const std::optional<BoardTypePair> type = BoardTypeOf(info);
  if (!type)
    return -1;
  // "331A" gives 0x33 * 256 + 0x1A = 13082. A blank type gives 65535; -1 is kept for a text that
  // cannot be read.
  return type->high * 256 + type->low;
}

// ---------------------------------------------------------------------------------------------

std::optional<MatrixPlace> PlaceOfLed(int number) {
  if (number < 1 || number > kLedCount)
    return std::nullopt;
  // LEDs are numbered down a column before moving to the next. With eight rows, LED 41 is in row 0
  // of column 5, which is bit 5 of column byte 0.
  const int column = (number - 1) / kLedRows;
  return MatrixPlace{(number - 1) % kLedRows, column / 8, column % 8};
}

// Changes a copy and returns it. The row number in `place` is not used; the caller picks the row.
LedRow WithBit(LedRow row, const MatrixPlace& place, bool on) {
  const auto mask = static_cast<std::uint8_t>(1u << place.bit);
  std::uint8_t& byte = row[static_cast<std::size_t>(place.columnByte)];
  byte = on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
  return row;
}

// The place is not checked; it has to come from a number already found to be in range.
bool IsBitSet(const LedMatrixRows& rows, const MatrixPlace& place) {
  return (rows[static_cast<std::size_t>(place.row)][static_cast<std::size_t>(place.columnByte)] &
          (1u << place.bit)) != 0;
}

bool IsLedSet(const LedMatrixRows& rows, int number) {
  const std::optional<MatrixPlace> place = PlaceOfLed(number);
  // A number outside the matrix reads as not set.
  return place && IsBitSet(rows, *place);
}

// The row number is not checked here, but ParseLedMatrixRow refuses one of kLedRows or more.
FunctionReport BuildLedMatrixRow(int row, const LedRow& columns) {
  FunctionReport r = Report(id::kLedMatrixRow);
  r[1] = Byte(row);
  std::copy(columns.begin(), columns.end(), r.begin() + 2);
  return r;
}

std::optional<ParsedLedRow> ParseLedMatrixRow(std::span<const std::uint8_t> report) {
  // The row number is checked so that the caller can use it as an index into the rows.
  if (report.size() < 6 || report[0] != id::kLedMatrixRow || report[1] >= kLedRows) {
    return std::nullopt;
  }
  return ParsedLedRow{report[1], {report[2], report[3], report[4], report[5]}};
}

// ---------------------------------------------------------------------------------------------

std::uint8_t SegmentPattern(char c) {
  // Characters are taken as signed bytes: everything above 0x7F is blank.
  const int code = static_cast<signed char>(c);
  // The table has 128 entries, and a negative code converted to an index would lie far outside it.
  if (code < 0)
    return 0;
  return kSegmentTable[static_cast<std::size_t>(code)];
}

char CharacterOfPattern(std::uint8_t pattern) {
  // The decimal point is dropped here and DigitsText adds it back, so a digit showing only a point
  // reads as a space.
  pattern &= 0x7F;
  if (pattern == 0)
    return ' ';
  // The first match wins, so the order of the list decides: 0x06 is read as '1', though 'I' has
  // the same pattern. A pattern that no listed character has gives '?'.
  for (char c : kReadingPreference) {
    if (SegmentPattern(c) == pattern)
      return c;
  }
  return '?';
}

std::string BuildDisplayString(std::string_view text, int width, int justify, char fill) {
  // A width of -1 means the text as it is, whatever `justify` says. Otherwise 0 puts the text at
  // the left, 1 at the right, and any other value gives an empty string.
  if (width == -1)
    return std::string(text);
  if (width < -1)
    return {};
  const auto dotsInText = static_cast<int>(std::count(text.begin(), text.end(), '.'));
  // A point shares the digit before it, so up to `width` points are not counted as places. "12.5"
  // at width 4 takes 3 places and gets one fill character; the result has 5 characters for 4
  // digits.
  const int dots = std::min(dotsInText, width);
  const int n = static_cast<int>(text.size()) - dots;
  if (justify != 0 && justify != 1)
    return {};
  if (n < width) {
    const std::string padding(static_cast<std::size_t>(width - n), fill);
    return justify == 0 ? std::string(text) + padding : padding + std::string(text);
  }
  // The points come on top of the width: "123.45" at width 3 keeps 4 characters, "123." from the
  // left or "3.45" from the right. As n is at least `width` here, the text is long enough for the
  // cut.
  const auto keep = static_cast<std::size_t>(width + dots);
  return std::string(justify == 0 ? text.substr(0, keep) : text.substr(text.size() - keep));
}

std::vector<DigitWrite> LayOutDigits(int firstDigit, std::string_view display) {
  std::vector<DigitWrite> digits;
  bool canTakePoint = false;  // the last digit came from a character, not from a merged '.'
  for (char c : display) {
    // A '.' at the start, or after a point already merged, gets a digit of its own: "1..2" gives
    // three digits, a 1 with its point, a lone point and a 2.
    if (c == '.' && canTakePoint) {
      digits.back().pattern |= kDecimalPoint;
      canTakePoint = false;
      continue;
    }
    digits.push_back({firstDigit + static_cast<int>(digits.size()), SegmentPattern(c)});
    canTakePoint = true;
  }
  return digits;
}

// The digit at position p is column p - 1 of the matrix that also holds the LEDs, so digit p and
// LEDs (p - 1) * kLedRows + 1 to p * kLedRows are the same bits, and writing one changes the
// other.
LedMatrixRows ApplyDigits(LedMatrixRows rows, std::span<const DigitWrite> digits) {
  for (const DigitWrite& d : digits) {
    // Digits off the display are skipped, so a text that is too long is cut and spoils no other
    // column.
    if (d.position < 1 || d.position > kDigitPositions)
      continue;
    const int column = d.position - 1;
    for (int row = 0; row < kLedRows; ++row) {
      const MatrixPlace place{row, column / 8, column % 8};
      auto& r = rows[static_cast<std::size_t>(row)];
      // Rows whose bit is 0 are written too; otherwise segments of the previous character would
      // stay lit.
      r = WithBit(r, place, (d.pattern >> row) & 1);
    }
  }
  return rows;
}

// Only the columns of the digits laid out change; an empty display string returns the rows as they
// were.
LedMatrixRows RowsForSevenSegment(const LedMatrixRows& rows, int firstDigit, std::string_view text,
                                  int width, int justify, char fill) {
  const std::vector<DigitWrite> digits =
      LayOutDigits(firstDigit, BuildDisplayString(text, width, justify, fill));
  return ApplyDigits(rows, digits);
}

std::uint8_t DigitPatternAt(const LedMatrixRows& rows, int position) {
  // A position off the display reads as blank, the same as a digit with nothing lit.
  if (position < 1 || position > kDigitPositions)
    return 0;
  const int column = position - 1;
  std::uint8_t pattern = 0;
  for (int row = 0; row < kLedRows; ++row) {
    if (IsBitSet(rows, {row, column / 8, column % 8})) {
      pattern = static_cast<std::uint8_t>(pattern | (1u << row));
    }
  }
  return pattern;
}

// The points are characters of their own, so the text can be longer than the number of digits. A
// lone point comes out as " .", which LayOutDigits turns back into the same single digit. When
// `first` is greater than `last` the text is empty.
std::string DigitsText(const LedMatrixRows& rows, int first, int last) {
  std::string text;
  for (int p = first; p <= last; ++p) {
    const std::uint8_t pattern = DigitPatternAt(rows, p);
    text += CharacterOfPattern(pattern);
    if (pattern & kDecimalPoint)
      text += '.';
  }
  return text;
}

// ---------------------------------------------------------------------------------------------

std::optional<DatalinePlace> PlaceOfDataline(int dataline) {
  if (dataline < 1 || dataline > kDatalines)
    return std::nullopt;
  // Dataline 10 is bit 1 of port 1; DatalineNumber goes back with 1 * 8 + 1 + 1.
  return DatalinePlace{(dataline - 1) / 8, (dataline - 1) % 8};
}

int DatalineNumber(const DatalinePlace& place) {
  return place.port * 8 + place.bit + 1;
}

// A dataline is on when its bit is 0: switching bit 0 on turns 0xFF into 0xFE. Only the low byte
// of `value` counts, so -1 acts as all datalines off. `bit` has to be 0 to 7.
std::int32_t PortValueWithBit(std::int32_t value, int bit, bool on) {
  const std::uint32_t byte = static_cast<std::uint32_t>(value) & 0xFFu;
  const std::uint32_t mask = 1u << bit;
  return static_cast<std::int32_t>(on ? (byte & ~mask) : (byte | mask));
}

// Port i goes into byte i + 1, cut to its low eight bits.
PortReport BuildPortWrite(const std::array<std::int32_t, kDatalinePorts>& ports) {
  PortReport r = {};
  r[0] = id::kPortWrite;
  for (std::size_t i = 0; i < ports.size(); ++i)
    r[i + 1] = Byte(ports[i]);
  return r;
}

std::optional<std::array<std::uint8_t, 4>> ParsePortWrite(std::span<const std::uint8_t> report) {
  if (report.size() != kPortReportLength || report[0] != id::kPortWrite)
    return std::nullopt;
  return std::array<std::uint8_t, 4>{report[1], report[2], report[3], report[4]};
}

// ---------------------------------------------------------------------------------------------

std::optional<SwitchPlace> PlaceOfSwitch(int number) {
  if (number < 1 || number > kMaxSwitches)
    return std::nullopt;
  // Switches 1 to 64 lie in the low bytes of the words and 65 and up in the high bytes: switch 73
  // is bit 8 of word 1, not a bit of a ninth word.
  if (number <= 64)
    return SwitchPlace{(number - 1) / 8, (number - 1) % 8};
  return SwitchPlace{(number - 65) / 8, 8 + (number - 65) % 8};
}

// The reverse of PlaceOfSwitch: word 1, bit 8 gives 64 + 8 + 0 + 1 = 73.
int SwitchNumber(const SwitchPlace& place) {
  if (place.bit < 8)
    return 8 * place.word + place.bit + 1;
  return 64 + 8 * place.word + (place.bit - 8) + 1;
}

bool IsSwitchSet(const SwitchWords& words, int number) {
  const std::optional<SwitchPlace> place = PlaceOfSwitch(number);
  // A number outside the range reads as not set, and WithSwitch leaves the words unchanged for
  // one.
  return place && ((words[static_cast<std::size_t>(place->word)] >> place->bit) & 1u) != 0;
}

SwitchWords WithSwitch(SwitchWords words, int number, bool set) {
  const std::optional<SwitchPlace> place = PlaceOfSwitch(number);
  if (!place)
    return words;
  auto& word = words[static_cast<std::size_t>(place->word)];
  const auto mask = static_cast<std::uint16_t>(1u << place->bit);
  word = set ? static_cast<std::uint16_t>(word | mask) : static_cast<std::uint16_t>(word & ~mask);
  return words;
}

// Returns true only for the low bytes of the first four words, the report that ends a round. The
// words change in place as each part arrives, so after a false they may mix old and new parts.
bool SwitchStateAssembler::Feed(std::span<const std::uint8_t> report) {
  if (report.size() < 5)
    return false;
  // Replaces one half of four words and keeps the other half, since low and high bytes arrive in
  // separate reports.
  auto setBytes = [&](std::size_t firstWord, bool high) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto& word = words_[firstWord + i];
      const std::uint8_t b = report[i + 1];
      word = high ? static_cast<std::uint16_t>((word & 0x00FF) | (b << 8))
                  : static_cast<std::uint16_t>((word & 0xFF00) | b);
    }
  };
  switch (report[0]) {
    case id::kSwitchStateALow:
      setBytes(0, false);
      // The end of a round is the point from which high bytes are accepted again.
      outOfStep_ = false;
      return true;
    case id::kSwitchStateBLow:
      setBytes(4, false);
      return false;
    case id::kSwitchStateAHigh:
      // After a mode report the high bytes are ignored until the next round ends, and the words
      // keep the high bytes they had. Low bytes are taken all the same.
      if (!outOfStep_)
        setBytes(0, true);
      return false;
    case id::kSwitchStateBHigh:
      if (!outOfStep_)
        setBytes(4, true);
      return false;
    case id::kSwitchMatrixMode:
      outOfStep_ = true;
      return false;
    default:
      return false;
  }
}

// Also forgets a pending mode change, so high bytes are accepted at once.
void SwitchStateAssembler::Reset() {
  words_ = {};
  outOfStep_ = false;
}

// The order is part of the result: Feed returns true at the low bytes of the first four words, so
// that report goes last, when the others are already in place. Without the high bytes, an
// assembler keeps those it had.
std::vector<FunctionReport> BuildSwitchStateReports(const SwitchWords& words, bool withHighBytes) {
  auto part = [&](std::uint8_t reportId, std::size_t firstWord, bool high) {
    FunctionReport r = Report(reportId);
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint16_t w = words[firstWord + i];
      r[i + 1] = Byte(high ? w >> 8 : w);
    }
    return r;
  };
  std::vector<FunctionReport> reports;
  if (withHighBytes) {
    reports.push_back(part(id::kSwitchStateAHigh, 0, true));
    reports.push_back(part(id::kSwitchStateBHigh, 4, true));
  }
  reports.push_back(part(id::kSwitchStateBLow, 4, false));
  reports.push_back(part(id::kSwitchStateALow, 0, false));
  return reports;
}

// Lists the switches in rising number order, each with its new state. With `full` every switch of
// the mode is listed, changed or not, and `last` has no effect.
std::vector<SwitchEvent> SwitchEventsToReport(const SwitchWords& now, const SwitchWords& last,
                                              bool full, SwitchMode mode) {
  std::vector<SwitchEvent> events;
  // The first pass covers the low bytes and the second the high bytes. In any mode but
  // kSwitches128 a change in a high byte is not reported.
  const int passes = mode == SwitchMode::kSwitches128 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int w = 0; w < kSwitchWords; ++w) {
      const auto wi = static_cast<std::size_t>(w);
      // This compares whole words, so a change in the other half gets past it; the test of each
      // bit below keeps such a change out of this pass.
      if (!full && now[wi] == last[wi])
        continue;
      for (int b = pass * 8; b < pass * 8 + 8; ++b) {
        const int bit = (now[wi] >> b) & 1;
        if (full || bit != ((last[wi] >> b) & 1)) {
          events.push_back({SwitchNumber({w, b}), bit});
        }
      }
    }
  }
  return events;
}

}  // namespace qo::protocol
