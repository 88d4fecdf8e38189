/*
 * Trims, escapes and rewrites text for display. Both name functions walk the text by code point
 * through codePointAt and ask isShownAsSymbol, so the test for a change and the change itself
 * can't disagree.
 */
#include "platform/plain_text.h"

#include <utility>

QString trimSpacesAndTabs(QStringView text) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start).toString();
}

QString plainToolTip(const QString &text) {
    // Wrapping would turn an empty text into a non-empty tooltip.
    if (text.isEmpty()) return text;
    QString escaped = text.toHtmlEscaped();
    // Done after the escaping, which would otherwise turn the "<br>" into visible text.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

namespace {

bool isShownAsSymbol(char32_t c) {
    if (c == 0x200C || c == 0x200D) return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The code point at `i`, and how many units it takes (a lone surrogate as itself).
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype i) {
    const QChar c = text[i];
    // Format characters above U+FFFF are recognised only when both halves are joined; a high
    // surrogate at the very end is taken alone.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
    return {c.unicode(), 1};
}

} // namespace

bool hasInvisibleCharacters(QStringView name) {
    for (qsizetype i = 0; i < name.size();) {
        const auto [c, units] = codePointAt(name, i);
        if (isShownAsSymbol(c)) return true;
        i += units;
    }
    return false;
}

QString visibleName(QStringView name) {
    if (!hasInvisibleCharacters(name)) return name.toString();
    QString shown;
    shown.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size();) {
        const auto [c, units] = codePointAt(name, i);
        const QStringView unit = name.mid(i, units);
        i += units;
        // LF (0x0A) becomes 0x2400 + 0x0A = U+240A; 0x85 has no such picture and is written as
        // "U+0085", padded to four digits.
        if (!isShownAsSymbol(c))
            shown.append(unit);
        else if (c < 0x20)
            shown.append(QChar(char16_t(0x2400 + c)));
        else if (c == 0x7F)
            shown.append(QChar(char16_t(0x2421)));
        else
            shown.append(QStringLiteral("U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return shown;
}
