#include "tree/image_thumbnail.h"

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
    // The reader keeps its allocation limit, so a file claiming a huge size
    // fails instead of allocating it; decoders that can (JPEG, SVG) decode
    // straight at the scaled size.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) reader.setScaledSize(thumbnailSizeFitting(size, largestSide));
        QImage image = reader.read();
        if (!image.isNull()) {
            if (image.width() > largestSide || image.height() > largestSide)
                image = image.scaled(thumbnailSizeFitting(image.size(), largestSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return image;
        }
    }
    QImage whole(path);
    if (whole.isNull()) return std::nullopt;
    return whole;
}
