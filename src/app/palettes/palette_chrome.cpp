/*
 * Builds the frame around a palette's content: a container with rounded corners holds a chrome
 * view, which stacks a top strip for dragging, a header with an options menu, the content itself
 * and, for resizable palettes, a grip. The drag areas and the grip act on whatever top-level
 * window they stand in, and leave limits and screen bounds to the palette geometry and manager.
 * Closing and resetting also go through the shared manager, by the palette's name. The options
 * menu is put together anew from the content each time it opens. Colours come from the widget
 * palette, so the chrome follows light and dark themes.
 */
#include "app/palettes/palette_chrome.h"

#include "app/palettes/palette_roots.h"
#include "app/common/role_menu.h"
#include "app/common/theme.h"
#include "palettes/palette_manager.h"
#include "palettes/palette_window.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"

#include <QAction>
#include <QCursor>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

using TRVPaletteGeometry::displayName;

// Replaces the colour's alpha rather than scaling it: a colour already at 0.5 given 0.12 ends at
// 0.12. The colour is taken by value, so the caller's stays as it was.
QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Read from the widget at each call and not kept, so a repaint after a theme change picks up the
// new colour.
QColor textColour(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }
// Secondary text: the text colour, half faded, legible on light and dark.
QColor secondaryColour(const QWidget *widget) { return withAlpha(textColour(widget), 0.55); }

// A one-pixel line between the chrome's parts.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(textColour(this), 0.12));
    }
};

// Matches by prefix, so variants such as "wayland-egl" count too.
bool underWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

} // namespace

// TRVElidedLabel

TRVElidedLabel::TRVElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text) {
    // The height is fixed to the hint's one line of text, while the width may shrink down to the
    // ellipsis and let the text be cut.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The size hint depends on the text, so the layout must be told as well as the paint. An unchanged
// text returns early and costs neither.
void TRVElidedLabel::setText(const QString &text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

// Worked out from the current width at each call, so nothing has to be refreshed on a resize; a
// text that fits comes back whole.
QString TRVElidedLabel::displayedText() const {
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize TRVElidedLabel::sizeHint() const {
    // The exact advance, rounded up: eliding measures in fractions of a pixel.
    const int advance = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_text)));
    // The spare pixel keeps a label given exactly its hint from being elided by rounding: an
    // advance of 40.2 becomes 41, then 42. An empty text takes no width at all.
    return QSize(m_text.isEmpty() ? 0 : advance + 1, fontMetrics().height());
}

// A layout may squeeze the label to a lone ellipsis, but a text narrower than the ellipsis asks
// only for its own width, and an empty one for 0.
QSize TRVElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return QSize(std::min(metrics.horizontalAdvance(QChar(0x2026)), sizeHint().width()), metrics.height());
}

// Shows the full text as a tooltip, but only while it is cut off and no tooltip was set
// explicitly; a set one takes the normal path through QWidget.
bool TRVElidedLabel::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (isElided()) {
            QToolTip::showText(help->globalPos(), plainToolTip(m_text), this, rect());
        } else {
            // Nothing is hidden from the reader, so a tooltip still on screen is taken down, and
            // the ignored event may go on to the parent.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

// Only the colour changes, so a repaint is enough and the layout is left alone.
void TRVElidedLabel::setSecondary(bool secondary) {
    m_secondary = secondary;
    update();
}

void TRVElidedLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(m_secondary ? secondaryColour(this) : palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

// TRVPaletteDragArea

TRVPaletteDragArea::TRVPaletteDragArea(QWidget *parent) : QWidget(parent) {}

// Starts a window move with the left button. Other buttons go to the base class and so may reach
// the parent.
void TRVPaletteDragArea::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (underWayland()) {
        // No client may place its windows there; the compositor moves it.
        if (QWindow *handle = window()->windowHandle()) handle->startSystemMove();
        // Returns with m_dragging unset, so the move and release handlers below leave the
        // compositor's move alone.
        return;
    }
    m_dragging = true;
    // The distance from the window's corner to the pointer, kept for the whole drag. With the
    // window at (100, 100), a press at (130, 105) stores (30, 5); a pointer at (150, 125) then
    // puts the window at (120, 120). pos() and move() both count the window frame, so the two
    // agree.
    m_offset = event->globalPosition().toPoint() - window()->pos();
}

void TRVPaletteDragArea::mouseMoveEvent(QMouseEvent *event) {
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    window()->move(event->globalPosition().toPoint() - m_offset);
}

void TRVPaletteDragArea::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The window follows the pointer freely during the drag and is clamped to the screen only
    // here, once, at the end. Windows that are not palette windows are left where they were
    // dropped.
    m_dragging = false;
    if (auto *panel = dynamic_cast<TRVPaletteWindow *>(window()))
        TRVPaletteManager::shared().clampPaletteToScreen(*panel);
}

