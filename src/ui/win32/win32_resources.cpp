/*
 * Turns the running program's own resources into icons, version texts and a drawable picture. For
 * the picture, LoadEmbedded opens a stream over the resource bytes found by Win32ResourceSource,
 * wraps it as an IStream and gives that to the GDI+ decoder; Draw then scales the resulting bitmap
 * into a box. The wrapper and the stream live on one shared reference count. Icons go through a
 * process-wide cache under a mutex, while each Picture starts GDI+ for itself on its first load
 * and shuts it down in its destructor.
 */
#include "ui/win32/win32_resources.h"

#include <objbase.h>
// GDI+ before windows.h's min/max macros can get in its way.
#include <gdiplus.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace qo::ui {

namespace gp = Gdiplus::DllExports;

// A null name means the program's executable, even when the calling code sits in a DLL. The handle
// carries no reference, so nobody frees it.
HINSTANCE ResourceModule() {
  return GetModuleHandleA(nullptr);
}

bool Win32ResourceSource::Find(const char* type, int id, const std::uint8_t** data,
                               std::uint64_t* size, std::int32_t* lastError) const {
  *data = nullptr;
  *size = 0;
  *lastError = 0;
  HMODULE module = ResourceModule();
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  // A null result skips the calls after it, so this one test covers all three, and the error code
  // is read before another call can replace it.
  if (bytes == nullptr) {
    *lastError = static_cast<std::int32_t>(GetLastError());
    return false;
  }
  *data = static_cast<const std::uint8_t*>(bytes);
  *size = SizeofResource(module, found);
  // The bytes lie in the loaded module itself: the caller reads them in place and frees nothing.
  return true;
}

HICON LoadIconImage(int resourceId, int size) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, HICON> icons;
  // Zero is replaced before the key is built, so with a system size of 16 a request for 0 and one
  // for 16 share one entry and one handle.
  if (size == 0)
    size = GetSystemMetrics(SM_CXSMICON);
  // Held across the load as well, so two threads asking for the same new icon cannot both load it
  // and lose a handle.
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_pair(resourceId, size);
  auto it = icons.find(key);
  if (it != icons.end())
    return it->second;
  auto* icon = static_cast<HICON>(LoadImageA(ResourceModule(), MAKEINTRESOURCEA(resourceId),
                                             IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  // A failure is not remembered: the next call for the same icon tries the load again.
  if (icon != nullptr)
    icons.emplace(key, icon);
  return icon;
}

namespace {

// The platform's stream interface over CResourceGraphicStream. It has no state of its own: the
// reference count is the wrapped stream's, and the wrapper goes when that count reaches 0.
// COM objects are deleted by their own Release, never through the interface, which therefore
// has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ResourceIStream final : public IStream {
 public:
  explicit ResourceIStream(CResourceGraphicStream* stream) : stream_(stream) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr)
      return E_POINTER;
    // The wrapped stream takes its own id type; the assertion guards the byte copy against a
    // difference in size.
    InterfaceId id{};
    static_assert(sizeof(id) == sizeof(IID));
    std::memcpy(&id, &iid, sizeof(id));
    void* ignored = nullptr;
    // The wrapped stream decides which interfaces exist, but its own pointer is dropped: the
    // caller must get this wrapper. No AddRef is made here, since the count is the wrapped
    // stream's business.
    const HRESULT result = stream_->QueryInterface(id, &ignored);
    *out = result == S_OK ? static_cast<IStream*>(this) : nullptr;
    return result;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return stream_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because no member may be touched once the object has deleted itself.
    const ULONG count = stream_->Release();
    if (count == 0)
      delete this;
    return count;
  }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* countRead) override {
    // ULONG and std::uint32_t are different types on Windows, so the count goes through a local;
    // that also lets the caller pass null for it.
    std::uint32_t got = 0;
    const HRESULT result = stream_->Read(buffer, count, &got);
    if (countRead != nullptr)
      *countRead = got;
    return result;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override {
    std::uint32_t done = 0;
    const HRESULT result = stream_->Write(buffer, count, &done);
    if (written != nullptr)
      *written = done;
    return result;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* newPosition) override {
    std::uint64_t position = 0;
    const HRESULT result = stream_->Seek(move.QuadPart, origin, &position);
    // The caller's position is left as it was when the seek fails.
    if (result == S_OK && newPosition != nullptr)
      newPosition->QuadPart = position;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    return stream_->SetSize(size.QuadPart);
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER count, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return stream_->CopyTo(nullptr, count.QuadPart, nullptr, nullptr);
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override { return stream_->Commit(flags); }
  HRESULT STDMETHODCALLTYPE Revert() override { return stream_->Revert(); }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                       DWORD type) override {
    return stream_->LockRegion(offset.QuadPart, count.QuadPart, type);
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                         DWORD type) override {
    return stream_->UnlockRegion(offset.QuadPart, count.QuadPart, type);
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* record, DWORD flags) override {
    if (record == nullptr)
      return STG_E_INVALIDPOINTER;
    StreamStat stat;
    const HRESULT result = stream_->Stat(&stat, flags);
    // Cleared before the result is looked at, so a failed call leaves a null name and zero sizes
    // rather than leftover memory that the caller might free.
    std::memset(record, 0, sizeof(*record));
    if (result != S_OK)
      return result;
    if (stat.name) {
      // The caller frees the name with CoTaskMemFree.
      auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR)));
      if (name == nullptr)
        return STG_E_INSUFFICIENTMEMORY;
      name[0] = 0;
      record->pwcsName = name;
    }
    record->type = stat.type;
    record->cbSize.QuadPart = stat.size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
    // Cleared so that the caller is not left with an unset pointer to release.
    if (out != nullptr)
      *out = nullptr;
    return stream_->Clone(nullptr);
  }

 private:
  // Private, so the object can be neither put on the stack nor deleted from outside: Release is
  // the way out.
  ~ResourceIStream() = default;
  CResourceGraphicStream* stream_;
};
#pragma GCC diagnostic pop

}  // namespace

