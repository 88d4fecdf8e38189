// The sync walk against an in-memory server.
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "state/server_operations.h"
#include "tree/project_trees.h"

namespace {

using S = TRVSyncState;

// A test puts its files on both sides first and then calls attach() itself, so the session starts
// with the server already filled. The one exception is the last test, which needs there to be no
// session.
class SyncWalkTest : public FakeServerTest {
protected:
    void SetUp() override {
        FakeServerTest::SetUp();
        // Tests attached to /www need this folder to exist. The ones attached to /gone depend on
        // nobody having made that folder.
        server->addFolder("/www");
    }
    // Returns once the walk has ended, so the badges and the log can be read straight after it.
    // Passing false plays the poll, which a suspended walk ignores; true plays the user's Refresh.
    void walk(bool userInitiated = true) { runTask(state->badges().computeSyncStates(userInitiated)); }
    // Failed listings count too, because the fake notes the request itself: three missing folders
    // give 3.
    int listCalls() const {
        int n = 0;
        for (const QString &c : server->calls)
            if (c.startsWith("list ")) ++n;
        return n;
    }
};

TEST_F(SyncWalkTest, comparesFilesAndFoldersAndLogsOnlyWhatChanged) {
    // A day in the past makes the local file the newer of each pair. index.html still comes out in
    // sync, so a different date alone is no change; with css/site.css (20 bytes here, 6 there) the
    // date then says which side is newer.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
    writeFile(project + "/index.html", "same");
    server->addFile("/www/index.html", "same", old);
    writeFile(project + "/css/site.css", "body { color: red; }");
    server->addFile("/www/css/site.css", "body{}", old);
    writeFile(project + "/about.html", "new");
    writeFile(project + "/img/logo.svg", "<svg/>");
    server->addFile("/www/only-there.html", "x", old);
    QDir().mkpath(project + "/empty");
    server->addFolder("/www/empty");
    attach(*state, server, project, "/www");

    walk();
    const SyncStateMap files = state->badges().syncStates();
    EXPECT_EQ(files.value(project + "/index.html"), S::inSync);
    EXPECT_EQ(files.value(project + "/css/site.css"), S::localNewer);
    EXPECT_EQ(files.value(project + "/about.html"), S::localOnly);
    EXPECT_EQ(files.value(project + "/img/logo.svg"), S::localOnly) << "img has no server folder";
    // only-there.html has no local path to be keyed by, so it is missing from this map and shows
    // only in the state of the root folder.
    EXPECT_EQ(files.size(), 4);
    const SyncStateMap folders = state->badges().folderSyncStates();
    EXPECT_EQ(folders.value(project + "/css"), S::localNewer);
    EXPECT_EQ(folders.value(project + "/img"), S::localNewer);
    EXPECT_EQ(folders.value(project + "/empty"), S::inSync) << "empty on both sides";
    // The root has files to upload, such as about.html, and one that exists on the server alone,
    // so neither direction describes it.
    EXPECT_EQ(folders.value(project), S::mixed);
    EXPECT_FALSE(server->calls.contains("list /www/img")) << "a folder known to be missing is not listed";
    // The one up to date is index.html; the three to upload are site.css, about.html and logo.svg.
    // only-there.html is not counted as a download here.
    EXPECT_EQ(logLines(), QStringList({"⟳ Checking sync status under /www…",
                                       "✓ Sync status: 1 up to date, 3 to upload, 0 to download"}));
    EXPECT_EQ(state->badges().pendingUploadCount(), 3);
    EXPECT_FALSE(state->badges().isComputingSync());

    // The lines of the first walk go, but its states stay. The second walk finds the same states
    // again and so has nothing to report.
    TransferLog::shared().setLines({});
    walk();
    EXPECT_TRUE(logLines().isEmpty()) << "a walk that changes nothing writes nothing";
}

// A folder without local files has no file states to sum up, so the server's listing decides.
// Nothing there means in sync, some content means the server is newer, and a plain file of the
// same name does not count as the folder.
TEST_F(SyncWalkTest, emptyLocalFoldersTakeTheirBadgeFromTheServer) {
    QDir().mkpath(project + "/same");
    QDir().mkpath(project + "/fuller");
    QDir().mkpath(project + "/absent");
    server->addFolder("/www/same");
    server->addFile("/www/fuller/x.html", "x");
    server->addFile("/www/absent", "a file, not a folder");
    attach(*state, server, project, "/www");
    walk();
    EXPECT_EQ(state->badges().folderSyncStates().value(project + "/same"), S::inSync);
    EXPECT_EQ(state->badges().folderSyncStates().value(project + "/fuller"), S::remoteNewer);
    EXPECT_EQ(state->badges().folderSyncStates().value(project + "/absent"), S::localOnly);
}

// There are four folders to list, the root, a, b and c, and none of them exists under /gone. The
// third missing one in a row ends the walk, which is why three listings are expected and not four.
TEST_F(SyncWalkTest, threeMissingFoldersInARowStopTheWalkAndSuspendPolling) {
    writeFile(project + "/a/1.html", "1");
    writeFile(project + "/b/2.html", "2");
    writeFile(project + "/c/3.html", "3");
    writeFile(project + "/top.html", "t");
    attach(*state, server, project, "/gone");

    walk();
    EXPECT_TRUE(state->badges().isSyncPollSuspended());
    EXPECT_EQ(logLinesStartingWith("⏸"),
              QStringList{"⏸ Stopped checking sync status: 3 folders in a row don't exist under /gone on this server. "
                          "Check the connection's remote folder, then use Refresh."});
    EXPECT_TRUE(logLinesStartingWith("✓").isEmpty()) << "no summary after a stop";
    // top.html lies in the root, whose listing failed. After a stop it is not called localOnly,
    // unlike a file of a failed folder in a walk that reaches its end (see b/f.html in
    // aFailureBetweenSuccessesDoesNotCount).
    EXPECT_EQ(state->badges().syncStates().value(project + "/top.html"), S::unknown) << "the failed folders' states are dropped";
    EXPECT_EQ(listCalls(), 3);

    walk(false);
    EXPECT_EQ(listCalls(), 3) << "a polled walk does nothing while suspended";
    // The walk starts over at the root and stops at the third missing folder again: 3 + 3 = 6
    // listings.
    walk(true);
    EXPECT_EQ(listCalls(), 6) << "a user-initiated walk runs again";
}

TEST_F(SyncWalkTest, aMixOfFailuresPausesWithoutSuspending) {
    writeFile(project + "/a/1.html", "1");
    writeFile(project + "/b/2.html", "2");
    attach(*state, server, project, "/gone");
    // Only the listing of a times out; the root and b fail because nothing made /gone. That is
    // again three failures in a row, but not three missing folders, and this decides between a
    // pause and a suspension.
    server->before = [](const QString &verb, const QString &path) {
        if (verb == "list" && path == "/gone/a") throw TransferError::timeout();
    };
    walk();
    EXPECT_FALSE(state->badges().isSyncPollSuspended());
    EXPECT_EQ(logLinesStartingWith("⚠"), QStringList{"⚠ Paused sync status check after 3 failed folder listings in "
                                                    "a row; will retry on the next poll."});
    // Passing false matters here: a suspended walk would ignore the poll and leave the count at 3.
    walk(false);
    EXPECT_EQ(listCalls(), 6) << "the next poll walks again";
}

// The root, a and c can be listed, b and d time out. Two failures stay below the three in a row
// that end a walk, so it gets as far as its summary.
TEST_F(SyncWalkTest, aFailureBetweenSuccessesDoesNotCount) {
    for (const char *folder : {"a", "b", "c", "d"}) {
        writeFile(project + "/" + folder + "/f.html", "f");
        server->addFile(QStringLiteral("/www/%1/f.html").arg(folder), "f");
    }
    server->before = [](const QString &verb, const QString &path) {
        if (verb == "list" && (path == "/www/b" || path == "/www/d")) throw TransferError::timeout();
    };
    attach(*state, server, project, "/www");
    walk();
    EXPECT_TRUE(logLinesStartingWith("⚠").isEmpty());
    EXPECT_TRUE(logLinesStartingWith("⏸").isEmpty());
    EXPECT_EQ(state->badges().syncStates().value(project + "/a/f.html"), S::inSync);
    EXPECT_EQ(state->badges().syncStates().value(project + "/b/f.html"), S::localOnly)
        << "a failed listing counts as empty in the final map";
    // The files in a and c match the server. Those in b and d were not seen there and count as
    // uploads, though the server does hold them.
    EXPECT_EQ(logLinesStartingWith("✓"), QStringList{"✓ Sync status: 2 up to date, 2 to upload, 0 to download"});
}

TEST_F(SyncWalkTest, aHundredFolderTreeIsWalkedToSixtyFourFolders) {
    for (int i = 0; i < 100; ++i) {
        // The number is padded to three digits, so 7 gives f007.
        const QString name = QStringLiteral("f%1").arg(i, 3, 10, QChar('0'));
        writeFile(project + "/" + name + "/page.html", "p");
        server->addFile("/www/" + name + "/page.html", "p");
    }
    attach(*state, server, project, "/www");
    walk();
    // One listing goes to the root, which leaves 63 for its folders. With one page in each, 63
    // files get a badge and the pages of the other 37 folders have no entry.
    EXPECT_EQ(listCalls(), 64);
    EXPECT_EQ(state->badges().syncStates().size(), 63) << "the root and 63 of its folders, in the order the disk lists them";
    for (auto it = state->badges().syncStates().cbegin(); it != state->badges().syncStates().cend(); ++it) {
        EXPECT_EQ(it.value(), S::inSync);
        // Which 63 folders were walked is not fixed, so the test goes from each badge back to its
        // folder and looks for the listing that must have produced it.
        const QString folder = QFileInfo(it.key()).dir().dirName();
        EXPECT_TRUE(server->calls.contains("list /www/" + folder)) << folder.toStdString();
    }
}

TEST_F(SyncWalkTest, theFirstWalkShowsPlaceholdersBeforeAnyListing) {
    writeFile(project + "/a.html", "a");
    writeFile(project + "/sub/b.html", "b");
    server->addFile("/www/a.html", "a");
    attach(*state, server, project, "/www");
    // Requests to the server now wait at the gate until release(), which holds the walk at its
    // first listing while the test looks at the badges.
    server->gate = std::make_shared<TestGate>();
    // The task is kept and not waited for, since it cannot end while the gate is closed.
    auto running = state->badges().computeSyncStates(true);
    // A waiter at the gate shows that the walk has asked for a listing and has no answer yet, so
    // the badges read below cannot come from the server.
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    EXPECT_EQ(state->badges().syncStates().value(project + "/a.html"), S::unknown);
    EXPECT_EQ(state->badges().syncStates().value(project + "/sub/b.html"), S::unknown);
    EXPECT_EQ(state->badges().folderSyncStates().value(project + "/sub"), S::unknown);
    EXPECT_TRUE(state->badges().isComputingSync());

    // Requests meanwhile are remembered and run 0.4 s after the walk.
    runTask(state->badges().computeSyncStates(false));
    // Both calls return at once while the first walk still runs. The request of the user is kept
    // over the poll before it, so the pending walk counts as user-initiated.
    runTask(state->badges().computeSyncStates(true));
    EXPECT_TRUE(state->badges().syncRecomputePending());
    EXPECT_TRUE(state->badges().syncRecomputePendingUserInitiated());
    server->gate->release();
    runTask(std::move(running));
    EXPECT_EQ(state->badges().syncStates().value(project + "/a.html"), S::inSync);
    // The flag is cleared with the end of the walk, although the follow-up has yet to wait out its
    // delay.
    EXPECT_FALSE(state->badges().syncRecomputePending());
    // The follow-up must already be sleeping when the clock is moved, or its 400 ms would be
    // counted from the later time.
    ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 1; }));
    EXPECT_EQ(clock->requested.back(), std::chrono::milliseconds(400));
    // Taken before the clock moves, so a higher count proves a second walk. The wait then lasts
    // until that walk has ended, and none is left running when the test returns.
    const int before = listCalls();
    clock->advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitUntil([&] { return listCalls() > before && !state->badges().isComputingSync(); }));
}

