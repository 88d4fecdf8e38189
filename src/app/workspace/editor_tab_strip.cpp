/*
 * Shows a window's open tabs as a row of widgets that follows the tab model. When the file list
 * changes, its signature is compared with the stored one, which leads either to a rebuild of the
 * row or just to a refresh of the dots. Selection and modified state are applied to the existing
 * tabs. The dots are matched to files by position, so the row must keep the model's order. A press
 * on a tab selects it in the model, and the highlight follows from the model's signal; the cross
 * emits closeRequested and leaves the closing to the owner.
 */
#include "app/workspace/editor_tab_strip.h"

#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "state/app_state.h"
#include "tree/file_icon.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

namespace {

// The theme is asked once, on the first call; later calls return the same stored colour.
const QColor &tabStripColor() {
    static const QColor colour = TRVTheme::editorDivider();
    return colour;
}

// Cuts the folders off first, so a dot in a folder name is not taken for an extension:
// "v1.2/README" gives an empty string, "css/Site.CSS" gives "css" and ".htaccess" gives
// "htaccess".
QString lowerExtension(const QString &name) {
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

// The row inside the scroll area: the strip's colour and its bottom line.
class EditorTabRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Shows through where no tab lies, such as to the right of the last one. Tabs cover the row,
    // which is why they draw the bottom line again themselves.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), tabStripColor());
        painter.fillRect(QRect(0, height() - 1, width(), 1), Qt::black);
    }
};

} // namespace

EditorTabCloseButton::EditorTabCloseButton(QWidget *parent) : QAbstractButton(parent) {
    // A click on the cross leaves the keyboard focus where it was, for example in the editor.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(QStringLiteral("Close"));
}

void EditorTabCloseButton::setDimmed(bool dimmed) {
    if (m_dimmed == dimmed) return;
    m_dimmed = dimmed;
    update();
}

void EditorTabCloseButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setOpacity(m_dimmed ? 0.5 : 1.0);
    const QPixmap cross = TRVIcons::pixmap(QStringLiteral("xmark"), TRVTheme::secondaryText(), 8, devicePixelRatioF());
    painter.drawPixmap(QPoint((width() - 8) / 2, (height() - 8) / 2), cross);
}

EditorTab::EditorTab(const QUuid &id, const QString &name, QWidget *parent)
    : QWidget(parent), m_id(id), m_name(name), m_shown(visibleName(name)) {
    const TRVFileIcon icon = fileIcon(lowerExtension(name));
    m_symbol = icon.symbol;
    m_tint = icon.tint;
    setFont(TRVTheme::smallFont());
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_shown);
    // sizeHint and placeCloseButton both read m_close, so the button has to exist before either
    // runs.
    m_close = new EditorTabCloseButton(this);
    m_close->resize(m_close->sizeHint());
    m_close->setDimmed(true);
}

int EditorTab::nameWidth() const { return QFontMetrics(font()).horizontalAdvance(m_shown); }

// With the 12 px close button, a name 50 px wide gives 16 + 12 + 6 + 50 + 6 + 12 + 16 = 118 px.
// The dot and its gap add 13, making 131.
QSize EditorTab::sizeHint() const {
    int width = padding + iconFrame + spacing + nameWidth() + spacing + m_close->sizeHint().width() + padding;
    if (m_modified) width += dotSize + spacing;
    return {width, height};
}

// Used for both painting and the tooltip, so the two agree. The x must follow the same sum as
// sizeHint: for a 50 px name the dot starts at 90 and ends at 97, 6 px before the close button at
// 103.
QRect EditorTab::modifiedMarkRect() const {
    if (!m_modified) return {};
    const int x = padding + iconFrame + spacing + nameWidth() + spacing;
    return {x, (height - dotSize) / 2, dotSize, dotSize};
}

void EditorTab::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    m_close->setDimmed(!selected);
    update();
}

// The dot changes the tab's width, so the layout is told and the tab resized at once. A hidden
// widget gets its resize event only when it is shown, as with a new tab in rebuild, so the close
// button is also placed here.
void EditorTab::setModified(bool modified) {
    if (m_modified == modified) return;
    m_modified = modified;
    updateGeometry();
    resize(sizeHint());
    placeCloseButton();
    update();
}

