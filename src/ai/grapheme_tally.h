#pragma once

#include <QString>

// Counts the user-perceived characters of a text that grows piece by piece:
// each piece is counted from the start of the text's last character, which a
// piece may extend (an emoji and its modifier split between two pieces), so
// the count always equals a count of the whole text.
class GraphemeTally {
public:
    // Appends the piece to `text` and updates the count.
    void append(QString &text, const QString &piece);
    qint64 count() const { return m_count; }

private:
    qint64 m_count = 0;
    // Where the text's last two characters start.
    qsizetype m_previousStart = 0;
    qsizetype m_lastStart = 0;
};
