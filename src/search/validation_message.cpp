/*
 * Turns a severity and a position into text.
 */
#include "search/validation_message.h"

QString rawValue(TRVValidationSeverity severity) {
    switch (severity) {
    case TRVValidationSeverity::error: return QStringLiteral("error");
    case TRVValidationSeverity::warning: return QStringLiteral("warning");
    case TRVValidationSeverity::info: break;
    }
    return QStringLiteral("info");
}

QString TRVValidationMessage::locationText() const {
    // A column without a line is ignored: column 5 alone gives an empty string, not a partial
    // position.
    if (!line) return {};
    if (column) return QStringLiteral("%1:%2").arg(*line).arg(*column);
    return QStringLiteral("line %1").arg(*line);
}
