// The attachment intake over real files made at test time: what each kind of
// file becomes, the exact notices with 0, 5 and 6 attachments pending, and
// hostile files (a FIFO, a huge sparse file, a forged picture size).
#include "feedback/attachment_intake.h"
#include "feedback/feedback_chat_vm.h"

#include "feedback/single_file_zip.h"
#include "platform/byte_format.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/memory_peak.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The limit of 5,242,880 bytes as the notices word it: counted in decimal megabytes that is 5.24,
// shown as 5.2.
const QString kIntakeLimit = QStringLiteral("5.2 MB");

// The notices put file names in curly quotes, so the expected texts need the same two characters.
QString quoted(const QString &name) {
    return QChar(0x201C) + name + QChar(0x201D);
}

// Random pixels hardly compress, so the size of the saved PNG follows from its dimensions. The
// fixed seed gives the same picture on each run. Format_RGB32 stores one 32-bit value per pixel,
// which is why a scan line can be filled as quint32, with the top byte set to 0xFF.
QImage noiseImage(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

// A short write counts as failure as well. The file is closed when the function returns, so the
// intake can open it straight afterwards.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds one chunk as length, type, data and CRC, with both numbers in big-endian order. The
// length counts the data alone, while the CRC covers type and data. The type must have four
// characters.
QByteArray pngChunk(const char *type, const QByteArray &data) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return chunk + body + crc;
}

// A PNG whose header claims width × height, followed by `padding` bytes of junk data.
QByteArray forgedPng(quint32 width, quint32 height, qsizetype padding) {
    // The header takes 13 bytes: width, height, bit depth, colour type and three bytes left at
    // zero. Signature and checksums are right, so a reader gets as far as the claimed size, but
    // the junk is no valid compressed picture data.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 2;  // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(padding, 'x')) +
           pngChunk("IEND", {});
}

// Answers the chooser without opening a dialog. An unset answer stands for a cancel, and the panel
// it was asked to show is kept so that the test can look at the offered types.
struct IntakeAnswer : TRVAttachPanelHost {
    std::optional<QList<QUrl>> answer;
    TRVAttachPanel asked;
    QCoro::Task<std::optional<QList<QUrl>>> chooseFiles(TRVAttachPanel panel) override {
        asked = panel;
        co_return answer;
    }
};

// Runs the chat's intake on files in a folder of its own, with preferences stored below root().
// Tests bring the pending list to a known length, add something, then check the attachments and
// the notice.
class AttachmentIntakeTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        prefs = std::make_unique<Preferences>(root() + QStringLiteral("/intake-prefs.json"));
        chat = std::make_unique<TRVFeedbackChatVM>(*prefs, nullptr);
        files = makeFolder(QStringLiteral("files"));
    }

    QString path(const QString &name) const { return files + QLatin1Char('/') + name; }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Empties the list from the front, then adds small pictures in one call. More than six don't
    // fit, so a larger count fails the check at the end. That check leaves only this helper; the
    // calling test runs on.
    void fillPending(int count) {
        while (chat->pending().size() > 0) chat->removeAttachment(0);
        QList<QImage> images;
        for (int i = 0; i < count; ++i) images.append(noiseImage(4, 4, quint32(i)));
        chat->addImages(images);
        ASSERT_EQ(chat->pending().size(), count);
    }

    // Skips the attachments that were there before, so a test can look at just the new ones. The
    // result is empty when first is at or past the end.
    QStringList pendingNamesFrom(int first) const {
        QStringList names;
        for (qsizetype i = first; i < chat->pending().size(); ++i) names.append(chat->pending().at(i).name);
        return names;
    }

    // Declared before the chat, which is built on it: members are destroyed in reverse order, so
    // the preferences outlive the chat.
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<TRVFeedbackChatVM> chat;
    QString files;
};

