/*
 * Paints a small preview card and sizes the widget to fit it. Setting a card drops the cached size
 * and still picture, resizes and decides whether the spinner runs; painting then either draws the
 * card directly while the spinner shows or copies a pixmap drawn once. The measuring and the
 * painting use the same fonts, gaps and wrap width, so a change to one layout number has to be
 * made in both places.
 */
#include "app/palettes/image_preview_card_view.h"

#include "app/common/theme.h"
#include "app/common/icons.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

// The card's own colours: light whatever the desktop's theme.
const QColor kPreviewTitleInk(0x3A, 0x37, 0x33);
const QColor kPreviewDetailInk(0x98, 0x93, 0x8C);
const QColor kPreviewCardFill(0xFA, 0xF9, 0xF8);
const QColor kPreviewHairline(0xE4, 0xE1, 0xDD);

QFont previewCardFont(int pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// 16 × 16: white, with the squares (0, 0) and (8, 8) in a grey of 92 % white.
const QPixmap &previewCheckerboard() {
    // Built on first use, because a QPixmap needs the application object to exist.
    static const QPixmap tile = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::white);
        QPainter p(&pixmap);
        const QColor grey = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
        p.fillRect(0, 0, 8, 8, grey);
        p.fillRect(8, 8, 8, 8, grey);
        return pixmap;
    }();
    return tile;
}

} // namespace

ImagePreviewCardView::ImagePreviewCardView(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_titleFont(previewCardFont(11, QFont::DemiBold)),
      m_detailFont(previewCardFont(10, QFont::Normal)), m_spin(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("imagePreviewCard"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Degrees: one even turn every 900 ms, so 225 ms in the arc stands at 90, repeated without
    // end. Each step repaints only the well.
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(wellRect()); });
    resize(fittingSize());
}

void ImagePreviewCardView::setCard(ImagePreviewCard card) {
    if (card == m_card && !m_fittingSize.isEmpty()) return;
    m_card = std::move(card);
    // An empty size makes fittingSize measure again, so it must be cleared before the resize. The
    // scaled picture stays, as its own key tells whether it still fits.
    m_fittingSize = QSize();
    m_rendered = QPixmap();
    resize(fittingSize());
    updateSpinner();
    update();
}

QRect ImagePreviewCardView::detailRect(int top) const {
    // The 10000 leaves the height practically unbounded: only the width limits the text, which
    // wraps at 150.
    const QFontMetrics detail(m_detailFont);
    QRect bounds = detail.boundingRect(QRect(0, 0, labelWidth, 10000), Qt::TextWordWrap | Qt::AlignHCenter,
                                       m_card.detailText());
    bounds.moveTop(top);
    return bounds;
}

QSize ImagePreviewCardView::fittingSize() const {
    if (!m_fittingSize.isEmpty()) return m_fittingSize;
    const QFontMetrics title(m_titleFont);
    const QRect detail = detailRect(0);
    // The content is 128 to 150 wide: a longer name counts as 150 and is drawn shortened, a short
    // one leaves the well to set the width. With the padding the card is 148 to 170 wide.
    const int titleWidth = std::min(labelWidth, title.horizontalAdvance(m_card.file.name));
    const int width = std::max({wellSide, titleWidth, std::min(labelWidth, detail.width())});
    const int height = wellSide + 8 + title.height() + 2 + detail.height();
    m_fittingSize = QSize(width + 2 * padding, height + 2 * padding);
    return m_fittingSize;
}

QRegion ImagePreviewCardView::cardMask(const QSize &size) {
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
    return QRegion(outline.toFillPolygon().toPolygon());
}

void ImagePreviewCardView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (isWindow()) setMask(cardMask(size()));
}

QRect ImagePreviewCardView::wellRect() const {
    return QRect((width() - wellSide) / 2, padding, wellSide, wellSide);
}

QString ImagePreviewCardView::displayedTitle() const {
    return QFontMetrics(m_titleFont).elidedText(m_card.file.name, Qt::ElideMiddle, labelWidth);
}

bool ImagePreviewCardView::showsSpinner() const {
    // A picture wins over the loading flag, so the spinner shows only while there is nothing else
    // to show.
    return !(m_card.image && !m_card.image->isNull()) && m_card.isLoading;
}

