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
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    std::optional<QImage> image = readImage(file.bytes, format, largestSide);
    if (!image) return image;
    if (std::optional<QSize> source = imageHeaderSize(file.bytes, format); source && !source->isEmpty()) {
        // The header's size is before the orientation; the thumbnail's shape is after it.
        const bool turned = image->width() != image->height() && source->width() != source->height() &&
                            (image->width() > image->height()) != (source->width() > source->height());
        if (turned) source->transpose();
        image->setText(QLatin1String(kThumbnailSourceSizeKey),
                       QStringLiteral("%1x%2").arg(source->width()).arg(source->height()));
    }
    return image;
}

QSize sourceImageSize(const QImage &image) {
    const QStringList parts = image.text(QLatin1String(kThumbnailSourceSizeKey)).split(QLatin1Char('x'));
    if (parts.size() == 2) {
        bool okWidth = false, okHeight = false;
        const QSize size(parts[0].toInt(&okWidth), parts[1].toInt(&okHeight));
        if (okWidth && okHeight && !size.isEmpty()) return size;
    }
    return image.size();
}
