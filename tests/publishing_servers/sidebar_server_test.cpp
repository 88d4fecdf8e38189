// The sidebar against the real FTP server: connecting from a connection row,
// listing a server folder and pulling a file newer on the server from its badge.
#include "server_harness.h"
#include "state/project_lifecycle.h"

#include "app/tree/connection_row.h"
#include "app/tree/file_row_delegate.h"
#include "app/tree/sidebar_view.h"
#include "app/common/theme.h"
#include "publishing/publisher.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "tree/tree_row_model.h"
#include "workspace/file_watcher.h"

#include <QListView>
#include <QScrollArea>
#include <QTest>

namespace {

// Fixture whose tests first set up files and a project, then build the sidebar on the harness's
// state and drive it with mouse clicks on its rows. The row models collect changes and apply them
// later, so both helpers below apply what is pending before they look up a path; without that a
// test could see the tree as it was before the latest listing.
class SidebarServerTest : public ServerHarness {
protected:
    void TearDown() override {
        // The view was built on the harness's state, so it goes before the harness tears that
        // down. Deleting null does nothing, which covers a test that ends before it creates the
        // sidebar.
        delete sidebar;
        sidebar = nullptr;
        ServerHarness::TearDown();
    }
    // The rectangle is in viewport coordinates, as visualRect gives it, so clicks aimed with it go
    // to the list's viewport and not to the list itself. A missing path records a failure but does
    // not stop the test.
    QRect rowRect(bool isLocal, const QString &path) const {
        TRVTreeRowModel *model = sidebar->rowModel(isLocal);
        model->applyPendingChanges();
        const int row = model->rowOfPath(path);
        EXPECT_GE(row, 0) << "no row " << path.toStdString();
        return sidebar->treeView(isLocal)->visualRect(model->index(row));
    }
    // The quiet counterpart of rowRect for use inside waitUntil: it can be asked again and again
    // while a listing is under way without recording a failure.
    bool hasRow(bool isLocal, const QString &path) const {
        sidebar->rowModel(isLocal)->applyPendingChanges();
        return sidebar->rowModel(isLocal)->rowOfPath(path) >= 0;
    }
    SidebarView *sidebar = nullptr;
};

TEST_P(SidebarServerTest, aConnectionRowConnectsAndAServerBadgePullsTheNewerFile) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/page.html", "<p>from the server</p>");
    writeServerFile(work + "/blog/post.html", "post");
    writeFile(project + "/page.html", "<p>old</p>");
    // Thirty days back puts the local copy far behind the server copy written just now, and the
    // sizes differ too (10 bytes here, 22 there), so the pair comes out as newer on the server.
    setModified(project + "/page.html", QDateTime::currentDateTimeUtc().addDays(-30));
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    const ConnectionConfig saved = savedConnection(work);

