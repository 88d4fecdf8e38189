/*
 * Draws the provider sign-in buttons and the marks that go with them. Both button classes get
 * their size, accessible name and row from providerLabelRow(), put a QLabel in it for the title
 * and paint only the background, outline and focus ring themselves. Each resize sends the title
 * through fitProviderTitle(), which shrinks it before cutting it. The Google and Microsoft marks
 * keep their drawing in paint(), which takes any painter and box, so it also works outside the
 * widget's own paint event.
 */
#include "app/account/provider_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

constexpr int kProviderHeight = 24;
constexpr int kProviderTitlePixels = 12;

QColor providerRgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

QFont providerTitleFont(const QWidget *widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Medium);
    return font;
}

// The title at 12 px when it fits in `room`, else shrunk down to 80 %, then cut.
void fitProviderTitle(QLabel *label, const QString &title, int room) {
    int pixels = kProviderTitlePixels;
    // 12 * 0.8 + 0.5 is 10.1, which truncates to 10, so the sizes tried are 12, 11 and 10. Each
    // call starts again at 12, so a button that grows gets its full-size title back.
    const int smallest = int(kProviderTitlePixels * 0.8 + 0.5);
    QFont font = providerTitleFont(label, pixels);
    while (pixels > smallest && QFontMetrics(font).horizontalAdvance(title) > room) {
        --pixels;
        font = providerTitleFont(label, pixels);
    }
    label->setFont(font);
    // A very narrow button can make the room negative, so it is held at 0.
    label->setText(QFontMetrics(font).elidedText(title, Qt::ElideRight, qMax(room, 0)));
}

// Names the button, sizes it as a provider row and gives it the row its
// mark and title go in.
QHBoxLayout *providerLabelRow(QAbstractButton *button, const QString &title, int spacing) {
    button->setText(title);
    button->setToolTip(title);
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(kProviderHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(spacing);
    // This is the left half of the centring. The caller must add a second stretch after the title,
    // or the content ends up at the right edge.
    row->addStretch(1);
    return row;
}

QPainterPath providerShape(const QRectF &rect) {
    QPainterPath path;
    path.addRoundedRect(rect, 6, 6);
    return path;
}

} // namespace

