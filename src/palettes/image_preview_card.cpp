#include "palettes/image_preview_card.h"

#include "platform/byte_format.h"

#include <QStringList>

QString ImagePreviewCard::detailText() const {
    if (unavailableReason) return *unavailableReason;
    if (isLoading) return QStringLiteral("Loading…");
    QStringList parts;
    if (image && image->width() > 0)
        parts.append(QString::number(image->width()) + QChar(0x00D7) + QString::number(image->height()));
    if (file.size > 0) parts.append(formatByteCount(file.size));
    if (parts.isEmpty()) return QStringLiteral("—");
    return parts.join(QStringLiteral(" · "));
}
