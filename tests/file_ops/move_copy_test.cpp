// Moving and copying project items on disk, and what the window holds on them.
#include "file_ops_fixture.h"
#include "support/tab_records.h"
#include "platform/detached_task.h"
#include "platform/fs_ops.h"
#include "publishing/publishing_fixture.h"
#include "publishing/sync_badges.h"
#include "state/item_move.h"
#include "support/folder_swapper.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDirIterator>
#include <QImage>
#include <QSet>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// How this program's copy_file_range answers: as the kernel does, or as a
// file system that misbehaves.
enum class CopyRangeFault { none, firstAnswerZero, claimsWithoutCopying };
// Applies to each copy made in this program, so a test sets it just for the move it examines and
// puts it back to none straight after.
static CopyRangeFault copyRangeFault = CopyRangeFault::none;
// Also decides which call is the first one, so it has to be zero before a fault is used.
static int copyRangeCalls = 0;

// Stands in for the C library's function in this program, so the platform
// copy meets the faults above.
extern "C" ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t length,
                                   unsigned int flags) {
    const int call = copyRangeCalls++;
    // From the kernel 0 means the end of the file, so a copier that believed this answer would
    // leave a full file empty. Later calls reach the kernel.
    if (copyRangeFault == CopyRangeFault::firstAnswerZero && call == 0) return 0;
    // This fault works by moving the files' own offsets, which are in use only when the caller
    // passes no offsets. Other calls go on to the kernel.
    if (copyRangeFault == CopyRangeFault::claimsWithoutCopying && !inOffset && !outOffset) {
        // The second call reports the end of the file, so that the caller's loop comes to its end.
        if (call > 0) return 0;
        // Moves both offsets to the end as a real copy would, and writes nothing.
        const off_t end = ::lseek(in, 0, SEEK_END);
        ::lseek(out, end, SEEK_SET);
        // Claims the whole length. Seeking past the end doesn't make the target grow, so it still
        // has 0 bytes, and only a look at its size reveals that.
        return ssize_t(end);
    }
    // Goes to the kernel by number, because calling copy_file_range by name would end up in this
    // function again.
    return ::syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}

namespace {

// The project and a folder beside it, "outside", share one base. The snapshot covers that base, so
// a change outside the project shows up as well as one inside.
class MoveCopyTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // Resolved, because paths are compared as text and cut by the length of this one.
        base = QDir(root()).canonicalPath();
        project = base + "/site";
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/css/main.css", "body {}");
        writeFile(project + "/css/img/logo.png", "png");
        writeFile(project + "/cssx/keep.css", "keep");
        // Holds the name index.html in "assets", so the page of the same name at the top can't be
        // moved or copied there.
        writeFile(project + "/assets/index.html", "<h1>other home</h1>");
        writeFile(base + "/outside/sentinel.txt", "keep me");
        state->setLocalFolder(QUrl::fromLocalFile(project));
        state->trees().setLocalRoot(project);
        runTask(state->trees().loadLocalFolder(project));
    }
    // Every entry under the test folder with its link target or bytes.
    QStringList snapshot() const {
        QStringList entries;
        QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // These folders beside the project are left out, so that what gets written there
            // doesn't count as a change to the project.
            if (path.startsWith(base + "/data") || path.startsWith(base + "/config") || path.startsWith(base + "/cache")) continue;
            // Links are told first, because isFile() follows them and would record the target's
            // bytes in place of the link.
            entries.append(path.mid(base.size()) + (info.isSymLink() ? " -> " + info.symLinkTarget()
                                                   : info.isFile() ? " = " + QString::fromUtf8(readFile(path)) : QString()));
        }
        entries.sort();
        return entries;
    }
    // The folder's listing, once the tree has read what it asked for.
    QStringList listed(const QString &folder) const {
        // A move or copy can leave listings still being read, and looking too early would show the
        // old names. If the wait runs out, that is recorded as a failure and the names read so far
        // are still returned.
        EXPECT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolders(); }));
        QStringList names;
        for (const RemoteFile &f : state->trees().localChildren().value(folder)) names.append(f.name);
        return names;
    }
    OpenFile tabOf(const QString &path, const QString &text) const {
        OpenFile f;
        f.id = QUuid::createUuid();
        f.name = QFileInfo(path).fileName();
        f.source = FileSource::local(QUrl::fromLocalFile(path));
        f.text = text;
        // Differs from the texts the tests pass in, so these tabs all have unsaved edits.
        f.savedText = "saved";
        return f;
    }
    // Mounts a tmpfs at `folder` in a mount namespace of this thread's own; false where that isn't allowed.
    static bool mountTmpfs(const QString &folder) {
        // The mount point has to exist before anything can be mounted on it.
        QDir().mkpath(folder);
        // The steps build on each other, and && stops at the first that fails. The thread gets its
        // own mount namespace, then its mounts are made private all the way down so that nothing
        // spreads to the rest of the system, and only then is the tmpfs mounted. The thread stays
        // in its new namespace afterwards, which is why the tests unmount the folder themselves.
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16m") == 0;
    }
    QString base;
    QString project;
};

