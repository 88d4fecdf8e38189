/*
 * Builds the text that is put into a document: attribute strings, snippets with attributes added,
 * tag pairs to go around a selection, and whole tables. For an element, the escaped output of
 * buildAttributes() feeds either snippetWithAttributes() or wrapTags(), with wrapsSelection()
 * telling which of the two applies. For a table, html() joins the style strings and row counts
 * computed by its helpers into lines. The functions work from their arguments or the options'
 * fields and change neither.
 */
#include "palettes/element_markup.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace TRVElementMarkup {

QString rawValue(TRVInsertPosition position) {
    return position == TRVInsertPosition::atCursor ? QStringLiteral("atCursor") : QStringLiteral("wrapSelection");
}

QString label(TRVInsertPosition position) {
    return position == TRVInsertPosition::atCursor ? QStringLiteral("At insertion point")
                                                   : QStringLiteral("Wrap around selection");
}

const QList<TRVInsertPosition> &allPositions() {
    static const QList<TRVInsertPosition> positions{TRVInsertPosition::atCursor, TRVInsertPosition::wrapSelection};
    return positions;
}

// The ampersand has to go first: done last, it would turn the "&lt;" made from "<" into
// "&amp;lt;". Single quotes are left alone, so an attribute value escaped here must stand in
// double quotes.
QString escapeHTML(const QString &text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

// Blank names are left out, so the result may be empty: " btn " with no id gives class="btn".
// Blanks inside a name stay, which lets several classes through. There is no leading space; the
// users of the string add it.
QString buildAttributes(const QString &className, const QString &idName) {
    QStringList attributes;
    const QString cls = className.trimmed();
    const QString id = idName.trimmed();
    if (!cls.isEmpty()) attributes.append(QStringLiteral("class=\"%1\"").arg(escapeHTML(cls)));
    if (!id.isEmpty()) attributes.append(QStringLiteral("id=\"%1\"").arg(escapeHTML(id)));
    return attributes.join(QLatin1Char(' '));
}

// The attributes are taken as already escaped. The space is added only when there are some, so "p"
// alone gives a plain opening tag without a stray blank.
std::pair<QString, QString> wrapTags(const QString &tag, const QString &attributes) {
    QString open = QLatin1Char('<') + tag;
    if (!attributes.isEmpty()) open += QLatin1Char(' ') + attributes;
    open += QLatin1Char('>');
    return {open, QStringLiteral("</") + tag + QLatin1Char('>')};
}

// The attributes go right after the tag name at its first occurrence, ahead of those already in
// the snippet. A snippet in which the opening tag is not found comes back unchanged.
QString snippetWithAttributes(const TRVElement &element, const QString &attributes) {
    if (attributes.isEmpty()) return element.snippet;
    const QString opening = QLatin1Char('<') + element.tag;
    const qsizetype at = element.snippet.indexOf(opening, 0, Qt::CaseSensitive);
    if (at < 0) return element.snippet;
    QString text = element.snippet;
    text.insert(at + opening.size(), QLatin1Char(' ') + attributes);
    return text;
}

// A void element has no closing tag to put after the selection, so it never wraps.
bool wrapsSelection(TRVInsertPosition position, bool hadSelection, const TRVElement &element) {
    return position == TRVInsertPosition::wrapSelection && hadSelection && !element.isVoid;
}

// Gives a text exactly when wrapping was asked for but wrapsSelection() says no, so the two must
// change together. The void case is tested first because selecting text would not help there.
std::optional<QString> positionHint(TRVInsertPosition position, bool hadSelection, const TRVElement &element) {
    if (position != TRVInsertPosition::wrapSelection) return std::nullopt;
    if (element.isVoid) return element.name + QStringLiteral(" has no closing tag \u2014 it will be inserted at the cursor.");
    if (!hadSelection) return QStringLiteral("No text selected \u2014 the element will be inserted at the cursor.");
    return std::nullopt;
}

} // namespace TRVElementMarkup

QString TRVTableOptions::rawValue(TRVTableWidthUnit unit) {
    return unit == TRVTableWidthUnit::pixels ? QStringLiteral("pixels") : QStringLiteral("percent");
}

QString TRVTableOptions::rawValue(TRVTableHeader header) {
    switch (header) {
    case TRVTableHeader::none: return QStringLiteral("None");
    case TRVTableHeader::left: return QStringLiteral("Left");
    case TRVTableHeader::top: return QStringLiteral("Top");
    case TRVTableHeader::both: return QStringLiteral("Both");
    }
    return {};
}

bool TRVTableOptions::hasHeaderRow(TRVTableHeader header) {
    return header == TRVTableHeader::top || header == TRVTableHeader::both;
}

// The header row is one of `rows`: 3 rows with a top header leave 2 for the body, and 1 leaves 0.
// The floor keeps 0 rows from giving -1.
int TRVTableOptions::bodyRowCount() const { return hasHeaderRow(header) ? std::max(rows - 1, 0) : rows; }

