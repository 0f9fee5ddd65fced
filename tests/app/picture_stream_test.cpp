// The picture stream: reads that stop at the end, seeks that stay inside the stream, the Stat
// record, interface queries, reference counting and creation from a resource look-up.
#include "app/picture_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace qo {
namespace {

// Small enough that the values 0 to 199 fit in a byte without wrapping, so every byte of the test
// data equals its own offset.
constexpr std::uint64_t kSize = 200;

// Holds exactly one reference to a stream over data_, so tests can check reference counts as
// absolute numbers, and must leave the count at 1 when they end.
class PictureStreamTest : public ::testing::Test {
 protected:
  PictureStreamTest() : data_(kSize) {
    std::iota(data_.begin(), data_.end(), std::uint8_t{0});
    stream_ = new CResourceGraphicStream(data_.data(), data_.size());
    void* self = nullptr;
    // A new stream starts with no reference, and this query takes the fixture's one. The pointer
    // it returns is not needed, since stream_ already refers to the object.
    stream_->QueryInterface(kIidStream, &self);
  }
  // The body runs before the members are destroyed, so the stream is released while data_ still
  // exists.
  ~PictureStreamTest() override { stream_->Release(); }

  std::vector<std::uint8_t> data_;
  CResourceGraphicStream* stream_;
};

TEST_F(PictureStreamTest, ReadsStopAtTheEnd) {
  struct Case {
    const char* what;
    std::uint64_t from;
    std::uint32_t asked;
    std::uint32_t expectRead;
    std::int32_t expectResult;
  };
  // kFalse means fewer bytes than asked for, not that the end was reached: from 190, asking for
  // 100 gives 10 and kFalse, while asking for 10 gives 10 and kOk. Asking for nothing is therefore
  // kOk. No case may read more than the 128 bytes of the buffer.
  const Case cases[] = {
      {"within the stream", 0, 50, 50, stream_result::kOk},
      {"100 bytes at 10 before the end", kSize - 10, 100, 10, stream_result::kFalse},
      {"ending exactly at the end", kSize - 10, 10, 10, stream_result::kOk},
      {"at the end", kSize, 5, 0, stream_result::kFalse},
      {"past the end", kSize + 7, 5, 0, stream_result::kFalse},
      {"nothing asked", 20, 0, 0, stream_result::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A seek from the start accepts positions beyond the end, which is what makes the case at 207
    // possible.
    ASSERT_EQ(stream_->Seek(static_cast<std::int64_t>(c.from), 0, nullptr), stream_result::kOk);
    std::array<std::uint8_t, 128> buffer{};
    // A starting value that no case expects, so a Read that failed to store its count, even a
    // count of 0, would be noticed.
    std::uint32_t read = 12345;
    EXPECT_EQ(stream_->Read(buffer.data(), c.asked, &read), c.expectResult);
    EXPECT_EQ(read, c.expectRead);
    for (std::uint32_t i = 0; i < read; ++i) {
      ASSERT_EQ(buffer[i], data_[c.from + i]) << "byte " << i;
    }
    // Reading at or past the end must not move the position: 207 stays 207, whereas 10 bytes read
    // from 190 lead to 200.
    EXPECT_EQ(stream_->Position(), c.from + (c.from < kSize ? read : 0));
  }
}

TEST_F(PictureStreamTest, ReadWithoutCountPlaceStillAdvances) {
  // Passing no place for the count is allowed. The fourth byte must be 3, because the bytes hold
  // their offsets.
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(stream_->Read(buffer.data(), 4, nullptr), stream_result::kOk);
  EXPECT_EQ(stream_->Position(), 4u);
  EXPECT_EQ(buffer[3], 3);
}

TEST_F(PictureStreamTest, SeeksStayInsideTheStreamOrAreRefused) {
  struct Case {
    const char* what;
    std::uint64_t start;
    std::int64_t move;
    std::uint32_t origin;
    std::int32_t expectResult;
    std::uint64_t expectPosition;  // the position afterwards (unchanged when refused)
  };
  // Moves from the start are taken as they are, but moves from the current position or the end
  // must land within 0 to 200, both included. So 190 + 10 is accepted and 190 + 11 refused, and
  // from 300 a move of -150 works while a move of 0 does not. INT64_MIN is included because its
  // magnitude does not fit in a signed 64-bit number.
  const Case cases[] = {
      {"from the start", 50, 30, 0, stream_result::kOk, 30},
      {"from the start beyond the end is allowed", 0, 500, 0, stream_result::kOk, 500},
      {"from the start, negative taken as unsigned", 0, -1, 0, stream_result::kOk,
       0xFFFFFFFFFFFFFFFFull},
      {"forward from the current position", 50, 25, 1, stream_result::kOk, 75},
      {"back from the current position", 50, -50, 1, stream_result::kOk, 0},
      {"before the start from the current position", 50, -51, 1, stream_result::kInvalidFunction,
       50},
      {"beyond the end from the current position", 190, 11, 1, stream_result::kInvalidFunction,
       190},
      {"to the end from the current position", 190, 10, 1, stream_result::kOk, kSize},
      {"from the end with 0", 5, 0, 2, stream_result::kOk, kSize},
      {"from the end with -10", 5, -10, 2, stream_result::kOk, kSize - 10},
      {"from the end with +1", 5, 1, 2, stream_result::kInvalidFunction, 5},
      {"from the end before the start", 5, -201, 2, stream_result::kInvalidFunction, 5},
      {"from the end to the start", 5, -200, 2, stream_result::kOk, 0},
      {"the most negative move", 5, INT64_MIN, 2, stream_result::kInvalidFunction, 5},
      {"back into the stream from past its end", 300, -150, 1, stream_result::kOk, 150},
      {"staying past the end", 300, 0, 1, stream_result::kInvalidFunction, 300},
      {"unknown origin", 5, 0, 3, stream_result::kInvalidFunction, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(stream_->Seek(static_cast<std::int64_t>(c.start), 0, nullptr), stream_result::kOk);
    // A refused seek must leave the caller's variable alone, so 777 has to survive it.
    std::uint64_t reported = 777;
    EXPECT_EQ(stream_->Seek(c.move, c.origin, &reported), c.expectResult);
    EXPECT_EQ(stream_->Position(), c.expectPosition);
    EXPECT_EQ(reported, c.expectResult == stream_result::kOk ? c.expectPosition : 777u);
  }
}

TEST_F(PictureStreamTest, StatGivesTypeSizeAndAnEmptyNameUnlessAskedNotTo) {
  StreamStat withName;
  // A stale value, to prove that Stat overwrites the field.
  withName.type = 99;
  ASSERT_EQ(stream_->Stat(&withName, 0), stream_result::kOk);
  EXPECT_EQ(withName.type, kStorageTypeStream);
  EXPECT_EQ(withName.size, kSize);
  // Without kStatNoName the name is a real but empty string, not null, so this is asserted before
  // its first character is read.
  ASSERT_NE(withName.name, nullptr);
  EXPECT_EQ(withName.name[0], u'\0');

  StreamStat noName;
  noName.name.reset(new char16_t[1]{u'x'});  // an earlier name is cleared with the record
  ASSERT_EQ(stream_->Stat(&noName, kStatNoName), stream_result::kOk);
  EXPECT_EQ(noName.name, nullptr);
  EXPECT_EQ(noName.size, kSize);
}

TEST_F(PictureStreamTest, OnlyTheBaseAndStreamInterfacesAreGiven) {
  void* out = nullptr;
  EXPECT_EQ(stream_->QueryInterface(kIidUnknown, &out), stream_result::kOk);
  EXPECT_EQ(out, stream_);
  // The query for the base interface raised the count to 2, and this release returns it to the
  // fixture's single reference.
  EXPECT_EQ(stream_->Release(), 1u);

  // Filled beforehand, so the null check proves that a refused query clears the out place. The
  // sequential interface is refused even though COM's stream interface derives from it.
  out = stream_;
  EXPECT_EQ(stream_->QueryInterface(kIidSequentialStream, &out), stream_result::kNoInterface);
  EXPECT_EQ(out, nullptr);
  // The refused query took no reference: one AddRef and Release come back to the same count.
  EXPECT_EQ(stream_->AddRef(), 2u);
  EXPECT_EQ(stream_->Release(), 1u);
}

TEST_F(PictureStreamTest, WritingOperationsAreNotImplemented) {
  // Differs from data_[0], which is 0, so the last check of this test would notice a byte written
  // through.
  const std::uint8_t byte = 1;
  std::uint32_t written = 0;
  CResourceGraphicStream* clone = nullptr;
  EXPECT_EQ(stream_->Write(&byte, 1, &written), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->SetSize(10), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->CopyTo(nullptr, 1, nullptr, nullptr), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->Commit(0), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->Revert(), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->LockRegion(0, 1, 0), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->UnlockRegion(0, 1, 0), stream_result::kNotImplemented);
  EXPECT_EQ(stream_->Clone(&clone), stream_result::kNotImplemented);
  EXPECT_EQ(data_[0], 0);
}

TEST(ResultFromSystemErrorTest, ValuesBelowOneStayOthersBecomeSystemResults) {
  // Positive errors keep their low 16 bits and gain 0x80070000: 1814 is 0x716 and becomes
  // 0x80070716, while 0x12345 loses its upper part and becomes 0x80072345. Zero and negative
  // values pass through unchanged.
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {0, 0u},
      {-5, static_cast<std::uint32_t>(-5)},
      {1814, 0x80070716u},
      {0x12345, 0x80072345u},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(ResultFromSystemError(error)), expected) << error;
  }
}

// A resource look-up with a prepared answer.
class FakeSource final : public IResourceSource {
 public:
  // Hands out the prepared data, size and error whatever found says, so a test can also set up
  // contradictory answers, such as a resource that is found but has no bytes.
  bool Find(const char* type, int id, const std::uint8_t** data, std::uint64_t* size,
            std::int32_t* lastError) const override {
    seenType = type;
    seenId = id;
    *data = answerData;
    *size = answerSize;
    *lastError = answerError;
    return found;
  }
  bool found = true;
  const std::uint8_t* answerData = nullptr;
  std::uint64_t answerSize = 0;
  std::int32_t answerError = 0;
  // Mutable because Find is const but has to record what it was asked for.
  mutable std::string seenType;
  mutable int seenId = 0;
};

TEST(CreateResourceGraphicStreamTest, FoundResourceGivesAStreamWithOneReference) {
  const std::uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xE0};
  FakeSource source;
  source.answerData = bytes;
  source.answerSize = sizeof bytes;
  CResourceGraphicStream* stream = nullptr;
  ASSERT_EQ(CreateResourceGraphicStream(source, kPictureResourceType, kPictureResourceId, &stream),
            stream_result::kOk);
  ASSERT_NE(stream, nullptr);
  // Written as literals, so a change to the constants passed above is caught here.
  EXPECT_EQ(source.seenType, "JPG");
  EXPECT_EQ(source.seenId, 149);
  EXPECT_EQ(stream->Position(), 0u);
  EXPECT_EQ(stream->Size(), sizeof bytes);
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);  // deletes it
}