// TRVPaletteDragStrip

TRVPaletteDragStrip::TRVPaletteDragStrip(QWidget *parent) : TRVPaletteDragArea(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TRVPaletteDragStrip::paintEvent(QPaintEvent *) {
    // Leaves 4 pixels clear on either side; a strip of 8 pixels or less has no room for grooves
    // and draws nothing.
    const int width = this->width() - 8;
    if (width <= 0) return;
    QPainter painter(this);
    const QColor dark = withAlpha(textColour(this), 0.35);
    const QColor light = withAlpha(Qt::white, TRVTheme::isDark(palette()) ? 0.18 : 0.6);
    // Two grooves, each a dark line with a light line just above it.
    const int top = qRound(height() / 2.0 - 2.5);
    // In a strip 10 pixels high top is 3, so the lines fall on rows 3 and 4, then 6 and 7, with
    // row 5 left bare between the grooves.
    painter.fillRect(QRect(4, top, width, 1), light);
    painter.fillRect(QRect(4, top + 1, width, 1), dark);
    painter.fillRect(QRect(4, top + 3, width, 1), light);
    painter.fillRect(QRect(4, top + 4, width, 1), dark);
}

// TRVPaletteResizeGrip

TRVPaletteResizeGrip::TRVPaletteResizeGrip(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("paletteResizeGrip"));
    setFixedSize(15, 15);
    setCursor(Qt::SizeVerCursor);
}

void TRVPaletteResizeGrip::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The move handler works only between this and the release, with m_press as its reference
    // point for the whole drag.
    m_pressed = true;
    // Where the press was, not where the pointer is once the event is handled.
    m_press = TRVPaletteGeometry::gripPress(QRectF(window()->geometry()), event->globalPosition().y());
}

void TRVPaletteResizeGrip::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // Each move starts from the window's present geometry, and only the pointer's height is passed
    // on, so sideways movement has no effect. An empty result leaves the window as it is.
    QWidget *top = window();
    const QRectF frame(top->geometry());
    const std::optional<QRectF> resized = TRVPaletteGeometry::gripDrag(
        frame, m_press, event->globalPosition().y(), TRVPaletteManager::screenAreaOf(frame));
    // The window's own size limits still hold.
    if (resized) top->setGeometry(resized->toRect());
}

void TRVPaletteResizeGrip::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_pressed = false;
}

void TRVPaletteResizeGrip::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(textColour(this), 0.45), 1));
    const qreal right = width();
    const qreal bottom = height();
    QPainterPath hatching;
    // Diagonals across the bottom right corner, each 3.5 pixels further out. At the fixed width of
    // 15 the loop runs for d = 4, 7.5 and 11, which gives three lines.
    for (qreal d = 4; d <= width() - 3; d += 3.5) {
        hatching.moveTo(right - 3, bottom - d);
        hatching.lineTo(right - d, bottom - 3);
    }
    painter.drawPath(hatching);
}

// TRVPaletteChromeView

