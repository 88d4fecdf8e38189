// The outline scanner against a plain reference written for clarity rather
// than speed, on generated markup, hostile text and real HTML pages.
#include "app/workspace/content_view.h"
#include "editor/html_outline.h"
#include "editor_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace outline_reference {

// These are the five HTML space characters: tab, line feed, form feed, carriage return and space.
// Vertical tab and no-break space are not among them, so inside a tag they become part of an
// attribute name or value, which QChar::isSpace would not allow.
bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == 9 || u == 10 || u == 12 || u == 13 || u == 32;
}
// ASCII letters alone, unlike QChar::isLetter, so a "<" followed by "é" is plain text and starts
// no element.
bool isLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isNameChar(QChar c) { return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u':' || c == u'_'; }
// Changes A to Z and nothing else. QString::toLower would also fold U+212A, the Kelvin sign, to
// "k" and make two different names equal.
QString lowered(QString s) {
    for (QChar &c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return s;
}

// These never wait on the open stack: the element ends where its start tag does, and what follows
// becomes a sibling.
const QStringList kVoid = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"};
// The content of these is skipped as a whole, so a "<p>" inside a script makes no element.
const QStringList kRawText = {"script", "style", "textarea", "title"};

// `after` is one past the end of the tag, or the length of the text when the tag is never closed.
// An absent or empty id leaves `id` unset, while an empty class still sets `classValue`.
struct StartTag {
    qsizetype after = 0;
    bool selfClosing = false;
    std::optional<QString> id;
    std::optional<QString> classValue;
};

// The attributes after a tag's name at p, up to the end of the tag.
StartTag readStartTag(const QString &t, qsizetype p) {
    const qsizetype n = t.size();
    StartTag tag;
    for (;;) {
        while (p < n && isSpace(t[p])) ++p;
        // An unclosed tag keeps the attributes read so far and takes the rest of the text.
        if (p >= n) {
            tag.after = n;
            return tag;
        }
        // Must come before the test for a lone slash, which would otherwise skip the "/" and leave
        // `selfClosing` false.
        if (QStringView(t).mid(p, 2) == u"/>") {
            tag.selfClosing = true;
            tag.after = p + 2;
            return tag;
        }
        if (t[p] == u'/') {
            ++p;
            continue;
        }
        if (t[p] == u'>') {
            tag.after = p + 1;
            return tag;
        }
        // An equals sign with no name before it is dropped, so " =x" gives an attribute named "x"
        // without a value.
        if (t[p] == u'=') {
            ++p;
            continue;
        }
        // Spaces, "/", "=" and ">" are ruled out by now, so the name takes at least one character
        // and the outer loop moves forward on every pass.
        QString name;
        while (p < n && !isSpace(t[p]) && t[p] != u'/' && t[p] != u'=' && t[p] != u'>') name += t[p++];
        std::optional<QString> value;
        // Looks past spaces for an equals sign, which lets "CLASS = 'x y'" read as one attribute.
        // If there is none, only spaces were passed and the next attribute starts at q.
        qsizetype q = p;
        while (q < n && isSpace(t[q])) ++q;
        if (q < n && t[q] == u'=') {
            ++q;
            while (q < n && isSpace(t[q])) ++q;
            // From here the attribute has a value, even if it stays empty. An unquoted one stops
            // at a space, ">" or "/>", but keeps other slashes: "id=a/b/>" gives "a/b" and a
            // self-closing tag.
            value = QString();
            if (q < n && (t[q] == u'"' || t[q] == u'\'')) {
                // A quoted value may hold ">" and spaces, as in data-x="<p>". Without a matching
                // quote it swallows the rest of the text.
                const qsizetype close = t.indexOf(t[q], q + 1);
                value = t.mid(q + 1, (close < 0 ? n : close) - q - 1);
                q = close < 0 ? n : close + 1;
            } else {
                while (q < n && !isSpace(t[q]) && t[q] != u'>' && QStringView(t).mid(q, 2) != u"/>") *value += t[q++];
            }
        }
        p = q;
        name = lowered(name);
        // The last usable duplicate wins. An empty id does not replace an earlier one, but a later
        // empty class does clear the earlier words.
        if (name == u"id" && value && !value->isEmpty()) tag.id = value;
        else if (name == u"class" && value) tag.classValue = value;
    }
}

// Where a raw-text element ends: after its close tag, or at the end of the text.
qsizetype rawTextEnd(const QString &t, const QString &name, qsizetype from) {
    // Each "</" is a candidate, and a rejected one moves the search on by a single character.
    // `name` must already be in lower case.
    for (qsizetype i = t.indexOf(u"</", from); i >= 0; i = t.indexOf(u"</", i + 1)) {
        const qsizetype after = i + 2 + name.size();
        // The character after the name decides: "</scriptx>" does not end a script, "</SCRIPT >"
        // does. The length test keeps t[after] in range; a "</script" that ends the text falls
        // through to the same result, the end of the text.
        if (after < t.size() && lowered(t.mid(i + 2, name.size())) == name && (isSpace(t[after]) || t[after] == u'/' || t[after] == u'>')) {
            const qsizetype gt = t.indexOf(u'>', after);
            return gt < 0 ? t.size() : gt + 1;
        }
    }
    return t.size();
}

// Children are indices into Scan::elements, since references to elements would not survive the
// list growing.
struct Element {
    QString tag;
    qsizetype start = 0;
    StartTag startTag;
    // Starts as the end of the start tag and moves on when a close tag, an enclosing element's
    // close tag or the end of the text settles it.
    qsizetype end = 0; // of the whole element
    QList<int> children;
};

// `elements` owns the data; `roots` and `open` hold indices into it.
struct Scan {
    QList<Element> elements;
    QList<int> roots;
    QList<int> open; // innermost last
};

// Every element in document order. With a caret, stops at the first tag after
// it, or at a start tag the caret lies in (that element stays open).
Scan scan(const QString &t, std::optional<qsizetype> caret = std::nullopt) {
    Scan s;
    const qsizetype n = t.size();
    qsizetype pos = t.indexOf(u'<');
    while (pos >= 0 && pos < n) {
        // The test is strict, so a tag that begins at the caret is still handled. In "<div></div>"
        // with the caret at 5, the close tag at 5 is applied and nothing stays open; at 4 the
        // caret lies in the start tag and the div does.
        if (caret && pos > *caret) break;
        // A "<" as the last character starts nothing, and the next line reads the character after
        // it.
        if (pos + 1 == n) break;
        const QChar c = t[pos + 1];
        qsizetype next = -1;
        if (c == u'?') {
            const qsizetype gt = t.indexOf(u'>', pos + 2);
            // Without a closing ">" no later markup counts, and the elements open at this point
            // run to the end of the text.
            if (gt < 0) break;
            next = gt + 1;
        } else if (c == u'!') {
            // The search for "-->" begins after the opening "<!--", so "<!---->" is a complete
            // comment but "<!-->" is not. Doctypes and CDATA sections end at the first ">".
            const bool comment = QStringView(t).mid(pos + 2, 2) == u"--";
            const qsizetype close = comment ? t.indexOf(u"-->", pos + 4) : t.indexOf(u'>', pos + 2);
            if (close < 0) break;
            next = close + (comment ? 3 : 1);
        } else if (c == u'/') {
            qsizetype e = pos + 2;
            while (e < n && isNameChar(t[e])) ++e;
            const qsizetype gt = t.indexOf(u'>', e);
            // Whatever stands between the name and ">" is ignored, quotes included. An unfinished
            // close tag still counts and reaches the end of the text.
            next = gt < 0 ? n : gt + 1;
            const QString name = lowered(t.mid(pos + 2, e - pos - 2));
            // Looks for the innermost open element of that name; k ends at -1 when there is none,
            // and the close tag is then ignored.
            qsizetype k = s.open.size() - 1;
            while (k >= 0 && s.elements[s.open[k]].tag != name) --k;
            if (!name.isEmpty() && k >= 0) {
                // Elements left open inside the matched one end where its close tag starts. In
                // "<div><p>x</div>" the p covers 0-based positions 5 to 9 and the div 0 to 15,
                // ends excluded.
                for (qsizetype j = k + 1; j < s.open.size(); ++j) s.elements[s.open[j]].end = pos;
                s.elements[s.open[k]].end = next;
                s.open.resize(k);
            }
        } else if (isLetter(c)) {
            qsizetype e = pos + 1;
            while (e < n && isNameChar(t[e])) ++e;
            Element element;
            element.tag = lowered(t.mid(pos + 1, e - pos - 1));
            element.start = pos;
            element.startTag = readStartTag(t, e);
            element.end = element.startTag.after;
            // Taken before the append below, so it is the position the new element is about to
            // get.
            const int index = int(s.elements.size());
            (s.open.isEmpty() ? s.roots : s.elements[s.open.last()].children).append(index);
            s.elements.append(element);
            // The caret is inside this start tag, so the element counts as open even if it is void
            // or self-closing. With the caret in "<br>", the path ends in "br".
            if (caret && *caret < element.startTag.after) {
                s.open.append(index);
                break;
            }
            next = element.startTag.after;
            // A self-closing raw-text tag has no content to skip. Raw-text elements are never
            // pushed on `open` here, because their end is found at once.
            if (kRawText.contains(element.tag) && !element.startTag.selfClosing) {
                next = rawTextEnd(t, element.tag, next);
                s.elements[index].end = next;
            } else if (!kVoid.contains(element.tag) && !element.startTag.selfClosing) {
                s.open.append(index);
            }
        } else {
            // A "<" before any other character is text. Moving on by one lets "<<p>" find the tag
            // at the second "<".
            next = pos + 1;
        }
        pos = t.indexOf(u'<', next);
    }
    // What is still open reaches the end of the text. After a scan with a caret these ends stay
    // provisional, which is enough for `breadcrumb`, as it reads start tags alone.
    if (!caret)
        for (int i : s.open) s.elements[i].end = n;
    return s;
}

// A missing class and one of nothing but spaces both give an empty list; "a  b\tc" gives three
// words.
QStringList classWords(const StartTag &tag) {
    return tag.classValue ? tag.classValue->split(QRegularExpression("[\\t\\n\\f\\r ]+"), Qt::SkipEmptyParts) : QStringList();
}

// Ids are sibling positions from the root joined by dots, so "0.2" is the third child of the first
// root. The range covers the start tag, not the whole element as in `spanNodes`.
QList<TRVDOMNode> domNodes(const Scan &s, const QList<int> &indices, const QString &prefix) {
    QList<TRVDOMNode> nodes;
    for (qsizetype i = 0; i < indices.size(); ++i) {
        const Element &e = s.elements[indices[i]];
        TRVDOMNode node;
        node.id = prefix + QString::number(i);
        node.tag = e.tag;
        node.elementID = e.startTag.id;
        node.classes = classWords(e.startTag);
        node.range = {e.start, e.startTag.after - e.start};
        node.children = domNodes(s, e.children, node.id + u'.');
        nodes.append(node);
    }
    return nodes;
}

QList<TRVHTMLOutline::TRVElementSpan> spanNodes(const Scan &s, const QList<int> &indices) {
    QList<TRVHTMLOutline::TRVElementSpan> spans;
    for (int i : indices) {
        const Element &e = s.elements[i];
        spans.append({e.tag, {e.start, std::max<qsizetype>(0, e.end - e.start)}, spanNodes(s, e.children)});
    }
    return spans;
}

QList<TRVDOMNode> domTree(const QString &t) {
    const Scan s = scan(t);
    return domNodes(s, s.roots, QString());
}

QList<TRVHTMLOutline::TRVElementSpan> spans(const QString &t) {
    const Scan s = scan(t);
    return spanNodes(s, s.roots);
}

// A caret outside the text is moved to its nearest end. Segments are numbered from 0 at the
// outermost element and carry the first class word, if there is one.
QList<TRVBreadcrumbSegment> breadcrumb(qsizetype caret, const QString &t) {
    const Scan s = scan(t, std::clamp<qsizetype>(caret, 0, t.size()));
    QList<TRVBreadcrumbSegment> path;
    for (int i : s.open) {
        const Element &e = s.elements[i];
        const QStringList classes = classWords(e.startTag);
        path.append({path.size(), e.tag, e.startTag.id, classes.isEmpty() ? std::nullopt : std::optional(classes.first()),
                     {e.start, e.startTag.after - e.start}});
    }
    return path;
}

// The spans around a selection, outermost first.
QList<TRVHTMLOutline::TRVElementSpan> chain(TRVTextRange selection, const QString &t) {
    QList<TRVHTMLOutline::TRVElementSpan> found;
    QList<TRVHTMLOutline::TRVElementSpan> level = spans(t);
    for (bool more = true; more;) {
        more = false;
        for (const auto &span : level) {
            // Both ends are inclusive and the first match wins, so an empty selection where two
            // siblings meet belongs to the earlier one: at 8 in "<b>1</b><i>2</i>" that is the b.
            if (span.outer.location <= selection.location && selection.end() <= span.outer.end()) {
                found.append(span);
                // This replaces the list being iterated, so `span` must be copied into `found`
                // first and the loop left right after.
                level = span.children;
                more = true;
                break;
            }
        }
    }
    return found;
}

// Walks from the innermost element outwards and passes over one that equals the selection. Feeding
// a result back in therefore selects the next element out.
std::optional<TRVTextRange> enclosingRange(TRVTextRange selection, const QString &t) {
    const auto around = chain(selection, t);
    for (qsizetype i = around.size() - 1; i >= 0; --i)
        if (around[i].outer != selection) return around[i].outer;
    return std::nullopt;
}

// The first child of the innermost element around the selection, wherever that child lies relative
// to it. There is no result outside all elements or in one without children.
std::optional<TRVTextRange> firstChildRange(TRVTextRange selection, const QString &t) {
    const auto around = chain(selection, t);
    if (around.isEmpty() || around.last().children.isEmpty()) return std::nullopt;
    return around.last().children.first().outer;
}

} // namespace outline_reference

