/*
 * Follows the caret of the selected HTML tab and shows the elements around it as clickable
 * segments. Signals for tab, text and caret changes end in refreshSegments, which compares a fresh
 * key with the last one and, on a difference, invalidates older work and restarts the debounce
 * timer. When the timer fires, compute parses a snapshot on a worker thread, and setSegments then
 * rebuilds the row and sets its visibility. m_generation ties these steps together: a result is
 * used only while the number it started with is still current.
 */
#include "app/editor/html_breadcrumb_bar.h"

#include "app/editor/find_state.h"
#include "app/common/symbol_button.h"
#include "app/common/theme.h"
#include "state/app_state.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// One element of the path: its tag, then its id or first class, in their colours.
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const TRVBreadcrumbSegment &segment, QWidget *parent) : QAbstractButton(parent), m_segment(segment) {
        setFont(TRVTheme::monoCaptionFont());
        setText(segment.label());
        setToolTip(QStringLiteral("Jump to ") + text());
        // A click leaves the keyboard focus where it was, so typing in the editor can go on.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The 8 and 2 extra pixels are the margins that paintEvent takes off again, 4 at each side
        // and 1 above and below, so the two must change together.
        return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 2};
    }

protected:
    void enterEvent(QEnterEvent *event) override {
        m_hovered = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override {
        m_hovered = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_hovered) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 3, 3);
            painter.fillPath(shape, QColor(255, 255, 255, 26));
        }
        const QFontMetrics metrics(font());
        const QRect area = rect().adjusted(4, 1, -4, -1);
        int x = area.left();
        // Draws one part at x and moves x on by its width, so differently coloured parts join up.
        // With a tag 21 pixels wide, the first run starts at 4 and the second at 25.
        const auto run = [&](const QString &part, const QColor &colour) {
            painter.setPen(colour);
            painter.drawText(QRect(x, area.top(), metrics.horizontalAdvance(part), area.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, part);
            x += metrics.horizontalAdvance(part);
        };
        run(m_segment.tag, HTMLBreadcrumbBar::breadcrumbTagColor());
        // The id wins: an element with both an id and a class shows only its id, and one with
        // neither shows the bare tag.
        if (m_segment.elementID)
            run(QStringLiteral("#") + *m_segment.elementID, HTMLBreadcrumbBar::breadcrumbIDColor());
        else if (m_segment.firstClass)
            run(QStringLiteral(".") + *m_segment.firstClass, HTMLBreadcrumbBar::breadcrumbClassColor());
    }

private:
    TRVBreadcrumbSegment m_segment;
    bool m_hovered = false;
};

} // namespace

const QColor &HTMLBreadcrumbBar::breadcrumbTagColor() {
    static const QColor colour(255, 122, 178);
    return colour;
}

const QColor &HTMLBreadcrumbBar::breadcrumbIDColor() {
    static const QColor colour(120, 194, 255);
    return colour;
}

const QColor &HTMLBreadcrumbBar::breadcrumbClassColor() {
    static const QColor colour(168, 226, 138);
    return colour;
}

