// Files dropped from outside the application into a project folder.
#include "file_ops_fixture.h"
#include "publishing/publishing_fixture.h"
#include "platform/detached_task.h"
#include "platform/fs_ops.h"
#include "state/item_import.h"
#include "support/tab_records.h"
#include "support/folder_swapper.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

namespace {

// Imports files from a folder beside the project, by copy or by move, and checks both ends
// afterwards: what arrived, what stayed at the source and what the user is told. SetUp builds a
// small site, sets it as the local folder and as the root of the tree; each test then writes the
// files it drops. Most tests run the import to its end with `runTask`, while the stop test starts
// it detached so that it can step in halfway. Leftover temporary entries are looked for by their
// ".corvallo" name.
class ImportTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // Resolved first, so paths built from it still match if the temporary folder is reached
        // through a link.
        base = QDir(root()).canonicalPath();
        project = base + "/site";
        dropped = base + "/desktop";
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/css/main.css", "body {}");
        state->setLocalFolder(QUrl::fromLocalFile(project));
        state->trees().setLocalRoot(project);
    }
    QList<QUrl> urls(const QString &folder, const QStringList &names) const {
        QList<QUrl> list;
        for (const QString &name : names) list.append(QUrl::fromLocalFile(folder + "/" + name));
        return list;
    }
    // The folder's listing, once the tree has read what it asked for.
    QStringList listed(const QString &folder) const {
        // The tree reads folders in the background, so a listing taken too early would be stale or
        // empty.
        EXPECT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolders(); }));
        QStringList names;
        for (const RemoteFile &f : state->trees().localChildren().value(folder)) names.append(f.name);
        return names;
    }
    QString base;
    QString project;
    QString dropped;
};

TEST_F(ImportTest, movedFilesArriveAndTakenNamesAreSkipped) {
    // From another device when there is one: the move then copies first.
    const auto other = otherDeviceFolder(base);
    if (!other) std::cout << "No tmpfs on another device: the files come from the test disk.\n";
    // `other` owns the folder on the second device and has to stay in scope until the last check
    // on the source.
    const QString from = other ? QDir(other->path()).canonicalPath() : dropped;
    writeFile(from + "/a.html", "a");
    writeFile(from + "/index.html", "their home");
    writeFile(from + "/img/logo.png", "png");

    // `false` asks for a move. Three items are dropped and one name is taken, so 2 are reported as
    // moved; the folder img counts as one.
    runTask(importDroppedFiles(*state, urls(from, {"a.html", "index.html", "img"}), project, false));

    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Moved 2 files to site. Skipped index.html (already exists)"));
    EXPECT_EQ(readFile(project + "/a.html"), QByteArray("a"));
    EXPECT_EQ(readFile(project + "/img/logo.png"), QByteArray("png"));
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>home</h1>"));
    EXPECT_FALSE(QFileInfo::exists(from + "/a.html"));
    EXPECT_FALSE(QFileInfo::exists(from + "/img"));
    EXPECT_EQ(readFile(from + "/index.html"), QByteArray("their home")) << "a skipped file stays where it was";
    EXPECT_TRUE(state->trees().expanded().contains(project));
    // Folders come before files, each group in name order.
    EXPECT_EQ(listed(project), QStringList({"css", "img", "a.html", "index.html"}));
    // A move between devices that copies first must not leave its temporary entry behind.
    EXPECT_TRUE(QDir(project).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(".corvallo").isEmpty());
}

TEST_F(ImportTest, oneCopiedFileOpensInATab) {
    writeFile(dropped + "/page.html", "<p>page</p>");
    runTask(importDroppedFiles(*state, urls(dropped, {"page.html"}), project + "/css", true));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Copied page.html to css"));
    EXPECT_EQ(readFile(dropped + "/page.html"), QByteArray("<p>page</p>"));
    EXPECT_EQ(readFile(project + "/css/page.html"), QByteArray("<p>page</p>"));
    // The tab may open after the import itself has ended, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    const TRVNewTab tab = withText(state->tabs(), state->tabs().openFiles().first());
    EXPECT_EQ(tab.source, FileSource::local(QUrl::fromLocalFile(project + "/css/page.html")));
    EXPECT_EQ(tab.text, QString("<p>page</p>"));
}

