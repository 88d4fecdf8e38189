// Duplicating items on disk and on the server.
#include "file_ops_fixture.h"
#include "publishing/publishing_fixture.h"
#include "publishing/server_session.h"
#include "platform/detached_task.h"
#include "platform/fs_ops.h"
#include "state/item_delete.h"
#include "state/item_duplicate.h"
#include "support/folder_swapper.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

#include <QDirIterator>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The link's own text, as stored.
QString linkText(const QString &path) {
    char buffer[4096];
    // readlink() adds no terminating zero, so the returned length decides how much of the buffer
    // counts. It returns -1 for a path that is no link, which gives an empty text here.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, n));
}

TEST(DuplicateNames, copiesKeepTheExtensionAndCountUp) {
    struct Row {
        QString name;
        bool isFolder;
        // The names already taken in the folder; the original's own name needn't be among them.
        QSet<QString> siblings;
        QString expected;
    };
    // The copy mark goes before the last dot, so archive.tar.gz becomes archive.tar copy.gz. A dot
    // at the very start or end begins no extension, and a folder name is never split. Numbers
    // start at 2: with report copy.pdf and report copy 2.pdf taken, the next free name is report
    // copy 3.pdf.
    const std::vector<Row> rows = {
        {"index.html", false, {}, "index copy.html"},
        {"report.pdf", false, {"report copy.pdf", "report copy 2.pdf"}, "report copy 3.pdf"},
        {"archive.tar.gz", false, {}, "archive.tar copy.gz"},
        {"Makefile", false, {}, "Makefile copy"},
        {".htaccess", false, {}, ".htaccess copy"},
        {"notes.", false, {}, "notes. copy"},
        {"css.old", true, {}, "css.old copy"},
        {"assets", true, {"assets copy"}, "assets copy 2"},
        // Canonically equivalent names are the same name.
        {QString::fromUtf8("caf\u00e9.html"), false, {QString::fromUtf8("cafe\u0301 copy.html")}, QString::fromUtf8("caf\u00e9 copy 2.html")},
        // Case matters.
        {"a.html", false, {"A copy.html"}, "a copy.html"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(remoteDuplicateName(row.name, row.isFolder, row.siblings), row.expected);
    }
}

// Duplicates on the real disk with two sibling folders: project, where the copies belong, and
// outside, which links point to and which no copy may change. tree() turns a folder into a
// comparable list, so a test can take one before the task and compare it with one taken after.
class LocalDuplicateTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // The listing is looked up by this path as text, so it has to be in the same form when
        // loaded and when read.
        project = QDir(makeFolder("project")).canonicalPath();
        outside = QDir(makeFolder("outside")).canonicalPath();
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(outside + "/target.txt", "outside");
        state->setLocalFolder(QUrl::fromLocalFile(project));
        // Loads the listing before a test adds its own files, so names created later are on disk
        // but not in the listing until something reloads it.
        runTask(state->trees().loadLocalFolder(project));
    }
    RemoteFile item(const QString &relative) const {
        const QString path = project + "/" + relative;
        // A link to a folder is not marked as a folder, although isDir() alone would say so.
        return remoteItem(QFileInfo(path).fileName(), path, QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
    }
    // Gives one line per entry, relative to folder, so that a copy and its source give equal
    // lists: /main.css = body {} for a file, /alias.css -> main.css for a link, and the bare path
    // for anything else.
    static QStringList tree(const QString &folder) {
        QStringList entries;
        // System brings in pipes and dangling links, which would otherwise be left out of the
        // comparison. Linked folders are listed but not entered, so a link to a parent can't cause
        // an endless walk.
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // The link test comes first because isFile() follows links. A pipe is no regular file,
            // so its content isn't read, which would block without a writer.
            entries.append(path.mid(folder.size()) +
                           (info.isSymLink() ? " -> " + linkText(path)
                            : info.isFile()  ? " = " + QString::fromUtf8(readFile(path))
                                             : QString()));
        }
        // The iterator promises no order, so two equal folders could otherwise give different
        // lists.
        entries.sort();
        return entries;
    }
    QString project;
    QString outside;
};

