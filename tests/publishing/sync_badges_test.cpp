// The badges model on its own: no window model, no widgets.
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/window_project.h"
#include "workspace/window_status.h"

#include <QSignalSpy>

namespace {

using S = TRVSyncState;

// The badges over a session, the trees and a project folder the test names.
class SyncBadgesTest : public IsolatedTest {
protected:
    // The badges model comes last because it takes the session, the trees and the project by
    // reference. It reads them when asked, so a test can connect or change the folder after this.
    // The hand-moved clock keeps timers from firing by themselves.
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        TransferLog::shared().setLines({});
        session = std::make_unique<ServerSession>(status, ConnectionStore::shared());
        session->setClock(std::make_shared<ManualClock>());
        trees = std::make_unique<ProjectTrees>(selection);
        badgesModel = std::make_unique<SyncBadges>(*session, *trees, project);
    }
    // Reverse order of creation: the badges model must go while the session and trees it refers to
    // still exist. The shared stores are reset again so that nothing leaks into the next test.
    void TearDown() override {
        badgesModel.reset();
        trees.reset();
        session.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    // Puts the session straight into the connected state with the fake client, with no real
    // handshake. The remote root is /www, which the path tests pair with the project folder.
    void connect(const std::shared_ptr<FakeTransferClient> &server) {
        session->setActiveConnection(PublishingTest::connection("/www"));
        session->setClient(server);
        session->setConnectionState(ConnectionState::connected());
    }

    WindowStatus status;
    TreeSelection selection;
    WindowProject project;
    std::unique_ptr<ServerSession> session;
    std::unique_ptr<ProjectTrees> trees;
    std::unique_ptr<SyncBadges> badgesModel;
};

// A batch is merged key by key: a.html takes the new state and b.html, not in the batch, keeps its
// own. Each non-empty batch gives one signal, an empty one none.
TEST_F(SyncBadgesTest, mergesEditInPlaceAndAnnounceEveryNonEmptyBatch) {
    SyncBadges &badges = *badgesModel;
    badges.setSyncStates({{"/p/a.html", S::unknown}, {"/p/b.html", S::localNewer}});
    QSignalSpy files(&badges, &SyncBadges::syncStatesChanged);
    QSignalSpy folders(&badges, &SyncBadges::folderSyncStatesChanged);
    badges.mergeSyncStates({});
    badges.mergeFolderSyncStates({});
    EXPECT_EQ(files.count(), 0);
    EXPECT_EQ(folders.count(), 0);
    badges.mergeSyncStates({{"/p/a.html", S::inSync}});
    badges.mergeFolderSyncStates({{"/p", S::mixed}});
    EXPECT_EQ(files.count(), 1);
    EXPECT_EQ(folders.count(), 1);
    EXPECT_EQ(badges.syncStates(), (SyncStateMap{{"/p/a.html", S::inSync}, {"/p/b.html", S::localNewer}}))
        << "the batch wins, the rest stays";
    EXPECT_EQ(badges.folderSyncStates(), (SyncStateMap{{"/p", S::mixed}}));
}

// The local and remote maps are checked separately. The first call finds a.html already in sync
// locally but missing remotely, so only the remote signal fires; the second call changes neither.
TEST_F(SyncBadgesTest, markingInSyncAnnouncesOnlyWhatChanged) {
    SyncBadges &badges = *badgesModel;
    badges.setSyncStates({{"/p/a.html", S::inSync}});
    QSignalSpy files(&badges, &SyncBadges::syncStatesChanged);
    QSignalSpy remote(&badges, &SyncBadges::remoteSyncStatesChanged);
    badges.markInSync("/p/a.html", "/www/a.html");
    EXPECT_EQ(files.count(), 0) << "already in sync";
    EXPECT_EQ(remote.count(), 1);
    badges.markInSync("/p/a.html", "/www/a.html");
    EXPECT_EQ(remote.count(), 1);
    EXPECT_EQ(badges.remoteSyncStates().value("/www/a.html"), S::inSync);
}

// The flag starts out false, so of the three calls only the second changes it. The poll task
// compares handles the same way, and setting the same one twice gives one signal.
TEST_F(SyncBadgesTest, flagsAnnounceOnlyChanges) {
    SyncBadges &badges = *badgesModel;
    QSignalSpy computing(&badges, &SyncBadges::isComputingSyncChanged);
    badges.setIsComputingSync(false);
    badges.setIsComputingSync(true);
    badges.setIsComputingSync(true);
    EXPECT_EQ(computing.count(), 1);
    QSignalSpy task(&badges, &SyncBadges::syncPollTaskChanged);
    auto handle = std::make_shared<TaskHandle>();
    badges.setSyncPollTask(handle);
    badges.setSyncPollTask(handle);
    EXPECT_EQ(task.count(), 1);
}

// A path maps by swapping one root for the other, so both the project folder and the connection
// are needed: folder/a.html becomes /www/a.html. The folder is looked up at each call, which is
// why closing the project takes effect at once.
TEST_F(SyncBadgesTest, pathsMapOnlyWithTheOwnersProjectAndAConnection) {
    const QString folder = makeFolder("demo");
    EXPECT_EQ(badgesModel->remotePathForLocal(folder + "/a.html"), std::nullopt) << "no project, no connection";
    auto server = std::make_shared<FakeTransferClient>();
    connect(server);
    EXPECT_EQ(badgesModel->remotePathForLocal(folder + "/a.html"), std::nullopt) << "no project";
    project.setLocalFolder(QUrl::fromLocalFile(folder));
    EXPECT_EQ(badgesModel->remotePathForLocal(folder + "/a.html"), std::optional<QString>("/www/a.html"));
    EXPECT_EQ(badgesModel->localPathForRemote("/www/css/site.css"), std::optional<QString>(folder + "/css/site.css"));
    project.setLocalFolder(std::nullopt);
    EXPECT_EQ(badgesModel->localPathForRemote("/www/css/site.css"), std::nullopt) << "the project closed";
}

TEST_F(SyncBadgesTest, aWalkBadgesTheProjectAgainstTheServerAndStoppingDropsEveryBadge) {
    const QString folder = makeFolder("demo");
    project.setLocalFolder(QUrl::fromLocalFile(folder));
    PublishingTest::writeFile(folder + "/new.html", "<p>new</p>");
    PublishingTest::writeFile(folder + "/css/site.css", "body {}");
    auto server = std::make_shared<FakeTransferClient>();
    // Same size as the local copy, and equal sizes count as in sync whatever the dates, so the
    // time the files were written doesn't matter.
    server->addFile("/www/css/site.css", "body {}");
    server->addFile("/www/old.html", "<p>old</p>");
    connect(server);

    runTask(badgesModel->computeSyncStates(true));
    // The fallback is unknown, so a path the walk missed fails here instead of passing by
    // accident.
    EXPECT_EQ(badgesModel->syncStates().value(folder + "/new.html", S::unknown), S::localOnly);
    EXPECT_EQ(badgesModel->syncStates().value(folder + "/css/site.css", S::unknown), S::inSync);
    EXPECT_EQ(badgesModel->pendingUploadCount(), 1) << "only the file the server lacks";
    EXPECT_FALSE(badgesModel->isComputingSync());

    // Remote badges are computed from the listings the trees hold, so the /www listing has to be
    // put there first. old.html is then found to have no local counterpart and is the one pending
    // download.
    RemoteListing listings;
    listings.insert("/www", runTask(server->list("/www")));
    trees->setChildren(listings);
    badgesModel->recomputeRemoteSyncStates();
    EXPECT_EQ(badgesModel->remoteSyncStates().value("/www/old.html", S::unknown), S::remoteOnly);
    EXPECT_EQ(badgesModel->pendingDownloadCount(), 1);

    // The task exists as soon as polling starts, before the event loop has run. Stopping drops it
    // and clears all three maps, including the badges from the walk above.
    badgesModel->startSyncPolling();
    EXPECT_TRUE(badgesModel->syncPollTask());
    badgesModel->stopSyncPolling();
    EXPECT_FALSE(badgesModel->syncPollTask());
    EXPECT_TRUE(badgesModel->syncStates().isEmpty());
    EXPECT_TRUE(badgesModel->remoteSyncStates().isEmpty());
    EXPECT_TRUE(badgesModel->folderSyncStates().isEmpty());
}

} // namespace
