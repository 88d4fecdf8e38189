/*
 * Checks a picture's size from its header alone, so an oversized one is refused before decoding.
 */
#include "platform/picture_limits.h"

#include "platform/image_reader.h"

#include <QFileInfo>

std::optional<QString> picturePixelRefusal(const QString &name, const QByteArray &bytes) {
    const auto size = imageHeaderSize(bytes, QFileInfo(name).suffix().toLower().toLatin1());
    // Multiplied as qint64, since two int sides can overflow; 8192 × 4096 still passes.
    if (!size || qint64(size->width()) * size->height() <= kMaxPicturePixels) return std::nullopt;
    return QStringLiteral("%1 is %2 × %3 pixels, more than the 32 megapixels a picture may have to be shown.")
        .arg(name)
        .arg(size->width())
        .arg(size->height());
}