IStream* WrapAsIStream(CResourceGraphicStream* stream) {
  return new ResourceIStream(stream);
}

std::string GetVersionBlockString(const std::string& key) {
  // Stays the answer on each early return below, and when no translation has the key.
  std::string result = "N/A";
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0)
    return result;
  // Movable memory gives a handle, not an address; it has to be locked before use.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size + 1);
  if (memory == nullptr)
    return result;
  void* block = GlobalLock(memory);
  if (block != nullptr && GetFileVersionInfoA(path, 0, size, block)) {
    // One entry of the translation table, laid out as the version block stores it: two 16-bit
    // words, so a table of 8 bytes holds two entries.
    struct Translation {
      WORD language;
      WORD codePage;
    };
    Translation* translations = nullptr;
    UINT bytes = 0;
    if (VerQueryValueA(block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                       &bytes)) {
      for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
        char query[256];
        // Language 0x0409 with code page 0x04b0 and the key "FileVersion" gives
        // \StringFileInfo\040904b0\FileVersion.
        std::snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s",
                      translations[i].language, translations[i].codePage, key.c_str());
        char* value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block, query, reinterpret_cast<void**>(&value), &length) &&
            value != nullptr) {
          // The value points into the block, so it is copied before the memory is unlocked and
          // freed. The first translation that has the key wins.
          result = value;
          break;
        }
      }
    }
  }
  GlobalUnlock(memory);
  GlobalFree(memory);
  return result;
}

// The image goes first: GDI+ objects must be disposed of before GDI+ is shut down.
Picture::~Picture() {
  if (image_ != nullptr)
    gp::GdipDisposeImage(static_cast<Gdiplus::GpImage*>(image_));
  if (gdiplusToken_ != 0)
    Gdiplus::GdiplusShutdown(gdiplusToken_);
}

// Can be called again: a loaded picture returns at once, and after a failure GDI+ stays started,
// so a retry does not start it twice.
bool Picture::LoadEmbedded() {
  if (image_ != nullptr)
    return true;
  if (gdiplusToken_ == 0) {
    Gdiplus::GdiplusStartupInput input{};
    input.GdiplusVersion = 1;
    if (Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr) != Gdiplus::Ok) {
      // Zero means "not started", which keeps the destructor from shutting down what never ran.
      gdiplusToken_ = 0;
      return false;
    }
  }
  CResourceGraphicStream* stream = nullptr;
  if (CreateResourceGraphicStream(Win32ResourceSource(), kPictureResourceType, kPictureResourceId,
                                  &stream) != stream_result::kOk) {
    return false;
  }
  // The stream's reference passes to the wrapper here, so the stream is not released separately.
  IStream* platformStream = WrapAsIStream(stream);
  Gdiplus::GpBitmap* bitmap = nullptr;
  const Gdiplus::GpStatus status = gp::GdipCreateBitmapFromStream(platformStream, &bitmap);
  // The decoder holds its own reference for as long as it needs the stream.
  platformStream->Release();
  if (status != Gdiplus::Ok || bitmap == nullptr)
    return false;
  UINT width = 0;
  UINT height = 0;
  gp::GdipGetImageWidth(bitmap, &width);
  gp::GdipGetImageHeight(bitmap, &height);
  // Draw divides by both sizes, so a bitmap without extent is refused here.
  if (width == 0 || height == 0) {
    gp::GdipDisposeImage(bitmap);
    return false;
  }
  // The members are set only after all checks, so a failed load leaves the picture reported as not
  // loaded.
  image_ = bitmap;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  return true;
}

void Picture::Draw(HDC dc, const RECT& box) const {
  if (image_ == nullptr)
    return;
  const int boxWidth = box.right - box.left;
  const int boxHeight = box.bottom - box.top;
  if (boxWidth <= 0 || boxHeight <= 0)
    return;
  // As large as fits, in proportion.
  int width = boxWidth;
  // Full width is tried first. A 400 x 200 picture in a 100 x 100 box gets height 50 and is drawn
  // 25 down; a 200 x 400 one would need height 200, so it gets height 100 and width 50, and is
  // drawn 25 in from the left.
  int height = MulDiv(width, height_, width_);
  if (height > boxHeight) {
    height = boxHeight;
    width = MulDiv(height, width_, height_);
  }
  Gdiplus::GpGraphics* graphics = nullptr;
  if (gp::GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok)
    return;
  gp::GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
  gp::GdipSetPixelOffsetMode(graphics, Gdiplus::PixelOffsetModeHighQuality);
  gp::GdipDrawImageRectI(graphics, static_cast<Gdiplus::GpImage*>(image_),
                         box.left + (boxWidth - width) / 2, box.top + (boxHeight - height) / 2,
                         width, height);
  gp::GdipDeleteGraphics(graphics);
}

}  // namespace qo::ui
