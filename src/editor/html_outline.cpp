/*
 * Reads HTML text as a run of tags and answers with element spans, a node tree, a breadcrumb or an
 * element index. walk() finds the tags and passes them to a handler: TreeBuilder fills a flat list
 * of nodes linked by their indices, while the breadcrumb keeps just a stack of open elements.
 * toValues() turns the flat list into nested values, and TRVHTMLOutlineIndex answers from the list
 * itself. Names are interned, so handlers compare pointers. A finished scan is read-only and
 * shared; on release its buffers may go to one spare slot behind a mutex.
 */
#include "editor/html_outline.h"

#include "platform/plain_text.h"

#include <QStringView>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using Unit = char16_t;

inline bool isWhitespace(Unit c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
inline bool isAsciiLetter(Unit c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline bool isNameChar(Unit c) {
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u':' || c == u'_';
}
inline bool isAttributeNameTerminator(Unit c) { return isWhitespace(c) || c == u'/' || c == u'=' || c == u'>'; }
inline bool isRawTextCloseDelimiter(Unit c) { return isWhitespace(c) || c == u'/' || c == u'>'; }
inline bool isQuote(Unit c) { return c == u'"' || c == u'\''; }

// A view of the string's units that owns nothing: the string must outlive it and stay unchanged.
// Both find() overloads accept a start past the end and return an index into the whole text, or
// -1.
struct Text {
    const Unit *t;
    qsizetype n;

    explicit Text(const QString &text) : t(reinterpret_cast<const Unit *>(text.utf16())), n(text.size()) {}

    qsizetype find(Unit c, qsizetype from) const {
        if (from >= n) return -1;
        const qsizetype i = QStringView(t + from, n - from).indexOf(QChar(c));
        return i < 0 ? -1 : from + i;
    }

    qsizetype find(std::u16string_view needle, qsizetype from) const {
        if (from >= n) return -1;
        const qsizetype i = QStringView(t + from, n - from).indexOf(QStringView(needle.data(), needle.size()));
        return i < 0 ? -1 : from + i;
    }

    // Equal to `lower` (lower-case ASCII) with ASCII letters compared without case.
    bool equalsIgnoringAsciiCase(qsizetype at, qsizetype length, std::u16string_view lower) const {
        if (length != qsizetype(lower.size())) return false;
        for (qsizetype i = 0; i < length; ++i) {
            if (asciiLower(t[at + i]) != lower[size_t(i)]) return false;
        }
        return true;
    }
};

} // namespace

// Kept by TRVHTMLOutlineIndex::Scan.
namespace TRVOutlineScan {

// A lower-cased element name, shared by every element of one scan that has it.
struct Name {
    QString text;
    // Set once when the name is first seen, which saves a set lookup per tag.
    bool isVoid = false;
    bool isRawText = false;
};

// is_transparent, here and in the map's std::equal_to, lets the map be searched with a string
// view.
struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

// Interns names: equal names, whatever their ASCII letter case, give the same pointer. An
// unordered_map keeps its elements in place when it grows, so the pointers stay valid as long as
// the table.
class NameTable {
public:
    // The name made of the name characters [start, end), lower-cased.
    const Name *intern(const Text &text, qsizetype start, qsizetype end) {
        m_buffer.assign(text.t + start, text.t + end);
        for (Unit &c : m_buffer) c = asciiLower(c);
        auto it = m_names.find(std::u16string_view(m_buffer));
        if (it == m_names.end()) {
            Name name;
            name.text = QString(reinterpret_cast<const QChar *>(m_buffer.data()), qsizetype(m_buffer.size()));
            name.isVoid = TRVHTMLOutline::voidElements().contains(name.text);
            name.isRawText = TRVHTMLOutline::rawTextElements().contains(name.text);
            it = m_names.emplace(m_buffer, std::move(name)).first;
        }
        return &it->second;
    }

    size_t size() const { return m_names.size(); }

private:
    std::u16string m_buffer;
    std::unordered_map<std::u16string, Name, TransparentHash, std::equal_to<>> m_names;
};

} // namespace TRVOutlineScan

namespace {

using TRVOutlineScan::Name;
using TRVOutlineScan::NameTable;

struct StartTag {
    // Just past the ">", or the text's size when the tag does not end.
    qsizetype after = 0;
    bool selfClosing = false;
    // Ranges of the kept attribute values inside the text.
    qsizetype idStart = -1;
    qsizetype idLength = 0;
    // Tells an empty class value from a missing one; an empty id is not kept, so idStart alone is
    // enough there.
    bool hasClass = false;
    qsizetype classStart = 0;
    qsizetype classLength = 0;
};

// Reads the rest of a start tag from p, after its name.
StartTag parseAttributes(const Text &text, qsizetype p) {
    const Unit *t = text.t;
    const qsizetype n = text.n;
    StartTag tag;
    // A round reads one attribute, skips a stray character or ends the tag. p moves forward in
    // each round that goes on, so the loop ends.
    for (;;) {
        while (p < n && isWhitespace(t[p])) ++p;
        if (p >= n) {
            tag.after = n;
            return tag;
        }
        // Self-closing just when ">" follows at once; another slash separates attributes like a
        // space.
        if (t[p] == u'/') {
            if (p + 1 < n && t[p + 1] == u'>') {
                tag.selfClosing = true;
                tag.after = p + 2;
                return tag;
            }
            ++p;
            continue;
        }
        if (t[p] == u'>') {
            tag.after = p + 1;
            return tag;
        }
        const qsizetype nameStart = p;
        while (p < n && !isAttributeNameTerminator(t[p])) ++p;
        if (p == nameStart) { // a stray "="
            ++p;
            continue;
        }
        const bool isID = text.equalsIgnoringAsciiCase(nameStart, p - nameStart, u"id");
        const bool isClass = text.equalsIgnoringAsciiCase(nameStart, p - nameStart, u"class");

        bool hasValue = false;
        qsizetype valueStart = 0, valueLength = 0;
        if (p < n) {
            // Looks past spaces for "=", so id = "x" has a value. Without one, the walk goes on at
            // the next attribute's name.
            qsizetype q = p;
            while (q < n && isWhitespace(t[q])) ++q;
            if (q < n && t[q] == u'=') {
                hasValue = true;
                ++q;
                while (q < n && isWhitespace(t[q])) ++q;
                if (q >= n) {
                    valueStart = n;
                    p = n;
                } else if (isQuote(t[q])) {
                    // An unclosed quote takes the rest of the text, and the next round then ends
                    // the tag there.
                    const qsizetype close = text.find(t[q], q + 1);
                    valueStart = q + 1;
                    valueLength = (close < 0 ? n : close) - valueStart;
                    p = close < 0 ? n : close + 1;
                } else {
                    valueStart = q;
                    // A slash belongs to an unquoted value unless ">" follows it: a/b is read
                    // whole, but a/> ends after the a.
                    while (q < n && !isWhitespace(t[q]) && t[q] != u'>' &&
                           !(t[q] == u'/' && q + 1 < n && t[q + 1] == u'>'))
                        ++q;
                    valueLength = q - valueStart;
                    p = q;
                }
            } else {
                p = q;
            }
        }
        if (isID && hasValue && valueLength > 0) {
            tag.idStart = valueStart;
            tag.idLength = valueLength;
        } else if (isClass && hasValue) {
            tag.hasClass = true;
            tag.classStart = valueStart;
            tag.classLength = valueLength;
        }
    }
}

// The id attribute's value at [start, start + length); none when start is -1.
std::optional<QString> elementID(const Text &text, qsizetype start, qsizetype length) {
    if (start < 0) return std::nullopt;
    return QString(reinterpret_cast<const QChar *>(text.t + start), length);
}

// The words of the class value at [start, start + length), cut at
// whitespace; none when start is -1.
QStringList classWords(const Text &text, qsizetype start, qsizetype length, bool firstOnly = false) {
    QStringList words;
    if (start < 0) return words;
    const qsizetype end = start + length;
    qsizetype i = start;
    while (i < end) {
        while (i < end && isWhitespace(text.t[i])) ++i;
        const qsizetype start = i;
        while (i < end && !isWhitespace(text.t[i])) ++i;
        if (i > start) {
            words.append(QString(reinterpret_cast<const QChar *>(text.t + start), i - start));
            if (firstOnly) break;
        }
    }
    return words;
}

// The end of a raw-text element whose start tag ended at `from`.
qsizetype rawTextEnd(const Text &text, const QString &tag, qsizetype from) {
    const Unit *t = text.t;
    const qsizetype n = text.n;
    const qsizetype m = tag.size();
    const auto *name = reinterpret_cast<const Unit *>(tag.utf16());
    // Tries one "<" after the other until the name and a delimiter follow "</". With "script" and
    // "<" at 10, the delimiter must stand at 10 + 2 + 6 = 18. Without such a tag the element runs
    // to the end of the text. The name must be lower case, as intern() makes it.
    for (qsizetype i = text.find(u'<', from); i >= 0 && i < n; i = text.find(u'<', i + 1)) {
        if (i + 1 >= n || t[i + 1] != u'/') continue;
        const qsizetype after = i + 2 + m;
        if (after >= n) return n; // no later close tag can fit with its delimiter
        bool same = true;
        for (qsizetype k = 0; k < m && same; ++k) same = asciiLower(t[i + 2 + k]) == name[k];
        if (!same || !isRawTextCloseDelimiter(t[after])) continue;
        const qsizetype gt = text.find(u'>', after);
        return gt < 0 ? n : gt + 1;
    }
    return n;
}

// The tag walk shared by the three outputs. The handler answers:
//   bool atTag(pos)                         -- false stops the walk (any "<")
//   qsizetype startTag(pos, name, tag)      -- where to go on, or -1 to stop
//   void closeTag(pos, name, after)
template <typename Handler>
void walk(const Text &text, NameTable &names, Handler &handler) {
    const Unit *t = text.t;
    const qsizetype n = text.n;
    qsizetype pos = 0;
    while (pos < n) {
        if (t[pos] != u'<') {
            pos = text.find(u'<', pos);
            if (pos < 0) return;
            continue;
        }
        // Asked before the kind of tag is known, so comments and stray "<" can stop the walk too.
        if (!handler.atTag(pos)) return;
        if (pos + 1 == n) return;
        const Unit c = t[pos + 1];
        if (c == u'?') {
            const qsizetype gt = text.find(u'>', pos + 2);
            if (gt < 0) return;
            pos = gt + 1;
        } else if (c == u'/') {
            qsizetype nameEnd = pos + 2;
            while (nameEnd < n && isNameChar(t[nameEnd])) ++nameEnd;
            const qsizetype gt = text.find(u'>', nameEnd);
            const qsizetype after = gt < 0 ? n : gt + 1;
            // A close tag without a name is skipped unreported; text between the name and ">" is
            // ignored.
            if (nameEnd > pos + 2) handler.closeTag(pos, names.intern(text, pos + 2, nameEnd), after);
            pos = after;
        } else if (c == u'!') {
            if (pos + 3 < n && t[pos + 2] == u'-' && t[pos + 3] == u'-') {
                // The shortest comment has 7 units, so its last one is at pos + 6.
                if (pos + 6 >= n) return;
                const qsizetype close = text.find(u"-->", pos + 4);
                // An unclosed comment hides the rest of the text, so the walk ends.
                if (close < 0) return;
                pos = close + 3;
            } else {
                const qsizetype gt = text.find(u'>', pos + 2);
                if (gt < 0) return;
                pos = gt + 1;
            }
        } else if (isAsciiLetter(c)) {
            qsizetype nameEnd = pos + 1;
            while (nameEnd < n && isNameChar(t[nameEnd])) ++nameEnd;
            const Name *name = names.intern(text, pos + 1, nameEnd);
            const StartTag tag = parseAttributes(text, nameEnd);
            pos = handler.startTag(pos, name, tag);
            if (pos < 0) return;
        } else {
            // A "<" before something else, as in "a < b", is text.
            ++pos;
        }
    }
}

// Where the walk goes on after a start tag, and whether the element stays open.
struct AfterStart {
    qsizetype next;
    bool pushed;
};

AfterStart afterStart(const Text &text, qsizetype, const Name *name, const StartTag &tag) {
    // Raw content is jumped over, so a tag inside a script or title makes no element. The element
    // is complete at this point and is not pushed.
    if (name->isRawText && !tag.selfClosing) return {rawTextEnd(text, name->text, tag.after), false};
    if (name->isVoid || tag.selfClosing) return {tag.after, false};
    return {tag.after, true};
}

// Finds the nearest open element with this name from the top of a stack of
// indices; -1 when there is none.
template <typename Stack, typename NameOf>
qsizetype findOpen(const Stack &stack, const Name *name, NameOf nameOf) {
    for (qsizetype k = qsizetype(stack.size()) - 1; k >= 0; --k) {
        if (nameOf(stack[size_t(k)]) == name) return k;
    }
    return -1;
}

} // namespace

namespace TRVOutlineScan {

// One element of a scan, in document order in one flat list: a node's
// children come after it, so values can be made from the last node back.
struct FlatNode {
    const Name *name;
    qsizetype start;
    qsizetype after; // of the start tag
    qsizetype end;   // of the element (spans only)
    qsizetype parent; // -1 for a root
    qsizetype idStart;
    qsizetype idLength;
    qsizetype classStart; // -1 without a class attribute
    qsizetype classLength;
    qsizetype indexInParent = 0;
    // Links are indices, not pointers, because the node vector moves its elements when it grows.
    // Roots have no nextSibling link; their order is in Scan::roots.
    qsizetype firstChild = -1;
    qsizetype lastChild = -1;
    qsizetype nextSibling = -1;
};

} // namespace TRVOutlineScan

// The elements of one text; its buffers are kept for the next scan.
struct TRVHTMLOutlineIndex::Scan {
    // Kept because the id and class ranges of the nodes refer to it.
    QString source;
    TRVOutlineScan::NameTable names;
    std::vector<TRVOutlineScan::FlatNode> nodes;
    std::vector<qsizetype> roots;
    std::vector<qsizetype> stack;
};

namespace {

using Scan = TRVHTMLOutlineIndex::Scan;
using TRVOutlineScan::FlatNode;

// The buffers of the last scan freed, unless they grew large: the next scan
// fills them again without asking the system for memory.
struct SpareScan {
    std::mutex mutex;
    std::unique_ptr<Scan> scan;
};

SpareScan &spareScan() {
    static SpareScan spare;
    return spare;
}

// 131072 nodes. Compared with the capacity, since that is the memory a spare would hold.
constexpr size_t kMaxSpareNodes = 1 << 17;
// Names stay in the table from scan to scan, so this bounds how far it can build up.
constexpr size_t kMaxSpareNames = 4096;

// Takes ownership of the scan. It is deleted on return when it grew too large or the slot is
// taken; clear() keeps the vectors' capacity for the next scan. The lock is declared after done
// and so is released before a deletion.
void releaseScan(Scan *scan) {
    std::unique_ptr<Scan> done(scan);
    if (done->nodes.capacity() > kMaxSpareNodes || done->names.size() > kMaxSpareNames) return;
    // Lets go of the text, which would otherwise live as long as the spare.
    done->source = QString();
    done->nodes.clear();
    done->roots.clear();
    done->stack.clear();
    SpareScan &spare = spareScan();
    const std::lock_guard lock(spare.mutex);
    if (!spare.scan) spare.scan = std::move(done);
}

std::unique_ptr<Scan> takeSpareScan() {
    SpareScan &spare = spareScan();
    const std::lock_guard lock(spare.mutex);
    // Moving out leaves the slot empty, so two threads cannot get the same scan.
    if (spare.scan) return std::move(spare.scan);
    return std::make_unique<Scan>();
}

// The walk() handler that fills a scan. text must view scan.source, as the ranges stored in the
// nodes are read from there later.
struct TreeBuilder {
    const Text &text;
    bool keepEnds; // spans: close tags set ends
    Scan &scan;

    bool atTag(qsizetype) { return true; }

    qsizetype startTag(qsizetype pos, const Name *name, const StartTag &tag) {
        std::vector<FlatNode> &nodes = scan.nodes;
        const qsizetype parent = scan.stack.empty() ? -1 : scan.stack.back();
        const qsizetype index = qsizetype(nodes.size());
        // The end starts as the start tag's end, which is right for void and self-closing
        // elements; pushed ones get theirs from closeTag() or scanText() when ends are kept.
        FlatNode node{name,        pos,          tag.after, tag.after, parent, tag.idStart, tag.idLength,
                      tag.hasClass ? tag.classStart : -1, tag.classLength};
        if (parent < 0) {
            node.indexInParent = qsizetype(scan.roots.size());
            scan.roots.push_back(index);
        } else {
            // p refers into nodes, so the linking must be done before push_back(), which may move
            // them. index is the place the new node will take.
            FlatNode &p = nodes[size_t(parent)];
            node.indexInParent = p.lastChild < 0 ? 0 : nodes[size_t(p.lastChild)].indexInParent + 1;
            if (p.lastChild < 0) p.firstChild = index;
            else nodes[size_t(p.lastChild)].nextSibling = index;
            p.lastChild = index;
        }
        const AfterStart next = afterStart(text, pos, name, tag);
        // Raw-text elements are not on the stack, so no close tag will set their end.
        if (!next.pushed && name->isRawText && !tag.selfClosing) node.end = next.next;
        nodes.push_back(node);
        if (next.pushed) scan.stack.push_back(index);
        return next.next;
    }

    void closeTag(qsizetype pos, const Name *name, qsizetype after) {
        std::vector<qsizetype> &stack = scan.stack;
        const qsizetype k = findOpen(stack, name, [this](qsizetype i) { return scan.nodes[size_t(i)].name; });
        // A close tag with no open partner changes nothing.
        if (k < 0) return;
        if (keepEnds) {
            // Elements left open inside end where this close tag starts. For a ul at 0 with an li
            // at 4 and the ul's close tag at 11 to 16, the li ends at 11 and the ul at 16.
            for (qsizetype j = qsizetype(stack.size()) - 1; j > k; --j) scan.nodes[size_t(stack[size_t(j)])].end = pos;
            scan.nodes[size_t(stack[size_t(k)])].end = after;
        }
        stack.resize(size_t(k));
    }
};

std::shared_ptr<const Scan> scanText(const QString &source, bool keepEnds) {
    std::unique_ptr<Scan> scan = takeSpareScan();
    // Must come before the Text below, which points into this copy.
    scan->source = source;
    // Room for an element per 16 characters, more than pages hold: growing copies every element.
    scan->nodes.reserve(size_t(source.size() / 16));
    const Text text(scan->source);
    TreeBuilder builder{text, keepEnds, *scan};
    walk(text, scan->names, builder);
    if (keepEnds) {
        // Elements without a close tag reach to the end of the text.
        for (qsizetype i : scan->stack) scan->nodes[size_t(i)].end = text.n;
    }
    scan->stack.clear();
    // The deleter returns the buffers when the last holder lets go. The cast is allowed because
    // the scan was not created const.
    return std::shared_ptr<const Scan>(scan.release(), [](const Scan *done) { releaseScan(const_cast<Scan *>(done)); });
}

template <typename Value, typename Make>
QList<Value> toValues(const Scan &scan, Make make) {
    std::vector<Value> values(scan.nodes.size());
    // From the last node back: children have higher indices than their parent, so their values are
    // complete when they are moved into it. make fills everything but the children.
    for (qsizetype i = qsizetype(scan.nodes.size()) - 1; i >= 0; --i) {
        const FlatNode &node = scan.nodes[size_t(i)];
        Value &value = values[size_t(i)];
        make(value, node, i);
        // The last child's index plus one is the number of children.
        if (node.lastChild >= 0) value.children.reserve(scan.nodes[size_t(node.lastChild)].indexInParent + 1);
        for (qsizetype c = node.firstChild; c >= 0; c = scan.nodes[size_t(c)].nextSibling)
            value.children.append(std::move(values[size_t(c)]));
    }
    QList<Value> roots;
    roots.reserve(qsizetype(scan.roots.size()));
    for (qsizetype r : scan.roots) roots.append(std::move(values[size_t(r)]));
    return roots;
}

QList<TRVHTMLOutline::TRVElementSpan> buildSpans(const QString &source) {
    const std::shared_ptr<const Scan> scan = scanText(source, true);
    return toValues<TRVHTMLOutline::TRVElementSpan>(
        *scan, [](TRVHTMLOutline::TRVElementSpan &span, const FlatNode &node, qsizetype) {
            span.tag = node.name->text;
            span.outer = {node.start, std::max<qsizetype>(0, node.end - node.start)};
        });
}

// The node of an element without its children, given its id.
void fillNode(TRVDOMNode &value, const Text &text, const FlatNode &node, QString id) {
    value.id = std::move(id);
    value.tag = node.name->text;
    value.elementID = elementID(text, node.idStart, node.idLength);
    value.classes = classWords(text, node.classStart, node.classLength);
    // Covers the start tag alone, unlike a span's outer range.
    value.range = {node.start, node.after - node.start};
}

// The chain of spans around the selection, outermost first.
std::vector<const TRVHTMLOutline::TRVElementSpan *> spanChain(TRVTextRange selection,
                                                              const QList<TRVHTMLOutline::TRVElementSpan> &roots) {
    // The pointers refer into roots, which must outlive the chain and stay unchanged.
    std::vector<const TRVHTMLOutline::TRVElementSpan *> chain;
    const QList<TRVHTMLOutline::TRVElementSpan> *current = &roots;
    for (;;) {
        const TRVHTMLOutline::TRVElementSpan *found = nullptr;
        for (const auto &span : *current) {
            // Both ends are inclusive and the first match wins: with siblings at 0 to 5 and 5 to
            // 9, an empty selection at 5 goes to the left one.
            if (span.outer.location <= selection.location && selection.end() <= span.outer.end()) {
                found = &span;
                break;
            }
        }
        if (!found) break;
        chain.push_back(found);
        current = &found->children;
    }
    return chain;
}

} // namespace

QString TRVBreadcrumbSegment::label() const {
    if (elementID) return tag + QLatin1Char('#') + *elementID;
    if (firstClass) return tag + QLatin1Char('.') + *firstClass;
    return tag;
}

const QSet<QString> &TRVHTMLOutline::voidElements() {
    static const QSet<QString> set{"area",  "base", "br",   "col",   "embed", "hr",    "img",
                                   "input", "link", "meta", "param", "source", "track", "wbr"};
    return set;
}

const QSet<QString> &TRVHTMLOutline::rawTextElements() {
    static const QSet<QString> set{"script", "style", "textarea", "title"};
    return set;
}

QList<TRVDOMNode> TRVHTMLOutline::domTree(const QString &source) { return TRVHTMLOutlineIndex(source).tree(); }

QList<TRVHTMLOutline::TRVElementSpan> TRVHTMLOutline::spans(const QString &text) { return buildSpans(text); }

// Walks up to the caret without building a tree; what is then on the stack is the path, outermost
// first.
QList<TRVBreadcrumbSegment> TRVHTMLOutline::breadcrumb(qsizetype offset, const QString &source) {
    const Text text(source);
    struct Frame {
        const Name *name;
        qsizetype start;
        StartTag tag;
    };
    struct Builder {
        const Text &text;
        qsizetype caret;
        std::vector<Frame> stack;

        bool atTag(qsizetype pos) const { return pos <= caret; }

        qsizetype startTag(qsizetype pos, const Name *name, const StartTag &tag) {
            // The caret is in this start tag or right before it: the element ends the path even if
            // it is void, and the walk stops.
            if (caret < tag.after) {
                stack.push_back({name, pos, tag});
                return -1;
            }
            const AfterStart next = afterStart(text, pos, name, tag);
            // Raw-text elements are not pushed, so a caret in their content gets the path around
            // them.
            if (next.pushed) stack.push_back({name, pos, tag});
            return next.next;
        }

        void closeTag(qsizetype, const Name *name, qsizetype) {
            const qsizetype k = findOpen(stack, name, [](const Frame &f) { return f.name; });
            if (k >= 0) stack.resize(size_t(k));
        }
    };
    NameTable names;
    Builder builder{text, std::clamp<qsizetype>(offset, 0, text.n), {}};
    walk(text, names, builder);

    QList<TRVBreadcrumbSegment> path;
    path.reserve(qsizetype(builder.stack.size()));
    for (const Frame &frame : builder.stack) {
        const QStringList firstClass =
            classWords(text, frame.tag.hasClass ? frame.tag.classStart : -1, frame.tag.classLength, true);
        path.append(TRVBreadcrumbSegment{path.size(), frame.name->text, elementID(text, frame.tag.idStart, frame.tag.idLength),
                                         firstClass.isEmpty() ? std::nullopt : std::optional(firstClass.first()),
                                         {frame.start, frame.tag.after - frame.start}});
    }
    return path;
}

std::optional<TRVTextRange> TRVHTMLOutline::enclosingRange(TRVTextRange selection, const QString &text) {
    const QList<TRVElementSpan> roots = buildSpans(text);
    const auto chain = spanChain(selection, roots);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Skips an element that equals the selection, so passing the result back in moves further
        // out.
        if ((*it)->outer != selection) return (*it)->outer;
    }
    return std::nullopt;
}

