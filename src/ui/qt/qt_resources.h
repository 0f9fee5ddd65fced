#pragma once
// The program's embedded artwork (icons 130, 132, 144-147 and picture 149), compiled in with
// Qt's resource system.
#include <QtGui/QIcon>
#include <QtGui/QImage>

#include "app/picture_stream.h"
#include "app/system_tray.h"

namespace qo::ui {

// The icon resource at the given size, or with every size it comes in when size is 0. A null
// icon when the program has no such icon.
QIcon LoadIconResource(int resourceId, int size = 0);
inline QIcon LoadIconResource(const TrayIconImage& image) {
  return LoadIconResource(image.resourceId, image.size);
}

// Finds resources compiled into the program. Only uncompressed resources qualify: their bytes
// stay mapped for the life of the process, as the picture stream needs.
class QtResourceSource final : public IResourceSource {
 public:
  bool Find(const char* type, int id, const std::uint8_t** data, std::uint64_t* size,
            std::int32_t* lastError) const override;
};

// Reads picture 149 through the picture stream and decodes it. False (and *image untouched)
// when the stream cannot be made or the bytes do not decode.
bool LoadEmbeddedPicture(const IResourceSource& source, QImage* image);

}  // namespace qo::ui