TEST_F(MoveCopyTest, aFolderSwappedForALinkOutsideNeverLetsAnItemGoOutsideOrComeFromThere) {
    constexpr int kRounds = 1500;
    const QString outside = base + "/outside";
    struct Row {
        const char *prefix;
        bool fromSub; // out of the swapped folder, else into it
        bool copy;
    };
    // Both directions with both operations: taking items out of the folder that is being swapped,
    // and putting them into it.
    const Row rows[] = {{"move-out", true, false}, {"copy-out", true, true}, {"move-in", false, false}, {"copy-in", false, true}};
    QDir().mkpath(project + "/sub");
    QDir().mkpath(project + "/dest");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.prefix);
        // The prefix gives each row its own files, so what an earlier row left in the folders
        // can't take a name. The namesake outside has other bytes, which shows where a placed file
        // came from.
        for (int i = 0; i < kRounds; ++i) {
            const QString name = QStringLiteral("%1-%2.html").arg(row.prefix).arg(i);
            writeFile((row.fromSub ? project + "/sub/" : project + "/dest/") + name, "inside");
            writeFile(outside + "/" + name, "outside");
        }
        int placed = 0;
        const SwapRace race = raceWithSwappedFolder(project + "/sub", outside, kRounds, [&](int i) {
            const QString name = QStringLiteral("%1-%2.html").arg(row.prefix).arg(i);
            const QString source = row.fromSub ? project + "/sub/" + name : project + "/dest/" + name;
            const QString destination = row.fromSub ? project + "/dest" : project + "/sub";
            // Success is told by the absence of an error, so one left from the round before would
            // hide it.
            state->status().setErrorMessage(std::nullopt);
            // A copy is a task that has to be run to its end, while a move is done when the call
            // returns. The cast gives both branches the type void, as the conditional operator
            // needs here.
            row.copy ? void(runTask(copyItems(*state, source, destination))) : moveItems(*state, source, destination);
            if (!state->status().errorMessage()) ++placed;
        });
        EXPECT_GE(race.swaps, 200);
        // Rounds that meet the link may fail; a few must succeed, or the checks below would hold
        // simply because nothing was ever moved.
        EXPECT_GT(placed, 0);
        EXPECT_EQ(race.outside.added.mid(0, 10), QStringList{}) << race.outside.added.size() << " made outside";
        EXPECT_EQ(race.outside.removed.mid(0, 10), QStringList{}) << race.outside.removed.size() << " gone outside";
        // Looks at the files of this row in both folders, wherever each one ended up. The bytes
        // "outside" would mean that one was taken from the other side of the link.
        for (const QString &folder : {project + "/sub", project + "/dest"})
            for (const QString &name : folderEntries(folder).filter(row.prefix))
                ASSERT_EQ(readFile(folder + "/" + name), QByteArray("inside")) << name.toStdString();
        // The lists above compare names only. This finds a file outside that kept its name but was
        // overwritten.
        for (int i = 0; i < kRounds; ++i)
            ASSERT_EQ(readFile(outside + QStringLiteral("/%1-%2.html").arg(row.prefix).arg(i)), QByteArray("outside"));
    }
}