    sidebar = new SidebarView(*state);
    sidebar->resize(280, 800);
    sidebar->show();
    runPostedWork();
    ASSERT_EQ(sidebar->connectionRows().size(), 1);
    // The click only starts the connect, so the outcome is waited for; on a timeout the session's
    // own message says why.
    QTest::mouseClick(sidebar->connectionRows().first(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->session().isConnected(); }, 15000))
        << state->session().connectionState().message().toStdString();
    // Being connected does not mean that the first listing has arrived, so the row is waited for
    // on its own.
    ASSERT_TRUE(waitUntil([&] { return hasRow(false, work + "/page.html"); }, 15000)) << "the server tree";
    runPostedWork();
    ASSERT_EQ(sidebar->connectionRows().size(), 1);
    // Fetched anew after the connect, so the test does not depend on the row widget from before
    // the click still being there.
    ConnectionRow *row = sidebar->connectionRows().first();
    EXPECT_TRUE(row->isActive());
    EXPECT_EQ(row->connection().id, saved.id);
    // The dot is checked in the drawn pixels. Only exact matches of the theme's green count, so
    // blended edge pixels are left out and more than 4 full ones are needed.
    const QImage rowPixels = row->grab().toImage();
    int green = 0;
    for (int y = 0; y < rowPixels.height(); ++y)
        for (int x = 0; x < rowPixels.width(); ++x)
            if (rowPixels.pixelColor(x, y).rgb() == TRVTheme::brightGreen().rgb()) ++green;
    EXPECT_GT(green, 4) << "the green dot of a connected row";

    // Nothing else in the test opens the blog folder, so post.html turning up below shows that the
    // click on the row was taken.
    QTest::mouseClick(sidebar->treeView(false)->viewport(), Qt::LeftButton, {},
                      rowRect(false, work + "/blog").center());
    ASSERT_TRUE(waitUntil([&] { return hasRow(false, work + "/blog/post.html"); }, 15000)) << "the folder is listed";

    // The walk is run to its end here, so the facts read next are settled ones.
    runTask(state->badges().computeSyncStates(true));
    const TreeRow serverRow =
        sidebar->rowModel(false)->treeRow(sidebar->rowModel(false)->rowOfPath(work + "/page.html"));
    const FileRowFacts facts = sidebar->rowFacts(serverRow, false);
    // Both checks stop the test, because a badge in another state, or one without an action, would
    // give the click further down nothing to pull.
    ASSERT_EQ(facts.syncState, TRVSyncState::remoteNewer);
    ASSERT_TRUE(facts.hasSyncAction);

    const TreeRow localRow = sidebar->rowModel(true)->treeRow(sidebar->rowModel(true)->rowOfPath(project + "/page.html"));
    // Sampled at each change of the registry: a small download can start and end between two looks
    // of waitUntil, so polling could miss the running state.
    bool spun = false;
    QObject::connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, sidebar, [&] {
        if (sidebar->rowFacts(localRow, true).isTransferRunning) spun = true;
    });
    // Asked for only now, since opening the blog folder has added a row to the list and an earlier
    // rectangle could point at another file.
    const QRect rect = rowRect(false, work + "/page.html");
    QTest::mouseClick(sidebar->treeView(false)->viewport(), Qt::LeftButton, {},
                      FileRowDelegate::badgeRect(rect, serverRow.depth).center());
    ASSERT_TRUE(waitUntil([&] { return readFile(project + "/page.html") == "<p>from the server</p>"; }, 15000));
    EXPECT_TRUE(spun) << "the spinner shows while the download runs";
    EXPECT_FALSE(sidebar->rowFacts(localRow, true).isTransferRunning);
}

// The class a badge falls in, as the summary line counts them.
enum class BadgeClass { upToDate, toUpload, toDownload, other };

// A file missing on one side counts with the side that has to send it: localOnly is an upload like
// localNewer, and remoteOnly a download like remoteNewer. Whatever falls to other appears in none
// of the three numbers of the summary line.
BadgeClass classOf(TRVSyncState state) {
    switch (state) {
    case TRVSyncState::inSync: return BadgeClass::upToDate;
    case TRVSyncState::localNewer:
    case TRVSyncState::localOnly: return BadgeClass::toUpload;
    case TRVSyncState::remoteNewer:
    case TRVSyncState::remoteOnly: return BadgeClass::toDownload;
    default: return BadgeClass::other;
    }
}

