#include "editor/code_document.h"

#include "platform/scope_exit.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

namespace {

using Separator = CodeDocument::Separator;
using Color = HTMLSyntaxHighlighter::Color;

bool isSeparatorUnit(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

qsizetype separatorLength(Separator separator) {
    switch (separator) {
    case Separator::crlf: return 2;
    case Separator::soft: return 0;
    default: return 1;
    }
}

bool isUneven(Separator separator) { return separatorLength(separator) != 1; }

// Where to cut a piece of one line that is longer than a soft break allows:
// after a blank or a punctuation mark near the limit, else at the limit (never
// between the halves of a surrogate pair).
qsizetype softBreakAt(const char16_t *t, qsizetype start, qsizetype end) {
    const qsizetype limit = start + CodeDocument::softBreakLength;
    if (end <= limit) return end;
    for (qsizetype p = limit; p > limit - CodeDocument::softBreakLength / 4; --p) {
        const char16_t c = t[p - 1];
        if (c == u' ' || c == u'\t' || c == u',' || c == u';' || c == u'{' || c == u'}' || c == u')' || c == u'>')
            return p;
    }
    qsizetype p = limit;
    if (QChar::isHighSurrogate(t[p - 1])) --p;
    return p;
}

// The colours of one block: runs relative to the block's start, base colour left out.
struct BlockRun {
    int start = 0;
    int length = 0;
    Color color = Color::base;
};

class BlockColors : public QTextBlockUserData {
public:
    quint64 hash = 0;
    std::vector<BlockRun> runs;
    // The runs are not in the block's layout yet: it is set when the block is laid out.
    bool pending = false;
    // A layout has laid the block out (or is about to): only then may it have
    // lines that colours must reach at once.
    bool laidOut = false;
};

QList<QTextLayout::FormatRange> formatsOf(const std::vector<BlockRun> &runs);

quint64 hashRuns(const std::vector<BlockRun> &runs) {
    quint64 h = 1469598103934665603ull;
    const auto mix = [&h](quint64 v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (const BlockRun &run : runs) {
        mix(quint64(run.start));
        mix(quint64(run.length));
        mix(quint64(run.color));
    }
    mix(runs.size());
    return h;
}

const QTextCharFormat &formatOf(Color color) {
    static const std::array<QTextCharFormat, 8> formats = [] {
        std::array<QTextCharFormat, 8> all;
        for (int i = 0; i < 8; ++i) all[i].setForeground(HTMLSyntaxHighlighter::color(Color(i)));
        return all;
    }();
    return formats[size_t(color)];
}

QList<QTextLayout::FormatRange> formatsOf(const std::vector<BlockRun> &runs) {
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(qsizetype(runs.size()));
    for (const BlockRun &run : runs) formats.append({run.start, run.length, formatOf(run.color)});
    return formats;
}

// What the exact text holds at i when a block separator stands there: the
// line break found, or soft (nothing) when the text goes on without one.
Separator separatorAt(QStringView text, qsizetype i) {
    if (i >= text.size()) return Separator::soft;
    switch (text[i].unicode()) {
    case u'\n': return Separator::lf;
    case u'\r': return i + 1 < text.size() && text[i + 1] == u'\n' ? Separator::crlf : Separator::cr;
    case 0x2029: return Separator::paragraph;
    case 0xFDD0: return Separator::frameStart;
    case 0xFDD1: return Separator::frameEnd;
    default: return Separator::soft;
    }
}

bool hasLineBreak(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isSeparatorUnit(c.unicode()); });
}

// Whether the unit at i ends a line (a CR followed by a LF does not: the LF does).
inline bool endsLine(QStringView text, qsizetype i) {
    const char16_t c = text[i].unicode();
    if (c == u'\n' || c == 0x2028 || c == 0x2029) return true;
    if (c == u'\r') return i + 1 >= text.size() || text[i + 1] != u'\n';
    return false;
}

// The layout of a document no view shows: it lays nothing out, but lets the
// document hear of its changes (a QTextDocument announces them only when it
// has a layout), and gives a block its colours when asked for its place. The
// view that shows the document puts its own layout in its place.
class UnshownLayout : public QAbstractTextDocumentLayout {
public:
    UnshownLayout(QTextDocument *document, CodeDocument *owner) : QAbstractTextDocumentLayout(document), m_owner(owner) {}
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &block) const override {
        if (m_owner) m_owner->applyPendingColors(block);
        return {};
    }

protected:
    void documentChanged(int, int, int) override {}

private:
    QPointer<CodeDocument> m_owner;
};

// Documents of engines that are gone, emptied from the end a few thousand
// blocks per turn and deleted once empty. Lives as long as the application.
class DocumentDisposal : public QObject {
public:
    static constexpr int blocksAtOnce = 2000;
    static constexpr qint64 turnNs = 4'000'000;

