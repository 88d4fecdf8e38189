#include "platform/picture_limits.h"

#include <QBuffer>
#include <QImageReader>

std::optional<QSize> pictureHeaderSize(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return size;
}

std::optional<QString> picturePixelRefusal(const QString &name, const QByteArray &bytes) {
    const auto size = pictureHeaderSize(bytes);
    if (!size || qint64(size->width()) * size->height() <= kMaxPicturePixels) return std::nullopt;
    return QStringLiteral("%1 is %2 × %3 pixels, more than the 32 megapixels a picture may have to be shown.")
        .arg(name)
        .arg(size->width())
        .arg(size->height());
}
