#include "editor/line_number_ruler.h"

#include "editor/code_document.h"
#include "editor/code_text_view.h"
#include "editor/theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Whether the unit at i ends a line (a CR followed by a LF does not: the LF does).
inline bool endsLine(QStringView text, qsizetype i) {
    const char16_t c = text[i].unicode();
    if (c == u'\n' || c == 0x2028 || c == 0x2029) return true;
    if (c == u'\r') return i + 1 >= text.size() || text[i + 1] != u'\n';
    return false;
}

} // namespace

LineNumberRulerView::LineNumberRulerView(CodeTextView *client) : QWidget(client), m_client(client) {
    m_numberFont = TRVTheme::captionFont();
    m_numberFont.setStyleHint(QFont::Monospace);
    setFixedWidth(ruleThickness);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Edits and a newly shown document may change the number of digits.
    connect(client, &QPlainTextEdit::textChanged, this, &LineNumberRulerView::refreshThickness);
}

int LineNumberRulerView::thickness() const {
    const CodeTextView *view = m_client;
    const qsizetype lines = view && view->codeDocument() ? qsizetype(view->codeDocument()->lineStarts().size()) : 1;
    const int digits = int(QString::number(std::max<qsizetype>(lines, 1)).size());
    const QFontMetricsF metrics(m_numberFont);
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    const int needed = int(std::ceil(widest * digits)) + 8 + 4;
    return std::max(ruleThickness, needed);
}

void LineNumberRulerView::refreshThickness() {
    const int wanted = thickness();
    if (wanted != width()) {
        setFixedWidth(wanted);
        if (m_client) m_client->setRuler(this);
    }
    update();
}

CodeTextView *LineNumberRulerView::client() const { return m_client; }

std::vector<qsizetype> LineNumberRulerView::computeLineStarts(QStringView text) {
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

void LineNumberRulerView::updateLineStarts(std::vector<qsizetype> &starts, QStringView text, qsizetype position,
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

qsizetype LineNumberRulerView::lineIndex(const std::vector<qsizetype> &starts, qsizetype offset) {
    const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    if (it == starts.begin()) return 0;
    return (it - starts.begin()) - 1;
}

std::vector<LineNumberRulerView::Label> LineNumberRulerView::visibleLabels() const {
    std::vector<Label> labels;
    CodeTextView *view = m_client;
    if (!view || !view->codeDocument()) return labels;
    const CodeDocument &document = *view->codeDocument();
    const std::vector<qsizetype> &starts = document.lineStarts();
    if (starts.empty()) return labels;
    const QFontMetricsF numberMetrics(m_numberFont);
    const qreal visibleHeight = view->viewport()->height();
    const qreal offsetY = view->viewport()->y() - y();
    for (QTextBlock block = view->topBlock(); block.isValid(); block = block.next()) {
        const QRectF geometry = view->blockGeometry(block);
        if (geometry.top() > visibleHeight) break;
        if (!block.isVisible()) continue;
        const qsizetype exactStart = document.toExact(block.position());
        const qsizetype exactEnd = exactStart + block.length() - 1;
        const QTextLayout *layout = block.layout();
        auto it = std::lower_bound(starts.begin(), starts.end(), exactStart);
        for (; it != starts.end() && *it <= exactEnd; ++it) {
            const int inBlock = int(*it - exactStart);
            const QTextLine line = layout->lineForTextPosition(inBlock);
            if (!line.isValid()) continue;
            const qreal baseline = geometry.top() + line.y() + line.ascent();
            const qreal top = baseline - numberMetrics.ascent() + offsetY;
            if (top > visibleHeight + offsetY) break;
            if (top > -20) labels.push_back({int(it - starts.begin()) + 1, top});
        }
    }
    return labels;
}

void LineNumberRulerView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.fillRect(event->rect() & rect(), TRVTheme::editorBackground());
    const std::vector<Label> labels = visibleLabels();
    if (labels.empty()) return;
    painter.setFont(m_numberFont);
    painter.setPen(TRVTheme::editorMuted());
    const QFontMetricsF metrics(m_numberFont);
    for (const Label &label : labels) {
        const QString text = QString::number(label.number);
        const qreal x = width() - metrics.horizontalAdvance(text) - 8;
        painter.drawText(QPointF(x, label.top + metrics.ascent()), text);
    }
}