    static void take(QTextDocument *document) {
        static QPointer<DocumentDisposal> disposal;
        if (!disposal) disposal = new DocumentDisposal(QCoreApplication::instance());
        document->setParent(disposal);
        disposal->m_documents.append(document);
        if (!disposal->m_timer.isActive()) disposal->m_timer.start();
    }

private:
    explicit DocumentDisposal(QObject *parent) : QObject(parent) {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &DocumentDisposal::step);
    }

    void step() {
        QElapsedTimer turn;
        turn.start();
        while (!m_documents.isEmpty() && turn.nsecsElapsed() < turnNs) {
            QTextDocument *document = m_documents.first();
            const int blocks = document->blockCount();
            if (blocks <= blocksAtOnce) {
                m_documents.removeFirst();
                delete document;
                continue;
            }
            QTextCursor cursor(document->findBlockByNumber(blocks - blocksAtOnce));
            cursor.movePosition(QTextCursor::PreviousCharacter);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (m_documents.isEmpty()) m_timer.stop();
    }

    QList<QTextDocument *> m_documents;
    QTimer m_timer;
};

} // namespace

CodeDocument::CodeDocument(TextSource source, QObject *parent, const LayoutMaker &makeLayout)
    : QObject(parent), m_source(std::move(source)) {
    m_document = new QTextDocument(this);
    m_document->setDocumentLayout(makeLayout ? makeLayout(*this) : new UnshownLayout(m_document, this));
    // The history is ours, of exact changes.
    m_document->setUndoRedoEnabled(false);
    connect(m_document, &QTextDocument::contentsChange, this, &CodeDocument::onContentsChange);
    // Emitted once the document (and its layout) has finished the change.
    connect(m_document, &QTextDocument::contentsChanged, this, &CodeDocument::flushEdits);
    show();
}

CodeDocument::~CodeDocument() {
    if (m_document->blockCount() <= DocumentDisposal::blocksAtOnce || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread() || thread() != QThread::currentThread())
        return;
    // Nothing of this engine hears the document any more.
    disconnect(m_document, nullptr, this, nullptr);
    DocumentDisposal::take(m_document);
    m_document = nullptr;
}

std::unique_ptr<CodeDocument> CodeDocument::prepare(const QString &text,
                                                    const std::function<HTMLSyntaxHighlighter::Highlight()> &highlight,
                                                    QThread *thread) {
    // Shares the text until the owner takes the engine over.
    auto held = std::make_shared<QString>(text);
    TextSource source;
    source.text = [held]() -> const QString & { return *held; };
    source.replace = [held](qsizetype position, qsizetype length, const QString &replacement) {
        held->replace(position, length, replacement);
    };
    auto code = std::make_unique<CodeDocument>(std::move(source));
    // No block is laid out yet: each takes its colours when it is.
    code->applyHighlight(highlight());
    code->moveToThread(thread);
    return code;
}

std::vector<qsizetype> CodeDocument::computeLineStarts(QStringView text) {
    std::vector<qsizetype> starts;
    starts.reserve(size_t(text.size() / 32 + 1));
    starts.push_back(0);
    const qsizetype n = text.size();
    const char16_t *t = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = t[i];
        if (c > u'\r' && c != 0x2028 && c != 0x2029) continue;
        if (endsLine(text, i)) starts.push_back(i + 1);
    }
    return starts;
}

void CodeDocument::updateLineStarts(std::vector<qsizetype> &starts, QStringView text, qsizetype position,
                                           qsizetype removed, qsizetype inserted) {
    // A line start p follows the unit p - 1, and whether that unit ends a line
    // depends on it and the unit after it: starts from position to just past
    // the change are recomputed, the later ones move.
    const qsizetype delta = inserted - removed;
    const auto first = std::lower_bound(starts.begin(), starts.end(), std::max<qsizetype>(position, 1));
    const auto last = std::upper_bound(first, starts.end(), position + removed + 1);
    std::vector<qsizetype> fresh;
    const qsizetype from = std::max<qsizetype>(position - 1, 0);
    const qsizetype to = std::min<qsizetype>(position + inserted, text.size() - 1);
    for (qsizetype i = from; i <= to; ++i)
        if (endsLine(text, i)) fresh.push_back(i + 1);
    const qsizetype tail = last - starts.begin();
    for (auto it = starts.begin() + tail; it != starts.end(); ++it) *it += delta;
    const qsizetype head = first - starts.begin();
    starts.erase(starts.begin() + head, starts.begin() + tail);
    starts.insert(starts.begin() + head, fresh.begin(), fresh.end());
}

qsizetype CodeDocument::lineIndex(const std::vector<qsizetype> &starts, qsizetype offset) {
    const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    if (it == starts.begin()) return 0;
    return (it - starts.begin()) - 1;
}

