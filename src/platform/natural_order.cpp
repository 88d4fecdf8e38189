/*
 * Compares names with a collator first and by code point when it finds them equal. Plain
 * comparison and precomputed keys both use the calling thread's collator and the same tie-break,
 * which keeps their results in step.
 */
#include "platform/natural_order.h"

#include <QCollator>

namespace {

const QCollator &threadCollator() {
    // Built once per thread, so a system locale changed later isn't picked up by that thread.
    static thread_local const QCollator collator = [] {
        QCollator c(NaturalOrder::collationLocale(QLocale::system()));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

// UTF-16 code units reordered so that comparing them compares code points.
inline char32_t codePointRank(char16_t unit) {
    // Surrogates move above the rest: 0xD83D becomes 0xF83D, while 0xFFFD becomes 0xF7FD and so
    // sorts before it.
    if (unit >= 0xD800) return unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
    return unit;
}

} // namespace

namespace NaturalOrder {

QLocale collationLocale(const QLocale &system) {
    if (system.language() == QLocale::C || system.name() == QLatin1String("C") ||
        system.name() == QLatin1String("POSIX"))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

int compareCodePoints(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x != y) return codePointRank(x) < codePointRank(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare(QStringView a, QStringView b) {
    const int byCollator = threadCollator().compare(a, b);
    if (byCollator != 0) return byCollator;
    // "File" and "file" tie in the collator; here "F" (0x46) goes before "f" (0x66).
    return compareCodePoints(a, b);
}

Key key(const QString &name) { return Key{threadCollator().sortKey(name), name}; }

int compare(const Key &a, const Key &b) {
    const int byCollator = a.collation.compare(b.collation);
    if (byCollator != 0) return byCollator;
    return compareCodePoints(a.name, b.name);
}

} // namespace NaturalOrder