TEST(CreateResourceGraphicStreamTest, FailedLookUpsNeverReadAsSuccess) {
  const std::uint8_t byte = 0;
  struct Case {
    const char* what;
    bool found;
    const std::uint8_t* data;
    std::uint64_t size;
    std::int32_t lastError;
    std::uint32_t expect;
  };
  // A recorded error is converted as above, so 1813, which is 0x715, gives 0x80070715. With error
  // 0 that conversion would yield 0, which reads as success, so the general failure 0x80004005 is
  // expected instead. The empty cases pass a valid pointer, leaving the size of 0 as their only
  // defect.
  const Case cases[] = {
      {"missing, with the system's error", false, nullptr, 0, 1814, 0x80070716u},
      {"empty, with the system's error", true, &byte, 0, 1813, 0x80070715u},
      {"missing, no error recorded", false, nullptr, 0, 0, 0x80004005u},
      {"empty, no error recorded", true, &byte, 0, 0, 0x80004005u},
      {"found without bytes", true, nullptr, 10, 0, 0x80004005u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource source;
    source.found = c.found;
    source.answerData = c.data;
    source.answerSize = c.size;
    source.answerError = c.lastError;
    // The out place is cleared even when it held a stream before.
    auto* earlier = new CResourceGraphicStream(&byte, 1);
    // The test takes its own reference, as a new stream has none.
    earlier->AddRef();
    CResourceGraphicStream* stream = earlier;
    EXPECT_EQ(static_cast<std::uint32_t>(CreateResourceGraphicStream(source, "JPG", 149, &stream)),
              c.expect);
    EXPECT_EQ(stream, nullptr);
    // Creation only overwrites the pointer and does not release the stream it held, so the
    // reference taken above is still there and this call frees the object.
    earlier->Release();
  }
}

}  // namespace
}  // namespace qo
