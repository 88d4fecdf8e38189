/*
 * Works out ranges in UTF-16 units from a text and a position, and builds list markup; no state is
 * kept between calls. nextOccurrence() picks from the list that occurrences() makes, and
 * lineSelection() walks from line to line by the ends that lineRange() returns. wordRangeAtCaret()
 * and lineRange() clamp a position outside the text.
 */
#include "editor/editor_commands.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isLineTerminator(QChar c) {
    switch (c.unicode()) {
    case u'\n': case u'\r': case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Spaces and tabs: the space separators of every script and the tab.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

bool hasContent(QStringView piece) { return std::any_of(piece.begin(), piece.end(), [](QChar c) { return !isBlank(c); }); }

} // namespace

bool TRVEditorCommands::isWordCharacter(QChar c) {
    // A QChar holds one half of a pair, so characters beyond U+FFFF end a word.
    if (c.isSurrogate()) return false;
    return c == QLatin1Char('_') || c.isLetterOrNumber() || c.isMark();
}

TRVTextRange TRVEditorCommands::wordRangeAtCaret(const QString &text, qsizetype location) {
    const qsizetype n = text.size();
    if (n == 0) return {0, 0};
    location = std::clamp<qsizetype>(location, 0, n);
    qsizetype around = -1;
    // In "foo bar" position 3 has a space after it and falls back to "foo", (0, 3); position 4
    // gives "bar", (4, 3).
    if (location < n && isWordCharacter(text.at(location))) around = location;
    else if (location > 0 && isWordCharacter(text.at(location - 1))) around = location - 1;
    if (around < 0) return {0, 0};
    qsizetype start = around;
    while (start >= 1 && isWordCharacter(text.at(start - 1))) --start;
    qsizetype end = around;
    while (end < n && isWordCharacter(text.at(end))) ++end;
    return {start, end - start};
}

std::vector<TRVTextRange> TRVEditorCommands::occurrences(const QString &needle, const QString &text) {
    std::vector<TRVTextRange> found;
    if (needle.isEmpty() || text.isEmpty()) return found;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0) break;
        found.push_back({at, needle.size()});
        // Goes on behind the match: "aa" in "aaa" is found once, at 0.
        from = at + std::max<qsizetype>(needle.size(), 1);
    }
    return found;
}

std::optional<TRVTextRange> TRVEditorCommands::nextOccurrence(const QString &needle, const QString &text,
                                                             qsizetype from, const std::vector<TRVTextRange> &excluded) {
    const std::vector<TRVTextRange> all = occurrences(needle, text);
    const auto isExcluded = [&excluded](const TRVTextRange &range) {
        return std::find(excluded.begin(), excluded.end(), range) != excluded.end();
    };
    for (const TRVTextRange &range : all)
        if (range.location >= from && !isExcluded(range)) return range;
    // Wraps round to the start. With "a" in "a a", from 2 and (2, 1) excluded, this gives (0, 1).
    for (const TRVTextRange &range : all)
        if (!isExcluded(range)) return range;
    return std::nullopt;
}

TRVTextRange TRVEditorCommands::lineRange(const QString &text, qsizetype position) {
    const qsizetype n = text.size();
    position = std::clamp<qsizetype>(position, 0, n);
    qsizetype start = position;
    // Between the CR and the LF of one line break: that break's line.
    if (start > 0 && start < n && text.at(start - 1) == QLatin1Char('\r') && text.at(start) == QLatin1Char('\n'))
        --start;
    while (start > 0 && !isLineTerminator(text.at(start - 1))) --start;
    // For "ab\r\ncd" position 3 lies inside the break and gives (0, 4); position 4 gives (4, 2).
    // After a final line break the result is the empty range at the end.
    qsizetype end = start;
    while (end < n && !isLineTerminator(text.at(end))) ++end;
    if (end < n) {
        if (text.at(end) == QLatin1Char('\r') && end + 1 < n && text.at(end + 1) == QLatin1Char('\n')) end += 2;
        else end += 1;
    }
    return {start, end - start};
}

TRVTextRange TRVEditorCommands::lineSelection(const QString &text, qsizetype line) {
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 1; i < line; ++i) {
        const qsizetype end = lineRange(text, start).end();
        if (end >= n) break;
        start = end;
    }
    TRVTextRange range = lineRange(text, std::min(start, n));
    while (range.length > 0) {
        const QChar last = text.at(range.end() - 1);
        // Other line terminators stay in the selection.
        if (last != QLatin1Char('\r') && last != QLatin1Char('\n')) break;
        --range.length;
    }
    return range;
}

QString TRVEditorCommands::listText(const QString &selected, bool ordered) {
    const QString tag = ordered ? QStringLiteral("ol") : QStringLiteral("ul");
    QStringList items;
    for (const QStringView piece : QStringView(selected).split(QLatin1Char('\n')))
        if (hasContent(piece)) items.append(QStringLiteral("\t<li>") + piece.toString() + QStringLiteral("</li>"));
    // Also reached by an empty or blank selection, which gives one item with that text unchanged.
    if (items.size() < 2) items = QStringList{QStringLiteral("\t<li>") + selected + QStringLiteral("</li>")};
    return QStringLiteral("<") + tag + QStringLiteral(">\n") + items.join(QLatin1Char('\n')) + QStringLiteral("\n</") +
           tag + QStringLiteral(">");
}