TRVPaletteChromeView::TRVPaletteChromeView(const QString &name, QWidget *content, QWidget *parent)
    : QWidget(parent), m_name(name), m_content(content) {
    setObjectName(QStringLiteral("paletteChrome"));
    // The shown name is only for texts on screen; the manager is always addressed by the original
    // name.
    const QString shown = displayName(name);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The top strip: the close button, then the ridges; all of it but the
    // button moves the window.
    auto *stripRow = new TRVPaletteDragArea(this);
    stripRow->setObjectName(QStringLiteral("paletteStrip"));
    stripRow->setFixedHeight(10);
    auto *stripLayout = new QHBoxLayout(stripRow);
    stripLayout->setContentsMargins(4, 0, 4, 0);
    stripLayout->setSpacing(5);
    m_close = new QToolButton(stripRow);
    m_close->setObjectName(QStringLiteral("paletteClose"));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(10, 10);
    m_close->setIconSize(QSize(8, 8));
    m_close->setToolTip(QStringLiteral("Close ") + shown);
    // Neither button takes the keyboard focus, so a click on the chrome leaves it where it was in
    // the content.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    // The name is captured by value because the parameter is a reference that may be gone by the
    // time of the click.
    connect(m_close, &QToolButton::clicked, this, [name] { TRVPaletteManager::shared().hide(name); });
    m_strip = new TRVPaletteDragStrip(stripRow);
    stripLayout->addWidget(m_close, 0, Qt::AlignVCenter);
    stripLayout->addWidget(m_strip, 1);
    stack->addWidget(stripRow);
    stack->addWidget(new Divider(this));

    // The header: the title (the mouse goes through it to the header, which
    // moves the window) and the options button.
    m_header = new TRVPaletteDragArea(this);
    m_header->setObjectName(QStringLiteral("paletteHeader"));
    m_header->setFixedHeight(23);
    auto *titleRow = new QHBoxLayout(m_header);
    titleRow->setContentsMargins(8, 4, 8, 4);
    titleRow->setSpacing(4);
    m_title = new TRVElidedLabel(shown, m_header);
    m_title->setObjectName(QStringLiteral("paletteTitle"));
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(10);
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_title->setSecondary(true);
    m_options = new QToolButton(m_header);
    m_options->setObjectName(QStringLiteral("paletteOptions"));
    m_options->setAutoRaise(true);
    m_options->setFixedSize(22, 15);
    m_options->setIconSize(QSize(12, 12));
    m_options->setToolTip(shown + QStringLiteral(" Options"));
    m_options->setFocusPolicy(Qt::NoFocus);
    // A plain click opens the menu at once; the style sheet below removes the arrow, which would
    // crowd a button of 22 by 15 pixels.
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"
                                            "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_menu = new TRVRoleMenu(m_options);
    // A content's entries explain themselves in their help texts.
    m_menu->setToolTipsVisible(true);
    m_options->setMenu(m_menu);
    // Refilling just before the menu opens lets its entries match the content's state at that
    // moment.
    connect(m_menu, &QMenu::aboutToShow, this, &TRVPaletteChromeView::rebuildOptionsMenu);
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_options, 0, Qt::AlignVCenter);
    stack->addWidget(m_header);
    stack->addWidget(new Divider(this));

    // A content of fixed width stands in the middle.
    if (m_content->maximumWidth() < QWIDGETSIZE_MAX) stack->addWidget(m_content, 1, Qt::AlignHCenter);
    else stack->addWidget(m_content, 1);

    // The grip is in no layout: it floats above the content, and resizeEvent puts it in its
    // corner. Other palettes have none, so later uses must test for it.
    if (TRVPaletteGeometry::isResizable(name)) {
        m_grip = new TRVPaletteResizeGrip(this);
        m_grip->raise();
    }
    tintIcons();
    // Fills the menu once before its first opening. This already asks the content for its actions,
    // so the content must be fully built when it is handed in.
    rebuildOptionsMenu();
}

// The colour is drawn into the icons, so they must be made again whenever the palette changes.
void TRVPaletteChromeView::tintIcons() {
    m_close->setIcon(TRVIcons::icon(QStringLiteral("xmark"), secondaryColour(this), 8));
    m_options->setIcon(TRVIcons::icon(QStringLiteral("line.3.horizontal"), secondaryColour(this), 12));
}

void TRVPaletteChromeView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) tintIcons();
}

