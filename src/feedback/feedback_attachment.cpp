/*
 * Encodes an image so that its bytes fit the attachment limit, trying PNG first and then JPEG at
 * smaller and smaller scales, with the encoder passed in so that the search doesn't depend on how
 * the bytes are made.
 */
#include "feedback/feedback_attachment.h"

#include "platform/mime_types.h"

#include "platform/byte_format.h"

#include <QBuffer>
#include <QHash>
#include <QPainter>

#include <array>
#include <cmath>

std::optional<QByteArray> encodeImageWithQt(const QImage &image, const char *format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return std::nullopt;
    return bytes;
}

QImage imageAtScale(const QImage &image, double scale) {
    if (scale == 1.0) return image;
    // A thin image could round down to nothing: 3 pixels at 0.15 give 0.45, which rounds to 0 and
    // is raised to 1.
    const int width = std::max(1, int(std::lround(image.width() * scale)));
    const int height = std::max(1, int(std::lround(image.height() * scale)));
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

// JPEG has no alpha: what was transparent becomes white, as on a page.
QImage flattenedOnWhite(const QImage &image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    // With equal ratios the image is drawn pixel for pixel; on a ratio of 1, an image of ratio 2
    // would cover only a quarter.
    flat.setDevicePixelRatio(image.devicePixelRatio());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

} // namespace

std::optional<TRVFittedImage> fitImageForUpload(const QImage &image, const TRVImageEncoder &encoder) {
    if (image.isNull()) return std::nullopt;
    if (std::optional<QByteArray> png = encoder(image, "PNG", -1); png && png->size() <= kFeedbackAttachmentLimit)
        return TRVFittedImage{*png, QStringLiteral("image/png"), std::nullopt};
    static constexpr std::array<double, 6> scales{1.0, 0.75, 0.5, 0.35, 0.25, 0.15};
    for (double scale : scales) {
        // Scaled from the original each time, so the losses of earlier rounds don't add up.
        const QImage scaled = imageAtScale(image, scale);
        if (scaled.isNull()) continue;
        std::optional<QByteArray> jpeg = encoder(scaled.hasAlphaChannel() ? flattenedOnWhite(scaled) : scaled, "JPEG", 80);
        if (!jpeg || jpeg->size() > kFeedbackAttachmentLimit) continue;
        const QString limit = formatByteCount(kFeedbackAttachmentLimit);
        // The tiny addition keeps int() from cutting a product that falls just below a whole
        // number, so 0.35 reads as 35 and not 34.
        const QString note = scale == 1.0
            ? QStringLiteral("recompressed to JPEG to fit in %1").arg(limit)
            : QStringLiteral("scaled to %1% as JPEG to fit in %2").arg(int(scale * 100 + 1e-9)).arg(limit);
        return TRVFittedImage{*jpeg, QStringLiteral("image/jpeg"), note};
    }
    return std::nullopt;
}

std::optional<QString> fileExtensionForMime(const QString &mime) {
    return extensionForMimeType(mime, TRVMimeUse::pastedData);
}
