/*
 * Pins down how a bookmark is written and how it finds its folder again. Creating one turns a
 * folder URL into JSON that holds the path and the folder's identity on disk; resolving tries the
 * path first, then looks in the parent for a folder with that identity. The tests rename, move,
 * replace and link real folders between those two steps. Access counting is checked apart from the
 * data, per folder and as a total.
 */
#include "platform/bookmark.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class BookmarkTest : public IsolatedTest {
protected:
    static QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }
    static bool rename(const QString &from, const QString &to) { return QDir().rename(from, to); }
};

// The inode's generation where the file system keeps one.
std::optional<quint64> generationOf(const QString &path) {
    // O_DIRECTORY makes the open fail for a plain file, which then counts as having no generation.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    // Starts at zero because ext4 fills only an int here although the request is declared with a
    // long; the remaining bytes must not hold garbage.
    long generation = 0;
    const int rc = ::ioctl(fd, FS_IOC_GETVERSION, &generation);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    return quint64(static_cast<unsigned long>(generation));
}

ino_t inodeOf(const QString &path) {
    struct stat st {};
    // A failed stat gives 0. A symlink is followed, so its target's inode is returned.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(BookmarkTest, dataIsCompactJsonOfPathDeviceInodeAndGeneration) {
    const QString folder = makeFolder("site");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The trailing slash goes in on purpose: the data expected below holds the path without it.
    const QByteArray data = Bookmark::create(url(folder + "/"));
    QString escaped = folder;
    // Slashes are written escaped in the data, so /a/site is expected as \/a\/site.
    escaped.replace("/", "\\/");
    const std::optional<quint64> generation = generationOf(folder);
    // Without a generation the key is left out altogether, not written as empty or zero.
    const QString tail = generation ? QStringLiteral(",\"generation\":\"%1\"").arg(*generation) : QString();
    EXPECT_EQ(data, QStringLiteral("{\"path\":\"%1\",\"device\":\"%2\",\"inode\":\"%3\"%4}")
                        .arg(escaped)
                        .arg(quint64(st.st_dev))
                        .arg(quint64(st.st_ino))
                        .arg(tail)
                        .toUtf8());
}

// ext4 hands a deleted folder's inode to the next folder made beside it; the
// newcomer is not the linked folder, under another name or at its path.
TEST_F(BookmarkTest, aNewFolderOnADeletedOnesInodeIsAnotherFolder) {
    const QString folder = makeFolder("parent/site");
    if (!generationOf(folder)) GTEST_SKIP() << "this file system keeps no inode generations";
    const QByteArray data = Bookmark::create(url(folder));
    const ino_t inode = inodeOf(folder);
    QString previous = folder;
    // First "site" is deleted and "other" takes its inode, so a search of the parent meets a
    // matching number under a new name. Then "other" is deleted and "site" returns, so path,
    // device and inode all match. In both rounds only the generation tells the folders apart.
    for (const QString &name : {QStringLiteral("other"), QStringLiteral("site")}) {
        ASSERT_TRUE(QDir().rmdir(previous));
        previous = makeFolder("parent/" + name);
        // Inode reuse is up to the file system; without it the case under test never arises, so
        // the test is skipped, not failed.
        if (inodeOf(previous) != inode) GTEST_SKIP() << "the new folder got an inode of its own";
        EXPECT_FALSE(Bookmark::resolve(data)) << name.toStdString();
    }
}

TEST_F(BookmarkTest, dataWithoutAGenerationStillFindsItsFolder) {
    const QString folder = makeFolder("parent/site");
    QJsonObject o = QJsonDocument::fromJson(Bookmark::create(url(folder))).object();
    // With this key gone, device and inode alone must identify the folder.
    o.remove("generation");
    const QByteArray older = QJsonDocument(o).toJson(QJsonDocument::Compact);
    ASSERT_TRUE(QDir().rename(folder, root() + "/parent/renamed"));
    const auto found = Bookmark::resolve(older);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, url(root() + "/parent/renamed"));
}

