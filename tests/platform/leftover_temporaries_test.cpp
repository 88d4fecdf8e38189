// The temporaries an interrupted atomic write left behind are swept: only
// regular files of that exact name pattern, older than the cut-off, links
// neither followed nor removed.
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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(processStartTime(), now);
    EXPECT_LE(leftoverTemporaryCutoff(), now.addSecs(-60));
    EXPECT_LE(leftoverTemporaryCutoff(), processStartTime());
    EXPECT_TRUE(isAtomicWriteTemporaryName(".corvallo-a1B2c3D4"));
    EXPECT_FALSE(isAtomicWriteTemporaryName(".corvallo-a1B2c3D"));
}

} // namespace
