// The temporaries an interrupted atomic write left behind are swept: only
// regular files of that exact name pattern, older than the cut-off, links
// neither followed nor removed.
#include "platform/app_paths.h"
#include "platform/leftover_temporaries.h"
#include "platform/safe_files.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using LeftoverTemporariesTest = IsolatedTest;

void writeAged(const QString &path, qint64 ageSeconds) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("half a file");
    f.close();
    const qint64 when = QDateTime::currentSecsSinceEpoch() - ageSeconds;
    const struct timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(LeftoverTemporariesTest, onlyOldFilesOfTheWritesOwnPatternGo) {
    const QString root = makeFolder("project");
    const QString outside = makeFolder("outside");
    struct Entry {
        const char *path;
        qint64 age; // seconds
        bool removed;
    };
    const Entry entries[] = {
        {".corvallo-abcdEF12", 7200, true},
        {"sub/deep/.corvallo-ZZZZ9999", 7200, true},
        {".corvallo-newer123", 60, false},        // younger than the cut-off
        {".corvallo-abc", 7200, false},           // too short
        {".corvallo-abcdefghi", 7200, false},     // too long
        {".corvallo-abcd_f12", 7200, false},      // not letters and digits
        {"corvallo-abcdefgh", 7200, false},       // not hidden
        {".corvallo-copy-abcdefgh", 7200, false}, // another pattern
        {"index.html", 7200, false},
    };
    for (const Entry &e : entries) writeAged(root + "/" + e.path, e.age);
    // A folder of that name, a link of that name, and a linked folder holding one.
    QDir().mkpath(root + "/.corvallo-folder12");
    writeAged(outside + "/.corvallo-outside1", 7200);
    writeAged(outside + "/target.html", 7200);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/target.html").constData(),
                        QFile::encodeName(root + "/.corvallo-linkname").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/linked").constData()), 0);

    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QStringList removed = removeLeftoverTemporaries(root, cutoff);
    removed.sort();
    EXPECT_EQ(removed, QStringList({root + "/.corvallo-abcdEF12", root + "/sub/deep/.corvallo-ZZZZ9999"}));
    for (const Entry &e : entries)
        EXPECT_EQ(QFileInfo::exists(root + "/" + e.path), !e.removed) << e.path;
    EXPECT_TRUE(QFileInfo(root + "/.corvallo-folder12").isDir());
    EXPECT_TRUE(QFileInfo(root + "/.corvallo-linkname").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/target.html"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/.corvallo-outside1")) << "a linked folder is not walked";
}

TEST_F(LeftoverTemporariesTest, theCutOffIsThisRunsStartAndNeverTheLastMinutes) {
    const QDateTime cutoff = leftoverTemporaryCutoff();
    // Read after the cut-off, so a slow machine can't put it past the minute.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(processStartTime(), now);
    EXPECT_LE(cutoff, now.addSecs(-60));
    EXPECT_LE(cutoff, processStartTime());
    EXPECT_TRUE(isAtomicWriteTemporaryName(".corvallo-a1B2c3D4"));
    EXPECT_FALSE(isAtomicWriteTemporaryName(".corvallo-a1B2c3D"));
}

} // namespace

// A backup beside a file means its write in place was cut short: the sweep
// writes the backup's bytes back over the file, in place, and only where
// neither name leads elsewhere through a link.
TEST_F(LeftoverTemporariesTest, aBackupLeftBesideAFilePutsItsBytesBackInPlace) {
    const QString root = makeFolder("project");
    const QString outside = makeFolder("outside");
    const auto put = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    const auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    const auto link = [](const QString &from, const QString &to) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    const auto symlink = [](const QString &target, const QString &at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };
    // Torn, with a second name outside the project: both get the old bytes.
    put(root + "/sub/page.html", "torn new text");
    ASSERT_TRUE(link(root + "/sub/page.html", outside + "/same-page.html"));
    put(root + "/sub/.page.html.corvallo-backup", "whole old text");
    // Cut short before a byte changed: the backup goes, nothing is said.
    put(root + "/same.html", "unchanged");
    put(root + "/.same.html.corvallo-backup", "unchanged");
    // A link in the file's place is not written through.
    put(outside + "/target.html", "outside");
    ASSERT_TRUE(symlink(outside + "/target.html", root + "/linked.html"));
    put(root + "/.linked.html.corvallo-backup", "would land outside");
    // A backup that is a link, or has another name, is none of the writes'.
    put(outside + "/secret.txt", "secret");
    put(root + "/a.html", "a");
    ASSERT_TRUE(symlink(outside + "/secret.txt", root + "/.a.html.corvallo-backup"));
    put(root + "/b.html", "b");
    ASSERT_TRUE(link(outside + "/secret.txt", root + "/.b.html.corvallo-backup"));
    // A linked folder is not walked.
    put(outside + "/folder/c.html", "c torn");
    put(outside + "/folder/.c.html.corvallo-backup", "c old");
    ASSERT_TRUE(symlink(outside + "/folder", root + "/linked-folder"));

    QStringList restored;
    removeLeftoverTemporaries(root, QDateTime::currentDateTimeUtc().addSecs(-3600), &restored);
    EXPECT_EQ(restored, QStringList{root + "/sub/page.html"});
    EXPECT_EQ(read(root + "/sub/page.html"), "whole old text");
    EXPECT_EQ(read(outside + "/same-page.html"), "whole old text") << "written in place: every link has it";
    EXPECT_FALSE(QFileInfo::exists(root + "/sub/.page.html.corvallo-backup"));
    EXPECT_EQ(read(root + "/same.html"), "unchanged");
    EXPECT_FALSE(QFileInfo::exists(root + "/.same.html.corvallo-backup"));
    EXPECT_EQ(read(outside + "/target.html"), "outside");
    EXPECT_TRUE(QFileInfo::exists(root + "/.linked.html.corvallo-backup")) << "kept: it was not put back";
    EXPECT_EQ(read(root + "/a.html"), "a");
    EXPECT_EQ(read(root + "/b.html"), "b");
    EXPECT_EQ(read(outside + "/secret.txt"), "secret");
    EXPECT_EQ(read(outside + "/folder/c.html"), "c torn");
}

// The settings folder is swept like a project: a killed preferences write
// leaves a copy of the settings under a temporary name there.
TEST_F(LeftoverTemporariesTest, theSettingsFoldersLeftoversGo) {
    const QString folder = appConfigFolder();
    writeAged(folder + "/.corvallo-Pr3fs0K1", 7200);
    writeAged(folder + "/preferences.json", 7200);
    writeAged(folder + "/.corvallo-fresh123", 0); // a write of this run
    EXPECT_EQ(removeLeftoverSettingsTemporaries(), QStringList{folder + "/.corvallo-Pr3fs0K1"});
    EXPECT_TRUE(QFileInfo::exists(folder + "/preferences.json"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/.corvallo-fresh123"));
    EXPECT_EQ(removedLeftoversLogLine(folder, {folder + "/.corvallo-Pr3fs0K1"}),
              "✓ Removed a temporary file left in " + folder + " by a write that was cut short: " + folder +
                  "/.corvallo-Pr3fs0K1");
}
