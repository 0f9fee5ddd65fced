#pragma once
// The program's own resources on Windows: icons by id and size, the embedded picture as the
// platform's stream object and as a decoded bitmap, and the version block's texts.
#include <windows.h>

#include <string>

#include "app/picture_stream.h"

namespace qo::ui {

// The module whose resources are meant: the running program.
HINSTANCE ResourceModule();

// Finds resources in the running program (FindResourceA, LoadResource, LockResource).
class Win32ResourceSource final : public IResourceSource {
 public:
  bool Find(const char* type, int id, const std::uint8_t** data, std::uint64_t* size,
            std::int32_t* lastError) const override;
};

// An icon resource at `size` pixels (0: the system's small-icon size). The handle is kept for the
// life of the process and shared between callers; null when the icon is missing.
HICON LoadIconImage(int resourceId, int size);

// The platform's stream object over a picture stream: every call is forwarded, so an image
// decoder reads the resource through CResourceGraphicStream. Takes over one reference of
// `stream`; the result holds one reference of its own (released with Release()).
IStream* WrapAsIStream(CResourceGraphicStream* stream);

// The value of `key` in the running program's version block ("FileVersion", ...), or "N/A".
std::string GetVersionBlockString(const std::string& key);

// A decoded picture, drawn with the platform's image decoding (GDI+).
class Picture {
 public:
  Picture() = default;
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Decodes the embedded picture (resource "JPG" 149) through the picture stream. False when
  // the resource is missing or cannot be decoded.
  bool LoadEmbedded();
  bool IsLoaded() const { return image_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Draws the picture as large as fits into `box`, keeping its proportions, centred.
  void Draw(HDC dc, const RECT& box) const;

 private:
  void* image_ = nullptr;  // a GDI+ image
  ULONG_PTR gdiplusToken_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qo::ui