QString CodeDocument::separatorText(Separator separator) {
    switch (separator) {
    case Separator::lf: return QStringLiteral("\n");
    case Separator::cr: return QStringLiteral("\r");
    case Separator::crlf: return QStringLiteral("\r\n");
    case Separator::paragraph: return QString(QChar(0x2029));
    case Separator::frameStart: return QString(QChar(0xFDD0));
    case Separator::frameEnd: return QString(QChar(0xFDD1));
    case Separator::soft: return {};
    }
    return {};
}

void CodeDocument::show() {
    FlagScope ignore(m_ignoreChanges, true);
    const QString &exact = m_source.text();
    const qsizetype n = exact.size();
    const auto *t = reinterpret_cast<const char16_t *>(exact.utf16());

    // The document takes the exact text itself when it shows it as it is:
    // only other line breaks and long lines need a copy of their own.
    bool asItIs = true;
    for (qsizetype i = 0, lineStart = 0; i < n && asItIs; ++i) {
        if (!isSeparatorUnit(t[i])) continue;
        asItIs = t[i] == u'\n' && i - lineStart <= softBreakLength;
        lineStart = i + 1;
    }
    if (asItIs) {
        qsizetype lastLine = n;
        while (lastLine > 0 && t[lastLine - 1] != u'\n') --lastLine;
        asItIs = n - lastLine <= softBreakLength;
    }
    QString shown;
    if (!asItIs) shown.reserve(n + n / softBreakLength + 1);
    const auto append = [&shown, asItIs](QStringView piece) {
        if (!asItIs) shown.append(piece);
    };
    m_separators.clear();
    std::array<qsizetype, 3> lineBreaks{}; // lf, cr, crlf
    qsizetype i = 0;
    while (true) {
        qsizetype j = i;
        while (j < n && !isSeparatorUnit(t[j])) ++j;
        qsizetype piece = i;
        while (j - piece > softBreakLength) {
            const qsizetype cut = softBreakAt(t, piece, j);
            append(QStringView(t + piece, cut - piece));
            append(u"\n");
            m_separators.push_back(Separator::soft);
            piece = cut;
        }
        append(QStringView(t + piece, j - piece));
        if (j >= n) break;
        const Separator kind = separatorAt(exact, j);
        if (kind == Separator::crlf) ++j;
        if (kind == Separator::lf) ++lineBreaks[0];
        if (kind == Separator::cr) ++lineBreaks[1];
        if (kind == Separator::crlf) ++lineBreaks[2];
        append(u"\n");
        m_separators.push_back(kind);
        i = j + 1;
    }
    m_defaultSeparator = Separator::lf;
    if (lineBreaks[2] > lineBreaks[0] && lineBreaks[2] >= lineBreaks[1]) m_defaultSeparator = Separator::crlf;
    else if (lineBreaks[1] > lineBreaks[0] && lineBreaks[1] > lineBreaks[2]) m_defaultSeparator = Separator::cr;

    // Ready before the document announces its new text.
    m_lineStarts = CodeDocument::computeLineStarts(exact);
    m_unevenCount = std::count_if(m_separators.begin(), m_separators.end(), isUneven);
    m_cumulativeValid = false;
    m_document->setDocumentMargin(textInsetWidth);
    m_document->setPlainText(asItIs ? exact : shown);
    shown = QString();
    m_pendingSplits.clear();
    m_pendingEdits.clear();
    m_history.mayCoalesce = false;
}

CodeDocument::Separator CodeDocument::separatorBefore(int blockNumber) const {
    if (blockNumber <= 0 || blockNumber > int(m_separators.size())) return Separator::lf;
    return m_separators[size_t(blockNumber - 1)];
}

void CodeDocument::rebuildCumulative() const {
    if (m_cumulativeValid) return;
    m_cumulative.resize(m_separators.size() + 1);
    qsizetype sum = 0;
    m_cumulative[0] = 0;
    for (size_t i = 0; i < m_separators.size(); ++i) {
        sum += separatorLength(m_separators[i]) - 1;
        m_cumulative[i + 1] = sum;
    }
    m_cumulativeValid = true;
}

qsizetype CodeDocument::deltaBefore(int blockNumber) const {
    if (m_unevenCount == 0 || blockNumber <= 0) return 0;
    rebuildCumulative();
    return m_cumulative[size_t(std::min<qsizetype>(blockNumber, qsizetype(m_cumulative.size()) - 1))];
}

qsizetype CodeDocument::toExact(int documentPosition) const {
    if (m_unevenCount == 0) return documentPosition;
    const QTextBlock block = m_document->findBlock(documentPosition);
    if (!block.isValid()) return m_source.text().size();
    return documentPosition + deltaBefore(block.blockNumber());
}