TEST_P(SidebarServerTest, afterEachWalkEveryBadgeAgreesWithTheSummary_editGetAndANameEndingInASpace) {
    REQUIRE_TEST_SERVER();
    // The trailing space in the last name matters: if a listing or a path lost it on the way, the
    // lookups by exact path below would not find the row.
    const QStringList names{"index.html", "notes.md", "readme "};
    writeServerFile(work + "/index.html", "<p>one</p>");
    writeServerFile(work + "/notes.md", "notes as the server has them");
    writeServerFile(work + "/readme ", "read me");
    // Same text on both sides makes index.html and the name with the space up to date, while
    // notes.md, 9 bytes and 30 days old against 28 fresh bytes on the server, is one to download.
    writeFile(project + "/index.html", "<p>one</p>");
    writeFile(project + "/notes.md", "old notes");
    setModified(project + "/notes.md", QDateTime::currentDateTimeUtc().addDays(-30));
    writeFile(project + "/readme ", "read me");
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    sidebar = new SidebarView(*state);
    sidebar->resize(280, 800);
    sidebar->show();
    connectToWork();
    ASSERT_TRUE(waitUntil([&] { return hasRow(false, work + "/readme "); }, 15000)) << "the server tree lists every name";

    // Until the watcher has handed over what a local write since `batches`
    // changed, and then no walk runs, waits its debounce, or waits for the
    // one running (a request during a walk runs after it).
    auto walksEnded = [&](std::optional<int> batches) {
        // This wait has to come first: right after a local write the badges can look idle simply
        // because the watcher has not reported the write yet.
        if (batches && !waitUntil([&] { return state->fileWatcher().postedBatches() > *batches; }, 30000)) return false;
        if (!runPostedWork()) return false;
        return waitUntil([&] {
            return !state->badges().isComputingSync() && !state->badges().syncRecomputePending() &&
                   !state->badges().isSyncRecomputeScheduled();
        }, 30000);
    };
    // The badges of both trees and the last summary line, once the walks have ended.
    auto expectAgreement = [&](const char *step, const QMap<QString, BadgeClass> &expected,
                               std::optional<int> batches = std::nullopt) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(walksEnded(batches));
        runPostedWork();
        // The log keeps the lines of earlier walks too, so only the last one is compared below.
        QStringList summaries = logLinesStartingWith(QString::fromUtf8("✓ Sync status:"));
        ASSERT_FALSE(summaries.isEmpty());
        QMap<BadgeClass, int> counted;
        for (const QString &name : names) {
            SCOPED_TRACE(name.toStdString());
            // Both rows have to exist before their facts are read, since the lookups below use the
            // row number without checking it.
            ASSERT_TRUE(hasRow(true, project + "/" + name));
            ASSERT_TRUE(hasRow(false, work + "/" + name));
            TRVTreeRowModel *local = sidebar->rowModel(true);
            TRVTreeRowModel *server = sidebar->rowModel(false);
            const FileRowFacts mine = sidebar->rowFacts(local->treeRow(local->rowOfPath(project + "/" + name)), true);
            const FileRowFacts theirs = sidebar->rowFacts(server->treeRow(server->rowOfPath(work + "/" + name)), false);
            EXPECT_EQ(classOf(mine.syncState), expected.value(name));
            EXPECT_EQ(classOf(theirs.syncState), classOf(mine.syncState)) << "the server copy's badge agrees";
            for (const FileRowFacts &facts : {mine, theirs}) {
                // Having no badge at all is fine here; only a badge that still says it is checking
                // fails.
                const auto badge = fileRowBadge(false, facts.syncState, facts.showsSyncStatus, facts.isCheckingSync);
                EXPECT_FALSE(badge && badge->tooltip.startsWith("Checking")) << "still checking after the walk";
            }
            // Only the local side is counted, because a file present in both trees is one file in
            // the summary.
            ++counted[classOf(mine.syncState)];
        }
        // The three calls expect 2, 0 and 1 after the connect, 1, 0 and 1 after the edit, and 2, 0
        // and 0 after the get.
        const QString summary = QString::fromUtf8("✓ Sync status: %1 up to date, %2 to upload, %3 to download")
                                    .arg(counted.value(BadgeClass::upToDate))
                                    .arg(counted.value(BadgeClass::toUpload))
                                    .arg(counted.value(BadgeClass::toDownload));
        EXPECT_EQ(summaries.last(), summary);
    };
    using C = BadgeClass;
    runTask(state->badges().computeSyncStates(true));
    expectAgreement("connected", {{"index.html", C::upToDate}, {"notes.md", C::toDownload}, {"readme ", C::upToDate}});

    // An edit saved just after the upload, then Refresh Remote Tree: copies of
    // different sizes within 120 s of each other can't be told apart, and the
    // badge says so (never "Checking") while the summary counts it nowhere.
    ASSERT_TRUE(waitUntil([&] { return state->fileWatcher().isReady(); }, 30000));
    // Read before the write, so that a batch posted while the refresh is still running counts as
    // new and the wait in walksEnded does not miss it.
    const int beforeEdit = state->fileWatcher().postedBatches();
    // This makes the local copy 24 bytes against 10 on the server, with both written during this
    // test.
    writeFile(project + "/index.html", "<p>one, and then two</p>");
    runTask(state->serverTree().refresh());
    expectAgreement("edited and refreshed",
                    {{"index.html", C::other}, {"notes.md", C::toDownload}, {"readme ", C::upToDate}}, beforeEdit);

    // Get of the file newer on the server.
    RemoteFile notes;
    // The path is the local one; get finds the server copy that belongs to it and writes over the
    // local file.
    notes.name = "notes.md";
    notes.path = project + "/notes.md";
    const int beforeGet = state->fileWatcher().postedBatches();
    runTask(state->publisher().get(notes));
    ASSERT_EQ(readFile(project + "/notes.md"), "notes as the server has them");
    expectAgreement("after the get", {{"index.html", C::other}, {"notes.md", C::upToDate}, {"readme ", C::upToDate}},
                    beforeGet);
}

const TestServer kSidebarServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
};

// The name becomes part of the test's name, where googletest takes only letters, digits and
// underscores.
std::string sidebarServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, SidebarServerTest, ::testing::ValuesIn(kSidebarServers), sidebarServerName);

} // namespace
