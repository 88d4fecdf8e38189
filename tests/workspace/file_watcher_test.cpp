/*
 * Runs TRVFileWatcher against real folders that shell commands change, and checks which paths
 * arrive through onChange. The fixture collects the paths in seen and counts the calls in batches,
 * while waitToSee() waits until the expected paths are there. Tests wait for isReady() before they
 * change anything, so the changes fall inside a running watch. The number of kernel watches is
 * read from /proc, which shows whether folders are watched once and released on stop.
 */
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "workspace/file_watcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The inotify watches this process holds, read from /proc: one line per watch.
int inotifyWatchesOfThisProcess() {
    int count = 0;
    for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        // readlink() adds no terminating zero, so the comparison below uses the n bytes it
        // returned. A descriptor that has closed since the folder was listed gives -1 and is
        // skipped.
        const ssize_t n = ::readlink(QFile::encodeName("/proc/self/fd/" + fd).constData(), target, sizeof target - 1);
        if (n <= 0 || QByteArray(target, int(n)) != "anon_inode:inotify") continue;
        QFile info("/proc/self/fdinfo/" + fd);
        if (!info.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("inotify wd:")) ++count;
    }
    return count;
}

// Blocks the main thread without running its event loop, so batches posted meanwhile stay queued
// until the test waits. A failed ASSERT leaves just this helper; the calling test goes on.
void runShell(const QString &script, const QString &cwd) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start("sh", {"-c", script});
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

} // namespace

class FileWatcherTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        watcher = std::make_unique<TRVFileWatcher>();
        watcher->onChange = [this](const QStringList &paths) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << "delivered on the main thread";
            ++batches;
            for (const QString &p : paths) seen.insert(p);
        };
    }
    void TearDown() override {
        // The callback captures the fixture, so the watcher goes first, before the base class
        // takes down its environment.
        watcher.reset();
        IsolatedTest::TearDown();
    }
    void startAndWait(const QString &path) {
        watcher->start(QUrl::fromLocalFile(path));
        ASSERT_TRUE(waitUntil([&] { return watcher->isReady(); }));
    }
    // seen gathers paths over several batches, so the expected ones may come in any order and
    // among others. A test clears seen when it needs a fresh report of a path.
    bool waitToSee(const QStringList &paths) {
        return waitUntil([&] {
            for (const QString &p : paths)
                if (!seen.contains(p)) return false;
            return true;
        });
    }

    std::unique_ptr<TRVFileWatcher> watcher;
    QSet<QString> seen;
    int batches = 0;
};

TEST_F(FileWatcherTest, watchesEveryFolderOnItsOwnThread_andStartingTwiceKeepsOneWatchSet) {
    const QString site = makeFolder("site/a/b");
    makeFolder("site/c");
    const QString rootPath = root() + "/site";
    // Other code in the process may hold inotify watches of its own, so the test compares
    // differences from this count.
    const int before = inotifyWatchesOfThisProcess();
    startAndWait(rootPath);
    EXPECT_EQ(inotifyWatchesOfThisProcess() - before, 4) << "site, a, b and c";
    EXPECT_EQ(watcher->queueThread()->objectName(), "it.ferrowick.filewatcher");
    EXPECT_EQ(watcher->requestedRoot(), rootPath);

    watcher->start(QUrl::fromLocalFile(rootPath + "/"));
    // A trailing slash and "/a/.." both lead back to the same root. isReady() is then checked
    // without waiting, so a watch that had begun anew would be noticed.
    watcher->start(QUrl::fromLocalFile(rootPath + "/a/.."));
    EXPECT_TRUE(watcher->isReady()) << "the running watch goes on unchanged";
    EXPECT_EQ(inotifyWatchesOfThisProcess() - before, 4);

    QFile file(site + "/page.html");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    EXPECT_TRUE(waitToSee({rootPath + "/a/b/page.html"}));

    watcher->stop();
    EXPECT_FALSE(watcher->isWatching());
    EXPECT_EQ(watcher->requestedRoot(), "");
    // The count is polled because the release may finish after stop() has returned.
    EXPECT_TRUE(waitUntil([&] { return inotifyWatchesOfThisProcess() == before; })) << "stop releases every watch";
    watcher->stop();
}

TEST_F(FileWatcherTest, aSymlinkedRootReportsPathsUnderTheRequestedRoot) {
    const QString target = makeFolder("real/site");
    ASSERT_TRUE(QFile::link(target, root() + "/link"));
    startAndWait(root() + "/link");
    EXPECT_EQ(watcher->resolvedRoot(), target);
    runShell("echo hi > index.html", target);
    // The file is written through the real folder, yet its path has to come back under the link,
    // the name the caller asked for.
    ASSERT_TRUE(waitToSee({root() + "/link/index.html"}));
    for (const QString &p : std::as_const(seen)) EXPECT_FALSE(p.startsWith(target)) << p.toStdString();
}

TEST_F(FileWatcherTest, aNewFolderAndAFileMadeInItAtOnceAreBothReported) {
    const QString site = makeFolder("site");
    startAndWait(site);
    // An inotify watch covers one folder, not those below it. The shell can fill new and
    // new/deeper before a watch on them exists, so these files must be reported even when no event
    // told of them.
    runShell("mkdir -p new/deeper && echo x > new/deeper/file.txt && echo y > new/top.txt", site);
    EXPECT_TRUE(waitToSee({site + "/new", site + "/new/deeper", site + "/new/deeper/file.txt", site + "/new/top.txt"}));

    // The new folders are watched from now on.
    seen.clear();
    runShell("echo later > new/deeper/later.txt", site);
    EXPECT_TRUE(waitToSee({site + "/new/deeper/later.txt"}));
}

TEST_F(FileWatcherTest, movedFoldersAreFollowed_andTheRootsOwnDeletionIsReportedAsTheRoot) {
    const QString site = makeFolder("site/sub");
    const QString rootPath = root() + "/site";
    startAndWait(rootPath);
    runShell("mv sub renamed", rootPath);
    // A rename counts as a change of both paths, the one that went and the one that came.
    ASSERT_TRUE(waitToSee({rootPath + "/sub", rootPath + "/renamed"}));
    seen.clear();
    runShell("echo x > renamed/inside.txt", rootPath);
    ASSERT_TRUE(waitToSee({rootPath + "/renamed/inside.txt"})) << "watched under its new name";

    seen.clear();
    // Run from the parent, since the watched folder itself goes away. The report then names the
    // root, not just what was in it.
    runShell("rm -rf site", root());
    EXPECT_TRUE(waitToSee({rootPath}));
}

TEST_F(FileWatcherTest, aBatchPostedBeforeStopIsDropped) {
    const QString site = makeFolder("site");
    startAndWait(site);
    // Taken before the change, so that a higher number shows the new batch has been posted, though
    // not yet delivered.
    const int posted = watcher->postedBatches();
    runShell("echo x > file.txt", site);
    // The main thread takes no events here, so the batch waits in its queue.
    QDeadlineTimer deadline(10000);
    while (watcher->postedBatches() == posted && !deadline.hasExpired()) QThread::yieldCurrentThread();
    ASSERT_GT(watcher->postedBatches(), posted);
    watcher->stop();
    ASSERT_TRUE(runPostedWork()); // the batch waiting in the queue has been handed over
    // batches counts from the start of the test, so 0 means that nothing was delivered before the
    // stop or after it.
    EXPECT_EQ(batches, 0);

    // Started again, it reports again.
    startAndWait(site);
    runShell("echo y > file.txt", site);
    EXPECT_TRUE(waitToSee({site + "/file.txt"}));
}