namespace {

namespace ref = outline_reference;

// Hostile pieces: broken tags, comments, CDATA, scripts holding "</", quotes,
// odd white space, capitals, text beyond the Basic Multilingual Plane and
// halves of surrogate pairs.
const QStringList &fuzzPieces() {
    static const QStringList pieces = [] {
        QStringList list = {"<", ">", "</", "/", "/>", "!", "-", "--", "<!--", "-->", "<!---->", "<!-->", "<!", "<?", "?>",
                            "<![CDATA[", "]]>", "'", "\"", "=", " ", "\n", "\t", "\f", "\r\n", "\r", "\v", "div", "p", "DIV",
                            "br", "img", "script", "style", "title", "textarea", "SCRIPT", "</script", "</script>", "</scr",
                            "</style >", "\"</\"", "id", "ID", "class", "Class", "a", "x-y", "a:b", "_", "1", "&amp;", "&lt;",
                            "table", "tr", "td", "tbody", "pre", "\u00e9", "\u00a0", "\U0001F600", "\uFFFD", "\u212A"};
        // Added as single QChars because a string literal cannot name a lone surrogate, and a zero
        // character would end it.
        list << QString(QChar(0xD800)) << QString(QChar(0xDC00)) << QString(QChar(0));
        return list;
    }();
    return pieces;
}

// Pieces are joined without separators, so tags, comments and attributes form or break by chance.
QString pieceSoup(QRandomGenerator &random, int count) {
    QString text;
    for (int i = 0; i < count; ++i) text += fuzzPieces()[random.bounded(int(fuzzPieces().size()))];
    return text;
}

// Markup shaped like a page: nested elements with attributes written every
// way, text, comments and raw-text elements, some tags left open or closed twice.
QString randomMarkup(QRandomGenerator &random, int depth) {
    static const QStringList tags = {"div", "p", "span", "a", "B", "table", "tr", "td", "ul", "li", "section", "br", "img",
                                     "input", "hr", "script", "style", "title", "textarea", "pre", "x-widget", "svg:rect"};
    static const QStringList attributes = {" id=main", " ID=\"top\"", " id=''", " class=\"a  b\tc\"", " class=one",
                                           " CLASS = 'x y' ", " class", " id", " data-x=\"<p>\"", " href=a/b", " =x",
                                           " id=a/b/", " disabled", " class=\"\"", " id=\"unclosed"};
    QString out;
    // Up to five children per level, but at most one at depth 0, where the recursion stops. This
    // bounds the size of the text.
    const int children = int(random.bounded(depth > 0 ? 6 : 2));
    for (int i = 0; i < children; ++i) {
        switch (random.bounded(10)) {
        case 0: out += "text & more "; break;
        case 1: out += "<!-- a <p> comment -->"; break;
        case 2: out += pieceSoup(random, int(random.bounded(4))); break;
        // Seven draws in ten make an element; the other three make text, a comment or up to three
        // fuzz pieces.
        default: {
            const QString tag = tags[random.bounded(int(tags.size()))];
            out += u'<' + tag;
            for (int a = int(random.bounded(3)); a > 0; --a) out += attributes[random.bounded(int(attributes.size()))];
            out += random.bounded(8) == 0 ? "/>" : ">";
            // This content looks like closing markup but does not end the element: the names
            // differ, "</scriptx>" has a letter after the name, and "<\/script>" contains no "</".
            if (tag == u"script" || tag == u"style")
                out += random.bounded(2) ? "if (a </b) x = \"</p>\";" : "</scriptx> <\\/script>";
            else if (depth > 0)
                out += randomMarkup(random, depth - 1);
            // Seven in ten elements get their own close tag, a third of those in capitals. One in
            // ten gets a random one, and two in ten stay open.
            const int close = int(random.bounded(10));
            if (close < 7) out += "</" + (random.bounded(3) ? tag : tag.toUpper()) + (random.bounded(4) ? ">" : " >");
            else if (close == 7) out += "</" + tags[random.bounded(int(tags.size()))] + '>';
        }
        }
    }
    return out;
}

// Raw UTF-16 units: lone surrogates and control characters among markup.
QString randomUnits(QRandomGenerator &random, int count) {
    static const char16_t markup[] = u"<>/!-?='\" \nabcpdivID";
    QString text;
    // Half the units are any value from 0 to 0xFFFF, half come from `markup`. The size less one
    // leaves out the array's terminating zero.
    for (int i = 0; i < count; ++i)
        text += random.bounded(2) ? QChar(char16_t(random.bounded(0x10000))) : QChar(markup[random.bounded(int(std::size(markup) - 1))]);
    return text;
}

// Bytes changed, cut out or repeated, then read as UTF-8 or as Latin-1: text
// an editor may hold after opening a damaged or non-UTF-8 file.
QString damaged(QRandomGenerator &random, QByteArray bytes) {
    // Up to five edits, stopping early if a removal empties the bytes, since a position can't be
    // drawn from nothing. Edits fall on bytes, not characters, so they can split a UTF-8 sequence.
    for (int edits = int(random.bounded(6)); edits > 0 && !bytes.isEmpty(); --edits) {
        const qsizetype at = random.bounded(int(bytes.size()));
        switch (random.bounded(4)) {
        case 0: bytes[at] = char(random.bounded(256)); break;
        case 1: bytes.remove(at, random.bounded(200)); break;
        case 2: bytes.insert(at, bytes.mid(random.bounded(int(bytes.size())), random.bounded(300))); break;
        default: bytes.insert(at, "<"); break;
        }
    }
    return random.bounded(2) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// The HTML pages Debian packages install, in a fixed order; at most `limit`.
QStringList installedPages(int limit) {
    QStringList paths;
    QDirIterator it("/usr/share/doc", {"*.html", "*.htm", "*.xhtml"}, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    // Directory iteration has no fixed order; sorting makes the seeded test draw the same numbers
    // for the same page.
    paths.sort();
    if (paths.size() <= limit) return paths;
    QStringList picked;
    // Spreads the picks evenly over the sorted list: with 250 paths and a limit of 100, the
    // indices run 0, 2, 5 and so on up to 247.
    for (int i = 0; i < limit; ++i) picked << paths[qsizetype(i) * paths.size() / limit];
    return picked;
}

// Where two trees first differ; empty when they are equal, field by field.
std::string firstDifference(const QList<TRVDOMNode> &a, const QList<TRVDOMNode> &b) {
    // Equal sizes are settled first, so the loop can index both lists. A node's own fields are
    // compared before its children, and the first mismatch stops the search.
    if (a.size() != b.size()) return "child counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const TRVDOMNode &x = a[i];
        const TRVDOMNode &y = b[i];
        if (x.id != y.id || x.tag != y.tag || x.elementID != y.elementID || x.classes != y.classes || x.range != y.range)
            return "node " + x.id.toStdString() + " (" + x.tag.toStdString() + ") and " + y.id.toStdString() + " (" +
                   y.tag.toStdString() + ")";
        if (std::string inner = firstDifference(x.children, y.children); !inner.empty()) return inner;
    }
    return {};
}

std::string firstDifference(const QList<TRVHTMLOutline::TRVElementSpan> &a, const QList<TRVHTMLOutline::TRVElementSpan> &b) {
    if (a.size() != b.size()) return "span counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Spans have no ids, so the message names them by tag and start position.
        if (a[i].tag != b[i].tag || a[i].outer != b[i].outer)
            return "span " + a[i].tag.toStdString() + "@" + std::to_string(a[i].outer.location) + " and " +
                   b[i].tag.toStdString() + "@" + std::to_string(b[i].outer.location);
        if (std::string inner = firstDifference(a[i].children, b[i].children); !inner.empty()) return inner;
    }
    return {};
}

// Every operation of the outline agrees with the reference on this text.
::testing::AssertionResult agrees(const QString &text, QRandomGenerator &random) {
    if (std::string d = firstDifference(TRVHTMLOutline::domTree(text), ref::domTree(text)); !d.empty())
        return ::testing::AssertionFailure() << "domTree differs: " << d;
    if (std::string d = firstDifference(TRVHTMLOutline::spans(text), ref::spans(text)); !d.empty())
        return ::testing::AssertionFailure() << "spans differ: " << d;
    const qsizetype n = text.size();
    for (int i = 0; i < 4; ++i) {
        // The first round uses the end of the text and the second a value from -1 to n - 1, which
        // can test a caret before the text. The bound is exclusive, hence n + 1, which also keeps
        // it above zero for empty text.
        const qsizetype caret = i == 0 ? n : qsizetype(random.bounded(quint64(n) + 1)) - (i == 1 ? 1 : 0);
        if (TRVHTMLOutline::breadcrumb(caret, text) != ref::breadcrumb(caret, text))
            return ::testing::AssertionFailure() << "breadcrumb differs at " << caret;
        const qsizetype at = std::clamp<qsizetype>(caret, 0, n);
        // The length is drawn from what is left after `at`, so the selection stays within the text
        // and may be empty.
        const TRVTextRange selection{at, qsizetype(random.bounded(quint64(n - at) + 1))};
        if (TRVHTMLOutline::enclosingRange(selection, text) != ref::enclosingRange(selection, text))
            return ::testing::AssertionFailure() << "enclosingRange differs at " << at;
        if (TRVHTMLOutline::firstChildRange(selection, text) != ref::firstChildRange(selection, text))
            return ::testing::AssertionFailure() << "firstChildRange differs at " << at;
    }
    return ::testing::AssertionSuccess();
}

// Index nodes are compared without children, so the tree's nodes must lose theirs first. The copy
// leaves the tree as it is.
TRVDOMNode withoutChildren(TRVDOMNode node) {
    node.children.clear();
    return node;
}

// Turns an id from `domNodes` back into sibling positions: "0.2.1" becomes 0, 2, 1.
QList<qint64> pathOf(const QString &id) {
    QList<qint64> path;
    for (const QString &index : id.split(u'.')) path << index.toLongLong();
    return path;
}

// Gathers the nodes in document order as pointers into the tree, which must outlive the list and
// stay unchanged.
void collect(const QList<TRVDOMNode> &nodes, QList<const TRVDOMNode *> &all) {
    for (const TRVDOMNode &node : nodes) {
        all << &node;
        collect(node.children, all);
    }
}

// The flat index holds what the tree does, and a preview report finds the
// same node in either, the implicit "tbody" of tables included.
::testing::AssertionResult indexAgrees(const QString &text, QRandomGenerator &random) {
    // The tree comes from the reference, so the index is not checked against the scanner under
    // test.
    const QList<TRVDOMNode> tree = ref::domTree(text);
    const TRVHTMLOutlineIndex index(text);
    QList<const TRVDOMNode *> all;
    collect(tree, all);
    if (index.size() != all.size()) return ::testing::AssertionFailure() << "index holds " << index.size() << " of " << all.size();
    // Fixed paths for the edges: no step at all, the first root, a negative step and one deeper
    // than many trees go.
    QList<QList<qint64>> paths{{}, {0}, {-1}, {0, 0, 0, 0, 0, 0, 0}};
    for (int i = 0; i < 60 && !all.isEmpty(); ++i) {
        const TRVDOMNode &node = *all[random.bounded(int(all.size()))];
        const QList<qint64> path = pathOf(node.id);
        const qsizetype element = index.elementAtPath(path);
        if (element == TRVHTMLOutlineIndex::none || !(index.node(element) == withoutChildren(node)) || index.tag(element) != node.tag)
            return ::testing::AssertionFailure() << "element " << node.id.toStdString() << " differs";
        // Following the sibling links one by one must give the same elements in the same order as
        // `children`, and as many as the tree has.
        std::vector<qsizetype> siblings;
        for (qsizetype c = index.firstChild(element); c != TRVHTMLOutlineIndex::none; c = index.nextSibling(c)) siblings.push_back(c);
        if (siblings != index.children(element) || qsizetype(siblings.size()) != node.children.size())
            return ::testing::AssertionFailure() << "children of " << node.id.toStdString() << " differ";
        paths << path;
        // The same path with a step for an implicit "tbody", and one past the end.
        QList<qint64> shifted = path;
        // The extra step, 0 to 2, may land anywhere from before the first step to after the last.
        shifted.insert(random.bounded(int(path.size()) + 1), random.bounded(3));
        paths << shifted << (QList<qint64>(path) << node.children.size());
    }
    for (int i = 0; i < 10; ++i) {
        QList<qint64> path;
        // Up to five steps from -1 to 5, so many of these paths lead to no node.
        for (int k = int(random.bounded(6)); k > 0; --k) path << qint64(random.bounded(7)) - 1;
        paths << path;
    }
    static const QStringList tags = {"tbody", "td", "tr", "p", "div", "TABLE", "a"};
    for (const QList<qint64> &path : paths) {
        const TRVDOMNode *direct = ContentView::domNodeAtPath(tree, path);
        // Each path is reported with the tag the tree has there, or "p" if it has no node, and
        // with a random tag that often disagrees.
        for (const QString &tag : {direct ? direct->tag : QStringLiteral("p"), tags[random.bounded(int(tags.size()))]}) {
            const std::optional<TRVDOMNode> fromTree = ContentView::domNodeForHit(tree, path, tag);
            const std::optional<TRVDOMNode> fromIndex = ContentView::domNodeForHit(index, path, tag);
            // Presence is compared first, so both results hold a value by the time they are
            // dereferenced.
            if (fromTree.has_value() != fromIndex.has_value() || (fromTree && !(withoutChildren(*fromTree) == *fromIndex)))
                return ::testing::AssertionFailure() << "the report for " << tag.toStdString() << " at "
                                                     << ::testing::PrintToString(std::vector<qint64>(path.begin(), path.end()))
                                                     << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Tables written with and without their bodies, rows among other children.
QString randomTables(QRandomGenerator &random) {
    static const QStringList parts = {"<table>", "</table>", "<tr>", "</tr>", "<td>x</td>", "<th>h</th>", "<tbody>",
                                      "</tbody>", "<thead>", "<caption>c</caption>", "<p>t</p>", "text", "<TR>", "<tr/>"};
    QString text = "<!doctype html><html><body>";
    // Up to 39 parts in random order, so rows can stand directly in a table, outside one or after
    // a stray close tag.
    for (int i = int(random.bounded(40)); i > 0; --i) text += parts[random.bounded(int(parts.size()))];
    return text;
}

TEST(TRVHTMLOutlineDifferential, generatedAndHostileMarkupScansAsTheReferenceDoes) {
    // Fixed seeds make a failure repeatable. One generator serves all rounds of a seed, so
    // reaching a failing round means running those before it.
    for (const quint32 seed : {1u, 7u, 2024u}) {
        QRandomGenerator random(seed);
        for (int round = 0; round < 400; ++round) {
            QString text;
            // The rounds take turns between piece soup, page-like markup and raw units.
            switch (round % 3) {
            case 0: text = pieceSoup(random, int(random.bounded(300))); break;
            case 1: text = "<!DOCTYPE html>" + randomMarkup(random, 5); break;
            default: text = randomUnits(random, int(random.bounded(200))); break;
            }
            ASSERT_TRUE(agrees(text, random)) << "seed " << seed << " round " << round << ": " << text.toStdString();
            ASSERT_TRUE(indexAgrees(text, random)) << "seed " << seed << " round " << round << ": " << text.toStdString();
            const QString tables = randomTables(random);
            ASSERT_TRUE(indexAgrees(tables, random)) << "seed " << seed << " round " << round << ": " << tables.toStdString();
        }
    }
}

TEST(TRVHTMLOutlineDifferential, installedHTMLPagesScanAsTheReferenceDoes) {
    const QStringList pages = installedPages(100);
    QRandomGenerator random(31);
    for (const QString &path : pages) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // At most 2 MiB per page. The cut may fall inside a tag or a UTF-8 sequence, which does no
        // harm as both sides scan the same text.
        const QByteArray bytes = file.read(2 * 1024 * 1024);
        const QString text = QString::fromUtf8(bytes);
        ASSERT_TRUE(agrees(text, random)) << path.toStdString();
        ASSERT_TRUE(indexAgrees(text, random)) << path.toStdString();
        // Damage is done to the file's bytes rather than the decoded text, so decoding errors are
        // part of the input.
        const QString broken = damaged(random, bytes);
        ASSERT_TRUE(agrees(broken, random)) << "damaged " << path.toStdString();
        ASSERT_TRUE(indexAgrees(broken, random)) << "damaged " << path.toStdString();
    }
    // Without installed pages (a trimmed system) the generated ones still run.
    if (pages.isEmpty()) GTEST_SKIP() << "no HTML pages under /usr/share/doc";
}

} // namespace
