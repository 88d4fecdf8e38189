#include "editor/code_document.h"

#include "editor/code_text_layout.h"
#include "editor/line_number_ruler.h"

#include <QDebug>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>

namespace {

using Separator = CodeDocument::Separator;
using Color = HTMLSyntaxHighlighter::Color;

// The block format property that says what the separator before the block stands for.
constexpr int kSeparatorProperty = QTextFormat::UserProperty + 0x7E1;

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
};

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

// A guard that sets a flag for its lifetime and restores the old value.
class FlagScope {
public:
    FlagScope(bool &flag, bool value) : m_flag(flag), m_old(flag) { m_flag = value; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};

} // namespace

CodeDocument::CodeDocument(TextSource source, QObject *parent) : QObject(parent), m_source(std::move(source)) {
    m_document = new QTextDocument(this);
    m_document->setDocumentLayout(new CodeTextLayout(m_document));
    m_document->setUndoRedoEnabled(true);
    connect(m_document, &QTextDocument::contentsChange, this, &CodeDocument::onContentsChange);
    load();
}

CodeDocument::~CodeDocument() = default;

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

void CodeDocument::load() {
    FlagScope ignore(m_ignoreChanges, true);
    const QString &exact = m_source.text();
    const qsizetype n = exact.size();
    const auto *t = reinterpret_cast<const char16_t *>(exact.utf16());

    QString shown;
    shown.reserve(n + n / softBreakLength + 1);
    m_separators.clear();
    std::array<qsizetype, 3> lineBreaks{}; // lf, cr, crlf
    qsizetype i = 0;
    while (true) {
        qsizetype j = i;
        while (j < n && !isSeparatorUnit(t[j])) ++j;
        qsizetype piece = i;
        while (j - piece > softBreakLength) {
            const qsizetype cut = softBreakAt(t, piece, j);
            shown.append(QStringView(t + piece, cut - piece));
            shown.append(QLatin1Char('\n'));
            m_separators.push_back(Separator::soft);
            piece = cut;
        }
        shown.append(QStringView(t + piece, j - piece));
        if (j >= n) break;
        Separator kind = Separator::lf;
        switch (t[j]) {
        case u'\r':
            if (j + 1 < n && t[j + 1] == u'\n') {
                kind = Separator::crlf;
                ++j;
            } else {
                kind = Separator::cr;
            }
            break;
        case 0x2029: kind = Separator::paragraph; break;
        case 0xFDD0: kind = Separator::frameStart; break;
        case 0xFDD1: kind = Separator::frameEnd; break;
        default: kind = Separator::lf; break;
        }
        if (kind == Separator::lf) ++lineBreaks[0];
        if (kind == Separator::cr) ++lineBreaks[1];
        if (kind == Separator::crlf) ++lineBreaks[2];
        shown.append(QLatin1Char('\n'));
        m_separators.push_back(kind);
        i = j + 1;
    }
    m_defaultSeparator = Separator::lf;
    if (lineBreaks[2] > lineBreaks[0] && lineBreaks[2] >= lineBreaks[1]) m_defaultSeparator = Separator::crlf;
    else if (lineBreaks[1] > lineBreaks[0] && lineBreaks[1] > lineBreaks[2]) m_defaultSeparator = Separator::cr;

    m_document->setUndoRedoEnabled(false);
    m_document->setDocumentMargin(CodeTextLayout::textInsetWidth);
    m_document->setPlainText(shown);
    shown = QString();
    m_unevenCount = 0;
    QTextBlock block = m_document->firstBlock().next();
    for (const Separator kind : m_separators) {
        if (isUneven(kind)) ++m_unevenCount;
        if (kind != m_defaultSeparator) QTextCursor(block).setBlockFormat(formatFor(kind));
        block = block.next();
    }
    m_document->setUndoRedoEnabled(true);
    m_cumulativeValid = false;
    m_lineStarts = LineNumberRulerView::computeLineStarts(exact);
    m_pendingFixes.clear();
    m_pendingSplits.clear();
}

CodeDocument::Separator CodeDocument::separatorOf(const QTextBlock &block) const {
    const QVariant value = block.blockFormat().property(kSeparatorProperty);
    if (!value.isValid()) return m_defaultSeparator;
    const int kind = value.toInt();
    if (kind < 0 || kind > int(Separator::soft)) return m_defaultSeparator;
    return Separator(kind);
}

CodeDocument::Separator CodeDocument::separatorBefore(int blockNumber) const {
    if (blockNumber <= 0 || blockNumber > int(m_separators.size())) return Separator::lf;
    return m_separators[size_t(blockNumber - 1)];
}

