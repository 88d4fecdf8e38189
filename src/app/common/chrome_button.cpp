#include "app/common/chrome_button.h"

#include "app/common/theme.h"
#include "app/common/icons.h"

#include <QPainter>
#include <QPainterPath>

TRVChromeButton::TRVChromeButton(QString title, QString systemImage, QColor tint, std::function<void()> action,
                                 QWidget *parent)
    : QAbstractButton(parent), m_title(std::move(title)), m_systemImage(std::move(systemImage)),
      m_tint(std::move(tint)), m_action(std::move(action)) {
    // Not setText(): an "&" in the title would become a keyboard mnemonic.
    setAccessibleName(m_title);
    setFont(TRVTheme::chromeButtonFont());
    // Clicks leave the keyboard focus where it was; no focus ring is drawn.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
}

QSize TRVChromeButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = horizontalPadding + iconExtent + horizontalPadding;
    if (!m_title.isEmpty()) width += spacing + metrics.horizontalAdvance(m_title);
    const int height = verticalPadding + std::max(iconExtent, metrics.height()) + verticalPadding;
    return {width, height};
}

QPixmap TRVChromeButton::tintedIcon(qreal devicePixelRatio) const {
    // The icon is a template: its shape painted in the tint.
    return TRVIcons::pixmap(m_systemImage, m_tint, iconExtent, devicePixelRatio);
}

void TRVChromeButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    else if (isDown()) painter.setOpacity(0.7);

    // A field-coloured box (white on light chrome), then its border stroked inside the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(shape, TRVTheme::fieldBackground());
    painter.setPen(QPen(TRVTheme::chromeBorder(), 1));
    painter.drawPath(shape);

    // Icon and title, centred vertically with 4 pixels between them.
    const QFontMetrics metrics(font());
    int contentWidth = iconExtent;
    if (!m_title.isEmpty()) contentWidth += spacing + metrics.horizontalAdvance(m_title);
    int x = (width() - contentWidth) / 2;
    const QPixmap icon = tintedIcon(devicePixelRatioF());
    if (!icon.isNull()) painter.drawPixmap(QPoint(x, (height() - iconExtent) / 2), icon);
    x += iconExtent + spacing;
    if (!m_title.isEmpty()) {
        painter.setPen(m_tint);
        painter.setFont(font());
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
}