TEST_F(SyncWalkTest, aWalkEndsSilentlyWhenTheConnectionGoes) {
    writeFile(project + "/a/x.html", "x");
    server->addFile("/www/a/x.html", "x");
    attach(*state, server, project, "/www");
    // The connection goes in the middle of the root's listing. The folder a would be next, but it
    // is not asked for: one listing, no summary, and the computing flag is reset all the same.
    server->before = [this](const QString &verb, const QString &) {
        if (verb == "list") state->session().setConnectionState(ConnectionState::disconnected());
    };
    walk();
    EXPECT_FALSE(state->badges().isComputingSync());
    EXPECT_EQ(listCalls(), 1);
    EXPECT_TRUE(logLinesStartingWith("✓").isEmpty());
}

TEST_F(SyncWalkTest, aWalkOfASessionReplacedMeanwhilePublishesNothing) {
    writeFile(project + "/a.html", "a");
    server->addFile("/www/a.html", "a");
    attach(*state, server, project, "/www");
    auto running = state->badges().computeSyncStates(true);
    // The window disconnects and a new session takes over while the walk is away.
    runTask(state->serverOperations().disconnectServer(false));
    // The new server has an empty /www, while a.html exists on the old one. An inSync badge could
    // therefore come from the old session alone.
    auto next = std::make_shared<FakeTransferClient>();
    next->addFolder("/www");
    attach(*state, next, project, "/www");
    // Forgets what the old server was asked before the change, so a listing found below would
    // belong to the leftover walk.
    server->calls.clear();

    runTask(std::move(running));
    // At most the placeholder of a walk that had started listing before.
    const auto badge = state->badges().syncStates().constFind(project + "/a.html");
    EXPECT_TRUE(badge == state->badges().syncStates().cend() || *badge == S::unknown) << "no badge of the old session";
    EXPECT_FALSE(state->badges().isComputingSync());
    EXPECT_FALSE(server->calls.contains("list /www")) << "the old session is not asked";
    EXPECT_TRUE(logLinesStartingWith("✓").isEmpty());
}

