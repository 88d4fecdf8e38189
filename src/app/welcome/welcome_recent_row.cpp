/*
 * Builds one row of the welcome card's recent projects: a wide button holding an icon and two or
 * three lines of shortened text, with a remove button beside it. The row only emits signals
 * carrying its own copy of the project, so whoever listens does the opening and removing. Text,
 * colours and reachability are fixed in the constructor, so a change in any of them needs a new
 * row. After that only the pointer and the width alter what it shows.
 */
#include "app/welcome/welcome_recent_row.h"

#include "app/common/icons.h"
#include "platform/plain_text.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

TRVWelcomeElidedLabel::TRVWelcomeElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode) {
    // A project's name or path is never read as markup.
    setTextFormat(Qt::PlainText);
    // The width hint is ignored because it comes from the shortened text. Otherwise each setText()
    // during a resize could change the width the layout gives back.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TRVWelcomeElidedLabel::setFullText(const QString &text) {
    m_text = text;
    updateElided();
}

// Zero width lets the row shrink below its text; the height still follows the font.
QSize TRVWelcomeElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void TRVWelcomeElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    updateElided();
}

void TRVWelcomeElidedLabel::updateElided() {
    // Always cuts from the full text, not from the label's current text, so a label that grows
    // wider gets its characters back. Nothing here reacts to a font change, so the font has to be
    // set before the text.
    setText(fontMetrics().elidedText(m_text, m_mode, qMax(0, width())));
}

TRVWelcomeRowButton::TRVWelcomeRowButton(QWidget *parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
}

qreal TRVWelcomeRowButton::highlight() const {
    // Pressed is tested first, since a pressed button is normally under the pointer as well.
    if (isDown()) return 0.12;
    if (m_hovering) return 0.06;
    return 0;
}

void TRVWelcomeRowButton::paintEvent(QPaintEvent *) {
    const qreal alpha = highlight();
    if (alpha <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tint is the text colour at low alpha, so it darkens a light theme and lightens a dark
    // one.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(float(alpha));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, fill);
}

void TRVWelcomeRowButton::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TRVWelcomeRowButton::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

namespace {
// Scales the base font, so 13 points at 0.85 becomes 11.05. The base must be sized in points:
// pointSizeF() returns -1 for a font sized in pixels.
QFont welcomeRowFont(const QFont &base, qreal scale, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}
} // namespace

TRVWelcomeRecentRow::TRVWelcomeRecentRow(const ProjectBookmark &project, const TRVWelcomeRowText &text,
                                         bool reachable, const QColor &accent, QWidget *parent)
    : QWidget(parent), m_project(project) {
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    m_main = new TRVWelcomeRowButton(this);
    auto *content = new QHBoxLayout(m_main);
    content->setContentsMargins(6, 4, 6, 4);
    content->setSpacing(8);
    auto *icon = new QLabel(m_main);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    // A folder that can't be reached gets the question mark icon in the caption colour instead of
    // the accent.
    icon->setPixmap(TRVIcons::pixmap(reachable ? QStringLiteral("folder") : QStringLiteral("questionmark.folder"),
                                     reachable ? accent : secondary, 16, devicePixelRatioF()));
    content->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    m_name = new TRVWelcomeElidedLabel(Qt::ElideMiddle, m_main);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(welcomeRowFont(font(), 1.0, text.semibold ? QFont::DemiBold : QFont::Normal));
    m_name->setFullText(text.name);
    lines->addWidget(m_name);
    QPalette captionPalette = palette();
    captionPalette.setColor(QPalette::WindowText, secondary);
    m_detail = new TRVWelcomeElidedLabel(Qt::ElideLeft, m_main);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setFont(welcomeRowFont(font(), 0.85, QFont::Normal));
    m_detail->setPalette(captionPalette);
    m_detail->setFullText(text.detail);
    lines->addWidget(m_detail);
    // The third line exists only when there is connection text; otherwise m_connection stays null.
    if (!text.connection.isEmpty()) {
        m_connection = new TRVWelcomeElidedLabel(Qt::ElideMiddle, m_main);
        m_connection->setObjectName(QStringLiteral("connection"));
        m_connection->setFont(m_detail->font());
        m_connection->setPalette(captionPalette);
        m_connection->setFullText(text.connection);
        lines->addWidget(m_connection);
    }
    content->addLayout(lines, 1);
    m_main->setToolTip(plainToolTip(text.tooltip));
    m_main->setEnabled(text.enabled);
    if (!text.enabled) {
        auto *dim = new QGraphicsOpacityEffect(m_main);
        dim->setOpacity(0.45);
        m_main->setGraphicsEffect(dim);
    }
    row->addWidget(m_main, 1);
    // An unreachable row may still be enabled and show its tooltip, but a click on it emits
    // nothing.
    connect(m_main, &QAbstractButton::clicked, this, [this, reachable] {
        if (reachable) emit openRequested(m_project);
    });

    // A sibling of the main button, not its child, so it stays usable and undimmed when that one
    // is disabled, and clicking it doesn't also open the project.
    m_remove = new QToolButton(this);
    m_remove->setAutoRaise(true);
    m_remove->setFocusPolicy(Qt::NoFocus);
    m_remove->setIcon(TRVIcons::icon(QStringLiteral("xmark.circle.fill"), secondary, 12));
    m_remove->setToolTip(QStringLiteral("Remove from Projects. Same as the Projects palette and Settings \u25b8 "
                                        "Projects: nothing is deleted from disk."));
    m_remove->setAccessibleName(QStringLiteral("Remove from Projects"));
    m_remove->setContentsMargins(0, 0, 2, 0);
    // Kept in its place, invisible, so the row doesn't move when it shows.
    m_removeOpacity = new QGraphicsOpacityEffect(m_remove);
    m_removeOpacity->setOpacity(0);
    m_remove->setGraphicsEffect(m_removeOpacity);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    connect(m_remove, &QToolButton::clicked, this, [this] { emit removeRequested(m_project); });
}

qreal TRVWelcomeRecentRow::removeOpacity() const { return m_removeOpacity->opacity(); }

// Qt sends no leave event to the row while the pointer moves among its children, so the remove
// button stays visible on the way to it.
void TRVWelcomeRecentRow::enterEvent(QEnterEvent *event) {
    m_removeOpacity->setOpacity(1);
    QWidget::enterEvent(event);
}

void TRVWelcomeRecentRow::leaveEvent(QEvent *event) {
    m_removeOpacity->setOpacity(0);
    QWidget::leaveEvent(event);
}
