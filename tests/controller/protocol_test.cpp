/*
 * Checks the byte layouts, exchanges and number mappings of a controller board's protocol against
 * literal expected values, without any hardware. Builders and parsers are compared byte for byte.
 * The exchange tests replace the function pipe with a scripted channel that hands out prepared
 * answers and records what was sent, and the capability tests do the same for board memory with a
 * reader over an encoded image. The rest covers pure functions for LEDs, digits, datalines and
 * switches. Tests share no state: each builds its own fakes, and most loop over a table whose row
 * name or input is printed on failure.
 */
#include "controller/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qo::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Copies a fixed-size report into a vector so that it can be compared with a braced byte list.
// Vector equality also compares lengths, so a report of the wrong size fails even when its leading
// bytes agree.
template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// ---------------------------------------------------------------------------------------------
// Output reports and report kinds

TEST(ProtocolReports, BuildersProduceTheBoardsByteLayout) {
  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  };
  // The I2C device byte is 0xA0 + 2 x (index - 1), plus 1 for a read: index 3 writes to 0xA4, and
  // index 8 reads from 0xA0 + 14 + 1 = 0xAF. The port write is the odd one out with five bytes
  // instead of eight, and it keeps only the low byte of each value, so both -1 and 0x1FF go out as
  // 0xFF.
  const Case cases[] = {
      {"i2c on", ToBytes(BuildI2CMode(true)), {0x01, 1, 0, 0, 0, 0, 0, 0}},
      {"i2c off", ToBytes(BuildI2CMode(false)), {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"i2c write index 1", ToBytes(BuildI2CWrite(1, 0x80)), {0x02, 0x82, 0xA0, 0x80, 0, 0, 0, 0}},
      {"i2c write index 3", ToBytes(BuildI2CWrite(3, 0x65)), {0x02, 0x82, 0xA4, 0x65, 0, 0, 0, 0}},
      {"i2c read index 1", ToBytes(BuildI2CRead(1, 3)), {0x03, 3, 0xA1, 0, 0, 0, 0, 0}},
      {"i2c read index 8", ToBytes(BuildI2CRead(8, 2)), {0x03, 2, 0xAF, 0, 0, 0, 0, 0}},
      {"led matrix on", ToBytes(BuildLedMatrixMode(true)), {0x14, 1, 0, 0, 0, 0, 0, 0}},
      {"led matrix off", ToBytes(BuildLedMatrixMode(false)), {0x14, 0, 0, 0, 0, 0, 0, 0}},
      {"led row",
       ToBytes(BuildLedMatrixRow(7, {0x01, 0x20, 0x00, 0x80})),
       {0x15, 7, 0x01, 0x20, 0x00, 0x80, 0, 0}},
      {"switches off",
       ToBytes(BuildSwitchMatrixMode(SwitchMode::kOff)),
       {0x18, 0, 0, 0, 0, 0, 0, 0}},
      {"switches 64",
       ToBytes(BuildSwitchMatrixMode(SwitchMode::kSwitches64)),
       {0x18, 1, 0, 0, 0, 0, 0, 0}},
      {"switches 128",
       ToBytes(BuildSwitchMatrixMode(SwitchMode::kSwitches128)),
       {0x18, 2, 0, 0, 0, 0, 0, 0}},
      {"switch state request", ToBytes(BuildSwitchStateRequest()), {0x19, 0, 0, 0, 0, 0, 0, 0}},
      {"port read-back request", ToBytes(BuildPortReadBackRequest()), {0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {"port write",
       ToBytes(BuildPortWrite({0x01, -1, 0x80, 0x1FF})),
       {0x00, 0x01, 0xFF, 0x80, 0xFF}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.built, c.expected) << c.name;
}

// Runs through all 256 ids so that an id in a gap, such as 7 or 29, is proved to have no kind. The
// kinds are written as plain numbers, so renumbering a kind in the header makes this test fail.
TEST(ProtocolReports, EveryIdSortsIntoItsKind) {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int reportId = 0; reportId < 256; ++reportId) {
    int expected = kKindNone;
    if (reportId >= 1 && reportId <= 3)
      expected = 1;
    if (reportId >= 4 && reportId <= 6)
      expected = 2;
    if (reportId == 8 || reportId == 9)
      expected = 3;
    if (reportId >= 24 && reportId <= 28)
      expected = 4;
    if (reportId == 255)
      expected = 5;
    if (reportId == 12)
      expected = 6;
    if (reportId == 20 || reportId == 21)
      expected = 7;
    if (reportId == 0)
      expected = 8;
    EXPECT_EQ(ReportKindOf(static_cast<std::uint8_t>(reportId)), expected) << reportId;
  }
}

// Each parser must refuse a report with the wrong id, a set error bit or too few bytes, because
// its caller takes an empty result as a failed exchange.
TEST(ProtocolReports, AnswerParsersCheckIdErrorBitAndLength) {
  EXPECT_TRUE(IsI2CWriteAcknowledged(Bytes{0x02, 0x00, 0, 0, 0, 0, 0, 0}));
  // Only bit 7 of the second byte signals an error, so 0x7F still counts as an acknowledgement
  // while 0x80 does not.
  EXPECT_TRUE(IsI2CWriteAcknowledged(Bytes{0x02, 0x7F, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(IsI2CWriteAcknowledged(Bytes{0x02, 0x80, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(IsI2CWriteAcknowledged(Bytes{0x03, 0x00, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(IsI2CWriteAcknowledged(Bytes{0x02}));

  // Data begins at the third byte, after the id and the status. One to four bytes may be asked
  // for, so 0 and 5 are refused although the report itself is well formed.
  const Bytes read = {0x03, 0x00, 0x33, 0x18, 0x44, 0x55, 0, 0};
  EXPECT_THAT(*ParseI2CReadAnswer(read, 1), ElementsAre(0x33));
  EXPECT_THAT(*ParseI2CReadAnswer(read, 4), ElementsAre(0x33, 0x18, 0x44, 0x55));
  EXPECT_FALSE(ParseI2CReadAnswer(read, 0));
  EXPECT_FALSE(ParseI2CReadAnswer(read, 5));
  EXPECT_FALSE(ParseI2CReadAnswer(Bytes{0x03, 0x80, 1, 2, 3, 4, 0, 0}, 2));
  EXPECT_FALSE(ParseI2CReadAnswer(Bytes{0x02, 0x00, 1, 2, 3, 4, 0, 0}, 2));
  // Two data bytes need a report of at least 2 + 2 = 4 bytes; this one has three.
  EXPECT_FALSE(ParseI2CReadAnswer(Bytes{0x03, 0x00, 1}, 2));

  EXPECT_THAT(*ParsePortReadBack(Bytes{0xFF, 1, 2, 3, 4, 0, 0, 0}), ElementsAre(1, 2, 3, 4));
  EXPECT_FALSE(ParsePortReadBack(Bytes{0x19, 1, 2, 3, 4, 0, 0, 0}));
  // A port write is recognised by its length as well as its id: the same content padded to eight
  // bytes is refused.
  EXPECT_THAT(*ParsePortWrite(Bytes{0x00, 9, 8, 7, 6}), ElementsAre(9, 8, 7, 6));
  EXPECT_FALSE(ParsePortWrite(Bytes{0x00, 9, 8, 7, 6, 0, 0, 0}));
  EXPECT_FALSE(ParsePortWrite(Bytes{0x01, 9, 8, 7, 6}));
}

// ---------------------------------------------------------------------------------------------
// Exchanges over a scripted function pipe

// Plays the board from a script: each report sent is recorded, each Next pops the next scripted
// answer of that kind (nothing when the script has none).
class ScriptedChannel final : public FunctionPipeChannel {
 public:
  // The report is recorded before the failure check, so a failed attempt is counted in sent too.
  // With failSendAt = 2 the first call leaves size 1 and succeeds, the second leaves size 2 and
  // returns false. The size is at least 1 here, so 0 never matches.
  bool Send(const FunctionReport& report) override {
    sent.push_back(ToBytes(report));
    return failSendAt != static_cast<int>(sent.size());
  }
  // Takes the oldest answer of the wanted kind and leaves those of other kinds queued in their
  // order. A scripted answer needs at least its id byte, because the first byte is read
  // unconditionally, and must not be longer than a FunctionReport.
  std::optional<FunctionReport> Next(int kind) override {
    for (auto it = answers.begin(); it != answers.end(); ++it) {
      if (ReportKindOf((*it)[0]) == kind) {
        // Zeroed first, so a script may list just the leading bytes of an answer and the rest
        // reads as 0.
        FunctionReport r = {};
        std::copy(it->begin(), it->end(), r.begin());
        // Erasing invalidates the iterator, which is why the function returns right after it
        // instead of going on with the loop.
        answers.erase(it);
        return r;
      }
    }
    return std::nullopt;
  }

  // Every attempt in call order, at full report length, including the ones that were told to fail.
  std::vector<Bytes> sent;
  std::deque<Bytes> answers;
  int failSendAt = 0;  // 1-based; 0 never
};

// A read takes two exchanges: a write that sets the memory address, then a read of as many bytes
// as the output span holds. Each must be answered before the next step, so the script holds an
// acknowledgement followed by the data.
TEST(ProtocolExchange, BoardMemoryReadSendsTwoStepsAndTakesTheBytes) {
  ScriptedChannel ch;
  ch.answers = {{0x02, 0x00}, {0x03, 0x00, 0x33, 0x18, 0x00}};
  std::array<std::uint8_t, 2> out = {};
  ASSERT_TRUE(ReadBoardMemory(ch, 1, 0x80, out));
  EXPECT_THAT(out, ElementsAre(0x33, 0x18));
  EXPECT_THAT(ch.sent, ElementsAre(Bytes{0x02, 0x82, 0xA0, 0x80, 0, 0, 0, 0},
                                   Bytes{0x03, 2, 0xA1, 0, 0, 0, 0, 0}));
}

// Breaks the exchange at each point in turn. A sentCount of 1 means it stopped after the address
// write; 2 means the read request was attempted as well.
TEST(ProtocolExchange, BoardMemoryReadFailuresLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    std::deque<Bytes> answers;
    int failSendAt;
    std::size_t sentCount;
  };
  // The rows with swapped answers matter because ids 0x02 and 0x03 are of the same kind: the
  // channel hands over either one, so the exchange itself has to check the id.
  const Case cases[] = {
      {"write not sent", {{0x02, 0}, {0x03, 0, 1, 2}}, 1, 1},
      {"no write answer", {}, 0, 1},
      {"write answer with error bit", {{0x02, 0x80}, {0x03, 0, 1, 2}}, 0, 1},
      {"write answered with a read answer", {{0x03, 0, 1, 2}}, 0, 1},
      {"read not sent", {{0x02, 0}, {0x03, 0, 1, 2}}, 2, 2},
      {"no read answer", {{0x02, 0}}, 0, 2},
      {"read answer with error bit", {{0x02, 0}, {0x03, 0x80, 1, 2}}, 0, 2},
      {"read answered with a write answer", {{0x02, 0}, {0x02, 0, 1, 2}}, 0, 2},
  };
  for (const Case& c : cases) {
    ScriptedChannel ch;
    ch.answers = c.answers;
    ch.failSendAt = c.failSendAt;
    // Recognisable non-zero values, so that clearing the output or copying part of an answer
    // before the failure would show up.
    std::array<std::uint8_t, 2> out = {0xAB, 0xCD};
    EXPECT_FALSE(ReadBoardMemory(ch, 1, 0x80, out)) << c.name;
    EXPECT_THAT(out, ElementsAre(0xAB, 0xCD)) << c.name;
    EXPECT_EQ(ch.sent.size(), c.sentCount) << c.name;
  }
}

TEST(ProtocolExchange, AnswersOfOtherKindsDoNotSatisfyAnI2CRead) {
  ScriptedChannel ch;
  // 0x19 is of kind 4 and 0xFF of kind 5, while both I2C steps ask for kind 1. The two foreign
  // reports come first in the queue and have to be passed over, not consumed.
  ch.answers = {{0x19, 1, 2, 3, 4}, {0xFF, 1, 2, 3, 4}, {0x02, 0}, {0x03, 0, 0x42}};
  std::array<std::uint8_t, 1> out = {};
  ASSERT_TRUE(ReadBoardMemory(ch, 1, 0x7F, out));
  EXPECT_EQ(out[0], 0x42);
  EXPECT_EQ(ch.answers.size(), 2u);  // the switch and port reports stay for their readers
}

// The two type bytes are returned as a pair unless either is 0xFF, which gives no type at all.
// Type 4C 5A is replaced by 33 05 only for the serials ending in 82E and 82F; the row with 82D
// shows that the type alone is not enough.
TEST(ProtocolExchange, BoardTypeOnlyReadUsesTheIndexAndCorrectsMisprogrammedBoards) {
  struct Case {
    const char* name;
    int index;
    const char* serial;
    Bytes typeAnswer;
    std::optional<BoardTypePair> expected;
    Bytes expectedWrite;
  };
  const Case cases[] = {
      {"plain",
       1,
       "00001234",
       {0x03, 0, 0x33, 0x18},
       BoardTypePair{0x33, 0x18},
       {0x02, 0x82, 0xA0}},
      {"index 2",
       2,
       "00001234",
       {0x03, 0, 0x34, 0x01},
       BoardTypePair{0x34, 0x01},
       {0x02, 0x82, 0xA2}},
      {"corrected E",
       1,
       "0000082E",
       {0x03, 0, 0x4C, 0x5A},
       BoardTypePair{0x33, 0x05},
       {0x02, 0x82, 0xA0}},
      {"corrected F",
       1,
       "0000082F",
       {0x03, 0, 0x4C, 0x5A},
       BoardTypePair{0x33, 0x05},
       {0x02, 0x82, 0xA0}},
      {"other serial keeps its type",
       1,
       "0000082D",
       {0x03, 0, 0x4C, 0x5A},
       BoardTypePair{0x4C, 0x5A},
       {0x02, 0x82, 0xA0}},
      {"high byte FF", 1, "00001234", {0x03, 0, 0xFF, 0x18}, std::nullopt, {0x02, 0x82, 0xA0}},
      {"low byte FF", 1, "00001234", {0x03, 0, 0x33, 0xFF}, std::nullopt, {0x02, 0x82, 0xA0}},
  };
  for (const Case& c : cases) {
    ScriptedChannel ch;
    // The acknowledgement of the address write has to come first, or the read step would never be
    // reached.
    ch.answers = {{0x02, 0}, c.typeAnswer};
    EXPECT_EQ(ReadBoardTypeOnly(ch, c.index, c.serial), c.expected) << c.name;
    // Must be an ASSERT: the following lines index sent[0].
    ASSERT_FALSE(ch.sent.empty()) << c.name;
    // The first three bytes show which device was addressed, for example 0xA2 for index 2. The
    // fourth, checked separately, is the memory address of the type and does not depend on the
    // index.
    EXPECT_EQ(Bytes(ch.sent[0].begin(), ch.sent[0].begin() + 3), c.expectedWrite) << c.name;
    EXPECT_EQ(ch.sent[0][3], 0x80) << c.name;
  }
  // Indexes just outside the range of 1 to 8 must be refused before anything goes out on the pipe.
  for (int index : {0, 9}) {
    ScriptedChannel ch;
    EXPECT_FALSE(ReadBoardTypeOnly(ch, index, "00001234"));
    EXPECT_TRUE(ch.sent.empty());
  }
}

TEST(ProtocolExchange, PortReadBackTakesOnlyAReadBackReport) {
  ScriptedChannel ok;
  ok.answers = {{0xFF, 0xF7, 0xFF, 0x00, 0x81}};
  EXPECT_THAT(*ReadPortsBack(ok), ElementsAre(0xF7, 0xFF, 0x00, 0x81));
  EXPECT_THAT(ok.sent, ElementsAre(Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0}));

  ScriptedChannel none;
  EXPECT_FALSE(ReadPortsBack(none));
  ScriptedChannel notSent;
  // A suitable answer is queued, yet the result must be empty: after a failed send, an answer
  // already waiting must not be taken for the reply.
  notSent.failSendAt = 1;
  notSent.answers = {{0xFF, 1, 2, 3, 4}};
  EXPECT_FALSE(ReadPortsBack(notSent));
}

// ---------------------------------------------------------------------------------------------
// Capability fill from board memory

// Reads from an image and records every read; can be told to fail the n-th read.
class RecordingReader final : public BoardMemoryReader {
 public:
  // The image is copied into a member, so a temporary such as the result of EncodeBoardMemory may
  // be passed in.
  explicit RecordingReader(const BoardMemoryImage& image) : image_(image) {}
  // Logs the request before deciding whether to fail, so reads also contains the failing attempt
  // and its size is the 1-based number of the current read. On a forced failure the output span is
  // left untouched.
  bool Read(std::uint8_t address, std::span<std::uint8_t> out) override {
    reads.push_back({address, out.size()});
    if (failAt == static_cast<int>(reads.size()))
      return false;
    ImageMemoryReader inner(image_);
    return inner.Read(address, out);
  }
  // Address and length of each read, in call order.
  std::vector<std::pair<int, std::size_t>> reads;
  // 1-based number of the read to fail; 0 lets all of them through.
  int failAt = 0;

 private:
  BoardMemoryImage image_;
};

// A valid board with all four ranges fitted, used as the starting point: a test changes only the
// fields it is about. The ranges are inclusive, so LEDs 97 to 104 are eight LEDs.
BoardMemoryContents FullBoard() {
  BoardMemoryContents c;
  c.typeHigh = 0x33;
  c.typeLow = 0x18;
  c.features = kFeatureSwitches | kFeatureLeds | kFeatureDigits | kFeatureDatalines;
  c.switchFirst = 1, c.switchLast = 16;
  c.ledFirst = 97, c.ledLast = 104;
  c.digitFirst = 1, c.digitLast = 15;
  c.datalineFirst = 9, c.datalineLast = 16;
  c.updateLevel = 3;
  c.date = {14, 3, 11};
  return c;
}

// Fills a record for tests that expect success. The starting record is taken by value, so the
// caller's copy stays as it was and can be used again for a second fill. Tests of failing reads
// call the function under test directly instead.
ControllerInfo Fill(const BoardMemoryImage& image, const char* serial = "00001234",
                    ControllerInfo start = {}) {
  RecordingReader reader(image);
  EXPECT_TRUE(FillControllerInfoFromMemory(reader, serial, start));
  return start;
}

// Fixes the exact sequence of addresses and lengths. The type at 0x80 comes first because later
// corrections depend on it. With four fitted ranges there are nine reads, each range costing one
// read of two bytes.
TEST(ProtocolCapabilities, FullBoardReadsEveryFieldInOrder) {
  RecordingReader reader(EncodeBoardMemory(FullBoard()));
  ControllerInfo info;
  ASSERT_TRUE(FillControllerInfoFromMemory(reader, "00001234", info));
  using R = std::pair<int, std::size_t>;
  EXPECT_THAT(reader.reads, ElementsAre(R{0x80, 2}, R{0x65, 2}, R{0x90, 2}, R{0x69, 2}, R{0x7B, 2},
                                        R{0x67, 2}, R{0x63, 2}, R{0x7F, 1}, R{0x83, 3}));
  EXPECT_STREQ(info.BoardType, "3318");
  EXPECT_STREQ(info.BoardDate, "14/03/11");
  // The four feature flags of FullBoard combined.
  EXPECT_EQ(info.Features, 0x2501u);
  EXPECT_EQ(info.UpdateLevel, 3);
  EXPECT_EQ((std::array{info.SwitchFirst, info.SwitchLast, info.SwitchCount}),
            (std::array{1, 16, 16}));
  EXPECT_EQ((std::array{info.LedFirst, info.LedLast, info.LedCount}), (std::array{97, 104, 8}));
  EXPECT_EQ((std::array{info.DigitFirst, info.DigitLast, info.DigitCount}),
            (std::array{1, 15, 15}));
  EXPECT_EQ((std::array{info.DatalineFirst, info.DatalineLast, info.DatalineCount}),
            (std::array{9, 16, 8}));
  EXPECT_EQ(BoardTypeNumber(info), 0x3318);
}

// The image is built from a board that still has all its ranges, with only the LED flag left set.
// Three of the nine reads therefore drop out, and the ranges that were not read stay 0 instead of
// picking up the stored numbers.
TEST(ProtocolCapabilities, RangesAreReadOnlyForFittedFeatures) {
  BoardMemoryContents c = FullBoard();
  c.features = kFeatureLeds;
  RecordingReader reader(EncodeBoardMemory(c));
  ControllerInfo info;
  ASSERT_TRUE(FillControllerInfoFromMemory(reader, "1", info));
  EXPECT_EQ(reader.reads.size(), 6u);
  EXPECT_EQ(info.LedCount, 8);
  // One sum checks three fields at once; it stands for three zeros as long as none of them is
  // negative.
  EXPECT_EQ(info.SwitchCount + info.SwitchFirst + info.SwitchLast, 0);
  EXPECT_EQ(info.DigitCount + info.DigitFirst + info.DigitLast, 0);
  EXPECT_EQ(info.DatalineCount + info.DatalineFirst + info.DatalineLast, 0);
}

// In erased memory the feature word would read as all ones and claim every feature. It has to
// become 0 when the type is FFFF, which in turn keeps the range reads from happening.
TEST(ProtocolCapabilities, BlankMemoryGivesTypeFFFFAndNoDate) {
  const ControllerInfo info = Fill(BlankBoardMemory());
  EXPECT_STREQ(info.BoardType, "FFFF");
  EXPECT_EQ(BoardTypeNumber(info), 0xFFFF);
  EXPECT_EQ(info.Features, 0u);
  EXPECT_EQ(info.UpdateLevel, 255);
  EXPECT_STREQ(info.BoardDate, "");
  const ControllerInfo zero;
  // Compares only the bytes that lie before Reserved with a default record, so moving a field
  // across that point changes what this line covers.
  EXPECT_EQ(std::memcmp(&info, &zero, offsetof(ControllerInfo, Reserved)), 0) << "ranges not 0";
}

// One erased byte is enough to make the whole type text FFFF: 33 FF does not become "33FF". The
// feature word then counts as erased too, but only if it is all ones and the type is unusable.
TEST(ProtocolCapabilities, TypeWithOneErasedByteStaysFFFFButFeaturesAreKept) {
  BoardMemoryContents c = FullBoard();
  c.typeLow = 0xFF;
  c.features = 0xFFFFFFFF;
  ControllerInfo info = Fill(EncodeBoardMemory(c));
  EXPECT_STREQ(info.BoardType, "FFFF");
  EXPECT_EQ(info.Features, 0u) << "type is still FF FF, so the erased feature word reads as 0";

  c.typeLow = 0x18;
  info = Fill(EncodeBoardMemory(c));
  EXPECT_STREQ(info.BoardType, "3318");
  EXPECT_EQ(info.Features, 0xFFFFFFFFu) << "a real type keeps an all-ones feature word";
}

// A last LED of 256 does not fit in the stored byte, so it arrives as 0 or 255. 0 becomes 256 when
// the first LED is not 0; 255 becomes 256 only when the first LED is 1. The count is last - first
// + 1 after the correction: 5 and 0 give 256 - 5 + 1 = 252, while 2 and 255 stay as stored and
// give 254. 0 and 0 mean no LEDs.
TEST(ProtocolCapabilities, LedRangeCorrection) {
  struct Case {
    int first, last;
    int expectedLast, expectedCount;
  };
  const Case cases[] = {
      {1, 0, 256, 256}, {1, 255, 256, 256}, {1, 254, 254, 254}, {0, 0, 0, 0},
      {5, 0, 256, 252}, {41, 49, 49, 9},    {0, 8, 8, 9},       {2, 255, 255, 254},
  };
  for (const Case& t : cases) {
    BoardMemoryContents c = FullBoard();
    c.ledFirst = static_cast<std::uint8_t>(t.first);
    c.ledLast = static_cast<std::uint8_t>(t.last);
    const ControllerInfo info = Fill(EncodeBoardMemory(c));
    EXPECT_EQ(info.LedFirst, t.first) << t.first << ".." << t.last;
    EXPECT_EQ(info.LedLast, t.expectedLast) << t.first << ".." << t.last;
    EXPECT_EQ(info.LedCount, t.expectedCount) << t.first << ".." << t.last;
  }
}

// A first dataline of 0 means there are none, whatever the last one says: 0 and 8 give a count of
// 0. LEDs differ here, as 0 to 8 counts as nine of them.
TEST(ProtocolCapabilities, DatalineCountFollowsTheFirstDataline) {
  struct Case {
    int first, last, count;
  };
  for (const Case& t : {Case{9, 16, 8}, Case{0, 8, 0}, Case{0, 0, 0}, Case{12, 12, 1}}) {
    BoardMemoryContents c = FullBoard();
    c.datalineFirst = static_cast<std::uint8_t>(t.first);
    c.datalineLast = static_cast<std::uint8_t>(t.last);
    EXPECT_EQ(Fill(EncodeBoardMemory(c)).DatalineCount, t.count) << t.first << ".." << t.last;
  }
}

// Each part must be at most 99 to fit two digits; it is not checked against a calendar, so
// 99/99/99 passes and 100 does not. A zero in either type byte also suppresses the date, even when
// the date itself is usable.
TEST(ProtocolCapabilities, DateText) {
  struct Case {
    std::array<std::uint8_t, 3> date;
    std::uint8_t typeHigh, typeLow;
    const char* expected;
  };
  const Case cases[] = {
      {{5, 12, 31}, 0x33, 0x18, "05/12/31"},  {{0, 0, 0}, 0x33, 0x18, "00/00/00"},
      {{99, 99, 99}, 0x33, 0x18, "99/99/99"}, {{100, 12, 31}, 0x33, 0x18, ""},
      {{5, 100, 31}, 0x33, 0x18, ""},         {{5, 12, 255}, 0x33, 0x18, ""},
      {{5, 12, 31}, 0x00, 0x18, ""},          {{5, 12, 31}, 0x33, 0x00, ""},
  };
  for (const Case& t : cases) {
    BoardMemoryContents c = FullBoard();
    c.date = t.date;
    c.typeHigh = t.typeHigh;
    c.typeLow = t.typeLow;
    EXPECT_STREQ(Fill(EncodeBoardMemory(c)).BoardDate, t.expected) << t.expected;
  }
}

// An unusable date is skipped, not written as empty text, so a record that is filled again keeps
// its old date. The second half shows that a usable date does replace it.
TEST(ProtocolCapabilities, AnUnusableDateKeepsThePreviousDateText) {
  ControllerInfo previous;
  std::strcpy(previous.BoardDate, "01/02/03");
  BoardMemoryContents c = FullBoard();
  c.date = {100, 1, 1};
  EXPECT_STREQ(Fill(EncodeBoardMemory(c), "1", previous).BoardDate, "01/02/03");
  c.date = {4, 5, 6};
  EXPECT_STREQ(Fill(EncodeBoardMemory(c), "1", previous).BoardDate, "04/05/06");
}

// Two corrections keyed on the board type. Type 331A gains the feature bits 0x30000. Type 330A has
// its dataline range forced to 15 to 16 while the update level is below 5, whatever the memory
// holds; from level 5 on, the stored range 1 to 8 counts.
TEST(ProtocolCapabilities, BoardFamilyCorrections) {
  BoardMemoryContents c = FullBoard();
  c.typeLow = 0x1A;
  EXPECT_EQ(Fill(EncodeBoardMemory(c)).Features, 0x2501u | 0x30000u);

  c.typeLow = 0x0A;
  c.datalineFirst = 1, c.datalineLast = 8;
  // 4 and 5 sit on either side of the limit.
  for (int level : {0, 4, 5, 9}) {
    c.updateLevel = static_cast<std::uint8_t>(level);
    const ControllerInfo info = Fill(EncodeBoardMemory(c));
    const bool corrected = level < 5;
    EXPECT_EQ(info.DatalineFirst, corrected ? 15 : 1) << level;
    EXPECT_EQ(info.DatalineLast, corrected ? 16 : 8) << level;
    EXPECT_EQ(info.DatalineCount, corrected ? 2 : 8) << level;
    EXPECT_EQ(info.Features, 0x2501u) << level;
  }
}

// For the two known serials the whole capability set is replaced, not just the type: the image
// says switches 1 to 16 and level 3, the record says 1 to 24 and level 2. The date is the
// exception and still comes from memory.
TEST(ProtocolCapabilities, SerialNumberCorrection) {
  BoardMemoryContents c = FullBoard();
  c.typeHigh = 0x4C;
  c.typeLow = 0x5A;
  c.date = {5, 12, 31};
  for (const char* serial : {"0000082E", "0000082F"}) {
    const ControllerInfo info = Fill(EncodeBoardMemory(c), serial);
    EXPECT_STREQ(info.BoardType, "3305") << serial;
    EXPECT_EQ(info.Features, 0x501u) << serial;
    EXPECT_EQ((std::array{info.SwitchFirst, info.SwitchLast, info.SwitchCount}),
              (std::array{1, 24, 24}));
    EXPECT_EQ((std::array{info.LedFirst, info.LedLast, info.LedCount}), (std::array{41, 49, 9}));
    EXPECT_EQ((std::array{info.DigitFirst, info.DigitLast, info.DigitCount}),
              (std::array{2, 5, 4}));
    EXPECT_EQ((std::array{info.DatalineFirst, info.DatalineLast, info.DatalineCount}),
              (std::array{0, 0, 0}));
    EXPECT_EQ(info.UpdateLevel, 2) << serial;
    EXPECT_STREQ(info.BoardDate, "05/12/31") << "the date stays as read";
  }
  // Type and serial must both match. Here the serial differs; in the last check the type does, and
  // in both cases the record shows what was read.
  const ControllerInfo other = Fill(EncodeBoardMemory(c), "0000082D");
  EXPECT_STREQ(other.BoardType, "4C5A");
  EXPECT_EQ(other.UpdateLevel, 3);

  c.typeLow = 0x5B;
  EXPECT_STREQ(Fill(EncodeBoardMemory(c), "0000082E").BoardType, "4C5B");
}

// Fails each of the nine reads in turn. Even a failure at the last one must leave no trace of the
// eight that worked, so the caller's record may change only after everything has been read.
TEST(ProtocolCapabilities, AnyFailedReadLeavesTheRecordUnchanged) {
  ControllerInfo previous;
  std::strcpy(previous.BoardType, "3401");
  std::strcpy(previous.BoardDate, "01/02/03");
  previous.LedCount = 7;
  previous.UpdateLevel = 1;
  for (int failAt = 1; failAt <= 9; ++failAt) {
    RecordingReader reader(EncodeBoardMemory(FullBoard()));
    reader.failAt = failAt;
    // A fresh copy each round, so that a change made in one round cannot hide in the next.
    ControllerInfo info = previous;
    EXPECT_FALSE(FillControllerInfoFromMemory(reader, "1", info)) << failAt;
    EXPECT_EQ(std::memcmp(&info, &previous, sizeof info), 0) << failAt;
    EXPECT_EQ(reader.reads.size(), static_cast<std::size_t>(failAt)) << "stops at the failure";
  }
}

// The text must be exactly four hex digits; an empty, shorter or non-hex text gives -1, which
// cannot be confused with a real type because those run from 0 to 0xFFFF.
TEST(ProtocolCapabilities, BoardTypeNumberReadsHexWithoutRegardToCase) {
  struct Case {
    const char* text;
    int number;
  };
  for (const Case& c : {Case{"3318", 0x3318}, Case{"abcd", 0xABCD}, Case{"FfFf", 0xFFFF},
                        Case{"", -1}, Case{"33", -1}, Case{"33G8", -1}}) {
    ControllerInfo info;
    std::strcpy(info.BoardType, c.text);
    EXPECT_EQ(BoardTypeNumber(info), c.number) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// LED matrix

TEST(ProtocolLeds, LedNumbersRunDownEachColumn) {
  // With k = number - 1, the row is k % 8, the column byte k / 64 and the bit (k / 8) % 8. LED 103
  // gives k = 102, hence row 6, byte 1, bit 4. Numbers outside 1 to 256 have no place.
  struct Case {
    int number;
    std::optional<MatrixPlace> place;
  };
  const Case cases[] = {
      {1, MatrixPlace{0, 0, 0}},   {8, MatrixPlace{7, 0, 0}},  {9, MatrixPlace{0, 0, 1}},
      {65, MatrixPlace{0, 1, 0}},  {97, MatrixPlace{0, 1, 4}}, {103, MatrixPlace{6, 1, 4}},
      {256, MatrixPlace{7, 3, 7}}, {257, std::nullopt},        {0, std::nullopt},
      {-7, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlaceOfLed(c.number), c.place) << c.number;
}

TEST(ProtocolLeds, SettingAndClearingTouchesOnlyThatBit) {
  LedMatrixRows rows = {};
  for (int n : {1, 9, 256}) {
    const MatrixPlace place = *PlaceOfLed(n);
    auto& row = rows[static_cast<std::size_t>(place.row)];
    // WithBit returns the changed row, so the result has to be stored back.
    row = WithBit(row, place, true);
  }
  // LEDs 1 and 9 share the first byte of row 0 as bits 0 and 1, which makes 0x03. LED 256 is bit 7
  // of the last byte in row 7.
  EXPECT_THAT(rows[0], ElementsAre(0x03, 0, 0, 0));
  EXPECT_THAT(rows[7], ElementsAre(0, 0, 0, 0x80));
  for (int n = 1; n <= 256; ++n)
    EXPECT_EQ(IsLedSet(rows, n), n == 1 || n == 9 || n == 256) << n;

  const MatrixPlace nine = *PlaceOfLed(9);
  rows[0] = WithBit(rows[0], nine, false);
  EXPECT_THAT(rows[0], ElementsAre(0x01, 0, 0, 0));
  EXPECT_EQ(WithBit(rows[0], *PlaceOfLed(1), true), rows[0]) << "setting a lit LED changes nothing";
}

TEST(ProtocolLeds, RowReportParsesBack) {
  const FunctionReport r = BuildLedMatrixRow(5, {1, 2, 3, 4});
  const std::optional<ParsedLedRow> parsed = ParseLedMatrixRow(r);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->row, 5);
  EXPECT_THAT(parsed->columns, ElementsAre(1, 2, 3, 4));
  // Rows run from 0 to 7, so row 8 is refused even though the id is right. The next line has a
  // valid row but the id of the mode report.
  EXPECT_FALSE(ParseLedMatrixRow(Bytes{0x15, 8, 1, 2, 3, 4, 0, 0}));
  EXPECT_FALSE(ParseLedMatrixRow(Bytes{0x14, 1, 1, 2, 3, 4, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// 7-segment digits

TEST(ProtocolSegments, CharacterPatterns) {
  // Upper and lower case may differ ('B' is 0x7F, 'b' is 0x7C), and several characters may share a
  // pattern, as '0' and 'O' do. Bit 7 is the dot.
  struct Case {
    char c;
    std::uint8_t pattern;
  };
  const Case cases[] = {
      {'A', 0x77}, {'b', 0x7C}, {'C', 0x39}, {'-', 0x40}, {'\'', 0x40}, {' ', 0x00}, {'0', 0x3F},
      {'O', 0x3F}, {'8', 0x7F}, {'B', 0x7F}, {'.', 0x80}, {'_', 0x08},  {'$', 0x08}, {'#', 0x04},
      {'"', 0x02}, {'!', 0x01}, {'q', 0x67}, {'w', 0x2A}, {'@', 0x00},  {'z', 0x5B}, {'\0', 0x00},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SegmentPattern(c.c), c.pattern) << c.c;
  // Where char is signed these codes are negative, so a lookup that used the character directly as
  // an index would leave its table. They must all come out blank.
  for (int code = 0x80; code <= 0xFF; ++code) {
    EXPECT_EQ(SegmentPattern(static_cast<char>(code)), 0) << code;
  }
}

// Reading back need not return the same character, because 'O' comes back as '0'. What must
// survive is the pattern, so the comparison is made on patterns. The dot bit is masked out since
// it is not part of the character.
TEST(ProtocolSegments, EveryPatternReadsBackAsACharacterWithThatPattern) {
  for (int code = 0; code < 0x80; ++code) {
    const std::uint8_t pattern = SegmentPattern(static_cast<char>(code)) & 0x7F;
    const char read = CharacterOfPattern(pattern);
    EXPECT_EQ(SegmentPattern(read) & 0x7F, pattern) << code;
  }
  EXPECT_EQ(CharacterOfPattern(0x3F), '0');
  EXPECT_EQ(CharacterOfPattern(0x40), '-');
  EXPECT_EQ(CharacterOfPattern(0x00), ' ');
  EXPECT_EQ(CharacterOfPattern(0x7F | 0x80), '8');
  EXPECT_EQ(CharacterOfPattern(0x49), '?');
}

// Width counts digits, not characters, since a dot shares a digit: "12.5" takes three, so width 4
// adds one fill. Justify 0 keeps the start and pads behind, 1 keeps the end and pads in front, and
// other values give an empty string. Width -1 passes the text through without looking at justify;
// 0 and -2 give nothing. When "1.2.3" is cut to two digits, the dots next to the kept digits stay:
// "1.2." or ".2.3".
TEST(ProtocolSegments, DisplayStringWidthJustifyAndFill) {
  struct Case {
    const char* text;
    int width;
    int justify;
    char fill;
    const char* expected;
  };
  const Case cases[] = {
      {"12.5", -1, 1, ' ', "12.5"},
      {"12.5", -1, 7, ' ', "12.5"},
      {"7", 4, 1, ' ', "   7"},
      {"7", 4, 0, ' ', "7   "},
      {"7", 4, 1, '0', "0007"},
      {"ABCDEF", 4, 0, ' ', "ABCD"},
      {"ABCDEF", 4, 1, ' ', "CDEF"},
      {"12.5", 4, 1, ' ', " 12.5"},
      {"118.000", 6, 1, ' ', "118.000"},
      {"1.2.3", 2, 0, ' ', "1.2."},
      {"1.2.3", 2, 1, ' ', ".2.3"},
      {"ABCD", 4, 0, ' ', "ABCD"},
      {"7", 4, 2, ' ', ""},
      {"ABCDEF", 4, -1, ' ', ""},
      {"", 2, 1, '-', "--"},
      {"AB", 0, 0, ' ', ""},
      {"AB", -2, 0, ' ', ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildDisplayString(c.text, c.width, c.justify, c.fill), c.expected)
        << '"' << c.text << "\" width " << c.width << " justify " << c.justify;
  }
}

// Each position absorbs at most one dot that follows it. In "1..2" the first dot joins the 1 (0x06
// | 0x80 = 0x86) and the second needs position 2 for itself, pushing the 2 to position 3. A
// leading dot also takes a position of its own, and can absorb the next dot, so ".." fills one
// position and "..." two.
TEST(ProtocolSegments, DotsMergeIntoThePrecedingDigit) {
  struct Case {
    const char* display;
    std::vector<DigitWrite> digits;
  };
  const Case cases[] = {
      {"12.5", {{1, 0x06}, {2, 0x5B | 0x80}, {3, 0x6D}}},
      {".5", {{1, 0x80}, {2, 0x6D}}},
      {"1..2", {{1, 0x86}, {2, 0x80}, {3, 0x5B}}},
      {"..", {{1, 0x80}}},
      {"...", {{1, 0x80}, {2, 0x80}}},
      {"8.8.", {{1, 0xFF}, {2, 0xFF}}},
      {" .", {{1, 0x80}}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LayOutDigits(1, c.display), c.digits) << c.display;
  EXPECT_EQ(LayOutDigits(14, "8."), (std::vector<DigitWrite>{{14, 0xFF}}));
}

// Every bit set, so a test sees which digits were blanked and which were left alone.
LedMatrixRows AllLit() {
  LedMatrixRows rows;
  for (LedRow& r : rows)
    r.fill(0xFF);
  return rows;
}

// Fill positions are written as blanks, not skipped, so "7" at width 4 clears three digits. Text
// running outside positions 1 to 32 is cut per digit: starting at -1, "1234" loses the 1 and the 2
// to positions -1 and 0, and the 3 lands on position 1. An invalid justify writes nothing.
TEST(ProtocolSegments, SevenSegmentWritesOnlyItsOwnDigits) {
  struct Case {
    const char* name;
    int first;
    const char* text;
    int width;
    int justify;
    std::vector<std::pair<int, std::uint8_t>> expected;  // position, pattern; others stay lit
  };
  const Case cases[] = {
      {"12.5 whole text", 1, "12.5", -1, 1, {{1, 0x06}, {2, 0xDB}, {3, 0x6D}}},
      {"7 right-justified", 3, "7", 4, 1, {{3, 0}, {4, 0}, {5, 0}, {6, 0x07}}},
      {"7 left-justified", 3, "7", 4, 0, {{3, 0x07}, {4, 0}, {5, 0}, {6, 0}}},
      {"ABCDEF first four", 1, "ABCDEF", 4, 0, {{1, 0x77}, {2, 0x7F}, {3, 0x39}, {4, 0x1F}}},
      {"ABCDEF last four", 1, "ABCDEF", 4, 1, {{1, 0x39}, {2, 0x1F}, {3, 0x79}, {4, 0x71}}},
      {"leading dot", 5, ".5", -1, 0, {{5, 0x80}, {6, 0x6D}}},
      {"bad justify", 1, "123", 4, 3, {}},
      {"past the last digit", 31, "1234", -1, 0, {{31, 0x06}, {32, 0x5B}}},
      {"before the first digit", -1, "1234", -1, 0, {{1, 0x4F}, {2, 0x66}}},
      {"backlight", 14, "8.8.", -1, 0, {{14, 0xFF}, {15, 0xFF}}},
  };
  for (const Case& c : cases) {
    const LedMatrixRows rows =
        RowsForSevenSegment(AllLit(), c.first, c.text, c.width, c.justify, ' ');
    // All 32 positions are checked, so a write that spills over into a neighbouring digit is
    // caught.
    for (int p = 1; p <= 32; ++p) {
      std::uint8_t expected = 0xFF;
      for (const auto& [position, pattern] : c.expected) {
        if (position == p)
          expected = pattern;
      }
      EXPECT_EQ(DigitPatternAt(rows, p), expected) << c.name << ", position " << p;
    }
  }
}

TEST(ProtocolSegments, DigitRowsMapToLedNumbers) {
  // Segment i of digit p is LED (p - 1) x 8 + i + 1.
  const LedMatrixRows rows = RowsForSevenSegment({}, 13, "!", -1, 0, ' ');  // segment a
  EXPECT_TRUE(IsLedSet(rows, 97));
  // The dot is segment 7, so for digit 2 it is LED 8 + 7 + 1 = 16.
  const LedMatrixRows dp = RowsForSevenSegment({}, 2, " .", -1, 0, ' ');
  EXPECT_TRUE(IsLedSet(dp, 16));
  for (int n = 1; n <= 256; ++n)
    EXPECT_EQ(IsLedSet(dp, n), n == 16) << n;
  // LED 16 lies in row 7. The eight segments of a digit fall into eight different rows, so
  // changing one digit can touch every row of the matrix.
  EXPECT_THAT(dp[7], ElementsAre(0x02, 0, 0, 0));
}

// Three writes are layered by passing the rows on from one call to the next, then read back in
// pieces. A lone dot at position 10 reads as a space and a dot, so four digits give five
// characters.
TEST(ProtocolSegments, DigitsTextReadsWhatWasWritten) {
  LedMatrixRows rows = RowsForSevenSegment({}, 1, "118.000", 6, 1, ' ');
  rows = RowsForSevenSegment(rows, 7, "  7", -1, 0, ' ');
  rows = RowsForSevenSegment(rows, 10, ".", -1, 0, ' ');
  EXPECT_EQ(DigitsText(rows, 1, 6), "118.000");
  EXPECT_EQ(DigitsText(rows, 7, 10), "  7 .");
  EXPECT_EQ(DigitsText(rows, 11, 12), "  ");
  EXPECT_EQ(DigitsText(RowsForSevenSegment({}, 1, "-LEFt", -1, 0, ' '), 1, 5), "-LEFt");
}

// ---------------------------------------------------------------------------------------------
// Datalines

TEST(ProtocolDatalines, NumbersMapToPortAndBit) {
  // With k = dataline - 1, the port is k / 8 and the bit k % 8: dataline 12 gives k = 11, so port
  // 1, bit 3.
  struct Case {
    int dataline;
    std::optional<DatalinePlace> place;
  };
  const Case cases[] = {
      {1, DatalinePlace{0, 0}},  {8, DatalinePlace{0, 7}},  {9, DatalinePlace{1, 0}},
      {10, DatalinePlace{1, 1}}, {12, DatalinePlace{1, 3}}, {32, DatalinePlace{3, 7}},
      {0, std::nullopt},         {33, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlaceOfDataline(c.dataline), c.place) << c.dataline;
  // DatalineNumber must undo the mapping for the full range.
  for (int d = 1; d <= 32; ++d)
    EXPECT_EQ(DatalineNumber(*PlaceOfDataline(d)), d);
}

// The lines are active low: switching on clears the bit, so bit 3 turns 0xFF into 0xF7, and
// switching off sets it. Only the low byte of the old value counts, which is why -1 acts like 0xFF
// and the result stays within 0 to 255.
TEST(ProtocolDatalines, OnPullsTheLineLow) {
  struct Case {
    std::int32_t value;
    int bit;
    bool on;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0xFF, 3, true, 0xF7},  {0xF7, 3, true, 0xF7}, {0xF7, 3, false, 0xFF},
      {0x00, 7, false, 0x80}, {-1, 0, true, 0xFE},   {-1, 5, false, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortValueWithBit(c.value, c.bit, c.on), c.expected) << c.value << " bit " << c.bit;
  }
}

// ---------------------------------------------------------------------------------------------
// Switches

TEST(ProtocolSwitches, NumbersMapToWordAndBit) {
  // Each of the eight words holds two groups of eight switches: the low byte belongs to 1 to 64,
  // the high byte to 65 to 128. Switch 65 therefore returns to word 0 as bit 8, not to a ninth
  // word.
  struct Case {
    int number;
    std::optional<SwitchPlace> place;
  };
  const Case cases[] = {
      {1, SwitchPlace{0, 0}},  {8, SwitchPlace{0, 7}},    {9, SwitchPlace{1, 0}},
      {32, SwitchPlace{3, 7}}, {33, SwitchPlace{4, 0}},   {64, SwitchPlace{7, 7}},
      {65, SwitchPlace{0, 8}}, {128, SwitchPlace{7, 15}}, {0, std::nullopt},
      {129, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlaceOfSwitch(c.number), c.place) << c.number;
  for (int n = 1; n <= 128; ++n)
    EXPECT_EQ(SwitchNumber(*PlaceOfSwitch(n)), n);
}

// Ids 0x19 to 0x1C each carry 32 switches, starting at 1, 33, 65 and 97. In the last row, 0x10 in
// the second data byte of 0x1A is bit 4, so switch 33 + 8 + 4 = 45. Every row ends with 0x19, the
// part that completes a state.
TEST(ProtocolSwitches, StateReportsFillTheirBytes) {
  struct Case {
    const char* name;
    std::vector<Bytes> reports;
    std::vector<int> setSwitches;
  };
  const Case cases[] = {
      {"switch 1", {{0x19, 0x01, 0, 0, 0}}, {1}},
      {"switch 32", {{0x19, 0, 0, 0, 0x80}}, {32}},
      {"switch 33", {{0x1A, 0x01, 0, 0, 0}, {0x19, 0, 0, 0, 0}}, {33}},
      {"switch 64", {{0x1A, 0, 0, 0, 0x80}, {0x19, 0, 0, 0, 0}}, {64}},
      {"switch 65", {{0x1B, 0x01, 0, 0, 0}, {0x19, 0, 0, 0, 0}}, {65}},
      {"switch 128", {{0x1C, 0, 0, 0, 0x80}, {0x19, 0, 0, 0, 0}}, {128}},
      {"several", {{0x1A, 0, 0x10, 0, 0}, {0x19, 0x81, 0, 0x02, 0}}, {1, 8, 18, 45}},
  };
  for (const Case& c : cases) {
    SwitchStateAssembler a;
    for (const Bytes& r : c.reports)
      a.Feed(r);
    std::vector<int> set;
    // Scans all 128 switches, so a bit that lands in the wrong place fails as well as a missing
    // one.
    for (int n = 1; n <= 128; ++n) {
      if (IsSwitchSet(a.Words(), n))
        set.push_back(n);
    }
    EXPECT_EQ(set, c.setSwitches) << c.name;
  }
}

// Feed returns true just for 0x19, so a reader should act on the words at that point and not after
// the other parts.
TEST(ProtocolSwitches, OnlyTheLowPartACompletesAState) {
  SwitchStateAssembler a;
  EXPECT_FALSE(a.Feed(Bytes{0x1A, 1, 0, 0, 0}));
  EXPECT_FALSE(a.Feed(Bytes{0x1B, 1, 0, 0, 0}));
  EXPECT_FALSE(a.Feed(Bytes{0x1C, 1, 0, 0, 0}));
  EXPECT_TRUE(a.Feed(Bytes{0x19, 0, 0, 0, 0}));
  EXPECT_FALSE(a.Feed(Bytes{0xFF, 1, 2, 3, 4})) << "not a switch report";
  // Word 4 receives its low byte from 0x1A and its high byte from 0x1C. The foreign report fed
  // last has changed nothing.
  EXPECT_THAT(a.Words(), ElementsAre(0x0100, 0, 0, 0, 0x0101, 0, 0, 0));
}

// A 0x18 report puts the assembler out of step. Until the next 0x19, the parts for switches 65 to
// 128 are dropped, while 0x1A is still accepted.
TEST(ProtocolSwitches, OutOfStepIgnoresHighPartsUntilTheNextLowPartA) {
  SwitchStateAssembler a;
  a.Feed(Bytes{0x18, 1, 0, 0, 0});
  EXPECT_TRUE(a.OutOfStep());
  a.Feed(Bytes{0x1B, 0xFF, 0, 0, 0});  // ignored
  a.Feed(Bytes{0x1C, 0xFF, 0, 0, 0});  // ignored
  a.Feed(Bytes{0x1A, 0x02, 0, 0, 0});  // still taken
  EXPECT_TRUE(a.Feed(Bytes{0x19, 0x04, 0, 0, 0}));
  EXPECT_FALSE(a.OutOfStep());
  EXPECT_THAT(a.Words(), ElementsAre(0x0004, 0, 0, 0, 0x0002, 0, 0, 0));
  a.Feed(Bytes{0x1B, 0xFF, 0, 0, 0});  // back in step: taken
  // The part is visible in Words at once, without a completing 0x19, so between completions the
  // words may mix old and new parts.
  EXPECT_EQ(a.Words()[0], 0xFF04);
}

// Feeds the board-side builder into the assembler, with and without the high parts. Without them,
// switches 65 to 128 must read as off, hence the mask 0x00FF on the expected words.
TEST(ProtocolSwitches, BoardReportsRoundTripThroughTheAssembler) {
  const SwitchWords words = {0x1234, 0xFFFF, 0x0000, 0x8001, 0x00FF, 0xFF00, 0x5AA5, 0x0F0F};
  for (bool high : {false, true}) {
    const std::vector<FunctionReport> reports = BuildSwitchStateReports(words, high);
    ASSERT_EQ(reports.back()[0], id::kSwitchStateALow) << "the completing part goes last";
    SwitchStateAssembler a;
    int completed = 0;
    for (const FunctionReport& r : reports)
      completed += a.Feed(r) ? 1 : 0;
    // Exactly one completion per set of reports; a second would make a reader handle the same
    // state twice.
    EXPECT_EQ(completed, 1);
    SwitchWords expected = words;
    if (!high) {
      for (auto& w : expected)
        w &= 0x00FF;
    }
    EXPECT_EQ(a.Words(), expected) << high;
  }
}

// A full report ignores the previous state: the first call passes the same words twice and still
// gets all 64 events. Switch 70 is on but lies outside the 64-switch mode, so it appears only in
// the second list.
TEST(ProtocolSwitches, FullReportListsEverySwitchInOrder) {
  SwitchWords now = {};
  now = WithSwitch(now, 3, true);
  now = WithSwitch(now, 64, true);
  now = WithSwitch(now, 70, true);
  const std::vector<SwitchEvent> full64 =
      SwitchEventsToReport(now, now, true, SwitchMode::kSwitches64);
  ASSERT_EQ(full64.size(), 64u);
  for (int n = 1; n <= 64; ++n) {
    EXPECT_EQ(full64[static_cast<std::size_t>(n - 1)], (SwitchEvent{n, n == 3 || n == 64 ? 1 : 0}));
  }
  const std::vector<SwitchEvent> full128 =
      SwitchEventsToReport(now, {}, true, SwitchMode::kSwitches128);
  ASSERT_EQ(full128.size(), 128u);
  for (int n = 1; n <= 128; ++n)
    EXPECT_EQ(full128[static_cast<std::size_t>(n - 1)].number, n);
  // Events are stored from index 0, so switch 70 is at index 69.
  EXPECT_EQ(full128[69], (SwitchEvent{70, 1}));
}

// Switch 40 is on in both states and must not appear. The others come in ascending order with
// their new value, so the released switch 5 is reported as 0. Switch 66 changed as well but shows
// up only in the 128-switch mode.
TEST(ProtocolSwitches, ChangeReportListsOnlyChangedSwitches) {
  SwitchWords last = {};
  last = WithSwitch(last, 5, true);
  last = WithSwitch(last, 40, true);
  SwitchWords now = last;
  now = WithSwitch(now, 5, false);
  now = WithSwitch(now, 33, true);
  now = WithSwitch(now, 66, true);
  EXPECT_THAT(SwitchEventsToReport(now, last, false, SwitchMode::kSwitches64),
              ElementsAre(SwitchEvent{5, 0}, SwitchEvent{33, 1}));
  EXPECT_THAT(SwitchEventsToReport(now, last, false, SwitchMode::kSwitches128),
              ElementsAre(SwitchEvent{5, 0}, SwitchEvent{33, 1}, SwitchEvent{66, 1}));
  EXPECT_THAT(SwitchEventsToReport(last, last, false, SwitchMode::kSwitches64), ElementsAre());

  // In the 64-switch mode a change above 64 is never reported.
  const SwitchWords highOnly = WithSwitch({}, 100, true);
  EXPECT_THAT(SwitchEventsToReport(highOnly, {}, false, SwitchMode::kSwitches64), ElementsAre());
}

}  // namespace
}  // namespace qo::protocol