TEST_F(ImportTest, whatCantArriveIsReported) {
    // This name is taken in the project, while a.html is free and would arrive if a refusal
    // failed.
    writeFile(dropped + "/index.html", "their home");
    writeFile(dropped + "/a.html", "a");
    const auto file = [](const QString &path) { return QUrl::fromLocalFile(path); };
    struct Row {
        const char *what;
        QList<QUrl> dropped;
        QString destination;
        bool copy;
        std::optional<QString> error;
    };
    // Each row gives a drop, its destination and the error expected, where `nullopt` means a
    // silent end. In "several" a parent path, a web address, an encoded slash and an encoded NUL
    // each fail to name a local item, so they are reported together as 4 items.
    const std::vector<Row> rows = {
        {"every name is taken", {file(dropped + "/index.html")}, project, false, std::nullopt},
        {"no files", {}, project, true, std::nullopt},
        {"a URL naming no item", {file(dropped + "/")}, project, true, QString("desktop is outside the project folder.")},
        {"several", {file(dropped + "/.."), QUrl("https://example.com/a.html"), QUrl("file:///tmp/a%2Fb"), QUrl("file:///tmp/a%00b")},
         project, false, QString("4 items are outside the project folder.")},
        {"the last failure wins", {file(dropped + "/missing.html"), file(dropped + "/gone.html")}, project, false,
         QString("Move failed. No such file or directory")},
        {"a folder holding the destination", {file(base)}, project + "/css", true,
         QString("Import failed. " + QFileInfo(base).fileName() + " holds the destination folder.")},
        {"the destination is outside", {file(dropped + "/a.html")}, dropped, true,
         QString("The destination is outside the project folder.")},
        {"the destination is gone", {file(dropped + "/a.html")}, project + "/gone", true,
         QString("The destination folder is no longer there.")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // An error from the row before would otherwise still stand in a row that expects none.
        state->status().setErrorMessage(std::nullopt);
        runTask(importDroppedFiles(*state, row.dropped, row.destination, row.copy));
        EXPECT_EQ(state->status().errorMessage(), row.error);
        EXPECT_EQ(state->status().statusMessage(), std::nullopt);
        // Holds for all rows: the project gains nothing, and the next check shows that the source
        // is still whole.
        EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"css", "index.html"}));
        EXPECT_EQ(readFile(dropped + "/a.html"), QByteArray("a"));
    }
    // Counted over the whole table. Six rows set an error but only three such lines are expected,
    // so an error shown to the user doesn't by itself mean a log line.
    EXPECT_EQ(logLinesStartingWith("✗").size(), 3) << "each failure leaves its line";
}

// While items are imported into `sub`, that folder is repeatedly swapped for a link to `outside`.
// A destination checked once and then used by its path could be redirected in between; no item may
// land outside, whichever moment the swap hits.
TEST_F(ImportTest, aDestinationSwappedForALinkOutsideNeverGetsAnItemOutside) {
    constexpr int kRounds = 1500;
    const QString outside = base + "/outside";
    QDir().mkpath(outside);
    QDir().mkpath(project + "/sub");
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        // The two passes share the folder, so a prefix of its own keeps the files of the first
        // from being counted in the second.
        const QString prefix = copy ? "copied-" : "moved-";
        // Each round has its own file, written before the race begins, so no round is skipped for
        // a taken name.
        for (int i = 0; i < kRounds; ++i) writeFile(dropped + "/" + prefix + QString::number(i) + ".html", "dropped");
        const SwapRace race = raceWithSwappedFolder(project + "/sub", outside, kRounds, [&](int i) {
            runTask(importDroppedFiles(*state, urls(dropped, {prefix + QString::number(i) + ".html"}), project + "/sub", copy));
        });
        // With too few swaps the race would hardly have been tried, and finding nothing outside
        // would prove little.
        EXPECT_GE(race.swaps, 200);
        // Cut to ten names to keep a failure readable; the message gives the full number.
        EXPECT_EQ(race.outside.added.mid(0, 10), QStringList{}) << race.outside.added.size() << " arrived outside";
        // Rules out an import that passes merely by refusing every item.
        EXPECT_GT(QDir(project + "/sub").entryList({prefix + "*"}).size(), 0) << "items arrived inside meanwhile";
    }
}

