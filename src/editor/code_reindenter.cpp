/*
 * Rewrites the indentation of a text line by line and copies the rest of each line as it stands.
 * forEachLine() cuts the text into lines; reindentMarkup() and reindentCode() carry a depth and
 * their open comment, element or string state from one line to the next. A line is placed by the
 * depth before it, less the closers it starts with, and then its own openers and closers move the
 * depth for the next line. Decisions are read from scan and output is cut from body or raw, which
 * works because scan and body share their indices.
 */
#include "editor/code_reindenter.h"

#include "platform/plain_text.h"

#include <QSet>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

inline bool isIndentSpace(QChar c) { return c == u' ' || c == u'\t'; }

inline bool isTagNameChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
           u == u'_' || u == u':';
}

const QSet<QString> &voidElements() {
    static const QSet<QString> set{"area",  "base", "br",   "col",   "embed", "hr",    "img",
                                   "input", "link", "meta", "param", "source", "track", "wbr"};
    return set;
}

// Looks for the dot in the last path component alone, so a dot in a folder name does not count.
// The result is lower case: "Page.HTML" gives "html".
QString extensionOf(const QString &path) {
    const QStringView name = QStringView(path).mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return {};
    return name.mid(dot + 1).toString().toLower();
}

qsizetype firstNonIndentSpace(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && isIndentSpace(line[i])) ++i;
    return i;
}

// Stands for every unit of a character made of several units.
constexpr char16_t clusterPlaceholder = 0xE000;

// The line as its user-perceived characters see it, unit for unit: each unit
// of a character made of several units (a letter with combining marks, an
// emoji sequence, a quote followed by a combining mark) becomes a placeholder
// that is neither whitespace nor syntax, so "<", quotes and braces count only
// where they stand as characters of their own. A space or tab that carries
// marks stays whitespace: otherwise a line that starts with a mark would join
// the indentation written before it and move on every run.
QStringView characterView(QStringView body, QString &buffer) {
    // Below U+0300 every unit is a character of its own (the carriage return
    // before a line feed is already gone).
    if (std::all_of(body.begin(), body.end(), [](QChar c) { return c.unicode() < 0x300; })) return body;
    // The returned view points into this buffer, so it holds until the caller passes the same
    // buffer again.
    buffer = body.toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, buffer);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        if (end - start > 1) {
            // For a letter and one combining mark both units are replaced; for a space and a mark
            // just the mark is.
            const qsizetype from = isIndentSpace(buffer.at(start)) ? start + 1 : start;
            std::fill(buffer.begin() + from, buffer.begin() + end, QChar(clusterPlaceholder));
        }
        start = end;
    }
    return buffer;
}

// One line of the text, its carriage return taken off.
struct Line {
    QStringView raw;  // as read, with its carriage return
    QStringView body; // without it
    QStringView scan; // the body as characterView() gives it: the same length
    bool carriageReturn = false;
};

// Calls handle(line, last) for the pieces between line feeds. "a\n" gives "a" and then an empty
// last piece, so a handler that writes a line feed after all but the last piece restores the
// text's ending. An empty text gives one empty line. The scan view may point into the shared
// buffer and must not be kept after the call.
template <typename Handler>
void forEachLine(const QString &text, Handler &&handle) {
    const QStringView all(text);
    QString buffer;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = all.indexOf(u'\n', start);
        const QStringView raw = all.mid(start, (lf < 0 ? all.size() : lf) - start);
        Line line{raw, raw, raw, false};
        if (!raw.isEmpty() && raw.back() == u'\r') {
            line.body = raw.chopped(1);
            line.carriageReturn = true;
        }
        line.scan = characterView(line.body, buffer);
        handle(line, lf < 0);
        if (lf < 0) break;
        start = lf + 1;
    }
}

// The indentation is measured in scan and cut from body at the same index. A blank line loses its
// spaces and gets no unit; its carriage return stays.
void writeReindented(QString &out, const Line &line, int level, const QString &unit) {
    const qsizetype first = firstNonIndentSpace(line.scan);
    if (first < line.body.size()) {
        for (int i = 0; i < level; ++i) out += unit;
        out += line.body.mid(first);
    }
    if (line.carriageReturn) out += u'\r';
}

// The end of "</" + name (ASCII letters without case) found from `from`: just
// after the first ">" at or after it, or the line's end; -1 when absent.
qsizetype closingTagEnd(QStringView line, qsizetype from, const QString &name) {
    const qsizetype n = line.size();
    for (qsizetype k = line.indexOf(u"</", from); k >= 0; k = line.indexOf(u"</", k + 1)) {
        // A later match would start further right and have even less room, so the search can end.
        if (k + 2 + name.size() > n) return -1;
        bool same = true;
        for (qsizetype i = 0; i < name.size() && same; ++i)
            same = asciiLower(line[k + 2 + i].unicode()) == name[i].unicode();
        if (!same) continue;
        const qsizetype gt = line.indexOf(u'>', k);
        return gt < 0 ? n : gt + 1;
    }
    return -1;
}