bool HTMLBreadcrumbBar::isHTMLDocument(const AppState &state) {
    const auto index = state.tabs().selectedFileIndex();
    if (!index) return false;
    const OpenFile &file = state.tabs().openFiles().at(*index);
    if (file.kind != TRVFileKind::text) return false;
    // suffix() gives only what follows the last dot, so "INDEX.HTM" counts as HTML and
    // "page.html.txt" does not.
    const QString extension = QFileInfo(file.name).suffix().toLower();
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

HTMLBreadcrumbBar::HTMLBreadcrumbBar(AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setFixedHeight(22);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area sizes the row itself, to at least the viewport's width, so the row follows
    // its layout after each rebuild.
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(10, 4, 10, 4);
    m_rowLayout->setSpacing(3);
    m_rowLayout->setAlignment(Qt::AlignVCenter);
    m_scroll->setWidget(m_row);
    layout->addWidget(m_scroll);
    setVisible(false);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    connect(&m_debounce, &QTimer::timeout, this, &HTMLBreadcrumbBar::compute);
    connect(&state.tabs(), &Tabs::selectedFileIDChanged, this, &HTMLBreadcrumbBar::refreshSegments);
    connect(&state.tabs(), &Tabs::openFilesChanged, this, &HTMLBreadcrumbBar::refreshSegments);
    connect(&state.tabs(), &Tabs::cursorOffsetChanged, this, &HTMLBreadcrumbBar::refreshSegments);
    connect(&state.tabs(), &Tabs::tabTextEdited, this, [this](const QUuid &id) {
        // Only edits of the selected tab count, as the key describes that tab alone. The count
        // must rise before refreshSegments compares keys.
        if (m_state && m_state->tabs().selectedFileID() == id) ++m_edits;
        refreshSegments();
    });
    m_key.offset = -1; // so that the first look starts a computation
    refreshSegments();
}

// The watchers are children of the bar and their handlers use it as context, so neither outlives
// it. A worker still running holds its own text and offset and can finish without the bar.
HTMLBreadcrumbBar::~HTMLBreadcrumbBar() { ++m_generation; }

HTMLBreadcrumbBar::ComputeKey HTMLBreadcrumbBar::computeKey() const {
    ComputeKey key;
    // Once the state is gone the default key applies; its isHTML is false, so refreshSegments
    // clears the strip.
    if (!m_state) return key;
    key.id = m_state->tabs().selectedFileID();
    key.offset = m_state->tabs().cursorOffset();
    key.isHTML = isHTMLDocument(*m_state);
    if (key.isHTML) {
        // The tab's text is read in place: holding a copy would make the next
        // keystroke copy the whole text.
        const QString &text = m_state->tabs().openFiles().at(*m_state->tabs().selectedFileIndex()).text;
        key.edits = m_edits;
        key.textData = text.constData();
        key.textSize = text.size();
    }
    return key;
}

void HTMLBreadcrumbBar::refreshSegments() {
    const ComputeKey key = computeKey();
    // When several signals report one change, the later ones find an equal key and leave the
    // pending timer alone.
    if (key == m_key) return;
    m_key = key;
    // Whatever was pending or running belongs to an older key.
    ++m_generation;
    // Must be cleared here, because the handler of a superseded run returns before it would do so.
    m_running = false;
    m_debounce.stop();
    if (!key.isHTML) {
        setSegments({});
        return;
    }
    m_debounce.start();
}

void HTMLBreadcrumbBar::compute() {
    if (!m_state || !isHTMLDocument(*m_state)) {
        setSegments({});
        return;
    }
    // The copy shares the tab's data and goes to the worker, so an edit made meanwhile detaches
    // the tab's text instead of changing what the worker reads.
    const QString text = m_state->tabs().openFiles().at(*m_state->tabs().selectedFileIndex()).text;
    const qsizetype offset = m_state->tabs().cursorOffset();
    const quint64 generation = m_generation;
    // The single-shot timer is no longer active by now, so this flag keeps isComputing() true
    // until the result is in.
    m_running = true;
    auto *watcher = new QFutureWatcher<QList<TRVBreadcrumbSegment>>(this);
    // Connected before setFuture so that a quick finish is not missed. The handler runs on the
    // bar's thread, which is why m_generation needs no lock.
    connect(watcher, &QFutureWatcher<QList<TRVBreadcrumbSegment>>::finished, this, [this, watcher, generation] {
        // Runs for dropped results too, and is deferred because the watcher is still emitting its
        // signal.
        watcher->deleteLater();
        if (generation != m_generation) return; // a newer change came meanwhile
        m_running = false;
        setSegments(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(
        [text, offset]() { return TRVHTMLOutline::breadcrumb(offset, text); }));
}

void HTMLBreadcrumbBar::setSegments(QList<TRVBreadcrumbSegment> segments) {
    // Worked out before the move below, which may leave the list empty.
    const bool shown = !segments.isEmpty() && m_state && isHTMLDocument(*m_state);
    // An equal path keeps its buttons and emits nothing, but the visibility is still set
    // afterwards.
    if (segments != m_segments) {
        m_segments = std::move(segments);
        rebuildStrip();
        emit segmentsChanged();
    }
    setVisible(shown);
}

QList<QAbstractButton *> HTMLBreadcrumbBar::segmentButtons() const {
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < m_rowLayout->count(); ++i) {
        auto *widget = m_rowLayout->itemAt(i)->widget();
        // The chevrons share the row and the closing stretch has no widget, so both are passed
        // over.
        if (widget && !qobject_cast<TRVSymbolButton *>(widget))
            if (auto *button = dynamic_cast<QAbstractButton *>(widget)) buttons.append(button);
    }
    return buttons;
}

void HTMLBreadcrumbBar::rebuildStrip() {
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        // Taking an item out of a layout does not delete its widget, so both are deleted. The
        // widgets go at once, so this must not run inside a segment's own click; a caret move
        // within an HTML tab only starts the timer.
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        // A chevron goes before each segment but the first: three segments get two chevrons.
        if (i >= 1) {
            auto *chevron = new TRVSymbolButton(QStringLiteral("chevron.right"), QSize(9, 14), 1.4, m_row);
            chevron->setColors(TRVTheme::editorMuted(), TRVTheme::editorMuted());
            chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_rowLayout->addWidget(chevron);
        }
        // The click handler keeps its own copy, as m_segments may be replaced later.
        const TRVBreadcrumbSegment segment = m_segments.at(i);
        auto *button = new SegmentButton(segment, m_row);
        connect(button, &QAbstractButton::clicked, this, [this, segment] { jumpToSegment(segment); });
        m_rowLayout->addWidget(button);
    }
    // Takes up the spare width, so the segments stay packed at the left.
    m_rowLayout->addStretch(1);
}

void HTMLBreadcrumbBar::jumpToSegment(const TRVBreadcrumbSegment &segment) {
    if (TRVFindState *find = m_state ? TRVFindState::of(*m_state) : nullptr)
        find->select(segment.range.location, segment.range.length);
}

void HTMLBreadcrumbBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), TRVTheme::editorDivider());
    // The black line uses the top pixel, which the layout's top margin of 1 keeps free of the row.
    painter.fillRect(QRect(0, 0, width(), 1), Qt::black);
}
