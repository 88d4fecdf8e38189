#pragma once

#include <QByteArray>

#include <optional>

// The tools/call reply for an application answer {"ok":true,"result":R},
// written straight from the answer's bytes in one pass: `before`, then R's
// indented JSON text (R itself when it is a string) escaped as a JSON string's
// content, then `after`.
//
// Given only for an answer in exactly the form Qt's compact writer gives:
// no spaces, keys in ascending order without repeats, integers only, the
// writer's own escapes and well-formed UTF-8. For such an answer the reply
// is byte for byte the one made by parsing it and writing it again. Any
// other answer (an error, a number or null result, any other form) gives
// nullopt and goes the parsing way.
std::optional<QByteArray> splicedToolReply(const QByteArray &answer, const QByteArray &before,
                                           const QByteArray &after);
