/*
 * Works on the markup of inline SVG elements as plain text, once collectSVGSpans has picked their
 * spans from a parsed outline. svgAttributeScan cuts out the start tag, and the attribute lookups
 * then search that cut, so a child's attributes aren't taken for the root's. Values stay as the
 * markup wrote them, entities included, until svgImgElement escapes their quotes or
 * sanitizeAttributeValue reduces them to a file name.
 */
#include "ai/inline_svgs.h"

#include <QRegularExpression>

namespace {

bool isKeptFileNameCharacter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'-';
}

// Whether the start tag names the attribute (with any value, even an empty one).
bool startTagHasAttribute(const QString &startTag, const QString &name) {
    // The name must follow a blank and be followed by "=", with nothing but blanks between, so a
    // search for xmlns doesn't match xmlns:xlink="…".
    const QRegularExpression pattern(QStringLiteral("\\s") + QRegularExpression::escape(name) + QStringLiteral("\\s*="),
                                     QRegularExpression::CaseInsensitiveOption);
    return pattern.match(startTag).hasMatch();
}

} // namespace

void collectSVGSpans(const QList<TRVHTMLOutline::TRVElementSpan> &spans,
                     QList<TRVHTMLOutline::TRVElementSpan> &result) {
    for (const TRVHTMLOutline::TRVElementSpan &span : spans) {
        if (span.tag == QLatin1String("svg")) result.append(span);
        else collectSVGSpans(span.children, result);
    }
}

QString svgAttributeScan(const QString &svg) {
    QChar quote;
    for (qsizetype i = 0; i < svg.size(); ++i) {
        const QChar c = svg.at(i);
        // A null quote means outside any quoted run; inside one, only the character that opened it
        // closes it. In title="a>b" id="c"> the first ">" is passed over and the cut ends at the
        // last one.
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return svg.left(i + 1);
        }
    }
    return svg;
}

std::optional<QString> svgAttributeValue(const QString &name, const QString &startTag) {
    // The name must stand at the start or after a blank, which keeps data-id="x" from answering
    // for id.
    const QRegularExpression pattern(QStringLiteral("(?:^|\\s)") + QRegularExpression::escape(name) +
                                         QStringLiteral("\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(startTag);
    if (!match.hasMatch()) return std::nullopt;
    for (int group = 1; group <= 3; ++group) {
        // One of the three groups takes part in a match and the others report a start of -1.
        // Testing the start, not the text, finds the group of id="" too, whose empty value then
        // counts as none.
        if (match.capturedStart(group) < 0) continue;
        const QString value = match.captured(group);
        if (value.isEmpty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> svgImgAttributes(const QString &svg) {
    const QString startTag = svgAttributeScan(svg);
    QList<std::pair<QString, QString>> attributes;
    for (const char *name : {"id", "class", "width", "height"}) {
        const QString key = QLatin1String(name);
        if (const std::optional<QString> value = svgAttributeValue(key, startTag)) attributes.append({key, *value});
    }
    return attributes;
}

std::optional<QString> sanitizeAttributeValue(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    QString result;
    bool inRun = false;
    for (const char32_t c : value->toUcs4()) {
        if (isKeptFileNameCharacter(c)) {
            result.append(QChar(char16_t(c)));
            // A kept "-" ends the run like a letter does, so "a - b" becomes "a---b", while "a: b"
            // becomes "a-b".
            inRun = false;
        } else if (!inRun) {
            result.append(QLatin1Char('-'));
            inRun = true;
        }
    }
    qsizetype start = 0;
    qsizetype end = result.size();
    while (start < end && result.at(start) == QLatin1Char('-')) ++start;
    while (end > start && result.at(end - 1) == QLatin1Char('-')) --end;
    if (start == end) return std::nullopt;
    return result.mid(start, end - start);
}

QStringList splitOnBlanks(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\n]"));
    return text.split(blanks, Qt::SkipEmptyParts);
}

QString svgImgElement(const QString &source, const QList<std::pair<QString, QString>> &attributes) {
    QString element = QStringLiteral("<img src=\"") + source + QLatin1Char('"');
    for (const auto &[name, value] : attributes) {
        QString escaped = value;
        // An "&" is left alone, because a value copied from markup already carries its entities
        // and would be escaped twice. The source isn't escaped at all: it must come fit for a
        // double-quoted attribute.
        escaped.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
        element += QLatin1Char(' ') + name + QStringLiteral("=\"") + escaped + QLatin1Char('"');
    }
    return element + QStringLiteral(" alt=\"\">");
}

QString standaloneSVGFile(const QString &svg) {
    const qsizetype open = svg.indexOf(QLatin1Char('<'));
    if (open < 0) return svg;
    // The root's name ends at a blank, "/" or ">".
    qsizetype nameEnd = open + 1;
    while (nameEnd < svg.size()) {
        const QChar c = svg.at(nameEnd);
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('>')) break;
        ++nameEnd;
    }
    const QString startTag = svgAttributeScan(svg.mid(open));
    static const QRegularExpression xlinkAttribute(QStringLiteral("\\sxlink:[A-Za-z_][\\w.-]*\\s*="));
    QString declarations;
    if (!startTagHasAttribute(startTag, QStringLiteral("xmlns")))
        declarations += QStringLiteral(" xmlns=\"http://www.w3.org/2000/svg\"");
    // An xlink: attribute may sit on any descendant, so its use is looked for in the whole
    // element, but its declaration only in the root's start tag.
    if (svg.contains(xlinkAttribute) && !startTagHasAttribute(startTag, QStringLiteral("xmlns:xlink")))
        declarations += QStringLiteral(" xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    if (declarations.isEmpty()) return svg;
    // Inserting right after the name works for every form of the tag: with "svg" the name ends at
    // index 4, before a blank, "/" or ">" alike.
    return svg.left(nameEnd) + declarations + svg.mid(nameEnd);
}