// The dropped items are copied on a worker, one after the other: a stop ends
// the one under way without a trace and begins no other; what arrived stays.
TEST_F(ImportTest, aStopKeepsWhatArrivedAndLeavesNoHalfCopy) {
    // Each file holds its own name, so a mixed-up copy would show.
    for (const char *name : {"a.html", "b.html", "c.html"}) writeFile(dropped + "/" + name, name);
    WorkerGate gate;
    std::atomic_int entries{0};
    setBeforeCopyEntryHookForTesting([&] {
        // The first entry, a.html, goes through and the second, b.html, waits at the gate. The
        // counter is atomic because the hook runs on the worker while the test goes on.
        if (++entries == 2) gate.pass();
    });
    const QList<QUrl> files = urls(dropped, {"a.html", "b.html", "c.html"});
    bool done = false;
    // `runTask` would wait for the end, but the test has to act while the copy is held. The task
    // uses locals by reference, so the test waits for `done` before it leaves.
    startDetached([&]() -> QCoro::Task<> {
        co_await importDroppedFiles(*state, files, project, true);
        done = true;
    });
    // From here a.html has arrived and b.html is held before its copy.
    ASSERT_TRUE(waitUntil([&] { return gate.reached() == 1; }));
    EXPECT_TRUE(state->status().copyProgress().has_value());
    // Must come before the gate opens, or the worker could finish b.html before it learns of the
    // stop.
    state->status().stopCopies();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The hook refers to `gate` and `entries`, which end with this test, so it is removed once the
    // worker no longer needs it.
    setBeforeCopyEntryHookForTesting({});
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Stopped: copied 1 of 3 items to site"));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().copyProgress(), std::nullopt);
    EXPECT_EQ(readFile(project + "/a.html"), QByteArray("a.html"));
    // Neither the held item nor the one after it may exist, not even in part.
    EXPECT_FALSE(QFileInfo::exists(project + "/b.html"));
    EXPECT_FALSE(QFileInfo::exists(project + "/c.html"));
    EXPECT_TRUE(QDir(project).entryList(QDir::Hidden | QDir::AllEntries).filter(".corvallo").isEmpty());
    for (const char *name : {"a.html", "b.html", "c.html"}) EXPECT_EQ(readFile(dropped + "/" + name), QByteArray(name));
    // The tree is refreshed after a stop too, and shows the one file that arrived.
    EXPECT_EQ(listed(project), QStringList({"css", "a.html", "index.html"}));
}

TEST_F(ImportTest, withoutAProjectNothingHappens) {
    writeFile(dropped + "/a.html", "a");
    // Cleared after SetUp, so the destination still exists on disk and only the missing project
    // can hold the import back.
    state->setLocalFolder(std::nullopt);
    runTask(importDroppedFiles(*state, urls(dropped, {"a.html"}), project, false));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::nullopt);
    // A move was asked for, so the source being intact shows that nothing was begun.
    EXPECT_EQ(readFile(dropped + "/a.html"), QByteArray("a"));
    EXPECT_FALSE(QFileInfo::exists(project + "/a.html"));
}

} // namespace
