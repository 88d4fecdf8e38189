/*
 * Draws a three-quarter arc that a timer turns in twelve steps per revolution, the timer running
 * from the show event to the hide event.
 */
#include "app/common/spinner.h"

#include <QPainter>
#include <QPalette>

TRVSpinner::TRVSpinner(int size, QWidget *parent, std::optional<QColor> colour)
    : QWidget(parent), m_colour(std::move(colour)) {
    setFixedSize(size, size);
    m_timer.setInterval(80);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void TRVSpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void TRVSpinner::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void TRVSpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = width() >= 12 ? 1.5 : 1.2;
    const QColor colour = m_colour.value_or(palette().color(QPalette::PlaceholderText));
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, positive anticlockwise, so the minus turns the
    // arc clockwise: step 3 starts it at -90 degrees. The inset keeps the stroke inside the
    // widget.
    painter.drawArc(QRectF(rect()).adjusted(pen, pen, -pen, -pen), -m_step * 30 * 16, 270 * 16);
}
