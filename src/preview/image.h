#pragma once

#include <QImage>

// Image helpers of the previews.
struct TRVImage {
    // The image scaled down, smoothly, so its longer side is at most
    // `maximumSide` pixels; each side rounded to the nearest pixel and at
    // least 1. Never enlarged; an image without pixels comes back unchanged.
    static QImage downscaled(const QImage &image, qreal maximumSide);
};
