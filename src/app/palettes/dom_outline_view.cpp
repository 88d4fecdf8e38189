/*
 * Shows elements as a flat list of indented rows and turns clicks into folding or into a selection
 * in the text editor. The delegate measures and paints rows but decides nothing: the list writes
 * the content width and the hovered row into it, then asks for a layout or repaint. A left release
 * either toggles a node in the model or emits a row number, which the palette view maps to a text
 * range for the find state. When the model reports changed content, the palette view swaps between
 * list and message and updates the footer.
 */
#include "app/palettes/dom_outline_view.h"

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/common/symbol_button.h"
#include "app/palettes/palette_chrome.h"
#include "app/palettes/palette_roots.h"
#include "app/common/theme.h"
#include "state/app_state.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Painting and widestRow both use these horizontal measures, so a gap added in one place has to be
// added in the other, or the longest row is cut off.
constexpr qreal domCapsulePadX = 6;
constexpr qreal domCapsulePadY = 1.5;
constexpr qreal domRowPadY = 2.5;
constexpr int domChevronSide = 10;
constexpr int domSpacing = 4;
constexpr int domLabelSpacing = 5;
constexpr int domTrailing = 10;

QFont domMonospace(qreal points, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Derived from the palette's text colour, so it suits light and dark themes alike.
QColor domSecondary(const QPalette &palette) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.55);
    return colour;
}

} // namespace

// ---- Row delegate ----

DOMRowDelegate::DOMRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_tagFont(domMonospace(11, QFont::DemiBold)),
      m_labelFont(domMonospace(11.5, QFont::Normal)) {
    // Both fonts are fixed-width, so the advance of one letter stands for any and widestRow can
    // multiply instead of measuring each string.
    const QFontMetricsF tag(m_tagFont);
    const QFontMetricsF label(m_labelFont);
    m_tagAdvance = tag.horizontalAdvance(QLatin1Char('M'));
    m_labelAdvance = label.horizontalAdvance(QLatin1Char('M'));
    const qreal capsule = tag.height() + 2 * domCapsulePadY;
    // The tallest of capsule, label and chevron sets the height. With a tag height of 14 and a
    // label height of 15, the capsule is 17 and the row 17 + 5 = 22.
    m_rowHeight = int(std::ceil(std::max({capsule, label.height(), qreal(domChevronSide)}) + 2 * domRowPadY));
}

// The answer is the same for each index, which the list's uniform item sizes depend on.
QSize DOMRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return QSize(m_contentWidth, m_rowHeight);
}

// Adds up the same pieces that paint lays out, from character counts alone, so a long list stays
// cheap. An empty list gives 0.
int DOMRowDelegate::widestRow(const std::vector<DOMRow> &rows) const {
    qreal widest = 0;
    for (const DOMRow &row : rows) {
        // The extra character is the "#" or "." before each name: id "main" with classes "a" and
        // "bc" counts 5 + 2 + 3 = 10, the length of "#main.a.bc".
        qsizetype labelChars = row.node->elementID ? row.node->elementID->size() + 1 : 0;
        for (const QString &name : row.node->classes) labelChars += name.size() + 1;
        qreal width = leading(row.depth) + domChevronSide + domSpacing + 2 * domCapsulePadX +
                      qreal(row.node->tag.size()) * m_tagAdvance + domTrailing;
        if (labelChars > 0) width += domLabelSpacing + qreal(labelChars) * m_labelAdvance;
        widest = std::max(widest, width);
    }
    return int(std::ceil(widest));
}

// Serves both painting and hit testing, so the clickable square stays where the chevron is drawn.
// In a row 22 high it starts 6 below the top.
QRect DOMRowDelegate::chevronRect(const QRect &row, int depth) {
    return QRect(row.left() + leading(depth), row.top() + (row.height() - domChevronSide) / 2, domChevronSide,
                 domChevronSide);
}

void DOMRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QPalette &palette = option.palette;
    const bool dark = TRVTheme::isDark(palette);
    const QRect rect = option.rect;
    const int depth = index.data(DOMOutlineModel::DepthRole).toInt();
    // The painter is shared with the other rows, so the pen, font and antialiasing set here must
    // be undone at the end.
    painter->save();
    if (index.row() == m_hovered) {
        // The tint spans the visible width even past the widest row.
        QColor tint = palette.color(QPalette::WindowText);
        tint.setAlphaF(0.08);
        int width = rect.width();
        // A scrolled row starts left of the viewport, so the scroll offset is added: with a
        // viewport of 400 scrolled by 150, the row starts at -150 and a width of 550 ends exactly
        // at the right edge.
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
            width = std::max(width, view->viewport()->width() + view->horizontalScrollBar()->value());
        painter->fillRect(QRect(rect.left(), rect.top(), width, rect.height()), tint);
    }
    const QRect chevron = chevronRect(rect, depth);
    if (index.data(DOMOutlineModel::HasChildrenRole).toBool()) {
        const bool folded = index.data(DOMOutlineModel::CollapsedRole).toBool();
        const QRectF glyph(QPointF(chevron.center()) - QPointF(8, 8), QSizeF(16, 16));
        TRVSymbolButton::drawSymbol(*painter, folded ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                                    glyph, domSecondary(palette), 1.6);
    }
    painter->setRenderHint(QPainter::Antialiasing);
    const QString tag = index.data(DOMOutlineModel::TagRole).toString();
    const auto category = TRVDOMCategory(index.data(DOMOutlineModel::CategoryRole).toInt());
    const QColor colour = DOMOutlineModel::categoryColor(category, dark);
    const QFontMetricsF tagMetrics(m_tagFont);
    const qreal capsuleHeight = tagMetrics.height() + 2 * domCapsulePadY;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 to reach the true edge.
    const QRectF capsule(chevron.right() + 1 + domSpacing, rect.top() + (rect.height() - capsuleHeight) / 2,
                         tagMetrics.horizontalAdvance(tag) + 2 * domCapsulePadX, capsuleHeight);
    QColor fill = colour;
    fill.setAlphaF(dark ? 0.22 : 0.14);
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsuleHeight / 2, capsuleHeight / 2);
    painter->fillPath(shape, fill);
    painter->setFont(m_tagFont);
    painter->setPen(colour);
    painter->drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, tag);

    const QString label = index.data(DOMOutlineModel::LabelRole).toString();
    if (!label.isEmpty()) {
        painter->setFont(m_labelFont);
        const QFontMetricsF metrics(m_labelFont);
        qreal x = capsule.right() + domLabelSpacing;
        // Drawing text at a point places its baseline there, not its top, so the ascent is added
        // to the top of the centred line.
        const qreal baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
        // "#id" in the id colour, each ".class" in the class colour.
        qsizetype start = 0;
        while (start < label.size()) {
            // Searching from start + 1 skips the part's own leading dot, so each pass moves
            // forward. "#main.a.bc" is cut at 5 and 7 into "#main", ".a" and ".bc".
            qsizetype end = label.indexOf(QLatin1Char('.'), start + 1);
            if (end < 0) end = label.size();
            const QString part = label.mid(start, end - start);
            painter->setPen(part.startsWith(QLatin1Char('#')) ? DOMOutlineModel::idColor(dark)
                                                               : DOMOutlineModel::classColor(dark));
            painter->drawText(QPointF(x, baseline), part);
            x += metrics.horizontalAdvance(part);
            start = end;
        }
    }
    painter->restore();
}

// ---- List ----

DOMOutlineListView::DOMOutlineListView(DOMOutlineModel &model, QWidget *parent)
    : QListView(parent), m_model(model), m_delegate(new DOMRowDelegate(this)) {
    setObjectName(QStringLiteral("domOutlineList"));
    // The view does not take ownership of a delegate set this way; this one is freed as the list's
    // child.
    setItemDelegate(m_delegate);
    setModel(&model);
    setUniformItemSizes(true);
    // A big page's rows are laid out a batch per turn of the event loop.
    setLayoutMode(QListView::Batched);
    setBatchSize(4000);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only while a button is held, and the hover tint would
    // not follow the pointer.
    setMouseTracking(true);
    setViewportMargins(0, 6, 0, 6);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView#domOutlineList { background: transparent; }"));
    connect(&model, &QAbstractItemModel::modelReset, this, &DOMOutlineListView::refreshContentWidth);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &DOMOutlineListView::refreshContentWidth);
    // The signals report only later changes, so the rows already in the model are measured here.
    refreshContentWidth();
}

void DOMOutlineListView::refreshContentWidth() {
    m_delegate->setContentWidth(m_delegate->widestRow(m_model.rows()));
    // Row numbers may now mean other nodes, so the hover is dropped until the next mouse move. No
    // repaint is needed for it, as a new layout follows.
    m_delegate->setHoveredRow(-1);
    // The rows' one size is measured again.
    setUniformItemSizes(false);
    setUniformItemSizes(true);
    scheduleDelayedItemsLayout();
}

// Only the height of the point matters, so a click right of a short row still finds it. Below the
// last row the result is -1.
int DOMOutlineListView::rowAt(const QPoint &point) const {
    // Rows start at the content's left edge, wherever the viewport has scrolled.
    return indexAt(QPoint(0, point.y())).row();
}