// A border of 0 is left out, but padding is tested for being set, so an explicit 0 is still
// written. Border 1 and padding 4 give "border: 1px solid; padding: 4px".
QString TRVTableOptions::cellStyle() const {
    QStringList parts;
    if (border > 0) parts.append(QStringLiteral("border: %1px solid").arg(border));
    if (cellPadding) parts.append(QStringLiteral("padding: %1px").arg(*cellPadding));
    return parts.join(QStringLiteral("; "));
}

QString TRVTableOptions::tableStyle() const {
    QStringList parts;
    parts.append(QStringLiteral("width: %1%2").arg(width).arg(widthUnit == TRVTableWidthUnit::percent ? QStringLiteral("%") : QStringLiteral("px")));
    if (border > 0) parts.append(QStringLiteral("border: %1px solid").arg(border));
    // CSS applies border-spacing only in the separate model, so a set spacing, even 0, selects
    // that model and an unset one collapses the borders.
    if (cellSpacing) {
        parts.append(QStringLiteral("border-collapse: separate"));
        parts.append(QStringLiteral("border-spacing: %1px").arg(*cellSpacing));
    } else {
        parts.append(QStringLiteral("border-collapse: collapse"));
    }
    return parts.join(QStringLiteral("; "));
}

// The leading space lets the result be joined straight onto a tag name, and empty css adds
// nothing. The css is not escaped, so it must hold no double quotes.
QString TRVTableOptions::styleAttribute(const QString &css) {
    return css.isEmpty() ? QString() : QStringLiteral(" style=\"%1\"").arg(css);
}

QString TRVTableOptions::html() const {
    // At least one column, so that no row is written without cells.
    const int columnCount = std::max(columns, 1);
    const QString cell = styleAttribute(cellStyle());
    const bool rowHeaders = header == TRVTableHeader::left || header == TRVTableHeader::both;
    QStringList lines;
    const QString trimmedSummary = summary.trimmed();
    // Escaping matters inside the comment too: a "-->" in the summary becomes "--&gt;" and cannot
    // end it early.
    if (!trimmedSummary.isEmpty())
        lines.append(QStringLiteral("<!-- Summary: ") + TRVElementMarkup::escapeHTML(trimmedSummary) + QStringLiteral(" -->"));
    lines.append(QStringLiteral("<table") + styleAttribute(tableStyle()) + QLatin1Char('>'));
    // HTML wants the caption as the table's first child, hence its place ahead of the header and
    // body.
    const QString trimmedCaption = caption.trimmed();
    if (!trimmedCaption.isEmpty())
        lines.append(QStringLiteral("\t<caption>") + TRVElementMarkup::escapeHTML(trimmedCaption) + QStringLiteral("</caption>"));
    if (hasHeaderRow(header)) {
        lines.append(QStringLiteral("\t<thead>"));
        lines.append(QStringLiteral("\t\t<tr>"));
        for (int c = 0; c < columnCount; ++c) lines.append(QStringLiteral("\t\t\t<th scope=\"col\"") + cell + QStringLiteral("></th>"));
        lines.append(QStringLiteral("\t\t</tr>"));
        lines.append(QStringLiteral("\t</thead>"));
    }
    lines.append(QStringLiteral("\t<tbody>"));
    // With 3 rows, 2 columns and both headers, the head above holds two column headers and this
    // loop writes two rows, each a row header followed by one plain cell.
    for (int r = 0; r < bodyRowCount(); ++r) {
        lines.append(QStringLiteral("\t\t<tr>"));
        for (int c = 0; c < columnCount; ++c)
            lines.append(c == 0 && rowHeaders ? QStringLiteral("\t\t\t<th scope=\"row\"") + cell + QStringLiteral("></th>")
                                              : QStringLiteral("\t\t\t<td") + cell + QStringLiteral("></td>"));
        lines.append(QStringLiteral("\t\t</tr>"));
    }
    lines.append(QStringLiteral("\t</tbody>"));
    lines.append(QStringLiteral("</table>"));
    return lines.join(QLatin1Char('\n'));
}

// Accepts a whole number from 0 up to the qint64 maximum with an optional sign: " +12 " gives 12
// and "-0" gives 0, while "-5", "12px", a lone sign and blank text give none.
std::optional<qint64> TRVTableOptions::parseLength(const QString &text) {
    // Blanks are tabs and the space separators; line breaks are not trimmed.
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    if (start == end) return std::nullopt;
    bool negative = false;
    if (text[start] == QLatin1Char('+') || text[start] == QLatin1Char('-')) {
        negative = text[start] == QLatin1Char('-');
        ++start;
    }
    if (start == end) return std::nullopt;
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = text[i];
        // Compares with the ASCII digits, so digits of other scripts and blanks between digits are
        // refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const quint64 digit = quint64(c.unicode() - '0');
        // Tested before multiplying, so the product cannot overflow. For the positive limit
        // 9223372036854775807, a magnitude of 922337203685477580 may still take a 7, but an 8
        // lowers the quotient to 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Past this line a negative sign can only belong to zero, so the magnitude fits the signed
    // type in the cast below.
    if (negative && magnitude != 0) return std::nullopt;
    return qint64(magnitude);
}
