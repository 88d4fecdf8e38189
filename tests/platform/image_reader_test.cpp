// Pictures decoded by platform/image_reader: HEIC through libheif, the rest
// through Qt's readers, and the header ceiling checked before decoding.
#include "platform/image_reader.h"
#include "support/test_paths.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// A file that can't be read gives empty bytes, which the tests check for before they use the
// picture.
QByteArray fixture(const QString &name) {
    QFile f(testFixturesDir() + "/images/" + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// PNG chunks and HEIF boxes both store their numbers with the highest byte first.
QByteArray be32(quint32 v) {
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

// The length counts the data alone, while the checksum covers the type and the data. IEND, for
// example, has length 0 and a checksum over its four letters.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data) {
    const QByteArray body = type + data;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return be32(quint32(data.size())) + body + be32(crc);
}

// A PNG whose header gives the size as 8-bit RGBA, with one row of data.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // After the two sizes come one byte each for bit depth, colour type, compression, filter and
    // interlacing.
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray::fromHex("0806000000");
    // One filter byte and a single four-byte pixel, however wide the header claims the picture to
    // be.
    const QByteArray row(5, 0);
    // qCompress puts a four-byte length before the zlib stream. PNG wants the stream alone, so
    // those bytes are dropped.
    return QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", ihdr) + pngChunk("IDAT", qCompress(row).mid(4)) +
           pngChunk("IEND", {});
}

// The HEIC fixture with its image's size ("ispe") replaced.
QByteArray heicClaiming(quint32 width, quint32 height) {
    QByteArray bytes = fixture("photo.heic");
    // Only the first match is changed. Eight bytes replace eight, so the file keeps its length and
    // the offsets stored in it still hold.
    const qsizetype at = bytes.indexOf("ispe");
    if (at < 0) return {};
    // "ispe", version and flags, then width and height.
    bytes.replace(at + 8, 8, be32(width) + be32(height));
    return bytes;
}

// The process's peak resident size in KiB after the call, less the resident
// size before it.
template <typename F> qint64 addedPeakKiB(F &&call) {
    // Reads one number from the status file: a line such as "VmRSS:   5120 kB" gives 5120. A file
    // that can't be opened or a name that isn't found gives -1.
    const auto field = [](const char *name) -> qint64 {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(name)) return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong();
        return -1;
    };
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 resets the kernel's record of the peak to the present size. Without it, the peak
    // of an earlier test would count against this call.
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    // Read after the reset and before the call, so that the difference covers the call alone.
    const qint64 before = field("VmRSS:");
    call();
    return field("VmHWM:") - before;
}

TEST(ImageReaderTest, theHeicFixtureDecodesThroughLibheif) {
    const QByteArray heic = fixture("photo.heic");
    ASSERT_FALSE(heic.isEmpty()) << "tests/fixtures/images/photo.heic is missing";
    EXPECT_TRUE(isHeifImage(heic));
    EXPECT_EQ(imageHeaderSize(heic), QSize(200, 100));

    const auto whole = readImage(heic, "heic");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), QSize(200, 100));
    // The left half is red, the right half blue.
    const QColor left = whole->pixelColor(20, 50), right = whole->pixelColor(180, 50);
    // The bounds are loose because lossy compression shifts the colours a little.
    EXPECT_GT(left.red(), 150);
    EXPECT_LT(left.blue(), 90);
    EXPECT_GT(right.blue(), 150);
    EXPECT_LT(right.red(), 90);

    // The longer side is brought down to the limit and the other follows: 200 × 100 becomes 128 ×
    // 64.
    const auto small = readImage(heic, "heic", 128);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(128, 64));
    const auto larger = readImage(heic, {}, 512);
    ASSERT_TRUE(larger);
    EXPECT_EQ(larger->size(), QSize(200, 100)) << "never enlarged; no extension needed";
}

// A one-page PDF of the given size in points, its top-left quarter red.
QByteArray pdfPage(QSizeF points) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(points, QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // At 72 dots per inch one device pixel is one point, so the rectangle below can be given
        // in points.
        writer.setResolution(72);
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, points.width() / 2, points.height() / 2), Qt::red);
    }
    // The bytes are complete only once the inner block has ended: the painter is destroyed first
    // and finishes the page, then the writer finishes the file.
    return buffer.data();
}

TEST(ImageReaderTest, thePdfsFirstPageIsRenderedAtOneHundredFiftyDpi) {
    const QByteArray pdf = pdfPage(QSizeF(288, 144)); // 4 × 2 inches
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    const auto page = readImage(pdf);
    ASSERT_TRUE(page);
    // 4 inches × 150 = 600 and 2 inches × 150 = 300. The red quarter then covers 300 × 150 pixels,
    // so (100, 50) lies inside it and (500, 250) outside.
    EXPECT_EQ(page->size(), QSize(600, 300));
    EXPECT_GT(page->pixelColor(100, 50).red(), 200);
    EXPECT_LT(page->pixelColor(100, 50).green(), 60);
    EXPECT_GT(page->pixelColor(500, 250).green(), 200) << "the rest is white";
    // With a limit the 600 × 300 page comes out at 120 × 60, keeping its proportions.
    const auto small = readImage(pdf, "pdf", 120);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(120, 60));

    EXPECT_FALSE(readImage(pdf.left(pdf.size() / 3))) << "a cut file";
    // 200 × 200 inches would be 900 megapixels at 150 dpi.
    EXPECT_FALSE(readImage(pdfPage(QSizeF(14400, 14400))));
}

