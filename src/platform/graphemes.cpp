/*
 * Steps through text by Qt's grapheme boundaries, so a letter and its combining accent count as
 * one.
 */
#include "platform/graphemes.h"

#include <QTextBoundaryFinder>

namespace Graphemes {

qsizetype count(const QString &text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() > 0) ++n;
    return n;
}

QString prefix(const QString &text, qsizetype limit) {
    if (limit <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    qsizetype end = 0;
    while (n < limit) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `limit` was reached, so it is returned whole.
        if (next < 0) return text;
        end = next;
        ++n;
    }
    return text.left(end);
}

} // namespace Graphemes
