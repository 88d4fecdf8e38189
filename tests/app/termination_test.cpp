/*
 * Runs the application's termination path over a window model and checks what it leaves behind: a
 * running preview server is stopped and logged, a staging folder on the fake server is gone before
 * the path reports its end, and a blocked teardown is given up at the limit. terminate() sets the
 * callbacks, starts the clock and runs the path; the tests then wait for the finished signal
 * through a spy. A gate on the fake server holds the teardown open so that the state in between
 * can be checked.
 */
#include "app/windows/termination.h"
#include "preview/php_preview_staging.h"
#include "preview/preview_server.h"
#include "publishing/publishing_fixture.h"
#include "publishing/server_session.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class TerminationTest : public PublishingTest {
protected:
    // A window model holding a staging folder on the fake server.
    void stageOn(const std::shared_ptr<FakeTransferClient> &server) {
        server->addFile("/www/trv-preview-0123/a.php", "a");
        state->session().setClient(server);
        state->phpStaging().setDocRoot("/www");
        state->phpStaging().setFolderName("trv-preview-0123");
    }

    // Runs the path over the model, the way the application does for each window.
    TRVTermination &terminate(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        termination.windowSteps = [this] { runWindowTerminationSteps(*state); };
        termination.stopAutomation = [this] { steps << "stopAutomation"; };
        termination.limit = limit;
        // The spy is connected before run(), so a finished signal sent from inside run() is
        // counted too.
        finished = std::make_unique<QSignalSpy>(&termination, &TRVTermination::finished);
        timer.start();
        termination.run();
        return termination;
    }

    TRVTermination termination;
    std::unique_ptr<QSignalSpy> finished;
    QElapsedTimer timer;
    QStringList steps;
};

} // namespace

TEST_F(TerminationTest, aWindowWhoseServerNeverStartedWritesNoServerLine) {
    terminate();
    ASSERT_TRUE(waitUntil([&] { return finished->size() == 1; }));
    EXPECT_FALSE(logLines().contains("Local server stopped"));
    EXPECT_EQ(steps, QStringList{"stopAutomation"});
}

TEST_F(TerminationTest, aRunningPreviewServerIsStoppedAndLogged) {
    const QString site = makeFolder("site");
    runTask(state->previewServer().start(QUrl::fromLocalFile(site), 0));
    ASSERT_TRUE(state->previewServer().activePort());
    terminate();
    // Checked with no wait: the server is already down when run() returns, and only the signal is
    // waited for.
    EXPECT_FALSE(state->previewServer().activePort());
    ASSERT_TRUE(waitUntil([&] { return finished->size() == 1; }));
    EXPECT_EQ(logLines().count("Local server stopped"), 1);
}

TEST_F(TerminationTest, theStagingFolderIsRemovedBeforeThePathFinishes) {
    auto server = std::make_shared<FakeTransferClient>();
    stageOn(server);
    server->gate = std::make_shared<TestGate>();
    terminate();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(finished->size(), 0) << "it waits for the teardown";
    // The one pending entry is the teardown held at the gate.
    EXPECT_EQ(ShutdownWork::shared().pending(), 1);
    server->gate->release();
    ASSERT_TRUE(waitUntil([&] { return finished->size() == 1; }));
    EXPECT_FALSE(server->nodes.contains("/www/trv-preview-0123"));
    EXPECT_FALSE(state->phpStaging().folderName());
}

TEST_F(TerminationTest, aTeardownThatNeverEndsIsGivenUpAtTheLimit) {
    auto server = std::make_shared<FakeTransferClient>();
    stageOn(server);
    server->gate = std::make_shared<TestGate>();
    terminate(std::chrono::milliseconds(300));
    ASSERT_TRUE(waitUntil([&] { return finished->size() == 1; }, 3000));
    // The lower bound is 20 ms under the 300 ms limit, which tolerates a timer that fires slightly
    // early.
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_LT(timer.elapsed(), 2000);
    // A second request while it ran or after it changes nothing.
    termination.run();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(finished->size(), 1);
    // Let the teardown end before the model goes.
    server->gate->release();
    ASSERT_TRUE(waitUntil([&] { return ShutdownWork::shared().pending() == 0; }));
}

TEST(TerminationLimit, allTheWaitingTogetherIsAtMostFiveSeconds) {
    EXPECT_EQ(TRVTermination().limit, std::chrono::seconds(5));
}