bool ImagePreviewCardView::isSpinning() const { return m_spin->state() == QAbstractAnimation::Running; }

void ImagePreviewCardView::updateSpinner() {
    // Checked on every new card, show and hide, so a hidden card's animation does not keep asking
    // for repaints.
    const bool run = showsSpinner() && isVisible();
    if (run && !isSpinning()) m_spin->start();
    else if (!run && isSpinning()) m_spin->stop();
}

void ImagePreviewCardView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateSpinner();
}

void ImagePreviewCardView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    updateSpinner();
}

void ImagePreviewCardView::paintEvent(QPaintEvent *) {
    // A still card is drawn once and then copied; the spinner's is drawn each turn.
    if (showsSpinner()) {
        QPainter p(this);
        paintCard(p);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // Redrawn after setCard cleared it, after a resize and when the card moves to a screen with
    // another pixel ratio.
    if (m_rendered.isNull() || m_rendered.size() != size() * dpr || m_rendered.devicePixelRatio() != dpr) {
        m_rendered = QPixmap(size() * dpr);
        m_rendered.setDevicePixelRatio(dpr);
        m_rendered.fill(kPreviewCardFill);
        QPainter p(&m_rendered);
        paintCard(p);
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(0, 0, m_rendered);
}

void ImagePreviewCardView::paintCard(QPainter &p) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    p.fillRect(card, kPreviewCardFill);
    p.setPen(QPen(kPreviewHairline, 1));
    p.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width, the line covers whole pixels; the radius shrinks by the
    // same 0.5 to stay parallel to the edge.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);

    const QRectF well = wellRect();
    QPainterPath clip;
    clip.addRoundedRect(well, 6, 6);
    p.save();
    p.setClipPath(clip);
    // Starts the 16-pixel tile at the well's corner, so 8 whole tiles fit each way wherever the
    // well lies.
    p.setBrushOrigin(well.topLeft());
    p.fillRect(well, QBrush(previewCheckerboard()));
    if (m_card.image && !m_card.image->isNull()) {
        QSizeF fitted = m_card.image->size();
        // Example: 400 × 200 becomes 128 × 64, placed 32 below the well's top. A smaller picture
        // is enlarged the same way.
        fitted.scale(wellSide, wellSide, Qt::KeepAspectRatio);
        const QRectF target(well.center().x() - fitted.width() / 2, well.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        // Scaled once per picture and pixel ratio; later paints only copy it.
        const qreal dpr = devicePixelRatioF();
        if (m_fittedKey != m_card.image->cacheKey() || m_fittedRatio != dpr) {
            m_fitted = m_card.image->scaled((target.size() * dpr).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_fitted.setDevicePixelRatio(dpr);
            m_fittedKey = m_card.image->cacheKey();
            m_fittedRatio = dpr;
        }
        p.drawImage(target.topLeft(), m_fitted);
    } else if (m_card.isLoading) {
        // A small indeterminate spinner: an arc turning about the centre.
        p.translate(well.center());
        p.rotate(m_spin->currentValue().toDouble());
        p.setPen(QPen(kPreviewDetailInk, 2, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: three quarters of a circle, whose gap makes the
        // turning visible.
        p.drawArc(QRectF(-7, -7, 14, 14), 0, 270 * 16);
    } else {
        const QPixmap symbol = TRVIcons::pixmap(QStringLiteral("photo"), kPreviewDetailInk, 22, devicePixelRatioF());
        p.drawPixmap(QPointF(well.center().x() - 11, well.center().y() - 11), symbol);
    }
    p.restore();
    p.setPen(QPen(kPreviewHairline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(well.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);

    const QFontMetrics title(m_titleFont);
    // On the narrowest card, 148 wide, this box starts at -1; the text is centred in it and was
    // measured no wider than 128, so it stays inside.
    const QRectF titleRect((width() - labelWidth) / 2.0, well.bottom() + 8, labelWidth, title.height());
    p.setFont(m_titleFont);
    p.setPen(kPreviewTitleInk);
    p.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, displayedTitle());
    p.setFont(m_detailFont);
    p.setPen(kPreviewDetailInk);
    p.drawText(QRectF(titleRect.left(), titleRect.bottom() + 2, labelWidth, detailRect(0).height() + 1),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_card.detailText());
}