TEST_F(MoveCopyTest, refusalsChangeNothingAndSayWhy) {
    // Three links for the rows below. "back" leads into css itself, so its path has to be resolved
    // before the test for a folder going into itself. "away" lies in the project but leads out of
    // it. The third leads nowhere and still holds the name main.css in "assets".
    ASSERT_EQ(::symlink("css/img", QFile::encodeName(project + "/back").constData()), 0);
    ASSERT_EQ(::symlink("../outside", QFile::encodeName(project + "/away").constData()), 0);
    ASSERT_EQ(::symlink("/nonexistent/x", QFile::encodeName(project + "/assets/main.css").constData()), 0);
    struct Row {
        const char *what;
        QString source;
        QString destination;
        std::optional<QString> moveError; // none: nothing happens, no text
        std::optional<QString> copyError;
    };
    // Dropping an item where it already is, or onto itself, ends quietly; the other rows give a
    // text. The project folder counts as outside because only what lies below it can be moved. The
    // same reason is expected for a move and a copy, with just the verb changed where the text has
    // one.
    const std::vector<Row> rows = {
        {"into its own folder", project + "/index.html", project, std::nullopt, std::nullopt},
        {"onto itself", project + "/css", project + "/css", std::nullopt, std::nullopt},
        {"into a subfolder", project + "/css", project + "/css/img", QString("Can't move css into itself."),
         QString("Can't copy css into itself.")},
        {"into a link that leads back inside it", project + "/css", project + "/back",
         QString("Can't move css into itself."), QString("Can't copy css into itself.")},
        {"the name is taken", project + "/index.html", project + "/assets",
         QString("index.html already exists in assets."), QString("index.html already exists in assets.")},
        {"a dangling link holds the name", project + "/css/main.css", project + "/assets",
         QString("main.css already exists in assets."), QString("main.css already exists in assets.")},
        {"the destination is gone", project + "/index.html", project + "/gone",
         QString("The destination folder is no longer there."), QString("The destination folder is no longer there.")},
        {"the destination is a file", project + "/index.html", project + "/css/main.css",
         QString("The destination folder is no longer there."), QString("The destination folder is no longer there.")},
        {"the destination is outside", project + "/index.html", base + "/outside",
         QString("The destination is outside the project folder."), QString("The destination is outside the project folder.")},
        {"a link that leads outside", project + "/index.html", project + "/away",
         QString("The destination is outside the project folder."), QString("The destination is outside the project folder.")},
        {"the item is outside", base + "/outside/sentinel.txt", project + "/css",
         QString("sentinel.txt is outside the project folder."), QString("sentinel.txt is outside the project folder.")},
        {"the project folder itself", project, project + "/css", QString("site is outside the project folder."),
         QString("site is outside the project folder.")},
    };
    // One snapshot is enough for all 24 runs, twelve rows as move and as copy, since none may
    // change the disk. It is taken after the links are made.
    const QStringList before = snapshot();
    const OpenFileList tabs = {tabOf(project + "/css/main.css", "edited")};
    setTabs(state->tabs(), tabs);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool copy : {false, true}) {
            // Cleared before each run, so that a quiet refusal can't be mistaken for one with the
            // text of the run before.
            state->status().setErrorMessage(std::nullopt);
            state->status().setStatusMessage(std::nullopt);
            if (copy)
                runTask(copyItems(*state, row.source, row.destination));
            else
                moveItems(*state, row.source, row.destination);
            EXPECT_EQ(state->status().errorMessage(), copy ? row.copyError : row.moveError) << (copy ? "copy" : "move");
            EXPECT_EQ(state->status().statusMessage(), std::nullopt);
            EXPECT_EQ(snapshot(), before);
            // Compares whole tabs, so a changed path or a lost edit would both be noticed.
            EXPECT_EQ(state->tabs().openFiles(), tabs);
        }
    }
}

