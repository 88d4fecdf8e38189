/*
 * Maps a click or an edit in the rendered page back to the HTML source. The page's path and tag
 * are looked up in the source's outline, first as written and then with the tbody elements a
 * browser adds. The element's text is then cut into pieces that pair source units with what the
 * page reads. A selection walks the pieces to turn page offsets into a source range; an edit keeps
 * the matching pieces at both ends and rewrites the middle. The last two methods take the selected
 * tab's text and hand the result to the find state or the tab's document.
 */
#include "app/workspace/content_view.h"

#include "app/editor/find_state.h"
#include "state/app_state.h"
#include "workspace/open_file.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <algorithm>
#include <cstring>

namespace {

#include "app/workspace/html_named_references.inc"

const QString kRefusedStatus =
    QStringLiteral("This element contains other tags: double-click the text of an inner element, or change it in the code.");
const QString kNoMatchStatus = QStringLiteral("Couldn't match the edited element to the source.");
const QString kNotPlainStatus = QStringLiteral("Only plain-text elements can be edited from the preview.");

// Paths longer than this never reach the matching, so deeper nodes need no adjusting.
constexpr int kMaxAdjustDepth = 1024;
// The longest reference name and its "&" and ";".
constexpr qsizetype kLongestReference = 33;

// QChar::isDigit also accepts digits of other scripts, which the arithmetic on reference values in
// plainToken could not turn into numbers.
bool isASCIIDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isASCIIHexDigit(QChar c) {
    return isASCIIDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
bool isASCIILetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// False for the tags after which the HTML parser drops one line break. plainTextRange skips that
// break, and previewEditOutcome writes an extra one when the new text starts with a break.
bool keepsLeadingNewline(const QString &tag) {
    return tag != QLatin1String("pre") && tag != QLatin1String("textarea") && tag != QLatin1String("listing");
}

// What a browser makes of a numeric reference's value.
char32_t numericReferenceValue(qint64 value) {
    // Windows-1252 for the C1 controls, as browsers read them.
    static constexpr char32_t c1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                        0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Zero, surrogates and values past the last code point become U+FFFD; the 0x110000 that
    // plainToken caps large values to ends up here too.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    // For example "&#147;" has the value 0x93, so index 19 gives 0x201C, the left double quotation
    // mark. Entries such as 0x81 map to themselves.
    if (value >= 0x80 && value <= 0x9F) return c1[value - 0x80];
    return static_cast<char32_t>(value);
}

// The binary search needs kNamedReferences sorted by strcmp, which also makes the lookup
// case-sensitive. The name comes without its "&" and ";".
const TRVNamedReference *findNamedReference(const QString &name) {
    const QByteArray key = name.toLatin1();
    const auto *end = std::end(kNamedReferences);
    const auto *found = std::lower_bound(std::begin(kNamedReferences), end, key, [](const TRVNamedReference &ref, const QByteArray &k) {
        return std::strcmp(ref.name, k.constData()) < 0;
    });
    // lower_bound stops at the first name not below the key, which may be a different name, so
    // equality has to be checked as well.
    if (found == end || key != found->name) return nullptr;
    return found;
}

// One piece of an element's plain text in the source: `length` units that
// the page reads as `text`.
struct PlainToken {
    // Counted in source units, which can differ from the size of `text`: "&amp;" has length 5 and
    // a text of one unit.
    qsizetype length = 1;
    QString text;
    // Set for a name with its semicolon that the table does not hold. `text` is then the source
    // spelling, which may not be what the page shows.
    bool unknownReference = false;
};

// The piece at `p`, which lies before `end`: a character reference, a line
// break (CR LF and lone CR read as LF) or one UTF-16 unit.
PlainToken plainToken(const QString &source, qsizetype p, qsizetype end) {
    const QChar c = source.at(p);
    if (c == QLatin1Char('\r')) {
        const bool pair = p + 1 < end && source.at(p + 1) == QLatin1Char('\n');
        return {pair ? 2 : 1, QStringLiteral("\n"), false};
    }
    if (c != QLatin1Char('&')) return {1, QString(c), false};
    const qsizetype limit = std::min(p + kLongestReference, end);
    // An "&" at the very end of the range has nothing to refer to and stands for itself.
    if (p + 1 >= limit) return {1, QString(c), false};
    qsizetype k = 0;
    bool numeric = false;
    bool hex = false;
    if (source.at(p + 1) == QLatin1Char('#')) {
        numeric = true;
        hex = p + 2 < limit && (source.at(p + 2) == QLatin1Char('x') || source.at(p + 2) == QLatin1Char('X'));
        k = p + (hex ? 3 : 2);
        while (k < limit && (hex ? isASCIIHexDigit(source.at(k)) : isASCIIDigit(source.at(k)))) ++k;
    } else {
        k = p + 1;
        while (k < limit && (isASCIILetter(source.at(k)) || isASCIIDigit(source.at(k)))) ++k;
    }
    // Without a name or a closing semicolon the "&" is a piece of its own, and the units after it
    // are read as separate pieces. In "R&D lab" the scan stops at the space, so "&" and "D" stay
    // apart.
    if (k <= p + 1 || k >= end || source.at(k) != QLatin1Char(';')) return {1, QString(c), false};
    const qsizetype length = k - p + 1;
    if (numeric) {
        const qsizetype digitsStart = p + (hex ? 3 : 2);
        if (k == digitsStart) return {length, source.mid(p, length), false}; // "&#;" stays as written
        qint64 value = 0;
        for (qsizetype i = digitsStart; i < k; ++i) {
            const char16_t unit = source.at(i).toLower().unicode();
            // Letters sort above '9', so one comparison tells the two kinds of digit apart.
            // "&#x2F;" gives 2, then 2 * 16 + 15 = 47, which is "/".
            value = value * (hex ? 16 : 10) + (unit <= u'9' ? unit - u'0' : unit - u'a' + 10);
            // Capping inside the loop keeps the next multiplication far from overflowing, however
            // many digits follow.
            if (value > 0x10FFFF) value = 0x110000; // any larger value reads the same
        }
        const char32_t code = numericReferenceValue(value);
        return {length, QString::fromUcs4(&code, 1), false};
    }
    if (const TRVNamedReference *ref = findNamedReference(source.mid(p + 1, k - p - 1))) {
        // A name can stand for two code points. A zero in `second` marks a single one, and the
        // count passed on keeps that zero out of the text.
        const char32_t codes[2] = {ref->first, ref->second};
        return {length, QString::fromUcs4(codes, ref->second ? 2 : 1), false};
    }
    return {length, source.mid(p, length), true};
}

// The line break the range writes, else the document's; LF without either.
QString lineBreakOf(const QString &source, TRVTextRange range) {
    // `to` limits only where a break may begin. The look past a CR goes on to the end of the
    // source, so a CR LF cut by the range's end still counts as CR LF.
    auto breakAt = [&](qsizetype from, qsizetype to) -> std::optional<QString> {
        for (qsizetype i = from; i < to; ++i) {
            if (source.at(i) == QLatin1Char('\n')) return QStringLiteral("\n");
            if (source.at(i) == QLatin1Char('\r'))
                return i + 1 < source.size() && source.at(i + 1) == QLatin1Char('\n') ? QStringLiteral("\r\n") : QStringLiteral("\r");
        }
        return std::nullopt;
    };
    if (auto found = breakAt(range.location, range.end())) return *found;
    return breakAt(0, source.size()).value_or(QStringLiteral("\n"));
}

// A table's children as the browser groups them: each run of rows becomes
// one "tbody". A group stands for `count` children from `first`.
struct RowGroup {
    qsizetype first;
    qsizetype count;
    // True only for a run of bare rows; a "tbody" written in the source is an ordinary group of
    // one with false here.
    bool body;
};

// Takes tags through a callable so that both node lists and outline indices can use it. The tags
// caption, tr, tr, tbody, tr give the groups {0, 1, false}, {1, 2, true}, {3, 1, false} and {4, 1,
// true}.
template <typename TagAt>
std::vector<RowGroup> rowGroups(qsizetype count, TagAt tagAt) {
    std::vector<RowGroup> groups;
    for (qsizetype i = 0; i < count; ++i) {
        const bool row = tagAt(i) == QLatin1String("tr");
        // The check on i comes first because back() must not be called while there are no groups
        // yet.
        if (row && i > 0 && groups.back().body && tagAt(i - 1) == QLatin1String("tr")) ++groups.back().count;
        else groups.push_back({i, 1, row});
    }
    return groups;
}

// The synthetic "tbody" around a run of rows, without its children.
TRVDOMNode implicitBody(const TRVDOMNode &firstRow) {
    TRVDOMNode body;
    body.id = firstRow.id + QStringLiteral(".tbody");
    body.tag = QStringLiteral("tbody");
    // The added element has no text of its own in the source, so it borrows the place of its first
    // row, and a hit on it leads there.
    body.range = firstRow.range;
    return body;
}

// Afterwards positions in the list match the browser's child positions, and rows in a run sit one
// level deeper than in the source.
QList<TRVDOMNode> groupingRows(const QList<TRVDOMNode> &children) {
    QList<TRVDOMNode> grouped;
    for (const RowGroup &group : rowGroups(children.size(), [&](qsizetype i) -> const QString & { return children.at(i).tag; })) {
        if (!group.body) {
            grouped.append(children.at(group.first));
            continue;
        }
        TRVDOMNode body = implicitBody(children.at(group.first));
        body.children = children.mid(group.first, group.count);
        grouped.append(std::move(body));
    }
    return grouped;
}

QList<TRVDOMNode> adjustedChildren(const TRVDOMNode &node) {
    return node.tag == QLatin1String("table") ? groupingRows(node.children) : node.children;
}

// `inTable` says that `nodes` are the children of a table. Children are adjusted before their
// parents' level is grouped, so tables nested in cells are covered too. Past the depth limit the
// nodes are copied with their children unchanged, which bounds the recursion.
QList<TRVDOMNode> addingTbodies(const QList<TRVDOMNode> &nodes, bool inTable, int depth) {
    QList<TRVDOMNode> adjusted;
    adjusted.reserve(nodes.size());
    for (const TRVDOMNode &node : nodes) {
        TRVDOMNode copy = node;
        if (depth < kMaxAdjustDepth)
            copy.children = addingTbodies(node.children, node.tag == QLatin1String("table"), depth + 1);
        adjusted.append(std::move(copy));
    }
    return inTable ? groupingRows(adjusted) : adjusted;
}

} // namespace

// The pointer leads into `outline` and is valid only as long as that list lives unchanged. An
// empty path or an index out of range gives null.
const TRVDOMNode *ContentView::domNodeAtPath(const QList<TRVDOMNode> &outline, const QList<qint64> &path) {
    const QList<TRVDOMNode> *level = &outline;
    const TRVDOMNode *node = nullptr;
    for (const qint64 index : path) {
        if (index < 0 || index >= level->size()) return nullptr;
        node = &level->at(index);
        level = &node->children;
    }
    return node;
}

QList<TRVDOMNode> ContentView::addingImplicitTbody(const QList<TRVDOMNode> &outline) {
    return addingTbodies(outline, false, 0);
}

// The tag confirms that the path led to the right element. For a table holding tr and td without a
// tbody, the page reports the cell as 0, 0, 0, 0, which runs past the td in the written outline
// but reaches it in the adjusted one. The node is returned by value because adjusted nodes exist
// only during the call.
std::optional<TRVDOMNode> ContentView::domNodeForHit(const QList<TRVDOMNode> &outline, const QList<qint64> &path,
                                                     const QString &tag) {
    const QString wanted = tag.toLower();
    if (const TRVDOMNode *direct = domNodeAtPath(outline, path); direct && direct->tag == wanted) return *direct;
    // The adjusted outline, built only along the path.
    if (path.isEmpty()) return std::nullopt;
    QList<TRVDOMNode> level = outline;
    std::optional<TRVDOMNode> node;
    for (const qint64 index : path) {
        if (index < 0 || index >= level.size()) return std::nullopt;
        // `node` has to be a copy: the list it comes from is replaced on the next line.
        node = level.at(index);
        level = adjustedChildren(*node);
    }
    if (node && node->tag == wanted) return node;
    return std::nullopt;
}

// Follows the same steps as the overload above, but holds a level as element indices and builds a
// node only for the elements the path passes through.
std::optional<TRVDOMNode> ContentView::domNodeForHit(const TRVHTMLOutlineIndex &outline, const QList<qint64> &path,
                                                     const QString &tag) {
    const QString wanted = tag.toLower();
    if (const qsizetype direct = outline.elementAtPath(path); direct != TRVHTMLOutlineIndex::none && outline.tag(direct) == wanted)
        return outline.node(direct);
    // The adjusted outline, built only along the path: a level is a list of
    // elements, grouped when they are a table's children.
    if (path.isEmpty()) return std::nullopt;
    // `none` as the parent asks for the top-level elements.
    std::vector<qsizetype> level = outline.children(TRVHTMLOutlineIndex::none);
    bool levelInTable = false;
    std::optional<TRVDOMNode> node;
    for (const qint64 index : path) {
        const auto tagAt = [&](qsizetype i) -> const QString & { return outline.tag(level[size_t(i)]); };
        const std::vector<RowGroup> groups = levelInTable ? rowGroups(qsizetype(level.size()), tagAt)
                                                          : std::vector<RowGroup>();
        const qsizetype count = levelInTable ? qsizetype(groups.size()) : qsizetype(level.size());
        if (index < 0 || index >= count) return std::nullopt;
        // Outside a table each element counts as a group of one, so the path's index is directly
        // the position in the level.
        const RowGroup group = levelInTable ? groups[size_t(index)] : RowGroup{qsizetype(index), 1, false};
        const qsizetype element = level[size_t(group.first)];
        if (group.body) {
            node = implicitBody(outline.node(element));
            level.assign(level.begin() + group.first, level.begin() + group.first + group.count);
            // These rows already sit in their body. With the flag still set, the next index would
            // pick another body around them instead of a row.
            levelInTable = false;
        } else {
            node = outline.node(element);
            level = outline.children(element);
            levelInTable = outline.tag(element) == QLatin1String("table");
        }
    }
    if (node && node->tag == wanted) return node;
    return std::nullopt;
}

// Succeeds only when the first "<" after the opening tag starts the element's own closing tag, so
// a child element or a comment inside gives nullopt. "<p>Hi</p>" at the start of the source yields
// location 3 and length 2; an empty element yields a valid range of length 0.
std::optional<TRVTextRange> ContentView::plainTextRange(const TRVDOMNode &node, const QString &source) {
    qsizetype start = node.range.end();
    if (start < 0 || start > source.size()) return std::nullopt;
    const qsizetype open = source.indexOf(QLatin1Char('<'), start);
    if (open < 0 || open + 1 >= source.size() || source.at(open + 1) != QLatin1Char('/')) return std::nullopt;
    qsizetype nameEnd = open + 2;
    while (nameEnd < source.size()) {
        const QChar c = source.at(nameEnd);
        if (!(isASCIILetter(c) || isASCIIDigit(c) || c == QLatin1Char('-') || c == QLatin1Char(':') || c == QLatin1Char('_')))
            break;
        ++nameEnd;
    }
    // The whole name was scanned, so "</pre>" is not mistaken for the end of a "p".
    if (source.mid(open + 2, nameEnd - open - 2).toLower() != node.tag) return std::nullopt;
    // The page never sees the line break right after these tags.
    if (!keepsLeadingNewline(node.tag) && start < open) {
        // Only one break is skipped, with CR LF counting as one. For "<pre>", LF, "x" the start
        // moves from 5 to 6.
        if (source.at(start) == QLatin1Char('\r'))
            start += start + 1 < open && source.at(start + 1) == QLatin1Char('\n') ? 2 : 1;
        else if (source.at(start) == QLatin1Char('\n'))
            start += 1;
    }
    return TRVTextRange{start, open - start};
}

// Trims the common start and end, so that the document changes as little as possible. "cat" to
// "cart" at location 10 has p = 2 and s = 1, which gives an empty range at 12 and the text "r".
ContentView::Replacement ContentView::minimalReplacement(const QString &oldText, const QString &newText, qsizetype location) {
    const qsizetype m = std::min(oldText.size(), newText.size());
    qsizetype p = 0;
    while (p < m && oldText.at(p) == newText.at(p)) ++p;
    // Two different characters can share a high surrogate. Stepping back puts the whole pair into
    // the replacement.
    if (p > 0 && oldText.at(p - 1).isHighSurrogate()) --p;
    // The limit m - p keeps the common end from overlapping the common start: "aa" to "aaa" has p
    // = 2, so s stays 0 and one "a" is inserted.
    qsizetype s = 0;
    while (s < m - p && oldText.at(oldText.size() - 1 - s) == newText.at(newText.size() - 1 - s)) ++s;
    if (s > 0 && oldText.at(oldText.size() - s).isLowSurrogate()) --s;
    return {TRVTextRange{location + p, oldText.size() - p - s}, newText.mid(p, newText.size() - p - s)};
}

// Gives nullopt when the element is not found, the node's own range when its content is not plain
// text, the whole text when there is no usable selection, and otherwise the selected part.
std::optional<TRVTextRange> ContentView::inspectSelection(const QString &source, const TRVInspectHit &hit) {
    const std::optional<TRVDOMNode> node = domNodeForHit(TRVHTMLOutlineIndex(source), hit.path, hit.tag);
    if (!node) return std::nullopt;
    const std::optional<TRVTextRange> plain = plainTextRange(*node, source);
    if (!plain) return node->range;
    if (!hit.selStart || !hit.selEnd || *hit.selStart < 0 || *hit.selEnd <= *hit.selStart) return plain;
    // Walk the text as the page counts it; a reference or a CR LF is one
    // piece, and an offset inside a piece takes all of it.
    const qint64 selStart = *hit.selStart;
    const qint64 selEnd = *hit.selEnd;
    std::optional<qsizetype> start;
    std::optional<qsizetype> end;
    qint64 count = 0;
    qsizetype p = plain->location;
    while (p < plain->end() && !end) {
        // With "a&amp;b" and a selection from 1 to 2, the start is set at the "&". After that
        // piece the count is 2, so the end falls behind the ";", and all five units are selected.
        if (selEnd <= count) {
            end = p;
            break;
        }
        const PlainToken token = plainToken(source, p, plain->end());
        const qsizetype units = token.text.size();
        if (!start && selStart < count + units) start = p;
        count += units;
        p += token.length;
    }
    // When the selection reaches the end of the text, the loop ends before its own check can run
    // once more.
    if (!end && selEnd <= count) end = p;
    if (!start || !end) return plain;
    return TRVTextRange{*start, *end - *start};
}

// The outcome holds a status to show, a replacement to apply, or neither when the source already
// reads as wanted.
ContentView::EditOutcome ContentView::previewEditOutcome(const QString &source, const TRVEditCommit &commit) {
    if (commit.refused) return {kRefusedStatus, std::nullopt};
    const std::optional<TRVDOMNode> node = domNodeForHit(TRVHTMLOutlineIndex(source), commit.path, commit.tag);
    if (!node) return {kNoMatchStatus, std::nullopt};
    const std::optional<TRVTextRange> plain = plainTextRange(*node, source);
    if (!plain) return {kNotPlainStatus, std::nullopt};
    std::vector<PlainToken> tokens;
    std::vector<qsizetype> starts;
    bool unknown = false;
    for (qsizetype p = plain->location; p < plain->end();) {
        tokens.push_back(plainToken(source, p, plain->end()));
        starts.push_back(p);
        unknown = unknown || tokens.back().unknownReference;
        p += tokens.back().length;
    }
    // One more entry than there are pieces, so starts[head] and starts[tail] are valid even when
    // an index equals the count.
    starts.push_back(plain->end());
    // The element must still read as it did when the edit began.
    if (!commit.before) return {kNoMatchStatus, std::nullopt};
    // With an unknown reference the page's reading cannot be rebuilt from the pieces, so there is
    // nothing to compare `before` with.
    if (!unknown) {
        QString current;
        for (const PlainToken &token : tokens) current += token.text;
        if (current != *commit.before) return {kNoMatchStatus, std::nullopt};
    }
    // The pieces the new text still reads the same at either end stay as
    // written (references included); a surrogate pair is never split.
    const QString &text = commit.text;
    const auto count = static_cast<qsizetype>(tokens.size());
    // `head` counts pieces and headUnits the units of new text they cover. Changing "a &amp; b" to
    // "a & c" keeps four pieces and four units, so "&amp;" stays as written and only "b" is
    // replaced.
    qsizetype head = 0;
    qsizetype headUnits = 0;
    while (head < count && QStringView(text).mid(headUnits).startsWith(tokens[head].text)) headUnits += tokens[head++].text.size();
    // A character outside the BMP written directly comes as two pieces of one unit each. One given
    // by a reference is a single piece of two units and needs no step back.
    if (head > 0 && tokens[head - 1].text.size() == 1 && tokens[head - 1].text.at(0).isHighSurrogate())
        headUnits -= tokens[--head].text.size();
    // `tail` is the first piece kept at the end. The size check stops both ends from claiming the
    // same new text: from "aa" to "a" the head takes the only unit, and the second "a" is removed.
    qsizetype tail = count;
    qsizetype tailUnits = 0;
    while (tail > head && text.size() - tailUnits - tokens[tail - 1].text.size() >= headUnits &&
           QStringView(text).first(text.size() - tailUnits).endsWith(tokens[tail - 1].text))
        tailUnits += tokens[--tail].text.size();
    if (tail < count && tokens[tail].text.size() == 1 && tokens[tail].text.at(0).isLowSurrogate())
        tailUnits -= tokens[tail++].text.size();
    QString middle = text.mid(headUnits, text.size() - headUnits - tailUnits);
    const QString lineBreak = lineBreakOf(source, *plain);
    if (lineBreak != QLatin1String("\n")) middle.replace(QLatin1Char('\n'), lineBreak);
    // Only the new middle is escaped. The kept pieces already have their source spelling, and
    // escaping them would turn a reference into visible text.
    middle = escapeHTML(middle);
    // If the source already has a break after the tag, plainTextRange has moved past it, `from`
    // lies beyond the tag's end and no second break is added.
    const qsizetype from = starts[head];
    // A line break right after the tag is dropped by the parser: keep the typed one with a second.
    if (!keepsLeadingNewline(node->tag) && from == node->range.end() &&
        (middle.startsWith(QLatin1Char('\n')) || middle.startsWith(QLatin1Char('\r'))))
        middle.prepend(lineBreak);
    const QString old = source.mid(from, starts[tail] - from);
    if (old == middle) return {};
    // The pieces were compared by what the page reads; this second pass trims units that the old
    // and new source spellings share.
    return {std::nullopt, minimalReplacement(old, middle, from)};
}

void ContentView::selectSourceForInspectHit(const TRVInspectHit &hit) {
    const std::optional<OpenFile> file = m_state.tabs().selectedFile();
    if (!isHTMLDocument(file)) return;
    // The find state can be missing: the editor pane registers it and withdraws it again in its
    // destructor.
    if (const std::optional<TRVTextRange> range = inspectSelection(file->text, hit))
        if (TRVFindState *find = TRVFindState::of(m_state)) find->select(range->location, range->length);
}

// The offsets are worked out on file->text, so they fit the document only while both hold the same
// text; nothing may change the document between the two steps.
void ContentView::applyPreviewEdit(const TRVEditCommit &commit) {
    const std::optional<OpenFile> file = m_state.tabs().selectedFile();
    if (!isHTMLDocument(file)) return;
    const EditOutcome outcome = previewEditOutcome(file->text, commit);
    if (outcome.status) m_state.status().setStatusMessage(outcome.status);
    // The tab's document takes the page's edit as one undo step, shown in the editor or not.
    if (outcome.replacement)
        if (OpenDocument *document = m_state.tabs().document(file->id))
            document->edit(outcome.replacement->range.location, outcome.replacement->range.length,
                           outcome.replacement->text, TRVSavedText::stays);
}
