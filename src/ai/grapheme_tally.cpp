#include "ai/grapheme_tally.h"

#include <QTextBoundaryFinder>

void GraphemeTally::append(QString &text, const QString &piece) {
    if (piece.isEmpty()) return;
    // Counted again from the start of the last character, or of the one
    // before it when the last is half a surrogate pair (its other half
    // arrives now and may join the character before, as a skin tone does).
    const bool splitPair = !text.isEmpty() && text.back().isHighSurrogate();
    const qsizetype from = splitPair ? m_previousStart : m_lastStart;
    const qint64 recounted = text.isEmpty() ? 0 : (splitPair && m_previousStart < m_lastStart ? 2 : 1);
    text.append(piece);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, text.size() - from);
    qint64 counted = 0;
    qsizetype last = 0;
    qsizetype previous = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        ++counted;
        if (next < text.size() - from) {
            previous = last;
            last = next;
        }
    }
    m_count += counted - recounted;
    // With one character from `from` on, the one before lies further back.
    if (last > 0)
        m_previousStart = from + previous;
    else if (from != m_lastStart)
        m_previousStart = from;
    m_lastStart = from + last;
}
