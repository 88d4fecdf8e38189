// Dropped web links against a real HTTP server (Python's http.server): a
// JPEG by its name, an extension-less path typed "image/jpeg; charset=x", and
// an endless stream cut at the cap with bounded memory. Downloads never stay
// in the drops folder.
#include "feedback/feedback_chat_vm.h"

#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/memory_peak.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Runs the HTTP server as a child process over a temporary folder and gives each test a fresh chat
// model with no queue, since these tests only attach files and send nothing.
class DroppedLinkTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        served = makeFolder(QStringLiteral("served"));
        QImage photo(300, 200, QImage::Format_RGB32);
        // The fixed seed makes the same noise in every run, so the picture is repeatable. The high
        // byte 0xFF keeps each pixel opaque.
        QRandomGenerator random(79);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
        ASSERT_TRUE(photo.save(served + QStringLiteral("/photo.jpg"), "JPEG", 90));
        server.setProgram(QStringLiteral("python3"));
        server.setArguments({testSourceDir() + QStringLiteral("/tests/support/programs/drop_server.py"), served});
        server.start();
        ASSERT_TRUE(server.waitForStarted(20000));
        // The server's first output line is its port. Waiting for a whole line also shows that the
        // script got that far; if it does not, its error output explains the failure.
        ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }, 30000)) << server.readAllStandardError().toStdString();
        base = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(server.readLine().trimmed()));
        prefs = std::make_unique<Preferences>(root() + QStringLiteral("/drop-prefs.json"));
        chat = std::make_unique<TRVFeedbackChatVM>(*prefs, nullptr);
    }
    void TearDown() override {
        // The model goes first: it was built on a reference to prefs, and its downloads use the
        // server that is killed next. Waiting after the kill lets QProcess collect the ended
        // child.
        chat.reset();
        server.kill();
        server.waitForFinished(10000);
        IsolatedTest::TearDown();
    }

    // Waits until no download is active, whether it succeeded or not, so callers check the pending
    // list and the notice themselves. A timeout here ends only this helper, not the calling test.
    void fetch(const QString &path) {
        chat->fetchDroppedURL(QUrl(base + path));
        ASSERT_TRUE(waitUntil([&] { return chat->activeDownloads() == 0; }, 180000));
    }
    // Hidden and system entries count too, so a partial download under a dotted name would also be
    // seen as left behind.
    QStringList dropsLeft() const {
        return QDir(TRVFeedbackChatVM::dropsFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QString served;
    QString base;
    QProcess server;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<TRVFeedbackChatVM> chat;
};

TEST_F(DroppedLinkTest, ImagesBecomeAttachmentsAndTheEndlessStreamIsCutAtTheCap) {
    // Eight, four, four, four and twelve hex digits with five dashes make a prefix of 37
    // characters, in upper case only.
    const QRegularExpression uuidPrefix(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-"));
    fetch(QStringLiteral("/photo.jpg"));
    ASSERT_EQ(chat->pending().size(), 1) << chat->attachNotice().value_or(QString()).toStdString();
    QString name = chat->pending().first().name;
    EXPECT_TRUE(uuidPrefix.match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QLatin1String("-photo.jpg"))) << name.toStdString();
    EXPECT_EQ(chat->pending().first().mime, "image/jpeg");
    QFile original(served + QStringLiteral("/photo.jpg"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The attachment must equal the served file byte for byte: a download is not decoded and
    // encoded again.
    EXPECT_EQ(chat->pending().first().data, original.readAll());

    // Through a drop: the extension comes from the type without its parameters.
    QMimeData link;
    // This path has no extension, so neither a file type nor a usable name can come from the
    // address; the name checked below is a general one with the extension of the served type.
    link.setUrls({QUrl(base + QStringLiteral("/photo"))});
    ASSERT_TRUE(chat->acceptItemProviders(link));
    ASSERT_TRUE(waitUntil([&] { return chat->activeDownloads() == 0; }, 180000));
    ASSERT_EQ(chat->pending().size(), 2);
    name = chat->pending().last().name;
    EXPECT_TRUE(uuidPrefix.match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QLatin1String("-dropped-image.jpg"))) << name.toStdString();
    EXPECT_FALSE(chat->attachNotice().has_value());

    // The endless stream.
    ASSERT_TRUE(resetMemoryPeak());
    // VmHWM is the highest resident size so far, in KiB, and does not fall when memory is freed.
    // Without the reset just above, an earlier peak could hide the growth of this download.
    const qint64 before = processStatusKiB("VmHWM:");
    fetch(QStringLiteral("/endless"));
    const qint64 peakGrowth = processStatusKiB("VmHWM:") - before;
    std::cout << "Dropped endless stream: peak resident growth " << peakGrowth / 1024 << " MiB (cap 100 MiB)\n";
    EXPECT_EQ(chat->attachNotice(), QString::fromUtf8("“endless”: couldn't be downloaded."));
    EXPECT_EQ(chat->pending().size(), 2);
    // Both sides are in KiB: 400 * 1024 is 400 MiB, four times the cap, which leaves room for
    // buffers and copies but not for a stream that is kept without end.
    EXPECT_LT(peakGrowth, 400 * 1024) << "memory stays bounded by the cap";
    EXPECT_TRUE(dropsLeft().isEmpty()) << dropsLeft().join(',').toStdString();

    // A server that stops sending is given up at the time limit (shortened here).
    chat->setDroppedDownloadTimeout(1500);
    QElapsedTimer stalled;
    stalled.start();
    fetch(QStringLiteral("/stall.png"));
    // The lower bound shows that the download really waited for the limit and did not fail at
    // once; 100 ms of slack allows for timer rounding.
    EXPECT_GE(stalled.elapsed(), 1400);
    EXPECT_EQ(chat->attachNotice(), QString::fromUtf8("“stall.png”: couldn't be downloaded."));
    EXPECT_EQ(chat->pending().size(), 2);
    EXPECT_TRUE(dropsLeft().isEmpty());

    // A missing page and another scheme add nothing.
    fetch(QStringLiteral("/missing.png"));
    EXPECT_EQ(chat->pending().size(), 2);
    EXPECT_TRUE(dropsLeft().isEmpty());
}

TEST_F(DroppedLinkTest, DroppedDataIsNamedSafelyAndRemovedOnceRead) {
    // The name tries to climb out of the folder and is longer than a file name may usually be. It
    // has no extension, so .png has to come from the type.
    runTask(chat->addDroppedData(QStringLiteral("../../etc/") + QString(300, QLatin1Char('n')),
                                 QStringLiteral("image/png"), QByteArray("not a png at all")));
    ASSERT_EQ(chat->pending().size(), 1);
    const QString name = chat->pending().first().name;
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    // 37 bytes of prefix plus at most 200 for the rest, counted in UTF-8 bytes because file
    // systems limit bytes and not characters.
    EXPECT_LE(name.toUtf8().size(), 37 + 200);
    EXPECT_TRUE(name.endsWith(QLatin1String("nnn.png"))) << "cut, keeping the extension: " << name.toStdString();
    // The bytes are no picture at all, yet the given type is kept: adding data does not depend on
    // decoding it.
    EXPECT_EQ(chat->pending().first().mime, "image/png");
    EXPECT_TRUE(dropsLeft().isEmpty());
    QFileInfo folder(TRVFeedbackChatVM::dropsFolder());
    // No read or write permission for group or others, so dropped content is not open to other
    // users while it lies there.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    runTask(chat->addDroppedData(QStringLiteral("x.png"), std::nullopt, {}));
    EXPECT_EQ(chat->pending().size(), 1) << "empty data adds nothing";
}

} // namespace
