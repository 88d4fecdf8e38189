// Thumbnails of image files written at test time.
#include "tree_fixture.h"

#include "support/async_helpers.h"
#include "support/test_paths.h"
#include "tree/image.h"
#include "platform/picture_limits.h"
#include "tree/image_thumbnail.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <zlib.h>

#include <iostream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Paints the left half of the top row red, so sample(300, 200) has red pixels at x 0 to 149 of row
// 0 and is not the same when turned. The format has no alpha channel, which suits JPEG as well.
QImage sample(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    for (int x = 0; x < w / 2; ++x) image.setPixel(x, 0, qRgb(255, 0, 0));
    return image;
}

class ThumbnailTest : public TreeTest {
protected:
    // The format argument decides the encoding, whatever the file's extension says, so a test can
    // put PNG data under another name. A failed write is reported with EXPECT because ASSERT can't
    // be used in a function that returns a value.
    QString write(const QString &name, const QImage &image, const char *format,
                  QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
        QImageWriter writer(path(name), format);
        // For JPEG the turn is stored as orientation metadata: the pixels stay 300×200, and a
        // reader has to apply the rotation itself.
        writer.setTransformation(transformation);
        EXPECT_TRUE(writer.write(image)) << name.toStdString() << ": " << writer.errorString().toStdString();
        return path(name);
    }
    // Replaces what the file held before. The QFile closes when the helper returns, which flushes
    // the bytes before a test reads them. A failed ASSERT leaves only this helper, not the calling
    // test.
    void writeBytes(const QString &name, const QByteArray &bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Runs the coroutine to its end and returns its result. The entry's size is 0 whatever the
    // file holds, so a test here can't rely on the listed size.
    ProjectTrees::ThumbnailResult load(const QString &name, bool isDirectory = false) {
        return runTask(trees->loadThumbnail(RemoteFile{QFileInfo(name).fileName(), path(name), isDirectory, 0, {}}));
    }
};

// A 1×1 GIF.
const QByteArray kGif = QByteArray::fromHex("474946383961" "01000100" "800000" "000000ffffff" "21f9040000000000" "2c000000000100010000" "0202440100" "3b");

TEST_F(ThumbnailTest, everyImageKindGivesAThumbnailThatFits128) {
    struct Case {
        QString name;
        // The longer side shrinks to 128 and the other follows, rounded to the nearest pixel:
        // 300×200 gives 200 × 128 / 300 = 85.3, so 85, and 40×400 gives 12.8, so 13. Pictures that
        // already fit keep their size.
        QSize size;
    } cases[] = {
        {write("photo.png", sample(300, 200), "png"), {128, 85}},
        {write("SHOUT.PNG", sample(64, 32), "png"), {64, 32}},
        {write("turned.jpg", sample(300, 200), "jpeg", QImageIOHandler::TransformationRotate90), {85, 128}},
        {write("anim.webp", sample(256, 256), "webp"), {128, 128}},
        {write("bitmap.bmp", sample(40, 400), "bmp"), {13, 128}},
        {write("scan.tif", sample(500, 250), "tiff"), {128, 64}},
        {write("favicon.ico", sample(32, 32), "ico"), {32, 32}},
        {path("tiny.gif"), {1, 1}},
        {path("logo.svg"), {128, 64}},
    };
    // The last two rows of the table hold only paths, so their files must be written before the
    // loop loads them.
    writeBytes("tiny.gif", kGif);
    writeBytes("logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='200'>"
                           "<rect width='400' height='200' fill='teal'/></svg>");
    for (const Case &c : cases) {
        const QString name = QFileInfo(c.name).fileName();
        const auto result = load(name);
        ASSERT_FALSE(result.isUnavailable()) << name.toStdString();
        EXPECT_EQ(result.image->size(), c.size) << name.toStdString();
        // Copies of a QImage that share their data have the same cache key, so the cache holds the
        // very picture that was returned, not a second decoding.
        EXPECT_EQ(trees->thumbnails().value(c.name).cacheKey(), result.image->cacheKey()) << name.toStdString();
    }
}

TEST_F(ThumbnailTest, exifOrientationIsAppliedByTheThumbnailMaker) {
    write("turned.jpg", sample(300, 200), "jpeg", QImageIOHandler::TransformationRotate90);
    const auto made = makeImageThumbnail(path("turned.jpg"), 512);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), QSize(200, 300)) << "width and height swapped, never enlarged";

    // Made smaller, it still tells the whole picture's size, turned.
    const auto small = makeImageThumbnail(path("turned.jpg"), 30);
    ASSERT_TRUE(small);
    // The limit applies to the turned picture: 200×300 with its longer side at 30 gives 20×30.
    EXPECT_EQ(small->size(), QSize(20, 30));
    EXPECT_EQ(sourceImageSize(*small), QSize(200, 300));
}

