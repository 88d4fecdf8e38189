/*
 * Formats a byte count in decimal units, with whole numbers in KB and at most one decimal from MB
 * up.
 */
#include "platform/byte_format.h"

#include <cmath>

QString formatByteCount(qint64 bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    static const char *units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // The step up comes at 999.95, where one decimal would round to 1000.0: 999,960,000 bytes
    // becomes 0.99996 GB and shows as 1 GB, not 1000 MB.
    while (value >= 999.95 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) return QStringLiteral("%1 KB").arg(std::llround(value));
    // One decimal from MB up, without a trailing ".0".
    const double rounded = std::round(value * 10.0) / 10.0;
    QString text = QString::number(rounded, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}
