#include "tree/image_thumbnail.h"

#include <QImageReader>

std::optional<QImage> makeImageThumbnail(const QString &path, int largestSide) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        QSize size = reader.size();
        if (size.isValid() && (size.width() > largestSide || size.height() > largestSide)) {
            size.scale(largestSide, largestSide, Qt::KeepAspectRatio);
            reader.setScaledSize(size);
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            if (image.width() > largestSide || image.height() > largestSide)
                image = image.scaled(largestSide, largestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return image;
        }
    }
    QImage whole(path);
    if (whole.isNull()) return std::nullopt;
    return whole;
}