std::optional<TRVTextRange> TRVHTMLOutline::firstChildRange(TRVTextRange selection, const QString &text) {
    const QList<TRVElementSpan> roots = buildSpans(text);
    const auto chain = spanChain(selection, roots);
    // None when the selection lies in no element or the innermost one around it has no children.
    if (chain.empty() || chain.back()->children.isEmpty()) return std::nullopt;
    return chain.back()->children.first().outer;
}

// Ends are not kept, as the index reports start tags alone.
TRVHTMLOutlineIndex::TRVHTMLOutlineIndex(const QString &text) : m_scan(scanText(text, false)) {}

qsizetype TRVHTMLOutlineIndex::size() const { return qsizetype(m_scan->nodes.size()); }

qsizetype TRVHTMLOutlineIndex::firstChild(qsizetype element) const {
    if (element == none) return m_scan->roots.empty() ? none : m_scan->roots.front();
    return m_scan->nodes[size_t(element)].firstChild;
}

qsizetype TRVHTMLOutlineIndex::nextSibling(qsizetype element) const {
    const FlatNode &node = m_scan->nodes[size_t(element)];
    if (node.parent >= 0) return node.nextSibling;
    // Roots are not linked, so the next one is looked up by position.
    const size_t next = size_t(node.indexInParent) + 1;
    return next < m_scan->roots.size() ? m_scan->roots[next] : none;
}