// Measured from the trailing edge, so the button moves along when the dot widens the tab.
void EditorTab::placeCloseButton() {
    const QSize size = m_close->sizeHint();
    m_close->move(width() - padding - size.width(), (height - size.height()) / 2);
}

void EditorTab::resizeEvent(QResizeEvent *) { placeCloseButton(); }

void EditorTab::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), m_selected ? TRVTheme::editorBackground() : tabStripColor());
    // The trailing edge and the strip's bottom line, drawn over the tab.
    painter.fillRect(QRect(width() - 1, 0, 1, height), Qt::black);
    painter.fillRect(QRect(0, height - 1, width(), 1), Qt::black);

    int x = padding;
    // The pixmap is kept between paints and made again when the pixel ratio changes, as when the
    // window moves to a screen with another scale.
    if (m_icon.isNull() || !qFuzzyCompare(m_icon.devicePixelRatio(), devicePixelRatioF()))
        m_icon = TRVIcons::pixmap(m_symbol, m_tint, 10, devicePixelRatioF());
    painter.setOpacity(m_selected ? 1.0 : 0.6);
    painter.drawPixmap(QPoint(x + (iconFrame - 10) / 2, (height - 10) / 2), m_icon);
    painter.setOpacity(1.0);
    x += iconFrame + spacing;

    // Plain text: an "&" in a name is drawn, never taken for a mnemonic.
    painter.setFont(font());
    painter.setPen(m_selected ? QColor(Qt::white) : TRVTheme::secondaryText());
    painter.drawText(QRect(x, 0, nameWidth() + 1, height), Qt::AlignLeft | Qt::AlignVCenter, m_shown);

    if (m_modified) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TRVTheme::amber());
        painter.drawEllipse(modifiedMarkRect());
    }
}

void EditorTab::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) emit clicked(m_id);
    // Other buttons are accepted too, so their presses don't travel on to the row.
    event->accept();
}

bool EditorTab::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (m_modified && modifiedMarkRect().adjusted(-2, -2, 2, 2).contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Unsaved changes"), this);
        else
            QToolTip::hideText();
        // The 7 px dot answers within 2 px around it. Elsewhere on the tab the event still counts
        // as handled, so no parent's tooltip appears.
        return true;
    }
    return QWidget::event(event);
}

EditorTabStrip::EditorTabStrip(AppState &state, QWidget *parent) : QScrollArea(parent), m_state(state) {
    setObjectName(QStringLiteral("EditorTabStrip"));
    setFixedHeight(EditorTab::height);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    m_row = new EditorTabRow(this);
    m_row->setFixedHeight(EditorTab::height);
    auto *layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch stays the last item and holds the tabs to the left; rebuild inserts tabs in
    // front of it.
    layout->addStretch(1);
    setWidget(m_row);

    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, [this] {
        if (signature() != m_signature) rebuild();
        else updateMarks();
    });
    // A keystroke changes one tab's text: its dot follows its modified state.
    connect(&m_state.tabs(), &Tabs::tabModifiedChanged, this, &EditorTabStrip::updateMark);
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, &EditorTabStrip::updateSelection);
    // The signals report later changes only, so files already open are picked up here.
    rebuild();
}

QString EditorTabStrip::tabText(int index) const {
    const EditorTab *t = tab(index);
    return t ? t->shownName() : QString();
}

// Reads the selection from the tabs themselves, so it tells what the strip shows.
int EditorTabStrip::currentIndex() const {
    for (int i = 0; i < m_tabs.size(); ++i)
        if (m_tabs.at(i)->isSelected()) return i;
    return -1;
}

bool EditorTabStrip::showsModifiedMark(int index) const {
    const EditorTab *t = tab(index);
    return t && t->showsModifiedMark();
}

