/*
 * Keeps the full lists of marks and further carets for a code view and shows just the part in
 * sight. The setters store a sorted list and call refresh(), which finds the visible blocks, cuts
 * both lists down to them by binary search, sets the marks as extra selections and leaves the
 * carets to a child widget that paints them. Scrolling and resizing call refresh() directly, while
 * an edit queues it for the next turn of the event loop. Offsets are kept in the exact text and
 * converted to document positions just before they are used.
 */
#include "app/editor/text_overlay.h"

#include "app/editor/code_text_view.h"
#include "editor/code_document.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

// A transparent sheet over the viewport that draws the further carets.
class TRVTextOverlay::CaretLayer : public QWidget {
public:
    // As a child of the viewport the sheet lies above the text. It must let the mouse through, or
    // clicks would no longer reach the editor, and it stays hidden until refresh() finds a caret
    // in sight.
    CaretLayer(TRVTextOverlay *overlay, QWidget *viewport) : QWidget(viewport), m_overlay(overlay) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        CodeTextView *view = m_overlay->m_view;
        const CodeDocument *document = view->codeDocument();
        if (!document) return;
        QPainter painter(this);
        const QColor colour = view->palette().color(QPalette::Text);
        const qsizetype length = document->exactText().size();
        for (const qsizetype caret : m_overlay->m_paintedCarets) {
            // A paint can come after an edit but before the next refresh, so an offset may lie
            // past the new end. An offset equal to the length is valid: it is the caret behind the
            // last character.
            if (caret < 0 || caret > length) continue;
            QTextCursor cursor(view->document());
            cursor.setPosition(document->toDocument(caret));
            const QRect rect = view->cursorRect(cursor);
            if (!rect.intersects(this->rect())) continue;
            // At least one pixel wide, since a cursor width of 0 would leave the caret invisible.
            painter.fillRect(QRect(rect.left(), rect.top(), std::max(1, view->cursorWidth()), rect.height()), colour);
        }
    }

private:
    TRVTextOverlay *m_overlay;
};

TRVTextOverlay::TRVTextOverlay(CodeTextView *view) : QObject(view), m_view(view) {
    m_caretLayer = new CaretLayer(this, view->viewport());
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &TRVTextOverlay::refresh);
    view->viewport()->installEventFilter(this);
    // Edits move lines up and down: look again once the edit has settled.
    connect(view, &QPlainTextEdit::textChanged, this, [this] {
        // Several changes in one turn of the event loop share a single queued refresh.
        if (m_painted.empty() || m_refreshQueued) return;
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    });
}

bool TRVTextOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Only watches the resize: the event goes on to the viewport as usual.
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) refresh();
    return QObject::eventFilter(watched, event);
}

void TRVTextOverlay::setMarks(Layer layer, std::vector<Mark> marks, std::vector<Style> styles) {
    const CodeDocument *document = m_view->codeDocument();
    const qsizetype length = document ? document->exactText().size() : 0;
    // A range may end exactly at the end of the text: with 10 characters, location 8 and length 2
    // stays, length 3 goes. Checking the style index here lets refresh() look styles up without a
    // check.
    std::erase_if(marks, [&](const Mark &mark) {
        return mark.range.length <= 0 || mark.range.location < 0 || mark.range.end() > length ||
               mark.style < 0 || size_t(mark.style) >= styles.size();
    });
    // refresh() searches by halves and needs this order. Lists that arrive sorted skip the sort,
    // and marks with the same start keep the order they were given in.
    if (!std::is_sorted(marks.begin(), marks.end(),
                        [](const Mark &a, const Mark &b) { return a.range.location < b.range.location; }))
        std::stable_sort(marks.begin(), marks.end(),
                         [](const Mark &a, const Mark &b) { return a.range.location < b.range.location; });
    LayerMarks &target = m_layers[size_t(layer)];
    target.marks = std::move(marks);
    target.styles = std::move(styles);
    refresh();
}

void TRVTextOverlay::clear(Layer layer) {
    LayerMarks &target = m_layers[size_t(layer)];
    if (target.marks.empty()) return;
    target.marks.clear();
    target.styles.clear();
    refresh();
}