std::vector<qsizetype> TRVHTMLOutlineIndex::children(qsizetype element) const {
    if (element == none) return m_scan->roots;
    std::vector<qsizetype> list;
    for (qsizetype c = m_scan->nodes[size_t(element)].firstChild; c >= 0; c = m_scan->nodes[size_t(c)].nextSibling)
        list.push_back(c);
    return list;
}

// Follows child positions down from the roots: [0, 2] is the third child of the first root. An
// empty path, a negative position or one past the last child gives none.
qsizetype TRVHTMLOutlineIndex::elementAtPath(const QList<qint64> &path) const {
    qsizetype element = none;
    for (const qint64 index : path) {
        if (index < 0) return none;
        if (element == none) {
            if (index >= qint64(m_scan->roots.size())) return none;
            element = m_scan->roots[size_t(index)];
            continue;
        }
        const FlatNode &node = m_scan->nodes[size_t(element)];
        // Checked before the links are followed, so the loop below cannot run off the end.
        if (node.lastChild < 0 || index > m_scan->nodes[size_t(node.lastChild)].indexInParent) return none;
        qsizetype child = node.firstChild;
        for (qint64 k = 0; k < index; ++k) child = m_scan->nodes[size_t(child)].nextSibling;
        element = child;
    }
    return element;
}

