/*
 * Builds the palette that lists insertable elements by category and acts on a click on one.
 * Changing the category rebuilds the whole list, and each new row's click leads to one handler,
 * which opens a sheet or inserts the snippet, with the clipboard as fallback. The highlight and
 * the pinned header are derived displays, recomputed from the rows, the headers and the scroll
 * position. The status is kept both as a value and in its label, and the value decides whether a
 * closing sheet may clear it.
 */
#include "app/palettes/elements_panel_view.h"
#include "app/palettes/element_insertion.h"
#include "app/palettes/palette_chrome.h"
#include "app/palettes/insert_element_sheet.h"
#include "app/palettes/table_builder_sheet.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "palettes/palette_manager.h"
#include "state/app_state.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QColor kElementSymbolTint(0x7B, 0xE3, 0xA8);

// The text colour at an opacity, for the panel's tinted strips.
QColor elementsPanelShade(const QWidget *widget, qreal opacity) {
    // Thinned text colour darkens a light window and lightens a dark one, so the same opacities
    // serve both.
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(opacity);
    return colour;
}

void fillElementsPanelStrip(QWidget *widget, qreal opacity) {
    // Qt fills a plain child widget with its Window colour only with this flag on; the palette
    // change alone would not show.
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, elementsPanelShade(widget, opacity));
    widget->setPalette(colours);
}

QFont elementsPanelFont(const QWidget *widget, qreal points, bool semibold = false) {
    QFont font = widget->font();
    font.setPointSizeF(points);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

void makeElementsPanelSecondary(QLabel *label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    label->setPalette(colours);
}

// A section header: the group's title in capitals on a 12 % strip.
void styleElementsSectionHeader(QLabel *label) {
    label->setFont(elementsPanelFont(label, 10, true));
    label->setContentsMargins(12, 4, 12, 4);
    // Comes before the fill, which reads the label's WindowText: the strip is 12 % of the
    // secondary colour, not of the normal text colour.
    makeElementsPanelSecondary(label);
    fillElementsPanelStrip(label, 0.12);
}

} // namespace

// TRVElementRow

