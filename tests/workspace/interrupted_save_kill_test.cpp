// A save of a hard-linked file is written in place, which can't be atomic: a
// kill in the middle of it must never leave torn text under either name once
// the project opens again, and the window says what it put back.
#include "state/project_lifecycle.h"
#include "support/test_paths.h"
#include "transfer/transfer_log.h"
#include "workspace/project_fixture.h"
#include "workspace/window_status.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString saveLoopProgram() { return QDir(testBinaryDir()).filePath(QStringLiteral("tests/save-in-place-loop")); }

// The versions the program saves: 4 MiB, the number in every line.
QByteArray version(int n) {
    const QByteArray line = "<p>version " + QByteArray::number(n) + " of the page</p>\n";
    QByteArray bytes;
    bytes.reserve(4 * 1024 * 1024 + line.size());
    while (bytes.size() < 4 * 1024 * 1024) bytes += line;
    return bytes;
}

// The number of the whole version the bytes are, if they are one.
std::optional<int> wholeVersion(const QByteArray &bytes) {
    static const QByteArray start = "<p>version ";
    if (!bytes.startsWith(start)) return std::nullopt;
    bool ok = false;
    const int n = bytes.mid(start.size(), bytes.indexOf(' ', start.size()) - start.size()).toInt(&ok);
    if (!ok || bytes != version(n)) return std::nullopt;
    return n;
}

quint64 inodeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

class InterruptedSaveKill : public ProjectTest {};

} // namespace

TEST_F(InterruptedSaveKill, aKilledSaveOfAHardLinkedFileLeavesOneWholeVersionUnderBothNames) {
    const QString project = makeProject("site");
    const QString page = project + "/page.html";
    const QString otherName = makeFolder("elsewhere") + "/same-page.html";
    const QString backup = project + "/.page.html.corvallo-backup";
    writeFile(page, version(0));
    ASSERT_EQ(::link(QFile::encodeName(page).constData(), QFile::encodeName(otherName).constData()), 0);
    const quint64 inode = inodeOf(page);

    QRandomGenerator random(20261218);
    int restoredRounds = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int first = (round + 1) * 1000;
        QProcess program;
        program.start(saveLoopProgram(), {page, QString::number(first)});
        ASSERT_TRUE(program.waitForStarted(120000));
        // Its first save has landed: the kill comes during a later one, or between two.
        while (!program.canReadLine()) ASSERT_TRUE(program.waitForReadyRead(120000));
        QThread::msleep(random.bounded(0, 120));
        program.kill();
        ASSERT_TRUE(program.waitForFinished(120000));
        EXPECT_TRUE(program.readAllStandardError().isEmpty());
        const QStringList printed =
            QString::fromLatin1(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(printed.isEmpty());
        const int lastSaved = printed.constLast().toInt();

        // What the kill left, before the project opens again.
        const QByteArray left = readFile(page);
        const bool backupLeft = QFileInfo::exists(backup);
        const bool putBack = backupLeft && readFile(backup) != left;
        const QByteArray kept = backupLeft ? readFile(backup) : QByteArray();
        if (!backupLeft) {
            EXPECT_TRUE(wholeVersion(left)) << "with no backup the file is whole";
        }

        // The next start opens the project.
        TransferLog::shared().setLines({});
        auto state = AppState::create();
        state->lifecycle().openLocalFolder(url(project));
        const QString said = "Restored page.html: its last save was cut short, so it holds its text from before that "
                             "save again.";
        const QString logged = "↺ Restored " + page +
                               ": its last save was cut short, so it holds its text from before that save again.";
        if (putBack) {
            ++restoredRounds;
            ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == said; }, 30000))
                << state->status().statusMessage().value_or("(none)").toStdString();
            EXPECT_EQ(TransferLog::shared().lines().filter(logged).size(), 1)
                << TransferLog::shared().lines().join('\n').toStdString();
            EXPECT_EQ(readFile(page), kept);
        } else {
            ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(backup); }, 30000));
            ASSERT_TRUE(runPostedWork());
            EXPECT_TRUE(TransferLog::shared().lines().filter("↺ Restored").isEmpty())
                << TransferLog::shared().lines().join('\n').toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(backup));
        const QByteArray now = readFile(page);
        const std::optional<int> whole = wholeVersion(now);
        ASSERT_TRUE(whole) << "torn: " << now.left(60).toStdString() << " … " << now.right(60).toStdString();
        EXPECT_TRUE(*whole == lastSaved || *whole == lastSaved + 1) << *whole << " after " << lastSaved;
        EXPECT_EQ(readFile(otherName), now) << "the other name holds the same version";
        EXPECT_EQ(inodeOf(page), inode) << "the file keeps its links";
        EXPECT_EQ(inodeOf(otherName), inode);
        state.reset();

        // Temporaries of a backup the kill cut short are swept at a later
        // start, once this run's are old: cleared here to spare the disk.
        QDirIterator temporaries(project, {".corvallo-*"}, QDir::Files | QDir::Hidden);
        while (temporaries.hasNext()) QFile::remove(temporaries.next());
    }
    std::printf("kills 30, files put back from their backup %d\n", restoredRounds);
    EXPECT_GE(restoredRounds, 1) << "no kill landed inside a save";
}
