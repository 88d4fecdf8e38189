/*
 * Checks how a picture is made to fit the attachment limit: PNG is tried first, then JPEG at full
 * size, then JPEGs at smaller and smaller scales until one fits or the steps run out.
 * fitImageForUpload takes the encoder as a parameter, so the tests can feign sizes and count
 * attempts without making huge files, or use the real Qt encoder to look at pixels. The rounding
 * of scaled sides and the mapping from MIME types to file extensions are checked on their own.
 */
#include "feedback/feedback_attachment.h"

#include "platform/byte_format.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call to the encoder as the test saw it; the order of these records is the order of the
// attempts.
struct FitEncode {
    QByteArray format;
    int width = 0;
    int quality = 0;
};

} // namespace

TEST(FitImageForUpload, TheLadderStopsAtTheFirstEncodingThatFits) {
    const QString limit = formatByteCount(kFeedbackAttachmentLimit);
    // The PNG gets a fixed size while a JPEG's fit depends on its width, so one number decides at
    // which step the search stops.
    struct Case {
        const char *label;
        qint64 pngSize;
        int fitsUpToWidth;          // JPEGs of at most this width fit
        std::optional<QString> mime;
        std::optional<QString> note;
        int encodes;
    };
    // With a width of 1000, "fits at 0.35" takes five attempts: the PNG, the full-size JPEG, two
    // scales still wider than 350, then 350 itself. When nothing fits, two more follow, seven in
    // all. A size exactly at the limit is accepted; one byte more is not.
    const Case cases[] = {
        {"PNG at the limit", kFeedbackAttachmentLimit, 0, QStringLiteral("image/png"), std::nullopt, 1},
        {"PNG one over", kFeedbackAttachmentLimit + 1, 1000, QStringLiteral("image/jpeg"),
         QStringLiteral("recompressed to JPEG to fit in %1").arg(limit), 2},
        {"fits at 0.35", kFeedbackAttachmentLimit + 1, 350, QStringLiteral("image/jpeg"),
         QStringLiteral("scaled to 35% as JPEG to fit in %1").arg(limit), 5},
        {"nothing fits", kFeedbackAttachmentLimit + 1, 1, std::nullopt, std::nullopt, 7},
    };
    // The pixels are never filled in, as the feigned encoder looks only at the width.
    const QImage image(1000, 800, QImage::Format_ARGB32);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FitEncode> encodes;
        const auto encoder = [&](const QImage &scaled, const char *format, int quality) -> std::optional<QByteArray> {
            encodes.push_back({format, scaled.width(), quality});
            if (QByteArray(format) == "PNG") return QByteArray(c.pngSize, 'p');
            return QByteArray(scaled.width() <= c.fitsUpToWidth ? 100 : kFeedbackAttachmentLimit + 1, 'j');
        };
        const std::optional<TRVFittedImage> fitted = fitImageForUpload(image, encoder);
        EXPECT_EQ(int(encodes.size()), c.encodes);
        ASSERT_EQ(fitted.has_value(), c.mime.has_value());
        if (!fitted) continue;
        EXPECT_EQ(fitted->mime, *c.mime);
        EXPECT_EQ(fitted->note, c.note);
        // Starts at 1 because the first attempt is the PNG. Quality stays at 80 throughout, so
        // only the scale shrinks the file.
        for (size_t i = 1; i < encodes.size(); ++i) {
            EXPECT_EQ(encodes[i].format, "JPEG");
            EXPECT_EQ(encodes[i].quality, 80);
        }
    }
}

TEST(FitImageForUpload, ScaledSidesRoundHalvesUpAndStayAtLeastOne) {
    EXPECT_EQ(imageAtScale(QImage(3, 1, QImage::Format_RGB32), 0.5).size(), QSize(2, 1));  // 1.5 → 2, 0.5 → 1
    // 0.15 would round to 0, and a QImage with a zero side is null, so each side is held at 1 or
    // more.
    EXPECT_EQ(imageAtScale(QImage(1, 1, QImage::Format_RGB32), 0.15).size(), QSize(1, 1));
    EXPECT_EQ(imageAtScale(QImage(1000, 7, QImage::Format_RGB32), 0.35).size(), QSize(350, 2)); // 2.45 → 2
}

// JPEG has no alpha channel. Qt::transparent is black with zero alpha, so merely dropping the
// alpha would turn the clear half black instead of white.
TEST(FitImageForUpload, TransparencyBecomesWhiteInTheJpeg) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) image.setPixelColor(x, y, QColor(0, 0, 255));
    // Only the JPEG path: the PNG is made too big.
    const auto encoder = [](const QImage &scaled, const char *format, int quality) -> std::optional<QByteArray> {
        if (QByteArray(format) == "PNG") return QByteArray(kFeedbackAttachmentLimit + 1, 'p');
        return encodeImageWithQt(scaled, format, quality);
    };
    const std::optional<TRVFittedImage> fitted = fitImageForUpload(image, encoder);
    ASSERT_TRUE(fitted.has_value());
    ASSERT_EQ(fitted->mime, QStringLiteral("image/jpeg"));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(fitted->data, "JPEG"));
    // Both samples lie well inside their halves, away from the edge at x = 32 where JPEG blurs the
    // colours. The bounds are loose because the encoding is lossy.
    const QColor clear = decoded.pixelColor(56, 32);
    EXPECT_GT(clear.red(), 240);
    EXPECT_GT(clear.green(), 240);
    EXPECT_GT(clear.blue(), 240);
    EXPECT_GT(decoded.pixelColor(8, 32).blue(), 200);
    EXPECT_LT(decoded.pixelColor(8, 32).red(), 60);
}

// Uses the default encoder. The half-transparent colour would not survive a JPEG, and a picture
// this small fits as PNG, so there is no note about a change.
TEST(FitImageForUpload, ARealSmallPictureStaysPng) {
    QImage image(120, 80, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    const std::optional<TRVFittedImage> fitted = fitImageForUpload(image);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(fitted->mime, QStringLiteral("image/png"));
    EXPECT_FALSE(fitted->note.has_value());
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(fitted->data, "PNG"));
    EXPECT_EQ(decoded.size(), image.size());
    // A null image has nothing to encode and gives no result.
    EXPECT_FALSE(fitImageForUpload(QImage()).has_value());
}

// Matching ignores case, and several types share an extension: image/jpg counts as jpg and
// image/heif as heic. A type outside the table gives no value rather than a guess.
TEST(FileExtensionForMime, KnownTypesInAnyCase) {
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"IMAGE/JPEG", QStringLiteral("jpg")},  {"image/jpg", QStringLiteral("jpg")},
        {"image/heif", QStringLiteral("heic")}, {"image/svg+xml", QStringLiteral("svg")},
        {"application/postscript", QStringLiteral("eps")}, {"Text/CSS", QStringLiteral("css")},
        {"text/plain", std::nullopt},           {"", std::nullopt},
    };
    for (const auto &[mime, extension] : cases) EXPECT_EQ(fileExtensionForMime(QString::fromLatin1(mime)), extension) << mime;
}