struct TagEnd {
    qsizetype end;
    bool selfClosing;
};

// From the "<" at p: just after the first ">" outside quotes, and whether the
// last character before it outside quotes (an opening quote counts) is "/".
TagEnd tagEnd(QStringView line, qsizetype p) {
    char16_t quote = 0;
    char16_t lastSignificant = 0;
    for (qsizetype q = p + 1; q < line.size(); ++q) {
        const char16_t c = line[q].unicode();
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            lastSignificant = c;
        } else if (c == u'>') {
            return {q + 1, lastSignificant == u'/'};
        } else if (!isIndentSpace(QChar(c))) {
            lastSignificant = c;
        }
    }
    return {line.size(), false};
}

struct BraceSyntax {
    bool templateStrings = true;
    bool slashComments = true;
    bool hashComments = false;
};

BraceSyntax braceSyntax(const QString &path) {
    static const QSet<QString> php{"php", "phtml", "php3", "php4", "php5", "php7", "phps"};
    const QString extension = extensionOf(path);
    if (extension == u"css") return {false, false, false};
    if (extension == u"scss" || extension == u"less") return {false, true, false};
    if (php.contains(extension)) return {false, true, true};
    // Reached by JavaScript, TypeScript and JSON extensions and by unknown ones, since the family
    // is not checked here.
    return {true, true, false};
}

} // namespace

TRVCodeReindenter::Family TRVCodeReindenter::family(const QString &path) {
    static const QSet<QString> markup{"html", "htm", "xhtml", "xml", "svg", "vue"};
    // The PHP extensions here are listed again in braceSyntax(); one added here alone would be
    // read with the JavaScript rules.
    static const QSet<QString> brace{"css",  "scss", "less",  "js",   "mjs",  "cjs",  "jsx",  "ts",   "tsx",
                                     "json", "json5", "php",  "phtml", "php3", "php4", "php5", "php7", "phps"};
    const QString extension = extensionOf(path);
    if (markup.contains(extension)) return Family::markup;
    if (brace.contains(extension)) return Family::brace;
    return Family::none;
}

// Walks the line from left to right, jumping over whole comments, declarations and tags. The
// leading flag stays set over spaces and close tags, so two close tags followed by a start tag
// give leadingClose 2, close 2 and open 1. Close tags are counted without matching their names.
TRVCodeReindenter::MarkupLine TRVCodeReindenter::analyseMarkupLine(QStringView line) {
    MarkupLine result;
    bool leading = true;
    const qsizetype n = line.size();
    qsizetype p = 0;
    while (p < n) {
        const QChar c = line[p];
        if (isIndentSpace(c)) {
            ++p;
            continue;
        }
        if (c != u'<') {
            leading = false;
            ++p;
            while (p < n && line[p] != u'<' && !isIndentSpace(line[p])) ++p;
            continue;
        }
        const QStringView rest = line.mid(p);
        if (rest.startsWith(u"<!--")) {
            // Searching from p + 4 keeps the opener's own dashes from serving as the end.
            const qsizetype close = line.indexOf(u"-->", p + 4);
            if (close < 0) {
                result.opensComment = true;
                break;
            }
            p = close + 3;
            leading = false;
            continue;
        }
        if (rest.startsWith(u"<!")) {
            const qsizetype gt = line.indexOf(u'>', p + 2);
            if (gt < 0) break;
            p = gt + 1;
            leading = false;
            continue;
        }
        if (rest.startsWith(u"<?")) {
            // Skipped up to "?>" so that "<" and ">" inside are not read as tags.
            const qsizetype close = line.indexOf(u"?>", p + 2);
            if (close < 0) break;
            p = close + 2;
            leading = false;
            continue;
        }

        const bool closing = p + 1 < n && line[p + 1] == u'/';
        qsizetype nameEnd = p + (closing ? 2 : 1);
        const qsizetype nameStart = nameEnd;
        while (nameEnd < n && isTagNameChar(line[nameEnd])) ++nameEnd;
        const QString name = line.mid(nameStart, nameEnd - nameStart).toString().toLower();
        const TagEnd tag = tagEnd(line, p);

        if (closing) {
            ++result.close;
            if (leading) ++result.leadingClose;
        } else if (tag.selfClosing || voidElements().contains(name)) {
            leading = false;
        } else if (name == u"pre" || name == u"textarea" || name == u"script" || name == u"style") {
            // The content of these elements is not markup to indent. When the element closes on
            // this line the scan goes on behind it and nothing is counted; otherwise its name is
            // reported and the rest of the line is content.
            const qsizetype elementEnd = closingTagEnd(line, tag.end, name);
            if (elementEnd < 0) {
                if (name == u"pre" || name == u"textarea") result.opensRaw = name;
                else result.opensEmbed = name;
                break;
            }
            p = elementEnd;
            continue;
        } else {
            ++result.open;
            leading = false;
        }
        p = tag.end;
    }
    return result;
}