TEST_F(LocalDuplicateTest, aFileIsCopiedUnderAFreeNameAndListed) {
    ::chmod(QFile::encodeName(project + "/index.html").constData(), 0640);
    // Long past, so a copy that merely got the time of its creation would fail the check.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    setModified(project + "/index.html", stamp);
    // A name on disk but not yet listed is skipped, and a dangling link is taken.
    writeFile(project + "/index copy.html", "first copy");
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/missing").constData(),
                        QFile::encodeName(project + "/index copy 2.html").constData()), 0);

    // index copy.html is taken by a file and index copy 2.html by a link whose target is missing.
    // The link still occupies its name, although exists() would call it absent, so the first free
    // name is index copy 3.html.
    runTask(duplicateItem(*state, item("index.html"), true));

    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated index.html as index copy 3.html"));
    EXPECT_EQ(readFile(project + "/index copy 3.html"), QByteArray("<h1>home</h1>"));
    EXPECT_EQ(QFileInfo(project + "/index copy 3.html").permissions(), QFileInfo(project + "/index.html").permissions());
    EXPECT_EQ(QFileInfo(project + "/index copy 3.html").lastModified(), stamp);
    EXPECT_EQ(readFile(project + "/index copy.html"), QByteArray("first copy"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/missing")) << "nothing is written through the link";
    QStringList listed;
    for (const RemoteFile &f : state->trees().localChildren().value(project)) listed.append(f.name);
    EXPECT_TRUE(listed.contains("index copy 3.html"));
    // Hidden is needed to see names that start with a dot. None of the working names may remain
    // after the copy has got its final one.
    EXPECT_TRUE(QDir(project).entryList(QDir::Hidden | QDir::AllEntries).filter(".corvallo-copy-").isEmpty());
}

TEST_F(LocalDuplicateTest, aFolderIsCopiedWithItsLinksAsLinks) {
    writeFile(project + "/css/main.css", "body {}");
    writeFile(project + "/css/img/logo.png", "png");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(project + "/css/linked").constData()), 0);
    ASSERT_EQ(::symlink("main.css", QFile::encodeName(project + "/css/alias.css").constData()), 0);
    // A link back to the folder itself is copied as a link, not followed.
    ASSERT_EQ(::symlink("..", QFile::encodeName(project + "/css/img/up").constData()), 0);
    // Holds the text of each link, so the comparison also fails if main.css or .. were rewritten
    // as a full path in the copy.
    const QStringList source = tree(project + "/css");
    const QStringList outsideBefore = tree(outside);

    runTask(duplicateItem(*state, item("css"), true));

    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated css as css copy"));
    EXPECT_EQ(tree(project + "/css copy"), source);
    EXPECT_TRUE(QFileInfo(project + "/css copy/linked").isSymLink());
    EXPECT_EQ(tree(project + "/css"), source);
    EXPECT_EQ(tree(outside), outsideBefore);
}

TEST_F(LocalDuplicateTest, aFailedCopyLeavesNothingBehind) {
    writeFile(project + "/site/a.html", "a");
    // A named pipe can't be copied like a file, so the folder copy has to fail although a.html
    // next to it is fine.
    ASSERT_EQ(::mkfifo(QFile::encodeName(project + "/site/pipe").constData(), 0600), 0);
    // Taken after the pipe is made, so it belongs to the expected state. Equality afterwards means
    // that neither a partial copy nor a working folder stayed.
    const QStringList before = tree(project);

    runTask(duplicateItem(*state, item("site"), true));

    ASSERT_TRUE(state->status().errorMessage());
    EXPECT_TRUE(state->status().errorMessage()->startsWith("Duplicate failed. ")) << state->status().errorMessage()->toStdString();
    EXPECT_EQ(logLinesStartingWith("✗").size(), 1);
    EXPECT_EQ(tree(project), before);
    EXPECT_EQ(state->status().statusMessage(), std::nullopt);
}