TEST_F(ThumbnailTest, foldersAndFilesOutsideTheElevenExtensionsAreUnavailable) {
    // The folder's name has an image extension, so only its being a folder can rule it out.
    folder("pics.png");
    // The data is a valid PNG under a foreign extension, so the extension alone decides and the
    // content is not consulted.
    write("photo.psd", sample(10, 10), "png");
    write("photo.avif", sample(10, 10), "png");
    EXPECT_TRUE(load("pics.png", true).isUnavailable());
    EXPECT_TRUE(load("photo.psd").isUnavailable());
    EXPECT_TRUE(load("photo.avif").isUnavailable());
    EXPECT_TRUE(load("missing.png").isUnavailable());
    // None of the refusals may leave an entry in the cache.
    EXPECT_TRUE(trees->thumbnails().isEmpty());
}

TEST_F(ThumbnailTest, anUndecodableImageIsNotCachedAndIsTriedAgain) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(sample(300, 200).save(&buffer, "jpeg"));
    // The first 120 bytes leave a JPEG that begins properly but has too little to decode.
    writeBytes("broken.jpg", jpeg.left(120));
    EXPECT_TRUE(load("broken.jpg").isUnavailable());
    EXPECT_FALSE(trees->thumbnails().contains(path("broken.jpg")));
    // Same path, now with the whole picture. Had the failure been remembered, the next load would
    // still be unavailable.
    writeBytes("broken.jpg", jpeg);
    const auto fixed = load("broken.jpg");
    ASSERT_FALSE(fixed.isUnavailable());
    EXPECT_EQ(fixed.image->size(), QSize(128, 85));
}

TEST_F(ThumbnailTest, aHeicPhotoGetsAThumbnailAndADamagedOneNone) {
    QFile fixture(testFixturesDir() + "/images/photo.heic");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray heic = fixture.readAll();
    writeBytes("photo.heic", heic);
    writeBytes("IMG_0001.HEIC", heic);
    // Keeps the beginning and loses the last 60 bytes, so a file that starts out well must still
    // be refused.
    writeBytes("cut.heic", heic.left(heic.size() - 60));
    writeBytes("empty.heic", {});
    for (const char *name : {"photo.heic", "IMG_0001.HEIC"}) {
        SCOPED_TRACE(name);
        const auto result = load(name);
        ASSERT_FALSE(result.isUnavailable());
        EXPECT_EQ(result.image->size(), QSize(128, 64));
        EXPECT_TRUE(trees->thumbnails().contains(path(name)));
    }
    for (const char *name : {"cut.heic", "empty.heic"}) {
        SCOPED_TRACE(name);
        // Checked at both levels: the maker returns nothing, and the trees turn that into an
        // unavailable result without caching it.
        EXPECT_FALSE(makeImageThumbnail(path(name), 128));
        EXPECT_TRUE(load(name).isUnavailable());
        EXPECT_FALSE(trees->thumbnails().contains(path(name)));
    }
}

TEST_F(ThumbnailTest, aPngClaimingHugeDimensionsIsUnavailableInsteadOfAllocated) {
    // The signature and an IHDR chunk saying 30000×30000, 8-bit RGBA, and nothing more.
    QByteArray ihdr("IHDR");
    // PNG stores its integers with the highest byte first, so 30000 becomes 00 00 75 30.
    const auto be32 = [](quint32 v) { QByteArray b(4, 0); qToBigEndian(v, b.data()); return b; };
    ihdr += be32(30000) + be32(30000) + QByteArray::fromHex("0806000000");
    // A PNG checksum covers the chunk's type and data but not its length. With the right value
    // here, the header can't be refused for a bad checksum. The length of 13 written below counts
    // two sizes of 4 bytes and 5 more bytes, without the type.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(ihdr.constData()), uInt(ihdr.size())));
    writeBytes("bomb.png", QByteArray::fromHex("89504e470d0a1a0a") + be32(13) + ihdr + be32(crc));
    EXPECT_TRUE(load("bomb.png").isUnavailable());
    EXPECT_TRUE(trees->thumbnails().isEmpty());
}

