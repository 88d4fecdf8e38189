/*
 * Resizes images for the previews: one function only shrinks, the other redraws at a given scale
 * within a memory limit.
 */
#include "tree/image.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

QImage TRVImage::downscaled(const QImage &image, qreal maximumSide) {
    const int width = image.width(), height = image.height();
    if (width <= 0 || height <= 0) return image;
    // The smaller ratio fits both sides: 4000x3000 with a maximum of 1000 gives 0.25, so 1000x750.
    const qreal scale = std::min(maximumSide / height, maximumSide / width);
    // Written as a negation so that a NaN scale also returns the image unchanged.
    if (!(scale < 1)) return image;
    const int w = std::max(1, int(std::lround(width * scale)));
    const int h = std::max(1, int(std::lround(height * scale)));
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> TRVImage::bitmap(const QImage &image, qreal scale) {
    static constexpr qint64 maximumBytes = qint64(256) * 1024 * 1024;
    const QSizeF points = image.deviceIndependentSize();
    const qreal widthPixels = points.width() * scale, heightPixels = points.height() * scale;
    if (!std::isfinite(widthPixels) || !std::isfinite(heightPixels)) return std::nullopt;
    const qreal limit = qreal(std::numeric_limits<int>::max());
    // Checked before rounding, because llround has no defined result for values out of range and
    // the sides must fit an int.
    if (std::abs(widthPixels) >= limit || std::abs(heightPixels) >= limit) return std::nullopt;
    const qint64 width = std::max<qint64>(1, std::llround(widthPixels));
    const qint64 height = std::max<qint64>(1, std::llround(heightPixels));
    // Four bytes per pixel: 8192x8192 is exactly the limit and passes. The 64-bit product of two
    // int-sized sides can't overflow.
    if (width * height > maximumBytes / 4) return std::nullopt;
    QImage result(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
    if (result.isNull()) return std::nullopt;
    result.setDevicePixelRatio(1);
    // A new QImage holds uninitialised pixels.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    if (!painter.isActive()) return std::nullopt;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, qreal(width), qreal(height)), image);
    painter.end();
    return result;
}