TEST_F(MoveCopyTest, aMovedFolderTakesItsTabsOpenFoldersSelectionAndBadgesAlong) {
    const OpenFile tab = tabOf(project + "/css/main.css", "body { color: red }");
    const OpenFile other = tabOf(project + "/cssx/keep.css", "keep");
    setTabs(state->tabs(), {tab, other});
    state->tabs().setSelectedFileID(tab.id);
    // "assets" isn't among the open folders yet; the move is expected to add it.
    state->trees().setExpanded({project + "/css", project + "/css/img", project + "/cssx"});
    // Loads the two listings so that the old paths have entries which the move must clear away.
    runTask(state->trees().loadLocalFolder(project + "/css"));
    runTask(state->trees().loadLocalFolder(project + "/css/img"));
    state->trees().setThumbnails({{project + "/css/img/logo.png", QImage(1, 1, QImage::Format_RGB32)}});
    state->selection().selectTreeItem(remoteItem("main.css", project + "/css/main.css", false), true);
    state->badges().setSyncStates({{project + "/css/main.css", TRVSyncState::localNewer},
                                   {project + "/cssx/keep.css", TRVSyncState::inSync}});

    // The second path is the folder that receives the item, not its new path: css ends up at
    // assets/css.
    moveItems(*state, project + "/css", project + "/assets");

    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Moved css to assets"));
    EXPECT_FALSE(QFileInfo::exists(project + "/css"));
    EXPECT_EQ(readFile(project + "/assets/css/img/logo.png"), QByteArray("png"));
    const OpenFileList tabs = state->tabs().openFiles();
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_EQ(tabs[0].source, FileSource::local(QUrl::fromLocalFile(project + "/assets/css/main.css")));
    EXPECT_EQ(tabs[0].text, QString("body { color: red }")) << "unsaved edits stay";
    EXPECT_EQ(tabs[1], other);
    EXPECT_EQ(state->tabs().selectedFileID(), std::optional<QUuid>(tab.id));
    // The two paths at or under css are rebased, cssx stays although its name begins alike, and
    // the receiving folder is opened so that the moved item can be seen.
    EXPECT_EQ(state->trees().expanded(), QSet<QString>({project + "/assets/css", project + "/assets/css/img",
                                                         project + "/cssx", project + "/assets"}));
    EXPECT_FALSE(state->trees().localChildren().contains(project + "/css"));
    EXPECT_FALSE(state->trees().localChildren().contains(project + "/css/img"));
    // From here on the listings are read through the helper that waits, since they may still be
    // loading.
    EXPECT_FALSE(listed(project).contains("css"));
    EXPECT_TRUE(listed(project + "/assets").contains("css"));
    EXPECT_EQ(listed(project + "/assets/css/img"), QStringList{"logo.png"});
    // Thumbnails and badges under the old path are dropped, not rebased, unlike the tabs, the open
    // folders and the selection.
    EXPECT_TRUE(state->trees().thumbnails().isEmpty());
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{project + "/assets/css/main.css"});
    EXPECT_EQ(state->badges().syncStates().keys(), QList<QString>{project + "/cssx/keep.css"});
}

TEST_F(MoveCopyTest, aCopyLeavesTheOriginalItsTabsAndKeepsLinksAsLinks) {
    // A copy that followed links would find no target here; the link itself has to be made again
    // with the same text.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(project + "/css/dangling").constData()), 0);
    // A mode other than the usual 0644, so a copy made with default permissions would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/css/main.css").constData(), 0640), 0);
    const OpenFile tab = tabOf(project + "/css/main.css", "edited");
    setTabs(state->tabs(), {tab});

    runTask(copyItems(*state, project + "/css", project + "/assets"));

    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Copied css to assets"));
    EXPECT_EQ(readFile(project + "/css/main.css"), QByteArray("body {}"));
    EXPECT_EQ(readFile(project + "/assets/css/main.css"), QByteArray("body {}"));
    EXPECT_EQ(readFile(project + "/assets/css/img/logo.png"), QByteArray("png"));
    EXPECT_EQ(QFileInfo(project + "/assets/css/dangling").symLinkTarget(), QString("/nonexistent/target"));
    EXPECT_EQ(QFile::permissions(project + "/assets/css/main.css"), QFile::permissions(project + "/css/main.css"));
    // The tab goes on belonging to the original, and the copy gets no tab of its own.
    EXPECT_EQ(state->tabs().openFiles(), OpenFileList{tab});
    EXPECT_TRUE(state->trees().expanded().contains(project + "/assets"));
    EXPECT_TRUE(listed(project + "/assets").contains("css"));
    // No hidden working name may be left beside the finished copy.
    EXPECT_FALSE(QDir(project + "/assets").entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).join(",").contains(".corvallo"));
}

