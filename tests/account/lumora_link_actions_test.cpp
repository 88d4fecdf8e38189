// The application's own links through the real services: the welcome window,
// the settings request and the updater.
#include "app/windows/app_delegate.h"
#include "app/windows/lumora_link_handler.h"
#include "app/windows/updater.h"
#include "app/welcome/welcome_window.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"
#include "settings/settings_request.h"

#include <gtest/gtest.h>

namespace {

// Records what the updater would show the user.
struct RecordingUpdateDriver : TRVUpdateUserDriver {
    // Entries stand in call order. Dismissing the check adds none, so the tests see what was shown
    // and not when it went away.
    QStringList shown;
    void showChecking(std::function<void()>) override { shown << "checking"; }
    void dismissChecking() override {}
    void showUpdateFound(const TRVUpdateNotice &, std::function<void(int)>) override { shown << "found"; }
    void showNotice(const TRVUpdateNotice &) override { shown << "notice"; }
};

// Runs against process-wide objects (welcome window, settings requests, updater), so whatever
// SetUp() hooks into them has to come out again in TearDown() before the fixture is destroyed.
class LumoraLinkActionsTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        TransferLog::shared().setLines({});
        // A pane left pending by an earlier test would otherwise be read by the lambda below as
        // this test's request.
        pendingSettingsPane().reset();
        // The pane is read from the pending slot at the moment of the signal; "none" marks a
        // request that came with the slot empty.
        connection = QObject::connect(&TRVSettingsRequests::shared(), &TRVSettingsRequests::openRequested,
                                      [this] { posted << pendingSettingsPane().value_or("none"); });
        TRVWelcomeWindow::shared().openSettings = [this] { ++settingsOpened; };
        model = AppState::create();
        TRVWelcomeWindow::shared().state = model;
        TRVUpdater::shared().controller().setUserDriver(driver);
    }
    void TearDown() override {
        // The sender outlives the fixture and the lambda captures this, so the connection is cut
        // first.
        QObject::disconnect(connection);
        // This callback captures this too, and is cleared before dismiss() so that closing the
        // window can't reach it.
        TRVWelcomeWindow::shared().openSettings = nullptr;
        TRVWelcomeWindow::shared().dismiss();
        TRVWelcomeWindow::shared().state.reset();
        model.reset();
        TRVUpdater::shared().controller().setUserDriver(nullptr);
        IsolatedTest::TearDown();
    }

    QMetaObject::Connection connection;
    QStringList posted;
    int settingsOpened = 0;
    std::shared_ptr<AppState> model;
    std::shared_ptr<RecordingUpdateDriver> driver = std::make_shared<RecordingUpdateDriver>();
};

TEST_F(LumoraLinkActionsTest, anAccountLinkClosesTheWelcomeWindowAndAsksForTheAccountPane) {
    TRVWelcomeWindow::shared().show(false);
    ASSERT_TRUE(TRVWelcomeWindow::shared().isPresented());
    TRVAppDelegate delegate;
    // The host is in capitals and a query follows; the expected log line holds just the word
    // "account", so secret=1 must not show up there.
    delegate.openURLs({QUrl("lu-corvallo://ACCOUNT?secret=1")});
    runPostedWork();
    EXPECT_EQ(TransferLog::shared().lines(), QStringList{"Opened from a Lumora link (account)"});
    // Posted work has already run here, so a zero shows that the step waits on a timer and isn't
    // merely posted.
    EXPECT_EQ(settingsOpened, 0) << "the step runs 0.3 s later";
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }, 3000));
    EXPECT_EQ(posted, QStringList{"Account"});
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_FALSE(TRVWelcomeWindow::shared().isPresented());
    EXPECT_TRUE(TRVWelcomeWindow::shared().didShowAtLaunch);
    EXPECT_TRUE(driver->shown.isEmpty());
}

TEST_F(LumoraLinkActionsTest, anUpdateLinkStartsTheUsersCheck) {
    // With a single slash there is no host, so the word comes from the path "/update/".
    EXPECT_TRUE(handleLumoraLink(QUrl("lu-corvallo:/update/")));
    ASSERT_TRUE(waitUntil([&] { return !driver->shown.isEmpty(); }, 3000));
    // No feed in this build: the user's check answers at once with its notice.
    EXPECT_EQ(driver->shown, QStringList{"notice"});
    EXPECT_TRUE(posted.isEmpty());
    runPostedWork();
    EXPECT_EQ(TransferLog::shared().lines(), QStringList{"Opened from a Lumora link (update)"});
}

TEST_F(LumoraLinkActionsTest, otherSchemesAreDeclinedAndDoNothing) {
    EXPECT_FALSE(handleLumoraLink(QUrl("https://lumora.example/account")));
    EXPECT_FALSE(handleLumoraLink(QUrl("file:///tmp/account")));
    EXPECT_TRUE(posted.isEmpty());
    // A link taken afterwards: its step, 0.3 s later, comes after anything the declined ones started.
    EXPECT_TRUE(handleLumoraLink(QUrl("lu-corvallo://ACCOUNT")));
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }, 30000));
    // Delivers what is still posted, so that a second request would show in the exact one-entry
    // comparison below.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(posted, QStringList{"Account"});
    EXPECT_TRUE(driver->shown.isEmpty());
    EXPECT_EQ(TransferLog::shared().lines(), QStringList{"Opened from a Lumora link (account)"});
}

} // namespace