QTextBlockFormat CodeDocument::formatFor(Separator separator) const {
    QTextBlockFormat format;
    if (separator != m_defaultSeparator) format.setProperty(kSeparatorProperty, int(separator));
    return format;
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
    const QString &exact = m_source.text();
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

    // The new text of the range, with what each new separator stands for.
    std::vector<Separator> kinds;
    kinds.reserve(size_t(lastNumber - firstNumber));
    std::vector<QTextBlock> softBlocks;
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
        const Separator kind = separatorOf(block);
        if (kind == Separator::soft) softBlocks.push_back(block);
        kinds.push_back(kind);
    }
    const auto join = [&pieces](const std::vector<Separator> &separators) {
        QString text = pieces.front();
        for (size_t i = 0; i < separators.size(); ++i) text += separatorText(separators[i]) + pieces[i + 1];
        return text;
    };
    QString middle = join(kinds);
    std::vector<std::pair<QTextCursor, Separator>> fixes;
    const QStringView oldMiddle(exact.constData() + exactStart, exactEnd - exactStart);
    const bool sameBreaks = oldInside == int(kinds.size());
    if (!m_trustFormats && !softBlocks.empty() && !(sameBreaks && oldMiddle == QStringView(middle))) {
        // Not a change of formats alone: a line break typed or pasted into a
        // long line took the soft break's format, but it is a real line break.
        for (Separator &kind : kinds)
            if (kind == Separator::soft) kind = m_defaultSeparator;
        for (const QTextBlock &soft : softBlocks) fixes.emplace_back(QTextCursor(soft), m_defaultSeparator);
        middle = join(kinds);
    }

    // The smallest change of the exact text that gives the new range.
    const QStringView old = oldMiddle;
    const qsizetype common = std::min(old.size(), middle.size());
    qsizetype prefix = 0;
    while (prefix < common && old[prefix] == middle[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix && old[old.size() - 1 - suffix] == middle[middle.size() - 1 - suffix]) ++suffix;
    const qsizetype editPosition = exactStart + prefix;
    const qsizetype editLength = old.size() - prefix - suffix;
    const QString replacement = middle.mid(prefix, middle.size() - prefix - suffix);

    // The separators of the range.
    const auto oldBegin = m_separators.begin() + firstNumber;
    const auto oldEnd = oldBegin + oldInside;
    m_unevenCount -= std::count_if(oldBegin, oldEnd, isUneven);
    m_unevenCount += std::count_if(kinds.begin(), kinds.end(), isUneven);
    if (oldInside == int(kinds.size())) {
        std::copy(kinds.begin(), kinds.end(), oldBegin);
    } else {
        const auto at = m_separators.erase(oldBegin, oldEnd);
        m_separators.insert(at, kinds.begin(), kinds.end());
    }
    m_cumulativeValid = false;

    if (editLength > 0 || !replacement.isEmpty()) {
        m_source.replace(editPosition, editLength, replacement);
        LineNumberRulerView::updateLineStarts(m_lineStarts, m_source.text(), editPosition, editLength,
                                              replacement.size());
        emit edited(editPosition, editLength, replacement.size());
    }

    // Blocks that need a correction afterwards: wrong separator formats, and
    // blocks the change made too long.
    std::vector<QTextCursor> splits;
    for (QTextBlock b = first;; b = b.next()) {
        if (b.length() - 1 > softBreakLimit) splits.emplace_back(b);
        if (b == last || !b.isValid()) break;
    }
    if (!fixes.empty() || !splits.empty()) {
        for (auto &fix : fixes) m_pendingFixes.push_back(std::move(fix));
        for (auto &split : splits) m_pendingSplits.push_back(std::move(split));
        if (!m_normalizeScheduled) {
            m_normalizeScheduled = true;
            QTimer::singleShot(0, this, &CodeDocument::normalize);
        }
    }
}

void CodeDocument::normalize() {
    m_normalizeScheduled = false;
    if (m_pendingFixes.empty() && m_pendingSplits.empty()) return;
    FlagScope trust(m_trustFormats, true);
    QTextCursor group(m_document);
    // Part of the edit that made them, so undo and redo treat both as one.
    group.joinPreviousEditBlock();
    for (auto &[cursor, kind] : m_pendingFixes) {
        const QTextBlock block = cursor.block();
        const int number = block.blockNumber();
        if (number <= 0 || cursor.position() != block.position()) continue;
        if (separatorBefore(number) == kind && separatorOf(block) != kind) cursor.setBlockFormat(formatFor(kind));
    }
    for (QTextCursor &cursor : m_pendingSplits) {
        const QTextBlock block = cursor.block();
        if (block.isValid() && block.length() - 1 > softBreakLimit) splitLongBlock(block);
    }
    group.endEditBlock();
    m_pendingFixes.clear();
    m_pendingSplits.clear();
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
    const int base = block.position();
    // From the end, so earlier cut positions stay valid.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        QTextCursor cursor(m_document);
        cursor.setPosition(base + int(*it));
        cursor.insertBlock(formatFor(Separator::soft));
    }
}