// The copy runs on a worker while the window goes on, showing how far it got;
// a stop removes what was half copied and says so.
TEST_F(LocalDuplicateTest, aCopyShowsItsProgressAndAStopLeavesNothingBehind) {
    for (int i = 0; i < 5; ++i) writeFile(project + QStringLiteral("/site/p%1.html").arg(i), "page");
    runTask(state->trees().loadLocalFolder(project));
    const QStringList before = tree(project);
    // The worker waits before the third file until the test opens the door.
    WorkerGate gate;
    // Atomic because the hook counts on the worker while the test runs on its own thread.
    std::atomic_int entries{0};
    // The hook runs before each entry, and the folder itself is the first. The fourth call thus
    // comes before the third file, with two files copied, which is the number the progress text
    // has to show. The hook refers to local variables, so it has to be cleared before they go out
    // of scope.
    setBeforeCopyEntryHookForTesting([&] {
        if (++entries == 4) gate.pass();
    });
    bool done = false;
    // Started without waiting, because the worker stops at the gate and only the lines below open
    // it; running the task to its end here would never return.
    startDetached([&]() -> QCoro::Task<> {
        co_await duplicateItem(*state, item("site"), true);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return gate.reached() == 1; }));
    // The window goes on meanwhile and shows the files copied so far.
    ASSERT_TRUE(waitUntil([&] { return state->status().copyProgress() == QString::fromUtf8("Copying\u2026 2 files"); }))
        << state->status().copyProgress().value_or("none").toStdString();
    EXPECT_FALSE(done);
    // The stop has to be asked for while the worker is held. With the gate opened first, the copy
    // could finish before the stop arrived.
    state->status().stopCopies();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    setBeforeCopyEntryHookForTesting({});
    EXPECT_EQ(state->status().copyProgress(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Stopped duplicating site: nothing was copied"));
    // A stop is the user's wish and is reported as a status, not as an error.
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(tree(project), before) << "no copy and no half-made copy";

    // The next duplicate runs to its end.
    runTask(duplicateItem(*state, item("site"), true));
    // The plain name site copy shows that the stopped run left nothing that takes it, and the run
    // to the end shows that the earlier stop doesn't carry over.
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated site as site copy"));
    EXPECT_EQ(folderEntries(project + "/site copy").size(), 5);
}

// Several items: a stop keeps the items duplicated before it and begins no other.
TEST_F(LocalDuplicateTest, aStopDuringSeveralItemsKeepsTheOnesDoneAndBeginsNoOther) {
    // Each folder gives four entries to the hook, itself and three files, which is what the count
    // below relies on.
    for (const char *name : {"a", "b", "c"})
        for (int i = 0; i < 3; ++i) writeFile(project + QStringLiteral("/%1/p%2.html").arg(name).arg(i), name);
    runTask(state->trees().loadLocalFolder(project));
    WorkerGate gate;
    std::atomic_int entries{0};
    // a and its three files, then b and its first file: the stop comes there.
    setBeforeCopyEntryHookForTesting([&] {
        if (++entries == 6) gate.pass();
    });
    const RemoteFileList items{item("a"), item("b"), item("c")};
    bool done = false;
    startDetached([&]() -> QCoro::Task<> {
        co_await duplicateItems(*state, items, true);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return gate.reached() == 1; }));
    // Asked for before the gate opens, so b can't be completed first.
    state->status().stopCopies();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    setBeforeCopyEntryHookForTesting({});
    // Only a was complete, hence 1 of 3. The half-copied b is removed and doesn't count, and c was
    // never begun.
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Stopped after duplicating 1 of 3 items"));
    EXPECT_EQ(folderEntries(project + "/a copy").size(), 3);
    EXPECT_FALSE(QFileInfo::exists(project + "/b copy"));
    EXPECT_FALSE(QFileInfo::exists(project + "/c copy"));
    EXPECT_TRUE(QDir(project).entryList(QDir::Hidden | QDir::AllEntries).filter(".corvallo-copy-").isEmpty());
}

TEST_F(LocalDuplicateTest, aFolderSwappedForALinkOutsideNeverGetsACopyOutsideNorOneOfAFileOutside) {
    constexpr int kRounds = 2000;
    for (int i = 0; i < kRounds; ++i) {
        // Both folders hold the same file names with different content, so the text of a copy
        // tells which folder it was read from.
        writeFile(project + QStringLiteral("/sub/page-%1.html").arg(i), "inside");
        writeFile(outside + QStringLiteral("/page-%1.html").arg(i), "outside");
    }
    int copied = 0;
    // On a busy machine the swapper may fall behind: the pages are duplicated
    // again (as "copy 2", …) until it has swapped often enough.
    const SwapRace race = raceWithSwappedFolder(project + "/sub", outside, 5 * kRounds, [&](int i) {
        // The index wraps around: round 2000 takes page-0.html again, which then gets its next
        // free copy name.
        const QString path = project + QStringLiteral("/sub/page-%1.html").arg(i % kRounds);
        // A duplicate may fail while the folder is swapped, and that is allowed. Only successes
        // are counted, to be compared with the copies found later.
        if (runTask(duplicateLocal(*state, remoteItem(QFileInfo(path).fileName(), path, false), project + "/sub"))) ++copied;
    });
    // With too few swaps the race would prove nothing, and without a single success neither would
    // the checks on the copies.
    EXPECT_GE(race.swaps, 200);
    EXPECT_GT(copied, 0);
    // Shows at most ten names to keep a failure readable, while the message gives the full count.
    EXPECT_EQ(race.outside.added.mid(0, 10), QStringList{}) << race.outside.added.size() << " copies made outside";
    const QStringList copies = folderEntries(project + "/sub").filter(" copy");
    // Each reported success needs its copy in the project's folder; a smaller number would mean
    // that one was reported but ended up elsewhere.
    EXPECT_EQ(copies.size(), copied);
    for (const QString &name : copies) ASSERT_EQ(readFile(project + "/sub/" + name), QByteArray("inside")) << name.toStdString();
}

