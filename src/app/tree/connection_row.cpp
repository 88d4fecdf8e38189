/*
 * Paints one saved connection as a sidebar row and turns mouse events into signals. The
 * connection, the active flag and the link state are set in the constructor and have no setters,
 * so showing a new state takes a new row. The size hint and the painting use the same fonts,
 * paddings and gaps, and must be changed together or the text no longer fits the row. While an
 * active link is connecting, a timer advances the spinner and asks for a repaint.
 */
#include "app/tree/connection_row.h"

#include "app/common/theme.h"
#include "app/common/icons.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

// The active row's fill is inset by 8 on each side and the content by 8 + 10 = 18, so the text
// keeps a margin of 10 inside the fill.
constexpr int kOuterInset = 8;
constexpr int kHorizontalPadding = 10;
constexpr int kVerticalPadding = 5;

QFont connectionNameFont(bool active) {
    QFont font = TRVTheme::bodyFont();
    if (active) font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

ConnectionRow::ConnectionRow(ConnectionConfig connection, bool isActive, ConnectionState state, QWidget *parent)
    : QWidget(parent), m_connection(std::move(connection)), m_isActive(isActive), m_state(std::move(state)) {
    setObjectName(QStringLiteral("ConnectionRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(m_connection.name);
    // Only an active, connecting row needs a timer. Twelve steps of 80 ms make one turn in 960 ms,
    // and as a child of the row the timer ends with it.
    if (m_isActive && m_state.is(ConnectionState::Case::connecting)) {
        m_spin = new QTimer(this);
        m_spin->setInterval(80);
        connect(m_spin, &QTimer::timeout, this, [this] {
            m_spinStep = (m_spinStep + 1) % 12;
            update();
        });
        m_spin->start();
    }
}

QString ConnectionRow::protocolLabel(TransferProtocol protocol) {
    switch (protocol) {
    case TransferProtocol::ftp: return QStringLiteral("FTP");
    case TransferProtocol::ftps: return QStringLiteral("FTPS (TLS)");
    case TransferProtocol::sftp: return QStringLiteral("SFTP");
    }
    return {};
}

QString ConnectionRow::detailText() const {
    return protocolLabel(m_connection.proto) + QStringLiteral(" · ") + m_connection.username + '@' +
           m_connection.host + QStringLiteral(" · ") + m_connection.remotePath;
}

// A row 200 wide has its content from x = 18 with a width of 164.
QRect ConnectionRow::contentRect() const {
    return rect().adjusted(kOuterInset + kHorizontalPadding, kVerticalPadding, -(kOuterInset + kHorizontalPadding),
                           -kVerticalPadding);
}

QString ConnectionRow::shownDetailText() const {
    // Eliding in the middle keeps the protocol at the start and the end of the remote path
    // readable.
    return QFontMetrics(TRVTheme::captionFont()).elidedText(detailText(), Qt::ElideMiddle, contentRect().width());
}

// The vertical policy is Fixed, so this is the height a layout gives the row. With a name font 17
// high and a caption font 14 high, an inactive row takes 10 + 17 = 27 and an active one 27 + 3 +
// 14 = 44. The floor of 14 leaves room for the globe when the font is small.
QSize ConnectionRow::sizeHint() const {
    int height = kVerticalPadding * 2 + std::max(QFontMetrics(connectionNameFont(m_isActive)).height(), 14);
    if (m_isActive) height += 3 + QFontMetrics(TRVTheme::captionFont()).height();
    return QSize(200, height);
}

void ConnectionRow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_isActive) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect().adjusted(kOuterInset, 0, -kOuterInset, 0)), 6, 6);
        painter.fillPath(fill, TRVTheme::sidebarRowFill());
    }
    const QRect content = contentRect();
    const QColor ink = m_isActive ? TRVTheme::ink() : TRVTheme::inkSecondary();
    const QFont font = connectionNameFont(m_isActive);
    const int lineHeight = std::max(QFontMetrics(font).height(), 14);
    const QRect line(content.left(), content.top(), content.width(), lineHeight);

    painter.drawPixmap(QPointF(line.left(), line.center().y() - 5.5),
                       TRVIcons::pixmap(QStringLiteral("globe"), ink, 11, devicePixelRatioF()));
    // Tracks where the name must end. In a row 200 wide it starts at 181; a dot with its gap moves
    // it to 166, the spinner to 163. In other states no mark is drawn and the name may run to the
    // edge.
    int right = line.right();
    if (m_isActive) {
        const QRectF mark(right - 7, line.center().y() - 3.5, 7, 7);
        if (m_state.is(ConnectionState::Case::connected) || m_state.is(ConnectionState::Case::failed)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_state.is(ConnectionState::Case::connected) ? TRVTheme::brightGreen() : TRVTheme::red());
            painter.drawEllipse(mark);
            right -= 7 + 8;
        } else if (m_state.is(ConnectionState::Case::connecting)) {
            const QRectF spinner(right - 10, line.center().y() - 5, 10, 10);
            painter.setPen(QPen(TRVTheme::inkSecondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative
            // start makes the spinner turn clockwise. Step 3 starts at -90 degrees; the span of
            // 270 leaves a quarter open.
            painter.drawArc(spinner, -m_spinStep * 30 * 16, 270 * 16);
            right -= 10 + 8;
        }
    }
    painter.setFont(font);
    painter.setPen(ink);
    // The name starts after the 11-pixel globe and a gap of 8, and is elided at the end to what is
    // left before the mark.
    const QRect nameRect(line.left() + 11 + 8, line.top(), right - (line.left() + 11 + 8), lineHeight);
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(m_connection.name, Qt::ElideRight, nameRect.width()));
    if (m_isActive) {
        painter.setFont(TRVTheme::captionFont());
        painter.setPen(TRVTheme::inkSecondary());
        // QRect::bottom() is the last pixel row inside the line, so + 1 steps past it and + 3 is
        // the gap that sizeHint allows for.
        const QRect detail(content.left(), line.bottom() + 1 + 3, content.width(),
                           QFontMetrics(TRVTheme::captionFont()).height());
        painter.drawText(detail, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownDetailText());
    }
}

void ConnectionRow::mouseReleaseEvent(QMouseEvent *event) {
    // A click counts on release and only inside the row, so dragging off before letting go cancels
    // it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

// The position is passed in screen coordinates, so a receiver can place a menu there without
// knowing the row.
void ConnectionRow::contextMenuEvent(QContextMenuEvent *event) { emit contextMenuRequested(event->globalPos()); }