// Holds what calls for a rebuild: identifier, kind, name and, through the sequence, order. The
// modified state is left out on purpose of speed of typing: a keystroke leaves the signature
// equal. The null character ends each name, so neighbouring entries can't run together.
QString EditorTabStrip::signature() const {
    QString result;
    for (const OpenFile &file : m_state.tabs().openFiles())
        result += file.id.toString(QUuid::Id128) + QLatin1Char(char('0' + int(file.kind))) + file.name + QChar(0);
    return result;
}

void EditorTabStrip::rebuild() {
    m_signature = signature();
    auto *layout = static_cast<QHBoxLayout *>(m_row->layout());
    // Tabs that keep their identifier and name are kept; the others are made anew.
    QHash<QUuid, EditorTab *> kept;
    // All old tabs leave the layout first, so the insert positions below count new entries alone.
    // Going from files A, B to A, C reuses A's widget, makes one for C and leaves B in the hash to
    // be deleted.
    for (EditorTab *old : std::as_const(m_tabs)) {
        layout->removeWidget(old);
        kept.insert(old->id(), old);
    }
    m_tabs.clear();
    const OpenFileList &files = m_state.tabs().openFiles();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const OpenFile &file = files.at(i);
        EditorTab *tab = kept.take(file.id);
        if (tab && tab->name() != file.name) {
            // A renamed file's old tab goes back into the hash, so the loop at the end removes it.
            kept.insert(file.id, tab);
            tab = nullptr;
        }
        if (!tab) {
            tab = new EditorTab(file.id, file.name, m_row);
            connect(tab, &EditorTab::clicked, this, [this](const QUuid &id) { m_state.tabs().selectTab(id); });
            // The identifier is captured by value, because the file reference does not outlive
            // this loop.
            connect(tab->closeButton(), &QAbstractButton::clicked, this, [this, id = file.id] { emit closeRequested(id); });
        }
        tab->setModified(file.isModified());
        layout->insertWidget(int(i), tab);
        tab->show();
        m_tabs.append(tab);
    }
    for (EditorTab *old : std::as_const(kept)) {
        // Not now: the click that closed the tab may still be on its way out of its button.
        old->hide();
        old->deleteLater();
    }
    // New tabs start unselected, so the selection is applied again.
    updateSelection();
}

// With no selected file every tab is deselected. The scrolling is queued, and by then a rebuild
// may have deleted the tab, hence the guarded pointer.
void EditorTabStrip::updateSelection() {
    const std::optional<QUuid> selected = m_state.tabs().selectedFileID();
    for (EditorTab *tab : std::as_const(m_tabs)) {
        const bool isSelected = selected && tab->id() == *selected;
        tab->setSelected(isSelected);
        if (isSelected) {
            // From the event loop, once the tabs are in place.
            QMetaObject::invokeMethod(this, [this, tab = QPointer<EditorTab>(tab)] {
                if (!tab) return;
                m_row->layout()->activate();
                // The row gets its final width before scrolling: tabs of 560 px in a 400 px
                // viewport need a 560 px row, while 240 px of tabs still fill 400.
                m_row->resize(std::max(viewport()->width(), m_row->sizeHint().width()), EditorTab::height);
                ensureWidgetVisible(tab, 0, 0);
            }, Qt::QueuedConnection);
        }
    }
}

// Matches by position, which holds because the caller has just found the signature unchanged.
void EditorTabStrip::updateMarks() {
    const OpenFileList &files = m_state.tabs().openFiles();
    for (qsizetype i = 0; i < files.size() && i < m_tabs.size(); ++i) m_tabs.at(i)->setModified(files.at(i).isModified());
}

void EditorTabStrip::updateMark(const QUuid &id) {
    const auto index = m_state.tabs().tabIndex(id);
    // Ignores an identifier the model doesn't know, or a position the strip has no tab for yet.
    if (!index || *index >= m_tabs.size()) return;
    m_tabs.at(*index)->setModified(m_state.tabs().openFiles().at(*index).isModified());
}

void EditorTabStrip::wheelEvent(QWheelEvent *event) {
    // Either wheel direction scrolls the strip sideways.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    // The larger axis wins, and a tie goes to the vertical one. A wheel notch of 120 angle units
    // becomes 30 px; the scroll bar clamps the result at both ends.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
    event->accept();
}