// Duplicates on a server played by FakeTransferClient. The site starts with index.html and one
// older copy, so the next free name is index copy 2.html. The tests keep their own pointer to the
// client, so they can read its files and calls even after the session has dropped it.
class RemoteDuplicateTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        client = std::make_shared<FakeTransferClient>();
        client->addFile("/site/index.html", "home");
        client->addFile("/site/index copy.html", "older");
        attach(*state, client, makeFolder("project"), "/site");
    }
    std::shared_ptr<FakeTransferClient> client;
};

TEST_F(RemoteDuplicateTest, theFreshListingDecidesTheName) {
    // An outdated cached listing that knows no copy yet.
    state->trees().setChildren({{"/site", {remoteItem("index.html", "/site/index.html", false)}}});
    bool busy = false;
    // Busy is sampled during the download, because it has to be on only while the task runs and is
    // off again by the time runTask returns.
    client->before = [&](const QString &verb, const QString &) {
        if (verb == "download") busy = state->status().isBusy();
    };
    // Going by the cached listing, index copy.html would look free and the older file there would
    // be overwritten. The name has to come from a listing fetched during the task.
    runTask(duplicateItem(*state, remoteItem("index.html", "/site/index.html", false), false));
    EXPECT_TRUE(busy);
    EXPECT_FALSE(state->status().isBusy());
    EXPECT_EQ(client->fileData("/site/index copy 2.html"), QByteArray("home"));
    EXPECT_EQ(client->fileData("/site/index copy.html"), QByteArray("older"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated index.html as index copy 2.html"));
    QStringList listed;
    for (const RemoteFile &f : state->trees().children().value("/site")) listed.append(f.name);
    EXPECT_TRUE(listed.contains("index copy 2.html"));
}

TEST_F(RemoteDuplicateTest, foldersAndMissingSessionsSendNothing) {
    client->addFolder("/site/css");
    // A folder on the server is passed over silently: no message, no error and no call to the
    // client.
    runTask(duplicateItem(*state, remoteItem("css", "/site/css", true), false));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::nullopt);
    EXPECT_TRUE(client->calls.isEmpty());
    // Without a client the task has to report the missing connection before it tries anything, so
    // calls stays empty.
    state->session().setClient(nullptr);
    runTask(duplicateItem(*state, remoteItem("index.html", "/site/index.html", false), false));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("No active connection. Connect to a server before continuing."));
    EXPECT_TRUE(client->calls.isEmpty());
}

TEST_F(RemoteDuplicateTest, aFailedDownloadReportsAndClearsBusy) {
    client->before = [](const QString &verb, const QString &) {
        // Throwing in the hook makes the download fail before the fake client does its work.
        if (verb == "download") throw TransferError::protocolError(550, "No such file");
    };
    runTask(duplicateItem(*state, remoteItem("index.html", "/site/index.html", false), false));
    ASSERT_TRUE(state->status().errorMessage());
    EXPECT_TRUE(state->status().errorMessage()->startsWith("Duplicate failed. ")) << state->status().errorMessage()->toStdString();
    // Busy has to be cleared on the failing path too, or the window would stay busy after the
    // error.
    EXPECT_FALSE(state->status().isBusy());
    // This is the name a successful run would have used, since index copy.html is taken.
    EXPECT_FALSE(client->hasFile("/site/index copy 2.html"));
}

} // namespace