int CodeDocument::toDocument(qsizetype exactPosition) const {
    if (m_unevenCount == 0) return int(std::clamp<qsizetype>(exactPosition, 0, m_document->characterCount() - 1));
    rebuildCumulative();
    // The last block whose exact start is at or before the position.
    int low = 0;
    int high = m_document->blockCount() - 1;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        const qsizetype start = m_document->findBlockByNumber(mid).position() + m_cumulative[size_t(mid)];
        if (start <= exactPosition)
            low = mid;
        else
            high = mid - 1;
    }
    const QTextBlock block = m_document->findBlockByNumber(low);
    const qsizetype start = block.position() + m_cumulative[size_t(low)];
    const qsizetype inside = std::clamp<qsizetype>(exactPosition - start, 0, block.length() - 1);
    return int(block.position() + inside);
}

QString CodeDocument::exactText(int documentFrom, int documentTo) const {
    const qsizetype from = toExact(documentFrom);
    const qsizetype to = toExact(documentTo);
    if (to <= from) return {};
    return m_source.text().mid(from, to - from);
}

void CodeDocument::onContentsChange(int position, int /*removed: read from the block counts*/, int added) {
    if (m_ignoreChanges) return;
    FlagScope inside(m_insideChange, true);
    if (m_expected)
        onExpectedChange();
    else
        onNativeChange(position, added);
}

// A change this class made: the exact result is known, and what each block
// separator of the changed blocks stands for is read from it.
void CodeDocument::onExpectedChange() {
    Expected &expected = *m_expected;
    if (expected.handled) return;
    expected.handled = true;
    const int newLength = m_document->characterCount() - 1;
    const int documentNewEnd = newLength - (expected.oldDocumentLength - expected.documentOldEnd);
    const QTextBlock first = m_document->findBlock(expected.documentStart);
    const QTextBlock last = m_document->findBlock(documentNewEnd);
    if (!first.isValid() || !last.isValid() || first.blockNumber() != expected.firstBlock) {
        resync();
        return;
    }
    const QStringView span(expected.span);
    std::vector<Separator> kinds;
    qsizetype e = 0;
    bool matches = true;
    // Only the first and the last block are compared with the text: the
    // blocks between are new or were left as they were.
    int position = first.position();
    const int lastNumber = last.blockNumber();
    int number = first.blockNumber();
    for (QTextBlock block = first;; position += block.length(), ++number, block = block.next()) {
        const bool isFirst = number == expected.firstBlock;
        const bool isLast = number == lastNumber;
        const int from = isFirst ? expected.documentStart - position : 0;
        const int to = isLast ? documentNewEnd - position : block.length() - 1;
        const int pieceLength = std::max(0, to - from);
        if (isFirst || isLast) {
            const QString text = block.text();
            if (span.mid(e, pieceLength) != QStringView(text).mid(from, pieceLength)) {
                matches = false;
                break;
            }
        }
        e += pieceLength;
        if (isLast) break;
        const Separator kind = separatorAt(span, e);
        kinds.push_back(kind);
        e += separatorLength(kind);
    }
    if (!matches || e != span.size()) {
        resync();
        return;
    }
    commit(expected.start, expected.oldEnd, expected.span, expected.firstBlock,
           expected.oldLastBlock - expected.firstBlock, std::move(kinds));
}