TRVGoogleMark::TRVGoogleMark(QWidget *parent) : QWidget(parent) {
    setFixedSize(12, 12);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TRVGoogleMark::paint(QPainter &painter, const QRectF &box) {
    // Measures are given for a 12-unit box. The radius of 4.8 plus half the 2.4 pen makes 6, so
    // the ring just reaches the edge of the box.
    const qreal scale = qMin(box.width(), box.height()) / 12.0;
    const QPointF centre = box.center();
    const qreal radius = 4.8 * scale;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    struct Stretch {
        double from, to;
        QColor colour;
    };
    // Each stretch is a part of a full turn, starting at three o'clock. They end at 0.875, which
    // leaves the last 45 degrees, at the upper right, open. Flat caps let neighbours meet without
    // overlapping.
    const std::array<Stretch, 4> stretches{{
        {0, 0.125, providerRgb(0.259, 0.522, 0.957)},
        {0.125, 0.375, providerRgb(0.204, 0.659, 0.325)},
        {0.375, 0.5625, providerRgb(0.984, 0.737, 0.02)},
        {0.5625, 0.875, providerRgb(0.918, 0.263, 0.208)},
    }};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The minus signs below turn the arcs clockwise. The second stretch, for example, starts at
    // -720 and spans -1440 sixteenths, which is 45 to 135 degrees.
    for (const Stretch &s : stretches) {
        QPen pen(s.colour, 2.4 * scale, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        // Turns counted clockwise on screen; drawArc counts counter-clockwise in 1/16 degree.
        painter.drawArc(circle, -qRound(s.from * 360 * 16), -qRound((s.to - s.from) * 360 * 16));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(stretches[0].colour);
    const QSizeF bar(5.4 * scale, 2.2 * scale);
    // The bar is 5.4 wide and centred 2.7 right of the middle, so it runs from the centre of the
    // ring out into its right side.
    painter.drawRect(QRectF(QPointF(centre.x() + 2.7 * scale - bar.width() / 2, centre.y() - bar.height() / 2), bar));
    painter.restore();
}

void TRVGoogleMark::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

TRVMicrosoftMark::TRVMicrosoftMark(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TRVMicrosoftMark::paint(QPainter &painter, const QRectF &box) {
    // One unit is kept free between the cells. A box 11 wide gives cells of 5 that start at 0 and
    // 6.
    const qreal cellWidth = (box.width() - 1) / 2;
    const qreal cellHeight = (box.height() - 1) / 2;
    const std::array<QColor, 4> colours{providerRgb(0.95, 0.31, 0.13), providerRgb(0.5, 0.73, 0),
                                        providerRgb(0, 0.64, 0.94), providerRgb(1, 0.73, 0)};
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // The index runs row by row: 0 and 1 are the top cells, 2 and 3 the bottom ones.
        const int row = i / 2;
        const int column = i % 2;
        painter.setBrush(colours[size_t(i)]);
        painter.drawRect(QRectF(box.left() + column * (cellWidth + 1), box.top() + row * (cellHeight + 1), cellWidth,
                                cellHeight));
    }
    painter.restore();
}

void TRVMicrosoftMark::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

TRVProviderButton::TRVProviderButton(const QString &title, const MarkFactory &mark, std::function<void()> action,
                                     QWidget *parent)
    : QAbstractButton(parent), m_fullTitle(title) {
    QHBoxLayout *row = providerLabelRow(this, title, 5);
    if (mark) {
        QWidget *markView = mark(this);
        // The mark lets the mouse through, so a press on it reaches the button itself.
        markView->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(markView, 0, Qt::AlignVCenter);
    }
    m_title = new QLabel(title, this);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->setFont(providerTitleFont(this, kProviderTitlePixels));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // An empty action is not connected, because calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize TRVProviderButton::sizeHint() const { return QSize(240, kProviderHeight); }

void TRVProviderButton::resizeEvent(QResizeEvent *event) {
    QAbstractButton::resizeEvent(event);
    // Takes off the two 4 px margins, the 5 px spacing and 12 px for the mark: a button 240 wide
    // leaves 215 for the title.
    fitProviderTitle(m_title, m_fullTitle, width() - 8 - 5 - 12);
}

void TRVProviderButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = providerShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    QColor fill = palette().color(QPalette::Base);
    if (isDown()) fill = fill.darker(110);
    painter.fillPath(shape, fill);
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.2f);
    painter.setPen(QPen(separator, 1));
    painter.drawPath(shape);
    // The focus ring is stroked on the same path after the outline, so it covers it.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(shape);
    }
}

TRVWebAppleButton::TRVWebAppleButton(bool dark, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_dark(dark) {
    const QString title = QStringLiteral("Sign in with Apple");
    QHBoxLayout *row = providerLabelRow(this, title, 4);
    m_title = new QLabel(title, this);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->setFont(providerTitleFont(this, kProviderTitlePixels));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Runs after m_title exists, because setDark() writes the text colour into that label.
    setDark(dark);
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void TRVWebAppleButton::setDark(bool dark) {
    m_dark = dark;
    // A style sheet, so no palette the window is given takes the colour back.
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(textColor().name()));
    update();
}

// The button contrasts with its surroundings: white with black text when m_dark is set, black with
// white text otherwise.
QColor TRVWebAppleButton::fillColor() const { return m_dark ? QColor(Qt::white) : QColor(Qt::black); }
QColor TRVWebAppleButton::textColor() const { return m_dark ? QColor(Qt::black) : QColor(Qt::white); }

QSize TRVWebAppleButton::sizeHint() const { return QSize(240, kProviderHeight); }

void TRVWebAppleButton::resizeEvent(QResizeEvent *event) {
    QAbstractButton::resizeEvent(event);
    // This row has no mark, so only the two 4 px margins are taken off.
    fitProviderTitle(m_title, text(), width() - 8);
}

void TRVWebAppleButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = fillColor();
    // Black cannot get any darker, so the pressed state of the black button is a fixed dark grey,
    // while the white one is darkened.
    if (isDown()) fill = m_dark ? fill.darker(115) : QColor(0x33, 0x33, 0x33);
    painter.fillPath(providerShape(QRectF(rect())), fill);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // The inset is half the 1.5 px pen, which keeps the whole ring inside the widget.
        painter.drawPath(providerShape(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75)));
    }
}
