/*
 * Exercises the folders the application keeps on disk for itself: private copies of remote files
 * being edited, and the installed sample site. A copy lives in a tab's folder, inside a folder for
 * the current run, under RemoteEdits in the application's temporary folder. The first copy of a
 * run also clears away what earlier runs left, with lock files marking the folders still in use.
 * The tests build real files, links and locks, call the functions and then look at the disk, and
 * at the shared transfer log where a failure is reported rather than thrown.
 */
#include "platform/app_paths.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"
#include "workspace/open_file.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes missing parent folders first, so tests can name deep paths directly. A failed ASSERT
// leaves only this helper; the calling test is marked failed but runs on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be opened reads as empty. Comparing with a non-empty text therefore also
// proves that the file exists, while comparing with an empty one would not.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Uses lstat, so a link is judged itself and not its target. The mask keeps only the permission
// bits; -1 for a missing path can't equal any mode.
int modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

} // namespace

// The work folders keep state for the whole process, such as which run folder is current, so each
// test starts and ends with a reset. The reset sits inside the isolated environment on both sides:
// after the base set-up and before the base tear-down.
class WorkFoldersTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetWorkFoldersForTesting();
    }
    void TearDown() override {
        resetWorkFoldersForTesting();
        IsolatedTest::TearDown();
    }
};

struct NameCase {
    const char *given;
    const char *sanitized;
};

TEST(WorkFolderNames, sanitizing) {
    // Only the last path component is kept, and a trailing slash is dropped first, so "a/b/" gives
    // "b". Names that would point at a folder itself, as in "a/..", become "untitled", while a
    // path of slashes alone gives "_".
    const std::vector<NameCase> cases = {
        {"index.html", "index.html"}, {"css/site.css", "site.css"}, {"a/b/", "b"},
        {"", "untitled"},             {".", "untitled"},            {"..", "untitled"},
        {"/", "_"},                   {"//", "_"},                  {"a/..", "untitled"},         {"name with spaces.php", "name with spaces.php"},
    };
    for (const NameCase &c : cases) EXPECT_EQ(sanitizedFileName(c.given), QString(c.sanitized)) << c.given;
}

TEST_F(WorkFoldersTest, aCopyLivesInThePrivateTemporaryFolderAndIsReplacedInPlace) {
    const QUuid tab = QUuid::createUuid();
    const QUrl first = writeRemoteEditCopy(tab, "www/index.html", "one");
    // The same tab and the same remote path lead to the same local file, so a second write
    // replaces the content and the URL already handed out stays valid.
    const QUrl second = writeRemoteEditCopy(tab, "www/index.html", "two");
    EXPECT_EQ(first, second);
    const QString path = first.toLocalFile();
    EXPECT_EQ(readFile(path), "two");
    EXPECT_EQ(QFileInfo(path).fileName(), "index.html");
    EXPECT_TRUE(path.startsWith(appTempFolder() + "/RemoteEdits/" + QFileInfo(remoteEditsRunFolder()).fileName() + "/"));
    // Only the owner may read the copy or enter the folders above it, as the contents come from
    // the user's server.
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700);
    EXPECT_EQ(modeOf(appTempFolder()), 0700);
}

