/*
 * Serves a block of resource bytes in memory as a read-only, reference-counted stream.
 * CreateResourceGraphicStream looks the bytes up, builds the stream with a count of 0 and takes
 * the caller's one reference through QueryInterface; the Release that brings the count back to 0
 * deletes the object. Read and Seek share one position, while Stat reports the size without
 * touching it. The stream keeps only a pointer to the bytes, so they must outlive it.
 */
#include "app/picture_stream.h"

#include <cstring>
#include <new>

namespace qo {

std::int32_t ResultFromSystemError(std::int32_t error) {
  if (error < 1)
    return error;
  // Error 2 becomes 0x80070002, which is negative as a signed number, so a failure can be told by
  // a result below 0.
  return static_cast<std::int32_t>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

CResourceGraphicStream::CResourceGraphicStream(const std::uint8_t* data, std::uint64_t size)
    : data_(data), size_(size) {}

std::int32_t CResourceGraphicStream::QueryInterface(const InterfaceId& iid, void** out) {
  if (out == nullptr)
    return stream_result::kNoInterface;
  if (iid == kIidUnknown || iid == kIidStream) {
    *out = this;
    AddRef();
    return stream_result::kOk;
  }
  *out = nullptr;
  return stream_result::kNoInterface;
}

std::uint32_t CResourceGraphicStream::AddRef() {
  return static_cast<std::uint32_t>(++refCount_);
}

std::uint32_t CResourceGraphicStream::Release() {
  // Kept in a local because refCount_ is gone once the object is deleted.
  const std::int32_t count = --refCount_;
  if (count == 0)
    delete this;
  return static_cast<std::uint32_t>(count);
}

std::int32_t CResourceGraphicStream::Read(void* buffer, std::uint32_t count,
                                          std::uint32_t* countRead) {
  // Also catches a position that Seek put past the end, so the subtraction below cannot wrap.
  if (position_ >= size_) {
    if (countRead != nullptr)
      *countRead = 0;
    return stream_result::kFalse;
  }
  std::int32_t result = stream_result::kOk;
  const std::uint64_t left = size_ - position_;
  // With size 10 and position 8, a request for 5 bytes copies 2 and returns kFalse.
  if (count > left) {
    count = static_cast<std::uint32_t>(left);
    result = stream_result::kFalse;
  }
  if (count > 0)
    std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  if (countRead != nullptr)
    *countRead = count;
  return result;
}

std::int32_t CResourceGraphicStream::Seek(std::int64_t move, std::uint32_t origin,
                                          std::uint64_t* newPosition) {
  std::uint64_t base = 0;
  switch (static_cast<SeekOrigin>(origin)) {
    case SeekOrigin::kSet:
      // From the start the move is taken as unsigned and never refused; a read past the end
      // then simply finds nothing.
      position_ = static_cast<std::uint64_t>(move);
      if (newPosition != nullptr)
        *newPosition = position_;
      return stream_result::kOk;
    case SeekOrigin::kCurrent:
      base = position_;
      break;
    case SeekOrigin::kEnd:
      base = size_;
      break;
    default:
      return stream_result::kInvalidFunction;
  }
  std::uint64_t target = 0;
  if (move < 0) {
    // The magnitude of the most negative move does not fit a signed 64-bit number.
    const std::uint64_t back = static_cast<std::uint64_t>(-(move + 1)) + 1;
    if (back > base)
      return stream_result::kInvalidFunction;
    target = base - back;
  } else {
    const std::uint64_t forward = static_cast<std::uint64_t>(move);
    // The first test keeps size_ - base from wrapping when the position is already past the end.
    // Comparing with the remainder instead of adding avoids overflow: from 8 in a stream of 10, a
    // move of 2 passes and 3 is refused.
    if (base > size_ || forward > size_ - base)
      return stream_result::kInvalidFunction;
    target = base + forward;
  }
  // Backward moves need this: from 20 in a stream of 10, going back 5 gives 15, which is refused
  // and leaves the position at 20.
  if (target > size_)
    return stream_result::kInvalidFunction;
  position_ = target;
  if (newPosition != nullptr)
    *newPosition = position_;
  return stream_result::kOk;
}

std::int32_t CResourceGraphicStream::Stat(StreamStat* record, std::uint32_t flags) {
  if (record == nullptr)
    return stream_result::kFail;
  *record = StreamStat{};
  if ((flags & kStatNoName) == 0) {
    record->name.reset(new (std::nothrow) char16_t[1]{u'\0'});
    if (!record->name)
      return stream_result::kOutOfMemory;
  }
  record->type = kStorageTypeStream;
  record->size = size_;
  return stream_result::kOk;
}

std::int32_t CreateResourceGraphicStream(const IResourceSource& source, const char* type, int id,
                                         CResourceGraphicStream** out) {
  if (out == nullptr)
    return stream_result::kFail;
  *out = nullptr;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::int32_t lastError = 0;
  if (!source.Find(type, id, &data, &size, &lastError) || data == nullptr || size == 0) {
    const std::int32_t result = ResultFromSystemError(lastError);
    // A look-up that fails without a system error must not read as success: the caller would
    // go on with no stream.
    return result < 0 ? result : stream_result::kFail;
  }
  auto* stream = new (std::nothrow) CResourceGraphicStream(data, size);
  if (stream == nullptr)
    return stream_result::kOutOfMemory;
  void* asStream = nullptr;
  // Cannot fail with this id and a non-null pointer, so the result is not checked.
  stream->QueryInterface(kIidStream, &asStream);
  *out = stream;
  return stream_result::kOk;
}

}  // namespace qo
