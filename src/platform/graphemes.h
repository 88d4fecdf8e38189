#pragma once

#include <QString>

// User-perceived characters (grapheme clusters) of a text.
namespace Graphemes {

// How many user-perceived characters the text holds.
qsizetype count(const QString &text);
// The first `limit` user-perceived characters of the text (all of it when it
// holds no more); never cuts a character in two.
QString prefix(const QString &text, qsizetype limit);

} // namespace Graphemes