void TRVPaletteChromeView::rebuildOptionsMenu() {
    // Deletes the entries the menu itself created, Close and Reset, along with their connections.
    // Actions the content owns are only taken out and can be added again.
    m_menu->clear();
    // The content's items: the last widget in the content's tree that has any.
    QList<QAction *> own;
    // The cast goes from a widget to an interface that is not a QWidget, so it needs dynamic_cast
    // and yields null for ordinary widgets. A content with no actions does not displace those
    // found before it.
    auto consider = [&own](QWidget *widget) {
        if (auto *content = dynamic_cast<TRVPaletteContent *>(widget)) {
            const QList<QAction *> items = content->paletteMenuActions();
            if (!items.isEmpty()) own = items;
        }
    };
    // findChildren leaves out the widget it is called on, so the content is asked separately, and
    // first; a nested content with actions then overrides it.
    consider(m_content);
    for (QWidget *widget : m_content->findChildren<QWidget *>()) consider(widget);
    if (!own.isEmpty()) {
        m_menu->addActions(own);
        m_menu->addSeparator();
    }
    const QString name = m_name;
    QAction *close = m_menu->addAction(QStringLiteral("Close ") + displayName(name));
    connect(close, &QAction::triggered, this, [name] { TRVPaletteManager::shared().hide(name); });
    m_menu->addSeparator();
    QAction *reset = m_menu->addAction(QStringLiteral("Reset All Palettes") + QChar(0x2026));
    connect(reset, &QAction::triggered, this, [] {
        // A signal handler cannot await, so the reset runs as a detached task. The lambda captures
        // nothing, so the coroutine does not depend on the closure staying alive.
        startDetached([]() -> QCoro::Task<> { co_await TRVPaletteManager::shared().resetAll(); });
    });
}

void TRVPaletteChromeView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_grip) {
        m_grip->move(width() - m_grip->width(), height() - m_grip->height());
        // Raised again so that no sibling added since covers the grip and takes its presses.
        m_grip->raise();
    }
}

// TRVPaletteContainer

TRVPaletteContainer::TRVPaletteContainer(TRVPaletteChromeView *chrome, QWidget *parent)
    : QWidget(parent), m_chrome(chrome) {
    setObjectName(QStringLiteral("paletteContainer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome);
}

// The outline is rounded to whole pixels, since a region has no partly covered ones; the soft edge
// comes from the painting below.
QRegion TRVPaletteContainer::roundedMask(const QSize &size) {
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
    return QRegion(outline.toFillPolygon().toPolygon());
}

void TRVPaletteContainer::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(outline, withAlpha(palette().color(QPalette::Window), 0.95));
}

void TRVPaletteContainer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The corners stay clear without a compositor too.
    QWidget *top = window();
    // The mask belongs to the top-level window and is cut to that window's size, not this
    // widget's. It is set only when it differs, which spares the window system needless work.
    const QRegion mask = roundedMask(top->size());
    if (top->mask() != mask) top->setMask(mask);
}

// TRVPaletteFooter

TRVPaletteFooter::TRVPaletteFooter(QWidget *actions, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("paletteFooter"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(new Divider(this));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(12);
    m_count = new TRVElidedLabel(QString(), this);
    m_count->setObjectName(QStringLiteral("paletteFooterCount"));
    QFont font = m_count->font();
    font.setPointSizeF(11);
    m_count->setFont(font);
    m_count->setSecondary(true);
    // Stays hidden until setCount is given a text.
    m_count->hide();
    row->addWidget(m_count, 0);
    // The stretch pushes the actions to the right. They may be null, which leaves just the count
    // and the corner.
    row->addStretch(1);
    if (actions) row->addWidget(actions, 0);
    // An empty square that holds the actions off the right edge by 12 + 13 + 8 = 33 pixels, clear
    // of the 15-pixel grip when the footer ends in the palette's corner.
    auto *corner = new QWidget(this);
    corner->setObjectName(QStringLiteral("paletteFooterCorner"));
    corner->setFixedSize(13, 13);
    row->addWidget(corner, 0);
    stack->addLayout(row);
}

void TRVPaletteFooter::setCount(const QString &count) {
    m_count->setText(count);
    // A hidden label takes no part in the layout, so an empty count leaves no gap in the row.
    m_count->setVisible(!count.isEmpty());
}

// The layouts make the content a child of the chrome and the chrome a child of the container, so
// deleting the container deletes them all. The content must not be null, because the chrome reads
// its width limit and asks it for menu actions while being built.
TRVPaletteContainer *makePaletteContainer(const QString &name, QWidget *content) {
    return new TRVPaletteContainer(new TRVPaletteChromeView(name, content));
}