// A copy of many files runs on a worker while the window goes on, showing how
// far it got, and ends with every byte in place.
TEST_F(MoveCopyTest, aCopyOfManyFilesRunsOnAWorkerAndEndsWithTheSameBytes) {
    // Keyed by the path below the project, so that the same key finds the original and, under
    // "assets", its copy.
    QHash<QString, QByteArray> written;
    for (int i = 0; i < 400; ++i) {
        QByteArray bytes;
        // Length and content both depend on i, from 50 bytes for the first file to 14813 for the
        // last, so a cut or mixed-up file would be noticed.
        for (int j = 0; j < 50 + i * 37; ++j) bytes += char((i * 131 + j * 7) % 256);
        const QString name = QStringLiteral("pages/sub%1/p%2.bin").arg(i % 7).arg(i);
        writeFile(project + "/" + name, bytes);
        written.insert(name, bytes);
    }
    WorkerGate gate;
    // Counted on the worker while the test goes on in its own thread, hence atomic.
    std::atomic_int entries{0};
    setBeforeCopyEntryHookForTesting([&] {
        // Only the twentieth entry waits at the gate. The ones before go straight through, so part
        // of the work is done when the copy is held, and most of the 400 files are still to come.
        if (++entries == 20) gate.pass();
    });
    bool done = false;
    bool copied = false;
    // Started without waiting for it, because the test has to look at the window while the copy is
    // held halfway.
    startDetached([&]() -> QCoro::Task<> {
        copied = co_await copyItems(*state, project + "/pages", project + "/assets");
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return gate.reached() == 1; }));
    // The window goes on meanwhile and shows the copy's progress.
    EXPECT_TRUE(waitUntil([&] { return state->status().copyProgress().has_value(); }));
    // The gate is still shut, so the copy can't have ended. The progress seen above was therefore
    // shown during the work.
    EXPECT_FALSE(done);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }, 60000));
    // The hook refers to locals of this test and would be called by later copies too, so it is
    // taken out once the copy has ended.
    setBeforeCopyEntryHookForTesting({});
    EXPECT_TRUE(copied);
    // Progress exists only while a copy runs and must be gone afterwards.
    EXPECT_EQ(state->status().copyProgress(), std::nullopt);
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Copied pages to assets"));
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        // Cutting the six characters of "pages/" leaves the path below that folder. The originals
        // are read again because a copy must not touch them.
        EXPECT_EQ(readFile(project + "/pages/" + it.key().mid(6)), it.value());
        EXPECT_EQ(readFile(project + "/assets/" + it.key()), it.value()) << qPrintable(it.key());
    }
    EXPECT_EQ(QDirIterator(project + "/assets/pages", QDir::Files, QDirIterator::Subdirectories).hasNext(), true);
    EXPECT_TRUE(listed(project + "/assets").contains("pages"));
}

// A stop removes what was half copied, says so, and the next copy goes through.
TEST_F(MoveCopyTest, aStoppedCopyLeavesNoHalfCopy) {
    for (int i = 0; i < 30; ++i) writeFile(project + QStringLiteral("/pages/p%1.html").arg(i), "page");
    const QStringList before = snapshot();
    WorkerGate gate;
    std::atomic_int entries{0};
    setBeforeCopyEntryHookForTesting([&] {
        // Holds the copy at its tenth entry of more than thirty, so there is something half made
        // to clear away.
        if (++entries == 10) gate.pass();
    });
    bool done = false;
    bool stopped = false;
    // Empty until the task has ended, so a copy that never returned can't pass for one that
    // returned false.
    std::optional<bool> copied;
    startDetached([&]() -> QCoro::Task<> {
        copied = co_await copyItems(*state, project + "/pages", project + "/assets", &stopped);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return gate.reached() == 1; }));
    // Read while the worker is held, when the disk stands still. The answer is kept and checked
    // after the gate is open, so a wrong one doesn't leave the worker waiting.
    const bool underWay = snapshot() != before;
    // The stop has to come before the gate opens. The other way round, the copy might be finished
    // before it heard of the stop.
    state->status().stopCopies();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(underWay) << "part of the copy was on disk when it was stopped";
    setBeforeCopyEntryHookForTesting({});
    EXPECT_EQ(copied, false);
    // A failed copy returns false as well; this flag sets a stop apart from a failure, and no
    // error text is shown.
    EXPECT_TRUE(stopped);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Stopped copying pages: nothing was copied"));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().copyProgress(), std::nullopt);
    EXPECT_EQ(snapshot(), before) << "no half-made copy";

    // The same names are used again, so this would fail if a partial "pages" had stayed in
    // "assets" or the stop still held.
    EXPECT_TRUE(runTask(copyItems(*state, project + "/pages", project + "/assets")));
    EXPECT_EQ(QDir(project + "/assets/pages").entryList(QDir::Files).size(), 30);
}

