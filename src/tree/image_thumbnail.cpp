#include "tree/image_thumbnail.h"

#include "platform/image_reader.h"
#include "platform/picture_limits.h"
#include "platform/regular_file.h"

#include <QFileInfo>

std::optional<QImage> makeImageThumbnail(const QString &path, int largestSide) {
    // Only a regular file up to the ceiling is read; the reader refuses a
    // picture whose header gives more pixels than it decodes and decodes as
    // small as the format allows.
    const RegularFileRead file = readRegularFile(path, kMaxThumbnailFileBytes);
    if (file.outcome != RegularFileRead::Outcome::read) return std::nullopt;
    return readImage(file.bytes, QFileInfo(path).suffix().toLower().toLatin1(), largestSide);
}
