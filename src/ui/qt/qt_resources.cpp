/*
 * Serves the artwork compiled into the program in two ways. Icons are read from PNG files in the
 * Qt resource tree, while the picture goes through IResourceSource and a reference-counted stream
 * before QImage decodes it.
 */
#include "ui/qt/qt_resources.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QResource>
#include <QtCore/QString>
#include <cstring>
#include <vector>

namespace qo::ui {

namespace {

// System error numbers of a failed resource look-up, as the Windows build reports them.
constexpr std::int32_t kErrorResourceTypeNotFound = 1813;
constexpr std::int32_t kErrorResourceNameNotFound = 1814;

// Resource 130 at size 32 becomes ":/qo/icon130_32.png".
QString IconPath(int resourceId, int size) {
  return QStringLiteral(":/qo/icon%1_%2.png").arg(resourceId).arg(size);
}

}  // namespace

// Only 16, 32 and 48 are looked for, so a request for 24 gives a null icon; 0 takes whichever of
// the three exist.
QIcon LoadIconResource(int resourceId, int size) {
  QIcon icon;
  const int sizes[] = {16, 32, 48};
  for (int s : sizes) {
    if (size != 0 && s != size)
      continue;
    const QString path = IconPath(resourceId, s);
    if (QFile::exists(path))
      icon.addFile(path, QSize(s, s));
  }
  return icon;
}

bool QtResourceSource::Find(const char* type, int id, const std::uint8_t** data,
                            std::uint64_t* size, std::int32_t* lastError) const {
  *data = nullptr;
  *size = 0;
  *lastError = 0;
  if (std::strcmp(type, kPictureResourceType) != 0) {
    *lastError = kErrorResourceTypeNotFound;
    return false;
  }
  const QResource resource(QStringLiteral(":/qo/picture%1.jpg").arg(id));
  // For a compressed resource data() would point at the packed bytes, so it is reported as not
  // found.
  if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression) {
    *lastError = kErrorResourceNameNotFound;
    return false;
  }
  *data = resource.data();
  *size = static_cast<std::uint64_t>(resource.size());
  return true;
}

bool LoadEmbeddedPicture(const IResourceSource& source, QImage* image) {
  CResourceGraphicStream* stream = nullptr;
  if (CreateResourceGraphicStream(source, kPictureResourceType, kPictureResourceId, &stream) !=
      stream_result::kOk) {
    return false;
  }
  StreamStat stat;
  bool decoded = false;
  if (stream->Stat(&stat, kStatNoName) == stream_result::kOk) {
    // The decoder reads the stream in pieces, as an image decoder would.
    QByteArray bytes;
    std::vector<char> chunk(4096);
    for (;;) {
      std::uint32_t got = 0;
      const std::int32_t result =
          stream->Read(chunk.data(), static_cast<std::uint32_t>(chunk.size()), &got);
      // Appended before the result is looked at, so bytes delivered along with a final non-OK
      // result are kept.
      bytes.append(chunk.data(), static_cast<qsizetype>(got));
      if (result != stream_result::kOk || got == 0)
        break;
    }
    QImage picture;
    // A stream that ended short of its stated size is refused before decoding, and *image is
    // written only after a successful decode.
    if (static_cast<std::uint64_t>(bytes.size()) == stat.size && picture.loadFromData(bytes)) {
      *image = picture;
      decoded = true;
    }
  }
  stream->Release();
  return decoded;
}

}  // namespace qo::ui