TEST_F(BookmarkTest, resolvesAtItsPathThenByRenameInTheParentElseNot) {
    const QString folder = makeFolder("parent/site");
    const QByteArray data = Bookmark::create(url(folder));

    auto found = Bookmark::resolve(data);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, url(folder));
    EXPECT_FALSE(found->isStale);

    const QString renamed = root() + "/parent/renamed";
    ASSERT_TRUE(rename(folder, renamed));
    found = Bookmark::resolve(data);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, url(renamed));
    // Stale means the stored path no longer leads to the folder, although the folder itself was
    // found.
    EXPECT_TRUE(found->isStale);

    // A new folder at the old path is another folder.
    makeFolder("parent/site");
    found = Bookmark::resolve(data);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, url(renamed)) << "the same folder, not the newcomer";

    // Moved out of its parent: not found again.
    makeFolder("elsewhere");
    // The newcomer still sits at the stored path, so this also shows that a path match alone is
    // not enough.
    ASSERT_TRUE(rename(renamed, root() + "/elsewhere/site"));
    EXPECT_FALSE(Bookmark::resolve(data));
}

TEST_F(BookmarkTest, aLinkToTheFolderInItsParentIsNotTheFolder) {
    const QString folder = makeFolder("parent/site");
    const QByteArray data = Bookmark::create(url(folder));
    makeFolder("away");
    ASSERT_TRUE(rename(folder, root() + "/away/site"));
    // Following this link would reach the very device and inode stored in the data, so the search
    // must not take a link for the folder itself.
    ASSERT_TRUE(QFile::link(root() + "/away/site", root() + "/parent/link"));
    EXPECT_FALSE(Bookmark::resolve(data));
}

TEST_F(BookmarkTest, refusesWhatIsNoFolderAndUnreadableData) {
    QFile file(root() + "/plain.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A plain file, a missing path and a URL that isn't local: each must throw, with a full
    // sentence fit to show the user.
    for (const QUrl &u : {url(root() + "/plain.txt"), url(root() + "/missing"), QUrl("https://example.com/x")}) {
        try {
            Bookmark::create(u);
            ADD_FAILURE() << "made a bookmark for " << u.toString().toStdString();
        } catch (const BookmarkError &e) {
            EXPECT_TRUE(e.userText().startsWith("The app can't link ")) << e.userText().toStdString();
            EXPECT_TRUE(e.userText().endsWith(".")) << e.userText().toStdString();
        }
    }
    // Not JSON, numbers where strings belong, a relative path, and a generation given as a number.
    // Each must give an empty result, not an exception.
    for (const QByteArray &data : {QByteArray("not json"), QByteArray("{\"path\":\"/tmp\",\"device\":1,\"inode\":2}"),
                                   QByteArray("{\"path\":\"relative\",\"device\":\"1\",\"inode\":\"2\"}"),
                                   QByteArray("{\"path\":\"/tmp\",\"device\":\"1\",\"inode\":\"2\",\"generation\":3}")})
        EXPECT_FALSE(Bookmark::resolve(data)) << data.constData();
}

TEST_F(BookmarkTest, accessIsAlwaysGrantedAndCounted) {
    const QUrl folder = url(makeFolder("site"));
    // The total is compared with its starting value, so counts left by earlier tests in the same
    // process don't matter.
    const int before = Bookmark::totalAccessCount();
    EXPECT_TRUE(Bookmark::startAccessing(folder));
    EXPECT_TRUE(Bookmark::startAccessing(url(folder.toLocalFile() + "/")));
    EXPECT_EQ(Bookmark::accessCount(folder), 2) << "one folder, however it is spelled";
    Bookmark::stopAccessing(folder);
    Bookmark::stopAccessing(folder);
    // Two starts and three stops: the count goes 2, 1, 0 and stays at 0, and the total must not
    // drop below its starting value either.
    Bookmark::stopAccessing(folder);
    EXPECT_EQ(Bookmark::accessCount(folder), 0) << "an extra stop is ignored";
    EXPECT_EQ(Bookmark::totalAccessCount(), before);
}