void CodeDocument::resync() {
    qWarning() << "The code editor lost track of its text; rebuilding it from the document.";
    FlagScope ignore(m_ignoreChanges, true);
    QString rebuilt;
    m_separators.clear();
    m_unevenCount = 0;
    for (QTextBlock block = m_document->firstBlock(); block.isValid(); block = block.next()) {
        if (block != m_document->firstBlock()) {
            const Separator kind = separatorOf(block);
            m_separators.push_back(kind);
            if (isUneven(kind)) ++m_unevenCount;
            rebuilt.append(separatorText(kind));
        }
        rebuilt.append(block.text());
    }
    m_cumulativeValid = false;
    const qsizetype oldLength = m_source.text().size();
    if (rebuilt != m_source.text()) {
        m_source.replace(0, oldLength, rebuilt);
        m_lineStarts = LineNumberRulerView::computeLineStarts(m_source.text());
        emit edited(0, oldLength, rebuilt.size());
    }
}

bool CodeDocument::isInStep() const {
    QString rebuilt;
    size_t index = 0;
    for (QTextBlock block = m_document->firstBlock(); block.isValid(); block = block.next()) {
        if (block != m_document->firstBlock()) {
            const Separator kind = separatorOf(block);
            if (index >= m_separators.size() || m_separators[index] != kind) return false;
            ++index;
            rebuilt.append(separatorText(kind));
        }
        rebuilt.append(block.text());
    }
    return index == m_separators.size() && rebuilt == m_source.text() &&
           m_lineStarts == LineNumberRulerView::computeLineStarts(m_source.text());
}

void CodeDocument::replace(qsizetype position, qsizetype length, const QString &text) {
    const qsizetype size = m_source.text().size();
    position = std::clamp<qsizetype>(position, 0, size);
    length = std::clamp<qsizetype>(length, 0, size - position);
    FlagScope trust(m_trustFormats, true);
    QTextCursor cursor(m_document);
    cursor.beginEditBlock();
    cursor.setPosition(toDocument(position));
    cursor.setPosition(toDocument(position + length), QTextCursor::KeepAnchor);
    insert(cursor, text);
    cursor.endEditBlock();
}

void CodeDocument::insert(QTextCursor &cursor, const QString &text) {
    FlagScope trust(m_trustFormats, true);
    const auto *t = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype i = 0;
    while (true) {
        qsizetype j = i;
        while (j < n && !isSeparatorUnit(t[j])) ++j;
        if (j > i) cursor.insertText(QString(reinterpret_cast<const QChar *>(t + i), j - i));
        if (j >= n) break;
        Separator kind = Separator::lf;
        if (t[j] == u'\r') {
            kind = (j + 1 < n && t[j + 1] == u'\n') ? Separator::crlf : Separator::cr;
            if (kind == Separator::crlf) ++j;
        } else if (t[j] == 0x2029) {
            kind = Separator::paragraph;
        } else if (t[j] == 0xFDD0) {
            kind = Separator::frameStart;
        } else if (t[j] == 0xFDD1) {
            kind = Separator::frameEnd;
        }
        cursor.insertBlock(formatFor(kind));
        i = j + 1;
    }
    cursor.endEditBlock();
}

void CodeDocument::undo() {
    FlagScope trust(m_trustFormats, true);
    m_document->undo();
}

void CodeDocument::redo() {
    FlagScope trust(m_trustFormats, true);
    m_document->redo();
}

void CodeDocument::clearHistory() { m_document->clearUndoRedoStacks(); }

void CodeDocument::breakUndoCoalescing() {
    // QTextDocument merges a typed character into the step before it only
    // while the document counts as modified; nothing else reads that flag.
    m_document->setModified(false);
}

void CodeDocument::applyHighlight(const HTMLSyntaxHighlighter::Highlight &highlight) {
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
    while (block.isValid() && block.position() <= documentTo) {
        const int length = block.length() - 1;
        const qsizetype start = block.position() + deltaBefore(block.blockNumber());
        const qsizetype coveredFrom = std::max(from, start);
        const qsizetype coveredTo = std::min(to, start + length);
        if (coveredFrom >= coveredTo) {
            block = block.next();
            continue;
        }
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
        if (!colors || colors->hash != hash) {
            QList<QTextLayout::FormatRange> formats;
            formats.reserve(qsizetype(runs.size()));
            for (const BlockRun &run : runs) formats.append({run.start, run.length, formatOf(run.color)});
            block.layout()->setFormats(formats);
            if (!colors) {
                colors = new BlockColors;
                block.setUserData(colors);
            }
            colors->hash = hash;
            colors->runs = runs;
            dirtyFrom = std::min(dirtyFrom, block.position());
            dirtyTo = std::max(dirtyTo, block.position() + block.length());
        }
        block = block.next();
    }
    if (dirtyTo > dirtyFrom) m_document->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}
