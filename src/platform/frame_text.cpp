/*
 * Writes a rectangle as four comma-separated decimal integers and reads such text back in the same
 * order.
 */
#include "platform/frame_text.h"

#include <QStringList>

QString windowFrameText(const QRect &frame) {
    return QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> parseWindowFrameText(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Spaces around a number are accepted, so 10, 20, 300, 200 parses; an empty part fails
        // here.
        values[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}
