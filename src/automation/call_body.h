#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <optional>

// An argument's string value left out of the parsed call: the member's name
// and its text, a view into the request's body (plain ASCII, no escapes).
struct TRVRawArgument {
    QString name;
    QByteArrayView text;
};

// Whether a tool takes the member's text straight from the body.
using TRVKeepsRawArgument = bool (*)(QStringView tool, QStringView member);

struct TRVCallBody {
    // What QJsonDocument::fromJson makes of the body, except that each raw
    // argument's value is an empty string.
    QJsonDocument json;
    QList<TRVRawArgument> raw;
};

// Reads a call body ({"tool": …, "arguments": {…}}). In a large body the
// long plain strings among the arguments' own members are not copied by the
// JSON parser when `keepsRaw` says the tool takes them raw; everything else,
// and every body that isn't that simple, is parsed as a whole.
TRVCallBody readCallBody(const QByteArray &body, TRVKeepsRawArgument keepsRaw);

// A string at least this long may be left raw, in a body longer than this.
inline constexpr qsizetype kRawArgumentMinimum = 64 * 1024;

// The first key that appears twice in one object of a JSON text, or none.
// One pass over the bytes; a text the parser would refuse may give none.
std::optional<QString> duplicateJsonKey(QByteArrayView json);