TEST_F(MoveCopyTest, aMoveAcrossDevicesCopiesCompletelyThenRemovesTheOriginal) {
    // A rename can't cross file systems, so a folder on another device forces the move to copy and
    // then remove.
    const auto other = otherDeviceFolder(base);
    if (!other) GTEST_SKIP() << "No writable tmpfs at /dev/shm on another device than the test folder.";
    const QString away = QDir(other->path()).canonicalPath();
    // Three megabytes and 17 bytes, so the copy can't end on an even block and has to handle a
    // short last piece.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 253 bytes, which fits no power of two, so a block written to the
    // wrong place would change the content.
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 253);
    writeFile(project + "/css/big.bin", big);
    ASSERT_EQ(::symlink("main.css", QFile::encodeName(project + "/css/alias.css").constData()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/css/main.css").constData(), 0604), 0);

    QString error;
    // The caller gets the same answer as for a plain rename, although the folder was copied and
    // then removed.
    EXPECT_EQ(moveNoReplace(project + "/css", away + "/css", &error), NoReplaceRename::renamed) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(project + "/css")) << "the original went once the copy was complete";
    EXPECT_EQ(readFile(away + "/css/big.bin"), big);
    EXPECT_EQ(readFile(away + "/css/img/logo.png"), QByteArray("png"));
    // symLinkTarget() gives an absolute path. The link itself holds only "main.css", which now
    // leads to the copy beside it and not back to the old folder.
    EXPECT_EQ(QFileInfo(away + "/css/alias.css").symLinkTarget(), away + "/css/main.css");
    struct stat moved {};
    ASSERT_EQ(::stat(QFile::encodeName(away + "/css/main.css").constData(), &moved), 0);
    // The mask takes off the bits for the file type and leaves the permissions.
    EXPECT_EQ(moved.st_mode & 07777, 0604u) << "the mode came along";
    EXPECT_EQ(QDir(away).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"css"});

    // Back onto a name that is taken: nothing moves, nothing is replaced.
    EXPECT_EQ(moveNoReplace(away + "/css/main.css", project + "/index.html"), NoReplaceRename::targetExists);
    // Both sides are checked: the page that held the name keeps its bytes, and the file that was
    // to be moved is still there.
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>home</h1>"));
    EXPECT_EQ(readFile(away + "/css/main.css"), QByteArray("body {}"));

    // A folder that can't be copied whole (it holds a pipe) stays where it
    // is, and no part of it is left on the other side.
    writeFile(project + "/odd/a.txt", "a");
    // A pipe has no content that could be copied, so the folder can't arrive whole and the move
    // has to give up.
    ASSERT_EQ(::mkfifo(QFile::encodeName(project + "/odd/pipe").constData(), 0600), 0);
    EXPECT_EQ(moveNoReplace(project + "/odd", away + "/odd", &error), NoReplaceRename::failed);
    // The message names the item that stood in the way, not just the folder.
    EXPECT_TRUE(error.contains("pipe")) << error.toStdString();
    EXPECT_EQ(readFile(project + "/odd/a.txt"), QByteArray("a"));
    EXPECT_EQ(QDir(away).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"css"});
}