// Repaints just the row left and the row entered, at least as wide as the viewport because the
// tint is. Moves within one row cost nothing; -1 means no row.
void DOMOutlineListView::setHovered(int row) {
    const int old = m_delegate->hoveredRow();
    if (old == row) return;
    m_delegate->setHoveredRow(row);
    for (const int changed : {old, row})
        if (changed >= 0) viewport()->update(visualRect(m_model.index(changed)).adjusted(0, 0, viewport()->width(), 0));
}

// Left presses end here, keeping the base view's own press handling out; the action happens on
// release.
void DOMOutlineListView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) QListView::mousePressEvent(event);
}

// The second press of a double click arrives here and is swallowed. Its release still reaches
// mouseReleaseEvent, so a double click on a chevron folds and unfolds.
void DOMOutlineListView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

void DOMOutlineListView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QListView::mouseReleaseEvent(event);
    const int row = rowAt(event->position().toPoint());
    if (row < 0) return;
    const DOMRow &shown = m_model.rows()[size_t(row)];
    const QRect rowRect = visualRect(m_model.index(row));
    // On a row without children the chevron's square counts as part of the row, and a click there
    // reveals the element.
    if (shown.hasChildren && DOMRowDelegate::chevronRect(rowRect, shown.depth).contains(event->position().toPoint())) {
        m_model.toggle(shown.node->id);
        return;
    }
    emit revealRequested(row);
}

void DOMOutlineListView::mouseMoveEvent(QMouseEvent *event) {
    setHovered(rowAt(event->position().toPoint()));
    QListView::mouseMoveEvent(event);
}

// No move event comes once the pointer is outside, so the tint would otherwise stay on the last
// row.
void DOMOutlineListView::leaveEvent(QEvent *event) {
    setHovered(-1);
    QListView::leaveEvent(event);
}

// ---- Palette content ----

DOMOutlineView::DOMOutlineView(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(&state), m_model(new DOMOutlineModel(state.tabs(), this)) {
    setObjectName(QStringLiteral("domOutlineView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *area = new QWidget(this);
    m_stack = new QStackedLayout(area);
    m_list = new DOMOutlineListView(*m_model, area);
    m_message = new QLabel(area);
    // A label guesses its format by default; plain text shows any markup characters in the message
    // literally.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setObjectName(QStringLiteral("domOutlineMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(20, 20, 20, 20);
    QFont font = m_message->font();
    font.setPointSizeF(11.5);
    m_message->setFont(font);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_message);
    column->addWidget(area, 1);
    m_footer = new TRVPaletteFooter(nullptr, this);
    column->addWidget(m_footer);
    connect(m_model, &DOMOutlineModel::contentChanged, this, &DOMOutlineView::showContent);
    connect(m_list, &DOMOutlineListView::revealRequested, this, &DOMOutlineView::reveal);
    // The model was built before the connection above, so its first content is fetched by hand.
    showContent();
    colourMessage();
}

// Does nothing if the row has no range or there is no state or find state. The selection is made
// even when no text view is attached; only bringing its window forward depends on one.
void DOMOutlineView::reveal(int row) {
    const std::optional<TRVTextRange> range = m_model->rangeAt(row);
    if (!range || !m_state) return;
    TRVFindState *find = TRVFindState::of(*m_state);
    if (!find) return;
    find->select(range->location, range->length);
    if (CodeTextView *editor = find->textView()) editor->window()->activateWindow();
}

void DOMOutlineView::showContent() {
    const bool outline = m_model->content() == DOMOutlineModel::Content::outline;
    m_message->setText(m_model->message());
    // The cast gives both branches one type, since the list and the label do not convert to each
    // other.
    m_stack->setCurrentWidget(outline ? static_cast<QWidget *>(m_list) : m_message);
    m_footer->setCount(m_model->countText().value_or(QString()));
}

void DOMOutlineView::colourMessage() {
    QPalette colours = m_message->palette();
    // The colour is read from the view, not the label: the label's own was fixed by the previous
    // call and no longer follows the theme.
    colours.setColor(QPalette::WindowText, domSecondary(palette()));
    m_message->setPalette(colours);
}

void DOMOutlineView::changeEvent(QEvent *event) {
    // Recolouring changes only the label's palette, so it does not trigger this handler again.
    if (event->type() == QEvent::PaletteChange) colourMessage();
    QWidget::changeEvent(event);
}

QWidget *makeDOMPaletteRoot(AppState *state) {
    // The view needs a state by reference, so a builder is passed along with the pointer instead
    // of a finished view. The view it makes has no parent yet.
    return new TRVStatefulPaletteBody(state, [](AppState &model) -> QWidget * { return new DOMOutlineView(model); });
}
