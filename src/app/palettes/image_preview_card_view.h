#pragma once

#include "palettes/image_preview_card.h"

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// Draws an image preview card: the picture (or a spinner, or a photo symbol)
// on a checkerboard well, the file's name and the detail line, on a rounded
// light card. The view is the card: no transparent margin (without a
// compositor it would show black), its corners cut away by a window mask.
// Always in its light colours, whatever the application's palette.
class ImagePreviewCardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 10;    // inside the card
    static constexpr int cornerRadius = 10;
    static constexpr int wellSide = 128;  // the image well
    static constexpr int labelWidth = 150;

    explicit ImagePreviewCardView(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // Replaces the card and takes its fitting size.
    void setCard(ImagePreviewCard card);
    const ImagePreviewCard &card() const { return m_card; }

    // The content plus the padding on every side.
    QSize fittingSize() const;
    // The rounded card, as a window mask of that size.
    static QRegion cardMask(const QSize &size);
    QSize sizeHint() const override { return fittingSize(); }
    // The image well in the view's coordinates.
    QRect wellRect() const;
    // The name as drawn (cut in the middle when too wide).
    QString displayedTitle() const;
    // Whether the spinner is turning.
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool showsSpinner() const;
    void updateSpinner();
    QRect detailRect(int top) const;
    void paintCard(QPainter &p);

    ImagePreviewCard m_card;
    QFont m_titleFont;
    QFont m_detailFont;
    QVariantAnimation *m_spin;
    mutable QSize m_fittingSize; // empty until measured for the card
    QPixmap m_rendered;          // the still card as drawn
    QImage m_fitted;             // the picture at its size in the well
    qint64 m_fittedKey = 0;
    qreal m_fittedRatio = 0;
};
