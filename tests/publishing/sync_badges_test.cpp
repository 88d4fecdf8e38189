#include "publishing/sync_badges.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using S = TRVSyncState;

TEST(SyncBadgesTest, mergesEditInPlaceAndAnnounceEveryNonEmptyBatch) {
    SyncBadges badges;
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

TEST(SyncBadgesTest, markingInSyncAnnouncesOnlyWhatChanged) {
    SyncBadges badges;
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

TEST(SyncBadgesTest, flagsAnnounceOnlyChanges) {
    SyncBadges badges;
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

} // namespace
