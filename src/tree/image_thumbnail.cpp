#include "tree/image_thumbnail.h"

#include "platform/picture_limits.h"
#include "platform/regular_file.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace {

// The size that fits `largest` on the longer side, each side rounded and at least 1.
QSize thumbnailSizeFitting(QSize size, int largest) {
    const qreal scale = std::min(qreal(largest) / size.width(), qreal(largest) / size.height());
    if (scale >= 1) return size;
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

} // namespace

std::optional<QImage> makeImageThumbnail(const QString &path, int largestSide) {
    // Only a regular file up to the ceiling is read, and a picture whose
    // header gives more pixels than the ceiling isn't decoded. Decoders that
    // can (JPEG, SVG) decode straight at the scaled size.
    const RegularFileRead file = readRegularFile(path, kMaxThumbnailFileBytes);
    if (file.outcome != RegularFileRead::Outcome::read) return std::nullopt;
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) return std::nullopt;
    if (reader.canRead()) {
        if (size.isValid() && !size.isEmpty()) reader.setScaledSize(thumbnailSizeFitting(size, largestSide));
        QImage image = reader.read();
        if (!image.isNull()) {
            if (image.width() > largestSide || image.height() > largestSide)
                image = image.scaled(thumbnailSizeFitting(image.size(), largestSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return image;
        }
    }
    // The reader keeps its allocation limit, so a picture whose header gave
    // no size still can't take more than that.
    QImage whole = QImage::fromData(file.bytes);
    if (whole.isNull()) return std::nullopt;
    return whole;
}
