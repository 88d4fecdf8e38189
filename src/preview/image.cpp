/*
 * Shrinks an image by the smaller of its two side ratios, so that both sides fit the limit.
 */
#include "preview/image.h"

#include <algorithm>
#include <cmath>

QImage TRVImage::downscaled(const QImage &image, qreal maximumSide) {
    const int width = image.width(), height = image.height();
    if (width <= 0 || height <= 0) return image;
    const qreal scale = std::min(maximumSide / height, maximumSide / width);
    if (!(scale < 1)) return image;
    // With a limit of 300, a 3000×2 image scales by 0.1; its height of 0.2 rounds to 0 and is
    // raised to 1.
    const int w = std::max(1, int(std::lround(width * scale)));
    const int h = std::max(1, int(std::lround(height * scale)));
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