void TRVTextOverlay::clearAll() {
    for (LayerMarks &layer : m_layers) {
        layer.marks.clear();
        layer.styles.clear();
    }
    m_carets.clear();
    refresh();
}

void TRVTextOverlay::setCarets(std::vector<qsizetype> carets) {
    m_carets = std::move(carets);
    // The binary searches in refresh() rely on ascending offsets.
    if (!std::is_sorted(m_carets.begin(), m_carets.end())) std::sort(m_carets.begin(), m_carets.end());
    refresh();
}

void TRVTextOverlay::refresh() {
    // Extra selections set while the document is inside its change signal
    // reach a layout that has not seen the change yet: refresh once it returned.
    if (const CodeDocument *changing = m_view->codeDocument(); changing && changing->isInsideChange()) {
        // The flag is shared with the edit handler, so the two never queue a refresh each.
        if (m_refreshQueued) return;
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
        return;
    }
    const CodeDocument *document = m_view->codeDocument();
    std::vector<std::pair<Layer, Mark>> visible;
    QList<QTextEdit::ExtraSelection> selections;
    const bool any = std::any_of(m_layers.begin(), m_layers.end(), [](const LayerMarks &l) { return !l.marks.empty(); });
    qsizetype from = 0;
    // An end before the start means that nothing is visible, which holds when there is no document
    // or nothing to show.
    qsizetype to = -1;
    if (document && (any || !m_carets.empty())) {
        const QRect area = m_view->viewport()->rect();
        // The range covers whole blocks, so a line that is partly in sight counts in full. A
        // block's length includes its separator, hence the - 1: a block at 20 with length 6 has
        // five characters and ends at 25.
        const QTextBlock first = m_view->cursorForPosition(area.topLeft()).block();
        const QTextBlock last = m_view->cursorForPosition(area.bottomRight()).block();
        from = document->toExact(first.position());
        to = document->toExact(last.position() + last.length() - 1);
    }
    // The viewport scrolls its children with it: the caret sheet stays put.
    m_paintedCarets.clear();
    if (!m_carets.empty() && to >= from) {
        const auto begin = std::lower_bound(m_carets.begin(), m_carets.end(), from);
        // A caret exactly at the end of the last visible block still counts as visible.
        const auto end = std::upper_bound(begin, m_carets.end(), to);
        m_paintedCarets.assign(begin, end);
    }
    m_caretLayer->setGeometry(m_view->viewport()->rect());
    m_caretLayer->setVisible(!m_paintedCarets.empty());
    if (!m_paintedCarets.empty()) m_caretLayer->update();
    if (document && any) {
        const qsizetype length = document->exactText().size();
        for (size_t layer = 0; layer < m_layers.size(); ++layer) {
            const LayerMarks &marks = m_layers[layer];
            // Marks are in text order and do not overlap, so their ends are too.
            auto it = std::partition_point(marks.marks.begin(), marks.marks.end(),
                                           [from](const Mark &m) { return m.range.end() <= from; });
            for (; it != marks.marks.end() && it->range.location <= to; ++it) {
                if (it->range.end() > length) continue; // the text changed under it
                visible.emplace_back(Layer(layer), *it);
            }
        }
    }
    // An empty result equals an empty m_painted, so the second test is needed to remove extra
    // selections that the view still has.
    if (visible == m_painted && !(visible.empty() && !m_view->extraSelections().isEmpty())) return;
    m_painted = std::move(visible);
    selections.reserve(qsizetype(m_painted.size()));
    // Marks are collected only when there is a document, so the loop can use it without a test.
    for (const auto &[layer, mark] : m_painted) {
        const Style &style = m_layers[size_t(layer)].styles[size_t(mark.style)];
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(m_view->document());
        selection.cursor.setPosition(document->toDocument(mark.range.location));
        selection.cursor.setPosition(document->toDocument(mark.range.end()), QTextCursor::KeepAnchor);
        selection.format.setBackground(style.background);
        if (style.foreground) selection.format.setForeground(*style.foreground);
        selections.append(selection);
    }
    m_view->setExtraSelections(selections);
}
