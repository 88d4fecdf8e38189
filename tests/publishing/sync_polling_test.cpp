// The sync poll and the debounced recompute, on a clock moved by hand.
#include "publishing/sync_badges.h"
#include "search/project_search.h"
#include "state/project_search_window.h"
#include "publishing_fixture.h"

namespace {

using namespace std::chrono_literals;

class SyncPollingTest : public FakeServerTest {
protected:
    void SetUp() override {
        FakeServerTest::SetUp();
        writeFile(project + "/a.html", "a");
        server->addFile("/www/a.html", "a");
        attach(*state, server, project, "/www");
        QObject::connect(&state->badges(), &SyncBadges::isComputingSyncChanged, state.get(), [this] {
            if (state->badges().isComputingSync()) ++startedWalks;
        });
    }
    int walks() const { return int(server->calls.count("list /www")); }
    // Walks begun since the set-up; a walk marks the window as computing at once.
    int startedWalks = 0;
    // Lets the event loop run until nothing is walking and the clock has a sleeper.
    void settle(int sleepers = 1) {
        ASSERT_TRUE(waitUntil([&] { return !state->badges().isComputingSync() && clock->sleeping() == sleepers; }));
    }
};

TEST_F(SyncPollingTest, pollingWalksAtOnceThenSixtySecondsAfterEachWalk) {
    state->badges().startSyncPolling();
    ASSERT_TRUE(state->badges().syncPollTask());
    settle();
    EXPECT_EQ(walks(), 1) << "the first walk runs at once";
    EXPECT_EQ(clock->requested.back(), 60s);
    EXPECT_EQ(state->badges().syncStates().value(project + "/a.html"), TRVSyncState::inSync);

    int started = startedWalks;
    clock->advance(59s);
    EXPECT_EQ(clock->sleeping(), 1) << "still asleep at 59 s";
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(startedWalks, started);
    EXPECT_EQ(walks(), 1);
    clock->advance(1s);
    settle();
    EXPECT_EQ(walks(), 2);

    state->badges().stopSyncPolling();
    ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 0; })) << "stopping ends the loop's sleep";
    EXPECT_FALSE(state->badges().syncPollTask());
    EXPECT_TRUE(state->badges().syncStates().isEmpty());
    EXPECT_TRUE(state->badges().folderSyncStates().isEmpty());
    // The stop woke the loop; once it has run on, nothing walks or sleeps again.
    started = startedWalks;
    const size_t sleeps = clock->requested.size();
    ASSERT_TRUE(runPostedWork());
    clock->advance(120s);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(startedWalks, started);
    EXPECT_EQ(clock->requested.size(), sleeps);
    EXPECT_EQ(walks(), 2);
}

TEST_F(SyncPollingTest, requestsLessThanFourHundredMillisecondsApartGiveOneWalk) {
    state->badges().scheduleSyncRecompute(false);
    clock->advance(200ms);
    state->badges().scheduleSyncRecompute(false);
    clock->advance(200ms);
    state->badges().scheduleSyncRecompute(true);
    settle();
    const int started = startedWalks;
    clock->advance(399ms);
    EXPECT_EQ(clock->sleeping(), 1) << "still waiting at 399 ms";
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(startedWalks, started);
    EXPECT_EQ(walks(), 0);
    clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return walks() == 1 && !state->badges().isComputingSync(); }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(startedWalks, started + 1);
    EXPECT_EQ(walks(), 1);
}

TEST_F(SyncPollingTest, aDebouncedWalkDuringAPolledWalkRunsAfterIt) {
    server->gate = std::make_shared<TestGate>();
    state->badges().startSyncPolling();
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    state->badges().scheduleSyncRecompute(true);
    ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 1; }));
    clock->advance(400ms);
    ASSERT_TRUE(waitUntil([&] { return state->badges().syncRecomputePending(); }));
    server->gate->release();
    // The polled walk ends, hands the request on, and sleeps its 60 s.
    settle(2);
    EXPECT_EQ(walks(), 1);
    clock->advance(400ms);
    ASSERT_TRUE(waitUntil([&] { return walks() == 2 && !state->badges().isComputingSync(); }));
}

TEST_F(SyncPollingTest, aClosedWindowsTimersDoNothing) {
    auto window = std::make_unique<AppState>();
    window->session().setClock(clock);
    attach(*window, server, project, "/www");
    window->badges().startSyncPolling();
    ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 1 && !window->badges().isComputingSync(); }));
    window->badges().scheduleSyncRecompute(true);
    window.reset();
    const int before = walks();
    clock->advance(61s);
    // Whatever the closed window's timers woke has run.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(walks(), before);
}

// A Replace All that wrote files has their badges compared with the server
// at once, not at the next poll.
TEST_F(SyncPollingTest, aReplaceAllThatWroteFilesWalksAtOnce) {
    writeFile(project + "/b.html", "b");
    server->addFile("/www/b.html", "b");
    // The server's copy is an hour old: a rewritten local file is the newer.
    server->addFile("/www/a.html", "a", QDateTime::currentDateTimeUtc().addSecs(-3600));
    state->badges().startSyncPolling();
    settle();
    ASSERT_EQ(state->badges().syncStates().value(project + "/a.html"), TRVSyncState::inSync);
    const int polled = walks();

    TRVProjectSearch &search = state->projectSearch();
    search.setApp(state->searchWindow());
    search.setQuery("a");
    search.setReplacement("replaced");
    search.search();
    ASSERT_TRUE(waitUntil([&] { return !search.isSearching(); }));
    // Nothing to replace: no walk is asked for.
    search.setQuery("zzz");
    search.replaceAll();
    ASSERT_TRUE(waitUntil([&] { return !search.isReplacing() && !search.isSearching(); }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(state->badges().isSyncRecomputeScheduled());

    search.setQuery("a");
    search.replaceAll();
    ASSERT_TRUE(waitUntil([&] { return !search.isReplacing(); }));
    ASSERT_EQ(readFile(project + "/a.html"), "replaced");
    EXPECT_TRUE(state->badges().isSyncRecomputeScheduled());
    settle(2);
    clock->advance(400ms);
    ASSERT_TRUE(waitUntil([&] { return walks() == polled + 1 && !state->badges().isComputingSync(); }));
    EXPECT_EQ(state->badges().syncStates().value(project + "/a.html"), TRVSyncState::localNewer);
    EXPECT_EQ(state->badges().syncStates().value(project + "/b.html"), TRVSyncState::inSync);
}

} // namespace