// A change made through the document (typing, Backspace, cut, code using a
// cursor): separators it kept keep their meaning, new ones are the document's
// line break.
void CodeDocument::onNativeChange(int position, int added) {
    const QString &exact = m_source.text();
    // Colours set on a block as it was laid out widen the range Qt reports
    // with the next edit, up to the block's end past the last character: a
    // wider range is still a true one, cut at the end of the text.
    added = std::max(0, std::min(added, m_document->characterCount() - 1 - position));
    const int blocksNew = m_document->blockCount();
    const int blocksOld = int(m_separators.size()) + 1;
    const QTextBlock first = m_document->findBlock(position);
    const QTextBlock last = m_document->findBlock(position + added);
    if (!first.isValid() || !last.isValid()) {
        resync();
        return;
    }
    const int firstNumber = first.blockNumber();
    const int lastNumber = last.blockNumber();
    // The separators that lay inside the changed range before the change.
    const int oldInside = blocksOld - blocksNew + lastNumber - firstNumber;
    if (oldInside < 0 || firstNumber + oldInside > blocksOld - 1) {
        resync();
        return;
    }
    const int newLength = m_document->characterCount() - 1;
    const qsizetype exactStart = position + deltaBefore(firstNumber);
    const qsizetype suffixDelta = deltaBefore(blocksOld - 1) - deltaBefore(firstNumber + oldInside);
    const qsizetype exactEnd = exact.size() - (newLength - (position + added)) - suffixDelta;
    if (exactStart < 0 || exactEnd < exactStart || exactEnd > exact.size()) {
        resync();
        return;
    }

    std::vector<QString> pieces;
    QTextBlock block = first;
    for (int number = firstNumber;; ++number) {
        const int blockPosition = block.position();
        const QString blockText = block.text();
        const int from = number == firstNumber ? position - blockPosition : 0;
        const int to = number == lastNumber ? position + added - blockPosition : int(blockText.size());
        pieces.push_back(blockText.mid(from, std::max(0, to - from)));
        if (number == lastNumber) break;
        block = block.next();
    }
    // Separators the change left where they were: matched from the front and
    // from the back against the old exact text.
    const QStringView old(exact.constData() + exactStart, exactEnd - exactStart);
    const auto oldKinds = m_separators.begin() + firstNumber;
    const int newInside = lastNumber - firstNumber;
    std::vector<Separator> kinds(size_t(newInside), m_defaultSeparator);
    int kept = 0;
    qsizetype e = 0;
    while (kept < std::min(newInside, oldInside)) {
        const QString &piece = pieces[size_t(kept)];
        const QString separator = separatorText(oldKinds[kept]);
        if (old.mid(e, piece.size()) != piece || old.mid(e + piece.size(), separator.size()) != separator) break;
        kinds[size_t(kept)] = oldKinds[kept];
        e += piece.size() + separator.size();
        ++kept;
    }
    qsizetype back = old.size();
    for (int k = 0; kept + k < std::min(newInside, oldInside); ++k) {
        const QString &piece = pieces[size_t(newInside - k)];
        const Separator oldKind = oldKinds[oldInside - 1 - k];
        const QString separator = separatorText(oldKind);
        const qsizetype at = back - piece.size() - separator.size();
        if (at < e || old.mid(back - piece.size(), piece.size()) != piece || old.mid(at, separator.size()) != separator)
            break;
        kinds[size_t(newInside - 1 - k)] = oldKind;
        back = at;
    }
    QString middle = pieces.front();
    for (size_t i = 0; i < kinds.size(); ++i) middle += separatorText(kinds[i]) + pieces[i + 1];

    // The smallest change of the exact text that gives the new range.
    const qsizetype common = std::min(old.size(), middle.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == middle[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == middle[middle.size() - 1 - suffix]) ++suffix;
    Change change;
    change.position = exactStart + prefix;
    change.removed = old.mid(prefix, old.size() - prefix - suffix).toString();
    change.inserted = middle.mid(prefix, middle.size() - prefix - suffix);
    const bool typed = !change.inserted.isEmpty() && !hasLineBreak(change.inserted);
    if (!change.removed.isEmpty() || !change.inserted.isEmpty()) record(change, typed);
    commit(exactStart, exactEnd, middle, firstNumber, oldInside, std::move(kinds));
}

// Takes a change into the exact text and the separator list: [start, oldEnd)
// became span, whose separators, from block firstBlock on, are kinds.
void CodeDocument::commit(qsizetype start, qsizetype oldEnd, const QString &span, int firstBlock, int oldInside,
                          std::vector<Separator> kinds) {
    const auto oldBegin = m_separators.begin() + firstBlock;
    const auto oldEndIt = oldBegin + oldInside;
    m_unevenCount -= std::count_if(oldBegin, oldEndIt, isUneven);
    m_unevenCount += std::count_if(kinds.begin(), kinds.end(), isUneven);
    if (oldInside == int(kinds.size())) {
        std::copy(kinds.begin(), kinds.end(), oldBegin);
    } else {
        const auto at = m_separators.erase(oldBegin, oldEndIt);
        m_separators.insert(at, kinds.begin(), kinds.end());
    }
    m_cumulativeValid = false;

    // The smallest change of the exact text.
    const QString &exact = m_source.text();
    const QStringView old(exact.constData() + start, oldEnd - start);
    const qsizetype common = std::min(old.size(), span.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == span[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == span[span.size() - 1 - suffix]) ++suffix;
    const qsizetype position = start + prefix;
    const qsizetype removed = old.size() - prefix - suffix;
    if (removed > 0 || span.size() - prefix - suffix > 0) {
        const QString replacement = span.mid(prefix, span.size() - prefix - suffix);
        m_source.replace(position, removed, replacement);
        CodeDocument::updateLineStarts(m_lineStarts, m_source.text(), position, removed, replacement.size());
        m_pendingEdits.push_back({position, removed, replacement.size()});
    }

    // Blocks the change made too long are split on a later turn.
    const QTextBlock first = m_document->findBlockByNumber(firstBlock);
    const int lastBlock = firstBlock + int(kinds.size());
    bool split = false;
    int number = firstBlock;
    for (QTextBlock b = first; b.isValid() && number <= lastBlock; b = b.next(), ++number) {
        if (b.length() - 1 > softBreakLimit) {
            m_pendingSplits.emplace_back(b);
            split = true;
        }
    }
    if (split && !m_normalizeScheduled) {
        m_normalizeScheduled = true;
        QTimer::singleShot(0, this, &CodeDocument::normalize);
    }
}

void CodeDocument::flushEdits() {
    if (m_pendingEdits.empty()) return;
    const auto edits = std::move(m_pendingEdits);
    m_pendingEdits.clear();
    for (const auto &[position, removed, inserted] : edits) emit edited(position, removed, inserted);
}

void CodeDocument::record(Change change, bool typed) {
    if (m_history.record(std::move(change), typed)) emit undoStepAdded();
}

void CodeDocument::normalize() {
    m_normalizeScheduled = false;
    if (m_pendingSplits.empty()) return;
    const auto splits = std::move(m_pendingSplits);
    m_pendingSplits.clear();
    for (const QTextCursor &cursor : splits) {
        const QTextBlock block = cursor.block();
        if (block.isValid() && block.length() - 1 > softBreakLimit) splitLongBlock(block);
    }
}

void CodeDocument::splitLongBlock(const QTextBlock &block) {
    const QString text = block.text();
    const auto *t = reinterpret_cast<const char16_t *>(text.utf16());
    std::vector<qsizetype> cuts;
    qsizetype piece = 0;
    while (text.size() - piece > softBreakLength) {
        piece = softBreakAt(t, piece, text.size());
        cuts.push_back(piece);
    }
    if (cuts.empty()) return;
    // Soft separators stand for nothing: the exact text stays as it is.
    Expected expected;
    expected.documentStart = block.position();
    expected.documentOldEnd = block.position() + block.length() - 1;
    expected.oldDocumentLength = m_document->characterCount() - 1;
    expected.firstBlock = expected.oldLastBlock = block.blockNumber();
    expected.start = toExact(expected.documentStart);
    expected.oldEnd = expected.start + text.size();
    expected.span = m_source.text().mid(expected.start, text.size());
    m_expected = &expected;
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    // From the end, so earlier cut positions stay valid.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        cursor.setPosition(expected.documentStart + int(*it));
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    if (!expected.handled) onExpectedChange();
    m_expected = nullptr;
}

void CodeDocument::resync() {
    // Should never happen: the document is shown again from the exact text,
    // which stays as it is, on the next turn (the document is inside a change now).
    qWarning() << "The code editor lost track of its text; showing it again from the exact text.";
    if (m_expected) m_expected->handled = true;
    QTimer::singleShot(0, this, [this] { show(); });
}

bool CodeDocument::isInStep() const {
    if (int(m_separators.size()) != m_document->blockCount() - 1) return false;
    QString rebuilt;
    size_t index = 0;
    for (QTextBlock block = m_document->firstBlock(); block.isValid(); block = block.next()) {
        if (block != m_document->firstBlock()) rebuilt.append(separatorText(m_separators[index++]));
        rebuilt.append(block.text());
    }
    return rebuilt == m_source.text() && m_lineStarts == CodeDocument::computeLineStarts(m_source.text()) &&
           m_unevenCount == std::count_if(m_separators.begin(), m_separators.end(), isUneven);
}

void CodeDocument::applyChanges(std::vector<Change> changes, bool recordStep) {
    const QString &exact = m_source.text();
    const qsizetype size = exact.size();
    // Never cut a CR LF in two, nor make one of a CR and a LF the document
    // shows as two line breaks: such a change takes the pair with it.
    for (Change &c : changes) {
        const qsizetype end = c.position + c.removed.size();
        const QChar after = end < size ? exact[end] : QChar();
        const QChar firstNew = !c.inserted.isEmpty() ? std::as_const(c.inserted).front() : after;
        if (c.position > 0 && exact[c.position - 1] == u'\r' &&
            (firstNew == u'\n' || (c.position < size && exact[c.position] == u'\n'))) {
            --c.position;
            c.removed.prepend(u'\r');
            c.inserted.prepend(u'\r');
        }
        const QChar lastNew = !c.inserted.isEmpty() ? std::as_const(c.inserted).back()
                                                                    : (c.position > 0 ? exact[c.position - 1] : QChar());
        if (end < size && after == u'\n' && (lastNew == u'\r' || (end > 0 && exact[end - 1] == u'\r'))) {
            c.removed.append(u'\n');
            c.inserted.append(u'\n');
        }
    }
    // Changes the widening made touch are joined.
    std::vector<Change> joined;
    for (Change &c : changes) {
        if (!joined.empty() && joined.back().position + joined.back().removed.size() >= c.position) {
            Change &prev = joined.back();
            const qsizetype overlap = prev.position + prev.removed.size() - c.position;
            prev.removed += c.removed.mid(overlap);
            prev.inserted.chop(std::min(overlap, prev.inserted.size()));
            prev.inserted += c.inserted;
            continue;
        }
        joined.push_back(std::move(c));
    }
    std::erase_if(joined, [](const Change &c) { return c.removed == c.inserted; });
    if (joined.empty()) return;

    Expected expected;
    expected.start = joined.front().position;
    expected.oldEnd = joined.back().position + joined.back().removed.size();
    qsizetype at = expected.start;
    for (const Change &c : joined) {
        expected.span += QStringView(exact).mid(at, c.position - at);
        expected.span += c.inserted;
        at = c.position + c.removed.size();
    }
    // Document positions, all taken before anything moves.
    std::vector<std::pair<int, int>> spans;
    spans.reserve(joined.size());
    for (const Change &c : joined) spans.emplace_back(toDocument(c.position), toDocument(c.position + c.removed.size()));
    expected.documentStart = spans.front().first;
    expected.documentOldEnd = spans.back().second;
    expected.oldDocumentLength = m_document->characterCount() - 1;
    expected.firstBlock = m_document->findBlock(expected.documentStart).blockNumber();
    expected.oldLastBlock = m_document->findBlock(expected.documentOldEnd).blockNumber();

    if (recordStep) {
        Step step;
        step.changes = joined;
        m_history.push(std::move(step));
    }

    m_expected = &expected;
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    // From the last to the first, so earlier positions stay valid.
    for (size_t k = joined.size(); k-- > 0;) {
        cursor.setPosition(spans[k].first);
        cursor.setPosition(spans[k].second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        const QString &text = joined[k].inserted;
        const auto *t = reinterpret_cast<const char16_t *>(text.utf16());
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (true) {
            qsizetype j = i;
            while (j < n && !isSeparatorUnit(t[j])) ++j;
            if (j > i) cursor.insertText(QString(reinterpret_cast<const QChar *>(t + i), j - i));
            if (j >= n) break;
            if (separatorAt(text, j) == Separator::crlf) ++j;
            cursor.insertBlock();
            i = j + 1;
        }
    }
    cursor.endEditBlock();
    if (!expected.handled) onExpectedChange();
    m_expected = nullptr;
    if (recordStep) emit undoStepAdded();
    flushEdits();
}

void CodeDocument::replace(qsizetype position, qsizetype length, const QString &text) {
    const QString &exact = m_source.text();
    position = std::clamp<qsizetype>(position, 0, exact.size());
    length = std::clamp<qsizetype>(length, 0, exact.size() - position);
    // Only what differs is replaced, so the rest of the document keeps its layout and colours.
    std::optional<Change> change = smallestChange(position, QStringView(exact).mid(position, length), text);
    if (change) applyChanges({std::move(*change)}, true);
}

std::vector<TRVTextRange> CodeDocument::replaceRanges(const std::vector<TRVTextRange> &ranges,
                                                      const std::vector<QString> &replacements) {
    const QString &exact = m_source.text();
    std::vector<Change> changes;
    changes.reserve(ranges.size());
    std::vector<TRVTextRange> result;
    result.reserve(ranges.size());
    qsizetype shift = 0;
    qsizetype floor = 0;
    for (size_t i = 0; i < ranges.size() && i < replacements.size(); ++i) {
        const qsizetype position = std::clamp<qsizetype>(ranges[i].location, floor, exact.size());
        const qsizetype length = std::clamp<qsizetype>(ranges[i].length, 0, exact.size() - position);
        Change change;
        change.position = position;
        change.removed = exact.mid(position, length);
        change.inserted = replacements[i];
        result.push_back({position + shift, replacements[i].size()});
        shift += replacements[i].size() - length;
        floor = position + length;
        changes.push_back(std::move(change));
    }
    applyChanges(std::move(changes), true);
    return result;
}

void CodeDocument::insert(QTextCursor &cursor, const QString &text) {
    const qsizetype start = toExact(cursor.selectionStart());
    const qsizetype end = toExact(cursor.selectionEnd());
    replace(start, end - start, text);
    cursor.setPosition(toDocument(start + text.size()));
}

void CodeDocument::undo() {
    if (m_history.undoSteps.empty()) return;
    Step step = std::move(m_history.undoSteps.back());
    m_history.undoSteps.pop_back();
    // The inverse changes, in the coordinates after the step.
    const std::vector<Change> inverse = step.inverse();
    applyChanges(inverse, false);
    m_history.redoSteps.push_back(std::move(step));
    m_history.mayCoalesce = false;
    const Change &first = inverse.front();
    emit caretRequested(first.position + first.inserted.size());
}

void CodeDocument::redo() {
    if (m_history.redoSteps.empty()) return;
    Step step = std::move(m_history.redoSteps.back());
    m_history.redoSteps.pop_back();
    applyChanges(step.changes, false);
    qsizetype shift = 0;
    for (const Change &c : step.changes) shift += c.inserted.size() - c.removed.size();
    const qsizetype caret = step.changes.back().position + shift + step.changes.back().removed.size();
    m_history.undoSteps.push_back(std::move(step));
    m_history.mayCoalesce = false;
    emit caretRequested(caret);
}

void CodeDocument::breakUndoCoalescing() { m_history.mayCoalesce = false; }

void CodeDocument::setLayout(QAbstractTextDocumentLayout *layout) {
    FlagScope ignore(m_ignoreChanges, true);
    // A new layout drops every block's lines and data, colours included: they
    // are kept aside and set again as the new layout lays the blocks out.
    std::vector<std::unique_ptr<BlockColors>> kept;
    kept.reserve(size_t(m_document->blockCount()));
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const auto *colors = static_cast<const BlockColors *>(block.userData());
        kept.push_back(colors ? std::make_unique<BlockColors>(std::move(*const_cast<BlockColors *>(colors))) : nullptr);
    }
    m_document->setDocumentLayout(layout);
    auto next = kept.begin();
    for (QTextBlock block = m_document->begin(); block.isValid() && next != kept.end(); block = block.next(), ++next) {
        if (!*next) continue;
        (*next)->pending = true;
        (*next)->laidOut = false;
        block.setUserData(next->release());
    }
}

void CodeDocument::applyPendingColors(const QTextBlock &block) {
    auto *colors = static_cast<BlockColors *>(block.userData());
    if (!colors) {
        // No colours yet: remembered as laid out, so later colours reach its lines at once.
        colors = new BlockColors;
        colors->hash = hashRuns(colors->runs);
        QTextBlock(block).setUserData(colors);
    }
    colors->laidOut = true;
    if (!colors->pending) return;
    colors->pending = false;
    FlagScope ignore(m_ignoreChanges, true);
    block.layout()->setFormats(formatsOf(colors->runs));
    // The formats mark the block changed: told to the layout now, that mark
    // would widen the range the next edit reports.
    if (!m_insideChange) m_document->markContentsDirty(block.position(), block.length());
}

void CodeDocument::applyHighlight(const HTMLSyntaxHighlighter::Highlight &highlight, bool deferUnlaidBlocks) {
    if (highlight.range.length <= 0) return;
    FlagScope ignore(m_ignoreChanges, true);
    const qsizetype from = highlight.range.location;
    const qsizetype to = highlight.range.end();
    const int documentTo = toDocument(to);
    QTextBlock block = m_document->findBlock(toDocument(from));
    auto next = highlight.runs.begin();
    const auto runsEnd = highlight.runs.end();
    int dirtyFrom = INT_MAX;
    int dirtyTo = -1;
    std::vector<BlockRun> runs;
    // Positions and numbers are counted along, not looked up for every block.
    int position = block.isValid() ? block.position() : 0;
    int number = block.isValid() ? block.blockNumber() : 0;
    for (; block.isValid() && position <= documentTo;
         position += block.length(), ++number, block = block.next()) {
        const int length = block.length() - 1;
        const qsizetype start = position + deltaBefore(number);
        const qsizetype coveredFrom = std::max(from, start);
        const qsizetype coveredTo = std::min(to, start + length);
        if (coveredFrom >= coveredTo) continue;
        auto *colors = static_cast<BlockColors *>(block.userData());
        runs.clear();
        // Colours before the covered part stay.
        if (colors) {
            for (const BlockRun &run : colors->runs) {
                if (start + run.start >= coveredFrom) break;
                BlockRun kept = run;
                kept.length = int(std::min<qsizetype>(start + run.start + run.length, coveredFrom) - start - run.start);
                runs.push_back(kept);
            }
        }
        while (next != runsEnd && next->start + next->length <= coveredFrom) ++next;
        for (auto run = next; run != runsEnd && run->start < coveredTo; ++run) {
            if (run->color == Color::base) continue;
            const qsizetype a = std::max(run->start, coveredFrom);
            const qsizetype b = std::min(run->start + run->length, coveredTo);
            if (a < b) runs.push_back({int(a - start), int(b - a), run->color});
        }
        // Colours after it stay too.
        if (colors) {
            for (const BlockRun &run : colors->runs) {
                const qsizetype end = start + run.start + run.length;
                if (end <= coveredTo) continue;
                BlockRun kept = run;
                const qsizetype keptFrom = std::max<qsizetype>(start + run.start, coveredTo);
                kept.start = int(keptFrom - start);
                kept.length = int(end - keptFrom);
                runs.push_back(kept);
            }
        }
        const quint64 hash = hashRuns(runs);
        if (!colors || colors->hash != hash || colors->pending) {
            if (!colors) {
                colors = new BlockColors;
                block.setUserData(colors);
            }
            colors->hash = hash;
            colors->runs = runs;
            // A block no layout has laid out yet, or one an edit left without
            // lines, takes its colours when it is laid out, which only those
            // shown ever are (its layout is not even made before).
            QTextLayout *layout = colors->laidOut ? block.layout() : nullptr;
            colors->pending = !layout || (deferUnlaidBlocks && layout->lineCount() == 0);
            if (!colors->pending) layout->setFormats(formatsOf(runs));
            dirtyFrom = std::min(dirtyFrom, position);
            dirtyTo = std::max(dirtyTo, position + block.length());
        }
    }
    if (dirtyTo > dirtyFrom) m_document->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}