TRVElementRow::TRVElementRow(const TRVElement &element, QWidget *parent) : QAbstractButton(parent), m_element(element) {
    setObjectName(QStringLiteral("elementRow_") + element.id);
    setToolTip(QStringLiteral("Insert ") + element.name);
    setText(element.name);
    setFocusPolicy(Qt::NoFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    auto *symbol = new QLabel(this);
    symbol->setFixedWidth(16);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(TRVIcons::pixmap(element.symbol, kElementSymbolTint, 13, devicePixelRatioF()));
    auto *name = new QLabel(element.name, this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(elementsPanelFont(this, 11.5));
    auto *plus = new QLabel(this);
    plus->setPixmap(TRVIcons::pixmap(QStringLiteral("plus"), TRVTheme::secondaryText(), 10, devicePixelRatioF()));
    // The labels lie on top of the button; letting the mouse through them makes the button itself
    // receive presses and releases.
    for (QLabel *label : {symbol, name, plus}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(symbol);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(plus);
}

void TRVElementRow::setHighlighted(bool highlighted) {
    if (m_highlighted == highlighted) return;
    m_highlighted = highlighted;
    update();
}

QSize TRVElementRow::sizeHint() const { return layout()->sizeHint(); }

// QAbstractButton leaves painting to its subclass. The tint goes beneath the labels, which are
// child widgets and paint after their parent; a row without highlight draws nothing and shows its
// background.
void TRVElementRow::paintEvent(QPaintEvent *) {
    if (!m_highlighted) return;
    QPainter painter(this);
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.25);
    painter.fillRect(rect(), accent);
}

// ElementsPanelView

ElementsPanelView::ElementsPanelView(AppState &state, QWidget *parent) : QWidget(parent), m_state(&state) {
    setObjectName(QStringLiteral("elementsPanel"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("elementsHeader"));
    fillElementsPanelStrip(header, 0.06);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 6, 12, 6);
    headerRow->setSpacing(8);
    m_picker = new QComboBox(header);
    m_picker->setObjectName(QStringLiteral("elementsCategoryPicker"));
    m_picker->setFont(elementsPanelFont(this, 11));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const TRVElementCategory &category : TRVElementCategory::all())
        m_picker->addItem(category.rawValue(), int(category.kind));
    m_hint = new QLabel(header);
    m_hint->setObjectName(QStringLiteral("elementsHint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setFont(elementsPanelFont(this, 10.5));
    makeElementsPanelSecondary(m_hint);
    headerRow->addWidget(m_picker);
    headerRow->addWidget(m_hint, 1);
    stack->addWidget(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    stack->addWidget(divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("elementsList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The filter catches the viewport's own resizes, which the scroll bar's signal does not
    // report.
    m_scroll->viewport()->installEventFilter(this);
    stack->addWidget(m_scroll, 1);
    // A child of the viewport, not of the scrolled content, so it stays put while the rows move
    // and outlives every rebuild of the list.
    m_pinned = new QLabel(m_scroll->viewport());
    m_pinned->setObjectName(QStringLiteral("elementsPinnedHeader"));
    styleElementsSectionHeader(m_pinned);
    m_pinned->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ElementsPanelView::updatePinnedHeader);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("elementsStatus"));
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setWordWrap(true);
    m_statusLine->setFont(elementsPanelFont(this, 10.5));
    m_statusLine->setContentsMargins(12, 4, 12, 4);
    makeElementsPanelSecondary(m_statusLine);
    fillElementsPanelStrip(m_statusLine, 0.04);
    m_statusLine->hide();
    stack->addWidget(m_statusLine);

    m_footer = new TRVPaletteFooter(nullptr, this);
    stack->addWidget(m_footer);

    // Connected only after the picker is filled: adding the first entry already changes the
    // current index from -1 to 0, and the handler could then rebuild the list before the scroll
    // area, hint and footer exist.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        setCategory(TRVElementCategory::Kind(m_picker->itemData(index).toInt()));
    });
    rebuildList();
}

QString ElementsPanelView::countText(qsizetype count) {
    if (count == 0) return {};
    if (count == 1) return QStringLiteral("1 element");
    return QStringLiteral("%1 elements").arg(count);
}

QString ElementsPanelView::hintText(TRVElementCategory::Kind category) {
    // These two categories are the ones whose click can open a sheet; activate makes the same
    // test, and the two must agree.
    const bool configurable = category == TRVElementCategory::Kind::html || category == TRVElementCategory::Kind::form;
    return configurable ? QStringLiteral("Click to set class and ID \u00B7 Ctrl-click to insert")
                        : QStringLiteral("Click a snippet to insert it at the cursor");
}

void ElementsPanelView::setCategory(TRVElementCategory::Kind category) {
    // Ends the round trip with the picker: setCurrentIndex below emits a change that calls this
    // method again, and since m_category is already set, that inner call returns here. Assigning
    // it after the picker would rebuild the list twice.
    if (category == m_category) return;
    m_category = category;
    const int index = m_picker->findData(int(category));
    if (index != m_picker->currentIndex()) m_picker->setCurrentIndex(index);
    rebuildList();
}

TRVElementRow *ElementsPanelView::rowFor(const QString &elementID) const {
    for (TRVElementRow *row : m_rows)
        if (row->element().id == elementID) return row;
    return nullptr;
}

// Replaces the list wholesale from m_category. The last clicked id survives, so its highlight
// returns when its category is shown again.
void ElementsPanelView::rebuildList() {
    const TRVElementCategory category{m_category, TRVElementCategory::groupsOf(m_category)};
    m_hint->setText(hintText(m_category));
    m_footer->setCount(countText(category.elementCount()));
    // Cleared first, since these lists point into the old content, which setWidget deletes below.
    m_rows.clear();
    m_sectionHeaders.clear();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("elementsListContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(0);
    for (const TRVElementGroup &group : category.groups) {
        auto *title = new QLabel(group.title.toUpper(), content);
        title->setTextFormat(Qt::PlainText);
        styleElementsSectionHeader(title);
        column->addWidget(title);
        m_sectionHeaders.append({title, group.title.toUpper()});
        for (const TRVElement &element : group.elements) {
            auto *row = new TRVElementRow(element, content);
            connect(row, &TRVElementRow::clicked, this, [this, row] { activate(row->element()); });
            column->addWidget(row);
            m_rows.append(row);
        }
    }
    column->addStretch(1);
    m_scroll->setWidget(content); // deletes the previous content
    m_listContent = content;
    // The bar emits nothing when it is already at 0, so the pinned header is also updated directly
    // below.
    m_scroll->verticalScrollBar()->setValue(0);
    updateHighlight();
    updatePinnedHeader();
}

void ElementsPanelView::updateHighlight() {
    for (TRVElementRow *row : m_rows) row->setHighlighted(m_lastInsertedID && row->element().id == *m_lastInsertedID);
}

void ElementsPanelView::updatePinnedHeader() {
    // The header of the group under the list's top edge stays at the top; the
    // next group's header pushes it up as it arrives.
    if (m_sectionHeaders.isEmpty()) {
        m_pinned->hide();
        return;
    }
    const int top = m_scroll->verticalScrollBar()->value();
    qsizetype current = 0;
    // Headers are stored from top to bottom, so the last one at or above the top edge wins; 0
    // stands if none is.
    for (qsizetype i = 0; i < m_sectionHeaders.size(); ++i)
        if (m_sectionHeaders[i].first->y() <= top) current = i;
    const int height = m_sectionHeaders[current].first->height();
    int offset = 0;
    // Example: headers 22 high at y 0 and 200. Scrolled to 178, next is 22 and the offset stays 0.
    // At 190, next is 10 and the offset -12, so the pinned header ends at 10, just where the next
    // begins. At 200 the second header becomes the current one.
    if (current + 1 < m_sectionHeaders.size()) {
        const int next = m_sectionHeaders[current + 1].first->y() - top;
        if (next < height) offset = next - height;
    }
    m_pinned->setText(m_sectionHeaders[current].second);
    m_pinned->setGeometry(0, offset, m_scroll->viewport()->width(), height);
    m_pinned->show();
    // A rebuild puts the new content into the viewport above this label in the stacking order.
    m_pinned->raise();
}

bool ElementsPanelView::eventFilter(QObject *watched, QEvent *event) {
    // The width and the header positions can change without scrolling. The event is only observed
    // and goes on to the viewport.
    if (watched == m_scroll->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        updatePinnedHeader();
    return QWidget::eventFilter(watched, event);
}

void ElementsPanelView::setStatus(const QString &status) {
    m_status = status;
    m_statusLine->setText(status);
    m_statusLine->show();
}

// Looks among the visible top-level windows, so it finds a sheet only when the request has already
// shown it; with none found the status stays until another replaces it. Call it after setStatus,
// because the lambda keeps a copy of the status to compare with later.
void ElementsPanelView::followSheet() {
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *sheet = qobject_cast<QDialog *>(top);
        if (!sheet || !sheet->isVisible() || sheet == m_followedSheet) continue;
        if (!qobject_cast<InsertElementSheet *>(sheet) && !qobject_cast<TableBuilderSheet *>(sheet)) continue;
        m_followedSheet = sheet;
        connect(sheet, &QDialog::finished, this, [this, announced = m_status] {
            // Unless a later click said something else meanwhile.
            if (m_status != announced) return;
            m_status.reset();
            m_statusLine->clear();
            m_statusLine->hide();
        });
        return;
    }
}

void ElementsPanelView::activate(const TRVElement &element) {
    // Set on every click before anything is inserted, so the highlight marks the last row clicked,
    // even if its sheet is then cancelled.
    m_lastInsertedID = element.id;
    updateHighlight();
    if (m_category == TRVElementCategory::Kind::html || m_category == TRVElementCategory::Kind::form) {
        // The palette's window is the main window's: the request names its model.
        QObject *window = m_state.data();
        // Tested before the modifier keys, so the table opens its builder with Ctrl held too.
        if (element.id == QLatin1String("table")) {
            TRVPaletteManager::shared().requestInsertTable(window);
            setStatus(QStringLiteral("Opening the table builder\u2026"));
            followSheet();
            return;
        }
        // Ctrl as well as Alt: window managers often take Alt-click for moving windows.
        if (QGuiApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
            insertOrCopy(element);
            return;
        }
        TRVPaletteManager::shared().requestInsertElement(window, element);
        setStatus(QStringLiteral("Configuring ") + element.name + QStringLiteral("\u2026"));
        followSheet();
        return;
    }
    insertOrCopy(element);
}

void ElementsPanelView::insertOrCopy(const TRVElement &element) {
    // With the state gone the comma expression copies the snippet and yields false, the same
    // result intoEditorOrClipboard gives when it falls back, so both paths share the clipboard
    // message.
    const bool inserted = m_state ? TRVElementInsertion::intoEditorOrClipboard(*m_state, element.snippet)
                                  : (TRVElementInsertion::copyToClipboard(element.snippet), false);
    setStatus(inserted ? QStringLiteral("Inserted ") + element.name + QLatin1Char('.')
                       : QStringLiteral("No text file open \u2014 copied ") + element.name +
                             QStringLiteral(" to the clipboard."));
}

// TRVElementsPaletteRoot

TRVElementsPaletteRoot::TRVElementsPaletteRoot(AppState *state, QWidget *parent)
    : TRVStatefulPaletteBody(state, [](AppState &model) -> QWidget * { return new ElementsPanelView(model); }, parent) {
    setObjectName(QStringLiteral("elementsPaletteRoot"));
}