// No walk runs here. The badges of server entries are worked out from the listings the trees
// already hold, set by hand below and keyed by the path of the parent folder.
TEST_F(SyncWalkTest, serverEntriesGetBadgesFromTheTreesListings) {
    writeFile(project + "/a.html", "aaa");
    writeFile(project + "/.htaccess", "deny");
    QDir().mkpath(project + "/here");
    attach(*state, server, project, "/www");
    // The size of 3 matches the local text "aaa", which makes this the one pair in sync.
    RemoteFile a{"a.html", "/www/a.html", false, 3, QDateTime::currentDateTimeUtc()};
    RemoteFile hidden{".htaccess", "/www/.htaccess", false, 4, QDateTime::currentDateTimeUtc()};
    RemoteFile here{"here", "/www/here", true, 0, std::nullopt};
    RemoteFile there{"there", "/www/there", true, 0, std::nullopt};
    state->trees().setChildren({{"/www", {here, there, hidden, a}}, {"/www/there", {{"t.html", "/www/there/t.html", false, 1, {}}}}});
    state->badges().recomputeRemoteSyncStates();
    const SyncStateMap remote = state->badges().remoteSyncStates();
    EXPECT_EQ(remote.value("/www/a.html"), S::inSync);
    EXPECT_EQ(remote.value("/www/.htaccess"), S::remoteOnly) << "local listings skip hidden files";
    EXPECT_EQ(remote.value("/www/there"), S::remoteOnly);
    EXPECT_FALSE(remote.contains("/www/here")) << "a server folder that exists locally has no entry";
    EXPECT_EQ(remote.value("/www/there/t.html"), S::remoteOnly);
    // These are .htaccess, the folder there and t.html inside it: a folder counts in its own
    // right, besides its content.
    EXPECT_EQ(state->badges().pendingDownloadCount(), 3);

    // Without a connection the recompute empties the map and does not keep the badges of the last
    // server.
    state->session().setConnectionState(ConnectionState::disconnected());
    state->badges().recomputeRemoteSyncStates();
    EXPECT_TRUE(state->badges().remoteSyncStates().isEmpty());
}

// The badges are planted by hand and attach() is left out, so the walk has no server to ask and
// must clear both maps instead of leaving old states on show.
TEST_F(SyncWalkTest, withoutASessionTheBadgesAreEmptied) {
    state->badges().setSyncStates({{"/x", S::inSync}});
    state->badges().setFolderSyncStates({{"/y", S::inSync}});
    walk();
    EXPECT_TRUE(state->badges().syncStates().isEmpty());
    EXPECT_TRUE(state->badges().folderSyncStates().isEmpty());
}

} // namespace