TEST(ImageReaderTest, aDamagedHeicGivesNoImage) {
    const QByteArray heic = fixture("photo.heic");
    ASSERT_FALSE(heic.isEmpty());
    QByteArray scrambled = heic;
    // The length stays the same and only the last 200 bytes change, so this damage can't be
    // noticed from the size of the file.
    for (qsizetype i = scrambled.size() - 200; i < scrambled.size(); ++i) scrambled[i] = char(0xff);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"the file-type box alone", heic.left(32)},
        {"cut before the pictures' data", heic.left(heic.size() / 2)},
        {"cut in the pictures' data", heic.left(heic.size() - 40)},
        {"pictures' data overwritten", scrambled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The type is told from the start of the file, for which 32 bytes are enough. The refusals
        // below therefore come from the decoding and not from an unknown format.
        EXPECT_TRUE(isHeifImage(c.bytes));
        // Tried with and without a size limit, so that neither way hands out a partly decoded
        // picture.
        EXPECT_FALSE(readImage(c.bytes, "heic", 128));
        EXPECT_FALSE(readImage(c.bytes, "heic"));
    }
}

TEST(ImageReaderTest, aHeaderOverTwoHundredMegapixelsIsRefusedBeforeDecoding) {
    // SVG decodes straight at the thumbnail's size, so only the ceiling
    // stands between a drawing that claims 210 megapixels and its decoding.
    const auto svg = [](int width, int height) {
        return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>"
                              "<rect width='%1' height='%2' fill='teal'/></svg>")
            .arg(width)
            .arg(height)
            .toUtf8();
    };
    // The size is still reported for a picture over the ceiling; only reading it is refused.
    EXPECT_EQ(imageHeaderSize(svg(15000, 14000), "svg"), QSize(15000, 14000));
    EXPECT_FALSE(readImage(svg(15000, 14000), "svg", 128));
    const auto made = readImage(svg(14000, 14000), "svg", 128);
    ASSERT_TRUE(made) << "196 million pixels are within the ceiling";
    // A square drawing meets the limit on both sides.
    EXPECT_EQ(made->size(), QSize(128, 128));

    // Headers alone that claim 30,000 × 30,000, which would take gigabytes:
    // an RGBA PNG and the HEIC fixture with its size replaced.
    const struct {
        const char *name;
        QByteArray bytes;
        QByteArray format;
    } forged[] = {
        {"RGBA PNG", pngClaiming(30000, 30000), "png"},
        {"HEIC", heicClaiming(30000, 30000), "heic"},
    };
    for (const auto &c : forged) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        // Shows that the forged size is really what the reader sees, so the refusal below can't be
        // put down to a header that failed to parse.
        EXPECT_EQ(imageHeaderSize(c.bytes, c.format), QSize(30000, 30000));
        std::optional<QImage> made;
        // At four bytes a pixel the claimed picture needs 3.6 GB, so even a part of its buffer
        // being filled would show in the peak.
        const qint64 added = addedPeakKiB([&] { made = readImage(c.bytes, c.format, 128); });
        EXPECT_FALSE(made);
        // The figures are in KiB, so the bound is 16 MiB.
        EXPECT_LT(added, 16 * 1024) << "the peak resident size grew by " << added / 1024 << " MiB";
    }
}

TEST(ImageReaderTest, qtFormatsKeepTheirOrientationAndAWrongExtensionIsNoObstacle) {
    QImage source(300, 200, QImage::Format_RGB32);
    source.fill(Qt::darkCyan);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        // The pixels are stored as 300 × 200 with a note to turn them, so a reader that honours
        // the note gives 200 × 300.
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(source));
    }
    EXPECT_FALSE(isHeifImage(jpeg));
    const struct {
        QByteArray format;
        // 0 sets no limit. With 128 the height is the longer side, and the width becomes 200 × 128
        // / 300 = 85.3, so 85. A limit of 1000 enlarges nothing.
        int largest;
        QSize size;
    } cases[] = {
        {"jpg", 0, {200, 300}},
        {"jpg", 128, {85, 128}},
        {"png", 128, {85, 128}},
        {{}, 1000, {200, 300}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format.toStdString() + " " + std::to_string(c.largest));
        const auto made = readImage(jpeg, c.format, c.largest);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->size(), c.size);
    }
    EXPECT_FALSE(readImage("not a picture at all", "png"));
    EXPECT_FALSE(readImage({}, "heic"));
    // An unknown format gives no size at all, not an empty one.
    EXPECT_EQ(imageHeaderSize("not a picture at all"), std::nullopt);
}

} // namespace
