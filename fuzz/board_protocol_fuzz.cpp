// The boards' report format under arbitrary bytes: a whole board memory read into a capability
// record, I2C answers, switch state reports through the assembler, and the round trips of the
// LED, 7-segment and dataline encodings.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "controller/protocol.h"
#include "fuzz_input.h"

namespace qo::fuzz {
namespace {

namespace p = qo::protocol;

// Fills the report in index order, so the first byte drawn is the report id that the parsers look
// at. The id is left arbitrary here; a caller that wants a certain kind overwrites it.
p::FunctionReport Report(Input& in) {
  p::FunctionReport report{};
  for (std::uint8_t& byte : report)
    byte = in.Byte();
  return report;
}

// A board memory straight from the input, read the way a board load reads it.
void BoardMemory(Input& in) {
  p::BoardMemoryImage image{};
  for (std::uint8_t& byte : image)
    byte = in.Byte();
  const std::string serial = in.Text(10);
  p::ImageMemoryReader reader(image);
  ControllerInfo info;
  // The load has to succeed whatever the memory holds; the checks that follow then bound each
  // field it filled in.
  QO_FUZZ_CHECK(p::FillControllerInfoFromMemory(reader, serial, info));
  QO_FUZZ_CHECK(std::strlen(info.BoardType) == 4);
  // LEDs are numbered 1 to 256, so the last LED may be one above what a byte holds. The other
  // range fields stay within 0..255.
  QO_FUZZ_CHECK(info.LedLast >= 0 && info.LedLast <= 256);
  for (int field : {info.SwitchFirst, info.SwitchLast, info.DigitFirst, info.DigitLast,
                    info.DatalineFirst, info.DatalineLast, info.LedFirst}) {
    QO_FUZZ_CHECK(field >= 0 && field <= 255);
  }
  const std::size_t date = std::strlen(info.BoardDate);
  // The date is either left empty or has exactly eight characters; a partial date is not accepted.
  QO_FUZZ_CHECK(date == 0 || date == 8);
  const int type = p::BoardTypeNumber(info);
  QO_FUZZ_CHECK(type >= 0 && type <= 0xFFFF);
}

// Contents written by the encoder read back as they were, unless a known board's correction
// applies.
void MemoryRoundTrip(Input& in) {
  p::BoardMemoryContents contents;
  contents.typeHigh = in.Byte();
  contents.typeLow = in.Byte();
  // The first byte drawn ends up highest: 0x01, 0x02, 0x03, 0x04 give 0x01020304.
  for (int i = 0; i < 4; ++i)
    contents.features = (contents.features << 8) | in.Byte();
  contents.switchFirst = in.Byte();
  contents.switchLast = in.Byte();
  contents.digitFirst = in.Byte();
  contents.digitLast = in.Byte();
  contents.updateLevel = in.Byte();
  const p::BoardMemoryImage image = p::EncodeBoardMemory(contents);
  p::ImageMemoryReader reader(image);
  ControllerInfo info;
  QO_FUZZ_CHECK(p::FillControllerInfoFromMemory(reader, "00000001", info));
  // 0xFF in either type byte counts as a blank memory. Such an image must still load, as must one
  // of the corrected type 0x331A, but its fields are not compared with what was written.
  const bool blank = contents.typeHigh == 0xFF || contents.typeLow == 0xFF;
  const bool corrected = contents.typeHigh == 0x33 && contents.typeLow == 0x1A;
  if (!blank && !corrected) {
    QO_FUZZ_CHECK(info.Features == contents.features);
    // The high byte weighs 256: 0x12 and 0x34 give 18 * 256 + 52 = 4660.
    QO_FUZZ_CHECK(p::BoardTypeNumber(info) == contents.typeHigh * 256 + contents.typeLow);
    QO_FUZZ_CHECK(info.UpdateLevel == contents.updateLevel);
    // A range is compared only when its feature bit is set; without the bit the bytes written need
    // not come back.
    if (contents.features & p::kFeatureSwitches) {
      QO_FUZZ_CHECK(info.SwitchFirst == contents.switchFirst);
      QO_FUZZ_CHECK(info.SwitchLast == contents.switchLast);
    }
    if (contents.features & p::kFeatureDigits) {
      QO_FUZZ_CHECK(info.DigitFirst == contents.digitFirst);
      QO_FUZZ_CHECK(info.DigitLast == contents.digitLast);
    }
  }
}

void I2CAnswers(Input& in) {
  const p::FunctionReport report = Report(in);
  const int count = in.Byte() % 7 - 1;  // -1..5, outside 1..4 included
  const auto answer = p::ParseI2CReadAnswer(report, count);
  // This holds in one direction: an answer implies a valid count, the right id and a clear 0x80
  // bit in byte 1, with the data starting at byte 2. The write acknowledgement below is checked in
  // both directions.
  if (answer) {
    QO_FUZZ_CHECK(count >= 1 && count <= 4);
    QO_FUZZ_CHECK(report[0] == p::id::kI2CRead && (report[1] & 0x80) == 0);
    QO_FUZZ_CHECK(std::equal(answer->begin(), answer->end(), report.begin() + 2));
    QO_FUZZ_CHECK(answer->size() == static_cast<std::size_t>(count));
  }
  QO_FUZZ_CHECK(p::IsI2CWriteAcknowledged(report) ==
                (report[0] == p::id::kI2CWrite && (report[1] & 0x80) == 0));
  const auto ports = p::ParsePortReadBack(report);
  QO_FUZZ_CHECK(ports.has_value() == (report[0] == p::id::kPortReadBack));
  const int kind = p::ReportKindOf(report[0]);
  // The count itself is an allowed result, so a table indexed by the kind has to allow for it.
  QO_FUZZ_CHECK(kind >= 0 && kind <= p::kReportKindCount);
}

// Switch state reports of every kind, in any order: a 0x19 report always leaves its four bytes
// as the low bytes of words 0..3.
void Switches(Input& in) {
  // One assembler takes all the reports of this run, so each report meets the state the earlier
  // ones left.
  p::SwitchStateAssembler assembler;
  const int reports = in.Byte() % 16;
  for (int i = 0; i < reports; ++i) {
    p::FunctionReport report = Report(in);
    // Maps the id onto five consecutive ids starting at the matrix mode report, so every report is
    // one the assembler deals with. An id byte of 7 gives the start plus 2.
    report[0] = static_cast<std::uint8_t>(p::id::kSwitchMatrixMode + report[0] % 5);
    // Has to be a copy taken before Feed, since it is compared with the words afterwards.
    const p::SwitchWords before = assembler.Words();
    const bool complete = assembler.Feed(report);
    QO_FUZZ_CHECK(complete == (report[0] == p::id::kSwitchStateALow));
    const p::SwitchWords& words = assembler.Words();
    if (complete) {
      // Byte 1 + w belongs to word w: byte 3 of the report becomes the low byte of word 2.
      for (int w = 0; w < 4; ++w)
        QO_FUZZ_CHECK((words[w] & 0xFF) == report[1 + w]);
      QO_FUZZ_CHECK(!assembler.OutOfStep());
    }
    // A mode report changes no word but puts the assembler out of step; the next completing report
    // has to bring it back in step.
    if (report[0] == p::id::kSwitchMatrixMode)
      QO_FUZZ_CHECK(words == before && assembler.OutOfStep());
  }
  const int number = in.Byte() % 130;  // 0 and 129 have no switch
  const auto place = p::PlaceOfSwitch(number);
  QO_FUZZ_CHECK(place.has_value() == (number >= 1 && number <= 128));
  if (place) {
    QO_FUZZ_CHECK(p::SwitchNumber(*place) == number);
    // Starts from whatever words the reports left, so the switch is set and cleared among
    // arbitrary neighbours.
    const p::SwitchWords set = p::WithSwitch(assembler.Words(), number, true);
    QO_FUZZ_CHECK(p::IsSwitchSet(set, number));
    QO_FUZZ_CHECK(!p::IsSwitchSet(p::WithSwitch(set, number, false), number));
  }
}

void Leds(Input& in) {
  const int number = in.Byte() + (in.Byte() & 1) - 1;  // -1..255 and 256
  const auto place = p::PlaceOfLed(number);
  QO_FUZZ_CHECK(place.has_value() == (number >= 1 && number <= 256));
  // Arbitrary rows, so that setting and clearing one LED is tried with others already lit.
  p::LedMatrixRows rows{};
  for (p::LedRow& row : rows)
    for (std::uint8_t& byte : row)
      byte = in.Byte();
  if (place) {
    p::LedMatrixRows on = rows;
    // WithBit works on a single row, so its result has to be stored back under the same row index.
    on[place->row] = p::WithBit(on[place->row], *place, true);
    QO_FUZZ_CHECK(p::IsLedSet(on, number));
    on[place->row] = p::WithBit(on[place->row], *place, false);
    QO_FUZZ_CHECK(!p::IsLedSet(on, number));
  }
  const int row = in.Byte() % p::kLedRows;
  // The row number and its columns must both survive building and parsing. The arbitrary report
  // parsed afterwards only has to be handled, whatever the result.
  const auto parsed = p::ParseLedMatrixRow(p::BuildLedMatrixRow(row, rows[row]));
  QO_FUZZ_CHECK(parsed && parsed->row == row && parsed->columns == rows[row]);
  (void)p::ParseLedMatrixRow(Report(in));
}

// Any text shown on the digits reads back as the characters it shows.
void SevenSegment(Input& in) {
  // Starts of -4..35 and widths of -2..37 take in text that begins before the first digit, as well
  // as zero and negative widths.
  const int first = static_cast<int>(in.Byte() % 40) - 4;
  const int width = static_cast<int>(in.Byte() % 40) - 2;
  const int justify = in.Byte() % 3;
  const char fill = static_cast<char>(in.Byte());
  const std::string text = in.Text(40);
  p::LedMatrixRows rows{};
  rows = p::RowsForSevenSegment(rows, first, text, width, justify, fill);
  // Repeats the layout with the same text, width, justification and fill as the call above; the
  // comparison means nothing if the two differ.
  const std::string shown = p::BuildDisplayString(text, width, justify, fill);
  const std::vector<p::DigitWrite> digits = p::LayOutDigits(first, shown);
  for (const p::DigitWrite& digit : digits) {
    // Writes that fall outside the digits are skipped, because they have no pattern to read back.
    if (digit.position >= 1 && digit.position <= p::kDigitPositions) {
      // A later write to the same place wins; the last one for this position is the one shown.
      const auto last = std::find_if(digits.rbegin(), digits.rend(), [&](const p::DigitWrite& d) {
        return d.position == digit.position;
      });
      QO_FUZZ_CHECK(p::DigitPatternAt(rows, digit.position) == last->pattern);
    }
  }
  for (char c : text) {
    // Compares patterns rather than characters, since different characters may share a pattern.
    // The top bit is masked off, and a pattern with no other bit set is passed over.
    const std::uint8_t pattern = p::SegmentPattern(c);
    if ((pattern & 0x7F) != 0)
      QO_FUZZ_CHECK(p::SegmentPattern(p::CharacterOfPattern(pattern)) == (pattern & 0x7F));
  }
  const int from = in.Byte() % 34;
  (void)p::DigitsText(rows, from, from + in.Byte() % 34);
}

void Datalines(Input& in) {
  // About half the ports get -1, the rest a byte value, so both forms go through the bit change
  // and the port write.
  std::array<std::int32_t, p::kDatalinePorts> ports{};
  for (std::int32_t& port : ports)
    port = (in.Byte() & 1) ? -1 : in.Byte();
  const int line = static_cast<int>(in.Byte() % 35) - 1;
  const auto place = p::PlaceOfDataline(line);
  QO_FUZZ_CHECK(place.has_value() == (line >= 1 && line <= p::kDatalines));
  if (place) {
    QO_FUZZ_CHECK(p::DatalineNumber(*place) == line);
    const bool on = in.Byte() & 1;
    ports[place->port] = p::PortValueWithBit(ports[place->port], place->bit, on);
    // The lines are active low: on clears the bit and off sets it. Turning on bit 3 of 0xFF leaves
    // 0xF7, whose bit 3 reads 0.
    QO_FUZZ_CHECK(((ports[place->port] >> place->bit) & 1) == (on ? 0 : 1));
  }
  const auto parsed = p::ParsePortWrite(p::BuildPortWrite(ports));
  QO_FUZZ_CHECK(parsed.has_value());
  // A port of -1 is sent as 0xFF, which is every line off; any other value is sent as its low
  // eight bits.
  for (int i = 0; i < p::kDatalinePorts; ++i)
    QO_FUZZ_CHECK((*parsed)[i] == (ports[i] == -1 ? 0xFF : (ports[i] & 0xFF)));
}

}  // namespace
}  // namespace qo::fuzz

// Runs a sequence of checks from one input. Each pass draws a selector byte and hands the rest of
// the input to one check, which takes what it needs; only the read position carries over between
// passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qo::fuzz;
  Input in(data, size);
  while (!in.Empty()) {
    // A selector of 9 gives 2, the I2C answers; 6 falls to the default. Another case needs a
    // larger modulus, which also changes what existing inputs select.
    switch (in.Byte() % 7) {
      case 0:
        BoardMemory(in);
        break;
      case 1:
        MemoryRoundTrip(in);
        break;
      case 2:
        I2CAnswers(in);
        break;
      case 3:
        Switches(in);
        break;
      case 4:
        Leds(in);
        break;
      case 5:
        SevenSegment(in);
        break;
      default:
        Datalines(in);
        break;
    }
  }
  return 0;
}