// Runs nine files against three fill levels. What a file turns into must not depend on the level
// as long as there is room for it.
TEST_F(AttachmentIntakeTest, EachKindOfFileWithZeroFiveAndSixPending) {
    // Fixtures.
    ASSERT_TRUE(noiseImage(40, 30, 1).save(path("small.png")));
    // 1400 × 1400 pixels at 3 bytes each are 5,880,000 bytes of noise, which PNG can't bring below
    // the limit. The size check below guards that assumption, since the recompression case would
    // test nothing with a smaller file.
    const QImage bigNoise = noiseImage(1400, 1400, 2);
    ASSERT_TRUE(bigNoise.save(path("big.png")));
    ASSERT_GT(QFileInfo(path("big.png")).size(), 5242880);
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><!--";
    // The padding sits in an XML comment, so the drawing stays trivial and the size alone is what
    // gets it refused.
    svg += QByteArray(6'000'000, 'a') + "--><rect width='10' height='10'/></svg>";
    ASSERT_TRUE(writeBytes(path("big.svg"), svg));
    // QFile::copy doesn't overwrite, so a file already at the target would make the copy fail.
    QFile::remove(path("photo.heic"));
    ASSERT_TRUE(QFile::copy(testFixturesDir() + QStringLiteral("/images/photo.heic"), path("photo.heic")));
    {
        // The inner scope ends the painter first and the writer after it, so the PDF is complete
        // before the intake reads it.
        QPdfWriter writer(path("doc.pdf"));
        QPainter painter(&writer);
        painter.fillRect(QRect(200, 200, 2000, 1000), Qt::blue);
        painter.drawText(QPoint(300, 3000), QStringLiteral("Page one"));
    }
    ASSERT_TRUE(writeBytes(path("notes.txt"), QByteArray("Some plain words\n").repeated(40)));
    ASSERT_TRUE(writeBytes(path("empty.txt"), {}));
    // The name says PNG but the content doesn't decode. The file is below the limit and is
    // expected to go through unchanged, merely without a preview.
    ASSERT_TRUE(writeBytes(path("fake.png"), QByteArray("this is no picture")));
    ASSERT_TRUE(writeBytes(path("old.jp2"), QByteArray("\0\0\0\x0cjP  \r\n\x87\n junk", 20)));

    struct Made {
        QString name;
        QString mime;
        bool isArchive;
        bool hasPreview;
    };
    struct Case {
        QString file;
        QList<Made> made; // empty: refused
        // The notice with 0 (and 5) pending; a function of the attachments made.
        std::function<std::optional<QString>(const QList<TRVFeedbackAttachment> &)> notice;
        // The notice with 5 pending when it differs.
        std::optional<QString> noticeAtFive;
    };
    const auto none = [](const QList<TRVFeedbackAttachment> &) { return std::optional<QString>(); };
    // The text is captured by value because the returned function is called long after the
    // argument is gone.
    const auto fixed = [](QString text) {
        return [text](const QList<TRVFeedbackAttachment> &) { return std::optional<QString>(text); };
    };
    const QString dash = QStringLiteral(" \u2014 ");
    // Archives are expected with the mime type image/png too, so isArchive is what tells them from
    // pictures.
    const QList<Case> cases{
        {"small.png", {{"small.png", "image/png", false, true}}, none, {}},
        {"big.png", {{"big.jpg", "image/jpeg", false, true}},
         fixed(quoted("big.png") + ": recompressed to JPEG to fit in " + kIntakeLimit + "."), {}},
        {"big.svg", {},
         fixed(quoted("big.svg") + ": the SVG is " + formatByteCount(svg.size()) + ", over the " + kIntakeLimit +
               " per-file limit."),
         {}},
        {"photo.heic", {{"photo.png", "image/png", false, true}},
         fixed(quoted("photo.heic") + ": converted from .heic to PNG."), {}},
        {"doc.pdf",
         {{"doc.png", "image/png", false, true}, {"doc.pdf.zip", "image/png", true, true}},
         [](const QList<TRVFeedbackAttachment> &made) {
             // The size of the archive isn't known beforehand, so the expected text is built from
             // the attachment really made. The zip is the second of the two, after the preview.
             return std::optional<QString>(quoted("doc.pdf") + ": preview rasterized to PNG; original sent zipped as " +
                                           quoted("doc.pdf.zip") + " (" + formatByteCount(made.value(1).data.size()) +
                                           ").");
         },
         quoted("doc.pdf") + " needs 2 slots and only 1 are left" + dash + "send it in a separate message."},
        {"notes.txt", {{"notes.txt.zip", "image/png", true, false}},
         [](const QList<TRVFeedbackAttachment> &made) {
             return std::optional<QString>(quoted("notes.txt") + ": original sent zipped as " + quoted("notes.txt.zip") +
                                           " (" + formatByteCount(made.value(0).data.size()) + ").");
         },
         {}},
        {"empty.txt", {}, fixed(quoted("empty.txt") + ": couldn't be read."), {}},
        {"fake.png", {{"fake.png", "image/png", false, false}}, none, {}},
        {"old.jp2", {},
         fixed(quoted("old.jp2") + ": " + quoted(".jp2") + " isn't a sendable image format" + dash +
               "attach a PNG, a JPEG or an SVG (or paste a screenshot)."),
         {}},
    };

    for (const Case &c : cases) {
        // With 0 pending there is room for everything, with 5 for a single attachment, and with 6
        // for none.
        for (int pending : {0, 5, 6}) {
            SCOPED_TRACE(QStringLiteral("%1 with %2 pending").arg(c.file).arg(pending).toStdString());
            fillPending(pending);
            runTask(chat->addFiles({url(c.file)}));
            const QList<TRVFeedbackAttachment> added = chat->pending().mid(pending);
            // A full list is reported before anything about the file itself: empty.txt and old.jp2
            // get the same notice here as a good picture does.
            if (pending == 6) {
                EXPECT_TRUE(added.isEmpty());
                EXPECT_EQ(chat->attachNotice(),
                          "Maximum 6 attachments per message" + dash + quoted(c.file) + " wasn't added.");
                continue;
            }
            // Only doc.pdf makes two attachments. With one place left neither is added, so a
            // preview can't go out without its original.
            const bool refusedForSlots = pending == 5 && c.made.size() > 1;
            if (refusedForSlots) {
                EXPECT_TRUE(added.isEmpty());
                EXPECT_EQ(chat->attachNotice(), c.noticeAtFive);
                continue;
            }
            // This has to stop the case on a mismatch, because the loop below indexes both lists
            // with the same i.
            ASSERT_EQ(added.size(), c.made.size());
            for (qsizetype i = 0; i < added.size(); ++i) {
                EXPECT_EQ(added.at(i).name, c.made.at(i).name);
                EXPECT_EQ(added.at(i).mime, c.made.at(i).mime);
                EXPECT_EQ(added.at(i).isArchive, c.made.at(i).isArchive);
                EXPECT_EQ(added.at(i).preview.has_value(), c.made.at(i).hasPreview);
                // The limit holds for what is sent, so it is checked on recompressed pictures and
                // archives as well.
                EXPECT_LE(added.at(i).data.size(), 5242880);
            }
            EXPECT_EQ(chat->attachNotice(), c.notice(added));
        }
    }
    // Unchanged bytes for a small image; a valid archive for the text file.
    fillPending(0);
    runTask(chat->addFiles({url("fake.png"), url("notes.txt")}));
    ASSERT_EQ(chat->pending().size(), 2);
    EXPECT_EQ(chat->pending().at(0).data, "this is no picture");
    // These four bytes open a zip file that has at least one entry.
    EXPECT_TRUE(chat->pending().at(1).data.startsWith("PK\x03\x04"));
}

