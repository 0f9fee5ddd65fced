#pragma once
// A picture stored among the program's resources, presented as a read-only stream with the
// results an image decoder expects of one: reference counting, Read, Seek and Stat. The Windows
// build wraps it as the platform's stream object; the Qt build reads it into the image loader.
#include <cstdint>
#include <memory>

namespace qo {

// Result codes, with the platform's numbers so logs read the same everywhere.
namespace stream_result {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFalse = 1;  // success, with less data than asked for
inline constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t kInvalidFunction = static_cast<std::int32_t>(0x80030001u);
}  // namespace stream_result

// A system error number as a result code: values below 1 unchanged, others 0x8007xxxx.
std::int32_t ResultFromSystemError(std::int32_t error);

// Interface ids, laid out as the platform lays them out.
struct InterfaceId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const InterfaceId&, const InterfaceId&) = default;
};
inline constexpr InterfaceId kIidUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr InterfaceId kIidSequentialStream{
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr InterfaceId kIidStream{
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum class SeekOrigin : std::uint32_t { kSet = 0, kCurrent = 1, kEnd = 2 };

inline constexpr std::uint32_t kStatNoName = 1;
inline constexpr std::uint32_t kStorageTypeStream = 2;

struct StreamStat {
  std::unique_ptr<char16_t[]> name;  // an empty name unless the no-name flag was given
  std::uint32_t type = 0;
  std::uint64_t size = 0;
};

class CResourceGraphicStream {
 public:
  // The data is not owned: it stays mapped for the life of the process. The count starts at 0;
  // the creator's QueryInterface takes it to 1.
  CResourceGraphicStream(const std::uint8_t* data, std::uint64_t size);
  CResourceGraphicStream(const CResourceGraphicStream&) = delete;
  CResourceGraphicStream& operator=(const CResourceGraphicStream&) = delete;

  std::int32_t QueryInterface(const InterfaceId& iid, void** out);
  std::uint32_t AddRef();
  // Deletes the object when the count reaches 0.
  std::uint32_t Release();

  std::int32_t Read(void* buffer, std::uint32_t count, std::uint32_t* countRead);
  // `origin` is a raw number so that an unknown origin can be refused as the platform does.
  std::int32_t Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition);
  std::int32_t Stat(StreamStat* record, std::uint32_t flags);

  std::int32_t Write(const void*, std::uint32_t, std::uint32_t*) {
    return stream_result::kNotImplemented;
  }
  std::int32_t SetSize(std::uint64_t) { return stream_result::kNotImplemented; }
  std::int32_t CopyTo(void*, std::uint64_t, std::uint64_t*, std::uint64_t*) {
    return stream_result::kNotImplemented;
  }
  std::int32_t Commit(std::uint32_t) { return stream_result::kNotImplemented; }
  std::int32_t Revert() { return stream_result::kNotImplemented; }
  std::int32_t LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
    return stream_result::kNotImplemented;
  }
  std::int32_t UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
    return stream_result::kNotImplemented;
  }
  std::int32_t Clone(CResourceGraphicStream**) { return stream_result::kNotImplemented; }

  std::uint64_t Position() const { return position_; }
  std::uint64_t Size() const { return size_; }

 private:
  ~CResourceGraphicStream() = default;

  std::int32_t refCount_ = 0;  // used on one thread only
  const std::uint8_t* data_;
  std::uint64_t position_ = 0;
  std::uint64_t size_;
};

// Where the program's embedded resources are found; one implementation per toolkit.
class IResourceSource {
 public:
  virtual ~IResourceSource() = default;
  // The bytes of resource `id` of `type`, mapped for the life of the process. False when it is
  // missing or cannot be loaded; `lastError` then holds the system error number.
  virtual bool Find(const char* type, int id, const std::uint8_t** data, std::uint64_t* size,
                    std::int32_t* lastError) const = 0;
};

inline constexpr const char* kPictureResourceType = "JPG";
inline constexpr int kPictureResourceId = 149;

// Creates a stream over the resource, holding one reference, in *out. Result 0 on success; the
// out-of-memory code; otherwise the system error of the failed look-up as a result code, and
// never success without a stream.
std::int32_t CreateResourceGraphicStream(const IResourceSource& source, const char* type, int id,
                                         CResourceGraphicStream** out);

}  // namespace qo