TEST_F(ThumbnailTest, onlyRegularFilesWithinTheCeilingsAreRead) {
    // Opening a pipe for reading blocks until someone writes to it, so code that opened this one
    // the plain way would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    // Creating a device node takes privileges an ordinary run lacks, so the outcome is kept and
    // the loop below skips the row instead of failing.
    const bool node = ::mknod(QFile::encodeName(path("zero.png")).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    if (!node) std::cout << "No device node row: mknod needs root.\n";
    {
        QFile sparse(path("sparse.png"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.write(QByteArray::fromHex("89504e470d0a1a0a")));
        // Extends the file to one byte past the ceiling without writing that much data. The
        // enclosing block closes it before it is loaded.
        ASSERT_TRUE(sparse.resize(kMaxThumbnailFileBytes + 1));
    }
    // One bit per pixel keeps 81 million pixels to about 10 MB in memory here, so the picture is
    // over the ceiling by its dimensions while staying cheap to make.
    QImage wide(9000, 9000, QImage::Format_Mono);
    wide.fill(0);
    ASSERT_TRUE(wide.save(path("wide.png")));
    QImage within(6000, 5000, QImage::Format_Mono);
    within.fill(0);
    ASSERT_TRUE(within.save(path("within.png")));

    for (const char *name : {"pipe.png", "zero.png", "sparse.png", "wide.png"}) {
        if (!node && QByteArray(name) == "zero.png") continue;
        SCOPED_TRACE(name);
        EXPECT_FALSE(makeImageThumbnail(path(name), 128));
        EXPECT_TRUE(load(name).isUnavailable());
    }
    const auto made = makeImageThumbnail(path("within.png"), 128);
    ASSERT_TRUE(made) << "30 million pixels are within the ceiling";
    // 5000 × 128 / 6000 is 106.7, rounded to 107.
    EXPECT_EQ(made->size(), QSize(128, 107));
}

TEST_F(ThumbnailTest, aSecondRequestIsAnsweredFromTheCache) {
    write("photo.png", sample(300, 200), "png");
    const auto first = load("photo.png");
    ASSERT_FALSE(first.isUnavailable());
    // With the file gone, the second answer can only come from the cache.
    ASSERT_TRUE(QFile::remove(path("photo.png")));
    // Answered before the task would even start: the coroutine never suspends.
    auto task = trees->loadThumbnail(RemoteFile{"photo.png", path("photo.png"), false, 0, {}});
    EXPECT_TRUE(task.isReady());
    const auto second = runTask(std::move(task));
    ASSERT_FALSE(second.isUnavailable());
    EXPECT_EQ(second.image->cacheKey(), first.image->cacheKey());
}

TEST(ImageTest, downscalingFitsTheLongerSideAndNeverEnlarges) {
    struct Case {
        int w, h;
        qreal max;
        // The shorter side is rounded but never drops below 1: 1000×1 at 128 would be 0.128 high
        // and becomes 1. 3×2 at 2 gives 1.33, so 1, and 100×50 already fits and stays as it is.
        int outW, outH;
    } cases[] = {
        {300, 200, 128, 128, 85}, {200, 300, 128, 85, 128}, {100, 50, 128, 100, 50}, {128, 128, 128, 128, 128},
        {1000, 1, 128, 128, 1},   {3, 2, 2, 2, 1},           {129, 129, 128, 128, 128},
    };
    for (const Case &c : cases) {
        QImage source(c.w, c.h, QImage::Format_ARGB32);
        source.fill(Qt::red);
        const QImage out = TRVImage::downscaled(source, c.max);
        EXPECT_EQ(out.size(), QSize(c.outW, c.outH)) << c.w << "x" << c.h << " to " << c.max;
    }
    // An empty picture has no sides to scale and comes back empty.
    EXPECT_TRUE(TRVImage::downscaled(QImage(), 128).isNull());
}

} // namespace