TEST_F(AttachmentIntakeTest, ALaterSingleFileTakesTheLastPlaceAndSixPendingNamesOnlyTheFirstFile) {
    {
        QPdfWriter writer(path("two.pdf"));
        QPainter painter(&writer);
        painter.drawText(QPoint(300, 300), QStringLiteral("x"));
    }
    ASSERT_TRUE(noiseImage(10, 10, 3).save(path("one.png")));
    fillPending(5);
    // The PDF needs two places and is refused, but the loop goes on and the picture takes the
    // sixth. The picture has nothing to report, so the notice is about the PDF alone.
    runTask(chat->addFiles({url("two.pdf"), url("one.png")}));
    EXPECT_EQ(pendingNamesFrom(5), QStringList{"one.png"});
    EXPECT_EQ(chat->attachNotice(),
              quoted("two.pdf") + " needs 2 slots and only 1 are left \u2014 send it in a separate message.");

    // Now six are pending. Both files are turned away, and the notice names one.png because it
    // comes first in the call.
    runTask(chat->addFiles({url("one.png"), url("two.pdf")}));
    EXPECT_EQ(chat->pending().size(), 6);
    EXPECT_EQ(chat->attachNotice(), "Maximum 6 attachments per message \u2014 " + quoted("one.png") + " wasn't added.");
}

