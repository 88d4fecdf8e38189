#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

// The bytes of params.arguments in a JSON-RPC message that has already been
// parsed as valid JSON, the member the parser kept: the last one of its name
// at each level. nullopt when there is none, when it is no object, or when a
// key on the way is escaped (it could spell either name).
std::optional<QByteArrayView> rawToolArguments(const QByteArray &message);

// A JSON-RPC line read as QJsonDocument::fromJson reads it: `document` and
// `error` are what the parser gives, with one difference. In a tools/call
// message whose arguments go on as written (`arguments`, their bytes in the
// line), each long string of the arguments made of plain ASCII (no quote,
// backslash or byte above 0x7F) reads as "": the parser accepts any such
// content, so the line is valid exactly when the shorter one is, and the
// rest of the message reads the same. A long upload is then not parsed at all.
struct ParsedLine {
    QJsonDocument document;
    QJsonParseError error{};
    std::optional<QByteArrayView> arguments; // set when strings were left out
};
ParsedLine parseLine(const QByteArray &line, qsizetype longString = 64 * 1024);

// The first key written twice in one object of a line already parsed as
// valid JSON, decoded; none when every object's keys differ.
std::optional<QString> repeatedKey(const QByteArray &line);
