/*
 * Composes the one-line detail text of a preview card: a reason for not showing the picture wins
 * over the loading state, and that wins over the sizes.
 */
#include "palettes/image_preview_card.h"

#include "platform/byte_format.h"
#include "tree/image_thumbnail.h"

#include <QStringList>

QString ImagePreviewCard::detailText() const {
    if (unavailableReason) return *unavailableReason;
    if (isLoading) return QStringLiteral("Loading…");
    QStringList parts;
    // A thumbnail tells the size of the whole picture.
    const QSize pixels = image ? sourceImageSize(*image) : QSize();
    if (image && pixels.width() > 0)
        parts.append(QString::number(pixels.width()) + QChar(0x00D7) + QString::number(pixels.height()));
    // A size of 0 or below is left out, not shown as a byte count.
    if (file.size > 0) parts.append(formatByteCount(file.size));
    if (parts.isEmpty()) return QStringLiteral("—");
    return parts.join(QStringLiteral(" · "));
}
