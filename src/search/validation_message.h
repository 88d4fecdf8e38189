#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// How serious one reported problem is.
enum class TRVValidationSeverity { error, warning, info };
// "error", "warning" or "info".
QString rawValue(TRVValidationSeverity severity);

// One problem a document check reported. `line` and `column` count from 1 and
// are given only when known.
struct TRVValidationMessage {
    QUuid id = QUuid::createUuid();
    TRVValidationSeverity severity = TRVValidationSeverity::info;
    QString text;
    std::optional<int> line;
    std::optional<int> column;

    // "12:5" with a line and a column, "line 12" with a line alone, else empty.
    QString locationText() const;
    bool operator==(const TRVValidationMessage &) const = default;
};