const QString &TRVHTMLOutlineIndex::tag(qsizetype element) const { return m_scan->nodes[size_t(element)].name->text; }

TRVDOMNode TRVHTMLOutlineIndex::node(qsizetype element) const {
    // The id from the element up to its root.
    std::vector<qsizetype> indices;
    for (qsizetype e = element; e >= 0; e = m_scan->nodes[size_t(e)].parent) indices.push_back(m_scan->nodes[size_t(e)].indexInParent);
    QString id;
    // The positions were collected from the element upwards, so they are joined backwards, giving
    // the same form as tree(), such as 0.2.1.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        if (!id.isEmpty()) id += u'.';
        id += QString::number(*it);
    }
    TRVDOMNode value;
    fillNode(value, Text(m_scan->source), m_scan->nodes[size_t(element)], std::move(id));
    return value;
}

QList<TRVDOMNode> TRVHTMLOutlineIndex::tree() const {
    const Scan &scan = *m_scan;
    const Text text(scan.source);
    // Identifiers from the roots down: parents come before their children.
    // Each is made in one allocation.
    std::vector<QString> ids(scan.nodes.size());
    for (size_t i = 0; i < scan.nodes.size(); ++i) {
        const FlatNode &node = scan.nodes[i];
        char16_t digits[24];
        char16_t *end = std::end(digits);
        char16_t *first = end;
        // Writes the digits from the right, 37 as 7 and then 3; the first == end test lets 0 give
        // one digit. 24 units are more than the 19 digits of a 64-bit index.
        for (qsizetype v = node.indexInParent; first == end || v > 0; v /= 10) *--first = char16_t(u'0' + v % 10);
        const QStringView index(first, end - first);
        QString &id = ids[i];
        if (node.parent < 0) {
            id = index.toString();
            continue;
        }
        const QString &parent = ids[size_t(node.parent)];
        id.reserve(parent.size() + 1 + index.size());
        id.append(parent).append(u'.').append(index);
    }
    return toValues<TRVDOMNode>(scan, [&](TRVDOMNode &value, const FlatNode &node, qsizetype i) {
        // Moving is fine here: all identifiers are made, and this one is used for its own node
        // alone.
        fillNode(value, text, node, std::move(ids[size_t(i)]));
    });
}
