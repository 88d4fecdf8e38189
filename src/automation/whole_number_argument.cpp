/*
 * Reads a tool's whole-number argument from either a JSON number or a text. Absent and null come
 * back as none, while a value of the wrong form throws, so a caller can tell "not given" from
 * "given wrongly".
 */
#include "automation/whole_number_argument.h"

#include "platform/command_error.h"

#include <QVariant>

#include <limits>

namespace {

constexpr quint64 kLargest = quint64(std::numeric_limits<qint64>::max());

// An optional sign, then ASCII digits only, within ±kLargest.
std::optional<qint64> decimalText(const QString &text) {
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        at = 1;
    }
    // Catches both the empty text and a lone sign, which would otherwise leave the loop unentered
    // and read as 0.
    if (at == text.size()) return std::nullopt;
    quint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > kLargest) return std::nullopt;
    }
    // The magnitude is at most 2^63 − 1 here, so the cast keeps its value and the negation can't
    // overflow.
    return negative ? -qint64(magnitude) : qint64(magnitude);
}

} // namespace

std::optional<qint64> wholeNumberArgument(const QString &key, const QJsonValue &value) {
    const auto refused = [&key] {
        return TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("\"%1\" must be a whole number.").arg(key));
    };
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::Double: {
        // Held as an integer only when it had no fraction and fit 64 bits.
        const QVariant held = value.toVariant();
        if (held.typeId() != QMetaType::LongLong || held.toLongLong() == std::numeric_limits<qint64>::min())
            throw refused();
        return held.toLongLong();
    }
    case QJsonValue::String:
        // Nothing is trimmed, so " 5" and "1.0" throw here rather than pass as absent.
        if (const auto number = decimalText(value.toString())) return number;
        throw refused();
    default:
        throw refused();
    }
}
