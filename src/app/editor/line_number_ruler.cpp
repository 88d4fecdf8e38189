/*
 * Draws line numbers beside a code view, taking the laid-out blocks from the view and the line
 * starts from its document. visibleLabels does the main work: it walks the blocks down from the
 * top one, matches line starts to layout lines and returns positions that paintEvent draws.
 * refreshThickness runs on text changes and keeps the width in step with the number of digits.
 */
#include "app/editor/line_number_ruler.h"

#include "app/editor/code_text_view.h"
#include "editor/code_document.h"
#include "app/common/theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

LineNumberRulerView::LineNumberRulerView(CodeTextView *client) : QWidget(client), m_client(client) {
    m_numberFont = TRVTheme::captionFont();
    m_numberFont.setStyleHint(QFont::Monospace);
    setFixedWidth(ruleThickness);
    // Qt no longer clears the background, so paintEvent has to fill the exposed area itself.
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
    // Measuring the widest digit keeps the width the same for all numbers of equal length. For
    // 1200 lines and a widest digit of 7.2 pixels, 28.8 rounds up to 29, and 8 + 4 pixels of
    // margin give 41, above the minimum of 38.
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

std::vector<LineNumberRulerView::Label> LineNumberRulerView::visibleLabels() const {
    std::vector<Label> labels;
    CodeTextView *view = m_client;
    if (!view || !view->codeDocument()) return labels;
    const CodeDocument &document = *view->codeDocument();
    const std::vector<qsizetype> &starts = document.lineStarts();
    if (starts.empty()) return labels;
    const QFontMetricsF numberMetrics(m_numberFont);
    const qreal visibleHeight = view->viewport()->height();
    // Turns viewport heights into ruler coordinates, as the two widgets may start at different
    // heights.
    const qreal offsetY = view->viewport()->y() - y();
    for (QTextBlock block = view->topBlock(); block.isValid(); block = block.next()) {
        const QRectF geometry = view->blockGeometry(block);
        if (geometry.top() > visibleHeight) break;
        if (!block.isVisible()) continue;
        const qsizetype exactStart = document.toExact(block.position());
        // length() counts the block separator, so an empty block has length 1 and its end equals
        // its start; the <= below still finds its line.
        const qsizetype exactEnd = exactStart + block.length() - 1;
        const QTextLayout *layout = block.layout();
        // A block that holds no line start gets no label, and one that holds several gets a label
        // for each visible one.
        auto it = std::lower_bound(starts.begin(), starts.end(), exactStart);
        for (; it != starts.end() && *it <= exactEnd; ++it) {
            const int inBlock = int(*it - exactStart);
            const QTextLine line = layout->lineForTextPosition(inBlock);
            if (!line.isValid()) continue;
            const qreal baseline = geometry.top() + line.y() + line.ascent();
            // Lines up the baselines of number and text, whose fonts may differ in ascent.
            const qreal top = baseline - numberMetrics.ascent() + offsetY;
            if (top > visibleHeight + offsetY) break;
            // A label starting up to 20 pixels above the edge is kept, so a partly scrolled line
            // still shows its number.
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
