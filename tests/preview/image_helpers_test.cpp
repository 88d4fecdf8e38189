/*
 * Covers the image scaling helpers, reading pictures from the clipboard, and the divider's resize
 * cursor. The scaling tests use solid colours, so a size and a single pixel are enough to judge a
 * result. The clipboard and the override cursor belong to the whole application, so those tests
 * set the state they need first, and the cursor test leaves no override behind.
 */
#include "preview/pasteboard.h"
#include "tree/image.h"

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

TEST(TRVImageHelpers, downscaledKeepsTheShapeAndNeverEnlarges) {
    struct Case {
        QSize in;
        QSize out;
    };
    // The longer side is brought to 128 and the other follows, but never below one pixel: 1000 x 1
    // would give a height of 0.128 and gets 1. An image of 100 x 50 already fits and keeps its
    // size.
    const QList<Case> cases{{{1000, 500}, {128, 64}}, {{1000, 1}, {128, 1}}, {{100, 50}, {100, 50}}, {{1, 1000}, {1, 128}}};
    for (const Case &c : cases) {
        QImage source(c.in, QImage::Format_ARGB32);
        source.fill(Qt::blue);
        const QImage out = TRVImage::downscaled(source, 128);
        EXPECT_EQ(out.size(), c.out) << c.in.width() << "x" << c.in.height();
        EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::blue));
    }
    const QImage empty;
    EXPECT_TRUE(TRVImage::downscaled(empty, 128).isNull());
}

TEST(TRVImageHelpers, bitmapScalesTheImageIntoPremultipliedRGBA) {
    QImage source(10, 10, QImage::Format_ARGB32);
    source.fill(QColor(255, 0, 0, 128));
    struct Case {
        qreal scale;
        QSize size;
    };
    // Fractional sides go up here: 10 x 0.15 = 1.5 gives 2 and 10 x 0.25 = 2.5 gives 3. A scale of
    // 0.01 gives 0.1, which still becomes one pixel.
    const QList<Case> cases{{2.5, {25, 25}}, {0.01, {1, 1}}, {1, {10, 10}}, {0.15, {2, 2}}, {0.25, {3, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale);
        const std::optional<QImage> out = TRVImage::bitmap(source, c.scale);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.size);
        EXPECT_EQ(out->deviceIndependentSize(), QSizeF(c.size)) << "its size in points is its pixel size";
        EXPECT_EQ(out->format(), QImage::Format_RGBA8888_Premultiplied);
        // Premultiplied storage holds red as about 128, and pixelColor divides it by the alpha
        // again, so red is near 255 but may be off by rounding.
        const QColor centre = out->pixelColor(c.size.width() / 2, c.size.height() / 2);
        EXPECT_NEAR(centre.alpha(), 128, 2) << "drawn over transparency";
        EXPECT_GT(centre.red(), 240);
    }
    // An image at a device pixel ratio of 2 is 5 x 5 points.
    QImage retina = source;
    retina.setDevicePixelRatio(2);
    EXPECT_EQ(TRVImage::bitmap(retina, 2)->size(), QSize(10, 10));
    // A scale of 1e4 is finite but asks for 100,000 pixels a side, which at 4 bytes each is about
    // 40 GB.
    for (const qreal bad : {std::numeric_limits<qreal>::infinity(), std::numeric_limits<qreal>::quiet_NaN(), 1e300, 1e4})
        EXPECT_FALSE(TRVImage::bitmap(source, bad)) << bad << ": not finite, too large or over 256 MiB";
}

TEST(TRVImageHelpers, theClipboardGivesItsPictureOrNothing) {
    QImage picture(6, 4, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    struct Case {
        QString type;
        QByteArray bytes;
        int images;
    };
    // Bytes that cannot be decoded give an empty list, even under an image type, and not a list
    // holding a null image.
    QList<Case> cases{{"image/png", encoded(picture, "PNG"), 1},
                      {"text/plain", "just words", 0},
                      {"image/png", "not a picture", 0}};
    // Writing TIFF depends on an image plugin, so this case is added only where the plugin is
    // present.
    if (QImageWriter::supportedImageFormats().contains("tiff"))
        cases.append({"image/tiff", encoded(picture, "TIFF"), 1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString() + " " + std::to_string(c.images));
        // The clipboard takes ownership of the data, so it must not be deleted here.
        auto *data = new QMimeData;
        data->setData(c.type, c.bytes);
        QGuiApplication::clipboard()->setMimeData(data);
        const QList<QImage> images = TRVPasteboard::readImage();
        ASSERT_EQ(images.size(), c.images);
        if (c.images) {
            EXPECT_EQ(images.first().size(), picture.size());
            EXPECT_EQ(images.first().pixelColor(1, 1), QColor(Qt::green));
        }
    }
    QGuiApplication::clipboard()->setImage(picture);
    ASSERT_EQ(TRVPasteboard::readImage().size(), 1);
    EXPECT_EQ(TRVPasteboard::readImage().first().size(), picture.size());
}

TEST(TRVImageHelpers, theDividerCursorIsPushedAndPoppedOnce) {
    ASSERT_FALSE(QGuiApplication::overrideCursor());
    dividerHoverCursor(false);
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "a pop without a push does nothing";
    dividerHoverCursor(true);
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeVerCursor);
    dividerHoverCursor(false);
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}