// A line that starts inside a comment or a pre, textarea, script or style element is copied raw,
// indentation and carriage return included, because its spaces may be content. Other lines that
// are not blank go through analyseMarkupLine().
QString TRVCodeReindenter::reindentMarkup(const QString &text, const QString &unit) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    bool inComment = false;
    std::optional<QString> raw;   // pre, textarea
    std::optional<QString> embed; // script, style

    forEachLine(text, [&](const Line &line, bool last) {
        if (inComment) {
            out += line.raw;
            if (line.scan.contains(u"-->")) inComment = false;
        } else if (raw || embed) {
            out += line.raw;
            // At most one of the two is set: the line analysis stops at the first such element,
            // and no line is analysed while one is open.
            std::optional<QString> &open = raw ? raw : embed;
            if (closingTagEnd(line.scan, 0, *open) >= 0) open.reset();
        } else {
            const qsizetype first = firstNonIndentSpace(line.scan);
            if (first == line.scan.size()) {
                writeReindented(out, line, 0, unit);
            } else {
                const MarkupLine summary = analyseMarkupLine(line.scan.mid(first));
                // Written before the depth moves. At depth 3, a line of two close tags and a start
                // tag goes to level 1, and the next line's depth is 3 + 1 - 2 = 2. Both clamps
                // keep surplus close tags from giving a negative depth.
                writeReindented(out, line, std::max(0, depth - summary.leadingClose), unit);
                depth = std::max(0, depth + summary.open - summary.close);
                inComment = summary.opensComment;
                if (summary.opensRaw) raw = summary.opensRaw;
                if (summary.opensEmbed) embed = summary.opensEmbed;
            }
        }
        if (!last) out += u'\n';
    });
    return out;
}

// Scans character by character for braces outside comments and strings. The block comment and
// template flags outlive a line; a quoted string ends with its line at the latest.
QString TRVCodeReindenter::reindentCode(const QString &text, const QString &path, const QString &unit) {
    const BraceSyntax syntax = braceSyntax(path);
    QString out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    bool inBlockComment = false;
    bool inTemplate = false;

    forEachLine(text, [&](const Line &line, bool last) {
        // Taken before the scan, which may clear the flags: the line that ends a comment or
        // template string is still copied raw, while braces after the end count.
        const bool startedInside = inBlockComment || inTemplate;
        int opens = 0, closes = 0, leadingCloses = 0;
        bool leading = true;
        const QStringView body = line.scan;
        const qsizetype n = body.size();
        qsizetype i = 0;
        while (i < n) {
            const char16_t c = body[i].unicode();
            const char16_t next = i + 1 < n ? body[i + 1].unicode() : 0;
            if (inBlockComment) {
                if (c == u'*' && next == u'/') {
                    inBlockComment = false;
                    i += 2;
                } else {
                    ++i;
                }
            } else if (inTemplate) {
                if (c == u'\\') {
                    // Skips the escaped character too, so an escaped backtick does not end the
                    // string. i may pass n here; the loop condition allows for that.
                    i += 2;
                } else {
                    if (c == u'`') inTemplate = false;
                    ++i;
                }
            } else if (c == u'/' && next == u'*') {
                inBlockComment = true;
                leading = false;
                i += 2;
            } else if (c == u'/' && next == u'/' && syntax.slashComments) {
                break;
            } else if (c == u'#' && syntax.hashComments && next != u'[') {
                // "#[" opens a PHP attribute, which is code, so it does not get here.
                break;
            } else if (c == u'`' && syntax.templateStrings) {
                inTemplate = true;
                leading = false;
                ++i;
            } else if (c == u'"' || c == u'\'') {
                ++i;
                while (i < n) {
                    const char16_t d = body[i].unicode();
                    if (d == u'\\') {
                        i += 2;
                    } else {
                        ++i;
                        if (d == c) break;
                    }
                }
                leading = false;
            } else {
                if (c == u'{') {
                    ++opens;
                    leading = false;
                } else if (c == u'}') {
                    ++closes;
                    // For "} else {" at depth 2 this gives opens 1, closes 1 and leadingCloses 1:
                    // the line goes to level 1 and the depth stays 2.
                    if (leading) ++leadingCloses;
                } else if (!isIndentSpace(QChar(c))) {
                    leading = false;
                }
                ++i;
            }
        }
        if (startedInside) out += line.raw;
        else writeReindented(out, line, std::max(0, depth - leadingCloses), unit);
        depth = std::max(0, depth + opens - closes);
        if (!last) out += u'\n';
    });
    return out;
}
