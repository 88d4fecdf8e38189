#pragma once

#include <QImage>

#include <optional>

// Image helpers of the previews.
struct TRVImage {
    // The image scaled down, smoothly, so its longer side is at most
    // `maximumSide` pixels; each side rounded to the nearest pixel and at
    // least 1. Never enlarged; an image without pixels comes back unchanged.
    static QImage downscaled(const QImage &image, qreal maximumSide);
    // The image drawn over transparency into a new premultiplied RGBA image of
    // its size in device-independent pixels times `scale` (each side rounded,
    // at least 1), at a device pixel ratio of 1. None when a side is not
    // finite or too large, or the image would take more than 256 MiB.
    static std::optional<QImage> bitmap(const QImage &image, qreal scale);
};