TEST_F(AttachmentIntakeTest, HostileFilesAreRefusedWithoutBlockingOrReadingThem) {
    // A FIFO with no writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.txt")).constData(), 0600), 0);
    runTask(chat->addFiles({url("pipe.png"), url("pipe.txt")}));
    // Both files belong to one call, so their notices are joined by a line break in the order
    // given.
    EXPECT_EQ(chat->attachNotice(), quoted("pipe.png") + ": couldn't be read.\n" + quoted("pipe.txt") + ": couldn't be read.");

    // A 300 MiB sparse file: refused by its size, never read.
    const qint64 hugeSize = qint64(300) * 1024 * 1024;
    {
        QFile huge(path("huge.log"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // Growing an empty file this way gives it a length of 314,572,800 bytes without writing
        // any data, so the fixture costs hardly any disk space.
        ASSERT_TRUE(huge.resize(hugeSize));
    }
    // The peak is reset first, or memory used by earlier tests could hide what this intake takes.
    ASSERT_TRUE(resetMemoryPeak());
    const qint64 before = processStatusKiB("VmHWM:");
    runTask(chat->addFiles({url("huge.log")}));
    EXPECT_EQ(chat->attachNotice(), quoted("huge.log") + ": it is " + formatByteCount(hugeSize) +
                                        ", too large to attach \u2014 zip it yourself and send it another way.");
    // VmHWM is the peak resident memory in KiB. Growth has to stay below 65,536 KiB, or 64 MiB,
    // which reading the 300 MiB file into memory would far exceed.
    EXPECT_LT(processStatusKiB("VmHWM:") - before, 64 * 1024) << "the file was not read";

    // A 30,000 × 30,000 picture header over the limit: refused before decoding.
    const QByteArray bomb = forgedPng(30000, 30000, 5'300'000);
    ASSERT_TRUE(writeBytes(path("bomb.png"), bomb));
    // The content is PNG data of just over 100 bytes, yet the file is refused for its .tiff
    // suffix.
    ASSERT_TRUE(writeBytes(path("bomb.tiff"), forgedPng(30000, 30000, 100)));
    ASSERT_TRUE(resetMemoryPeak());
    const qint64 beforeBomb = processStatusKiB("VmHWM:");
    runTask(chat->addFiles({url("bomb.png"), url("bomb.tiff")}));
    EXPECT_EQ(chat->attachNotice(),
              quoted("bomb.png") + ": it is " + formatByteCount(bomb.size()) + ", over the " + kIntakeLimit +
                  " limit, and couldn't be recompressed.\n" + quoted("bomb.tiff") + ": " + quoted(".tiff") +
                  " isn't a sendable image format \u2014 attach a PNG, a JPEG or an SVG (or paste a screenshot).");
    EXPECT_LT(processStatusKiB("VmHWM:") - beforeBomb, 200 * 1024) << "nothing near 2.7 GB of pixels was allocated";
    EXPECT_TRUE(chat->pending().isEmpty());
}

TEST_F(AttachmentIntakeTest, PastedAndDroppedImagesAndRemoval) {
    fillPending(5);
    // One place is free for three images. The first gets it and is named after its position, 6;
    // the other two are dropped with a single notice.
    chat->addImages({noiseImage(6, 6, 7), noiseImage(6, 6, 8), noiseImage(6, 6, 9)});
    EXPECT_EQ(pendingNamesFrom(5), QStringList{"screenshot-6.png"});
    EXPECT_EQ(chat->attachNotice(), "Maximum 6 attachments per message \u2014 the extra images weren't added.");

    fillPending(3);
    // Indexes outside the list are ignored, both past the end and negative.
    chat->removeAttachment(7);
    chat->removeAttachment(-1);
    EXPECT_EQ(chat->pending().size(), 3);
    EXPECT_TRUE(chat->attachNotice().has_value() == false);
    chat->addImages({QImage()});
    EXPECT_EQ(chat->attachNotice(), "A pasted image couldn't be encoded.");
    chat->removeAttachment(1);
    EXPECT_EQ(chat->attachNotice(), "A pasted image couldn't be encoded.") << "removal leaves the notice";
    // Two are left after the removal, so the new image is number 3, the same number the last of
    // the original three got.
    chat->addImages({noiseImage(6, 6, 10)});
    EXPECT_EQ(pendingNamesFrom(2), QStringList{"screenshot-3.png"}) << "names follow the count and may repeat";

    // The clipboard.
    QGuiApplication::clipboard()->clear();
    // Puts a notice in place first, so the check below shows that a paste clears it even when it
    // finds no image.
    chat->addImages({QImage()});
    EXPECT_FALSE(chat->pasteImages());
    EXPECT_FALSE(chat->attachNotice().has_value());
    QGuiApplication::clipboard()->setImage(noiseImage(12, 9, 11));
    // Not every platform plugin keeps a clipboard image. The test is skipped at this point, after
    // the checks that don't need one.
    if (QGuiApplication::clipboard()->image().isNull()) GTEST_SKIP() << "this platform keeps no clipboard image";
    EXPECT_TRUE(chat->pasteImages());
    // The uneven size of 12 × 9 shows that the preview comes from the pasted picture.
    EXPECT_EQ(chat->pending().last().preview->size(), QSize(12, 9));
}

TEST_F(AttachmentIntakeTest, DropsTakeFilesFirstThenImagesAndTheChooserAddsWhatItGives) {
    ASSERT_TRUE(noiseImage(10, 10, 4).save(path("a.png")));
    ASSERT_TRUE(writeBytes(path("b.txt"), {}));
    QMimeData files;
    // The empty b.txt fails, the FTP address is passed over for not being a local file, and the
    // image data is ignored because there are files to take.
    files.setUrls({url("b.txt"), url("a.png"), QUrl(QStringLiteral("ftp://example.com/x.png"))});
    files.setImageData(noiseImage(3, 3, 5));
    EXPECT_TRUE(chat->acceptItemProviders(files));
    // Dropped files are taken in after acceptItemProviders has returned, so the result may be read
    // once no intake is running.
    ASSERT_TRUE(waitUntil([&] { return chat->activeIntakes() == 0; }));
    EXPECT_EQ(pendingNamesFrom(0), QStringList{"a.png"});
    EXPECT_FALSE(chat->attachNotice().has_value()) << "each file is its own call; the last one had nothing to say";

    // A slow file dropped first still comes first, and the quick one after it
    // has the last word.
    chat->removeAttachment(0);
    // Over the limit, so it has to be recompressed, which takes time and turns it into slow.jpg.
    ASSERT_TRUE(noiseImage(1400, 1400, 6).save(path("slow.png")));
    ASSERT_TRUE(noiseImage(8, 8, 7).save(path("quick.png")));
    QMimeData ordered;
    ordered.setUrls({url("slow.png"), url("quick.png")});
    EXPECT_TRUE(chat->acceptItemProviders(ordered));
    ASSERT_TRUE(waitUntil([&] { return chat->activeIntakes() == 0; }, 30000));
    EXPECT_EQ(pendingNamesFrom(0), QStringList({"slow.jpg", "quick.png"}));
    // The notice about recompressing slow.png has been replaced by the empty outcome of quick.png.
    EXPECT_FALSE(chat->attachNotice().has_value());
    // Removing the higher index first keeps the other one valid.
    chat->removeAttachment(1);
    chat->removeAttachment(0);
    files.setUrls({url("a.png")});
    EXPECT_TRUE(chat->acceptItemProviders(files));
    ASSERT_TRUE(waitUntil([&] { return chat->activeIntakes() == 0; }));

    QMimeData image;
    image.setImageData(noiseImage(3, 3, 5));
    EXPECT_TRUE(chat->acceptItemProviders(image));
    // Dropped images are added within the call itself, so no wait is needed. The a.png from the
    // drop before is the first entry, hence the number 2.
    EXPECT_EQ(pendingNamesFrom(1), QStringList{"screenshot-2.png"});

    QMimeData other;
    other.setUrls({QUrl(QStringLiteral("ftp://example.com/x.png"))});
    other.setText(QStringLiteral("words"));
    // Neither a remote address nor plain text can be attached, so the drop is declined.
    EXPECT_FALSE(chat->acceptItemProviders(other));

    IntakeAnswer host;
    runTask(presentAttachPanel(host, *chat));
    EXPECT_EQ(chat->pending().size(), 2) << "a cancel adds nothing";
    EXPECT_TRUE(host.asked.allowsMultiple);
    EXPECT_EQ(host.asked.mimeTypes.value(0), "image/png");
    for (const char *type : {"application/pdf", "text/html", "text/plain", "application/zip", "application/json"})
        EXPECT_TRUE(host.asked.mimeTypes.contains(QLatin1String(type))) << type;
    // removeDuplicates returns how many entries it took out, so 0 means that no type was offered
    // twice.
    EXPECT_EQ(host.asked.mimeTypes.removeDuplicates(), 0);
    host.answer = QList<QUrl>{url("a.png"), url("b.txt")};
    runTask(presentAttachPanel(host, *chat));
    EXPECT_EQ(pendingNamesFrom(2), QStringList{"a.png"});
    // The chooser passes its files on in one call, so the failure of b.txt stays in the notice
    // although a.png was added.
    EXPECT_EQ(chat->attachNotice(), quoted("b.txt") + ": couldn't be read.");
}

} // namespace