// A tmpfs mounted inside the project, in a mount namespace of this thread's
// own, so the window's move crosses devices inside the project.
TEST_F(MoveCopyTest, aMoveOntoAnotherDeviceInsideTheProjectTakesItsTabsAlong) {
    const QString ram = project + "/ram";
    if (!mountTmpfs(ram))
        GTEST_SKIP() << "Can't mount a tmpfs inside the project here (no mount namespace): the move across devices is "
                        "covered by the platform step alone.";
    struct stat disk {}, mounted {};
    ASSERT_EQ(::stat(QFile::encodeName(project).constData(), &disk), 0);
    ASSERT_EQ(::stat(QFile::encodeName(ram).constData(), &mounted), 0);
    // If both had the same device number, a plain rename would do, and the test would say nothing
    // about copying.
    EXPECT_NE(disk.st_dev, mounted.st_dev);
    const OpenFile tab = tabOf(project + "/css/main.css", "edited");
    setTabs(state->tabs(), {tab});

    moveItems(*state, project + "/css", ram);
    // All results are collected first, the tmpfs is then unmounted, and the checks come last. Its
    // files can't be reached after that, and a check that ends the test can't leave it mounted.
    const auto error = state->status().errorMessage();
    const auto status = state->status().statusMessage();
    const QByteArray logo = readFile(ram + "/css/img/logo.png");
    const bool originalGone = !QFileInfo::exists(project + "/css");
    const OpenFileList tabs = state->tabs().openFiles();
    ::umount2(QFile::encodeName(ram).constData(), MNT_DETACH);

    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(status, std::optional<QString>("Moved css to ram"));
    EXPECT_EQ(logo, QByteArray("png"));
    EXPECT_TRUE(originalGone);
    ASSERT_EQ(tabs.size(), 1);
    // The tab follows the file across devices just as after a plain rename, with its edits.
    EXPECT_EQ(tabs.first().source, FileSource::local(QUrl::fromLocalFile(ram + "/css/main.css")));
    EXPECT_EQ(tabs.first().text, QString("edited"));
}

// Moves onto a tmpfs mounted in the project, with copy_file_range answering
// as a misbehaving file system would: the original goes only once its copy is
// complete and has its size.
TEST_F(MoveCopyTest, aMoveAcrossFileSystemsChecksTheCopyBeforeRemovingTheOriginal) {
    const QString ram = project + "/ram";
    if (!mountTmpfs(ram))
        GTEST_SKIP() << "Can't mount a tmpfs inside the project here (no mount namespace).";
    // 2 * 1024 * 1024 + 5 makes 2097157 bytes, the number in the error text expected below.
    QByteArray big(2 * 1024 * 1024 + 5, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
    struct Row {
        const char *what;
        CopyRangeFault fault;
        bool moved;
        QString error;
    };
    // A zero at the very start must not end the copy, so that row still moves the whole file. The
    // false claim can only be found by comparing sizes, and the move then fails and keeps the
    // original.
    const Row rows[] = {
        {"copy_file_range works or isn't supported", CopyRangeFault::none, true, {}},
        {"copy_file_range answers 0 at once for a full file", CopyRangeFault::firstAnswerZero, true, {}},
        {"copy_file_range claims a copy it didn't make", CopyRangeFault::claimsWithoutCopying, false,
         "The copy of big.bin has 0 bytes where the original has 2097157."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Written anew for each row, because a move that succeeds takes it away and the cleanup
        // below removes what is left on both sides.
        writeFile(project + "/media/big.bin", big);
        copyRangeFault = row.fault;
        copyRangeCalls = 0;
        QString error;
        const NoReplaceRename result = moveNoReplace(project + "/media", ram + "/media", &error);
        // Put back before anything else is done, so the fault reaches no other copy in the
        // program.
        copyRangeFault = CopyRangeFault::none;
        // What is on both sides is read before the cleanup, which removes the folders and would
        // hide the result.
        const bool copied = readFile(ram + "/media/big.bin") == big;
        const QStringList onRam = QDir(ram).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const bool originalThere = readFile(project + "/media/big.bin") == big;
        QDir(ram + "/media").removeRecursively();
        QDir(project + "/media").removeRecursively();

        // A count of zero would mean that the copy went another way and never met the fault, so
        // the row would prove nothing.
        EXPECT_GT(copyRangeCalls, 0) << "the copy went through copy_file_range first";
        EXPECT_EQ(result, row.moved ? NoReplaceRename::renamed : NoReplaceRename::failed);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(copied, row.moved);
        // The full file is on exactly one side: on the tmpfs after a move, in its old place after
        // a failure.
        EXPECT_EQ(originalThere, !row.moved);
        EXPECT_EQ(onRam, row.moved ? QStringList{"media"} : QStringList{}) << "no partial copy is left";
    }
    ::umount2(QFile::encodeName(ram).constData(), MNT_DETACH);
}

} // namespace