TEST_F(WorkFoldersTest, theFirstCopyPurgesEarlierRunsButNoLinkTargetAndNoFolderInUse) {
    const QString rootDir = appTempFolder() + "/RemoteEdits";
    // Everything here has to be in place before the first copy is written, because that write is
    // what starts the purge.
    writeFile(rootDir + "/OLD-RUN/tab/page.html", "old");
    writeFile(rootDir + "/OLD-RUN/.lock", "");
    writeFile(rootDir + "/.hidden", "x");
    writeFile(rootDir + "/stray.txt", "x");
    // A link to a folder outside: the link goes, the folder and its file stay.
    const QString outside = makeFolder("precious");
    writeFile(outside + "/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(outside, rootDir + "/link"));
    // A link inside a purged run folder, too.
    ASSERT_TRUE(QFile::link(outside, rootDir + "/OLD-RUN/tab/inner-link"));
    // A run folder whose lock another running instance holds.
    writeFile(rootDir + "/LIVE-RUN/tab/page.html", "live");
    writeFile(rootDir + "/LIVE-RUN/.lock", "");
    const int held = ::open(QFile::encodeName(rootDir + "/LIVE-RUN/.lock").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, not to the process. Holding it through this
    // descriptor therefore blocks a separate open of the same file, just as another running
    // instance would.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    writeRemoteEditCopy(QUuid::createUuid(), "new.html", "new");

    QStringList left = QDir(rootDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    // The name is kept now because remoteEditsRunFolder() gives a different folder after the reset
    // further down, and the test still has to look for this one.
    const QString run = QFileInfo(remoteEditsRunFolder()).fileName();
    // Hidden entries are listed as well, so .lock at the top level must be expected; it is the one
    // loose file that remains.
    QStringList expected{".lock", "LIVE-RUN", run};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
    EXPECT_EQ(readFile(rootDir + "/LIVE-RUN/tab/page.html"), "live");
    ::close(held);

    // A later run removes the folder once its instance is gone, and keeps its own.
    resetWorkFoldersForTesting();
    writeRemoteEditCopy(QUuid::createUuid(), "newer.html", "x");
    EXPECT_FALSE(QFileInfo::exists(rootDir + "/LIVE-RUN"));
    EXPECT_FALSE(QFileInfo::exists(rootDir + "/" + run));
    EXPECT_TRUE(QFileInfo::exists(remoteEditsRunFolder()));
}

TEST_F(WorkFoldersTest, renamingACopy) {
    const QUrl copy = writeRemoteEditCopy(QUuid::createUuid(), "a.html", "A");
    EXPECT_EQ(renameRemoteEditCopy(copy, "a.html"), copy) << "its own name touches nothing";
    EXPECT_EQ(readFile(copy.toLocalFile()), "A");

    const QString folder = QFileInfo(copy.toLocalFile()).path();
    writeFile(folder + "/b.html", "old b");
    // The new name goes through the same reduction to its last component, so "dir/b.html" stays in
    // the copy's own folder instead of moving into a subfolder.
    const auto renamed = renameRemoteEditCopy(copy, "dir/b.html");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->toLocalFile(), folder + "/b.html");
    EXPECT_EQ(readFile(folder + "/b.html"), "A") << "replaces what was there";
    EXPECT_FALSE(QFileInfo::exists(copy.toLocalFile()));

    // The log is shared by the process, so the test counts from its present size instead of
    // expecting it to be empty.
    const int before = int(TransferLog::shared().lines().size());
    const QUrl gone = QUrl::fromLocalFile(folder + "/gone.html");
    EXPECT_EQ(renameRemoteEditCopy(gone, "c.html"), gone) << "a failed move gives the old URL";
    ASSERT_EQ(TransferLog::shared().lines().size(), before + 1);
    EXPECT_TRUE(TransferLog::shared().lines().last().startsWith("✗ Local copy " + folder + "/gone.html: "));
    EXPECT_EQ(renameRemoteEditCopy(std::nullopt, "x"), std::nullopt);
}

TEST_F(WorkFoldersTest, removingACopyRemovesOnlyItsFolderInsideRemoteEdits) {
    const QUrl copy = writeRemoteEditCopy(QUuid::createUuid(), "a.html", "A");
    const QString folder = QFileInfo(copy.toLocalFile()).path();
    removeRemoteEditCopy(copy);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(remoteEditsRunFolder()));

    const QString project = makeFolder("project/css");
    writeFile(project + "/site.css", "body{}");
    // The file exists and has a folder of its own, just as a copy does. What protects it is its
    // place outside RemoteEdits; without that check a project folder would be deleted along with
    // its content.
    removeRemoteEditCopy(QUrl::fromLocalFile(project + "/site.css"));
    EXPECT_TRUE(QFileInfo::exists(project + "/site.css")) << "a folder outside RemoteEdits is never deleted";
    removeRemoteEditCopy(std::nullopt);
}

TEST_F(WorkFoldersTest, writingCreatingFolders) {
    const int before = int(TransferLog::shared().lines().size());
    writeCreatingFolders("x", std::nullopt);
    EXPECT_EQ(TransferLog::shared().lines().size(), before) << "nothing without a target";

    const QString target = remoteEditsRunFolder() + "/TAB/deep/page.html";
    writeCreatingFolders("hello", QUrl::fromLocalFile(target));
    EXPECT_EQ(readFile(target), "hello");
    EXPECT_EQ(modeOf(target), 0600);

    writeFile(root() + "/blocker", "a file where a folder should be");
    // A regular file stands where the parent folder would go, so creating the folder fails
    // whatever the permissions are. The failure becomes one log line naming the target, and
    // nothing is thrown.
    writeCreatingFolders("x", QUrl::fromLocalFile(root() + "/blocker/page.html"));
    ASSERT_EQ(TransferLog::shared().lines().size(), before + 1);
    EXPECT_TRUE(TransferLog::shared().lines().last().startsWith("✗ Local copy " + root() + "/blocker/page.html: "));
}

TEST_F(WorkFoldersTest, theSampleSiteIsInstalledOnceAndNeverOverwritten) {
    EXPECT_TRUE(isSampleSiteAvailable()) << "the application carries it";
    const auto place = sampleSiteURL();
    ASSERT_TRUE(place);
    EXPECT_EQ(place->toLocalFile(), appDataFolder() + "/Sample Sites/Divov Ovevo");
    EXPECT_FALSE(QFileInfo::exists(place->toLocalFile())) << "computing the place makes nothing";

    EXPECT_EQ(installSampleSite(), place);
    const QString home = place->toLocalFile() + "/Home.dc.html";
    EXPECT_TRUE(readFile(home).contains("<title>Divov Ovevo"));
    // The path starting with ":/" names a Qt resource, so the installed file is compared byte for
    // byte with the one built into the application.
    EXPECT_EQ(readFile(place->toLocalFile() + "/css/style.css"), readFile(":/DivovOvevoSample.bundle/css/style.css"));
    EXPECT_TRUE(QFileInfo::exists(place->toLocalFile() + "/visit.php"));
    EXPECT_TRUE(QFileInfo::exists(place->toLocalFile() + "/images/teapot.png"));
    // Files copied out of Qt resources come out read-only unless their permissions are changed, so
    // this has to be checked separately from the content.
    EXPECT_TRUE(QFileInfo(home).isWritable()) << "an ordinary, editable project";
    EXPECT_FALSE(QFileInfo::exists(place->toLocalFile() + "/index.html")) << "its home page is Home.dc.html alone";
    EXPECT_EQ(QDir(appDataFolder() + "/Sample Sites").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Divov Ovevo"});

    writeFile(home, "my own edits");
    EXPECT_EQ(installSampleSite(), place);
    EXPECT_EQ(readFile(home), "my own edits");
}

TEST_F(WorkFoldersTest, anExistingEmptyFolderCountsAsInstalled) {
    const auto place = sampleSiteURL();
    ASSERT_TRUE(place);
    // The folder's existence alone decides that the site is installed. Its content isn't examined,
    // so files the user removed don't come back.
    QDir().mkpath(place->toLocalFile());
    EXPECT_EQ(installSampleSite(), place);
    EXPECT_TRUE(QDir(place->toLocalFile()).isEmpty());
}

TEST_F(WorkFoldersTest, aRemoteEditsFolderThatIsALinkIsNeverUsed) {
    const QString elsewhere = makeFolder("elsewhere");
    ASSERT_TRUE(QFile::link(elsewhere, appTempFolder() + "/RemoteEdits"));
    // The exception is caught by hand so that its text can be checked too. Reaching the line after
    // the call means the link was accepted.
    try {
        writeRemoteEditCopy(QUuid::createUuid(), "a.html", "A");
        ADD_FAILURE() << "wrote through a link";
    } catch (const TRVFileOpError &e) {
        EXPECT_EQ(e.userText(), "The local copy of a.html couldn't be made: the private folder for temporary copies "
                                "can't be created.");
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}
