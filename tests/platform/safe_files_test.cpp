/*
 * Runs writeFileAtomically and its folder-descriptor form on real files, then looks at what is
 * left on disk: bytes, mode, links, attributes, ACLs and stray files. A table covers special cases
 * one by one, single tests cover modes and links, and a seeded random run checks the disk against
 * a model in memory. The last test covers the backup of a file written in place and how a torn
 * file is put back from it.
 */
#include "platform/leftover_temporaries.h"
#include "platform/project_walk_names.h"
#include "platform/safe_files.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Gives a marker instead of an empty array on failure, so that an unreadable file can't pass for
// an empty one.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void put(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Reads the attribute of a link itself, not of its target. Nothing comes back both when the
// attribute is missing and when its value is longer than the 4096 bytes offered.
std::optional<QByteArray> attribute(const QString &path, const char *name) {
    QByteArray value(4096, '\0');
    const ssize_t n = ::lgetxattr(native(path).constData(), name, value.data(), size_t(value.size()));
    if (n < 0) return std::nullopt;
    value.truncate(n);
    return value;
}

// An access ACL in the kernel's xattr form: owner rw, user 4321 r, group r,
// mask r, others nothing.
QByteArray accessAcl() {
    QByteArray acl;
    // Low byte first, whatever the machine: 4321 is 0x10e1 and becomes e1 10 00 00, the end of the
    // entry that the ACL row later looks for.
    const auto le16 = [&](quint16 v) { acl.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto le32 = [&](quint32 v) { le16(quint16(v & 0xffff)), le16(quint16(v >> 16)); };
    le32(2);
    // The kernel wants the entries in this order, and a mask as soon as a single user is named.
    // Entries that name nobody carry the id 0xffffffff. With the 4 bytes before them, five entries
    // of 8 bytes make 44.
    const struct { quint16 tag, perm; quint32 id; } entries[] = {
        {0x01, 6, 0xffffffff}, {0x02, 4, 4321}, {0x04, 4, 0xffffffff}, {0x10, 4, 0xffffffff}, {0x20, 0, 0xffffffff}};
    for (const auto &e : entries) le16(e.tag), le16(e.perm), le32(e.id);
    return acl;
}

class SafeFilesTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        folder = QDir(makeFolder("site")).canonicalPath();
    }
    // Includes hidden names, since a forgotten temporary file or backup may start with a dot.
    QStringList entries() const { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    QString folder;
};

