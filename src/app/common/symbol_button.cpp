/*
 * Draws a small line symbol as a stroked path on a button of fixed size. A new symbol or new
 * colours schedule a repaint, and paintEvent passes the current symbol, with the colour for the
 * enabled or disabled state, to drawSymbol, which is static and so works with any painter.
 */
#include "app/common/symbol_button.h"

#include <QPainter>
#include <QPainterPath>

TRVSymbolButton::TRVSymbolButton(QString symbol, QSize frame, qreal stroke, QWidget *parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_frame(frame), m_stroke(stroke),
      m_enabled(Qt::white), m_disabled(Qt::gray) {
    setFixedSize(frame);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TRVSymbolButton::setSymbol(const QString &symbol) {
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    update();
}

void TRVSymbolButton::setColors(const QColor &enabled, const QColor &disabled) {
    m_enabled = enabled;
    m_disabled = disabled;
    update();
}

void TRVSymbolButton::drawSymbol(QPainter &painter, const QString &symbol, const QRectF &rect, const QColor &color,
                                 qreal stroke) {
    // The glyph fills a square of about half the frame's smaller side.
    const qreal side = std::min(rect.width(), rect.height()) * 0.5;
    const QPointF c = rect.center();
    // Half the glyph's side: a 24 by 16 rectangle gives side 8 and h 4, so a downward chevron is 8
    // wide and 4 high, while the cross fills the 8 by 8 square.
    const qreal h = side / 2;
    QPainterPath path;
    if (symbol == QLatin1String("chevron.down")) {
        path.moveTo(c.x() - h, c.y() - h / 2);
        path.lineTo(c.x(), c.y() + h / 2);
        path.lineTo(c.x() + h, c.y() - h / 2);
    } else if (symbol == QLatin1String("chevron.up")) {
        path.moveTo(c.x() - h, c.y() + h / 2);
        path.lineTo(c.x(), c.y() - h / 2);
        path.lineTo(c.x() + h, c.y() + h / 2);
    } else if (symbol == QLatin1String("chevron.right")) {
        path.moveTo(c.x() - h / 2, c.y() - h);
        path.lineTo(c.x() + h / 2, c.y());
        path.lineTo(c.x() - h / 2, c.y() + h);
    } else if (symbol == QLatin1String("xmark")) {
        path.moveTo(c.x() - h, c.y() - h);
        path.lineTo(c.x() + h, c.y() + h);
        path.moveTo(c.x() + h, c.y() - h);
        path.lineTo(c.x() - h, c.y() + h);
    }
    // The caller's pen, brush and hints come back at restore(). A name that matched no branch
    // leaves the path empty, so nothing is drawn.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

void TRVSymbolButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    drawSymbol(painter, m_symbol, rect(), currentColor(), m_stroke);
}
