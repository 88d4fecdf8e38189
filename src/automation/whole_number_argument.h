#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The one check of every whole-number argument of the tools (ports, line
// numbers, counts, limits): a JSON number without a fraction, or a decimal
// text of one (an optional sign and ASCII digits), within ±(2^63 − 1). Absent
// or null gives none. Anything else (1.5, 1e300, "abc", true, a number past
// the range) fails with invalid_arguments and "\"<key>\" must be a whole number.".
//
// The JSON reader turns integral numbers that fit 64 bits into integers and
// rounds the rest: -9223372036854775809 reads as -2^63, so that one value is
// outside the range too.
std::optional<qint64> wholeNumberArgument(const QString &key, const QJsonValue &value);