TEST_F(SafeFilesTest, theAtomicWriteKeepsWhatTheFileCarries) {
    // prepare may be null, for a file that doesn't exist yet; an empty string from it means the
    // row can run. check is optional and looks at what the common checks in the loop leave out.
    struct Row {
        QString what;
        QString name;
        std::function<QString(const QString &path)> prepare; // why the row can't run here, if it can't
        bool written;
        QString error;
        std::function<void(const QString &path)> check;
    };
    // 251 letters and .htm make 255 bytes, the longest name common Linux file systems take, so a
    // temporary name built by adding to this one would be refused.
    const QString longName = QString(251, QLatin1Char('n')) + ".htm";
    ASSERT_EQ(native(longName).size(), 255);
    const std::vector<Row> rows = {
        {"a new file with a name of 255 bytes", longName, nullptr, true, {},
         [&](const QString &path) {
             struct stat st {};
             ASSERT_EQ(::stat(native(path).constData(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        {"an existing file with a name of 255 bytes", longName,
         [](const QString &path) {
             put(path, "old");
             return QString();
         },
         true, {}, nullptr},
        {"a file with a second hard link", "linked.html",
         [&](const QString &path) {
             put(path, "old");
             EXPECT_EQ(::link(native(path).constData(), native(folder + "/other-name.html").constData()), 0);
             return QString();
         },
         true, {},
         [&](const QString &) {
             // Bytes renamed over the path would leave old under the other name. Seeing the new
             // ones there, with a link count of 2, shows that the shared file itself was written.
             EXPECT_EQ(contents(folder + "/other-name.html"), QByteArray("new bytes")) << "the other link sees them";
             struct stat st {};
             ASSERT_EQ(::stat(native(folder + "/other-name.html").constData(), &st), 0);
             EXPECT_EQ(st.st_nlink, 2u);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        {"a file with a user attribute", "tagged.html",
         [](const QString &path) {
             put(path, "old");
             if (::lsetxattr(native(path).constData(), "user.origin", "camera-7", 8, 0) != 0)
                 return QString("the test folder's file system takes no user attributes");
             return QString();
         },
         true, {},
         [](const QString &path) { EXPECT_EQ(attribute(path, "user.origin"), std::optional<QByteArray>("camera-7")); }},
        {"a file with an access ACL", "shared.html",
         [](const QString &path) {
             put(path, "old");
             const QByteArray acl = accessAcl();
             if (::lsetxattr(native(path).constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0)
                 return QString("the test folder's file system takes no ACLs");
             return QString();
         },
         true, {},
         [](const QString &path) {
             const auto acl = attribute(path, "system.posix_acl_access");
             ASSERT_TRUE(acl);
             EXPECT_TRUE(acl->contains(QByteArray::fromHex("02000400e1100000"))) << "user 4321 may still read it";
         }},
        {"a read-only file", "locked.html",
         [](const QString &path) {
             put(path, "old");
             // Replacing a file by rename needs write permission on the folder only, so mode 0444
             // alone wouldn't stop it; the row expects a refusal that leaves bytes and mode alone.
             EXPECT_EQ(::chmod(native(path).constData(), 0444), 0);
             return QString();
         },
         false, "locked.html is read-only.",
         [](const QString &path) {
             EXPECT_EQ(contents(path), QByteArray("old"));
             struct stat st {};
             ASSERT_EQ(::stat(native(path).constData(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0444u);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        // The rows share the folder and two of them share a name, so each starts from an empty
        // one.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString path = folder + "/" + row.name;
        if (const QString cannot = row.prepare ? row.prepare(path) : QString(); !cannot.isEmpty()) {
            std::cout << "Row skipped: " << cannot.toStdString() << ".\n";
            continue;
        }
        // Taken after prepare, which may have added a second link. A new file's own name is added,
        // as it is the one entry the write may create.
        const QStringList before = entries().contains(row.name) ? entries() : entries() << row.name;
        QString error;
        EXPECT_EQ(writeFileAtomically(path, "new bytes", 0640, &error), row.written) << error.toStdString();
        EXPECT_EQ(error, row.error);
        if (row.written) {
            EXPECT_EQ(contents(path), QByteArray("new bytes"));
        }
        QStringList after = entries();
        EXPECT_EQ(after, before) << "no temporary file is left";
        if (row.check) row.check(path);
    }
}

TEST_F(SafeFilesTest, keepingTheModeKeepsAnExistingFilesAndGivesANewOneTheUmasksDefault) {
    const QString existing = folder + "/page.html";
    put(existing, "old");
    // No usual umask gives 0604, so finding it after the write means it was kept.
    ASSERT_EQ(::chmod(native(existing).constData(), 0604), 0);
    ASSERT_TRUE(writeFileAtomically(existing, "new", kKeepFileMode));
    struct stat st {};
    ASSERT_EQ(::stat(native(existing).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // The umask belongs to the whole process, so it is put back before the assertions, which could
    // leave the test early. With 027 the default 0666 becomes 0640.
    const mode_t mask = ::umask(027);
    const QString fresh = folder + "/fresh.html";
    const bool written = writeFileAtomically(fresh, "new", kKeepFileMode);
    ::umask(mask);
    ASSERT_TRUE(written);
    ASSERT_EQ(::stat(native(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Unlike the table's row with a second link, TRVHardLinks::replace cuts the name loose: different
// inodes, a link count of 1 on each, and the old bytes under the other name. The mode 0604 carries
// over to the new file.
TEST_F(SafeFilesTest, aHardLinkToReplaceGetsAFileOfItsOwn_theOtherNameKeepsItsBytesAndMode) {
    const QString outside = makeFolder("outside") + "/shared.txt";
    put(outside, "keep me");
    ASSERT_EQ(::chmod(native(outside).constData(), 0604), 0);
    ASSERT_EQ(::link(native(outside).constData(), native(folder + "/page.html").constData()), 0);
    const int folderFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    QString error;
    const bool written = writeFileAtomicallyAt(folderFd, "page.html", "new", kKeepFileMode, &error, TRVHardLinks::replace);
    ::close(folderFd);
    ASSERT_TRUE(written) << error.toStdString();
    EXPECT_EQ(contents(folder + "/page.html"), QByteArray("new"));
    EXPECT_EQ(contents(outside), QByteArray("keep me"));
    struct stat mine {}, theirs {};
    ASSERT_EQ(::stat(native(folder + "/page.html").constData(), &mine), 0);
    ASSERT_EQ(::stat(native(outside).constData(), &theirs), 0);
    EXPECT_NE(mine.st_ino, theirs.st_ino);
    EXPECT_EQ(mine.st_nlink, 1u);
    EXPECT_EQ(theirs.st_nlink, 1u);
    EXPECT_EQ(mine.st_mode & 07777, 0604u) << "the file keeps its mode";
    EXPECT_EQ(theirs.st_mode & 07777, 0604u);
    EXPECT_EQ(entries(), QStringList({"page.html"})) << "no temporary file is left";
}

// A write that followed the link would change target.txt; the link itself has to give way to a
// regular file.
TEST_F(SafeFilesTest, aLinkAtThePathIsReplacedAndWhatItPointsToStays) {
    const QString outside = makeFolder("outside") + "/target.txt";
    put(outside, "keep me");
    ASSERT_EQ(::symlink(native(outside).constData(), native(folder + "/page.html").constData()), 0);
    ASSERT_TRUE(writeFileAtomically(folder + "/page.html", "new", 0644));
    EXPECT_EQ(contents(outside), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(folder + "/page.html").isSymLink());
    EXPECT_EQ(contents(folder + "/page.html"), QByteArray("new"));
}

// Random writes, hard links, attributes and read-only marks with fixed seeds:
// after every step each file holds exactly what the last accepted write gave
// it, every link and attribute is still there, and no temporary file is left.
TEST_F(SafeFilesTest, aSeededFuzzOfWritesLinksAndAttributesLosesNothing) {
    const bool attributes = [&] {
        put(folder + "/probe", "x");
        const bool ok = ::lsetxattr(native(folder + "/probe").constData(), "user.probe", "1", 1, 0) == 0;
        QFile::remove(folder + "/probe");
        return ok;
    }();
    for (const quint32 seed : {1u, 20261217u, 4242u}) {
        SCOPED_TRACE(seed);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The same seed brings a failure back at the same step, provided user attributes work in
        // both runs or in neither: a skipped attribute step draws no number, which shifts the ones
        // after it.
        QRandomGenerator random(seed);
        // The model of what the disk must hold. Its fields follow the operations that go through,
        // and a file that doesn't exist yet is never linked, tagged or marked read-only.
        struct File {
            QString name;
            QByteArray bytes;
            bool exists = false;
            bool linked = false;
            bool readOnly = false;
            QByteArray tag;
        };
        std::vector<File> files(3);
        files[0].name = "index.html";
        files[1].name = QString(250, QLatin1Char('x')) + ".html";
        files[2].name = "data.json";
        // Hashes the name because the 255-byte one leaves no room for a prefix.
        const auto linkOf = [&](const File &f) { return folder + "/link-" + QString::number(qHash(f.name)); };
        for (int step = 0; step < 250; ++step) {
            File &f = files[random.bounded(int(files.size()))];
            const QString path = folder + "/" + f.name;
            switch (random.bounded(5)) {
            case 0:
            case 1: { // a write
                QByteArray bytes(random.bounded(70000), Qt::Uninitialized);
                for (char &c : bytes) c = char(random.bounded(256));
                QString error;
                const bool written = writeFileAtomically(path, bytes, random.bounded(2) ? kKeepFileMode : 0644, &error);
                // Refused exactly when the model says read-only. A refused write leaves the model
                // as it was, so the old bytes are still expected below.
                ASSERT_EQ(written, !f.readOnly) << step << ": " << error.toStdString();
                if (written) {
                    f.bytes = bytes;
                    f.exists = true;
                } else {
                    ASSERT_EQ(error, f.name + " is read-only.");
                }
                break;
            }
            case 2: // a second hard link, or none any more
                if (!f.exists) break;
                if (f.linked) {
                    ASSERT_EQ(::unlink(native(linkOf(f)).constData()), 0);
                } else {
                    ASSERT_EQ(::link(native(path).constData(), native(linkOf(f)).constData()), 0);
                }
                f.linked = !f.linked;
                break;
            case 3: // an attribute
                // Setting a user attribute needs write permission on the file, which mode 0444
                // takes away.
                if (!f.exists || !attributes || f.readOnly) break;
                f.tag = QByteArray::number(random.generate());
                ASSERT_EQ(::lsetxattr(native(path).constData(), "user.tag", f.tag.constData(), size_t(f.tag.size()), 0), 0);
                break;
            case 4: // marked read-only, or writable again
                if (!f.exists) break;
                f.readOnly = !f.readOnly;
                ASSERT_EQ(::chmod(native(path).constData(), f.readOnly ? 0444 : 0644), 0);
                break;
            }
            // Checks all the files after each step, not just the one touched, so damage to a
            // neighbour shows at once. Sorting brings the names into the order entries() gives.
            QStringList expected;
            for (const File &each : files) {
                if (!each.exists) continue;
                expected << each.name;
                ASSERT_EQ(contents(folder + "/" + each.name), each.bytes) << step;
                if (each.linked) {
                    expected << QFileInfo(linkOf(each)).fileName();
                    ASSERT_EQ(contents(linkOf(each)), each.bytes) << step << ": the other link sees the same bytes";
                }
                if (!each.tag.isEmpty()) {
                    ASSERT_EQ(attribute(folder + "/" + each.name, "user.tag"), each.tag) << step;
                }
            }
            expected.sort();
            ASSERT_EQ(entries(), expected) << step << ": nothing else in the folder";
        }
    }
}

} // namespace

// A hard-linked file is written in place; its backup is hidden and gone once
// the write is done, and a backup still there from a write cut short is kept
// until the new bytes are whole (it holds a whole version, the file may not).
TEST_F(SafeFilesTest, aWriteInPlaceLeavesNoBackupAndKeepsAnOlderOneUntilItIsDone) {
    const QString path = folder + "/page.html";
    const QString other = makeFolder("elsewhere") + "/page.html";
    put(path, "first");
    ASSERT_EQ(::link(native(path).constData(), native(other).constData()), 0);
    EXPECT_EQ(inPlaceBackupName("page.html"), ".page.html.corvallo-backup");
    // A dot, 250 letters and the 16-byte ending would make 267 bytes, so at least 12 have to go.
    // Names that differ only in their last letter could then be cut to the same text, hence the
    // check that their backups differ.
    const QByteArray longBackup = inPlaceBackupName(QByteArray(250, 'n'));
    EXPECT_EQ(longBackup.size(), 255) << "a long name's backup is cut to fit";
    EXPECT_TRUE(longBackup.startsWith('.') && longBackup.endsWith(".corvallo-backup"));
    EXPECT_NE(longBackup, inPlaceBackupName(QByteArray(249, 'n') + 'm')) << "names alike at the start differ";
    // Hidden: the tree, sync, Put, the search, the assistant and the preview leave it out.
    EXPECT_TRUE(ProjectWalkNames::isHidden(QByteArrayView(inPlaceBackupName("page.html"))));
    EXPECT_TRUE(ProjectWalkNames::isHidden(QByteArrayView(longBackup)));
    QString error;
    ASSERT_TRUE(writeFileAtomically(path, "second", kKeepFileMode, &error)) << error.toStdString();
    EXPECT_EQ(contents(other), "second");
    EXPECT_EQ(entries(), QStringList{"page.html"});

    // Stands for a backup left by a write cut short. Were it to outlive the next whole write, a
    // later restore could put old bytes over third; so it must be gone, and
    // restoreInterruptedWrite must find nothing to do.
    put(folder + "/.page.html.corvallo-backup", "whole old");
    ASSERT_TRUE(writeFileAtomically(path, "third", kKeepFileMode, &error)) << error.toStdString();
    EXPECT_EQ(contents(other), "third");
    EXPECT_EQ(entries(), QStringList{"page.html"}) << "the new bytes are whole: the older backup goes too";
    EXPECT_EQ(restoreInterruptedWrite(path), TRVRestoredWrite::none);
    EXPECT_EQ(contents(path), "third");

    // A long name's backup is found again: a torn file of that name is put back.
    const QString longName = folder + "/" + QString(250, QLatin1Char('n'));
    put(longName, "torn");
    put(folder + "/" + QFile::decodeName(longBackup), "whole");
    QStringList restored;
    // The time passed is an hour ago and the planted backup is younger, yet it is put back all the
    // same. restored gets the path of the file, not that of its backup.
    removeLeftoverTemporaries(folder, QDateTime::currentDateTimeUtc().addSecs(-3600), &restored);
    EXPECT_EQ(restored, QStringList{longName});
    EXPECT_EQ(contents(longName), "whole");
}
